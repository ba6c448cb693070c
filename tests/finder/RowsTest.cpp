// The one merge of every source's claims into rows: one row per address,
// each field by the table of sources' order, the page by rank, vendors'
// devices first and whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "finder/Rows.h"
#include "finder/SourceTable.h"
#include "sources/model/StorageTable.h"

namespace {

// The built-in sources' bits, as the table gave them.
unsigned Bit(const char* key) {
    return finder::FindSource(key)->bit;
}
const unsigned kSourceMdns = Bit("mdns"), kSourceWsd = Bit("wsd"), kSourceNetbios = Bit("netbios"),
               kSourceUpnp = Bit("upnp"), kSourceVendor = Bit("vendor");

using finder::MergeRows;
using finder::Row;

StorageClaim Named(const char* ip, const char* name, const char* workgroup = "",
                   const char* model = "") {
    StorageClaim c;
    c.ip = ip;
    c.name = name;
    c.workgroup = workgroup;
    c.model = model;
    return c;
}

StorageClaim WithPage(StorageClaim c, const std::string& page) {
    c.page = page;
    return c;
}

StorageClaim Enriching(StorageClaim c) {
    c.enrichOnly = true;
    return c;
}

StorageClaim Vendor(const char* ip, const std::string& host, const std::string& product) {
    StorageClaim c;
    c.ip = ip;
    VendorRecord v;
    v.id = "0011223344";
    v.host = host;
    v.product = product;
    v.extra = "DSM";
    v.version = "7.2.1";
    v.vendor = "VORN";
    v.type = 2;
    c.vendor = v;
    return c;
}

std::string Joined(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& s : list) out += (out.empty() ? "" : "+") + s;
    return out;
}

std::vector<HeldClaim> ClaimsOf(std::initializer_list<const StorageTable*> tables) {
    std::vector<HeldClaim> all;
    for (const StorageTable* t : tables) {
        for (HeldClaim& c : t->Claims()) all.push_back(std::move(c));
    }
    return all;
}

// "ip:source:sources:name:workgroup:model" for each row, in order.
std::string Fields(const std::vector<Row>& rows) {
    std::string out;
    for (const Row& r : rows) {
        out += r.ip + ":" + r.source + ":" + Joined(r.sources) + ":" + r.name + ":" + r.workgroup +
               ":" + r.model + " ";
    }
    return out;
}

