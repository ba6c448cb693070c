// The UPnP source's rules, driven with datagrams and a fake clock: the two
// copies of a search, when a description is fetched and how long it holds,
// failed and refused fetches, ageing, byebyes, what is listed and what only
// enriches, and the bounds on roots.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sources/upnp/UpnpState.h"

namespace {

constexpr unsigned kSourceUpnp = 1u << 4;  // the source's bit (the finder's table gives it)

using namespace std::chrono_literals;
using upnp::Actions;
using upnp::UpnpState;
using Clock = UpnpState::Clock;

// Keeps the claims by key, under the finder's table's rules.
class FakeSink : public ClaimSink {
public:
    // Every call counts in puts, refused or not; only a claim the StorageTable accepts reaches
    // claims_, so Has, Find and Size show only what the table took.
    bool Put(const std::string& key, const StorageClaim& claim) override {
        ++puts;
        if (!table_.Put(key, claim)) return false;
        claims_[key] = claim;
        return true;
    }
    // The claim leaves both the table and the mirror map, so the table's own count and claims_
    // stay in step.
    void Remove(const std::string& key) override {
        table_.Remove(key);
        claims_.erase(key);
    }
    void Clear() override {
        table_.Clear();
        claims_.clear();
    }

    bool Has(const std::string& key) const { return claims_.count(key) != 0; }
    // The pointer is into claims_ and stays valid until that key is erased or the sink is cleared.
    const StorageClaim* Find(const std::string& key) const {
        const auto found = claims_.find(key);
        return found == claims_.end() ? nullptr : &found->second;
    }
    size_t Size() const { return claims_.size(); }
    // Tests read this to count how often a description became a claim: one after the first fetch,
    // two after a refetch once max-age ran out.
    int puts = 0;

private:
    // The table is built for the UPnP source's bit, and its verdict on each Put gates claims_.
    StorageTable table_{kSourceUpnp};
    std::map<std::string, StorageClaim> claims_;
};

// Each IP becomes one address of interface "lan" with mask 0xffffff00. With the default round,
// senders in 198.51.100.x fall on a searched LAN and 198.18.x.x senders do not.
SearchRound Round(const std::vector<std::string>& ips) {
    SearchRound round;
    for (const std::string& ip : ips) {
        round.addresses.push_back(LocalAddress{"lan", 2, ip, "", 0xffffff00});
    }
    return round;
}

// An answer to M-SEARCH for a root device. The USN is the uuid plus "::upnp:rootdevice", and
// max-age defaults to 1800 s; for example, Response(loc, "uuid:nas", 60) advertises max-age=60.
std::string Response(const std::string& location, const std::string& uuid, int maxAge = 1800) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=" + std::to_string(maxAge) +
           "\r\nST: upnp:rootdevice\r\nUSN: " + uuid +
           "::upnp:rootdevice\r\nLOCATION: " + location + "\r\n\r\n";
}

// The same LOCATION, uuid and max-age as Response, but sent as an ssdp:alive NOTIFY, so tests can
// tell an announcement from an answer to the search.
std::string Alive(const std::string& location, const std::string& uuid, int maxAge = 1800) {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=" +
           std::to_string(maxAge) + "\r\nLOCATION: " + location +
           "\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\nUSN: " + uuid +
           "::upnp:rootdevice\r\n\r\n";
}

// Carries no LOCATION or max-age, so only the uuid and the sender's address can say which root
// leaves.
std::string ByeBye(const std::string& uuid) {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\n"
           "NTS: ssdp:byebye\r\nUSN: " +
           uuid + "::upnp:rootdevice\r\n\r\n";
}

// Fields go in the order of the brace lists used below: type, name, model, serial, presentation,
// embedded.
struct DeviceText {
    std::string type, name, model, serial, presentation;
    std::string embedded;  // DeviceXml of the devices it holds
};

// An empty model or serial still writes an empty element. An empty presentation or embedded list
// writes none, which is how a device with no page is built.
std::string DeviceXml(const DeviceText& d) {
    std::string xml = "<device><deviceType>" + d.type + "</deviceType><friendlyName>" + d.name +
                      "</friendlyName><modelName>" + d.model + "</modelName><serialNumber>" +
                      d.serial + "</serialNumber>";
    if (!d.presentation.empty()) xml += "<presentationURL>" + d.presentation + "</presentationURL>";
    if (!d.embedded.empty()) xml += "<deviceList>" + d.embedded + "</deviceList>";
    return xml + "</device>";
}

