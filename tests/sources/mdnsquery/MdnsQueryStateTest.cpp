// The querier's protocol state with a fake clock: what a search sends and
// when, which answers count, trust and caps, and when instances go.
#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DnsAnswer.h"
#include "sources/mdnsquery/MdnsQueryState.h"

namespace mdnsquery {
namespace {

constexpr unsigned kSourceMdns = 1u << 1;  // the source's bit (the finder's table gives it)

using std::chrono::milliseconds;
using test::Answer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

const ServiceTypes kTypes{{"_smb._tcp", "_afpovertcp._tcp"}, {"_http._tcp"}};
const std::vector<LocalSubnet> kLocals{{"198.51.100.1", 0xC6336401u, 0xFFFFFF00u},
                                       {"203.0.113.1", 0xCB007101u, 0xFFFFFF00u}};
constexpr const char* kBox = "198.51.100.40";

constexpr const char* kLocalA = "198.51.100.1";  // the box's LAN
constexpr const char* kOffice = "Office NAS._smb._tcp.local";

class MdnsQueryStateTest : public ::testing::Test {
protected:
    MdnsQueryStateTest() { Reset(); }
    // A fresh querier, sink and clock (for each case of a table).
    void Reset() {
        state_.reset();
        sink_ = std::make_unique<LockedTable>(kSourceMdns);
        state_ = std::make_unique<MdnsQueryState>(*sink_, std::mt19937(7), kTypes);
        now_ = start_;
        last_.clear();
        sent_.clear();
    }
    std::vector<Query> Search() { return Sent(state_->Search(kLocals, now_)); }
    std::vector<Query> Wake(Clock::time_point at) { return Sent(state_->Wake(at)); }
    // Moves the clock on to `until`, waking the state at each wake-up due on
    // the way; `box`, when given, answers each query sent to the box's LAN.
    void RunUntil(Clock::time_point until, const std::function<void(const Query&)>& box = nullptr) {
        for (auto at = state_->NextWake(); at && *at <= until; at = state_->NextWake()) {
            now_ = *at;
            for (const Query& q : Wake(now_)) {
                if (box && q.from == kLocalA) box(q);
            }
        }
        now_ = until;
    }
    // The box as a responder answers: its whole service to a search, its
    // SRV record to a question for its instance.
    void BoxAnswers(const Query& q) {
        const bool search = Questions(q).front().second == kTypePtr;
        Hear(search ? Answer::To(q.bytes).Box("Office NAS", "_smb._tcp", 445, {"model=M"}).Bytes()
                    : Answer::To(q.bytes).Srv(kOffice, "box.local", 445).Bytes());
    }
    // An answer to the last query sent to the box's LAN.
    Answer Reply() const { return Answer::To(last_); }
    std::vector<uint8_t> BoxReply(const std::string& name, const std::string& type, uint16_t port,
                                  const std::vector<std::string>& txt,
                                  const std::string& host = "box.local",
                                  uint32_t address = 0xC6336428) const {
        return Reply().Box(name, type, port, txt, host, address).Bytes();
    }
    void Hear(const std::vector<uint8_t>& b, const std::string& from = kBox,
              const std::string& local = kLocalA) {
        state_->Receive(b.data(), b.size(), local, from, now_);
    }
    std::vector<StorageClaim> Claims() const {
        std::vector<StorageClaim> out;
        for (const HeldClaim& c : sink_->Claims()) out.push_back(c.claim);
        return out;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const StorageClaim& c : Claims()) out.push_back(c.name);
        return out;
    }
    // The questions of a query, as (dotted name, type).
    static std::vector<std::pair<std::string, uint16_t>> Questions(const Query& q) {
        std::vector<std::pair<std::string, uint16_t>> out;
        size_t pos = 12;
        const size_t n = static_cast<size_t>((q.bytes[4] << 8) | q.bytes[5]);
        for (size_t i = 0; i < n; ++i) {
            std::string wire;
            while (q.bytes.at(pos) != 0) {
                const size_t len = q.bytes[pos];
                wire.append(reinterpret_cast<const char*>(&q.bytes[pos]), len + 1);
                pos += len + 1;
            }
            out.emplace_back(DottedName(wire),
                             static_cast<uint16_t>((q.bytes[pos + 1] << 8) | q.bytes[pos + 2]));
            pos += 5;
        }
        return out;
    }
    // How many queries sent so far asked for the box's instance itself.
    size_t AskedForOffice() const {
        size_t n = 0;
        for (const Query& q : sent_) {
            for (const auto& question : Questions(q)) n += question.first == kOffice ? 1 : 0;
        }
        return n;
    }

