// The terminal front end's rendering of hostile device text: the table, the
// event lines and the JSON.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "Output.h"
#include "finder/Rows.h"
#include "finder/SourceTable.h"

namespace {

// The built-in sources' bits, as the table gave them.
unsigned Bit(const char* key) {
    return finder::FindSource(key)->bit;
}
const unsigned kSourceMdns = Bit("mdns"), kSourceWsd = Bit("wsd"), kSourceNetbios = Bit("netbios"),
               kSourceUpnp = Bit("upnp"), kSourceVendor = Bit("vendor");

using finder::Row;

// A vendor's device as the engine delivered it.
HeldClaim Vendor(const std::string& ip, const std::string& host, const std::string& product = "",
                 const std::string& vendor = "VORN", int type = 1) {
    StorageClaim c;
    c.ip = ip;
    VendorRecord v;
    v.host = host;
    v.product = product;
    v.vendor = vendor;
    v.id = host;
    v.type = type;
    c.vendor = v;
    static uint64_t order = 0;
    return {kSourceVendor, order++, c};
}

HeldClaim Claim(unsigned source, const StorageClaim& c) {
    static uint64_t order = 1000;
    return {source, order++, c};
}

Row One(std::vector<HeldClaim> claims) {
    std::vector<Row> rows = finder::MergeRows(std::move(claims));
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? Row{} : rows.front();
}

Row Hostile() {
    HeldClaim h = Vendor("198.51.100.9", "x\x1b]0;t\x07y",
                         "\xc2\x9b"
                         "2J",
                         "V\xff");
    h.claim.vendor->id = "id\r";
    return One({h});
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
    const std::string table = cli::RowTable({Hostile()});
    ExpectTerminalSafe(table);
    EXPECT_NE(table.find("x\\x1b]0;t\\x07y"), std::string::npos) << table;
    EXPECT_NE(table.find("\\xc2\\x9b2J"), std::string::npos) << table;
    const std::string line = cli::RowLine(Hostile());
    ExpectTerminalSafe(line);
    EXPECT_NE(line.find("id='id\\x0d'"), std::string::npos) << line;
}

// Columns line up by terminal cells: a Chinese or Korean name takes two
// cells a character, an accent none; a value too wide is cut with an
// ellipsis at a character boundary.
TEST(Output, TableColumnsLineUpByTerminalCells) {
    const struct {
        const char* text;
        size_t cells;
    } widths[] = {{"nas", 3},
                  {"\xe5\xad\x98\xe5\x82\xa8", 4},                          // 存储
                  {"\xec\x8a\xa4\xed\x86\xa0\xeb\xa6\xac\xec\xa7\x80", 8},  // 스토리지
                  {"e\xcc\x81", 1},                                         // e + combining acute
                  {"\\x1b", 4}};
    for (const auto& w : widths) EXPECT_EQ(cli::DisplayWidth(w.text), w.cells) << w.text;

    const std::vector<Row> rows = finder::MergeRows(
        {Vendor("198.51.100.10", "\xe5\xad\x98\xe5\x82\xa8\xe5\x99\xa8"),  // 存储器, 6 cells
         Vendor("198.51.100.11", "nas")});
    const std::string table = cli::RowTable(rows);
    std::istringstream lines(table);
    std::vector<size_t> ipColumn;
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(line.find("198.") != std::string::npos ? "198." : "IP");
        ipColumn.push_back(cli::DisplayWidth(line.substr(0, at)));
    }
    ASSERT_EQ(ipColumn.size(), 3u) << table;
    EXPECT_EQ(ipColumn[0], ipColumn[1]) << table;
    EXPECT_EQ(ipColumn[1], ipColumn[2]) << table;

    EXPECT_EQ(cli::FitCells("abcdef", 4), "abc\u2026");
    EXPECT_EQ(cli::FitCells("\xe5\xad\x98\xe5\x82\xa8\xe5\x99\xa8", 4), "\xe5\xad\x98\u2026")
        << "never half a wide character";
    EXPECT_EQ(cli::FitCells("abc", 3), "abc");
    EXPECT_EQ(cli::FitCells("abcdef", 5, "..."), "ab...");
}