// URLBase is written before the device only when given, so a description without one resolves its
// page against LOCATION.
std::string DescriptionXml(const DeviceText& root, const std::string& urlBase = "") {
    std::string xml = "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">";
    if (!urlBase.empty()) xml += "<URLBase>" + urlBase + "</URLBase>";
    return xml + DeviceXml(root) + "</root>";
}

const std::string kMediaType = "urn:schemas-upnp-org:device:MediaServer:1";
const std::string kRouterType = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
// A root media server with no page and nothing embedded, used as the default body of a successful
// fetch.
const std::string kMedia = DescriptionXml({kMediaType, "MEDIA", "M1", "SN1", "", ""});

// Keeps only each order's location, so a test can compare what was fetched without the IP or key.
std::vector<std::string> FetchedLocations(const Actions& actions) {
    std::vector<std::string> out;
    for (const upnp::FetchOrder& order : actions.fetches) out.push_back(order.location);
    return out;
}

// Public: the tables of triggers reach it through a reference.
class UpnpStateTest : public ::testing::Test {
public:
    // The sender is the IP the state checks LOCATION against. The time is the fixture's now, which
    // tests move by assigning offsets from a saved t0.
    Actions Hear(const std::string& text, const std::string& sender) {
        return state.Receive(text.data(), text.size(), sender, now);
    }
    Actions Search() { return state.Search(round, now); }
    // `location` on `ip` heard and described with `body` (the claim made).
    void Described(const std::string& location, const std::string& ip, const std::string& uuid,
                   int maxAge, const std::string& body = kMedia) {
        // Exactly one fetch must follow the answer. It is then reported as succeeded with body,
        // and the claim must appear under "location|ip".
        const Actions heard = Hear(Response(location, uuid, maxAge), ip);
        ASSERT_EQ(heard.fetches.size(), 1u) << location;
        state.Fetched(heard.fetches[0].fetch, true, body);
        ASSERT_TRUE(sink.Has(location + "|" + ip)) << location;
    }

    FakeSink sink;
    // Seed 1 fixes the random delay of the second search copy, so NextWake values repeat from run
    // to run.
    UpnpState state{sink, std::mt19937(1)};
    Clock::time_point now = Clock::time_point() + 1h;
    // Two addresses, so each copy of a search is two datagrams, one per address, in this order.
    SearchRound round = Round({"198.51.100.1", "203.0.113.1"});
};

const std::string kNas = "198.51.100.40";
const std::string kNasLocation = "http://198.51.100.40:8200/rootDesc.xml";
// Both the fetch key and the claim key have the form LOCATION|sender.
const std::string kNasKey = kNasLocation + "|" + kNas;

TEST_F(UpnpStateTest, SearchSendsTwoCopiesFromEveryAddressAShortRandomDelayApart) {
    const std::string request = upnp::SearchRequest(upnp::kSearchMx);
    auto expectCopy = [&](const Actions& actions, const std::vector<std::string>& from) {
        ASSERT_EQ(actions.sends.size(), from.size());
        for (size_t i = 0; i < from.size(); ++i) {
            EXPECT_EQ(actions.sends[i].fromIp, from[i]);
            EXPECT_EQ(actions.sends[i].text, request);
        }
        EXPECT_TRUE(actions.fetches.empty());
    };
    // Collects the delay drawn under each seed, to show it varies across seeds.
    std::set<Clock::duration> delays;
    for (unsigned seed = 1; seed <= 20; ++seed) {
        FakeSink s;
        UpnpState st(s, std::mt19937(seed));
        expectCopy(st.Search(round, now), {"198.51.100.1", "203.0.113.1"});
        // After the first copy, the only wake-up pending is the second copy, due 100 ms to 300 ms
        // after the search.
        const auto due = st.NextWake();
        ASSERT_TRUE(due.has_value());
        EXPECT_GE(*due - now, 100ms) << seed;
        EXPECT_LE(*due - now, 300ms) << seed;
        delays.insert(*due - now);
        // One millisecond early sends nothing, so the copy goes out at the due time and no sooner.
        EXPECT_TRUE(st.Wake(*due - 1ms).sends.empty()) << seed;
        expectCopy(st.Wake(*due), {"198.51.100.1", "203.0.113.1"});
        EXPECT_FALSE(st.NextWake().has_value()) << "two copies, no third";
        // After both copies nothing more is scheduled, and even a late wake sends nothing.
        EXPECT_TRUE(st.Wake(*due + 10s).sends.empty());

        // A second state with the same seed, sharing the sink, draws the same delay; only its
        // schedule is compared.
        UpnpState twin(s, std::mt19937(seed));
        twin.Search(round, now);
        EXPECT_EQ(twin.NextWake(), due) << "the seed decides the delay";
    }
    // Across 20 seeds, more than five distinct delays must come up.
    EXPECT_GT(delays.size(), 5u) << "the delay is drawn, not fixed";

    // A new search before the second copy replaces it, from its own addresses.
    Search();
    // 50 ms in, the second copy of the first search is still pending when the new search replaces
    // it.
    now += 50ms;
    expectCopy(state.Search(Round({"203.0.113.1"}), now), {"203.0.113.1"});
    const auto due = state.NextWake();
    ASSERT_TRUE(due.has_value());
    // The new delay is measured from the second search, not the first.
    EXPECT_GE(*due - now, 100ms);
    expectCopy(state.Wake(*due), {"203.0.113.1"});
    EXPECT_FALSE(state.NextWake().has_value());
}