    const Clock::time_point start_{std::chrono::hours(1)};
    std::unique_ptr<LockedTable> sink_;
    std::unique_ptr<MdnsQueryState> state_;
    Clock::time_point now_;
    std::vector<uint8_t> last_;  // the last query sent to the box's LAN
    std::vector<Query> sent_;

private:
    std::vector<Query> Sent(std::vector<Query> queries) {
        for (const Query& q : queries) {
            if (q.from == kLocalA) last_ = q.bytes;
            sent_.push_back(q);
        }
        return queries;
    }
};

TEST_F(MdnsQueryStateTest, SearchAsksEveryTypeFromEveryAddressThreeTimesWithDoublingIntervals) {
    const std::vector<Query> first = Search();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].from, "198.51.100.1");
    EXPECT_EQ(first[1].from, "203.0.113.1");
    EXPECT_THAT(
        Questions(first[0]),
        ElementsAre(std::make_pair(std::string("_smb._tcp.local"), uint16_t{kTypePtr}),
                    std::make_pair(std::string("_afpovertcp._tcp.local"), uint16_t{kTypePtr}),
                    std::make_pair(std::string("_http._tcp.local"), uint16_t{kTypePtr})));
    // Repeats at 1 s and 3 s, nothing in between, nothing after.
    EXPECT_EQ(state_->NextWake(), now_ + milliseconds(1000));
    EXPECT_THAT(Wake(now_ + milliseconds(999)), IsEmpty());
    EXPECT_EQ(Wake(now_ + milliseconds(1000)).size(), 2u);
    EXPECT_EQ(state_->NextWake(), now_ + milliseconds(3000));
    EXPECT_EQ(Wake(now_ + milliseconds(3000)).size(), 2u);
    EXPECT_EQ(state_->NextWake(), std::nullopt);
    // A wake-up that comes late sends the copies due once, not twice.
    Search();
    EXPECT_EQ(Wake(now_ + milliseconds(5000)).size(), 2u);
    EXPECT_EQ(state_->NextWake(), std::nullopt);
}

TEST_F(MdnsQueryStateTest, AFullAnswerIsOneClaimWithNameHostModelAndService) {
    Search();
    Hear(BoxReply("Office NAS", "_smb._tcp", 445, {"model=TS-453D"}, "office.local"));
    ASSERT_EQ(Claims().size(), 1u);
    const StorageClaim c = Claims()[0];
    EXPECT_EQ(c.ip, kBox);
    EXPECT_EQ(c.name, "Office NAS");
    EXPECT_EQ(c.hostName, "office.local");
    EXPECT_EQ(c.model, "TS-453D");
    EXPECT_EQ(c.services.at("_smb._tcp"), 445);
    EXPECT_EQ(c.kind, "file server");
    EXPECT_EQ(state_->NextWake(), now_ + milliseconds(1000)) << "nothing to follow up";
}

TEST_F(MdnsQueryStateTest, ModelComesFromModelThenMdThenTy) {
    const struct {
        std::vector<std::string> txt;
        const char* model;
    } cases[] = {
        {{"ty=Printer", "md=Box 2", "model=Box 3"}, "Box 3"},
        {{"ty=Printer", "md=Box 2"}, "Box 2"},
        {{"ty=Printer"}, "Printer"},
        {{"model=", "md=Box 2"}, "Box 2"},
        {{"path=/"}, ""},
    };
    for (const auto& c : cases) {
        Search();
        Hear(BoxReply("Box", "_smb._tcp", 445, c.txt));
        ASSERT_EQ(Claims().size(), 1u);
        EXPECT_EQ(Claims()[0].model, c.model);
        state_->Clear();
    }
}