// The table keeps every character where nothing limits it (a pipe, a file, a
// wide terminal) and shortens only to fit a terminal's width: the widest
// columns first, never the address, each cut at a character boundary with
// "…", or "..." in a locale that is not UTF-8.
TEST(Output, TableFitsTheTerminalOrKeepsEverything) {
    StorageClaim media;
    media.ip = "198.51.100.70";
    // 45 characters, accented letters included.
    media.name = "Mediath\xc3\xa8que de la famille \xc3\xa0 la maison DLNA 01";
    media.model = "Windows Media Connect compatible (MiniDLNA)";
    const std::vector<Row> rows = {One({Claim(kSourceUpnp, media)})};
    ASSERT_EQ(cli::DisplayWidth(media.name), 45u);

    for (const size_t width : {size_t{0}, size_t{200}}) {
        const std::string table = cli::RowTable(rows, {width, true});
        EXPECT_NE(table.find(media.name), std::string::npos) << width << "\n" << table;
        EXPECT_NE(table.find(media.model), std::string::npos) << width << "\n" << table;
    }
    const struct {
        bool utf8;
        const char* mark;
    } cases[] = {{true, "\u2026"}, {false, "..."}};
    for (const auto& c : cases) {
        const std::string table = cli::RowTable(rows, {60, c.utf8});
        std::istringstream lines(table);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(cli::DisplayWidth(line), 60u) << line;
        }
        EXPECT_NE(table.find("198.51.100.70"), std::string::npos) << "the address is never cut";
        EXPECT_NE(table.find(c.mark), std::string::npos) << table;
        EXPECT_EQ(table.find(media.name), std::string::npos) << table;
    }
}

TEST(Output, JsonEscapesC1AndStaysValid) {
    const std::string text = cli::Dump(cli::RowJson(Hostile()));
    ExpectTerminalSafe(text);
    const nlohmann::json parsed = nlohmann::json::parse(text);
    EXPECT_EQ(parsed.at("product"),
              "\xc2\x9b"
              "2J")
        << "the value itself is kept";
    EXPECT_EQ(parsed.at("host"), "x\x1b]0;t\x07y");
    EXPECT_EQ(parsed.at("factory"), "V\xef\xbf\xbd") << "invalid UTF-8 becomes U+FFFD";
    const std::string raw = cli::Dump(cli::RawJson({Hostile(), 67}));
    ExpectTerminalSafe(raw);
    EXPECT_EQ(nlohmann::json::parse(raw).at("port"), 67);
    EXPECT_EQ(nlohmann::json::parse(raw).at("event"), "raw");
    EXPECT_NE(text.find("\\u009b"), std::string::npos) << text;
    // Reordering and other invisible controls become escapes; the value is
    // kept.
    const std::string rlo =
        cli::Dump(nlohmann::json("a\xe2\x80\xae"
                                 "b\xe2\x81\xa6\xd8\x9c\xef\xbb\xbf\xe2\x80\x8b"));
    EXPECT_EQ(rlo, "\"a\\u202eb\\u2066\\u061c\\ufeff\\u200b\"");
    EXPECT_EQ(nlohmann::json::parse(rlo),
              "a\xe2\x80\xae"
              "b\xe2\x81\xa6\xd8\x9c\xef\xbb\xbf\xe2\x80\x8b");
    // U+00A0 and above are ordinary text.
    EXPECT_EQ(cli::Dump(nlohmann::json("\xc2\xa0\xc3\xa4")), "\"\xc2\xa0\xc3\xa4\"");
}