// Tables of several sources feed one row per address: each field from the
// first source in the table's order that knows it (DNS-SD, WS-Discovery,
// NetBIOS), the sources in that order too, rows in the order their
// addresses were first claimed by any source, the row's source the first in
// the table's order that claims it (whichever answered first); a source that stops seeing an
// address takes only its own claim away.
TEST(MergeRows, OneRowPerAddressEachFieldByTheTablesOrder) {
    StorageTable mdns(kSourceMdns), wsd(kSourceWsd), netbios(kSourceNetbios);
    const struct {
        StorageTable* table;
        bool put;
        const char* key;
        StorageClaim claim;
        const char* after;
    } steps[] = {
        {&netbios, true, "198.51.100.20", Named("198.51.100.20", "FILER", "OFFICE"),
         "198.51.100.20:netbios:netbios:FILER:OFFICE: "},
        {&wsd, true, "urn:uuid:b", Named("198.51.100.30", "pc", "HOME"),
         "198.51.100.20:netbios:netbios:FILER:OFFICE: 198.51.100.30:wsd:wsd:pc:HOME: "},
        // WS-Discovery's computer name wins over NetBIOS's, on the first row.
        {&wsd, true, "urn:uuid:a", Named("198.51.100.20", "filer", "OFFICE-WSD", "Samba"),
         "198.51.100.20:wsd:wsd+netbios:filer:OFFICE-WSD:Samba "
         "198.51.100.30:wsd:wsd:pc:HOME: "},
        // DNS-SD's instance name wins over both; its lack of a workgroup
        // takes nothing away.
        {&mdns, true, "eth0|smb|Filer", Named("198.51.100.20", "Filer Share"),
         "198.51.100.20:mdns:mdns+wsd+netbios:Filer Share:OFFICE-WSD:Samba "
         "198.51.100.30:wsd:wsd:pc:HOME: "},
        // WS-Discovery's Bye: only its claim goes.
        {&wsd,
         false,
         "urn:uuid:a",
         {},
         "198.51.100.20:mdns:mdns+netbios:Filer Share:OFFICE: 198.51.100.30:wsd:wsd:pc:HOME: "},
        {&mdns,
         false,
         "eth0|smb|Filer",
         {},
         "198.51.100.20:netbios:netbios:FILER:OFFICE: 198.51.100.30:wsd:wsd:pc:HOME: "},
        // The last claim goes: the row goes; a new claim is a new row, last.
        {&netbios, false, "198.51.100.20", {}, "198.51.100.30:wsd:wsd:pc:HOME: "},
        {&netbios, true, "198.51.100.20", Named("198.51.100.20", "FILER", "OFFICE"),
         "198.51.100.30:wsd:wsd:pc:HOME: 198.51.100.20:netbios:netbios:FILER:OFFICE: "},
        // Another source's claim on a listed address keeps the row's place;
        // a source earlier in the table's order names it.
        {&mdns, true, "eth0|smb|pc", Named("198.51.100.30", "PC share"),
         "198.51.100.30:mdns:mdns+wsd:PC share:HOME: 198.51.100.20:netbios:netbios:FILER:OFFICE: "},
    };
    int n = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        if (step.put) {
            EXPECT_TRUE(step.table->Put(step.key, step.claim));
        } else {
            step.table->Remove(step.key);
        }
        // The tables' order of handing over does not matter.
        EXPECT_EQ(Fields(MergeRows(ClaimsOf({&netbios, &wsd, &mdns}))), step.after);
        EXPECT_EQ(Fields(MergeRows(ClaimsOf({&mdns, &netbios, &wsd}))), step.after);
    }
}

// Claims that only enrich (a router's UPnP description, a DNS-SD web
// service) never make a row; on a listed address they add what they know,
// and the page is taken by its rank: UPnP, WS-Discovery, DNS-SD.
TEST(MergeRows, EnrichingClaimsNeverMakeARow) {
    StorageTable mdns(kSourceMdns), wsd(kSourceWsd), upnp(kSourceUpnp);
    auto rows = [&] {
        std::string out;
        for (const Row& r : MergeRows(ClaimsOf({&upnp, &wsd, &mdns}))) {
            out += r.ip + ":" + r.host + ":" + r.product + ":" + r.serial + ":" + r.url + ":" +
                   r.source + " ";
        }
        return out;
    };
    StorageClaim router = WithPage(Named("198.51.100.1", "Router"), "http://198.51.100.1/");
    router.serial = "R-1";
    upnp.Put("router", Enriching(router));
    mdns.Put("web",
             Enriching(WithPage(Named("198.51.100.40", "web"), "http://198.51.100.40:5000/nas/")));
    EXPECT_EQ(rows(), "") << "nothing but enrichment: no row";

    StorageClaim pc = Named("198.51.100.40", "FILER");
    wsd.Put("pc", pc);
    EXPECT_EQ(rows(), "198.51.100.40:web:file server::http://198.51.100.40:5000/nas/:wsd ")
        << "the web service's page and name; WS-Discovery named no page but made the row";
    wsd.Put("pc", WithPage(pc, "http://198.51.100.40:8080/"));
    EXPECT_EQ(rows(), "198.51.100.40:web:file server::http://198.51.100.40:8080/:wsd ");
    StorageClaim media = WithPage(Named("198.51.100.40", "Media"), "http://198.51.100.40:8200/");
    media.serial = "S-9";
    upnp.Put("media", media);
    EXPECT_EQ(rows(), "198.51.100.40:web:file server:S-9:http://198.51.100.40:8200/:wsd ");
    wsd.Remove("pc");
    EXPECT_EQ(rows(), "198.51.100.40:web:media server:S-9:http://198.51.100.40:8200/:upnp ")
        << "UPnP's claim alone: a media server";
    upnp.Remove("media");
    EXPECT_EQ(rows(), "") << "the last claim of its own went";
}