TEST_F(MdnsQueryStateTest, AnInstanceWithoutSrvOrTxtIsAskedForThemAndListedOnceItsSrvComes) {
    Search();
    Hear(Reply().Ptr("_smb._tcp.local", "Office._smb._tcp.local").Bytes());
    EXPECT_THAT(Claims(), IsEmpty()) << "no port yet";
    ASSERT_EQ(state_->NextWake(), now_ + kFollowUpDelay);
    const std::vector<Query> asked = Wake(now_ + kFollowUpDelay);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].from, "198.51.100.1") << "from the sender's subnet only";
    EXPECT_THAT(
        Questions(asked[0]),
        ElementsAre(std::make_pair(std::string("Office._smb._tcp.local"), uint16_t{kTypeSrv}),
                    std::make_pair(std::string("Office._smb._tcp.local"), uint16_t{kTypeTxt})));
    Hear(Reply().Srv("Office._smb._tcp.local", "office.local", 445).Bytes());
    ASSERT_EQ(Claims().size(), 1u);
    EXPECT_EQ(Claims()[0].model, "");
    // Asked once more for the TXT, then no more in this search.
    const std::vector<Query> again = Wake(now_ + kFollowUpDelay + kFirstRepeat);
    ASSERT_EQ(again.size(), 3u) << "the search's repeat and the follow-up";
    EXPECT_THAT(
        Questions(again[2]),
        ElementsAre(std::make_pair(std::string("Office._smb._tcp.local"), uint16_t{kTypeTxt})));
    Hear(Reply().Ptr("_smb._tcp.local", "Office._smb._tcp.local").Bytes());
    EXPECT_THAT(Wake(now_ + milliseconds(2500)), IsEmpty());
    Hear(Reply().Txt("Office._smb._tcp.local", {"model=X1"}).Bytes());
    EXPECT_EQ(Claims()[0].model, "X1");
}

TEST_F(MdnsQueryStateTest, ABoxWithTwoServicesIsTwoClaimsOnOneAddressAndAPageOnlyEnriches) {
    Search();
    Hear(BoxReply("Office", "_smb._tcp", 445, {"model=M"}));
    Hear(BoxReply("Office", "_afpovertcp._tcp", 548, {}));
    Hear(BoxReply("Office", "_http._tcp", 5000, {"path=/admin/"}));
    const std::vector<StorageClaim> claims = Claims();
    ASSERT_EQ(claims.size(), 3u);
    for (const StorageClaim& c : claims) EXPECT_EQ(c.ip, kBox);
    const auto page = std::find_if(claims.begin(), claims.end(),
                                   [](const StorageClaim& c) { return c.enrichOnly; });
    ASSERT_NE(page, claims.end());
    EXPECT_EQ(page->page, "http://198.51.100.40:5000/admin/");
    EXPECT_EQ(page->name, "");
    EXPECT_EQ(std::count_if(claims.begin(), claims.end(),
                            [](const StorageClaim& c) { return c.enrichOnly; }),
              1);
}

