// The WS-Discovery protocol state driven by hand: datagrams as bytes from
// made-up senders, a clock that moves only when the test moves it, a seeded
// generator, and a sink that records the claims. No socket, no sleep.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "sources/model/StorageTable.h"
#include "sources/wsd/WsdState.h"

namespace {

using std::chrono::milliseconds;
using wsd::Actions;
using wsd::Clock;

constexpr const char* kComputer = "wsdp:Device pub:Computer";
constexpr const char* kLocal = "198.51.100.1";  // the local address whose socket hears answers
constexpr const char* kHost = "198.51.100.40";
constexpr const char* kUrn = "urn:uuid:00000000-0000-4000-8000-000000000040";

class RecordingSink : public ClaimSink {
public:
    bool Put(const std::string& key, const StorageClaim& claim) override {
        claims[key] = claim;
        return true;
    }
    void Remove(const std::string& key) override { claims.erase(key); }
    void Clear() override { claims.clear(); }

    std::map<std::string, StorageClaim> claims;
};

std::string Key(const std::string& urn, const std::string& sender) {
    return urn + "|" + sender;
}

struct Match {
    std::string urn = kUrn;
    std::string types = kComputer;
    std::string xaddrs;  // "" for none
};

std::string Envelope(const std::string& action, const std::string& messageId,
                     const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
           "xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\" "
           "xmlns:pub=\"http://schemas.microsoft.com/windows/pub/2005/07\" "
           "xmlns:print=\"http://schemas.microsoft.com/windows/2006/08/wdp/print\">"
           "<soap:Header><wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/" +
           action + "</wsa:Action><wsa:MessageID>" + messageId +
           "</wsa:MessageID></soap:Header><soap:Body>" + body + "</soap:Body></soap:Envelope>";
}

std::string Element(const std::string& name, const Match& m) {
    return "<wsd:" + name + "><wsa:EndpointReference><wsa:Address>" + m.urn +
           "</wsa:Address></wsa:EndpointReference>" +
           (m.types.empty() ? "" : "<wsd:Types>" + m.types + "</wsd:Types>") +
           (m.xaddrs.empty() ? "" : "<wsd:XAddrs>" + m.xaddrs + "</wsd:XAddrs>") +
           "<wsd:MetadataVersion>1</wsd:MetadataVersion></wsd:" + name + ">";
}

// ProbeMatches or ResolveMatches (`kind`) holding `matches`.
std::string Matches(const std::string& kind, const std::string& messageId,
                    const std::vector<Match>& matches) {
    std::string body = "<wsd:" + kind + ">";
    for (const Match& m : matches) body += Element(kind.substr(0, kind.size() - 2), m);
    return Envelope(kind, messageId, body + "</wsd:" + kind + ">");
}

std::string Metadata(const std::string& computer, const std::string& manufacturer,
                     const std::string& model, const std::string& presentation = "") {
    return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:wsx=\"http://schemas.xmlsoap.org/ws/2004/09/mex\" "
           "xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\" "
           "xmlns:pub=\"http://schemas.microsoft.com/windows/pub/2005/07\"><soap:Body>"
           "<wsx:Metadata><wsx:MetadataSection><wsdp:ThisDevice><wsdp:FriendlyName>WSD Device "
           "FILER</wsdp:FriendlyName></wsdp:ThisDevice></wsx:MetadataSection>"
           "<wsx:MetadataSection><wsdp:ThisModel><wsdp:Manufacturer>" +
           manufacturer + "</wsdp:Manufacturer><wsdp:ModelName>" + model + "</wsdp:ModelName>" +
           (presentation.empty()
                ? ""
                : "<wsdp:PresentationUrl>" + presentation + "</wsdp:PresentationUrl>") +
           "</wsdp:ThisModel></wsx:MetadataSection><wsx:MetadataSection><wsdp:Relationship>"
           "<wsdp:Host><wsdp:Types>pub:Computer</wsdp:Types><pub:Computer>" +
           computer +
           "</pub:Computer></wsdp:Host></wsdp:Relationship></wsx:MetadataSection>"
           "</wsx:Metadata></soap:Body></soap:Envelope>";
}

std::string MessageIdOf(const std::string& text) {
    std::smatch m;
    return std::regex_search(text, m, std::regex("<wsa:MessageID>([^<]*)</wsa:MessageID>"))
               ? m[1].str()
               : "";
}

bool IsProbe(const wsd::Outgoing& d) {
    return d.from.empty() && d.text.find("discovery/Probe</wsa:Action>") != std::string::npos &&
           d.text.find("<wsd:Types>wsdp:Device</wsd:Types>") != std::string::npos;
}

// The endpoint addresses of the Resolves among `datagrams`, each with the
// local address that sends it.
std::vector<std::pair<std::string, std::string>> Resolves(const Actions& actions) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::regex address("<wsd:Resolve><wsa:EndpointReference><wsa:Address>([^<]*)<");
    for (const wsd::Outgoing& d : actions.datagrams) {
        std::smatch m;
        if (std::regex_search(d.text, m, address)) out.emplace_back(m[1].str(), d.from);
    }
    return out;
}

