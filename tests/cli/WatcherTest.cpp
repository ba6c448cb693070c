// --watch events from list snapshots: a goodbye is reported at once, a
// silent device only after two missed cycles, a single lost answer never,
// and DNS-SD rows are frozen while avahi is away.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Watcher.h"

namespace {

cli::Row Vendor(const char* ip) {
    cli::Row row{};
    row.ip = ip;
    row.vendorRow = true;
    row.sources = {"vendor"};
    return row;
}

cli::Row Other(const char* ip, const char* source) {
    cli::Row row{};
    row.ip = ip;
    row.sources = {source};
    return row;
}

struct Step {
    const char* what;            // "list", "cycle"
    std::vector<cli::Row> now;   // for "list"
    std::set<std::string> byes;  // goodbyes since the last list
    bool mdnsUp;
    std::vector<std::string> expect;  // events of this step: "+ip" / "-ip"
};

void Play(const std::vector<Step>& steps) {
    std::vector<std::string> events;
    cli::Watcher watcher([&](const char* event, const cli::Row& row) {
        events.push_back((event[0] == 'a' ? "+" : "-") + row.ip);
    });
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(n++) + " " + step.what);
        events.clear();
        if (std::string(step.what) == "cycle") {
            watcher.CycleEnded();
        } else {
            watcher.Update(step.now, step.byes,
                           step.mdnsUp ? std::set<std::string>{} : std::set<std::string>{"mdns"});
        }
        EXPECT_EQ(events, step.expect);
    }
}

const cli::Row a = Vendor("198.51.100.10"), b = Vendor("198.51.100.11");
const cli::Row m = Other("198.51.100.20", "mdns");
const cli::Row w = Other("198.51.100.30", "wsd");

TEST(Watcher, OneLostAnswerIsNoFalseAlarm) {
    Play({
        {"list", {a, b}, {}, true, {"+198.51.100.10", "+198.51.100.11"}},
        {"list", {b}, {}, true, {}},  // ageing dropped a after one lost answer
        {"cycle", {}, {}, true, {}},
        {"list", {a, b}, {}, true, {}},  // it answered the next search
        {"cycle", {}, {}, true, {}},
        {"list", {b}, {}, true, {}},
        {"cycle", {}, {}, true, {}},
        {"list", {a, b}, {}, true, {}},
        {"cycle", {}, {}, true, {}},
    });
}

TEST(Watcher, SilentDeviceGoesAfterTwoMissedCyclesAndAGoodbyeAtOnce) {
    Play({
        {"list", {a, b}, {}, true, {"+198.51.100.10", "+198.51.100.11"}},
        {"list", {b}, {}, true, {}},
        {"cycle", {}, {}, true, {}},
        {"list", {b}, {}, true, {}},
        {"cycle", {}, {}, true, {"-198.51.100.10"}},
        {"list", {}, {"198.51.100.11"}, true, {"-198.51.100.11"}},
        {"cycle", {}, {}, true, {}},
        {"list", {a}, {}, true, {"+198.51.100.10"}},  // back: appears again
    });
}

TEST(Watcher, DnsSdRowsStayWhileAvahiIsAwayAndAreReconciledAfter) {
    Play({
        {"list", {a, m}, {}, true, {"+198.51.100.10", "+198.51.100.20"}},
        {"list", {a}, {}, false, {}},  // avahi went away: its rows are not gone
        {"cycle", {}, {}, false, {}},
        {"cycle", {}, {}, false, {}},
        {"list", {a}, {}, false, {}},
        {"list", {a, m}, {}, true, {}},               // back, and the box is still there
        {"list", {a}, {}, true, {"-198.51.100.20"}},  // avahi removed it
    });
}

// A WS-Discovery (or NetBIOS) row goes when its source lets it go, whatever
// avahi does; one that DNS-SD saw too waits for avahi.
TEST(Watcher, RowsOfTheLanSourcesGoWhenTheirSourcesLetThemGo) {
    cli::Row both = Other("198.51.100.31", "mdns");
    both.sources.push_back("wsd");
    Play({
        {"list", {a, w, both}, {}, true, {"+198.51.100.10", "+198.51.100.30", "+198.51.100.31"}},
        {"list", {a}, {}, false, {"-198.51.100.30"}},
        {"cycle", {}, {}, false, {}},
        {"list", {a}, {}, true, {"-198.51.100.31"}},
    });
}

}  // namespace

namespace {

// A row whose description is still being fetched appears only once it is
// complete, and only once; a shown row that is fetched again stays.
TEST(Watcher, RowAppearsWhenItsDescriptionHasArrived) {
    cli::Row fetching = Other("198.51.100.40", "wsd");
    fetching.pending = true;
    cli::Row named = Other("198.51.100.40", "wsd");
    named.name = "FILER";
    std::vector<std::string> events;
    cli::Watcher watcher([&](const char* event, const cli::Row& row) {
        events.push_back(std::string(event) + " " + row.name);
    });
    watcher.Update({fetching}, {}, {});
    EXPECT_TRUE(events.empty());
    watcher.Update({named}, {}, {});
    watcher.Update({fetching}, {}, {});
    watcher.Update({named}, {}, {});
    EXPECT_EQ(events, (std::vector<std::string>{"appeared FILER"}));
}

}  // namespace