// The page: of the sources that name one, the lowest pageRank, whatever
// the claims' order; http://IP when none does, and always for a vendor's
// device.
TEST(MergeRows, ThePageByRank) {
    const char* ip = "198.51.100.40";
    const struct {
        const char* name;
        std::vector<unsigned> naming;  // sources whose claim names a page
        unsigned silent;               // a source whose claim names none (0: none)
        const char* url;
    } rows[] = {
        {"nobody names one", {}, kSourceWsd, "http://198.51.100.40"},
        {"DNS-SD alone", {kSourceMdns}, kSourceWsd, "http://198.51.100.40:3/"},
        {"WS-Discovery before DNS-SD", {kSourceMdns, kSourceWsd}, 0, "http://198.51.100.40:2/"},
        {"UPnP before WS-Discovery", {kSourceWsd, kSourceUpnp}, 0, "http://198.51.100.40:1/"},
        {"UPnP before all",
         {kSourceMdns, kSourceUpnp, kSourceWsd},
         kSourceNetbios,
         "http://198.51.100.40:1/"},
        {"a vendor's device", {kSourceUpnp, kSourceWsd}, kSourceVendor, "http://198.51.100.40"},
    };
    auto page = [&](unsigned source) {
        const char* port = source == kSourceUpnp ? "1" : source == kSourceWsd ? "2" : "3";
        return "http://" + std::string(ip) + ":" + port + "/";
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<HeldClaim> claims;
        uint64_t order = 0;
        if (row.silent == kSourceVendor) {
            claims.push_back({kSourceVendor, order++, Vendor(ip, "nas", "V4")});
        } else if (row.silent != 0) {
            claims.push_back({row.silent, order++, Named(ip, "box")});
        }
        for (unsigned s : row.naming)
            claims.push_back({s, order++, WithPage(Named(ip, ""), page(s))});
        for (bool reversed : {false, true}) {
            if (reversed) {
                for (HeldClaim& c : claims) c.order = order - c.order;
            }
            const std::vector<Row> merged = MergeRows(claims);
            ASSERT_EQ(merged.size(), 1u);
            EXPECT_EQ(merged[0].url, row.url) << (reversed ? "reversed" : "in order");
            EXPECT_EQ(merged[0].share, "smb://198.51.100.40");
        }
    }
}