class WsdStateTest : public testing::Test {
protected:
    Actions Hear(const std::string& xml, const std::string& sender = kHost,
                 const std::string& local = kLocal) {
        return state_.Receive(xml.data(), xml.size(), sender, local, now_);
    }
    // A ProbeMatches under a MessageID not heard before.
    Actions Answer(const Match& m, const std::string& sender = kHost) {
        return Hear(Matches("ProbeMatches", NewId(), {m}), sender);
    }
    std::string NewId() { return "urn:uuid:message-" + std::to_string(++ids_); }
    // Sends the search's remaining Probe copies, the clock following.
    void FinishProbes() {
        while (const auto next = state_.NextWake()) {
            now_ = *next;
            state_.Wake(now_);
        }
    }
    void Arrive(const std::string& key, const std::string& xaddr, const std::string& xml) {
        state_.MetadataArrived(key, xaddr, xml.data(), xml.size());
    }

    RecordingSink sink_;
    wsd::WsdState state_{sink_, std::mt19937_64(7)};
    Clock::time_point now_ = Clock::time_point() + std::chrono::hours(1);
    int ids_ = 0;
};

// Three copies of one Probe to the group from every address: the first at
// once, the second after a random 50 to 250 ms, the third after twice that
// (at most 500 ms); then nothing more until the next search, which has a
// MessageID of its own.
TEST(WsdStateProbe, ThreeCopiesUnderOneMessageIdWithTheProtocolsDelays) {
    std::set<milliseconds::rep> firstDelays;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        RecordingSink sink;
        wsd::WsdState state(sink, std::mt19937_64(seed));
        const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);
        const Actions first = state.Search(t0);
        ASSERT_EQ(first.datagrams.size(), 1u);
        EXPECT_TRUE(IsProbe(first.datagrams[0])) << first.datagrams[0].text;
        const std::string id = MessageIdOf(first.datagrams[0].text);
        ASSERT_FALSE(id.empty());

        ASSERT_TRUE(state.NextWake());
        const milliseconds d = std::chrono::duration_cast<milliseconds>(*state.NextWake() - t0);
        EXPECT_GE(d.count(), 50);
        EXPECT_LE(d.count(), 250);
        firstDelays.insert(d.count());
        EXPECT_TRUE(state.Wake(t0 + d - milliseconds(1)).datagrams.empty()) << "not due yet";

        const Actions second = state.Wake(t0 + d);
        ASSERT_EQ(second.datagrams.size(), 1u);
        EXPECT_EQ(second.datagrams[0].text, first.datagrams[0].text) << "a copy, same MessageID";
        const Clock::time_point third = t0 + d + std::min(2 * d, milliseconds(500));
        EXPECT_EQ(state.NextWake(), third);

        const Actions last = state.Wake(third);
        ASSERT_EQ(last.datagrams.size(), 1u);
        EXPECT_EQ(last.datagrams[0].text, first.datagrams[0].text);
        EXPECT_FALSE(state.NextWake()) << "three copies in all";
        EXPECT_TRUE(state.Wake(third + std::chrono::seconds(5)).datagrams.empty());

        const Actions next = state.Search(third + std::chrono::seconds(10));
        ASSERT_EQ(next.datagrams.size(), 1u);
        EXPECT_NE(MessageIdOf(next.datagrams[0].text), id) << "each search its own MessageID";
    }
    EXPECT_GT(firstDelays.size(), 10u) << "the delay is drawn, not fixed";
}

// A wake-up that comes late sends one copy, and the next keeps its spacing
// from that send; a new search drops the copies of the one before.
TEST(WsdStateProbe, LateWakeUpsAndANewSearch) {
    RecordingSink sink;
    wsd::WsdState state(sink, std::mt19937_64(3));
    const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);
    state.Search(t0);
    const milliseconds d = std::chrono::duration_cast<milliseconds>(*state.NextWake() - t0);
    const Clock::time_point late = t0 + std::chrono::seconds(2);
    EXPECT_EQ(state.Wake(late).datagrams.size(), 1u);
    EXPECT_EQ(state.NextWake(), late + std::min(2 * d, milliseconds(500)));

    const Clock::time_point t1 = late + milliseconds(10);
    const std::string id = MessageIdOf(state.Search(t1).datagrams.at(0).text);
    ASSERT_TRUE(state.NextWake());
    EXPECT_GT(*state.NextWake(), t1);
    const Actions copy = state.Wake(*state.NextWake());
    ASSERT_EQ(copy.datagrams.size(), 1u);
    EXPECT_EQ(MessageIdOf(copy.datagrams[0].text), id);
}

