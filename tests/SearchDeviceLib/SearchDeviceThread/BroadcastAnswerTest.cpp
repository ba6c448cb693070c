/*
 * Exercises ParseBroadcastAnswer, which parses a fixed-size answer to the broadcast search, and
 * the broadcast worker's own entry points into the same logic. Each test builds a 148-byte packet
 * with Answer and passes it with a sender address. It then checks the returned verdict and the
 * deviceinfo fields that were filled. Tables of rows cover the text items, the length and op
 * checks, the type byte, text with no terminator, refused senders and how FindItemValue treats a
 * missing key.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SearchDeviceLib/SearchDeviceThread/BroadcastAnswer.h"
#include "SearchDeviceLib/SearchDeviceThread/SearchDeviceBroadcastThread.h"

namespace {

// Byte 0 carries the op, byte 1 the type, and the text starts at offset 20. Since 20 plus the
// 128-byte cap is exactly 148, longer text is cut and shorter text is followed by zero bytes that
// end it.
std::string Answer(const std::string& text, uint8_t op = 12, uint8_t type = 1) {
    std::string packet(148, '\0');
    packet[0] = static_cast<char>(op);
    packet[1] = static_cast<char>(type);
    std::memcpy(&packet[20], text.data(), std::min<size_t>(text.size(), 128));
    return packet;
}

struct Expect {
    // factory is read from the vendor= item; an empty string means the key was absent or its value
    // was empty.
    const char *id, *host, *factory, *product;
};

struct Row {
    const char* name;
    std::string text;
    Expect expect;
};

TEST(BroadcastAnswer, TextItemsFillTheirFields) {
    const std::string forty(40, 'v');
    const std::string cut31(31, 'v');
    // Values longer than 31 characters keep their first 31, and the last item runs to the end of
    // the text rather than to an '&'.
    const Row rows[] = {
        {"all four in order", "id=A1&host=nas&vendor=xyz&product=box", {"A1", "nas", "xyz", "box"}},
        {"any order", "product=y&vendor=x&host=nas&id=A1", {"A1", "nas", "x", "y"}},
        {"missing vendor", "id=A1&host=nas&product=box", {"A1", "nas", "", "box"}},
        {"empty value", "id=&host=nas", {"", "nas", "", ""}},
        {"value cut to 31", "host=" + forty + "&id=1", {"1", cut31.c_str(), "", ""}},
        {"last item cut to 31", "id=1&product=" + forty, {"1", "", "", cut31.c_str()}},
        // Keys are found by plain substring search: "id=" inside "myid=".
        {"unanchored key", "myid=7&id=8", {"7", "", "", ""}},
        {"key inside a value", "host=id=9&id=1", {"9", "id=9", "", ""}},
        {"no items", "", {"", "", "", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string packet = Answer(row.text);
        deviceinfo rec;
        ASSERT_EQ(ParseBroadcastAnswer(packet.data(), packet.size(), "198.51.100.10", rec),
                  BroadcastVerdict::Device);
        EXPECT_STREQ(rec.id, row.expect.id);
        EXPECT_STREQ(rec.host, row.expect.host);
        EXPECT_STREQ(rec.factory, row.expect.factory);
        EXPECT_STREQ(rec.product, row.expect.product);
        // ip comes from the sender argument, not from the packet; extra and version stay empty for
        // this kind of answer, and life is set to 60.
        EXPECT_STREQ(rec.ip, "198.51.100.10");
        EXPECT_STREQ(rec.extra, "");
        EXPECT_STREQ(rec.version, "");
        EXPECT_EQ(rec.life, 60);
    }
}

TEST(BroadcastAnswer, LengthAndOpDecideWhatIsADevice) {
    struct Case {
        size_t len;
        uint8_t op;
        BroadcastVerdict verdict;
    } cases[] = {
        {147, 12, BroadcastVerdict::WrongLength}, {149, 12, BroadcastVerdict::WrongLength},
        {0, 12, BroadcastVerdict::WrongLength},   {148, 11, BroadcastVerdict::NotDevice},
        {148, 0, BroadcastVerdict::NotDevice},    {148, 12, BroadcastVerdict::Device},
    };
    for (const Case& c : cases) {
        std::string packet = Answer("id=1&vendor=VORN", c.op);
        // resize pads or cuts the packet, so 147 and 149 differ from a valid answer by one byte;
        // only exactly 148 bytes with op 12 gives Device.
        packet.resize(c.len, '\0');
        deviceinfo rec;
        EXPECT_EQ(ParseBroadcastAnswer(packet.data(), packet.size(), "1.2.3.4", rec), c.verdict)
            << "len " << c.len << " op " << int(c.op);
    }
}

TEST(BroadcastAnswer, TypeIsByteOneZeroExtended) {
    for (const uint8_t type : {uint8_t{1}, uint8_t{2}, uint8_t{4}, uint8_t{200}}) {
        const std::string packet = Answer("id=1", 12, type);
        deviceinfo rec;
        ParseBroadcastAnswer(packet.data(), packet.size(), "1.2.3.4", rec);
        // For type 200, int32_t{type} is 200, so the byte must be read as unsigned; reading it as
        // a signed char would give -56.
        EXPECT_EQ(rec.type, int32_t{type});
    }
}

TEST(BroadcastAnswer, TextWithoutTerminatorEndsAtThePacket) {
    // 128 bytes of text, no NUL: the last value runs to the end of the packet
    // and no search reads past it.
    std::string text = "id=" + std::string(125, 'q');
    // The 3-byte key plus 125 'q' fill all 128 text bytes, leaving no NUL before the end of the
    // packet; the id still keeps only 31 of them.
    std::string packet = Answer(text);
    ASSERT_EQ(packet.size(), 148u);
    deviceinfo rec;
    ParseBroadcastAnswer(packet.data(), packet.size(), "1.2.3.4", rec);
    EXPECT_EQ(std::string(rec.id), std::string(31, 'q'));

    // A key split by the end of the packet is not found.
    text = std::string(124, '-') + "host";
    // 124 dashes plus 'host' end exactly at byte 148, so the '=' of 'host=' would lie past the
    // packet and the key cannot match.
    packet = Answer(text);
    ParseBroadcastAnswer(packet.data(), packet.size(), "1.2.3.4", rec);
    EXPECT_STREQ(rec.host, "");
}

TEST(BroadcastAnswer, AnswerFromAnAddressThatCannotBeADeviceIsRefused) {
    const std::string packet = Answer("id=1&host=h&vendor=VORN");
    const struct {
        const char* sender;
        BroadcastVerdict verdict;
    } rows[] = {
        {"198.51.100.9", BroadcastVerdict::Device},
        {"0.0.0.0", BroadcastVerdict::BadSender},
        {"127.0.0.1", BroadcastVerdict::BadSender},
        {"224.0.0.1", BroadcastVerdict::BadSender},
        {"255.255.255.255", BroadcastVerdict::BadSender},
        {"9999999999999999999999999999999999999999", BroadcastVerdict::BadSender},
        {"", BroadcastVerdict::BadSender},
    };
    for (const auto& row : rows) {
        deviceinfo rec;
        // Zero, loopback, multicast, limited broadcast, an unparsable string and an empty string
        // are all refused; only the unicast row yields Device and copies the sender into ip.
        EXPECT_EQ(ParseBroadcastAnswer(packet.data(), packet.size(), row.sender, rec), row.verdict)
            << row.sender;
        if (row.verdict == BroadcastVerdict::Device) {
            EXPECT_STREQ(rec.ip, row.sender);
        }
    }
}

TEST(BroadcastAnswer, FindItemValueLeavesDestinationAloneWhenKeyIsMissing) {
    char dest[32];
    std::memset(dest, 'x', sizeof dest);
    // A missing key returns 0 and writes nothing, which the 'x' fill in dest[0] shows.
    EXPECT_EQ(FindItemValue("host=a", dest, 31, "id=", 3), 0);
    EXPECT_EQ(dest[0], 'x');
    EXPECT_EQ(FindItemValue("id=&", dest, 31, "id=", 3), 1) << "empty value still counts";
}

// The worker's own names for the answer parsing (no socket is opened).
TEST(BroadcastAnswer, WorkerParsesAnAnswerLikeTheParser) {
    CSearchDeviceBroadcastThread worker;
    const std::string bytes = Answer("id=A1&host=nas&vendor=xyz&product=box", 12, 2);
    dhcppacket packet;
    // The packet struct is filled from the first sizeof packet bytes of the built answer, so it
    // holds the same op, type and text.
    std::memcpy(static_cast<void*>(&packet), bytes.data(), sizeof packet);
    deviceinfo rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    // HandleDeviceInfo returns 1 for a device and fills the same fields as ParseBroadcastAnswer,
    // including type from byte 1.
    EXPECT_EQ(worker.HandleDeviceInfo(packet, rec), 1);
    EXPECT_EQ(rec.type, 2);
    EXPECT_STREQ(rec.id, "A1");
    EXPECT_STREQ(rec.host, "nas");
    EXPECT_STREQ(rec.factory, "xyz");
    EXPECT_STREQ(rec.product, "box");

    char text[] = "host=a&id=b";
    char key[] = "id=", missing[] = "vendor=";
    char dest[32] = {};
    // FindStringValue takes the key length explicitly: 3 for 'id=' and 7 for 'vendor='.
    EXPECT_EQ(worker.FindStringValue(text, dest, 31, key, 3), 1);
    EXPECT_STREQ(dest, "b");
    EXPECT_EQ(worker.FindStringValue(text, dest, 31, missing, 7), 0);
    EXPECT_STREQ(dest, "b") << "a missing key leaves the destination alone";
}

}  // namespace