// What the table shows: the name, else the host name, else the address;
// the model, else what the first source in the table's order that made the
// row says the box is, else its own kind.
TEST(MergeRows, HostAndProduct) {
    auto netbios = [](const char* name, const char* model = "") {
        StorageClaim c = Named("198.51.100.7", name, "OFFICE", model);
        return HeldClaim{kSourceNetbios, 5, c};  // the newest: preference is not age
    };
    auto upnp = [](const char* name, const char* kind = "") {
        StorageClaim c = Named("198.51.100.7", name);
        c.kind = kind;
        return HeldClaim{kSourceUpnp, 2, c};
    };
    StorageClaim hostOnly = Named("198.51.100.7", "");
    hostOnly.hostName = "box.local";
    StorageClaim modelOnly = Named("198.51.100.7", "");
    modelOnly.model = "Router X";
    const struct {
        const char* name;
        std::vector<HeldClaim> claims;
        const char* host;
        const char* product;
    } rows[] = {
        {"a NetBIOS file server without model", {netbios("FILER")}, "FILER", "file server"},
        {"a NetBIOS host with a model", {netbios("FILER", "Samba 4")}, "FILER", "Samba 4"},
        {"a UPnP media server", {upnp("Media")}, "Media", "media server"},
        {"a claim that says what it is", {upnp("Printer", "printer")}, "Printer", "printer"},
        {"the kind by the table's order",
         {upnp("Media"), netbios("FILER")},
         "FILER",
         "file server"},
        {"a host name, no name", {{kSourceMdns, 1, hostOnly}}, "box.local", "file server"},
        {"nothing but the address",
         {{kSourceWsd, 1, Named("198.51.100.7", "")}},
         "198.51.100.7",
         "file server"},
        {"an enriching claim's model",
         {{kSourceUpnp, 0, Enriching(modelOnly)}, netbios("FILER")},
         "FILER",
         "Router X"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<Row> merged = MergeRows(row.claims);
        ASSERT_EQ(merged.size(), 1u);
        EXPECT_EQ(merged[0].host, row.host);
        EXPECT_EQ(merged[0].product, row.product);
        EXPECT_FALSE(merged[0].vendorRow);
        EXPECT_EQ(merged[0].type, 0);
        EXPECT_EQ(merged[0].vendor, "");
    }
}

// A UTF-8 text of 45 characters (135 bytes): far beyond the vendor record's
// 31-byte fields.
std::string Long(const char* unit) {
    std::string out;
    for (int i = 0; i < 9; ++i) out += unit;  // five characters a time
    return out;
}

// Vendors' devices come first, in the order of their claims, whatever the
// order of the others; a vendor row keeps its record whole and opens
// http://IP, while the other sources still add what they know and are
// listed after "vendor".
TEST(MergeRows, VendorRowsFirstAndWhole) {
    const std::string host = Long("共有記憶箱");
    const std::string product = Long("网络存储器");
    StorageClaim upnpOnVendor =
        WithPage(Named("198.51.100.10", "Media", "", "DS-918"), "http://198.51.100.10:8200/");
    upnpOnVendor.services["_smb._tcp"] = 445;
    StorageClaim named = Named("203.0.113.30", "", "", "");
    named.name = Long("ストレージ");
    named.model = Long("Ñandú");
    const std::vector<HeldClaim> claims = {
        {kSourceWsd, 0, named},
        {kSourceUpnp, 1, upnpOnVendor},
        {kSourceVendor, 2, Vendor("198.51.100.11", "second", "V2")},
        {kSourceMdns, 3, Named("198.51.100.10", "share")},
        {kSourceVendor, 4, Vendor("198.51.100.10", host, product)},
        {kSourceNetbios, 5, Named("203.0.113.31", "FILER")},
        {kSourceVendor, 6, Vendor("198.51.100.11", "second-again", "V2")},
    };
    const std::vector<Row> rows = MergeRows(claims);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].ip, "198.51.100.11");
    EXPECT_EQ(rows[0].host, "second") << "the address's oldest vendor claim";
    EXPECT_EQ(rows[1].ip, "198.51.100.10");
    EXPECT_EQ(rows[2].ip, "203.0.113.30");
    EXPECT_EQ(rows[3].ip, "203.0.113.31");

    const Row& v = rows[1];
    EXPECT_TRUE(v.vendorRow);
    EXPECT_EQ(v.source, "vendor");
    EXPECT_EQ(Joined(v.sources), "vendor+mdns+upnp");
    EXPECT_EQ(v.host, host);
    EXPECT_EQ(v.product, product);
    EXPECT_EQ(v.vendor, "VORN");
    EXPECT_EQ(v.version, "7.2.1");
    EXPECT_EQ(v.id, "0011223344");
    EXPECT_EQ(v.extra, "DSM");
    EXPECT_EQ(v.type, 2);
    EXPECT_EQ(v.url, "http://198.51.100.10") << "never the page UPnP names";
    EXPECT_EQ(v.share, "smb://198.51.100.10");
    EXPECT_EQ(v.name, "share") << "DNS-SD before UPnP";
    EXPECT_EQ(v.model, "DS-918");
    ASSERT_EQ(v.services.size(), 1u);
    EXPECT_EQ(v.services[0].type, "_smb._tcp");

    const Row& other = rows[2];
    EXPECT_FALSE(other.vendorRow);
    EXPECT_EQ(other.source, "wsd");
    EXPECT_EQ(other.host, named.name);
    EXPECT_EQ(other.name, named.name);
    EXPECT_EQ(other.product, named.model);
    EXPECT_EQ(other.url, "http://203.0.113.30");
    EXPECT_EQ(Joined(rows[3].sources), "netbios");
}

