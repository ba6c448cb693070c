// One entry per address from the instances avahi reports, and the merge
// with the vendor search's list, driven by tables of events.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mdnslib/MdnsTable.h"

namespace {

// Every service shares port 445 and a host name of its name plus ".local", so steps differ only in
// name, type, address and model.
MdnsService Service(const std::string& name, const std::string& type, const std::string& ip,
                    const std::string& model = "") {
    return MdnsService{name, type, name + ".local", ip, 445, model};
}

// "ip:name:type1,type2:model" for each device, in order.
std::string Describe(const std::vector<MdnsDevice>& devices) {
    std::string out;
    for (const MdnsDevice& d : devices) {
        out += d.ip + ":" + d.name + ":";
        // Services are joined with commas and no leading comma, e.g. {"_afpovertcp._tcp",
        // "_smb._tcp"} gives "_afpovertcp._tcp,_smb._tcp".
        for (size_t i = 0; i < d.services.size(); ++i) out += (i ? "," : "") + d.services[i];
        // Each device ends with a space, so an empty table describes as "" and the expected
        // strings all end in a space.
        out += ":" + d.model + " ";
    }
    return out;
}

// After each add or removal the whole table is compared. Types are expected in sorted order, not
// arrival order: smb came first yet afp is listed first. The model DS-918 survives an instance
// without a model, and is gone once the instance that carried it is removed.
TEST(MdnsTable, InstancesBecomeOneDevicePerAddress) {
    // add picks Resolved or Removed for the key; after is the table's expected Describe text once
    // the step is applied.
    const struct Step {
        bool add;
        const char* key;
        MdnsService service;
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
    MdnsTable table;
    // n numbers the steps so a failing comparison says which step it was.
    int n = 0;
    for (const Step& step : steps) {
        if (step.add) {
            table.Resolved(step.key, step.service);
        } else {
            table.Removed(step.key);
        }
        EXPECT_EQ(Describe(table.Devices()), step.after) << "step " << n;
        ++n;
    }
}

// Only the address and the factory are filled in; the merge below matches on the address alone.
deviceinfo Vendor(const char* ip) {
    deviceinfo d;
    std::strcpy(d.ip, ip);
    std::strcpy(d.factory, "VORN");
    return d;
}

// A flood of announcements from many addresses fills the table to its bound
// and no further; instances of listed addresses still come and go, and a
// freed address makes room again.
TEST(MdnsTable, BoundedInAddressesAndInstances) {
    // A bound of two addresses. Resolved reports whether the instance was taken.
    MdnsTable table(2);
    EXPECT_TRUE(table.Resolved("a", Service("A", "_smb._tcp", "198.18.0.1")));
    EXPECT_TRUE(table.Resolved("b", Service("B", "_smb._tcp", "198.18.0.2")));
    EXPECT_FALSE(table.Resolved("c", Service("C", "_smb._tcp", "198.18.0.3")));
    EXPECT_FALSE(table.Resolved("a", Service("A", "_smb._tcp", "198.18.0.9")))
        << "moving to a third address while full";
    EXPECT_TRUE(table.Resolved("a2", Service("A", "_nfs._tcp", "198.18.0.1")))
        << "a listed address";
    // Two refusals: the new address of "c" and the move of "a".
    EXPECT_EQ(table.Refused(), 2u);
    EXPECT_EQ(Describe(table.Devices()),
              "198.18.0.1:A:_nfs._tcp,_smb._tcp: 198.18.0.2:B:_smb._tcp: ");
    table.Removed("b");
    EXPECT_TRUE(table.Resolved("c", Service("C", "_smb._tcp", "198.18.0.3")));
    table.Removed("a");
    table.Removed("a2");
    table.Removed("a2");  // twice: nothing
    EXPECT_TRUE(table.Resolved("d", Service("D", "_smb._tcp", "198.18.0.4")));
    EXPECT_EQ(Describe(table.Devices()), "198.18.0.3:C:_smb._tcp: 198.18.0.4:D:_smb._tcp: ");

    // A second bound counts instances, not addresses: kMaxInstances + 10 keys all on one address,
    // and Resolved's bool adds 1 or 0 to kept.
    MdnsTable one;
    size_t kept = 0;
    for (size_t i = 0; i < MdnsTable::kMaxInstances + 10; ++i) {
        kept += one.Resolved("k" + std::to_string(i), Service("S", "_smb._tcp", "198.18.0.1"));
    }
    EXPECT_EQ(kept, MdnsTable::kMaxInstances) << "2,000 services of one box fit; no end of them";
}

TEST(MdnsMerge, TheVendorsRowWinsAndOthersFollowInTheirOrder) {
    MdnsTable table;
    table.Resolved("a", Service("vorn-share", "_smb._tcp", "198.51.100.10"));
    table.Resolved("b", Service("office", "_smb._tcp", "198.51.100.40"));
    table.Resolved("c", Service("pc", "_nfs._tcp", "203.0.113.7"));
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

// ToRecord falls back to the .local host name when name or model is empty, joins the types with
// commas, and cuts a 40-character name or model to 31 characters. Every record leaves the factory
// empty and has the search-answer type.
TEST(MdnsMerge, ARowOfTheVendorListsKind) {
    const struct {
        // The device's strings are, in order, the address, the shown name, the .local host name
        // and the model, then its types.
        MdnsDevice device;
        const char *host, *product, *extra;
    } rows[] = {
        {{"198.51.100.40",
          "Office NAS",
          "office.local",
          "DS-918",
          {"_afpovertcp._tcp", "_smb._tcp"},
          {}},
         "Office NAS",
         "DS-918",
         "_afpovertcp._tcp,_smb._tcp"},
        {{"198.51.100.41", "", "box.local", "", {"_nfs._tcp"}, {}},
         "box.local",
         "box.local",
         "_nfs._tcp"},
        {{"198.51.100.42",
          std::string(40, 'n'),
          "h.local",
          std::string(40, 'm'),
          {"_webdav._tcp"},
          {}},
         "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn",
         "mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm",
         "_webdav._tcp"},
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

}  // namespace
