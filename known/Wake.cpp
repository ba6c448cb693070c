/*
 * Wake-on-LAN for a remembered box: builds the magic packet from its MAC, picks the local address
 * whose subnet holds its last IPv4 address, sends the packet as UDP broadcasts out of that
 * interface, and words the result. WakeBox chains the steps: WakeInterface chooses the address,
 * SendMagicPacket uses its interface index, and SayWake turns the WakeOutcome into a key, an
 * English template with its fields, and a filled terminal line. No state is kept between calls.
 */
#include "Wake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "State.h"
#include "netcommon/SafeText.h"

namespace known {

std::string MagicPacket(const std::string& mac) {
    const std::optional<std::string> normal = NormalMac(mac);
    if (!normal) return "";
    std::string bytes;
    // The step of 3 takes two hex digits and skips the separator of the "aa:bb:cc:dd:ee:ff" form,
    // so six bytes come out (offsets 0, 3, …, 15).
    for (size_t i = 0; i < normal->size(); i += 3) {
        bytes += static_cast<char>(std::stoi(normal->substr(i, 2), nullptr, 16));
    }
    // 6 bytes of 0xFF, then 16 × 6 MAC bytes: 102 bytes.
    std::string packet(6, '\xff');
    for (int i = 0; i < 16; ++i) packet += bytes;
    return packet;
}

std::optional<LocalAddress> WakeInterface(const std::string& ip,
                                          const std::vector<LocalAddress>& local) {
    in_addr box{};
    if (inet_pton(AF_INET, ip.c_str(), &box) != 1) return std::nullopt;
    std::optional<LocalAddress> best;
    for (const LocalAddress& a : local) {
        in_addr mine{};
        if (inet_pton(AF_INET, a.ip.c_str(), &mine) != 1) continue;
        // A /32 holds no other box; a /31 has no broadcast (nor an unknown
        // mask).
        const uint32_t mask = a.netmask;
        if (mask == 0 || (~mask & (~mask + 1)) != 0 || ~mask < 3 || a.broadcast.empty()) continue;
        // The mask is a host-order number here, so both addresses go through ntohl before masking.
        if ((ntohl(box.s_addr) & mask) != (ntohl(mine.s_addr) & mask)) continue;
        // With contiguous masks a larger number is a longer prefix (0xFFFFFF00 > 0xFFFF0000); on a
        // tie the first address listed stays.
        if (!best || mask > best->netmask) best = a;  // the narrowest subnet
    }
    return best;
}

std::string SendMagicPacket(const std::string& mac, unsigned index) {
    const std::string packet = MagicPacket(mac);
    if (packet.empty()) return "no MAC address";
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        // errno is read before close, which may change it.
        const std::string why = std::strerror(errno);
        close(fd);
        return why;
    }
    std::string why;
    // The first send that does not take the whole packet ends the loop; the copies after it are
    // not tried.
    for (int copy = 0; copy < kWakeCopies; ++copy) {
        if (SendBroadcastOn(fd, kWakePort, packet.data(), packet.size(), index) !=
            static_cast<long>(packet.size())) {
            why = std::strerror(errno);
            break;
        }
    }
    close(fd);
    return why;
}

WakeOutcome WakeBox(const Entry& box, const std::vector<LocalAddress>& local) {
    const std::optional<LocalAddress> via = WakeInterface(box.ip, local);
    // Unreachable carries no interface name.
    if (!via) return {WakeOutcome::Kind::Unreachable, "", ""};
    const std::string why = SendMagicPacket(box.mac, via->index);
    if (!why.empty()) return {WakeOutcome::Kind::Failed, via->interface, why};
    return {WakeOutcome::Kind::Sent, via->interface, ""};
}

WakeSentence SayWake(const Entry& box, const WakeOutcome& outcome) {
    // A nameless box is named by its IP address.
    const std::string name = SafeText(box.name.empty() ? box.ip : box.name);
    WakeSentence s{};
    switch (outcome.kind) {
        case WakeOutcome::Kind::Sent:
            s = {"Status Wake Sent",
                 "Wake-up sent to %1 (%2) on %3.",
                 {name, box.mac, outcome.lan},
                 ""};
            break;
        case WakeOutcome::Kind::Unreachable:
            s = {"Status Wake Unreachable",
                 "%1 was last seen at %2, which is on none of this computer's networks: a "
                 "wake-up cannot reach it.",
                 {name, box.ip},
                 ""};
            break;
        case WakeOutcome::Kind::Failed:
            s = {"Status Wake Failed",
                 "The wake-up for %1 could not be sent on %2: %3.",
                 {name, outcome.lan, outcome.error},
                 ""};
            break;
    }
    // The terminal text starts as the English template; each %N is replaced at its first
    // occurrence only, which is enough since each template uses each mark once. Sent gives e.g.
    // "Wake-up sent to Box (aa:bb:cc:dd:ee:ff) on eth0."
    s.terminal = s.window;
    // From the highest number down: %1 must not take the start of a %10.
    for (size_t i = s.fields.size(); i > 0; --i) {
        const std::string mark = "%" + std::to_string(i);
        const size_t at = s.terminal.find(mark);
        if (at != std::string::npos) s.terminal.replace(at, mark.size(), s.fields[i - 1]);
    }
    return s;
}

}  // namespace known