// Service types sorted, each once, with the port of the first source in the
// table's order that named the type, whichever claim came first.
TEST(MergeRows, ServicesSortedOnceWithThePreferredPort) {
    StorageClaim fromWsd = Named("198.51.100.40", "pc");
    fromWsd.services = {{"_smb._tcp", 0}};
    StorageClaim smb = Named("198.51.100.40", "nas");
    smb.services = {{"_smb._tcp", 445}};
    StorageClaim more = Named("198.51.100.40", "nas");
    more.services = {{"_afpovertcp._tcp", 548}, {"_nfs._tcp", 2049}};
    const std::vector<Row> rows =
        MergeRows({{kSourceWsd, 0, fromWsd}, {kSourceMdns, 1, smb}, {kSourceMdns, 2, more}});
    ASSERT_EQ(rows.size(), 1u);
    std::string services;
    for (const finder::Service& s : rows[0].services)
        services += s.type + "=" + std::to_string(s.port) + " ";
    EXPECT_EQ(services, "_afpovertcp._tcp=548 _nfs._tcp=2049 _smb._tcp=445 ");
    EXPECT_EQ(rows[0].source, "mdns") << "the table's order, not the first claim";
    EXPECT_EQ(rows[0].host, "nas");
}

// A row is pending while any claim on its address is (a description still
// being fetched), an enriching one too.
TEST(MergeRows, PendingWhileAnyClaimIs) {
    auto pending = [](StorageClaim c) {
        c.pending = true;
        return c;
    };
    const char* ip = "198.51.100.40";
    const struct {
        const char* name;
        std::vector<HeldClaim> claims;
        bool pending;
    } rows[] = {
        {"nothing pending",
         {{kSourceWsd, 0, Named(ip, "pc")}, {kSourceUpnp, 1, Named(ip, "m")}},
         false},
        {"the row's own claim", {{kSourceWsd, 0, pending(Named(ip, "pc"))}}, true},
        {"a later claim",
         {{kSourceWsd, 0, Named(ip, "pc")}, {kSourceUpnp, 1, pending(Named(ip, ""))}},
         true},
        {"an enriching claim",
         {{kSourceUpnp, 0, Enriching(pending(Named(ip, "")))}, {kSourceWsd, 1, Named(ip, "pc")}},
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<Row> merged = MergeRows(row.claims);
        ASSERT_EQ(merged.size(), 1u);
        EXPECT_EQ(merged[0].pending, row.pending);
    }
    EXPECT_TRUE(MergeRows({{kSourceUpnp, 0, Enriching(pending(Named(ip, "")))}}).empty())
        << "pending makes no row of its own";
}

// A view shows a box once its name is in; one it shows already follows it
// while a source fetches again; the order stays.
TEST(ShowableRows, ANewRowWaitsForItsNameAShownRowFollows) {
    auto row = [](const char* ip, bool pending) {
        Row r;
        r.ip = ip;
        r.pending = pending;
        return r;
    };
    const std::vector<Row> rows = {row("198.51.100.3", false), row("198.51.100.1", true),
                                   row("198.51.100.2", true), row("198.51.100.4", false)};
    const std::vector<Row> showable = ShowableRows(
        rows, [](const std::string& ip) { return ip == "198.51.100.2" || ip == "198.51.100.4"; });
    std::vector<std::string> ips;
    for (const Row& r : showable) ips.push_back(r.ip);
    EXPECT_EQ(ips, (std::vector<std::string>{"198.51.100.3", "198.51.100.2", "198.51.100.4"}));
}

}  // namespace