// Responders repeat their answer to each copy under one MessageID: only the
// first is taken, even after the next search has made the endpoint due for
// a Resolve again; a new MessageID is a new answer.
TEST_F(WsdStateTest, AnswersToTheCopiesAreDroppedAsDuplicates) {
    state_.Search(now_);
    const std::string answer = Matches("ProbeMatches", "urn:uuid:answer-1", {Match{}});
    EXPECT_EQ(Resolves(Hear(answer)).size(), 1u);
    for (int copy = 0; copy < 2; ++copy) EXPECT_TRUE(Hear(answer).datagrams.empty());
    EXPECT_EQ(sink_.claims.size(), 1u);

    state_.Search(now_ + std::chrono::seconds(30));
    EXPECT_TRUE(Hear(answer).datagrams.empty()) << "a late copy of the old answer";
    EXPECT_EQ(Resolves(Hear(Matches("ProbeMatches", "urn:uuid:answer-2", {Match{}}))).size(), 1u);
}

// A computer's match without XAddrs gets a Resolve, once per search, from
// the socket that heard it (a Hello heard by the listener: from every
// address); one with an XAddr on its sender is fetched instead, and XAddrs
// that are not plain http on the sender get neither.
TEST_F(WsdStateTest, ResolveIsSentForAMatchWithoutXAddrs) {
    const struct {
        const char* what;
        std::string xml;
        const char* local;
        std::optional<std::string> resolveFrom;
        size_t fetches;
    } rows[] = {
        {"probe match heard by a search socket", Matches("ProbeMatches", "urn:uuid:r1", {Match{}}),
         kLocal, std::string(kLocal), 0},
        {"hello heard by the listener", Envelope("Hello", "urn:uuid:r2", Element("Hello", {})), "",
         std::string(""), 0},
        {"XAddr on the sender",
         Matches("ProbeMatches", "urn:uuid:r3", {{kUrn, kComputer, "http://198.51.100.40:5357/x"}}),
         kLocal, std::nullopt, 1},
        {"XAddr on another host",
         Matches("ProbeMatches", "urn:uuid:r4", {{kUrn, kComputer, "http://198.51.100.32:5357/x"}}),
         kLocal, std::nullopt, 0},
        {"https XAddr",
         Matches("ProbeMatches", "urn:uuid:r5",
                 {{kUrn, kComputer, "https://198.51.100.40:5358/x"}}),
         kLocal, std::nullopt, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RecordingSink sink;
        wsd::WsdState state(sink, std::mt19937_64(1));
        state.Search(now_);
        const Actions a = state.Receive(row.xml.data(), row.xml.size(), kHost, row.local, now_);
        EXPECT_EQ(sink.claims.count(Key(kUrn, kHost)), 1u) << "a computer, claimed";
        const auto resolves = Resolves(a);
        if (row.resolveFrom) {
            ASSERT_EQ(resolves.size(), 1u);
            EXPECT_EQ(resolves[0].first, kUrn);
            EXPECT_EQ(resolves[0].second, *row.resolveFrom);
        } else {
            EXPECT_TRUE(resolves.empty());
        }
        EXPECT_EQ(a.fetches.size(), row.fetches);
    }

    // Once per search.
    state_.Search(now_);
    EXPECT_EQ(Resolves(Answer({})).size(), 1u);
    EXPECT_TRUE(Resolves(Answer({})).empty());
    state_.Search(now_ + std::chrono::seconds(30));
    EXPECT_EQ(Resolves(Answer({})).size(), 1u);
}

// The metadata is asked of the first XAddr on the sender's own address,
// once per search until it has been read; then never again.
TEST_F(WsdStateTest, MetadataIsFetchedOncePerSearchAndOnlyFromTheSender) {
    const std::string key = Key(kUrn, kHost);
    const Match resolved{kUrn, "", "http://198.51.100.32:5357/x http://198.51.100.40:5357/own"};
    state_.Search(now_);
    EXPECT_TRUE(Answer({}).fetches.empty()) << "no XAddr yet: a Resolve";
    const Actions a = Hear(Matches("ResolveMatches", NewId(), {resolved}));
    ASSERT_EQ(a.fetches.size(), 1u);
    EXPECT_EQ(a.fetches[0].key, key);
    EXPECT_EQ(a.fetches[0].xaddr, "http://198.51.100.40:5357/own");
    EXPECT_EQ(a.fetches[0].ip, kHost);
    EXPECT_NE(a.fetches[0].body.find("<wsa:To>" + std::string(kUrn) + "</wsa:To>"),
              std::string::npos);
    EXPECT_NE(a.fetches[0].body.find("transfer/Get</wsa:Action>"), std::string::npos);
    state_.FetchStarted(key, true, now_);
    EXPECT_TRUE(Hear(Matches("ResolveMatches", NewId(), {resolved})).fetches.empty());
    EXPECT_TRUE(Hear(Envelope("Hello", NewId(), Element("Hello", resolved))).fetches.empty());

    // The fetch failed (nothing arrived): the next search asks again.
    now_ += std::chrono::seconds(30);
    state_.Search(now_);
    const Actions again = Hear(Matches("ResolveMatches", NewId(), {resolved}));
    ASSERT_EQ(again.fetches.size(), 1u);
    state_.FetchStarted(key, true, now_);
    Arrive(key, again.fetches[0].xaddr, Metadata("FILER/Workgroup:HOME", "Acme", "F-2"));
    EXPECT_EQ(sink_.claims.at(key).name, "FILER");

    now_ += std::chrono::seconds(30);
    state_.Search(now_);
    EXPECT_TRUE(Hear(Matches("ResolveMatches", NewId(), {resolved})).fetches.empty())
        << "described";
}

// What the metadata makes of the claim, at the sender's address always.
// The model is the box's: wsdd names itself in Manufacturer and ModelName.
TEST_F(WsdStateTest, MetadataNamesTheClaim) {
    const std::string xaddr = "http://198.51.100.40:5357/own";
    const struct {
        const char* what;
        std::string xml;
        const char *name, *workgroup, *model, *page;
    } rows[] = {
        {"wsdd", Metadata("FILER/Workgroup:HOME", "wsdd", "wsdd"), "FILER", "HOME", "", ""},
        {"wsdd, other case", Metadata("FILER/Workgroup:HOME", "WSDD", "Wsdd"), "FILER", "HOME", "",
         ""},
        {"a model that only repeats its maker", Metadata("FILER", "Acme", "ACME"), "FILER", "", "",
         ""},
        {"a box's model", Metadata("NAS/Domain:corp.example", "Synology", "DS920+"), "NAS",
         "corp.example", "DS920+", ""},
        {"a model without its maker", Metadata("NAS", "", "DS920+"), "NAS", "", "DS920+", ""},
        {"no computer: the friendly name", Metadata("", "Acme", "F-2"), "WSD Device FILER", "",
         "F-2", ""},
        {"a relative page", Metadata("NAS", "Acme", "F-2", "/admin/"), "NAS", "", "F-2",
         "http://198.51.100.40:5357/admin/"},
        {"a page on another host", Metadata("NAS", "Acme", "F-2", "http://198.51.100.32/"), "NAS",
         "", "F-2", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RecordingSink sink;
        wsd::WsdState state(sink, std::mt19937_64(1));
        state.Search(now_);
        const std::string answer =
            Matches("ProbeMatches", "urn:uuid:m", {{kUrn, kComputer, xaddr}});
        state.Receive(answer.data(), answer.size(), kHost, kLocal, now_);
        state.FetchStarted(Key(kUrn, kHost), true, now_);
        state.MetadataArrived(Key(kUrn, kHost), xaddr, row.xml.data(), row.xml.size());
        const StorageClaim& claim = sink.claims.at(Key(kUrn, kHost));
        EXPECT_EQ(claim.ip, kHost);
        EXPECT_EQ(claim.name, row.name);
        EXPECT_EQ(claim.workgroup, row.workgroup);
        EXPECT_EQ(claim.model, row.model);
        EXPECT_EQ(claim.page, row.page);
    }
}

// The shared fetcher's queue was full: the fetch was not sent, so it is
// asked again at the first wake-up 250 ms on (not at every answer, not
// sooner), as often as it is refused, until the fetcher takes it; a new
// search starts over, and an endpoint that went takes its retry along.
TEST_F(WsdStateTest, ARefusedFetchIsAskedAgainWithinTheSearch) {
    const std::string key = Key(kUrn, kHost);
    const Match match{kUrn, kComputer, "http://198.51.100.40:5357/own"};
    state_.Search(now_);
    FinishProbes();
    now_ += std::chrono::seconds(1);
    ASSERT_EQ(Answer(match).fetches.size(), 1u);
    state_.FetchStarted(key, false, now_);
    EXPECT_EQ(state_.NextWake(), now_ + wsd::kFetchRetry);
    EXPECT_TRUE(Answer(match).fetches.empty()) << "it waits for its retry";
    EXPECT_TRUE(state_.Wake(now_ + milliseconds(249)).fetches.empty());

    for (int refusal = 0; refusal < 3; ++refusal) {
        now_ = *state_.NextWake();
        const Actions retry = state_.Wake(now_);
        ASSERT_EQ(retry.fetches.size(), 1u);
        EXPECT_EQ(retry.fetches[0].key, key);
        EXPECT_EQ(retry.fetches[0].xaddr, match.xaddrs);
        EXPECT_FALSE(state_.NextWake()) << "asked, not yet reported";
        state_.FetchStarted(key, false, now_);
        EXPECT_EQ(state_.NextWake(), now_ + wsd::kFetchRetry);
    }
    now_ = *state_.NextWake();
    ASSERT_EQ(state_.Wake(now_).fetches.size(), 1u);
    state_.FetchStarted(key, true, now_);
    EXPECT_FALSE(state_.NextWake()) << "taken: no more retries";
    EXPECT_TRUE(Answer(match).fetches.empty());

    // Refused, then a new search: the retry belongs to the old one.
    now_ += std::chrono::seconds(30);
    state_.Search(now_);
    FinishProbes();
    ASSERT_EQ(Answer(match).fetches.size(), 1u);
    state_.FetchStarted(key, false, now_);
    now_ += std::chrono::seconds(30);
    state_.Search(now_);
    FinishProbes();
    EXPECT_EQ(Answer(match).fetches.size(), 1u) << "asked at once in the new search";
    state_.FetchStarted(key, false, now_);

    // Two endpoints refused at different times: the earlier retry first;
    // one that says Bye takes its retry along.
    const std::string other = "urn:uuid:00000000-0000-4000-8000-000000000041";
    now_ += milliseconds(100);
    ASSERT_EQ(Answer({other, kComputer, "http://198.51.100.41/x"}, "198.51.100.41").fetches.size(),
              1u);
    state_.FetchStarted(Key(other, "198.51.100.41"), false, now_);
    EXPECT_EQ(state_.NextWake(), now_ - milliseconds(100) + wsd::kFetchRetry);
    Hear(Envelope("Bye", NewId(), Element("Bye", {kUrn, "", ""})));
    EXPECT_EQ(state_.NextWake(), now_ + wsd::kFetchRetry);
    const Actions left = state_.Wake(now_ + wsd::kFetchRetry);
    ASSERT_EQ(left.fetches.size(), 1u);
    EXPECT_EQ(left.fetches[0].ip, "198.51.100.41");
}

// An endpoint that answers no search for kMissedSearches searches in a row
// goes at the next search; one that answers stays.
TEST_F(WsdStateTest, AnEndpointThatMissesSearchesGoes) {
    const std::string quiet = Key(kUrn, kHost);
    const Match loyalMatch{"urn:uuid:00000000-0000-4000-8000-000000000041", kComputer, ""};
    const std::string loyal = Key(loyalMatch.urn, "198.51.100.41");
    state_.Search(now_);
    Answer({});
    Answer(loyalMatch, "198.51.100.41");
    for (int missed = 0; missed < wsd::kMissedSearches; ++missed) {
        now_ += std::chrono::seconds(30);
        state_.Search(now_);
        Answer(loyalMatch, "198.51.100.41");
        EXPECT_EQ(sink_.claims.count(quiet), 1u) << missed << " searches missed";
    }
    now_ += std::chrono::seconds(30);
    state_.Search(now_);
    EXPECT_EQ(sink_.claims.count(quiet), 0u);
    EXPECT_EQ(sink_.claims.count(loyal), 1u);
    EXPECT_EQ(state_.Endpoints(), 1u);
    EXPECT_EQ(Resolves(Answer({})).size(), 1u) << "back as new";
    EXPECT_EQ(sink_.claims.count(quiet), 1u);
}

// Another host answering, and saying Bye, in an honest host's name: each
// sender has its own claim on its own address, and a Bye removes only the
// sender's own.
TEST_F(WsdStateTest, AByeRemovesOnlyTheClaimOfItsSender) {
    const std::string thief = "203.0.113.38";
    state_.Search(now_);
    Answer({});
    Answer({}, thief);
    ASSERT_EQ(sink_.claims.size(), 2u);
    EXPECT_EQ(sink_.claims.at(Key(kUrn, thief)).ip, thief);
    const std::string bye = Envelope("Bye", NewId(), Element("Bye", {kUrn, "", ""}));
    Hear(bye, thief);
    EXPECT_EQ(sink_.claims.count(Key(kUrn, thief)), 0u);
    ASSERT_EQ(sink_.claims.count(Key(kUrn, kHost)), 1u);
    EXPECT_EQ(sink_.claims.at(Key(kUrn, kHost)).ip, kHost);
    Hear(Envelope("Bye", NewId(), Element("Bye", {kUrn, "", ""})), "198.51.100.99");
    EXPECT_EQ(sink_.claims.size(), 1u) << "a Bye from a host that claimed nothing";
    EXPECT_EQ(state_.Endpoints(), 1u);
}

// One sender speaks for at most kMaxEndpointsPerAddress endpoints, all
// senders for at most kMaxEndpoints; room freed by a Bye is taken again.
TEST_F(WsdStateTest, EndpointsAreCappedPerSenderAndInAll) {
    auto urn = [](size_t i) { return "urn:uuid:00000000-0000-4000-8000-" + std::to_string(i); };
    auto flood = [&](const std::string& sender, size_t first, size_t count) {
        std::vector<Match> matches;
        for (size_t i = first; i < first + count; ++i) matches.push_back({urn(i), kComputer, ""});
        return Hear(Matches("ProbeMatches", NewId(), matches), sender);
    };
    state_.Search(now_);
    const Actions crowd = flood(kHost, 0, wsd::kMaxEndpointsPerAddress + 1);
    EXPECT_EQ(Resolves(crowd).size(), wsd::kMaxEndpointsPerAddress);
    EXPECT_EQ(sink_.claims.size(), wsd::kMaxEndpointsPerAddress);
    EXPECT_EQ(sink_.claims.count(Key(urn(wsd::kMaxEndpointsPerAddress), kHost)), 0u);
    EXPECT_EQ(flood("198.51.100.41", 0, 1).datagrams.size(), 1u) << "another sender has room";
    Hear(Envelope("Bye", NewId(), Element("Bye", {urn(0), "", ""})));
    flood(kHost, wsd::kMaxEndpointsPerAddress, 1);
    EXPECT_EQ(sink_.claims.count(Key(urn(wsd::kMaxEndpointsPerAddress), kHost)), 1u);

    // Fill up to kMaxEndpoints from senders of their own.
    state_.Clear();
    ASSERT_EQ(wsd::kMaxEndpoints % wsd::kMaxEndpointsPerAddress, 0u);
    const size_t senders = wsd::kMaxEndpoints / wsd::kMaxEndpointsPerAddress;
    auto sender = [](size_t i) {
        return "198.18." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
    };
    for (size_t s = 0; s < senders; ++s) {
        flood(sender(s), s * wsd::kMaxEndpointsPerAddress, wsd::kMaxEndpointsPerAddress);
    }
    ASSERT_EQ(state_.Endpoints(), wsd::kMaxEndpoints);
    EXPECT_EQ(sink_.claims.size(), wsd::kMaxEndpoints);
    EXPECT_TRUE(flood(kHost, 1'000'000, 1).datagrams.empty()) << "full";
    EXPECT_EQ(sink_.claims.count(Key(urn(1'000'000), kHost)), 0u);
    Hear(Envelope("Bye", NewId(), Element("Bye", {urn(0), "", ""})), sender(0));
    EXPECT_EQ(flood(kHost, 1'000'000, 1).datagrams.size(), 1u);
    EXPECT_EQ(sink_.claims.count(Key(urn(1'000'000), kHost)), 1u);
    EXPECT_EQ(state_.Endpoints(), wsd::kMaxEndpoints);
}

// Printers, scanners and bare devices answer a probe for wsdp:Device too:
// no claim, no Resolve, no fetch. A ResolveMatch may leave out the Types its
// ProbeMatch had: it serves a computer already kept, and no other.
TEST_F(WsdStateTest, OnlyComputersAreKept) {
    const std::string own = "http://198.51.100.40:5357/x";
    const struct {
        const char* what;
        std::string types;
    } rows[] = {
        {"printer", "wsdp:Device print:PrintDeviceType"},
        {"device alone", "wsdp:Device"},
        {"no types", ""},
        {"Computer in another namespace", "wsdp:Device wsdp:Computer"},
    };
    state_.Search(now_);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        for (const std::string& xaddrs : {std::string(), own}) {
            const Actions a = Answer({kUrn, row.types, xaddrs});
            EXPECT_TRUE(a.datagrams.empty());
            EXPECT_TRUE(a.fetches.empty());
            // A Hello without Types gets a Probe (AHelloWithoutTypesIsAskedWhatItIs).
            if (row.types.empty()) continue;
            const Actions hello = Hear(
                Envelope("Hello", NewId(), Element("Hello", {kUrn, row.types, xaddrs})), kHost, "");
            EXPECT_TRUE(hello.datagrams.empty());
            EXPECT_TRUE(hello.fetches.empty());
        }
    }
    EXPECT_TRUE(sink_.claims.empty());
    EXPECT_EQ(state_.Endpoints(), 0u);

    EXPECT_TRUE(Hear(Matches("ResolveMatches", NewId(), {{kUrn, "", own}})).fetches.empty());
    Answer({});
    EXPECT_EQ(Hear(Matches("ResolveMatches", NewId(), {{kUrn, "", own}})).fetches.size(), 1u);
}

// wsdd's Hello names no Types: a Probe from the socket that heard it asks,
// one per answer window however many such Hellos come, and a match that
// names a computer is kept.
TEST_F(WsdStateTest, AHelloWithoutTypesIsAskedWhatItIs) {
    state_.Search(now_);
    const auto hello = [this](const std::string& urn) {
        return Hear(Envelope("Hello", NewId(), Element("Hello", {urn, "", ""})), kHost, kLocal);
    };
    const Actions first = hello(kUrn);
    ASSERT_EQ(first.datagrams.size(), 1u);
    EXPECT_EQ(first.datagrams[0].from, kLocal);
    const std::string& probe = first.datagrams[0].text;
    EXPECT_NE(probe.find("Probe</wsa:Action>"), std::string::npos) << probe;
    EXPECT_TRUE(sink_.claims.empty()) << "not kept before it says what it is";
    EXPECT_TRUE(hello("urn:uuid:other").datagrams.empty()) << "one Probe a window";
    now_ += wsd::kAnswerWindow;
    EXPECT_EQ(hello("urn:uuid:third").datagrams.size(), 1u);

    Answer({kUrn, kComputer, ""});
    EXPECT_EQ(state_.Endpoints(), 1u);
    EXPECT_TRUE(hello(kUrn).datagrams.empty()) << "a kept endpoint's Hello is an ordinary one";
}

// Clear forgets every endpoint and empties the sink; metadata that arrives
// for a forgotten endpoint is dropped.
TEST_F(WsdStateTest, ClearForgetsEveryEndpoint) {
    const std::string xaddr = "http://198.51.100.40:5357/own";
    state_.Search(now_);
    ASSERT_EQ(Answer({kUrn, kComputer, xaddr}).fetches.size(), 1u);
    state_.FetchStarted(Key(kUrn, kHost), false, now_);
    state_.Clear();
    EXPECT_TRUE(sink_.claims.empty());
    EXPECT_EQ(state_.Endpoints(), 0u);
    Arrive(Key(kUrn, kHost), xaddr, Metadata("FILER", "Acme", "F-2"));
    EXPECT_TRUE(sink_.claims.empty());
    FinishProbes();
    EXPECT_TRUE(state_.Wake(now_ + std::chrono::seconds(1)).fetches.empty())
        << "the retry went with it";
    EXPECT_EQ(Answer({kUrn, kComputer, xaddr}).fetches.size(), 1u) << "found again";
}

}  // namespace