TEST_F(UpnpStateTest, DescriptionFetchedOnlyWhenLocationNamesTheSender) {
    const struct {
        const char* what;
        std::string location;
        bool fetched;
    } rows[] = {
        {"its own address and port", "http://198.51.100.40:8200/rootDesc.xml", true},
        {"its own address, no port", "http://198.51.100.40/desc.xml", true},
        {"another host of its LAN", "http://198.51.100.41:8200/rootDesc.xml", false},
        {"the finder's own address", "http://198.51.100.1/desc.xml", false},
        {"loopback", "http://127.0.0.1:8200/rootDesc.xml", false},
        {"a name", "http://nas.local:8200/rootDesc.xml", false},
        {"https", "https://198.51.100.40/desc.xml", false},
        {"user info", "http://x@198.51.100.40/desc.xml", false},
    };
    // Each row uses a fresh state, so earlier rows' roots and fetches do not affect the count.
    for (const auto& row : rows) {
        FakeSink s;
        UpnpState st(s, std::mt19937(1));
        const std::string text = Response(row.location, "uuid:nas");
        const Actions actions = st.Receive(text.data(), text.size(), kNas, now);
        if (row.fetched) {
            ASSERT_EQ(actions.fetches.size(), 1u) << row.what;
            EXPECT_EQ(actions.fetches[0].location, row.location) << row.what;
            EXPECT_EQ(actions.fetches[0].ip, kNas) << row.what;
            EXPECT_EQ(actions.fetches[0].fetch, row.location + "|" + kNas) << row.what;
        } else {
            EXPECT_TRUE(actions.fetches.empty()) << row.what;
        }
        // A LOCATION elsewhere says nothing of the sender either.
        EXPECT_EQ(st.Roots(), row.fetched ? 1u : 0u) << row.what;
    }
}

TEST_F(UpnpStateTest, DescriptionFetchedOncePerLocationAndReusedUntilItsMaxAgeRunsOut) {
    // All times below are offsets from t0, the moment of the first answer, which sets the max-age
    // the description is reused under.
    const Clock::time_point t0 = now;
    Search();
    const Actions first = Hear(Response(kNasLocation, "uuid:nas", 60), kNas);
    EXPECT_EQ(FetchedLocations(first), std::vector<std::string>{kNasLocation});
    // The answer to the second copy and a NOTIFY, while the fetch runs.
    EXPECT_TRUE(Hear(Response(kNasLocation, "uuid:nas", 60), kNas).fetches.empty());
    EXPECT_TRUE(Hear(Alive(kNasLocation, "uuid:nas", 60), kNas).fetches.empty());
    // Another LOCATION of the same host is another root device.
    const std::string gateway = "http://198.51.100.40:49152/gw.xml";
    EXPECT_EQ(FetchedLocations(Hear(Response(gateway, "uuid:gw", 60), kNas)),
              std::vector<std::string>{gateway});

    // The fetch completes 1 s later; puts counts this one claim.
    now = t0 + 1s;
    state.Fetched(first.fetches[0].fetch, true, kMedia);
    ASSERT_TRUE(sink.Has(kNasKey));
    EXPECT_EQ(sink.puts, 1);

    // Reused while the max-age it was fetched under (t0 + 60 s) lasts, even
    // through a later search and a renewed announcement.
    now = t0 + 30s;
    Search();
    EXPECT_TRUE(Hear(Alive(kNasLocation, "uuid:nas", 60), kNas).fetches.empty());
    now = t0 + 59s;
    EXPECT_TRUE(Hear(Response(kNasLocation, "uuid:nas", 60), kNas).fetches.empty());
    // Then fetched again (the device itself lives on, renewed at t0 + 59 s).
    now = t0 + 61s;
    const Actions again = Hear(Response(kNasLocation, "uuid:nas", 60), kNas);
    EXPECT_EQ(FetchedLocations(again), std::vector<std::string>{kNasLocation});
    EXPECT_TRUE(sink.Has(kNasKey)) << "kept while the new fetch runs";
    state.Fetched(again.fetches[0].fetch, true, kMedia);
    EXPECT_EQ(sink.puts, 2);
}

