// The terminal front end's rendering of hostile device text: the table, the
// event lines and the JSON.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "Output.h"

namespace {

deviceinfo Hostile() {
    deviceinfo d;
    std::strcpy(d.host, "x\x1b]0;t\x07y");
    std::strcpy(d.product,
                "\xc2\x9b"
                "2J");
    std::strcpy(d.factory, "V\xff");
    std::strcpy(d.ip, "198.51.100.9");
    std::strcpy(d.id, "id\r");
    d.type = 1;
    return d;
}

// No byte that a terminal acts on: C0, DEL, and C1 raw or UTF-8-encoded.
void ExpectTerminalSafe(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') continue;
        EXPECT_FALSE(c < 0x20 || c == 0x7F) << "control byte at " << i << " in " << text;
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            EXPECT_FALSE(next >= 0x80 && next <= 0x9F) << "C1 at " << i << " in " << text;
        }
    }
}

TEST(Output, TableAndLinesShowHostileTextEscaped) {
    const std::string table = cli::Table({Hostile()});
    ExpectTerminalSafe(table);
    EXPECT_NE(table.find("x\\x1b]0;t\\x07y"), std::string::npos) << table;
    EXPECT_NE(table.find("\\xc2\\x9b2J"), std::string::npos) << table;
    const std::string line = cli::Line(Hostile());
    ExpectTerminalSafe(line);
    EXPECT_NE(line.find("id=id\\x0d"), std::string::npos) << line;
}

TEST(Output, JsonEscapesC1AndStaysValid) {
    const std::string text = cli::Dump(cli::ToJson(Hostile()));
    ExpectTerminalSafe(text);
    const nlohmann::json parsed = nlohmann::json::parse(text);
    EXPECT_EQ(parsed.at("product"),
              "\xc2\x9b"
              "2J")
        << "the value itself is kept";
    EXPECT_EQ(parsed.at("host"), "x\x1b]0;t\x07y");
    EXPECT_EQ(parsed.at("factory"), "V\xef\xbf\xbd") << "invalid UTF-8 becomes U+FFFD";
    EXPECT_NE(text.find("\\u009b"), std::string::npos) << text;
    // Reordering controls become escapes; the value is kept.
    const std::string rlo =
        cli::Dump(nlohmann::json("a\xe2\x80\xae"
                                 "b\xe2\x81\xa6\xd8\x9c"));
    EXPECT_EQ(rlo, "\"a\\u202eb\\u2066\\u061c\"");
    EXPECT_EQ(nlohmann::json::parse(rlo),
              "a\xe2\x80\xae"
              "b\xe2\x81\xa6\xd8\x9c");
    // U+00A0 and above are ordinary text.
    EXPECT_EQ(cli::Dump(nlohmann::json("\xc2\xa0\xc3\xa4")), "\"\xc2\xa0\xc3\xa4\"");
}

// Vendor rows and other makers' rows side by side: each says where it came
// from; an mDNS row carries its announced texts, escaped on the terminal.
TEST(Output, RowsOfBothSourcesInJsonAndTable) {
    deviceinfo vendor;
    std::strcpy(vendor.ip, "198.51.100.10");
    std::strcpy(vendor.host, "vorn-a");
    std::strcpy(vendor.factory, "VORN");
    deviceinfo other;
    std::strcpy(other.ip, "198.51.100.40");
    std::strcpy(other.host, "box\x1b[31m");
    std::strcpy(other.product, "DS-918");
    const std::vector<cli::Row> rows = {
        {vendor, false, {}, {}, {}, {}},
        {other, true, "box\x1b[31m", "box.local", "DS-918", {"_afpovertcp._tcp", "_smb._tcp"}},
    };
    const nlohmann::json v = cli::RowJson(rows[0]);
    EXPECT_EQ(v.at("source"), "vendor");
    EXPECT_EQ(v.at("factory"), "VORN") << "the vendor object as before, plus its source";
    const nlohmann::json m = cli::RowJson(rows[1]);
    EXPECT_EQ(m.at("source"), "mdns");
    EXPECT_EQ(m.at("services"), nlohmann::json({"_afpovertcp._tcp", "_smb._tcp"}));
    EXPECT_EQ(m.at("model"), "DS-918");
    EXPECT_EQ(m.at("host_name"), "box.local");
    EXPECT_FALSE(m.contains("factory"));
    ExpectTerminalSafe(cli::Dump(m));

    const std::string table = cli::RowTable(rows);
    ExpectTerminalSafe(table);
    EXPECT_NE(table.find("(mDNS)"), std::string::npos) << table;
    EXPECT_NE(table.find("box\\x1b[31m"), std::string::npos) << table;
    EXPECT_LT(table.find("vorn-a"), table.find("box")) << "in the rows' order";
}

}  // namespace