// The list is written row by row; the text is the whole array's dump, in
// both shapes and for an empty list.
TEST(Output, JsonListIsTheArrayWrittenRowByRow) {
    const std::vector<Row> three = {Hostile(), One({Vendor("198.51.100.10", "nas\nline")}),
                                    One({Vendor("198.51.100.11", "b")})};
    for (const std::vector<Row>& rows : {std::vector<Row>{}, {Hostile()}, three}) {
        for (int indent : {-1, 2}) {
            nlohmann::json whole = nlohmann::json::array();
            for (const Row& r : rows) whole.push_back(cli::RowJson(r));
            char* buffer = nullptr;
            size_t size = 0;
            std::FILE* out = open_memstream(&buffer, &size);
            ASSERT_NE(out, nullptr);
            cli::WriteJsonList(out, rows, indent);
            std::fclose(out);
            const std::string written(buffer, size);
            std::free(buffer);
            EXPECT_EQ(written, cli::Dump(whole, indent) + "\n")
                << rows.size() << " rows, indent " << indent;
        }
    }
}

// Vendor rows and other makers' rows side by side: each says where it came
// from; an mDNS row carries its announced texts, escaped on the terminal.
TEST(Output, RowsOfBothSourcesInJsonAndTable) {
    StorageClaim box;
    box.ip = "198.51.100.40";
    box.name = "box\x1b[31m";
    box.hostName = "box.local";
    box.model = "DS-918";
    box.services = {{"_afpovertcp._tcp", 0}, {"_smb._tcp", 445}};
    StorageClaim alsoVendor;  // the vendor's box runs wsdd and nmbd too
    alsoVendor.ip = "198.51.100.10";
    alsoVendor.name = "VORN-A";
    const std::vector<Row> rows = finder::MergeRows(
        {Claim(kSourceMdns, box), Claim(kSourceNetbios, alsoVendor), Claim(kSourceWsd, alsoVendor),
         Vendor("198.51.100.10", "vorn-a", "", "VORN", 2)});
    ASSERT_EQ(rows.size(), 2u);
    const nlohmann::json v = cli::RowJson(rows[0]);
    const nlohmann::json m = cli::RowJson(rows[1]);
    // One shape: the same keys on every row, null where unknown.
    std::vector<std::string> vendorKeys, mdnsKeys;
    for (const auto& [key, value] : v.items()) vendorKeys.push_back(key);
    for (const auto& [key, value] : m.items()) mdnsKeys.push_back(key);
    EXPECT_EQ(vendorKeys, mdnsKeys);
    EXPECT_EQ(v.at("source"), "vendor");
    EXPECT_EQ(v.at("sources"), nlohmann::json({"vendor", "wsd", "netbios"}));
    EXPECT_EQ(v.at("host"), "vorn-a") << "a vendor row keeps its record's host";
    EXPECT_EQ(v.at("factory"), "VORN") << "kept for callers";
    EXPECT_EQ(v.at("vendor"), "VORN");
    EXPECT_EQ(v.at("type"), 2);
    EXPECT_EQ(v.at("type_name"), "alive");
    EXPECT_EQ(v.at("url"), "http://198.51.100.10");
    EXPECT_EQ(v.at("share"), "smb://198.51.100.10");
    EXPECT_EQ(v.at("name"), "VORN-A") << "what the other sources know of a vendor's box";
    EXPECT_EQ(v.at("services"), nlohmann::json::array());
    EXPECT_EQ(m.at("source"), "mdns");
    EXPECT_EQ(m.at("services"), nlohmann::json::parse(R"([{"type":"_afpovertcp._tcp","port":null},
                                                            {"type":"_smb._tcp","port":445}])"));
    EXPECT_EQ(m.at("model"), "DS-918");
    EXPECT_EQ(m.at("host_name"), "box.local");
    EXPECT_TRUE(m.at("factory").is_null());
    EXPECT_TRUE(m.at("workgroup").is_null());
    ExpectTerminalSafe(cli::Dump(m));
    EXPECT_EQ(cli::RowLine(rows[1]),
              "host='box\\x1b[31m' ip=198.51.100.40 product=DS-918 vendor='' version='' id='' "
              "type='' model=DS-918 services=_afpovertcp._tcp,_smb._tcp found-by=mdns "
              "workgroup='' page=http://198.51.100.40");
    EXPECT_EQ(cli::RowLine(rows[0]),
              "host=vorn-a ip=198.51.100.10 product='' vendor=VORN version='' id=vorn-a type=2 "
              "model='' services='' found-by=vendor,wsd,netbios "
              "workgroup='' page=http://198.51.100.10")
        << "every key on every row, in one order";

    const std::string table = cli::RowTable(rows);
    ExpectTerminalSafe(table);
    EXPECT_NE(table.find("(mdns)"), std::string::npos) << table;
    EXPECT_NE(table.find("box\\x1b[31m"), std::string::npos) << table;
    EXPECT_LT(table.find("vorn-a"), table.find("box")) << "in the rows' order";
}

