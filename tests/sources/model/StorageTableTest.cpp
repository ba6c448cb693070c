// One row per address from the claims of the sources, and the merge with
// the vendor search's list, driven by tables of events.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sources/model/StorageTable.h"

namespace {

StorageClaim Service(const std::string& name, const std::string& type, const std::string& ip,
                     const std::string& model = "") {
    StorageClaim c;
    c.ip = ip;
    c.name = name;
    c.hostName = name + ".local";
    c.model = model;
    c.services[type] = 445;
    return c;
}

// "ip:name:type1,type2:model" for each device, in order.
std::string Describe(const std::vector<StorageDevice>& devices) {
    std::string out;
    for (const StorageDevice& d : devices) {
        out += d.ip + ":" + d.name + ":";
        for (size_t i = 0; i < d.services.size(); ++i) out += (i ? "," : "") + d.services[i];
        out += ":" + d.model + " ";
    }
    return out;
}

TEST(StorageTable, ClaimsBecomeOneDevicePerAddress) {
    const struct Step {
        bool add;
        const char* key;
        StorageClaim service;
        const char* after;
    } steps[] = {
        {true, "eth0|smb|nas", Service("nas", "_smb._tcp", "198.51.100.40", "DS-918"),
         "198.51.100.40:nas:_smb._tcp:DS-918 "},
        // A second type from the same box: the same row.
        {true, "eth0|afp|nas", Service("nas", "_afpovertcp._tcp", "198.51.100.40"),
         "198.51.100.40:nas:_afpovertcp._tcp,_smb._tcp:DS-918 "},
        // The same instance heard on a second interface: still one type.
        {true, "eth1|smb|nas", Service("nas", "_smb._tcp", "198.51.100.40"),
         "198.51.100.40:nas:_afpovertcp._tcp,_smb._tcp:DS-918 "},
        {true, "eth0|nfs|pc", Service("pc", "_nfs._tcp", "203.0.113.7"),
         "198.51.100.40:nas:_afpovertcp._tcp,_smb._tcp:DS-918 203.0.113.7:pc:_nfs._tcp: "},
        // Impossible addresses are never kept.
        {true, "eth0|smb|loop", Service("loop", "_smb._tcp", "127.0.0.1"),
         "198.51.100.40:nas:_afpovertcp._tcp,_smb._tcp:DS-918 203.0.113.7:pc:_nfs._tcp: "},
        {true, "eth0|smb|group", Service("group", "_smb._tcp", "224.0.0.251"),
         "198.51.100.40:nas:_afpovertcp._tcp,_smb._tcp:DS-918 203.0.113.7:pc:_nfs._tcp: "},
        // Removals: the row stays while any instance is left.
        {false,
         "eth0|smb|nas",
         {},
         "198.51.100.40:nas:_afpovertcp._tcp,_smb._tcp: 203.0.113.7:pc:_nfs._tcp: "},
        {false, "eth0|afp|nas", {}, "198.51.100.40:nas:_smb._tcp: 203.0.113.7:pc:_nfs._tcp: "},
        {false, "eth1|smb|nas", {}, "203.0.113.7:pc:_nfs._tcp: "},
        {false, "never-seen", {}, "203.0.113.7:pc:_nfs._tcp: "},
        // An instance that moves to an impossible address is dropped.
        {true, "eth0|nfs|pc", Service("pc", "_nfs._tcp", "0.0.0.0"), ""},
    };
    StorageTable table(kSourceMdns);
    int n = 0;
    for (const Step& step : steps) {
        if (step.add) {
            table.Put(step.key, step.service);
        } else {
            table.Remove(step.key);
        }
        EXPECT_EQ(Describe(table.Devices()), step.after) << "step " << n;
        ++n;
    }
}

deviceinfo Vendor(const char* ip) {
    deviceinfo d;
    std::strcpy(d.ip, ip);
    std::strcpy(d.factory, "VORN");
    return d;
}

// A flood of announcements from many addresses fills the table to its bound
// and no further; instances of listed addresses still come and go, and a
// freed address makes room again.
TEST(StorageTable, BoundedInAddressesAndClaims) {
    StorageTable table(kSourceMdns, 2);
    EXPECT_TRUE(table.Put("a", Service("A", "_smb._tcp", "198.18.0.1")));
    EXPECT_TRUE(table.Put("b", Service("B", "_smb._tcp", "198.18.0.2")));
    EXPECT_FALSE(table.Put("c", Service("C", "_smb._tcp", "198.18.0.3")));
    EXPECT_FALSE(table.Put("a", Service("A", "_smb._tcp", "198.18.0.9")))
        << "moving to a third address while full";
    EXPECT_TRUE(table.Put("a2", Service("A", "_nfs._tcp", "198.18.0.1"))) << "a listed address";
    EXPECT_EQ(table.Refused(), 2u);
    EXPECT_EQ(Describe(table.Devices()),
              "198.18.0.1:A:_nfs._tcp,_smb._tcp: 198.18.0.2:B:_smb._tcp: ");
    table.Remove("b");
    EXPECT_TRUE(table.Put("c", Service("C", "_smb._tcp", "198.18.0.3")));
    table.Remove("a");
    table.Remove("a2");
    table.Remove("a2");  // twice: nothing
    EXPECT_TRUE(table.Put("d", Service("D", "_smb._tcp", "198.18.0.4")));
    EXPECT_EQ(Describe(table.Devices()), "198.18.0.3:C:_smb._tcp: 198.18.0.4:D:_smb._tcp: ");

    StorageTable one(kSourceWsd);
    size_t kept = 0;
    for (size_t i = 0; i < StorageTable::kMaxClaims + 10; ++i) {
        kept += one.Put("k" + std::to_string(i), Service("S", "_smb._tcp", "198.18.0.1"));
    }
    EXPECT_EQ(kept, StorageTable::kMaxClaims) << "2,000 services of one box fit; no end of them";
}

TEST(StorageMerge, TheVendorsRowWinsAndOthersFollowInTheirOrder) {
    StorageTable table(kSourceMdns);
    table.Put("a", Service("vorn-share", "_smb._tcp", "198.51.100.10"));
    table.Put("b", Service("office", "_smb._tcp", "198.51.100.40"));
    table.Put("c", Service("pc", "_nfs._tcp", "203.0.113.7"));
    const struct {
        std::vector<deviceinfo> vendor;
        const char* rest;
    } rows[] = {
        {{},
         "198.51.100.10:vorn-share:_smb._tcp: 198.51.100.40:office:_smb._tcp: "
         "203.0.113.7:pc:_nfs._tcp: "},
        {{Vendor("198.51.100.10")}, "198.51.100.40:office:_smb._tcp: 203.0.113.7:pc:_nfs._tcp: "},
        {{Vendor("203.0.113.7"), Vendor("198.51.100.40")}, "198.51.100.10:vorn-share:_smb._tcp: "},
        {{Vendor("198.51.100.1")},
         "198.51.100.10:vorn-share:_smb._tcp: 198.51.100.40:office:_smb._tcp: "
         "203.0.113.7:pc:_nfs._tcp: "},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Describe(NotListedByVendor(table.Devices(), row.vendor)), row.rest);
    }
}