namespace {

// A search has been answered once its last Probe copy has gone out, the
// answer window has passed since the last Probe or Resolve sent, and no
// metadata fetch is asked, running or waiting for its retry.
TEST_F(WsdStateTest, SettledOnceTheWindowHasPassedAndNoFetchIsOutstanding) {
    using wsd::kAnswerWindow;
    const Clock::time_point start = now_;
    const auto late = std::chrono::hours(1);
    EXPECT_TRUE(state_.Settled(now_)) << "no search yet";
    state_.Search(now_);
    EXPECT_FALSE(state_.Settled(start + late)) << "Probe copies still due";
    EXPECT_FALSE(state_.WindowEnd());
    FinishProbes();
    const Clock::time_point lastProbe = now_;
    EXPECT_EQ(state_.WindowEnd(), lastProbe + kAnswerWindow);
    EXPECT_FALSE(state_.Settled(lastProbe + kAnswerWindow - milliseconds(1)));
    EXPECT_TRUE(state_.Settled(lastProbe + kAnswerWindow)) << "nobody answered";

    // A match without XAddrs: its Resolve opens a window of its own.
    now_ = lastProbe + milliseconds(100);
    ASSERT_EQ(Resolves(Answer({})).size(), 1u);
    EXPECT_FALSE(state_.Settled(lastProbe + kAnswerWindow));
    EXPECT_TRUE(state_.Settled(now_ + kAnswerWindow)) << "nothing fetched yet";

    // Its answer asks for the metadata: unsettled while the fetch is asked,
    // refused (waiting for its retry) or running, however late.
    const std::string key = Key(kUrn, kHost);
    now_ += milliseconds(200);
    ASSERT_EQ(Hear(Matches("ResolveMatches", NewId(), {{kUrn, "", "http://198.51.100.40:5357/a"}}))
                  .fetches.size(),
              1u);
    EXPECT_FALSE(state_.Settled(now_ + late)) << "asked";
    state_.FetchStarted(key, false, now_);
    EXPECT_FALSE(state_.Settled(now_ + late)) << "refused";
    now_ = *state_.NextWake();
    ASSERT_EQ(state_.Wake(now_).fetches.size(), 1u);
    state_.FetchStarted(key, true, now_);
    EXPECT_FALSE(state_.Settled(now_ + late)) << "running";
    state_.FetchFailed(key);
    EXPECT_TRUE(state_.Settled(now_ + kAnswerWindow)) << "failed: over";
}

// Every way a fetch ends settles the search.
TEST_F(WsdStateTest, EveryEndOfAFetchSettles) {
    const std::string key = Key(kUrn, kHost);
    const std::string xaddr = "http://198.51.100.40:5357/own";
    const std::string metadata = Metadata("FILER", "Acme", "F-2");
    const struct {
        const char* what;
        void (*end)(wsd::WsdState&, const std::string& key, const std::string& xaddr,
                    const std::string& body);
    } rows[] = {
        {"metadata", [](wsd::WsdState& s, const std::string& k, const std::string& x,
                        const std::string& b) { s.MetadataArrived(k, x, b.data(), b.size()); }},
        {"an answer that is not metadata",
         [](wsd::WsdState& s, const std::string& k, const std::string& x, const std::string&) {
             s.MetadataArrived(k, x, "<html/>", 7);
         }},
        {"no answer", [](wsd::WsdState& s, const std::string& k, const std::string&,
                         const std::string&) { s.FetchFailed(k); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RecordingSink sink;
        wsd::WsdState state(sink, std::mt19937_64(3));
        Clock::time_point now = now_;
        state.Search(now);
        while (const auto next = state.NextWake()) state.Wake(now = *next);
        const std::string answer =
            Matches("ProbeMatches", "urn:uuid:m", {{kUrn, kComputer, xaddr}});
        ASSERT_EQ(state.Receive(answer.data(), answer.size(), kHost, kLocal, now).fetches.size(),
                  1u);
        state.FetchStarted(key, true, now);
        const Clock::time_point after = now + std::chrono::hours(1);
        EXPECT_FALSE(state.Settled(after));
        row.end(state, key, xaddr, metadata);
        EXPECT_TRUE(state.Settled(after));
    }
}

// `text` (a match from the test's helpers) answering the message `relatesTo`.
std::string RelatingTo(std::string text, const std::string& relatesTo) {
    const std::string end = "</wsa:MessageID>";
    return text.insert(text.find(end) + end.size(),
                       "<wsa:RelatesTo>" + relatesTo + "</wsa:RelatesTo>");
}

SearchRound Lan(const char* ip, uint32_t netmask) {
    SearchRound round;
    round.addresses.push_back({"lan", 2, ip, "", netmask});
    return round;
}

// Who is heard, and whose metadata is fetched ahead of whose: one search of
// LAN 198.51.100.0/24, then one datagram with an XAddr on its sender.
TEST(WsdSenderRules, AnswersToOurSearchFirstOffLinkSendersNever) {
    enum Kind { kHello, kOurProbe, kAnotherProbe };
    const struct {
        const char* what;
        Kind kind;
        const char* sender;
        size_t fetches;
        bool answered;
        size_t offLink;
    } cases[] = {
        {"a Hello", kHello, "198.51.100.40", 1, false, 0},
        {"a match to our Probe", kOurProbe, "198.51.100.40", 1, true, 0},
        {"a match to another's Probe", kAnotherProbe, "198.51.100.40", 1, false, 0},
        {"a Hello from off the LAN", kHello, "198.18.0.9", 0, false, 1},
        {"a match to our Probe from off the LAN", kOurProbe, "198.18.0.9", 0, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSink sink;
        wsd::WsdState state(sink, std::mt19937_64(7));
        const Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
        state.Follow(Lan(kLocal, 0xffffff00));
        const std::string probe = MessageIdOf(state.Search(now).datagrams.at(0).text);
        const Match m{kUrn, kComputer, "http://" + std::string(c.sender) + ":5357/x"};
        std::string text = c.kind == kHello ? Envelope("Hello", "urn:uuid:m1", Element("Hello", m))
                                            : Matches("ProbeMatches", "urn:uuid:m1", {m});
        if (c.kind != kHello) text = RelatingTo(text, c.kind == kOurProbe ? probe : "urn:uuid:x");
        const Actions a = state.Receive(text.data(), text.size(), c.sender, kLocal, now);
        ASSERT_EQ(a.fetches.size(), c.fetches);
        if (c.fetches > 0) {
            EXPECT_EQ(a.fetches[0].answered, c.answered);
        }
        EXPECT_EQ(state.OffLink(), c.offLink);
        EXPECT_EQ(sink.claims.size(), c.fetches);
    }
}

// A full list: a Hello finds no room; a match to our Probe takes the place
// of an endpoint that only said Hello, never of one that answered.
TEST(WsdSenderRules, AFullListMakesRoomForAnswersOnly) {
    RecordingSink sink;
    wsd::WsdState state(sink, std::mt19937_64(7));
    Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
    state.Follow(Lan("198.18.255.254", 0xfffe0000));
    const std::string probe = MessageIdOf(state.Search(now).datagrams.at(0).text);
    auto urn = [](size_t i) { return "urn:uuid:00000000-0000-4000-8000-" + std::to_string(i); };
    auto sender = [](size_t i) {
        return "198.18." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
    };
    size_t id = 0;
    auto hear = [&](bool answer, size_t i) {
        const Match m{urn(i), kComputer, ""};
        const std::string messageId = "urn:uuid:m" + std::to_string(++id);
        const std::string text = answer ? RelatingTo(Matches("ProbeMatches", messageId, {m}), probe)
                                        : Envelope("Hello", messageId, Element("Hello", m));
        state.Receive(text.data(), text.size(), sender(i), "", now);
        return sink.claims.count(Key(urn(i), sender(i))) == 1;
    };
    for (size_t i = 0; i < wsd::kMaxEndpoints; ++i) ASSERT_TRUE(hear(false, i));
    EXPECT_FALSE(hear(false, 5000)) << "full: a Hello";
    EXPECT_EQ(state.Refused(), 1u);
    EXPECT_TRUE(hear(true, 5001)) << "an answer replaces a Hello's endpoint";
    EXPECT_EQ(state.Endpoints(), wsd::kMaxEndpoints);
    EXPECT_EQ(sink.claims.size(), wsd::kMaxEndpoints);

    // Every endpoint kept has answered: nobody is replaced.
    for (size_t i = 0; i < wsd::kMaxEndpoints; ++i) hear(true, i);
    const size_t refused = state.Refused();
    EXPECT_FALSE(hear(true, 5002));
    EXPECT_EQ(state.Refused(), refused + 1);
    EXPECT_EQ(state.Endpoints(), wsd::kMaxEndpoints);
}

}  // namespace