TEST_F(MdnsQueryStateTest, TrustsOnlyLocalSendersAndOnlyForThemselves) {
    Search();
    // Off every local subnet, or one of our own addresses: ignored.
    Hear(BoxReply("Far", "_smb._tcp", 445, {}), "192.0.2.7");
    Hear(BoxReply("Self", "_smb._tcp", 445, {}), "198.51.100.1");
    EXPECT_THAT(Claims(), IsEmpty());
    // An address record naming another host changes nothing for that host;
    // the row's address is the sender's.
    Hear(BoxReply("Liar", "_smb._tcp", 445, {}, "victim.local", 0xC6336432));
    ASSERT_EQ(Claims().size(), 1u);
    EXPECT_EQ(Claims()[0].ip, kBox);
    // Another sender's goodbye for the same instance name does not remove it.
    Hear(Reply().Ptr("_smb._tcp.local", "Liar._smb._tcp.local", 0).Bytes(), "198.51.100.66");
    EXPECT_EQ(Claims().size(), 1u);
    // Records of a type not asked for, or an instance not under its type.
    Hear(Reply().Ptr("_ipp._tcp.local", "P._ipp._tcp.local").Bytes());
    Hear(Reply().Ptr("_smb._tcp.local", "P._afpovertcp._tcp.local").Bytes());
    Hear(Reply().Srv("Q._smb._tcp.local", "q.local", 445).Bytes());
    EXPECT_EQ(state_->Instances(), 1u);
    // A query (not an answer) counts for nothing.
    std::vector<uint8_t> query = Reply().Ptr("_smb._tcp.local", "R._smb._tcp.local").Bytes();
    query[2] = 0;
    Hear(query);
    EXPECT_EQ(state_->Instances(), 1u);
}

uint16_t Id(const std::vector<uint8_t>& query) {
    return static_cast<uint16_t>((query[0] << 8) | query[1]);
}