// A row that WS-Discovery found first and NetBIOS confirmed: its origin, both
// sources, the workgroup and MAC in JSON; the line and table say so, escaped.
TEST(Output, RowsOfTheLanSources) {
    StorageClaim filer;
    filer.ip = "198.51.100.50";
    filer.name = "FILER";
    filer.workgroup =
        "OFFICE\x9b"
        "2J";
    StorageClaim heard = filer;
    heard.workgroup.clear();
    heard.mac = "02:00:00:00:00:01";
    const Row row = One({Claim(kSourceWsd, filer), Claim(kSourceNetbios, heard)});
    const nlohmann::json j = cli::RowJson(row);
    EXPECT_EQ(j.at("source"), "wsd");
    EXPECT_EQ(j.at("sources"), nlohmann::json({"wsd", "netbios"}));
    EXPECT_EQ(j.at("name"), "FILER");
    EXPECT_EQ(j.at("workgroup"),
              "OFFICE\x9b"
              "2J");
    EXPECT_EQ(j.at("mac"), "02:00:00:00:00:01");
    EXPECT_TRUE(j.at("model").is_null());
    EXPECT_TRUE(j.at("host_name").is_null());
    EXPECT_EQ(j.at("services"), nlohmann::json::array());
    EXPECT_EQ(j.at("url"), "http://198.51.100.50");
    ExpectTerminalSafe(cli::Dump(j));
    const std::string line = cli::RowLine(row);
    EXPECT_NE(line.find("found-by=wsd,netbios workgroup='OFFICE\\x9b2J'"), std::string::npos)
        << line;
    ExpectTerminalSafe(line);
    EXPECT_EQ(j.at("product"), "file server") << "what the box is, not its workgroup";
    const std::string table = cli::RowTable({row});
    EXPECT_NE(table.find("(wsd)"), std::string::npos) << table;
    ExpectTerminalSafe(table);
}

// A box that names its own page: JSON's url is that page, the table shows
// it on a line below the row (within 80 columns), the --watch line too; a
// row without one keeps http://IP.
TEST(Output, ThePageABoxNames) {
    StorageClaim media;
    media.ip = "198.51.100.60";
    media.name = "Media";
    media.serial = "SN-1";
    media.page = "http://198.51.100.60:5000/" + std::string(200, 'p');
    StorageClaim plain;
    plain.ip = "198.51.100.61";
    plain.name = "PLAIN";
    const std::vector<Row> rows =
        finder::MergeRows({Claim(kSourceUpnp, media), Claim(kSourceNetbios, plain)});
    EXPECT_EQ(cli::RowJson(rows[0]).at("url"), media.page);
    EXPECT_EQ(cli::RowJson(rows[0]).at("serial"), "SN-1");
    EXPECT_EQ(cli::RowJson(rows[0]).at("sources"), nlohmann::json({"upnp"}));
    EXPECT_EQ(cli::RowJson(rows[1]).at("url"), "http://198.51.100.61");
    EXPECT_TRUE(cli::RowJson(rows[1]).at("serial").is_null());
    const std::string table = cli::RowTable(rows, {80, true});
    std::istringstream lines(table);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 4u) << table;
    EXPECT_EQ(got[2].rfind("  page: http://198.51.100.60:5000/ppp", 0), 0u) << table;
    EXPECT_LE(cli::DisplayWidth(got[2]), 80u);
    EXPECT_NE(got[1].find("(upnp)"), std::string::npos);
    EXPECT_EQ(got[3].rfind("PLAIN", 0), 0u) << "no page line for a row without one";
    EXPECT_NE(cli::RowLine(rows[0]).find(" page=http://198.51.100.60:5000/"), std::string::npos);
}