StorageDevice Dev(const char* ip, const std::string& name, const char* hostName,
                  const std::string& model, const char* workgroup,
                  std::vector<std::string> services) {
    StorageDevice d;
    d.ip = ip;
    d.name = name;
    d.hostName = hostName;
    d.model = model;
    d.workgroup = workgroup;
    d.services = std::move(services);
    return d;
}

TEST(StorageMerge, ARowOfTheVendorListsKind) {
    const struct {
        StorageDevice device;
        const char *host, *product, *extra;
    } rows[] = {
        {Dev("198.51.100.40", "Office NAS", "office.local", "DS-918", "",
             {"_afpovertcp._tcp", "_smb._tcp"}),
         "Office NAS", "DS-918", "_afpovertcp._tcp,_smb._tcp"},
        {Dev("198.51.100.41", "", "box.local", "", "", {"_nfs._tcp"}), "box.local", "box.local",
         "_nfs._tcp"},
        {Dev("198.51.100.42", std::string(40, 'n'), "h.local", std::string(40, 'm'), "",
             {"_webdav._tcp"}),
         "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm", "_webdav._tcp"},
        // A NetBIOS host: a name and a workgroup, nothing else.
        {Dev("198.51.100.43", "FILER", "", "", "OFFICE", {}), "FILER", "OFFICE", ""},
        // Nothing known but the address.
        {Dev("198.51.100.44", "", "", "", "", {}), "198.51.100.44", "", ""},
    };
    for (const auto& row : rows) {
        const deviceinfo r = ToRecord(row.device);
        EXPECT_STREQ(r.ip, row.device.ip.c_str());
        EXPECT_STREQ(r.host, row.host);
        EXPECT_STREQ(r.product, row.product);
        EXPECT_STREQ(r.extra, row.extra);
        EXPECT_STREQ(r.factory, "") << "no vendor";
        EXPECT_EQ(r.type, kDeviceTypeSearchAnswer);
    }
}