// Only an answer to our own question counts. In each case the box has
// listed its instance in answer to the search (PTR alone) and been asked
// for its SRV and TXT (a follow-up from 198.51.100.1 alone); the case's
// datagram carries the whole service.
TEST_F(MdnsQueryStateTest, OnlyAnAnswerToOurOwnQuestionCounts) {
    using Bytes = std::vector<uint8_t>;
    const auto service = [](Answer a) { return a.Box("Office NAS", "_smb._tcp", 445, {}).Bytes(); };
    // An answer with the id of `query` and these questions: (name, type, class).
    const auto asking = [](const Bytes& query,
                           const std::vector<std::tuple<std::string, uint16_t, uint16_t>>& qs) {
        Answer a(Id(query));
        for (const auto& [name, type, cls] : qs) a.Name(name).U16(type).U16(cls);
        return a.Counts(static_cast<uint16_t>(qs.size()), 0, 0, 0);
    };
    const std::string ip(kBox);
    const struct {
        const char* what;
        std::function<Bytes(const Bytes& search, const Bytes& followUp)> bytes;
        std::string from = kBox, local = kLocalA;
        bool late = false;  // heard after the next search began
        bool counts = false;
    } cases[] = {
        {"the box's answer to the follow-up",
         [&](const Bytes&, const Bytes& f) { return service(Answer::To(f)); }, ip, kLocalA, false,
         true},
        {"its questions in other letter case, one with the unicast-response bit",
         [&](const Bytes&, const Bytes& f) {
             return service(asking(f, {{"OFFICE NAS._smb._tcp.local", kTypeSrv, 0x8001},
                                       {"office nas._SMB._tcp.local", kTypeTxt, 1}}));
         },
         ip, kLocalA, false, true},
        {"an announcement: id 0, no question",
         [&](const Bytes&, const Bytes&) { return service(Answer()); }},
        {"its id, no question",
         [&](const Bytes&, const Bytes& f) { return service(Answer(Id(f))); }},
        {"its questions under another id",
         [&](const Bytes& s, const Bytes& f) {
             Bytes b = service(Answer::To(f));
             b[1] = static_cast<uint8_t>(b[1] + 1);
             EXPECT_NE(Id(b), Id(s));
             return b;
         }},
        {"its id and a question it did not ask",
         [&](const Bytes&, const Bytes& f) {
             return service(asking(f, {{"_ipp._tcp.local", kTypePtr, 1}}));
         }},
        {"its id, its questions and one more",
         [&](const Bytes&, const Bytes& f) {
             return service(asking(f, {{kOffice, kTypeSrv, 1},
                                       {kOffice, kTypeTxt, 1},
                                       {"_ipp._tcp.local", kTypePtr, 1}}));
         }},
        {"its id and its question in class CH",
         [&](const Bytes&, const Bytes& f) {
             return service(asking(f, {{kOffice, kTypeSrv, 3}}));
         }},
        {"the search's id and question, answered after the next search began",
         [&](const Bytes& s, const Bytes&) { return service(Answer::To(s)); }, ip, kLocalA, true},
        {"the answer to the follow-up, on the socket of the other LAN",
         [&](const Bytes&, const Bytes& f) { return service(Answer::To(f)); }, ip, "203.0.113.1"},
        {"the answer to the follow-up, from off every local subnet",
         [&](const Bytes&, const Bytes& f) { return service(Answer::To(f)); }, "192.0.2.7"},
        {"the answer to the follow-up, from our own address",
         [&](const Bytes&, const Bytes& f) { return service(Answer::To(f)); }, kLocalA},
        {"a query that carries the records",
         [&](const Bytes&, const Bytes& f) {
             Bytes b = service(Answer::To(f));
             b[2] = 0;
             return b;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        Search();
        const Bytes search = last_;
        Hear(Reply().Ptr("_smb._tcp.local", kOffice).Bytes());
        RunUntil(now_ + kFollowUpDelay);
        const Bytes followUp = last_;
        ASSERT_NE(Id(followUp), Id(search));
        if (c.late) Search();
        Hear(c.bytes(search, followUp), c.from, c.local);
        EXPECT_EQ(Claims().size(), c.counts ? 1u : 0u);
    }
}

// A goodbye (TTL 0) removes nothing by itself: the box is asked again, and
// only a box that has gone silent goes. In each case the box answered the
// search at once; half a second later the goodbye comes, and the clock runs
// on for 3 s (the search's repeats and every follow-up), the box answering
// each query, or not.
TEST_F(MdnsQueryStateTest, AGoodbyeCountsOnlyFromABoxThatNoLongerAnswers) {
    using Bytes = std::vector<uint8_t>;
    const std::string ip(kBox);
    const struct {
        const char* what;
        std::function<Bytes()> goodbye;
        std::string from = kBox;
        bool boxAnswers = false;
        bool forgerRepeats = false;  // a goodbye again in answer to every query
        bool listed = true;
        size_t asked = 0;  // questions for the instance after the goodbye
    } cases[] = {
        {"an announcement (id 0, no question)",
         [] { return Answer().Ptr("_smb._tcp.local", kOffice, 0).Bytes(); }},
        {"from another host's address",
         [&] { return Reply().Ptr("_smb._tcp.local", kOffice, 0).Bytes(); }, "198.51.100.66"},
        {"an answer to our question; the box answers the follow-up",
         [&] { return Reply().Ptr("_smb._tcp.local", kOffice, 0).Bytes(); }, ip, true, false, true,
         1},
        {"an answer to our question; the box silent from then on",
         [&] { return Reply().Ptr("_smb._tcp.local", kOffice, 0).Bytes(); }, ip, false, false,
         false, 2},
        {"its SRV record with TTL 0, whatever the case; the box silent",
         [&] { return Reply().Srv("office nas._SMB._tcp.local", "box.local", 445, 0).Bytes(); }, ip,
         false, false, false, 2},
        {"a goodbye beside a live record of the instance",
         [&] {
             return Reply().Ptr("_smb._tcp.local", kOffice, 0).Txt(kOffice, {"model=M"}).Bytes();
         }},
        {"repeated after the box's every answer (a forger that sees our questions)",
         [&] { return Reply().Ptr("_smb._tcp.local", kOffice, 0).Bytes(); }, ip, true, true, true,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        Search();
        Hear(BoxReply("Office NAS", "_smb._tcp", 445, {"model=M"}));
        RunUntil(start_ + milliseconds(500));
        Hear(c.goodbye(), c.from);
        RunUntil(start_ + milliseconds(3500), [&](const Query& q) {
            if (c.boxAnswers) BoxAnswers(q);
            if (c.forgerRepeats)
                Hear(Answer::To(q.bytes).Ptr("_smb._tcp.local", kOffice, 0).Bytes());
        });
        EXPECT_EQ(Claims().size(), c.listed ? 1u : 0u);
        EXPECT_EQ(AskedForOffice(), c.asked);
        if (c.listed) {
            EXPECT_EQ(Names(), std::vector<std::string>{"Office NAS"});
        }
    }
}

// The timing of that rule on the fake clock: the box is asked 0.1 s after
// the goodbye and 1 s after that, and goes 1 s after its last question.
TEST_F(MdnsQueryStateTest, ASilentBoxGoesAtTheWakeUpAfterItsLastQuestion) {
    Search();
    Hear(BoxReply("Office NAS", "_smb._tcp", 445, {}));
    Hear(Reply().Ptr("_smb._tcp.local", kOffice, 0).Bytes());
    EXPECT_EQ(state_->NextWake(), start_ + kFollowUpDelay);
    RunUntil(start_ + kFollowUpDelay);
    EXPECT_EQ(AskedForOffice(), 1u);
    RunUntil(start_ + kFollowUpDelay + kFirstRepeat);
    EXPECT_EQ(AskedForOffice(), 2u);
    RunUntil(start_ + kFollowUpDelay + 2 * kFirstRepeat - milliseconds(1));
    EXPECT_EQ(Claims().size(), 1u);
    RunUntil(start_ + kFollowUpDelay + 2 * kFirstRepeat);
    EXPECT_THAT(Claims(), IsEmpty());
    EXPECT_EQ(state_->Instances(), 0u);
}

// With its follow-ups of the search spent, a goodbye is not believed at
// all, not even in the next search: the box goes only by missing searches.
TEST_F(MdnsQueryStateTest, AGoodbyeAfterTheFollowUpsAreSpentIsNotBelieved) {
    Search();
    Hear(Reply().Ptr("_smb._tcp.local", kOffice).Bytes());
    RunUntil(start_ + milliseconds(2000));  // asked twice for SRV and TXT; no word
    Hear(Reply().Srv(kOffice, "box.local", 445).Txt(kOffice, {}).Bytes());
    ASSERT_EQ(Claims().size(), 1u);
    const size_t asked = AskedForOffice();
    Hear(Reply().Ptr("_smb._tcp.local", "OFFICE NAS._smb._tcp.local", 0).Bytes());
    RunUntil(start_ + milliseconds(4000));
    Search();  // the box is silent in this one
    RunUntil(start_ + milliseconds(8000));
    EXPECT_EQ(AskedForOffice(), asked);
    EXPECT_EQ(Claims().size(), 1u);
}

TEST_F(MdnsQueryStateTest, ASilentInstanceGoesAfterTwoMissedSearches) {
    Search();
    Hear(BoxReply("A", "_smb._tcp", 445, {}));
    Search();  // A answered the first search
    EXPECT_EQ(Claims().size(), 1u);
    Search();  // missed one
    EXPECT_EQ(Claims().size(), 1u);
    Search();  // missed two
    EXPECT_THAT(Claims(), IsEmpty());
    EXPECT_EQ(state_->Instances(), 0u);
}

// The row's text stays with the box's established instance: a newcomer in
// the box's name (a forger answering our question from the box's address)
// adds its service alone, even where the box gave no model; the box's name
// under another type speaks for the row too.
TEST_F(MdnsQueryStateTest, ANewcomerNeverRenamesTheRow) {
    const auto on = [this](const std::string& type) {
        for (const StorageClaim& c : Claims()) {
            if (c.services.count(type) != 0) return c;
        }
        ADD_FAILURE() << "no claim for " << type;
        return StorageClaim{};
    };
    Search();
    Hear(BoxReply("Office NAS", "_smb._tcp", 445, {}, "office.local"));
    Wake(start_ + kFirstRepeat);
    Hear(BoxReply("EVIL TAKEOVER", "_afpovertcp._tcp", 9999, {"model=EVIL"}, "evil.local"));
    Hear(BoxReply("office nas", "_http._tcp", 80, {}));
    ASSERT_EQ(Claims().size(), 3u);
    for (const StorageClaim& c : Claims()) EXPECT_EQ(c.ip, kBox);
    const StorageClaim evil = on("_afpovertcp._tcp");
    EXPECT_EQ(evil.name, "");
    EXPECT_EQ(evil.model, "");
    EXPECT_EQ(evil.hostName, "");
    EXPECT_EQ(evil.services.at("_afpovertcp._tcp"), 9999) << "its service still counts";
    EXPECT_EQ(on("_smb._tcp").name, "Office NAS");
    // The same box name under another type, later: it still speaks.
    Hear(BoxReply("OFFICE NAS", "_afpovertcp._tcp", 548, {"model=DS-918"}));
    EXPECT_THAT(Names(), UnorderedElementsAre("Office NAS", "OFFICE NAS", "", ""))
        << "and the page";

    // The box goes silent while the forger answers on: once the box's name
    // is gone, the forger's instance goes with it, and its answers count for
    // nothing in that search. The row is gone for a whole search; what
    // answers after that is a box new to us.
    const auto forger = [this] {
        Hear(BoxReply("EVIL TAKEOVER", "_afpovertcp._tcp", 9999, {"model=EVIL"}));
    };
    for (int search = 1; search <= 3; ++search) {
        now_ += std::chrono::seconds(4);
        Search();
        forger();
        EXPECT_EQ(Claims().size(), search < 3 ? 4u : 0u) << "search " << search;
        EXPECT_THAT(Names(), Not(Contains("EVIL TAKEOVER"))) << "search " << search;
    }
    RunUntil(now_ + milliseconds(3900), [&](const Query&) { forger(); });
    EXPECT_THAT(Claims(), IsEmpty());
    now_ += milliseconds(100);
    Search();
    forger();
    EXPECT_THAT(Names(), ElementsAre("EVIL TAKEOVER"));
}

// A box that lists two names: the first one it answered names the row, and
// the row goes with it (the box's other name makes a row of its own at the
// next search).
TEST_F(MdnsQueryStateTest, TheRowGoesWithItsName) {
    Search();
    Hear(BoxReply("Office NAS", "_smb._tcp", 445, {}));
    Hear(BoxReply("Backup", "_afpovertcp._tcp", 548, {"model=DS-918"}));
    EXPECT_THAT(Names(), UnorderedElementsAre("Office NAS", ""));
    Hear(Reply().Ptr("_smb._tcp.local", kOffice, 0).Bytes());
    RunUntil(start_ + milliseconds(2500));  // the box does not deny it
    EXPECT_THAT(Claims(), IsEmpty());
    Hear(BoxReply("Backup", "_afpovertcp._tcp", 548, {"model=DS-918"}));
    EXPECT_THAT(Claims(), IsEmpty()) << "not in the search in which its row went";
    now_ = start_ + std::chrono::seconds(4);
    Search();
    Hear(BoxReply("Backup", "_afpovertcp._tcp", 548, {"model=DS-918"}));
    ASSERT_EQ(Claims().size(), 1u);
    EXPECT_EQ(Claims()[0].name, "Backup");
    EXPECT_EQ(Claims()[0].model, "DS-918");
}

TEST_F(MdnsQueryStateTest, CapsPerSenderAndCountsRefusals) {
    Search();
    for (size_t i = 0; i < kMaxInstancesPerSender + 5; ++i) {
        Hear(BoxReply("S" + std::to_string(i), "_smb._tcp", 445, {}));
    }
    EXPECT_EQ(Claims().size(), kMaxInstancesPerSender);
    EXPECT_EQ(state_->Crowded(), 5u);
    EXPECT_EQ(state_->Refused(), 0u) << "one crowded host is not a full list";
    Hear(BoxReply("Other", "_smb._tcp", 445, {}), "198.51.100.41");
    EXPECT_EQ(Claims().size(), kMaxInstancesPerSender + 1) << "another sender still gets in";
    // A goodbye that the box does not deny frees its place (S1: not the
    // row's name, which would take the row with it).
    Hear(Reply().Ptr("_smb._tcp.local", "S1._smb._tcp.local", 0).Bytes());
    RunUntil(now_ + std::chrono::seconds(3));
    Hear(BoxReply("Late", "_smb._tcp", 445, {}));
    EXPECT_EQ(Claims().size(), kMaxInstancesPerSender + 1);
    EXPECT_EQ(state_->Crowded(), 5u);
    EXPECT_EQ(state_->Refused(), 0u);
}

// Every host of the LAN lists as many instances as it may, none with its
// SRV or TXT: the follow-ups they call for stop at the search's bound of
// queries (whose ids and questions are kept until the next search), with
// room left for the search's own copies. A goodbye heard then can no longer
// be asked about, so it removes nothing, however long the flood goes on.
TEST_F(MdnsQueryStateTest, ASearchSendsAtMostItsBoundOfQueries) {
    Search();
    Hear(BoxReply("Office NAS", "_smb._tcp", 445, {}));
    const auto flood = [](size_t i) {
        return std::string(60, 'x') + std::to_string(i) + "._smb._tcp.local";
    };
    for (int host = 2; host < 255; ++host) {
        for (size_t i = 0; i < kMaxInstancesPerSender; ++i) {
            Hear(Reply().Ptr("_smb._tcp.local", flood(i)).Bytes(),
                 "198.51.100." + std::to_string(host));
        }
    }
    RunUntil(start_ + milliseconds(500));
    Hear(Reply().Ptr("_smb._tcp.local", kOffice, 0).Bytes());
    for (int step = 1; step <= 10; ++step) {
        RunUntil(start_ + milliseconds(500 + 350 * step));
        Hear(Reply().Ptr("_smb._tcp.local", flood(0)).Bytes(), "198.51.100.2");
    }
    std::set<uint16_t> ids;
    for (const Query& q : sent_) ids.insert(Id(q.bytes));
    EXPECT_EQ(ids.size(), kMaxQueries);
    EXPECT_EQ(Questions(sent_.back()).front().second, kTypePtr) << "the search's last copy went";
    EXPECT_EQ(AskedForOffice(), 0u);
    EXPECT_THAT(Names(), ElementsAre("Office NAS"));
}

TEST_F(MdnsQueryStateTest, HostileAnswersChangeNothing) {
    Search();
    Hear(BoxReply("Office", "_smb._tcp", 445, {"model=M"}));
    const std::vector<StorageClaim> before = Claims();
    Answer loop = Reply();  // two pointers to each other
    const size_t at = loop.Here();
    loop.Pointer(at + 2).Pointer(at).Fixed(kTypePtr, 1, 2, 1).Pointer(at).Count();
    Hear(loop.Bytes());
    std::vector<uint8_t> cut = BoxReply("Office", "_smb._tcp", 1, {"model=Evil"});
    cut.resize(cut.size() - 2);
    Hear(cut);
    Hear({});
    ASSERT_EQ(Claims().size(), 1u);
    EXPECT_EQ(Claims()[0].model, "M");
    EXPECT_EQ(Claims()[0].services, before[0].services);
}

TEST_F(MdnsQueryStateTest, ClearForgetsEverything) {
    Search();
    Hear(BoxReply("Office", "_smb._tcp", 445, {}));
    state_->Clear();
    EXPECT_THAT(Claims(), IsEmpty());
    EXPECT_EQ(state_->Instances(), 0u);
    Hear(BoxReply("Office", "_smb._tcp", 445, {}));
    EXPECT_EQ(Claims().size(), 1u) << "answers to the current search still count";
}

}  // namespace
}  // namespace mdnsquery