// A --watch line is words a shell splits back: each value quoted as
// Python's shlex.quote quotes it (the end-to-end test runs shlex.split on a
// real line).
TEST(Output, ShellQuoteAsShlexQuotes) {
    const struct {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"", "''"},
        {"nas-01", "nas-01"},
        {"a_b@c%d+e=f:g,h.i/j-k", "a_b@c%d+e=f:g,h.i/j-k"},
        {"Family Storage", "'Family Storage'"},
        {"it's", "'it'\"'\"'s'"},
        {"say \"hi\"", "'say \"hi\"'"},
        {"B\xc3\xbcro", "'B\xc3\xbcro'"},
        {"$HOME;rm *", "'$HOME;rm *'"},
        {"x\\x1b", "'x\\x1b'"},
        {"~user", "'~user'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cli::ShellQuote(c.text), c.quoted);
    }
}

// --details: the SHARES column (names escaped, or why there are none), the
// SMB1 warning below a box that accepts it, and the JSON keys (null for a
// box not asked).
TEST(Output, WhatEachBoxOffers) {
    StorageClaim a, b, c;
    a.ip = "198.51.100.70";
    a.name = "GUEST";
    b.ip = "198.51.100.71";
    b.name = "LOCKED";
    c.ip = "198.51.100.72";
    c.name = "UNASKED";
    std::vector<Row> rows = finder::MergeRows(
        {Claim(kSourceNetbios, a), Claim(kSourceNetbios, b), Claim(kSourceNetbios, c)});
    rows[0].offer.known = rows[0].offer.probed = rows[0].offer.smb1 = true;
    rows[0].offer.dialect = "SMB3_11";
    rows[0].offer.shares = {{"Photos", "Family \x1b[31m"}, {"Back\x1bups", ""}};
    rows[1].offer.known = rows[1].offer.refused = true;
    const nlohmann::json photos = {{"name", "Photos"}, {"comment", "Family \x1b[31m"}};
    EXPECT_EQ(cli::RowJson(rows[0]).at("shares")[0], photos);
    EXPECT_TRUE(cli::RowJson(rows[0]).at("shares")[1].at("comment").is_null());
    EXPECT_EQ(cli::RowJson(rows[0]).at("smb"),
              nlohmann::json({{"smb1", true}, {"dialect", "SMB3_11"}, {"login_required", false}}));
    EXPECT_EQ(cli::RowJson(rows[1]).at("shares"), nlohmann::json::array());
    EXPECT_TRUE(cli::RowJson(rows[1]).at("smb").at("smb1").is_null());
    EXPECT_TRUE(cli::RowJson(rows[2]).at("shares").is_null());
    EXPECT_TRUE(cli::RowJson(rows[2]).at("smb").is_null());

    cli::TableStyle style;
    style.details = true;
    const std::string table = cli::RowTable(rows, style);
    std::istringstream lines(table);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 5u) << table;
    EXPECT_NE(got[0].find("SHARES"), std::string::npos) << table;
    EXPECT_NE(got[1].find("Photos,Back\\x1bups"), std::string::npos) << table;
    EXPECT_EQ(got[2].rfind("  warning: still accepts SMB1", 0), 0u) << table;
    EXPECT_NE(got[3].find("(asks for a log-in)"), std::string::npos) << table;
    EXPECT_EQ(got[4].rfind("UNASKED", 0), 0u) << table;
    EXPECT_EQ(cli::RowTable(rows).find("SHARES"), std::string::npos) << "only with --details";
    EXPECT_EQ(cli::RowJson(rows[0]).at("shares_total"), 2);
    EXPECT_EQ(cli::RowJson(rows[0]).at("shares_truncated"), false);
    EXPECT_EQ(cli::RowJson(rows[1]).at("shares_total"), 0);
    EXPECT_TRUE(cli::RowJson(rows[2]).at("shares_total").is_null());
    EXPECT_TRUE(cli::RowJson(rows[2]).at("shares_truncated").is_null());
}

