/*
 * Reads a broadcast answer datagram into a device record. The datagram's length, op byte and
 * sender are checked first. Then the packet's type byte and four key=value items of its text fill
 * the record, searched in a NUL-bounded copy of the text.
 */
#include "BroadcastAnswer.h"

#include <cstring>
#include <string_view>

#include "netcommon/DeviceAddress.h"

int FindItemValue(const char* text, char* dest, int maxChars, const char* key, int keyLen) {
    const char* match = std::strstr(text, key);
    if (match == nullptr) return 0;
    // The value begins keyLen characters after the match, so keyLen must equal the key's length.
    const char* value = match + keyLen;
    const char* amp = std::strchr(value, '&');
    size_t count = static_cast<size_t>(maxChars);
    // For example, the value "nas1&host=x" with maxChars 32 has its '&' 4 characters on, so 4 are
    // copied and no NUL follows.
    if (amp != nullptr && static_cast<size_t>(amp - value) < count) {
        count = static_cast<size_t>(amp - value);
    }
    std::strncpy(dest, value, count);
    return 1;
}

int FillDeviceFromAnswer(const dhcppacket& packet, deviceinfo& record) {
    record.type = packet.type;  // unsigned byte, zero-extended
    // The text area need not hold a NUL: bound it here so that no search can
    // run past the packet.
    char text[sizeof packet.text + 1];
    std::memcpy(text, packet.text, sizeof packet.text);
    text[sizeof packet.text] = '\0';
    FindItemValue(text, record.id, kDeviceFieldChars, "id=", 3);
    FindItemValue(text, record.host, kDeviceFieldChars, "host=", 5);
    FindItemValue(text, record.factory, kDeviceFieldChars, "vendor=", 7);
    FindItemValue(text, record.product, kDeviceFieldChars, "product=", 8);
    return 1;
}

BroadcastVerdict ParseBroadcastAnswer(const char* data, size_t len, const char* fromIP,
                                      deviceinfo& out) {
    if (len != sizeof(dhcppacket)) return BroadcastVerdict::WrongLength;
    dhcppacket packet;
    std::memcpy(&packet, data, sizeof packet);
    if (packet.op != kPacketOpAnswer) return BroadcastVerdict::NotDevice;
    if (!IsPossibleDeviceAddress(std::string_view(fromIP))) return BroadcastVerdict::BadSender;
    // Zeroing first terminates the items that FindItemValue copies without a NUL.
    out.clear();
    CopyFieldText(out.ip, sizeof out.ip, fromIP, std::strlen(fromIP), kDeviceFieldChars);
    FillDeviceFromAnswer(packet, out);
    return BroadcastVerdict::Device;
}
