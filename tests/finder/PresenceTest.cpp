// The presence rule from made-up lists of rows: a goodbye is told at once, a
// silent vendor device only after two missed cycles, a single lost answer
// never; DNS-SD rows stay while avahi is away; a row that learns more is
// told as changed; the window's entries keep their order and their gone.
#include "finder/Presence.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using finder::Presence;
using finder::PresenceEvent;
using finder::Row;
using Time = Presence::Time;

const Time kT0 = Time(std::chrono::seconds(1'800'000'000));
const Time kT1 = kT0 + std::chrono::seconds(30);

Row Vendor(const char* ip) {
    Row row{};
    row.ip = ip;
    row.vendorRow = true;
    row.sources = {"vendor"};
    return row;
}

Row Other(const char* ip, const char* source, const char* host = "") {
    Row row{};
    row.ip = ip;
    row.host = host;
    row.sources = {source};
    return row;
}

// "+ip" appeared, "~ip" changed, "-ip" gone.
std::vector<std::string> Marks(const std::vector<PresenceEvent>& events) {
    std::vector<std::string> out;
    for (const PresenceEvent& e : events) {
        const char mark = e.kind == PresenceEvent::Kind::Appeared  ? '+'
                          : e.kind == PresenceEvent::Kind::Changed ? '~'
                                                                   : '-';
        out.push_back(mark + e.row.ip);
    }
    return out;
}

struct Step {
    const char* what;            // "list", "cycle"
    std::vector<Row> now;        // for "list"
    std::set<std::string> byes;  // goodbyes since the last list
    bool mdnsUp;
    std::vector<std::string> expect;  // events of this step
};

// Plays the steps against both kinds of presence: a feed that forgets gone
// boxes and a table that keeps them tell the same events.
void Play(const std::vector<Step>& steps) {
    for (Presence::Gone gone : {Presence::Gone::Forget, Presence::Gone::Keep}) {
        Presence presence(gone);
        int n = 0;
        for (const Step& step : steps) {
            SCOPED_TRACE(std::to_string(n++) + " " + step.what +
                         (gone == Presence::Gone::Keep ? " (keeps gone)" : " (forgets gone)"));
            const std::vector<PresenceEvent> events =
                std::string(step.what) == "cycle"
                    ? presence.CycleEnded()
                    : presence.Update(
                          step.now, step.byes,
                          step.mdnsUp ? std::set<std::string>{} : std::set<std::string>{"mdns"},
                          kT0);
            EXPECT_EQ(Marks(events), step.expect);
        }
    }
}

const Row a = Vendor("198.51.100.10"), b = Vendor("198.51.100.11");
const Row m = Other("198.51.100.20", "mdns");
const Row w = Other("198.51.100.30", "wsd");

TEST(Presence, OneLostAnswerIsNoFalseAlarm) {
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

TEST(Presence, SilentDeviceGoesAfterTwoMissedCyclesAndAGoodbyeAtOnce) {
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

TEST(Presence, DnsSdRowsStayWhileAvahiIsAwayAndAreReconciledAfter) {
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
TEST(Presence, RowsOfTheLanSourcesGoWhenTheirSourcesLetThemGo) {
    Row both = Other("198.51.100.31", "mdns");
    both.sources.push_back("wsd");
    Play({
        {"list", {a, w, both}, {}, true, {"+198.51.100.10", "+198.51.100.30", "+198.51.100.31"}},
        {"list", {a}, {}, false, {"-198.51.100.30"}},
        {"cycle", {}, {}, false, {}},
        {"list", {a}, {}, true, {"-198.51.100.31"}},
    });
}

// A box first heard by NetBIOS learns its name and page from DNS-SD: one
// "changed" each time something shown differs, none for what is not news.
TEST(Presence, ARowThatLearnsMoreIsChangedAndOnlyThen) {
    Row first = Other("198.51.100.40", "netbios", "FILER");
    first.url = "http://198.51.100.40";
    Row named = first;
    named.host = "Filer";
    named.name = "Filer";
    named.url = "http://198.51.100.40:5000/";
    named.sources = {"netbios", "mdns"};
    Row later = named;
    later.lastSeen = 12345;  // when it was last seen, and the record's kind: no news
    later.type = 2;
    Row withMac = later;
    withMac.mac = "02:00:00:00:00:40";
    Row offered = withMac;
    offered.offer.known = true;
    offered.offer.shares = {{"Photos", ""}};
    Play({
        {"list", {first}, {}, true, {"+198.51.100.40"}},
        {"list", {first}, {}, true, {}},
        {"list", {named}, {}, true, {"~198.51.100.40"}},
        {"list", {later}, {}, true, {}},
        {"list", {withMac}, {}, true, {"~198.51.100.40"}},
        {"list", {offered}, {}, true, {"~198.51.100.40"}},
    });
}

// A row whose description is still being fetched appears once it is
// complete, and only once; a shown row that is fetched again keeps what it
// showed.
TEST(Presence, RowAppearsWhenItsDescriptionHasArrived) {
    Row fetching = Other("198.51.100.40", "wsd");
    fetching.pending = true;
    Row named = Other("198.51.100.40", "wsd");
    named.name = "FILER";
    Presence presence(Presence::Gone::Forget);
    std::vector<std::string> events;
    for (const Row& row : {fetching, named, fetching, named}) {
        for (const PresenceEvent& e : presence.Update({row}, {}, {}, kT0)) {
            events.push_back(std::string(finder::EventName(e.kind)) + " " + e.row.name);
        }
    }
    EXPECT_EQ(events, (std::vector<std::string>{"appeared FILER"}));
    EXPECT_EQ(presence.entries().at(0).row.name, "FILER");
}

// "host" or "host(gone)" for each entry, in order.
std::vector<std::string> Shown(const Presence& p) {
    std::vector<std::string> out;
    for (const Presence::Entry& e : p.entries())
        out.push_back(e.row.host + (e.gone ? "(gone)" : ""));
    return out;
}

TEST(Presence, TheTablesEntriesKeepTheirOrderAndTheirGone) {
    Presence p(Presence::Gone::Keep);
    p.Reset({Other("198.51.100.20", "mdns", "b"), Other("198.51.100.10", "mdns", "a")}, kT0);
    // The merge lists the newcomer first and the known rows the other way
    // round: the table keeps its order.
    const auto events =
        p.Update({Other("198.51.100.5", "mdns", "new"), Other("198.51.100.10", "mdns", "a-renamed"),
                  Other("198.51.100.20", "mdns", "b")},
                 {}, {}, kT1);
    EXPECT_EQ(Marks(events), (std::vector<std::string>{"+198.51.100.5", "~198.51.100.10"}));
    EXPECT_EQ(Shown(p), (std::vector<std::string>{"b", "a-renamed", "new"}));
    EXPECT_EQ(p.entries()[2].lastSeen, kT1);
    // b leaves: it stays, greyed, with when it was last heard; back in its
    // old place when it is heard again.
    p.Update({Other("198.51.100.5", "mdns", "new"), Other("198.51.100.10", "mdns", "a-renamed")},
             {}, {}, kT1 + std::chrono::seconds(1));
    EXPECT_EQ(Shown(p), (std::vector<std::string>{"b(gone)", "a-renamed", "new"}));
    EXPECT_EQ(p.entries()[0].lastSeen, kT1);
    const auto back = p.Update({Other("198.51.100.20", "mdns", "b")}, {}, {"mdns"}, kT1);
    EXPECT_EQ(Marks(back), (std::vector<std::string>{"+198.51.100.20"}));
    EXPECT_EQ(Shown(p), (std::vector<std::string>{"b", "a-renamed", "new"}));
}

TEST(Presence, AFeedForgetsWhatLeft) {
    Presence p(Presence::Gone::Forget);
    p.Update({a, w}, {}, {}, kT0);
    p.Update({a}, {}, {}, kT0);
    ASSERT_EQ(p.entries().size(), 1u);
    EXPECT_EQ(p.entries()[0].row.ip, a.ip);
}

}  // namespace
