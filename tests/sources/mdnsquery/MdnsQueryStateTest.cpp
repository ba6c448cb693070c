// The querier's protocol state with a fake clock: what a search sends and
// when, which answers count, trust and caps, and when instances go.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DnsAnswer.h"
#include "sources/mdnsquery/MdnsQueryState.h"

namespace mdnsquery {
namespace {

constexpr unsigned kSourceMdns = 1u << 1;  // the source's bit (the finder's table gives it)

using std::chrono::milliseconds;
using test::Answer;
using test::BoxAnswer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const ServiceTypes kTypes{{"_smb._tcp", "_afpovertcp._tcp"}, {"_http._tcp"}};
const std::vector<LocalSubnet> kLocals{{"198.51.100.1", 0xC6336401u, 0xFFFFFF00u},
                                       {"203.0.113.1", 0xCB007101u, 0xFFFFFF00u}};
constexpr const char* kBox = "198.51.100.40";

class MdnsQueryStateTest : public ::testing::Test {
protected:
    MdnsQueryStateTest() : state_(sink_, std::mt19937(7), kTypes) {}
    std::vector<Query> Search() { return state_.Search(kLocals, now_); }
    void Hear(const std::vector<uint8_t>& b, const std::string& from = kBox) {
        state_.Receive(b.data(), b.size(), from, now_);
    }
    std::vector<StorageClaim> Claims() const {
        std::vector<StorageClaim> out;
        for (const HeldClaim& c : sink_.Claims()) out.push_back(c.claim);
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

    LockedTable sink_{kSourceMdns};
    MdnsQueryState state_;
    Clock::time_point now_{std::chrono::hours(1)};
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
    EXPECT_EQ(state_.NextWake(), now_ + milliseconds(1000));
    EXPECT_THAT(state_.Wake(now_ + milliseconds(999)), IsEmpty());
    EXPECT_EQ(state_.Wake(now_ + milliseconds(1000)).size(), 2u);
    EXPECT_EQ(state_.NextWake(), now_ + milliseconds(3000));
    EXPECT_EQ(state_.Wake(now_ + milliseconds(3000)).size(), 2u);
    EXPECT_EQ(state_.NextWake(), std::nullopt);
    // A wake-up that comes late sends the copies due once, not twice.
    Search();
    EXPECT_EQ(state_.Wake(now_ + milliseconds(5000)).size(), 2u);
    EXPECT_EQ(state_.NextWake(), std::nullopt);
}

TEST_F(MdnsQueryStateTest, AFullAnswerIsOneClaimWithNameHostModelAndService) {
    Search();
    Hear(BoxAnswer("Office NAS", "_smb._tcp", 445, {"model=TS-453D"}, "office.local"));
    ASSERT_EQ(Claims().size(), 1u);
    const StorageClaim c = Claims()[0];
    EXPECT_EQ(c.ip, kBox);
    EXPECT_EQ(c.name, "Office NAS");
    EXPECT_EQ(c.hostName, "office.local");
    EXPECT_EQ(c.model, "TS-453D");
    EXPECT_EQ(c.services.at("_smb._tcp"), 445);
    EXPECT_EQ(c.kind, "file server");
    EXPECT_EQ(state_.NextWake(), now_ + milliseconds(1000)) << "nothing to follow up";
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
        Hear(BoxAnswer("Box", "_smb._tcp", 445, c.txt));
        ASSERT_EQ(Claims().size(), 1u);
        EXPECT_EQ(Claims()[0].model, c.model);
        state_.Clear();
    }
}

TEST_F(MdnsQueryStateTest, AnInstanceWithoutSrvOrTxtIsAskedForThemAndListedOnceItsSrvComes) {
    Search();
    Hear(Answer().Ptr("_smb._tcp.local", "Office._smb._tcp.local").Bytes());
    EXPECT_THAT(Claims(), IsEmpty()) << "no port yet";
    ASSERT_EQ(state_.NextWake(), now_ + kFollowUpDelay);
    const std::vector<Query> asked = state_.Wake(now_ + kFollowUpDelay);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].from, "198.51.100.1") << "from the sender's subnet only";
    EXPECT_THAT(
        Questions(asked[0]),
        ElementsAre(std::make_pair(std::string("Office._smb._tcp.local"), uint16_t{kTypeSrv}),
                    std::make_pair(std::string("Office._smb._tcp.local"), uint16_t{kTypeTxt})));
    Hear(Answer().Srv("Office._smb._tcp.local", "office.local", 445).Bytes());
    ASSERT_EQ(Claims().size(), 1u);
    EXPECT_EQ(Claims()[0].model, "");
    // Asked once more for the TXT, then no more in this search.
    const std::vector<Query> again = state_.Wake(now_ + kFollowUpDelay + kFirstRepeat);
    ASSERT_EQ(again.size(), 3u) << "the search's repeat and the follow-up";
    EXPECT_THAT(
        Questions(again[2]),
        ElementsAre(std::make_pair(std::string("Office._smb._tcp.local"), uint16_t{kTypeTxt})));
    Hear(Answer().Ptr("_smb._tcp.local", "Office._smb._tcp.local").Bytes());
    EXPECT_THAT(state_.Wake(now_ + milliseconds(2500)), IsEmpty());
    Hear(Answer().Txt("Office._smb._tcp.local", {"model=X1"}).Bytes());
    EXPECT_EQ(Claims()[0].model, "X1");
}