namespace {

// No host has a subnet's network or broadcast address: claims there are
// dropped, whichever source made them; /31 and /32 have neither.
TEST(SubnetEdges, ClaimsAtANetworkOrBroadcastAddressMakeNoRow) {
    auto local = [](const char* ip, uint32_t mask) {
        LocalAddress a;
        a.ip = ip;
        a.netmask = mask;
        return a;
    };
    const std::set<uint32_t> edges =
        finder::SubnetEdges({local("198.51.100.1", 0xffffff00u), local("203.0.113.9", 0xfffffffcu),
                             local("198.18.0.4", 0xfffffffeu), local("198.18.1.1", 0),
                             local("192.0.2.1", 0xffffffffu)});
    const struct {
        const char* ip;
        bool dropped;
    } cases[] = {
        {"198.51.100.0", true}, {"198.51.100.255", true}, {"198.51.100.7", false},
        {"203.0.113.8", true},  {"203.0.113.11", true},   {"203.0.113.10", false},
        {"198.18.0.4", false},  {"198.18.0.5", false},  // a /31: both are hosts
        {"198.18.1.0", false},  {"192.0.2.1", false},     {"10.0.0.255", false},
    };
    std::vector<HeldClaim> claims;
    for (const auto& c : cases) claims.push_back({kSourceNetbios, 0, Named(c.ip, "x")});
    claims.push_back({kSourceVendor, 0, Vendor("198.51.100.255", "forged", "P")});
    finder::DropClaimsAt(claims, edges);
    std::set<std::string> kept;
    for (const HeldClaim& c : claims) kept.insert(c.claim.ip);
    for (const auto& c : cases) EXPECT_EQ(kept.count(c.ip), c.dropped ? 0u : 1u) << c.ip;
    EXPECT_EQ(claims.size(), 7u) << "the vendor's claim at .255 too";
}

}  // namespace

namespace {

// The same network gives the same rows: a row's source is the first in the
// table's order that claimed it, whichever answered first; a feed's order is
// that source's place in the table, then the address as a number.
TEST(Rows, TheRowsSourceAndTheFeedsOrderDoNotDependOnWhoAnsweredFirst) {
    std::vector<HeldClaim> claims = {
        {kSourceNetbios, 1, Named("198.51.100.10", "BOX")},
        {kSourceWsd, 2, Named("198.51.100.10", "BOX")},
        {kSourceUpnp, 3, Enriching(Named("198.51.100.10", "media"))},
    };
    std::vector<Row> rows = MergeRows(claims);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].source, "wsd") << "not netbios, which answered first";

    auto row = [](const char* ip, const char* source) {
        Row r;
        r.ip = ip;
        r.source = source;
        return r;
    };
    std::vector<Row> feed = {row("198.51.100.9", "netbios"), row("198.51.100.10", "netbios"),
                             row("203.0.113.2", "wsd"),      row("198.51.100.200", "vendor"),
                             row("198.51.100.30", "wsd"),    row("10.0.0.1", "upnp"),
                             row("198.51.100.7", "vendor")};
    std::sort(feed.begin(), feed.end(), finder::FeedOrder);
    std::vector<std::string> order;
    for (const Row& r : feed) order.push_back(r.source + " " + r.ip);
    EXPECT_EQ(order, (std::vector<std::string>{"vendor 198.51.100.7", "vendor 198.51.100.200",
                                               "wsd 198.51.100.30", "wsd 203.0.113.2",
                                               "netbios 198.51.100.9", "netbios 198.51.100.10",
                                               "upnp 10.0.0.1"}));
}

}  // namespace