StorageClaim Named(const char* ip, const char* name, const char* workgroup = "",
                   const char* model = "") {
    StorageClaim c;
    c.ip = ip;
    c.name = name;
    c.workgroup = workgroup;
    c.model = model;
    return c;
}

// "ip:sources:name:workgroup:model" for each row, in order.
std::string Rows(const std::vector<StorageDevice>& devices) {
    std::string out;
    for (const StorageDevice& d : devices) {
        std::string sources;
        for (const std::string& s : SourceNames(d.sources))
            sources += (sources.empty() ? "" : "+") + s;
        out += d.ip + ":" + sources + ":" + d.name + ":" + d.workgroup + ":" + d.model + " ";
    }
    return out;
}

// Tables of several sources feed one row per address: the name by the
// sources' preference (DNS-SD, WS-Discovery, NetBIOS), each field from the
// first source that knows it, rows in the order their addresses were first
// claimed by any source; a source that stops seeing an address takes only
// its own claim away.
TEST(StorageMerge, SourcesShareOneRowPerAddress) {
    StorageTable mdns(kSourceMdns), wsd(kSourceWsd), netbios(kSourceNetbios);
    auto merged = [&] {
        std::vector<HeldClaim> all;
        for (const StorageTable* t : {&netbios, &wsd, &mdns}) {
            for (HeldClaim& c : t->Claims()) all.push_back(std::move(c));
        }
        return Rows(MergeClaims(all));
    };
    const struct {
        StorageTable* table;
        bool put;
        const char* key;
        StorageClaim claim;
        const char* after;
    } steps[] = {
        {&netbios, true, "198.51.100.20", Named("198.51.100.20", "FILER", "OFFICE"),
         "198.51.100.20:netbios:FILER:OFFICE: "},
        {&wsd, true, "urn:uuid:b", Named("198.51.100.30", "pc", "HOME"),
         "198.51.100.20:netbios:FILER:OFFICE: 198.51.100.30:wsd:pc:HOME: "},
        // WS-Discovery's computer name wins over NetBIOS's, on the first row.
        {&wsd, true, "urn:uuid:a", Named("198.51.100.20", "filer", "OFFICE-WSD", "Samba"),
         "198.51.100.20:wsd+netbios:filer:OFFICE-WSD:Samba 198.51.100.30:wsd:pc:HOME: "},
        // DNS-SD's instance name wins over both; its lack of a workgroup
        // takes nothing away.
        {&mdns, true, "eth0|smb|Filer", Named("198.51.100.20", "Filer Share"),
         "198.51.100.20:mdns+wsd+netbios:Filer Share:OFFICE-WSD:Samba "
         "198.51.100.30:wsd:pc:HOME: "},
        // WS-Discovery's Bye: only its claim goes.
        {&wsd,
         false,
         "urn:uuid:a",
         {},
         "198.51.100.20:mdns+netbios:Filer Share:OFFICE: 198.51.100.30:wsd:pc:HOME: "},
        {&mdns,
         false,
         "eth0|smb|Filer",
         {},
         "198.51.100.20:netbios:FILER:OFFICE: 198.51.100.30:wsd:pc:HOME: "},
        // The last claim goes: the row goes; a new claim is a new row, last.
        {&netbios, false, "198.51.100.20", {}, "198.51.100.30:wsd:pc:HOME: "},
        {&netbios, true, "198.51.100.20", Named("198.51.100.20", "FILER", "OFFICE"),
         "198.51.100.30:wsd:pc:HOME: 198.51.100.20:netbios:FILER:OFFICE: "},
        // Another source's claim on a listed address keeps the row's place.
        {&mdns, true, "eth0|smb|pc", Named("198.51.100.30", "PC share"),
         "198.51.100.30:mdns+wsd:PC share:HOME: 198.51.100.20:netbios:FILER:OFFICE: "},
    };
    int n = 0;
    for (const auto& step : steps) {
        if (step.put) {
            EXPECT_TRUE(step.table->Put(step.key, step.claim)) << "step " << n;
        } else {
            step.table->Remove(step.key);
        }
        EXPECT_EQ(merged(), step.after) << "step " << n;
        ++n;
    }
}