TEST_F(MdnsQueryStateTest, ABoxWithTwoServicesIsTwoClaimsOnOneAddressAndAPageOnlyEnriches) {
    Search();
    Hear(BoxAnswer("Office", "_smb._tcp", 445, {"model=M"}));
    Hear(BoxAnswer("Office", "_afpovertcp._tcp", 548, {}));
    Hear(BoxAnswer("Office", "_http._tcp", 5000, {"path=/admin/"}));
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
    Hear(BoxAnswer("Far", "_smb._tcp", 445, {}), "192.0.2.7");
    Hear(BoxAnswer("Self", "_smb._tcp", 445, {}), "198.51.100.1");
    EXPECT_THAT(Claims(), IsEmpty());
    // An address record naming another host changes nothing for that host;
    // the row's address is the sender's.
    Hear(BoxAnswer("Liar", "_smb._tcp", 445, {}, "victim.local", 0xC6336432));
    ASSERT_EQ(Claims().size(), 1u);
    EXPECT_EQ(Claims()[0].ip, kBox);
    // Another sender's goodbye for the same instance name does not remove it.
    Hear(Answer().Ptr("_smb._tcp.local", "Liar._smb._tcp.local", 0).Bytes(), "198.51.100.66");
    EXPECT_EQ(Claims().size(), 1u);
    // Records of a type not asked for, or an instance not under its type.
    Hear(Answer().Ptr("_ipp._tcp.local", "P._ipp._tcp.local").Bytes());
    Hear(Answer().Ptr("_smb._tcp.local", "P._afpovertcp._tcp.local").Bytes());
    Hear(Answer().Srv("Q._smb._tcp.local", "q.local", 445).Bytes());
    EXPECT_EQ(state_.Instances(), 1u);
    // A query (not an answer) counts for nothing.
    Hear(Answer(0, 0).Ptr("_smb._tcp.local", "R._smb._tcp.local").Bytes());
    EXPECT_EQ(state_.Instances(), 1u);
}

TEST_F(MdnsQueryStateTest, AGoodbyeRemovesAtOnceAndASilentInstanceGoesAfterTwoMissedSearches) {
    Search();
    Hear(BoxAnswer("A", "_smb._tcp", 445, {}));
    Hear(BoxAnswer("B", "_smb._tcp", 445, {}));
    ASSERT_EQ(Claims().size(), 2u);
    Hear(Answer().Ptr("_smb._tcp.local", "a._SMB._tcp.local", 0).Bytes());
    ASSERT_EQ(Claims().size(), 1u) << "a goodbye, whatever the case of its name";
    EXPECT_EQ(Claims()[0].name, "B");
    Search();  // B answered the first search
    EXPECT_EQ(Claims().size(), 1u);
    Search();  // missed one
    EXPECT_EQ(Claims().size(), 1u);
    Search();  // missed two
    EXPECT_THAT(Claims(), IsEmpty());
    EXPECT_EQ(state_.Instances(), 0u);
}

TEST_F(MdnsQueryStateTest, CapsPerSenderAndCountsRefusals) {
    Search();
    for (size_t i = 0; i < kMaxInstancesPerSender + 5; ++i) {
        Hear(BoxAnswer("S" + std::to_string(i), "_smb._tcp", 445, {}));
    }
    EXPECT_EQ(Claims().size(), kMaxInstancesPerSender);
    EXPECT_EQ(state_.Refused(), 5u);
    Hear(BoxAnswer("Other", "_smb._tcp", 445, {}), "198.51.100.41");
    EXPECT_EQ(Claims().size(), kMaxInstancesPerSender + 1) << "another sender still gets in";
    // A goodbye frees its place.
    Hear(Answer().Ptr("_smb._tcp.local", "S0._smb._tcp.local", 0).Bytes());
    Hear(BoxAnswer("Late", "_smb._tcp", 445, {}));
    EXPECT_EQ(Claims().size(), kMaxInstancesPerSender + 1);
    EXPECT_EQ(state_.Refused(), 5u);
}

TEST_F(MdnsQueryStateTest, HostileAnswersChangeNothing) {
    Search();
    Hear(BoxAnswer("Office", "_smb._tcp", 445, {"model=M"}));
    const std::vector<StorageClaim> before = Claims();
    Answer loop;
    loop.Pointer(14).Pointer(12).Fixed(kTypePtr, 1, 2, 1).Pointer(12).Count();
    Hear(loop.Bytes());
    std::vector<uint8_t> cut = BoxAnswer("Office", "_smb._tcp", 1, {"model=Evil"});
    cut.resize(cut.size() - 2);
    Hear(cut);
    Hear({});
    ASSERT_EQ(Claims().size(), 1u);
    EXPECT_EQ(Claims()[0].model, "M");
    EXPECT_EQ(Claims()[0].services, before[0].services);
}

TEST_F(MdnsQueryStateTest, ClearForgetsEverything) {
    Search();
    Hear(BoxAnswer("Office", "_smb._tcp", 445, {}));
    state_.Clear();
    EXPECT_THAT(Claims(), IsEmpty());
    EXPECT_EQ(state_.Instances(), 0u);
    Hear(BoxAnswer("Office", "_smb._tcp", 445, {}));
    EXPECT_EQ(Claims().size(), 1u) << "answers to the current search still count";
}

}  // namespace
}  // namespace mdnsquery