TEST_F(UpnpStateTest, FailedFetchWaitsForTheNextSearch) {
    const struct {
        const char* what;
        bool ok;
        std::string body;
    } rows[] = {
        {"no answer", false, ""},
        {"not a description", true, "<html><body>router</body></html>"},
        {"a description with a DOCTYPE", true,
         "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY a \"b\">]>" + kMedia.substr(21)},
    };
    for (const auto& row : rows) {
        FakeSink s;
        UpnpState st(s, std::mt19937(1));
        // Each call re-sends the same answer at the same now, to show no fetch comes from repeats
        // within the search.
        auto hear = [&] {
            const std::string text = Response(kNasLocation, "uuid:nas");
            return st.Receive(text.data(), text.size(), kNas, now);
        };
        st.Search(round, now);
        const Actions first = hear();
        ASSERT_EQ(first.fetches.size(), 1u) << row.what;
        // Each row fails differently: no answer (ok false), or a body that does not parse as a
        // description.
        st.Fetched(first.fetches[0].fetch, row.ok, row.body);
        EXPECT_FALSE(s.Has(kNasKey)) << row.what;
        // Not at its next answers, nor at any wake-up of this search.
        EXPECT_TRUE(hear().fetches.empty()) << row.what;
        // The second copy is still pending; waking for it sends the copy but must not retry the
        // failed fetch.
        const auto due = st.NextWake();
        ASSERT_TRUE(due.has_value()) << "the second copy";
        EXPECT_TRUE(st.Wake(*due).fetches.empty()) << row.what;
        EXPECT_FALSE(st.NextWake().has_value()) << row.what;
        EXPECT_TRUE(hear().fetches.empty()) << row.what;

        // A later search lifts the wait: its answer 1 s after starts a fresh fetch, and a good
        // body makes the claim.
        st.Search(round, now + 30s);
        const std::string text = Response(kNasLocation, "uuid:nas");
        const Actions next = st.Receive(text.data(), text.size(), kNas, now + 31s);
        ASSERT_EQ(next.fetches.size(), 1u) << row.what;
        st.Fetched(next.fetches[0].fetch, true, kMedia);
        EXPECT_TRUE(s.Has(kNasKey)) << row.what;
    }
}

TEST_F(UpnpStateTest, DeviceWhoseMaxAgeRanOutWithoutANewAnnouncementGoes) {
    using Trigger = void (*)(UpnpStateTest&);
    const struct {
        const char* what;
        Trigger trigger;
    } rows[] = {
        {"a search", [](UpnpStateTest& t) { t.Search(); }},
        {"another host's datagram",
         [](UpnpStateTest& t) {
             t.Hear(Alive("http://198.51.100.50/d.xml", "uuid:o"), "198.51.100.50");
         }},
        {"a wake-up", [](UpnpStateTest& t) { t.state.Wake(t.now); }},
    };
    const Clock::time_point t0 = now;
    for (const auto& row : rows) {
        // Clear empties the state and, as the Clear test below shows, the sink, so each row starts
        // with no roots.
        state.Clear();
        now = t0;
        Described(kNasLocation, kNas, "uuid:nas", 60);
        // Renewed at t0 + 50 s: lives until t0 + 110 s.
        now = t0 + 50s;
        EXPECT_TRUE(Hear(Alive(kNasLocation, "uuid:nas", 60), kNas).fetches.empty());
        // Exactly at t0 + 110 s the renewed max-age still holds; 1 ms later the same trigger
        // removes the claim.
        now = t0 + 110s;
        row.trigger(*this);
        EXPECT_TRUE(sink.Has(kNasKey)) << row.what << ": its last max-age holds";
        now = t0 + 110s + 1ms;
        row.trigger(*this);
        EXPECT_FALSE(sink.Has(kNasKey)) << row.what;
        // In the datagram row the other host's alive adds a root of its own, so one root remains
        // after the NAS goes.
        EXPECT_EQ(state.Roots(), row.what == std::string("another host's datagram") ? 1u : 0u)
            << row.what;
    }
}

