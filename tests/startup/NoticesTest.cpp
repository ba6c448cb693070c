// Which problems both front ends tell, and when: each once, a source that
// stops and comes back once each way, as a sequence of finder reports.
#include "startup/Notices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Kind = StartProblem::Kind;

StartProblem Source(const char* key, bool fallback = false) {
    StartProblem p(Kind::Source);
    p.source = key;
    p.fallback = fallback;
    return p;
}

StartProblem Of(Kind kind) {
    return StartProblem(kind);
}

std::vector<std::string> Told(const Notices::News& news) {
    std::vector<std::string> out;
    for (const StartProblem& p : news.told) {
        out.push_back(p.kind == Kind::Source     ? "source " + p.source
                      : p.kind == Kind::Log      ? "log"
                      : p.kind == Kind::ListFull ? "full"
                                                 : "other");
    }
    return out;
}

TEST(Notices, EachProblemOnceAndASourceBackOnce) {
    Notices notices;
    const Notices::News start = notices.Start({Of(Kind::SearchMethod), Source("mdns", true)});
    EXPECT_EQ(Told(start), (std::vector<std::string>{"other", "source mdns"}));
    EXPECT_TRUE(start.changed);
    EXPECT_EQ(notices.General().size(), 1u);
    EXPECT_EQ(notices.Sources().size(), 1u);

    struct Step {
        const char* what;
        std::optional<StartProblem> log, full;
        std::vector<StartProblem> sources;
        std::vector<std::string> told, back;
        bool changed;
    };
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
    ASSERT_EQ(notices.Sources().size(), 2u);
    EXPECT_EQ(notices.Sources()[0].source, "wsd");
}

TEST(Notices, AProblemOfTheStartIsNotToldAgainLater) {
    Notices notices;
    notices.Start({Of(Kind::Log), Source("wsd")});
    const Notices::News later = notices.Check(Of(Kind::Log), {}, {Source("wsd")});
    EXPECT_TRUE(later.told.empty());
    EXPECT_FALSE(later.changed);
}

}  // namespace
