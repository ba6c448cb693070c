/*
 * Unit checks of the device record deviceinfo and two helpers beside it. A fresh or cleared record
 * has empty texts, type 0 and life 60. compare looks at type and at each text up to its terminator
 * or its field's end, but not at life. alterValue takes the texts, type and life and zero-pads.
 * MakeDefaultSearchPacket writes a fixed 148-byte request, and CopyFieldText cuts and pads text
 * into a field. The tests take the record's texts to fill 7 * 32 bytes from id, and each 32-byte
 * step from the record's start to land on one of them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "SearchDeviceLib/Common/SearchDeviceOpt.h"

namespace {

// strcpy needs id and ip to fit their fields with their NUL; every other member keeps what the
// default constructor gave it.
deviceinfo Record(const char* id, const char* ip, int32_t type = 1) {
    deviceinfo r;
    std::strcpy(r.id, id);
    std::strcpy(r.ip, ip);
    r.type = type;
    return r;
}

// True when all n bytes from p are zero, and so true for n = 0.
bool AllZero(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

TEST(DeviceRecord, ConstructedAndClearedAreEmptyWithLife60) {
    deviceinfo fresh;
    EXPECT_TRUE(AllZero(fresh.id, 7 * 32));
    EXPECT_EQ(fresh.type, 0);
    EXPECT_EQ(fresh.life, 60);

    deviceinfo used = Record("A1", "198.51.100.7", 2);
    used.life = 3;
    used.clear();
    EXPECT_TRUE(AllZero(used.id, 7 * 32));
    EXPECT_EQ(used.type, 0);
    EXPECT_EQ(used.life, 60);
    EXPECT_TRUE(used.compare(fresh));
}

TEST(DeviceRecord, CompareIgnoresLifeAndBytesAfterTheTerminator) {
    deviceinfo a = Record("A1", "198.51.100.7");
    deviceinfo b = a;
    b.life = 10;
    EXPECT_TRUE(a.compare(b));

    // The copies land past each field's NUL, so compare, which reads text only up to the
    // terminator, must still see the records as equal.
    std::strcpy(b.host + 5, "junk");  // after host's NUL
    std::strcpy(b.ip + 20, "x");      // after ip's NUL
    EXPECT_TRUE(a.compare(b));
}

TEST(DeviceRecord, CompareCountsTypeAndEveryText) {
    const deviceinfo base = Record("A1", "198.51.100.7", 1);
    deviceinfo other = base;
    other.type = 2;
    EXPECT_FALSE(base.compare(other)) << "search answer and alive are different messages";

    // Offsets 0, 32, ..., 192: seven steps, and a 'Z' in each field's first byte turns "" or "A1"
    // into a different text.
    for (size_t offset = 0; offset < 7 * 32; offset += 32) {
        deviceinfo changed = base;
        reinterpret_cast<char*>(&changed)[offset] = 'Z';
        EXPECT_FALSE(base.compare(changed)) << "field at offset " << offset;
    }
}

TEST(DeviceRecord, CompareReadsAFullWidthFieldWithoutTerminator) {
    deviceinfo a, b;
    // With no NUL in host, compare has to stop at the 32-byte width and still count a change in
    // the last byte, byte 31.
    std::memset(a.host, 'h', 32);
    std::memset(b.host, 'h', 32);
    EXPECT_TRUE(a.compare(b));
    b.host[31] = 'x';
    EXPECT_FALSE(a.compare(b));
}

TEST(DeviceRecord, AlterValueTakesTextsTypeAndLifeAndZeroPads) {
    deviceinfo target = Record("OLD-IDENTIFIER-LONG", "198.51.100.7", 1);
    std::strcpy(target.host, "old-host-name");
    deviceinfo source = Record("N", "198.51.100.7", 2);
    std::strcpy(source.host, "new");
    std::strcpy(source.factory, "VORN");
    source.life = 42;

    target.alterValue(source);
    EXPECT_STREQ(target.id, "N");
    // The old id was 19 characters, so any of its tail left behind after "N" would fail this
    // check.
    EXPECT_TRUE(AllZero(target.id + 1, 31)) << "rest of the field is zero-padded";
    EXPECT_STREQ(target.host, "new");
    EXPECT_TRUE(AllZero(target.host + 3, 29));
    EXPECT_STREQ(target.factory, "VORN");
    EXPECT_EQ(target.type, 2);
    EXPECT_EQ(target.life, 42);
}

TEST(DeviceRecord, DefaultSearchRequestIsExactly148KnownBytes) {
    dhcppacket packet;
    // Filling with 0xAA first makes any byte the call leaves unwritten show as a mismatch; only 8
    // bytes are listed, so the other 140 must be zero.
    std::memset(&packet, 0xAA, sizeof packet);
    MakeDefaultSearchPacket(packet);
    unsigned char expected[148] = {0x0B, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(&packet, expected, sizeof expected), 0);
}

TEST(DeviceRecord, CopyFieldTextCutsToTheFieldAndPads) {
    struct Case {
        const char* src;
        size_t srcLen;
        const char* expect;
    } cases[] = {
        {"short", 5, "short"},
        {"0123456789012345678901234567890123456789", 40, "0123456789012345678901234567890"},
        {"stops\0after", 11, "stops"},
        {"bounded", 3, "bou"},  // no NUL within srcLen
    };
    for (const Case& c : cases) {
        char field[32];
        std::memset(field, 'x', sizeof field);
        // With a limit of 31 in a 32-byte field, the 40-character text keeps 31 characters, a NUL
        // inside srcLen ends the copy at "stops", and srcLen 3 cuts "bounded" to "bou".
        CopyFieldText(field, sizeof field, c.src, c.srcLen, 31);
        EXPECT_STREQ(field, c.expect);
        // Every byte from the text's end to the field's end must be zero, where the 'x' fill was.
        EXPECT_TRUE(AllZero(field + std::strlen(c.expect), 32 - std::strlen(c.expect)));
    }
}

}  // namespace