TEST_F(UpnpStateTest, ByeByeCountsOnlyFromTheDevicesOwnAddress) {
    const struct {
        const char* what;
        std::string uuid, sender;
        bool gone;
    } rows[] = {
        {"its uuid from another host", "uuid:nas", "198.51.100.41", false},
        {"another uuid from its address", "uuid:other", kNas, false},
        {"its uuid from its own address", "uuid:nas", kNas, true},
    };
    // Each row re-describes the NAS after Clear, then sends one byebye. Only the row matching both
    // uuid and the NAS's own address removes the claim and the root.
    for (const auto& row : rows) {
        state.Clear();
        Described(kNasLocation, kNas, "uuid:nas", 1800);
        Hear(ByeBye(row.uuid), row.sender);
        EXPECT_EQ(sink.Has(kNasKey), !row.gone) << row.what;
        EXPECT_EQ(state.Roots(), row.gone ? 0u : 1u) << row.what;
    }
    // Gone means forgotten: its next announcement is a new device, fetched anew,
    // and the late outcome of a fetch from before the byebye is dropped.
    const Actions fetch = Hear(Response(kNasLocation, "uuid:nas"), kNas);
    EXPECT_EQ(FetchedLocations(fetch), std::vector<std::string>{kNasLocation});
    Hear(ByeBye("uuid:nas"), kNas);
    state.Fetched(fetch.fetches[0].fetch, true, kMedia);
    EXPECT_FALSE(sink.Has(kNasKey));
}

TEST_F(UpnpStateTest, MediaServersListedOtherRootDevicesOnlyEnrich) {
    const struct {
        const char* what;
        std::string location, body;
        bool enrichOnly;
        const char *name, *model, *serial, *page;
    } rows[] = {
        {"a media server at the root, its page relative to LOCATION",
         "http://198.51.100.40:8200/desc/root.xml",
         DescriptionXml({kMediaType, "NAS MEDIA", "DS-1", "SN-NAS", "admin/", ""}), false,
         "NAS MEDIA", "DS-1", "SN-NAS", "http://198.51.100.40:8200/desc/admin/"},
        {"a media server embedded in a gateway: its texts, the root's where it has none",
         "http://198.51.100.40:8200/root.xml",
         DescriptionXml({kRouterType, "GATEWAY", "GW-1", "SN-GW", "/gw/",
                         DeviceXml({kMediaType, "EMBEDDED", "", "", "", ""})}),
         false, "EMBEDDED", "GW-1", "SN-GW", "http://198.51.100.40:8200/gw/"},
        {"a router, its page against URLBase", "http://198.51.100.40:49152/igd.xml",
         DescriptionXml({kRouterType, "ROUTER", "R-1", "SN-R", "/setup.html", ""},
                        "http://198.51.100.40:5000/"),
         true, "ROUTER", "R-1", "SN-R", "http://198.51.100.40:5000/setup.html"},
        {"a page on another host is not kept", "http://198.51.100.40:8200/root.xml",
         DescriptionXml({kMediaType, "OTHER", "", "", "http://198.51.100.1:5000/", ""}), false,
         "OTHER", "", "", ""},
        {"a script is not a page", "http://198.51.100.40:8200/root.xml",
         DescriptionXml({kMediaType, "JS", "", "", "javascript:alert(1)", ""}), false, "JS", "", "",
         ""},
    };
    for (const auto& row : rows) {
        // Clear between rows, so each description is the first for its LOCATION and yields one
        // claim.
        state.Clear();
        Described(row.location, kNas, "uuid:nas", 1800, row.body);
        const StorageClaim* claim = sink.Find(row.location + "|" + kNas);
        ASSERT_NE(claim, nullptr) << row.what;
        EXPECT_EQ(claim->ip, kNas) << row.what;
        // Only the router row is enrichOnly; media servers, at the root or embedded, are listed.
        EXPECT_EQ(claim->enrichOnly, row.enrichOnly) << row.what;
        EXPECT_EQ(claim->name, row.name) << row.what;
        EXPECT_EQ(claim->model, row.model) << row.what;
        EXPECT_EQ(claim->serial, row.serial) << row.what;
        EXPECT_EQ(claim->page, row.page) << row.what;
    }
}