// Claims that only enrich (a router's UPnP description, a DNS-SD web
// service) never make a row; on a listed address they add what they know,
// and the page is taken by its own preference: UPnP, WS-Discovery, DNS-SD.
TEST(StorageMerge, EnrichingClaimsAndThePage) {
    StorageTable mdns(kSourceMdns), wsd(kSourceWsd), upnp(kSourceUpnp);
    auto rows = [&] {
        std::vector<HeldClaim> all;
        for (const StorageTable* t : {&upnp, &wsd, &mdns}) {
            for (HeldClaim& c : t->Claims()) all.push_back(std::move(c));
        }
        std::string out;
        for (const StorageDevice& d : MergeClaims(all)) {
            out += d.ip + ":" + d.name + ":" + d.serial + ":" + d.page + ":" +
                   SourceNames(d.origin).front() + " ";
        }
        return out;
    };
    StorageClaim router = Named("198.51.100.1", "Router");
    router.serial = "R-1";
    router.page = "http://198.51.100.1/";
    router.enrichOnly = true;
    upnp.Put("router", router);
    StorageClaim web = Named("198.51.100.40", "web");
    web.page = "http://198.51.100.40:5000/nas/";
    web.enrichOnly = true;
    mdns.Put("web", web);
    EXPECT_EQ(rows(), "") << "nothing but enrichment: no row";

    StorageClaim pc = Named("198.51.100.40", "FILER");
    wsd.Put("pc", pc);
    EXPECT_EQ(rows(), "198.51.100.40:web::http://198.51.100.40:5000/nas/:wsd ")
        << "the web service's page; WS-Discovery named no page; the origin is wsd";
    pc.page = "http://198.51.100.40:8080/";
    wsd.Put("pc", pc);
    EXPECT_EQ(rows(), "198.51.100.40:web::http://198.51.100.40:8080/:wsd ");
    StorageClaim media = Named("198.51.100.40", "Media");
    media.serial = "S-9";
    media.page = "http://198.51.100.40:8200/";
    upnp.Put("media", media);
    EXPECT_EQ(rows(), "198.51.100.40:web:S-9:http://198.51.100.40:8200/:wsd ");
    wsd.Remove("pc");
    EXPECT_EQ(rows(), "198.51.100.40:web:S-9:http://198.51.100.40:8200/:upnp ");
    upnp.Remove("media");
    EXPECT_EQ(rows(), "") << "the last claim of its own went";
}

}  // namespace