// A cut share list says so: in JSON by the count the box listed and the
// flag, in the table on a line of its own below the row (the count the box
// listed and the shares shown, or that the listing was cut off).
TEST(Output, ACutShareListSaysSo) {
    StorageClaim many, cut, whole;
    many.ip = "198.51.100.73";
    many.name = "MANY";
    cut.ip = "198.51.100.74";
    cut.name = "CUTOFF";
    whole.ip = "198.51.100.75";
    whole.name = "WHOLE";
    std::vector<Row> rows = finder::MergeRows(
        {Claim(kSourceNetbios, many), Claim(kSourceNetbios, cut), Claim(kSourceNetbios, whole)});
    for (Row& row : rows) row.offer.known = true;
    for (int i = 0; i < 1000; ++i) rows[0].offer.shares.push_back({"S" + std::to_string(i), ""});
    rows[0].offer.total = 12345;
    rows[0].offer.truncated = true;
    rows[1].offer.shares = {{"A", ""}, {"B", ""}};
    rows[1].offer.total = 2;
    rows[1].offer.truncated = true;  // the helper was stopped in the listing
    rows[2].offer.shares = {{"A", ""}};
    rows[2].offer.total = 1;

    const struct {
        size_t row;
        int total;
        bool truncated;
        const char* line;  // below the row in the table; "" for none
    } want[] = {
        {0, 12345, true, "  12,345 shares; 1,000 shown"},
        {1, 2, true, "  list cut off after 2 shares; 2 shown"},
        {2, 1, false, ""},
    };
    cli::TableStyle style;
    style.details = true;
    const std::string table = cli::RowTable(rows, style);
    for (const auto& w : want) {
        SCOPED_TRACE(rows[w.row].name);
        const nlohmann::json j = cli::RowJson(rows[w.row]);
        EXPECT_EQ(j.at("shares_total"), w.total);
        EXPECT_EQ(j.at("shares_truncated"), w.truncated);
        // The row's line, then the next: the cut line or the next row.
        const size_t at = table.find(rows[w.row].ip);
        ASSERT_NE(at, std::string::npos) << table;
        const size_t next = table.find('\n', at) + 1;
        const std::string after = table.substr(next, table.find('\n', next) - next);
        if (*w.line != '\0') {
            EXPECT_EQ(after, w.line) << table;
        } else {
            EXPECT_EQ(after.rfind("  ", 0), std::string::npos) << table;
        }
    }
}

}  // namespace

// A remembered box that did not answer, next to one that did.
TEST(Output, RememberedBoxesSayWhetherAndWhenTheyWereSeen) {
    StorageClaim here, gone;
    here.ip = "198.51.100.60";
    here.name = "HERE";
    gone.ip = "198.51.100.61";
    gone.name = "GONE";
    std::vector<Row> rows =
        finder::MergeRows({Claim(kSourceNetbios, here), Claim(kSourceNetbios, gone)});
    rows[0].lastSeen = 1797170709;
    rows[0].mac = "02:00:00:00:00:60";
    rows[1].present = false;
    rows[1].lastSeen = 1797000000;
    rows[1].mac = "02:00:00:00:00:61";
    EXPECT_EQ(cli::RowJson(rows[0]).at("present"), true);
    EXPECT_EQ(cli::RowJson(rows[0]).at("last_seen"), "2026-12-13T14:05:09Z");
    EXPECT_EQ(cli::RowJson(rows[1]).at("present"), false);
    EXPECT_EQ(cli::RowJson(rows[1]).at("last_seen"), "2026-12-11T14:40:00Z");
    EXPECT_EQ(cli::RowJson(rows[1]).at("mac"), "02:00:00:00:00:61");
    rows[0].lastSeen = 0;
    EXPECT_TRUE(cli::RowJson(rows[0]).at("last_seen").is_null());
    const std::string table = cli::RowTable(rows, {80, true});
    std::istringstream lines(table);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 4u) << table;
    EXPECT_EQ(got[1].rfind("HERE", 0), 0u) << table;
    EXPECT_EQ(got[2].rfind("GONE", 0), 0u) << table;
    EXPECT_EQ(got[3], "  absent, last seen 2026-12-11T14:40:00Z, MAC 02:00:00:00:00:61");
}
