// The NetBIOS source's protocol state driven by a fake clock and datagrams
// as bytes: what a search sends and when, which answers count, and how
// hosts come and go.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "NodeStatusAnswer.h"
#include "netcommon/DeviceAddress.h"
#include "netcommon/SearchTargets.h"
#include "sources/model/StorageTable.h"
#include "sources/netbios/NetbiosState.h"

namespace {

// Only SmallTable below passes this bit on, to the StorageTable it wraps.
constexpr unsigned kSourceNetbios = 1u << 3;  // the source's bit (the finder's table gives it)

using namespace std::chrono_literals;
using nbtest::Bytes;
using netbios::Clock;
using netbios::kMissedSearches;
using netbios::kPaceBurst;
using netbios::NetbiosState;
using netbios::Request;

// Keeps what it is given and remembers what was taken away.
class FakeSink : public ClaimSink {
public:
    // While refuse is set, the claim is dropped and false comes back, as from a full table;
    // HostWhoseClaimTheSinkRefusesIsNotKept uses this to show that the state keeps no host whose
    // claim was refused.
    bool Put(const std::string& key, const StorageClaim& claim) override {
        if (refuse) return false;
        claims[key] = claim;
        return true;
    }
    // Every key passed in is recorded, even one not held, so a test can count how often the state
    // aged a host out, not just whether it is gone.
    void Remove(const std::string& key) override {
        claims.erase(key);
        removed.push_back(key);
    }
    // A clear is counted but adds nothing to removed, so ClearForgetsEveryHost can tell one Clear
    // apart from a run of removals.
    void Clear() override {
        claims.clear();
        ++clears;
    }

    // The tests look claims up by the sender's dotted address, so the state must key each claim by
    // the address it came from.
    std::map<std::string, StorageClaim> claims;
    std::vector<std::string> removed;
    int clears = 0;
    bool refuse = false;
};

// A bad string fails the current test through EXPECT_TRUE but still returns 0, so the test runs
// on. TargetsArePacedAtTheRate adds k to this value and expects the k-th next address (.1 + 1 is
// .2), so the number must grow with the last octet.
uint32_t Ip(const char* dotted) {
    uint32_t address = 0;
    EXPECT_TRUE(ParseDottedIPv4(dotted, address)) << dotted;
    return address;
}

// Used to compare a Request's numeric destination with dotted text.
std::string Dotted(uint32_t address) {
    char text[kDottedTextSize];
    FormatDotted(address, text);
    return text;
}

// Only the broadcast and a /24 mask are set. The first test shows that a LocalAddress whose
// broadcast is empty or not an address gets no request.
LocalAddress Local(const std::string& broadcast) {
    LocalAddress a;
    a.interface = "lan";
    a.broadcast = broadcast;
    a.netmask = 0xffffff00;
    return a;
}

// A bad target text fails the test through EXPECT_TRUE and leaves a default SearchTarget.
SearchTarget Target(const char* text) {
    SearchTarget t;
    std::string error;
    EXPECT_TRUE(ParseSearchTarget(text, t, error)) << error;
    return t;
}

// The transaction id is the request's first two bytes, high byte first: bytes 0x12 and 0x34 give
// 0x1234.
uint16_t IdOf(const Request& r) {
    return static_cast<uint16_t>(r.bytes[0] << 8 | r.bytes[1]);
}

// OnlyAnswersToTheCurrentSearchCount shows what this yields: name FILER, workgroup HOME (the entry
// flagged true), no MAC. The printer row, with only a 0x00 entry, shows that a name needs the 0x20
// entry.
const Bytes kFiler =
    nbtest::Answer({{"FILER", 0x00, false}, {"FILER", 0x20, false}, {"HOME", 0x00, true}});

// Every time point in these tests is an offset from start_. The state's generator is seeded, so
// transaction ids are the same on every run.
class NetbiosStateTest : public testing::Test {
protected:
    // A search of one LAN's broadcast at `at`; its transaction id.
    uint16_t Search(Clock::time_point at) {
        // One LAN and no targets, so exactly one request, the broadcast, goes out at once. Answers
        // must carry its id to count.
        const std::vector<Request> sent = state_.Search({{Local("198.51.100.255")}, {}}, at);
        EXPECT_EQ(sent.size(), 1u);
        return IdOf(sent.at(0));
    }
    uint16_t Search() { return Search(start_); }
    // Stamps id into a copy of the answer's bytes and hands them to the state as if sent from
    // sender.
    void Answer(const std::string& sender, uint16_t id, const Bytes& answer = kFiler) {
        const Bytes bytes = nbtest::WithTransaction(answer, id);
        state_.Receive(bytes.data(), bytes.size(), sender);
    }
    // Wakes the state at each time it asks for until the sweep is done; what
    // was sent and when.
    std::vector<std::pair<Clock::time_point, Request>> RunSweep() {
        // Each request is paired with the wake time that produced it, so the pacing test can check
        // every send time.
        std::vector<std::pair<Clock::time_point, Request>> sent;
        // Loops while the state wants waking, each time waking it exactly when it asked. The guard
        // ends a state that never stops asking instead of hanging the test.
        for (int guard = 0; guard < 100000; ++guard) {
            const auto next = state_.NextWake();
            if (!next) break;
            for (const Request& r : state_.Wake(*next)) sent.emplace_back(*next, r);
        }
        return sent;
    }