TEST_F(UpnpStateTest, OneSenderKeepsAtMostItsShareOfRootDevices) {
    // Every location is on the NAS's address, with a distinct path and uuid, so each is a distinct
    // root.
    auto location = [](size_t i) { return "http://198.51.100.40/" + std::to_string(i) + ".xml"; };
    for (size_t i = 0; i < upnp::kMaxRootsPerAddress; ++i) {
        EXPECT_EQ(Hear(Response(location(i), "uuid:" + std::to_string(i)), kNas).fetches.size(),
                  1u);
    }
    const std::string extra = location(upnp::kMaxRootsPerAddress);
    // One past the per-address cap: no fetch, and the root count stays at the cap.
    EXPECT_TRUE(Hear(Response(extra, "uuid:extra"), kNas).fetches.empty());
    EXPECT_EQ(state.Roots(), upnp::kMaxRootsPerAddress);
    // Its neighbour is not crowded out.
    EXPECT_EQ(
        Hear(Response("http://198.51.100.41/d.xml", "uuid:n"), "198.51.100.41").fetches.size(), 1u);
    // A root that leaves makes room for another.
    Hear(ByeBye("uuid:0"), kNas);
    EXPECT_EQ(FetchedLocations(Hear(Response(extra, "uuid:extra"), kNas)),
              std::vector<std::string>{extra});
}

TEST_F(UpnpStateTest, RootDevicesAreBoundedInAll) {
    // Each host fills its own per-address share, so hosts × share roots make up the whole bound;
    // the ASSERT below checks the division leaves nothing over.
    const size_t hosts = upnp::kMaxRoots / upnp::kMaxRootsPerAddress;
    auto ip = [](size_t host) {
        return "198.18." + std::to_string(host / 200) + "." + std::to_string(host % 200 + 1);
    };
    for (size_t host = 0; host < hosts; ++host) {
        for (size_t i = 0; i < upnp::kMaxRootsPerAddress; ++i) {
            const std::string uuid = "uuid:" + std::to_string(host) + "-" + std::to_string(i);
            Hear(Response("http://" + ip(host) + "/" + std::to_string(i) + ".xml", uuid, 60),
                 ip(host));
        }
    }
    ASSERT_EQ(state.Roots(), upnp::kMaxRoots);
    // ip(hosts) is the first address not used in the fill, so it has a free per-address share and
    // meets only the overall bound.
    const std::string late = ip(hosts);
    EXPECT_TRUE(Hear(Response("http://" + late + "/d.xml", "uuid:late"), late).fetches.empty());
    EXPECT_EQ(state.Roots(), upnp::kMaxRoots);
    // Known roots still renew; once they age out there is room again.
    EXPECT_TRUE(
        Hear(Response("http://" + ip(0) + "/0.xml", "uuid:0-0", 120), ip(0)).fetches.empty())
        << "already being fetched";
    now += 61s;
    EXPECT_EQ(Hear(Response("http://" + late + "/d.xml", "uuid:late"), late).fetches.size(), 1u);
    EXPECT_EQ(state.Roots(), 2u);
}

TEST_F(UpnpStateTest, RefusedFetchIsAskedAgainAtAWakeUpOfTheSameSearch) {
    // Sending the second copy first leaves the refusal's retry as the only wake-up to watch.
    Search();
    const auto copy = state.NextWake();
    ASSERT_TRUE(copy.has_value());
    now = *copy;
    state.Wake(now);

    now += 1s;
    const Clock::time_point refusedAt = now;
    ASSERT_EQ(Hear(Response(kNasLocation, "uuid:nas"), kNas).fetches.size(), 1u);
    // Refused takes the fetch key. The retry is due one kRefusedRetry later: 250 ms on the numbers
    // below.
    state.Refused(kNasKey, now);
    EXPECT_EQ(state.NextWake(), refusedAt + upnp::kRefusedRetry);
    // Not counted as failed, and paced: the device's own chatter does not
    // hammer a full queue.
    now = refusedAt + 100ms;
    // Inside the retry wait, the device's repeated answer does not start a fetch early.
    EXPECT_TRUE(Hear(Response(kNasLocation, "uuid:nas"), kNas).fetches.empty());
    EXPECT_TRUE(state.Wake(refusedAt + 249ms).fetches.empty());
    EXPECT_EQ(FetchedLocations(state.Wake(refusedAt + 250ms)),
              std::vector<std::string>{kNasLocation});
    EXPECT_FALSE(state.NextWake().has_value());
    // Refused again: again 250 ms later.
    now = refusedAt + 250ms;
    // A second refusal is retried 250 ms after it, at refusedAt + 500 ms; a success there makes
    // the claim.
    state.Refused(kNasKey, now);
    EXPECT_EQ(state.NextWake(), refusedAt + 500ms);
    const Actions taken = state.Wake(refusedAt + 500ms);
    ASSERT_EQ(taken.fetches.size(), 1u);
    state.Fetched(taken.fetches[0].fetch, true, kMedia);
    EXPECT_TRUE(sink.Has(kNasKey));

    // A refusal is retried within its own search only: in the next, the
    // device's answer asks for it.
    const std::string other = "http://198.51.100.41/d.xml";
    now = refusedAt + 1s;
    ASSERT_EQ(Hear(Response(other, "uuid:o"), "198.51.100.41").fetches.size(), 1u);
    state.Refused(other + "|198.51.100.41", now);
    now += 100ms;
    Search();
    // At now + 300 ms both the second copy and the old refusal's retry would be due; only the copy
    // is sent, because the new search dropped the retry.
    const Actions woken = state.Wake(now + 300ms);  // past the copy and the old retry
    EXPECT_EQ(woken.sends.size(), round.addresses.size()) << "the second copy";
    EXPECT_TRUE(woken.fetches.empty());
    EXPECT_FALSE(state.NextWake().has_value());
    // In the new search the device's own answer is what starts the fetch again.
    EXPECT_EQ(Hear(Response(other, "uuid:o"), "198.51.100.41").fetches.size(), 1u);
}

