// When a one-shot search without a fixed wait ends, with made-up times: once
// every source has settled and no change came for the quiet time, at the
// latest after the longest search.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "finder/Finder.h"

namespace {

using namespace std::chrono_literals;
using finder::Clock;
using finder::SearchEnds;
using finder::SearchOver;

TEST(SearchEnd, SettledAndQuietOrTheLongestSearch) {
    static_assert(finder::kQuietTime == 500ms);
    static_assert(finder::kLongestSearch == 11s);
    const Clock::time_point t0 = Clock::time_point() + 1h;
    const std::optional<Clock::duration> never;
    const struct {
        const char* what;
        std::optional<Clock::duration> settled;  // since when every source has settled
        Clock::duration lastChange;
        Clock::duration ends;
    } rows[] = {
        {"settled, the last answer long before", 800ms, 100ms, 800ms},
        {"settled, an answer just before", 800ms, 700ms, 1200ms},
        {"an answer after settling", 800ms, 2s, 2500ms},
        {"settled at once, nothing heard", 0ms, 0ms, 500ms},
        {"never settled", never, 0ms, 11s},
        {"never settled, answers to the end", never, 10900ms, 11s},
        {"settled late, answers to the end", 10s, 10900ms, 11s},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::optional<Clock::time_point> settled;
        if (row.settled) settled = t0 + *row.settled;
        const Clock::time_point change = t0 + row.lastChange;
        EXPECT_EQ(SearchEnds(t0, settled, change), t0 + row.ends);
        EXPECT_FALSE(SearchOver(t0, settled, change, t0 + row.ends - 1us)) << "keeps waiting";
        EXPECT_TRUE(SearchOver(t0, settled, change, t0 + row.ends)) << "ends";
    }
}

}  // namespace