    FakeSink sink_;
    // Seed 7 makes the first search's id fixed from run to run.
    NetbiosState state_{sink_, std::mt19937(7)};
    const Clock::time_point start_ = Clock::time_point() + 1h;
};

TEST_F(NetbiosStateTest, SearchSendsToTheBroadcastsAtOnceThenToEachTargetInOrder) {
    const SearchRound round{
        {Local("198.51.100.255"), Local(""), Local("203.0.113.255"), Local("not an address")},
        {Target("198.19.0.0/30"), Target("198.19.1.7")}};
    const std::vector<Request> atOnce = state_.Search(round, start_);
    const auto later = RunSweep();

    std::vector<std::string> to;
    for (const Request& r : atOnce) to.push_back(Dotted(r.to));
    for (const auto& [when, r] : later) to.push_back(Dotted(r.to));
    // The /30 yields .1, .2 and .3 and never .0; the broadcasts with an empty or unparsable
    // address get nothing.
    EXPECT_EQ(to, (std::vector<std::string>{"198.51.100.255", "203.0.113.255", "198.19.0.1",
                                            "198.19.0.2", "198.19.0.3", "198.19.1.7"}))
        << "broadcasts, then each target's addresses and its broadcast";
    // Paced or not, each request of a search is the same node status request under that search's
    // one id.
    const auto request = netbios::NodeStatusRequest(IdOf(atOnce.at(0)));
    for (const Request& r : atOnce) EXPECT_EQ(r.bytes, request);
    for (const auto& [when, r] : later) EXPECT_EQ(r.bytes, request);
}

TEST_F(NetbiosStateTest, OnlyAnswersToTheCurrentSearchCount) {
    enum Id { kCurrent, kOlder, kNoneOfOurs };
    // Cut to 60 bytes, an answer whose bytes would otherwise make a claim must make none.
    Bytes cut = kFiler;
    cut.resize(60);
    const struct {
        const char* what;
        Id id;
        Bytes answer;
        const char* name;  // nullptr: no claim
        const char* workgroup;
        const char* mac;
    } rows[] = {
        {"the current search's id", kCurrent, kFiler, "FILER", "HOME", ""},
        {"an older search's id", kOlder, kFiler, nullptr, "", ""},
        {"an id of no search of ours", kNoneOfOurs, kFiler, nullptr, "", ""},
        {"a printer", kCurrent, nbtest::Answer({{"PRN", 0x00, false}}), nullptr, "", ""},
        {"a cut datagram", kCurrent, cut, nullptr, "", ""},
        {"the largest table, its file-server name last", kCurrent, nbtest::LargestAnswer(),
         "BIGBOX", "", "00:11:32:0a:0b:0c"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FakeSink sink;
        NetbiosState state(sink, std::mt19937(11));
        const auto search = [&](Clock::time_point at) {
            return IdOf(state.Search({{Local("198.51.100.255")}, {}}, at).at(0));
        };
        // Two searches 5 s apart. Once the second starts, the first one's id no longer counts.
        const uint16_t older = search(start_);
        const uint16_t current = search(start_ + 5s);
        ASSERT_NE(older, current);
        // none is the smallest id that belongs to neither search.
        uint16_t none = 0;
        while (none == older || none == current) ++none;
        const uint16_t id = row.id == kCurrent ? current : row.id == kOlder ? older : none;
        const Bytes bytes = nbtest::WithTransaction(row.answer, id);
        state.Receive(bytes.data(), bytes.size(), "198.51.100.20");
        if (row.name == nullptr) {
            EXPECT_TRUE(sink.claims.empty());
            continue;
        }
        ASSERT_EQ(sink.claims.size(), 1u);
        const StorageClaim& claim = sink.claims.at("198.51.100.20");
        EXPECT_EQ(claim.ip, "198.51.100.20");
        EXPECT_EQ(claim.name, row.name);
        EXPECT_EQ(claim.workgroup, row.workgroup);
        EXPECT_EQ(claim.mac, row.mac);
    }
}

TEST_F(NetbiosStateTest, AnswersBeforeTheFirstSearchCountForNothing) {
    // Before any search, neither 0 nor another id is taken as current, so no default id is
    // accepted.
    for (const int id : {0, 0x1234}) {
        const Bytes bytes = nbtest::WithTransaction(kFiler, static_cast<uint16_t>(id));
        state_.Receive(bytes.data(), bytes.size(), "198.51.100.20");
    }
    EXPECT_TRUE(sink_.claims.empty());
}

TEST_F(NetbiosStateTest, TargetsArePacedAtTheRate) {
    // 254 addresses and the broadcast: the k-th is due k ms after the search.
    const SearchRound round{{}, {Target("198.19.0.0/24")}};
    ASSERT_EQ(state_.Search(round, start_).size(), 1u) << "the first at once";
    const auto sent = RunSweep();
    // The /24 has 255 destinations, .1 through .254 plus .255; the first goes at once and the
    // other 254 come through the sweep.
    ASSERT_EQ(sent.size(), 254u);
    for (size_t i = 0; i < sent.size(); ++i) {
        const auto k = static_cast<long>(i + 1);
        ASSERT_EQ(sent[i].first, start_ + k * 1ms) << "datagram " << k;
        // The k-th paced request goes to .1 + k, ending at .255, the target's broadcast.
        ASSERT_EQ(sent[i].second.to, Ip("198.19.0.1") + static_cast<uint32_t>(k));
    }
    // Once the sweep is sent, no wake is wanted, and even a late wake sends nothing.
    EXPECT_FALSE(state_.NextWake());
    EXPECT_TRUE(state_.Wake(start_ + 1h).empty());

    // One wake-up at a time after the search: what it sends, and when it
    // wants the next.
    const struct {
        const char* what;
        Clock::duration after;
        size_t sent;  // by then, with the one at the search
        Clock::duration next;
    } rows[] = {
        {"at the search", 0ms, 1, 1ms},
        {"just before the second is due", 999us, 1, 1ms},
        {"when the second is due", 1ms, 2, 2ms},
        {"between two", 7500us, 8, 8ms},
        {"just before a burst's worth is due", 9ms, kPaceBurst, 10ms},
        {"late: one burst, then the pace from then on", 50ms, 1 + kPaceBurst, 51ms},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts a new search at start_, which restarts the sweep (see
        // NewSearchRestartsASweepStillRunning), so the rows do not depend on each other.
        const size_t first = state_.Search(round, start_).size();
        // At 7.5 ms, the requests due at 1 through 7 ms go, 8 with the first. At 9 ms, 1 + 9 = 10
        // are sent, which makes kPaceBurst 10. At 50 ms only a burst goes, 1 + 10 = 11 sent, and
        // the next is due 1 ms after the wake, not at 11 ms.
        const size_t woken = state_.Wake(start_ + row.after).size();
        EXPECT_EQ(first + woken, row.sent);
        EXPECT_EQ(state_.NextWake(), start_ + row.next);
    }
}

TEST_F(NetbiosStateTest, NewSearchRestartsASweepStillRunning) {
    const uint16_t first = IdOf(state_.Search({{}, {Target("198.19.0.0/24")}}, start_).at(0));
    // The first at once plus the five due by 5 ms.
    ASSERT_EQ(state_.Wake(start_ + 5ms).size(), 5u);
    const std::vector<Request> atOnce =
        state_.Search({{}, {Target("198.19.1.0/30")}}, start_ + 5500us);
    ASSERT_EQ(atOnce.size(), 1u);
    EXPECT_EQ(Dotted(atOnce[0].to), "198.19.1.1");
    const uint16_t second = IdOf(atOnce[0]);
    EXPECT_NE(second, first);
    // 1 ms after the new search at 5.5 ms, not at 6 ms, where the old sweep's next request was
    // due.
    EXPECT_EQ(state_.NextWake(), start_ + 6500us) << "paced from the new search";
    const auto sent = RunSweep();
    ASSERT_EQ(sent.size(), 2u) << "nothing more of the first sweep";
    EXPECT_EQ(Dotted(sent[0].second.to), "198.19.1.2");
    EXPECT_EQ(Dotted(sent[1].second.to), "198.19.1.3");
    // Paced requests carry the new search's id too.
    for (const auto& [when, r] : sent) EXPECT_EQ(IdOf(r), second);
}

TEST_F(NetbiosStateTest, HostThatMissesSearchesGoesOneThatAnswersAgainStays) {
    // Returns a copy of answered with times more copies of value appended, so each row reads as
    // runs of answered and missed searches.
    const auto then = [](std::vector<bool> answered, bool value, int times) {
        answered.insert(answered.end(), static_cast<size_t>(times), value);
        return answered;
    };
    // A host goes at the search that starts after kMissedSearches searches in a row that it did
    // not answer. Answering one search resets the run, and a host that already went is claimed
    // again by its next answer.
    const int k = kMissedSearches;
    const struct {
        const char* what;
        std::vector<bool> answered;  // which searches it answered, in order
        bool listed;                 // after one more search
    } rows[] = {
        {"answered every search", {true, true, true}, true},
        {"missed one search fewer than the limit", then({true}, false, k - 1), true},
        {"missed as many searches as the limit", then({true}, false, k), false},
        {"answered again in time", then(then(then({true}, false, k - 1), true, 1), false, k - 1),
         true},
        {"answered after it went", then(then({true}, false, k), true, 1), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FakeSink sink;
        NetbiosState state(sink, std::mt19937(3));
        Clock::time_point at = start_;
        const auto search = [&] {
            at += 5s;
            return IdOf(state.Search({{Local("198.51.100.255")}, {}}, at).at(0));
        };
        for (const bool answered : row.answered) {
            const uint16_t id = search();
            const Bytes bytes = nbtest::WithTransaction(kFiler, id);
            if (answered) state.Receive(bytes.data(), bytes.size(), "198.51.100.20");
            // A neighbour that always answers is never touched.
            state.Receive(bytes.data(), bytes.size(), "198.51.100.21");
        }
        // This extra search closes the last search of the row, so its miss counts.
        search();
        EXPECT_EQ(sink.claims.count("198.51.100.20"), row.listed ? 1u : 0u);
        EXPECT_EQ(sink.claims.count("198.51.100.21"), 1u);
        for (const std::string& gone : sink.removed) EXPECT_EQ(gone, "198.51.100.20");
    }
}

TEST_F(NetbiosStateTest, TwoAnswersFromOneHostMakeOneClaim) {
    const uint16_t id = Search();
    Answer("198.51.100.20", id);
    Answer("198.51.100.20", id);  // nmbd answers twice
    ASSERT_EQ(sink_.claims.size(), 1u);
    EXPECT_EQ(sink_.claims.at("198.51.100.20").name, "FILER");
    // After the answered search, these kMissedSearches + 1 searches give kMissedSearches missed
    // searches in a row, followed by one more search: enough for the host to go.
    for (int i = 0; i <= kMissedSearches; ++i) Search(start_ + (i + 1) * 5s);
    EXPECT_EQ(sink_.removed, std::vector<std::string>{"198.51.100.20"}) << "one host, gone once";
}

TEST_F(NetbiosStateTest, ClearForgetsEveryHost) {
    const uint16_t id = Search();
    Answer("198.51.100.20", id);
    Answer("198.51.100.21", id);
    ASSERT_EQ(sink_.claims.size(), 2u);
    // The state empties the sink through a single Clear and also drops its own record of hosts.
    state_.Clear();
    EXPECT_EQ(sink_.clears, 1);
    EXPECT_TRUE(sink_.claims.empty());
    for (int i = 0; i <= kMissedSearches; ++i) Search(start_ + (i + 1) * 5s);
    EXPECT_TRUE(sink_.removed.empty()) << "forgotten hosts are not aged out again";
}

TEST_F(NetbiosStateTest, HostWhoseClaimTheSinkRefusesIsNotKept) {
    const uint16_t id = Search();
    sink_.refuse = true;
    Answer("198.51.100.20", id);
    sink_.refuse = false;
    EXPECT_TRUE(sink_.claims.empty());
    // No removals follow, because a refused host was never tracked.
    for (int i = 0; i <= kMissedSearches; ++i) Search(start_ + (i + 1) * 5s);
    EXPECT_TRUE(sink_.removed.empty());
}

}  // namespace

namespace {

// A search has been answered once its sweep has sent its last request and
// the answer window has passed since that request went out (however late
// that was); before the first search nothing is awaited.
TEST_F(NetbiosStateTest, SettledOnceTheSweepIsSentAndTheWindowHasPassed) {
    using netbios::kAnswerWindow;
    EXPECT_TRUE(state_.Settled(start_)) << "no search yet";
    // 2 ms is the last request on time and 40 ms is it late; either way the window runs from when
    // that request actually went.
    for (const Clock::duration lastWake : {Clock::duration(2ms), Clock::duration(40ms)}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::microseconds>(lastWake).count());
        // The broadcast and 198.19.0.1 at once; .2 at 1 ms, the target's
        // broadcast at 2 ms.
        state_.Search({{Local("198.51.100.255")}, {Target("198.19.0.0/30")}}, start_);
        EXPECT_FALSE(state_.Settled(start_ + 1h)) << "the sweep is not sent";
        // No window end exists while any request of the sweep is unsent.
        EXPECT_FALSE(state_.WindowEnd());
        ASSERT_EQ(state_.Wake(start_ + 1ms).size(), 1u);
        EXPECT_FALSE(state_.Settled(start_ + 1h)) << "one request left";
        ASSERT_EQ(state_.Wake(start_ + lastWake).size(), 1u);
        EXPECT_EQ(state_.WindowEnd(), start_ + lastWake + kAnswerWindow);
        EXPECT_FALSE(state_.Settled(start_ + lastWake + kAnswerWindow - 1us));
        EXPECT_TRUE(state_.Settled(start_ + lastWake + kAnswerWindow));
        // A search of the broadcasts alone: its window runs from the search.
        Search(start_ + 1s);
        EXPECT_FALSE(state_.Settled(start_ + 1s + kAnswerWindow - 1us));
        EXPECT_TRUE(state_.Settled(start_ + 1s + kAnswerWindow));
    }
}

// A StorageTable of a few addresses, to fill.
class SmallTable : public ClaimSink {
public:
    // Wraps a real StorageTable bounded to `addresses` addresses, so the state meets real refusals
    // when the table is full.
    explicit SmallTable(size_t addresses) : table(kSourceNetbios, addresses) {}
    bool Put(const std::string& key, const StorageClaim& claim) override {
        return table.Put(key, claim);
    }
    void Remove(const std::string& key) override { table.Remove(key); }
    void Clear() override { table.Clear(); }
    // The address held by each claim, mapped to its name, to compare with a case's listed map.
    std::map<std::string, std::string> Names() const {
        std::map<std::string, std::string> names;
        for (const HeldClaim& c : table.Claims()) names[c.claim.ip] = c.claim.name;
        return names;
    }
    StorageTable table;
};

// A single 0x20 entry is enough for a claim; compare the printer answer above.
Bytes Named(const char* name) {
    return nbtest::Answer({{name, 0x20, false}});
}

// Which senders count, whose answer decides an address, and who gets a row
// in a full table: each case is one search of LAN 198.51.100.0/24 with a
// target behind a router (198.19.0.0/30), a table of two addresses, and
// answers in order; a check the state sends is answered as listed.
TEST(NetbiosSenderRules, RealHostsFirst) {
    // kSearch answers carry the search's id. kCheck and kCheckOfAnother both carry the id of the
    // last check the state sent; they differ only in who sends the answer.
    enum Id { kSearch, kCheck, kCheckOfAnother };
    struct Answer {
        const char* sender;
        const char* name;
        Id id;
    };
    const struct {
        const char* what;
        std::vector<Answer> answers;
        std::map<std::string, std::string> listed;
        std::vector<std::string> checked;  // addresses the state checked
        // offLink counts answers from senders outside the LAN and the targets; refused counts
        // claims the table would not take.
        size_t offLink, refused;
    } cases[] = {
        {"on-link answers",
         {{"198.51.100.7", "FILER", kSearch}},
         {{"198.51.100.7", "FILER"}},
         {},
         0,
         0},
        {"an off-link sender", {{"198.18.0.9", "SPOOF", kSearch}}, {}, {}, 1, 0},
        {"a target across a router",
         {{"198.19.0.2", "FAR", kSearch}},
         {{"198.19.0.2", "FAR"}},
         {},
         0,
         0},
        {"nmbd's second identical answer",
         {{"198.51.100.7", "FILER", kSearch}, {"198.51.100.7", "FILER", kSearch}},
         {{"198.51.100.7", "FILER"}},
         {},
         0,
         0},
        {"a forged answer after the real one",
         {{"198.51.100.7", "FILER", kSearch},
          {"198.51.100.7", "HIJACK", kSearch},
          {"198.51.100.7", "FILER", kCheck}},
         {{"198.51.100.7", "FILER"}},
         {"198.51.100.7"},
         0,
         0},
        {"a forged answer before the real one: the check decides",
         {{"198.51.100.7", "HIJACK", kSearch},
          {"198.51.100.7", "FILER", kSearch},
          {"198.51.100.7", "FILER", kCheck}},
         {{"198.51.100.7", "FILER"}},
         {"198.51.100.7"},
         0,
         0},
        {"a check's id from an address not checked",
         {{"198.51.100.7", "HIJACK", kSearch},
          {"198.51.100.7", "FILER", kSearch},
          {"198.51.100.8", "OTHER", kCheckOfAnother}},
         {{"198.51.100.7", "HIJACK"}},
         {"198.51.100.7"},
         0,
         0},
        {"full of unproven hosts: a checked host takes a place",
         {{"198.51.100.7", "A", kSearch},
          {"198.51.100.8", "B", kSearch},
          {"198.51.100.9", "REAL", kSearch},
          {"198.51.100.9", "REAL", kCheck}},
         {{"198.51.100.8", "B"}, {"198.51.100.9", "REAL"}},
         {"198.51.100.9"},
         0,
         1},
        {"full: a host that does not answer its check stays out",
         {{"198.51.100.7", "A", kSearch},
          {"198.51.100.8", "B", kSearch},
          {"198.51.100.9", "SPOOF", kSearch}},
         {{"198.51.100.7", "A"}, {"198.51.100.8", "B"}},
         {"198.51.100.9"},
         0,
         1},
        {"full of proven hosts: nobody is replaced",
         {{"198.19.0.1", "A", kSearch},
          {"198.19.0.2", "B", kSearch},
          {"198.51.100.9", "C", kSearch},
          {"198.51.100.9", "C", kCheck}},
         {{"198.19.0.1", "A"}, {"198.19.0.2", "B"}},
         {"198.51.100.9"},
         0,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SmallTable table(2);
        NetbiosState state(table, std::mt19937(7));
        const std::vector<Request> sent = state.Search(
            {{Local("198.51.100.255")}, {Target("198.19.0.0/30")}}, Clock::time_point());
        const uint16_t searchId = IdOf(sent.at(0));
        std::optional<uint16_t> checkId;
        std::vector<std::string> checked;
        for (const Answer& a : c.answers) {
            uint16_t id = searchId;
            if (a.id != kSearch) {
                ASSERT_TRUE(checkId) << "no check was sent before " << a.sender;
                id = *checkId;
            }
            const Bytes bytes = nbtest::WithTransaction(Named(a.name), id);
            // Receive returns the checks the state wants sent. Each is recorded, and its id
            // becomes the one the case's later check answers use.
            for (const Request& r : state.Receive(bytes.data(), bytes.size(), a.sender)) {
                checkId = IdOf(r);
                EXPECT_NE(*checkId, searchId) << "a check has an id of its own";
                checked.push_back(Dotted(r.to));
            }
        }
        // In the case of proven hosts, C is refused twice, once for its search answer and once
        // after its check; in the case of unproven ones, .7 gives way to the checked .9.
        EXPECT_EQ(table.Names(), c.listed);
        EXPECT_EQ(checked, c.checked);
        EXPECT_EQ(state.OffLink(), c.offLink);
        EXPECT_EQ(state.Refused(), c.refused);
    }
}

// A listed host is not renamed by a forged answer of a later search either,
// and is checked once a search at most.
TEST_F(NetbiosStateTest, ALaterForgedAnswerIsCheckedOncePerSearch) {
    uint16_t id = Search();
    // The host is listed as FILER by an answer to the first search.
    Answer("198.51.100.7", id, Named("FILER"));
    id = Search(start_ + 5s);
    const Bytes forged = nbtest::WithTransaction(Named("HIJACK"), id);
    // A different name from a listed host, under the current search, sends one check.
    EXPECT_EQ(state_.Receive(forged.data(), forged.size(), "198.51.100.7").size(), 1u);
    // The same forged answer again in this search sends no second check, and the name stays FILER.
    EXPECT_TRUE(state_.Receive(forged.data(), forged.size(), "198.51.100.7").empty());
    EXPECT_EQ(sink_.claims.at("198.51.100.7").name, "FILER");
}

}  // namespace