TEST_F(UpnpStateTest, ClearForgetsEveryDeviceAndDropsLateOutcomes) {
    // Sets up one described device, one running fetch and one refused fetch with a retry pending,
    // so Clear must drop all three.
    Described(kNasLocation, kNas, "uuid:nas", 1800);
    const std::string other = "http://198.51.100.41/d.xml";
    const Actions running = Hear(Response(other, "uuid:o"), "198.51.100.41");
    ASSERT_EQ(running.fetches.size(), 1u);
    const std::string refused = "http://198.51.100.42/d.xml";
    ASSERT_EQ(Hear(Response(refused, "uuid:r"), "198.51.100.42").fetches.size(), 1u);
    state.Refused(refused + "|198.51.100.42", now);

    state.Clear();
    EXPECT_EQ(sink.Size(), 0u);
    EXPECT_EQ(state.Roots(), 0u);
    EXPECT_FALSE(state.NextWake().has_value()) << "no retry of a forgotten device";
    // The running fetch completes after Clear, and its success adds no claim.
    state.Fetched(running.fetches[0].fetch, true, kMedia);
    EXPECT_EQ(sink.Size(), 0u);
    // Heard again, fetched again.
    EXPECT_EQ(Hear(Response(kNasLocation, "uuid:nas"), kNas).fetches.size(), 1u);
}

}  // namespace

