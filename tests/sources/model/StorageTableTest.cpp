// One source's table of claims: one claim per key, only on addresses that
// can be a device, bounded in addresses and claims; and the locked table's
// change callback. The merge of claims into rows is the finder's
// (tests/finder/RowsTest.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sources/model/StorageTable.h"

namespace {

// Two sources' bits (the finder's table gives each source its own).
constexpr unsigned kSourceMdns = 1u << 0, kSourceWsd = 1u << 1;

StorageClaim At(const std::string& ip, const std::string& name = "") {
    StorageClaim c;
    c.ip = ip;
    c.name = name;
    return c;
}

// "key@ip" for each claim, in the keys' order.
std::string Held(const StorageTable& table) {
    std::string out;
    for (const HeldClaim& h : table.Claims()) out += h.claim.name + "@" + h.claim.ip + " ";
    return out;
}

// Claims are named after their keys, so that Held shows which key holds
// which address.
TEST(StorageTable, OneClaimPerKeyOnPossibleAddressesOnly) {
    const struct Step {
        bool put;
        const char* key;
        const char* ip;
        bool kept;
        const char* after;
    } steps[] = {
        {true, "a", "198.51.100.40", true, "a@198.51.100.40 "},
        {true, "b", "198.51.100.40", true, "a@198.51.100.40 b@198.51.100.40 "},
        // Made again under the same key: replaced, not added.
        {true, "a", "203.0.113.7", true, "a@203.0.113.7 b@198.51.100.40 "},
        // Addresses that cannot be a device are never kept.
        {true, "c", "127.0.0.1", false, "a@203.0.113.7 b@198.51.100.40 "},
        {true, "c", "224.0.0.251", false, "a@203.0.113.7 b@198.51.100.40 "},
        {true, "c", "255.255.255.255", false, "a@203.0.113.7 b@198.51.100.40 "},
        {true, "c", "0.0.0.0", false, "a@203.0.113.7 b@198.51.100.40 "},
        {true, "c", "198.51.100", false, "a@203.0.113.7 b@198.51.100.40 "},
        {true, "c", "", false, "a@203.0.113.7 b@198.51.100.40 "},
        // A claim that moves to an impossible address is dropped.
        {true, "a", "240.0.0.1", false, "b@198.51.100.40 "},
        {false, "never-made", "", true, "b@198.51.100.40 "},
        {false, "b", "", true, ""},
        {false, "b", "", true, ""},  // twice: nothing
    };
    StorageTable table(kSourceMdns);
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        if (step.put) {
            EXPECT_EQ(table.Put(step.key, At(step.ip, step.key)), step.kept);
        } else {
            table.Remove(step.key);
        }
        EXPECT_EQ(Held(table), step.after);
    }
    EXPECT_EQ(table.Refused(), 0u) << "impossible addresses are not refusals for a full table";
}

// Every claim carries its table's source and when it was first made, on one
// sequence for every table: made again it keeps its place; gone and made
// again it is the newest.
TEST(StorageTable, ClaimsAreOrderedAcrossTables) {
    StorageTable mdns(kSourceMdns), wsd(kSourceWsd);
    mdns.Put("m1", At("198.51.100.1", "m1"));
    wsd.Put("w1", At("198.51.100.2", "w1"));
    mdns.Put("m2", At("198.51.100.3", "m2"));
    mdns.Put("m1", At("198.51.100.4", "m1"));  // again: keeps its order
    auto order = [](const StorageTable& t, const std::string& name) {
        for (const HeldClaim& h : t.Claims()) {
            if (h.claim.name == name) return h.order;
        }
        ADD_FAILURE() << name << " missing";
        return uint64_t{0};
    };
    EXPECT_LT(order(mdns, "m1"), order(wsd, "w1"));
    EXPECT_LT(order(wsd, "w1"), order(mdns, "m2"));
    mdns.Remove("m1");
    mdns.Put("m1", At("198.51.100.1", "m1"));
    EXPECT_GT(order(mdns, "m1"), order(mdns, "m2"));
    for (const HeldClaim& h : mdns.Claims()) EXPECT_EQ(h.source, kSourceMdns);
    for (const HeldClaim& h : wsd.Claims()) EXPECT_EQ(h.source, kSourceWsd);
}

