// Which problems both front ends tell, and when: each once, a source that
// stops and comes back once each way, as a sequence of finder reports.
#include "startup/Notices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Kind = StartProblem::Kind;

// Builds a Source problem for source `key`. `fallback` marks a source that still runs another way,
// and the last step of the first test shows that the same key with the other flag is told again as
// new news.
StartProblem Source(const char* key, bool fallback = false) {
    StartProblem p(Kind::Source);
    p.source = key;
    p.fallback = fallback;
    return p;
}

StartProblem Of(Kind kind) {
    return StartProblem(kind);
}

// Flattens what a News tells into short strings so a whole report is compared in one EXPECT_EQ,
// keeping the order of `news.told`. Any kind not named here, such as SearchMethod or Privileges,
// reads "other".
std::vector<std::string> Told(const Notices::News& news) {
    std::vector<std::string> out;
    for (const StartProblem& p : news.told) {
        out.push_back(p.kind == Kind::Source      ? "source " + p.source
                      : p.kind == Kind::Log       ? "log"
                      : p.kind == Kind::ListFull  ? "full"
                      : p.kind == Kind::NoNetwork ? "no network"
                      : p.kind == Kind::NoSource  ? "no source " + p.source
                                                  : "other");
    }
    return out;
}

TEST(Notices, EachProblemOnceAndASourceBackOnce) {
    Notices notices;
    // The search method problem goes to General and the falling-back source to Sources, one each.
    // Both are told in the order given.
    const Notices::News start = notices.Start({Of(Kind::SearchMethod), Source("mdns", true)});
    EXPECT_EQ(Told(start), (std::vector<std::string>{"other", "source mdns"}));
    EXPECT_TRUE(start.changed);
    EXPECT_EQ(notices.General().size(), 1u);
    EXPECT_EQ(notices.Sources().size(), 1u);

    // One finder report for Check: the log and list-full problems, if any, and the source problems
    // now present. It also holds what should be told, which sources should be said back and
    // whether anything changed.
    struct Step {
        const char* what;
        std::optional<StartProblem> log, full;
        std::vector<StartProblem> sources;
        std::vector<std::string> told, back;
        bool changed;
    };
    // The steps share `notices` and run in order, so each one's expectation rests on those before
    // it. For example, "it is told once" repeats the log problem and tells nothing because the
    // step before told it. A SearchMethod problem among the sources is not a source news, so that
    // step tells only "full". An empty source list says "mdns" back.
    const Step steps[] = {
        {"nothing new", {}, {}, {Source("mdns", true)}, {}, {}, false},
        {"the log fails", Of(Kind::Log), {}, {Source("mdns", true)}, {"log"}, {}, true},
        {"it is told once", Of(Kind::Log), {}, {Source("mdns", true)}, {}, {}, false},
        {"a list fills, a search method of a source is no source",
         {},
         Of(Kind::ListFull),
         {Source("mdns", true), Of(Kind::SearchMethod)},
         {"full"},
         {},
         true},
        {"avahi is back", {}, {}, {}, {}, {"mdns"}, true},
        {"WS-Discovery stops", {}, {}, {Source("wsd")}, {"source wsd"}, {}, true},
        {"still stopped: not again", {}, {}, {Source("wsd")}, {}, {}, false},
        {"DNS-SD falls back: its own news",
         {},
         {},
         {Source("wsd"), Source("mdns", true)},
         {"source mdns"},
         {},
         true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const Notices::News news = notices.Check(s.log, s.full, s.sources);
        EXPECT_EQ(Told(news), s.told);
        EXPECT_EQ(news.back, s.back);
        EXPECT_EQ(news.changed, s.changed);
    }
    EXPECT_EQ(notices.General().size(), 3u) << "the start's, the log's and the full list's";
    // The last report named "wsd" and then the falling-back "mdns", so both stand. "wsd" leads, as
    // it arrived first and was reported first.
    ASSERT_EQ(notices.Sources().size(), 2u);
    EXPECT_EQ(notices.Sources()[0].source, "wsd");
}

TEST(Notices, AProblemOfTheStartIsNotToldAgainLater) {
    Notices notices;
    // What Start told counts as told: a later Check reporting the same log and source problem
    // tells nothing and changes nothing.
    notices.Start({Of(Kind::Log), Source("wsd")});
    const Notices::News later = notices.Check(Of(Kind::Log), {}, {Source("wsd")});
    EXPECT_TRUE(later.told.empty());
    EXPECT_FALSE(later.changed);
}

// No network is said before anything else (what else could not start
// matters only once a search can leave), no source that can run after what
// it asks to mend; either again at a later search only when it changed: the
// network comes, goes, or the sources cannot run.
TEST(Notices, NothingSearchesIsToldFirstAndAgainOnlyWhenItChanges) {
    Notices notices;
    // The second argument is the problem that stops any search. It is told first, ahead of the
    // listed problems, whatever their order. Notices keeps it in Nothing() rather than General.
    const Notices::News start =
        notices.Start({Source("mdns", true), Of(Kind::Log)}, Of(Kind::NoNetwork));
    EXPECT_EQ(Told(start), (std::vector<std::string>{"no network", "source mdns", "log"}));
    ASSERT_TRUE(notices.Nothing().has_value());
    EXPECT_EQ(notices.General().size(), 1u) << "apart from the start's problems";

    // A NoSource problem carries, in `source`, the keys that cannot run.
    StartProblem noSource = Of(Kind::NoSource);
    noSource.source = "wsd";
    const struct {
        const char* what;
        std::optional<StartProblem> nothing;
        std::vector<std::string> told;
        bool changed;
    } searches[] = {
        {"still no network", Of(Kind::NoNetwork), {}, false},
        {"the network came", std::nullopt, {}, true},
        {"it stays", std::nullopt, {}, false},
        {"it went again", Of(Kind::NoNetwork), {"no network"}, true},
        {"a network, but no source can run", noSource, {"no source wsd"}, true},
    };
    // The searches share `notices` in order. The network coming changes the state but tells
    // nothing. Going away again tells "no network" anew. A different problem, no source, is told
    // at once.
    for (const auto& s : searches) {
        SCOPED_TRACE(s.what);
        const Notices::News news = notices.Searching(s.nothing);
        EXPECT_EQ(Told(news), s.told);
        EXPECT_EQ(news.changed, s.changed);
        EXPECT_EQ(notices.Nothing().has_value(), s.nothing.has_value());
    }
    // Fresh instances: with no nothing-problem only the listed ones are told. A NoSource problem
    // comes after the source problems it asks to mend, the reverse of the no-network order.
    EXPECT_EQ(Told(Notices().Start({Of(Kind::Log)})), std::vector<std::string>{"log"})
        << "a start that can search says only its problems";
    EXPECT_EQ(Told(Notices().Start({Source("wsd")}, noSource)),
              (std::vector<std::string>{"source wsd", "no source wsd"}))
        << "what to mend first";
}

}  // namespace