namespace {

// A search has been answered once its second copy has gone out, MX has
// passed since, and no description is being fetched or waits for a retry
// of a refused fetch; a failed fetch waits for the next search, not this one.
TEST_F(UpnpStateTest, SettledOnceMxHasPassedAndNoFetchIsOutstanding) {
    using upnp::kAnswerWindow;
    // An hour stands for "however late": the conditions below hold Settled false no matter the
    // time.
    const auto late = 1h;
    EXPECT_TRUE(state.Settled(now)) << "no search yet";
    const Clock::time_point start = now;
    Search();
    EXPECT_FALSE(state.Settled(start + late)) << "the second copy is due";
    // No answer window exists until the second copy has gone out.
    EXPECT_FALSE(state.WindowEnd());
    now = *state.NextWake();
    ASSERT_FALSE(state.Wake(now).sends.empty());
    const Clock::time_point lastCopy = now;
    // The window closes MX seconds after the last copy; Settled turns true exactly at its end, not
    // 1 ms before.
    EXPECT_EQ(state.WindowEnd(), lastCopy + kAnswerWindow);
    EXPECT_EQ(kAnswerWindow, std::chrono::seconds(upnp::kSearchMx));
    EXPECT_FALSE(state.Settled(lastCopy + kAnswerWindow - 1ms));
    EXPECT_TRUE(state.Settled(lastCopy + kAnswerWindow)) << "nobody answered";

    // An answer within MX: unsettled while its description is fetched or
    // waits for its retry, however late.
    now += 400ms;
    const Actions heard = Hear(Response(kNasLocation, "uuid:nas"), kNas);
    ASSERT_EQ(heard.fetches.size(), 1u);
    EXPECT_FALSE(state.Settled(now + late)) << "fetching";
    state.Refused(heard.fetches[0].fetch, now);
    EXPECT_FALSE(state.Settled(now + late)) << "refused, waiting for its retry";
    // The retry wake re-sends the fetch under the same key; its failure then counts as done for
    // this search.
    now = *state.NextWake();
    ASSERT_EQ(state.Wake(now).fetches.size(), 1u);
    EXPECT_FALSE(state.Settled(now + late)) << "fetching again";
    state.Fetched(heard.fetches[0].fetch, false, "");
    EXPECT_TRUE(state.Settled(now + late)) << "failed: it waits for the next search";

    // The next search asks again; once described, it has been answered.
    now += 10s;
    // The next search, its second copy, then the answer and a successful fetch: settled at the
    // window's end, with the claim made.
    Search();
    now = *state.NextWake();
    state.Wake(now);
    const Actions again = Hear(Response(kNasLocation, "uuid:nas"), kNas);
    ASSERT_EQ(again.fetches.size(), 1u);
    state.Fetched(again.fetches[0].fetch, true, kMedia);
    EXPECT_TRUE(state.Settled(now + kAnswerWindow));
    EXPECT_TRUE(sink.Has(kNasKey));
}

// Who is heard, and whose description is fetched ahead of whose: one
// search of LAN 198.51.100.0/24, then one datagram naming its sender.
TEST_F(UpnpStateTest, AnswersToOurSearchFirstOffLinkSendersNever) {
    const struct {
        const char* what;
        bool response;
        const char* sender;
        size_t fetches;
        bool answered;
        size_t offLink;
    } cases[] = {
        {"a NOTIFY", false, "198.51.100.41", 1, false, 0},
        {"an answer to the M-SEARCH", true, "198.51.100.41", 1, true, 0},
        {"a NOTIFY from off the LAN", false, "198.18.0.9", 0, false, 1},
        {"an answer from off the LAN", true, "198.18.0.9", 0, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpnpState fresh{sink, std::mt19937(1)};
        fresh.Search(round, now);
        const std::string location = "http://" + std::string(c.sender) + ":8200/d.xml";
        const std::string text =
            c.response ? Response(location, "uuid:a") : Alive(location, "uuid:a");
        const Actions a = fresh.Receive(text.data(), text.size(), c.sender, now);
        ASSERT_EQ(a.fetches.size(), c.fetches);
        if (c.fetches > 0) {
            // answered is true only for a reply to our M-SEARCH, not for a NOTIFY.
            EXPECT_EQ(a.fetches[0].answered, c.answered);
        }
        // An off-link sender is only counted, never fetched, whether it answered or announced.
        EXPECT_EQ(fresh.OffLink(), c.offLink);
    }
}

// A full list: a NOTIFY finds no room; an answer to the M-SEARCH takes the
// place of a device that only announced itself, never of a proven one (an
// answer, or a description read).
TEST_F(UpnpStateTest, AFullListMakesRoomForProvenDevicesOnly) {
    auto ip = [](size_t host) {
        return "198.18." + std::to_string(host / 200) + "." + std::to_string(host % 200 + 1);
    };
    // response picks an answer to the search or an alive NOTIFY; each (host, i) gives a distinct
    // location and uuid on that host's address.
    auto hear = [&](bool response, size_t host, size_t i) {
        const std::string location = "http://" + ip(host) + "/" + std::to_string(i) + ".xml";
        const std::string uuid = "uuid:" + std::to_string(host) + "-" + std::to_string(i);
        return Hear(response ? Response(location, uuid) : Alive(location, uuid), ip(host));
    };
    const size_t hosts = upnp::kMaxRoots / upnp::kMaxRootsPerAddress;
    std::vector<std::string> fetches;
    // Filling by NOTIFY only, so every root is merely announced, and keeping each fetch key to
    // describe them later.
    for (size_t host = 0; host < hosts; ++host) {
        for (size_t i = 0; i < upnp::kMaxRootsPerAddress; ++i) {
            for (const upnp::FetchOrder& o : hear(false, host, i).fetches) {
                fetches.push_back(o.fetch);
            }
        }
    }
    ASSERT_EQ(state.Roots(), upnp::kMaxRoots);
    EXPECT_TRUE(hear(false, hosts, 0).fetches.empty()) << "full: a NOTIFY";
    // Refused() with no arguments counts roots turned away: one, the NOTIFY at a full list.
    EXPECT_EQ(state.Refused(), 1u);
    const Actions answered = hear(true, hosts, 1);
    // The answer takes an announced root's place, so the total stays at the bound.
    ASSERT_EQ(answered.fetches.size(), 1u) << "an answer replaces an announced device";
    EXPECT_TRUE(answered.fetches[0].answered);
    EXPECT_EQ(state.Roots(), upnp::kMaxRoots);

    // Every device described (proven): nobody is replaced.
    for (const std::string& fetch : fetches) state.Fetched(fetch, true, kMedia);
    state.Fetched(answered.fetches[0].fetch, true, kMedia);
    EXPECT_TRUE(hear(true, hosts, 2).fetches.empty());
    EXPECT_EQ(state.Refused(), 2u);
}

}  // namespace