// A flood of announcements from many addresses fills the table to its bound
// and no further. An address counts while any claim is on it: its other
// claims still come and go, and it frees room only with its last claim, or
// when that claim moves away.
TEST(StorageTable, BoundedInAddressesAndClaims) {
    const struct Step {
        bool put;
        const char* key;
        const char* ip;
        bool kept;
    } steps[] = {
        {true, "a", "198.18.0.1", true},  {true, "b", "198.18.0.2", true},
        {true, "c", "198.18.0.3", false},  // a third address while full: refused
        {true, "a", "198.18.0.9", false},  // moving to a third address: refused...
        {true, "a2", "198.18.0.1", true},  // ...and "a" keeps .1, where another claim fits
        {true, "b2", "198.18.0.2", true},  // a second claim on .2
        {false, "b", "", true},            // .2 still has b2
        {true, "c", "198.18.0.3", false},  // so the table is still full
        {false, "a", "", true},            // .1 still has a2
        {true, "d", "198.18.0.4", false},  //
        {false, "a2", "", true},           // the last claim on .1
        {true, "d", "198.18.0.4", true},   // room again
        {true, "b2", "198.18.0.4", true},  // a move to a listed address needs no room...
        {true, "e", "198.18.0.5", true},   // ...and frees the address it leaves
    };
    StorageTable table(kSourceMdns, 2);
    size_t refusals = 0;
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(n++) + " " + step.key);
        if (step.put) {
            EXPECT_EQ(table.Put(step.key, At(step.ip, step.key)), step.kept);
            refusals += step.kept ? 0 : 1;
        } else {
            table.Remove(step.key);
        }
        EXPECT_EQ(table.Refused(), refusals);
    }
    EXPECT_EQ(Held(table), "b2@198.18.0.4 d@198.18.0.4 e@198.18.0.5 ");

    // Clear frees every address.
    table.Clear();
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_TRUE(table.Put("f", At("198.18.0.6")));
    EXPECT_TRUE(table.Put("g", At("198.18.0.7")));

    // Claims are bounded too: thousands of services of one box fit, no end
    // of them does.
    StorageTable one(kSourceWsd);
    size_t kept = 0;
    for (size_t i = 0; i < StorageTable::kMaxClaims + 10; ++i) {
        kept += one.Put("k" + std::to_string(i), At("198.18.0.1")) ? 1 : 0;
    }
    EXPECT_EQ(kept, StorageTable::kMaxClaims);
    EXPECT_EQ(one.Refused(), 10u);
    EXPECT_TRUE(one.Put("k0", At("198.18.0.2"))) << "a held claim may still change";
}

// The callback tells the finder that the rows changed: after every change
// that was kept, with the change visible and the lock released (it reads
// the table), and never for a change that did not happen.
TEST(LockedTable, ChangeCallbackRunsAfterKeptChangesOnly) {
    int calls = 0;
    size_t seen = 0;
    LockedTable* self = nullptr;
    LockedTable table(kSourceWsd, [&] {
        ++calls;
        seen = self->Claims().size();  // would deadlock under the table's lock
    });
    self = &table;
    const struct Step {
        const char* what;
        bool put;
        const char* key;
        const char* ip;
        bool kept;
        size_t size;  // claims the callback saw
    } steps[] = {
        {"new claim", true, "a", "198.51.100.40", true, 1},
        {"made again", true, "a", "198.51.100.41", true, 1},
        {"another", true, "b", "198.51.100.42", true, 2},
        {"impossible address", true, "c", "127.0.0.1", false, 2},
        {"unknown key removed", false, "zz", "", false, 2},
        {"removed", false, "b", "", true, 1},
    };
    int expected = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.put) {
            EXPECT_EQ(table.Put(step.key, At(step.ip)), step.kept);
        } else {
            table.Remove(step.key);
        }
        expected += step.kept ? 1 : 0;
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(seen, step.size);
    }

    LockedTable full(kSourceWsd, [&] { ++calls; });
    const int before = calls;
    for (size_t i = 0; i < StorageTable::kMaxClaims; ++i) {
        ASSERT_TRUE(full.Put("k" + std::to_string(i), At("198.18.0.1")));
    }
    EXPECT_EQ(calls, before + static_cast<int>(StorageTable::kMaxClaims));
    EXPECT_FALSE(full.Put("one more", At("198.18.0.1")));
    EXPECT_EQ(calls, before + static_cast<int>(StorageTable::kMaxClaims)) << "refused: no call";
    EXPECT_EQ(full.Refused(), 1u);
    full.Clear();
    EXPECT_EQ(calls, before + static_cast<int>(StorageTable::kMaxClaims) + 1);
    EXPECT_TRUE(full.Claims().empty());

    LockedTable silent(kSourceWsd);  // no callback: nothing to call
    EXPECT_TRUE(silent.Put("a", At("198.51.100.40")));
    silent.Remove("a");
}

}  // namespace
