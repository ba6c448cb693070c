// The one escaping rule for device text, and which addresses can be a
// device: tables of good and corrupt rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "netcommon/DeviceAddress.h"
#include "netcommon/SafeText.h"

namespace {

TEST(SafeText, EscapesEverythingATerminalCouldActOn) {
    using namespace std::string_literals;
    const struct {
        std::string in, out;
    } rows[] = {
        {"plain NAS-4100 (v2)", "plain NAS-4100 (v2)"},
        {"", ""},
        // C0: CSI colour, OSC title with BEL, CR that would hide a line, NUL
        {"x\x1b[31my", "x\\x1b[31my"},
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"ok\rfake", "ok\\x0dfake"},
        {"a\nb\tc", "a\\x0ab\\x09c"},
        {"nul\0in"s, "nul\\x00in"},
        {"del\x7f", "del\\x7f"},
        // a backslash is escaped too, so an escape can never be forged
        {"C:\\x1b", "C:\\x5cx1b"},
        // C1 raw, and C1 UTF-8-encoded (U+009B is the one-byte CSI)
        {"\x9b"
         "2J",
         "\\x9b2J"},
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"},
        {"\xc2\x85", "\\xc2\\x85"},
        // printable UTF-8 passes: U+00A0, U+00E4, U+20AC, U+1F4BE
        {"\xc2\xa0", "\xc2\xa0"},
        {"Ger\xc3\xa4t \xe2\x82\xac \xf0\x9f\x92\xbe",
         "Ger\xc3\xa4t \xe2\x82\xac \xf0\x9f\x92\xbe"},
        // invalid UTF-8: stray continuation, truncated, overlong, surrogate,
        // above U+10FFFF, bytes never used
        {"\x80", "\\x80"},
        {"ab\xc3", "ab\\xc3"},
        {"\xe2\x82", "\\xe2\\x82"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\xff\xfe", "\\xff\\xfe"},
        // reordering controls: RLO (U+202E) would show "exe.txt" as
        // "txt.exe"; the isolates, embeddings, marks and the Arabic mark
        {"a\xe2\x80\xaetxt.exe", "a\\xe2\\x80\\xaetxt.exe"},
        {"\xe2\x81\xa6x\xe2\x81\xa9", "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9"},
        {"\xe2\x80\xaa\xe2\x80\x8f\xd8\x9c", "\\xe2\\x80\\xaa\\xe2\\x80\\x8f\\xd8\\x9c"},
        // characters that show nothing: the byte order mark (U+FEFF) that
        // makes "Photos" and "<BOM>Photos" two names that look the same, the
        // zero-width space, non-joiner and joiner, the word joiner and the
        // invisible operators (U+2060..U+2064)
        {"\xef\xbb\xbfPhotos", "\\xef\\xbb\\xbfPhotos"},
        {"Back\xe2\x80\x8bup", "Back\\xe2\\x80\\x8bup"},
        {"\xe2\x80\x8c\xe2\x80\x8d", "\\xe2\\x80\\x8c\\xe2\\x80\\x8d"},
        {"\xe2\x81\xa0x\xe2\x81\xa4", "\\xe2\\x81\\xa0x\\xe2\\x81\\xa4"},
        // their neighbours are ordinary text: U+202F, U+2065 (unassigned), U+2070
        {"\xe2\x80\xaf\xe2\x81\xb0", "\xe2\x80\xaf\xe2\x81\xb0"},
        // and U+200A (hair space), U+FEFE, U+FF00 (neither is a control)
        {"\xe2\x80\x8a\xef\xbb\xbe\xef\xbc\x80", "\xe2\x80\x8a\xef\xbb\xbe\xef\xbc\x80"},
        // a bad lead byte does not swallow the valid text after it
        {"\xe2"
         "abc",
         "\\xe2abc"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SafeText(row.in), row.out) << testing::PrintToString(row.in);
    }
}

TEST(SafeText, MessagesCutLongInputAtACharacterBoundary) {
    EXPECT_EQ(ShortenForMessage("short", 10), "short");
    const std::string huge(100000, 'a');
    EXPECT_EQ(ShortenForMessage(huge, 8), "aaaaaaaa... (100000 bytes)");
    // "\xc3\xa4" is one character: a cut inside it backs up before it
    EXPECT_EQ(ShortenForMessage("ab\xc3\xa4"
                                "cdef",
                                3),
              "ab... (8 bytes)");
    EXPECT_EQ(ShortenForMessage("x\x1b[2J", 100), "x\\x1b[2J");
}

TEST(SafeText, FieldStopsAtItsNulOrItsSize) {
    char field[32] = "host\x1b";
    EXPECT_EQ(SafeField(field), "host\\x1b");
    char full[32];
    std::fill(std::begin(full), std::end(full), 'a');  // no NUL at all
    EXPECT_EQ(SafeField(full), std::string(32, 'a'));
}

TEST(DeviceAddress, OnlyAddressesThatCanBeADeviceOnTheLan) {
    const struct {
        const char* text;
        bool dotted, device;
    } rows[] = {
        {"198.51.100.20", true, true},
        {"203.0.113.1", true, true},
        {"10.0.0.1", true, true},
        {"1.0.0.0", true, true},
        {"223.255.255.254", true, true},
        {"126.255.255.255", true, true},
        {"128.0.0.1", true, true},
        // impossible for a device
        {"0.0.0.0", true, false},
        {"0.1.2.3", true, false},
        {"127.0.0.1", true, false},
        {"127.255.255.254", true, false},
        {"224.0.0.1", true, false},
        {"239.143.255.250", true, false},
        {"240.0.0.1", true, false},
        {"255.255.255.255", true, false},
        // not an address at all
        {"", false, false},
        {"nas.local", false, false},
        {"1.2.3", false, false},
        {"1.2.3.4.5", false, false},
        {"256.1.1.1", false, false},
        {" 1.2.3.4", false, false},
        {"1.2.3.4 ", false, false},
        {"1.2.3.4@evil", false, false},
        {"0x7f.0.0.1", false, false},
        {"01.2.3.4", false, false},
        {"1234567890123456", false, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(IsDottedIPv4(row.text), row.dotted) << row.text;
        EXPECT_EQ(IsPossibleDeviceAddress(std::string_view(row.text)), row.device) << row.text;
    }
    EXPECT_FALSE(IsPossibleDeviceAddress(uint32_t{0x7F000001}));
    EXPECT_TRUE(IsPossibleDeviceAddress(uint32_t{0xC6336414}));
}

// Every part width and the extremes, and the text reads back as the same
// address.
TEST(DeviceAddress, FormatDottedWritesWhatTheParserReadsBack) {
    const struct {
        uint32_t address;
        const char* text;
    } rows[] = {
        {0x00000000, "0.0.0.0"},    {0xFFFFFFFF, "255.255.255.255"}, {0xC6336414, "198.51.100.20"},
        {0x0A00FF09, "10.0.255.9"}, {0x01020304, "1.2.3.4"},         {0x64630A00, "100.99.10.0"},
    };
    for (const auto& row : rows) {
        char text[kDottedTextSize];
        EXPECT_EQ(FormatDotted(row.address, text), std::strlen(row.text));
        EXPECT_STREQ(text, row.text);
        EXPECT_TRUE(IsDottedIPv4(text)) << text;
    }
}

}  // namespace
