// The one table of remedies: which row each problem gets (by its code, never
// its text), the terminal line with its fields filled in, and window captions
// whose %N match the fields they are given.
#include <avahi-common/error.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "startup/Remedies.h"

namespace {

using testing::HasSubstr;
using Kind = StartProblem::Kind;

// Sets the code (an errno or avahi error), method index, port, local address and detail on a
// problem of `kind`. Only SearchMethod problems get a source, "vendor". Unless given, the method
// stays -1 and the port 0.
StartProblem Problem(Kind kind, int code, int method = -1, int port = 0, const char* localIp = "",
                     const char* detail = "") {
    StartProblem p(kind);
    p.code = code;
    if (kind == Kind::SearchMethod) p.source = "vendor";
    p.method = method;
    p.port = port;
    p.localIp = localIp;
    p.detail = detail;
    return p;
}

// Another program holds the SSDP port alone; the source searches on.
StartProblem Held(const char* holder, int pid) {
    // A held port is built with EADDRINUSE, method 1 and port 1900. Its row must therefore come
    // from its kind: the "port taken" SearchMethod row has the same code and gets "Status Port
    // Busy" instead of "Status Port Held".
    StartProblem p = Problem(Kind::PortHeld, EADDRINUSE, 1, 1900, "", "Address already in use");
    p.holder = holder;
    p.holderPid = pid;
    return p;
}

// `keys` is a comma list of source keys. The terminal text names each one for people, so
// "vendor,wsd" reads "vendor protocol, WS-Discovery".
StartProblem NoSource(const char* keys) {
    StartProblem p(Kind::NoSource);
    p.source = keys;
    return p;
}

// A source as a whole could not start.
StartProblem SourceProblem(const char* source, int code, const char* detail = "",
                           bool fallback = false) {
    // `fallback` set means the source still searches another way. For "mdns" that picks the
    // "Status Mdns Direct" row whatever `code` holds.
    StartProblem p(Kind::Source);
    p.source = source;
    p.code = code;
    p.detail = detail;
    p.fallback = fallback;
    return p;
}

// One expectation per problem: the language key of the chosen remedy and a piece the terminal text
// must contain.
struct Row {
    const char* name;
    StartProblem problem;
    const char* key;  // nullptr: not translated
    const char* terminal;
};

TEST(Remedies, EachProblemGetsItsRowAndItsFields) {
    // Several rows pair a code with a detail that would point elsewhere, such as ENETDOWN with
    // "Permission denied" or AVAHI_ERR_NO_DAEMON on "netbios". These show that the code, and for
    // sources the key, picks the row, never the text. EACCES and EPERM both give the permission
    // row.
    const Row rows[] = {
        {"no privilege", Problem(Kind::SearchMethod, EACCES, 0, 67, "", "Permission denied"),
         "Status Permission",
         "the broadcast search is off, UDP port 67 (Permission denied); it needs permission to use "
         "the port: reinstall the package, run it as root, or run: sudo setcap "
         "cap_net_bind_service=+ep /opt/x/nasfinder-cli. Searching with the other methods."},
        {"EPERM is no privilege too", Problem(Kind::SearchMethod, EPERM, 0, 67, "", "x"),
         "Status Permission", "sudo setcap cap_net_bind_service=+ep /opt/x/nasfinder-cli"},
        {"port taken", Problem(Kind::SearchMethod, EADDRINUSE, 2, 1530, "203.0.113.1", "in use"),
         "Status Port Busy",
         "the SSDP search from 203.0.113.1 is off, UDP port 1530 (in use); another program uses "
         "the port"},
        {"other error", Problem(Kind::SearchMethod, ENETDOWN, 1, 1900, "", "Network is down"),
         "Status Method Off",
         "the SSDP search is off, UDP port 1900 (Network is down); check the network settings"},
        {"text never decides",
         Problem(Kind::SearchMethod, ENETDOWN, 0, 67, "", "Permission denied"), "Status Method Off",
         "check the network settings"},
        {"no avahi", SourceProblem("mdns", AVAHI_ERR_NO_DAEMON, "Daemon not running"),
         "Status Mdns Off",
         "the mDNS search for storage of other makers is off: the avahi daemon is not running "
         "(Daemon not running); start it"},
        {"avahi failed", SourceProblem("mdns", AVAHI_ERR_DISCONNECTED, "Daemon connection failed"),
         "Status Mdns Off", "(Daemon connection failed)"},
        // The table names DNS-SD's own remedies; the source says it falls
        // back, whatever its code.
        {"avahi away, asked directly", SourceProblem("mdns", 0, "Daemon not running", true),
         "Status Mdns Direct",
         "DNS-SD is asked directly because the avahi daemon is not running (Daemon not running); "
         "storage of other makers is still listed."},
        {"another source's fallback", SourceProblem("wsd", 0, "z", true), "Status Source Off",
         "the WS-Discovery search is off (z)"},
        // Only DNS-SD has a daemon to start: another source's remedy names
        // the source by its name for people, whatever its code.
        {"another source", SourceProblem("wsd", EADDRINUSE, "Address in use"), "Status Source Off",
         "some storage devices may be missing: the WS-Discovery search is off (Address in use). "
         "Searching with the other methods."},
        {"its code never decides", SourceProblem("netbios", AVAHI_ERR_NO_DAEMON, "x"),
         "Status Source Off", "the NetBIOS search is off (x)"},
        {"a source the table lacks", SourceProblem("gone", 1, "y"), "Status Source Off",
         "the gone search is off (y)"},
        {"log",
         Problem(Kind::Log, 0, -1, 0, "", "Cannot write the diagnostic log in /x/: Read-only"),
         nullptr, "Cannot write the diagnostic log in /x/: Read-only; searching without the log."},
        {"list full", Problem(Kind::ListFull, 4096), "Status List Full",
         "the list is full (4096 devices): new devices are not listed"},
        {"privileges kept", Problem(Kind::Privileges, 0, -1, 0, "", "a thread did not answer"),
         "Status Privileges", "could not give up privileges: a thread did not answer"},
        {"port held, holder seen", Held("minidlnad", 4242), "Status Port Held",
         "UDP port 1900 is held by minidlnad (pid 4242), which does not share it: announcements of "
         "boxes switched on later are missed (they are listed at the next search); search answers "
         "still arrive."},
        {"port held, holder hidden", Held("", 0), "Status Port Held",
         "held by another program (sudo ss -ulpn 'sport = :1900' names it), which"},
        {"a holder names itself", Held("x\x1b[2J", 7), "Status Port Held",
         "held by x\\x1b[2J (pid 7)"},
        {"no network", Problem(Kind::NoNetwork, 0), "Empty No Network",
         "nothing could be searched: no network interface with an IPv4 address is up. Connect"},
        {"no source can run", NoSource("vendor,wsd"), "Status No Source",
         "nothing could be searched: none of the sources asked for can run (vendor protocol, "
         "WS-Discovery); mend what is said above, or choose other sources with --sources."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Keys are compared by their text with STREQ, since equal keys need not be the same
        // pointer.
        const Remedy& remedy = RemedyFor(row.problem);
        if (row.key == nullptr) {
            EXPECT_EQ(remedy.key, nullptr);
        } else {
            // ASSERT ends this row before STREQ could read a null key.
            ASSERT_NE(remedy.key, nullptr);
            EXPECT_STREQ(remedy.key, row.key);
        }
        // The program path given here is what the permission remedy puts into its setcap command,
        // as the first row expects.
        const std::string text = TerminalRemedy(row.problem, "/opt/x/nasfinder-cli");
        EXPECT_THAT(text, HasSubstr(row.terminal));
        // A '{' left over means a field of the terminal template was not filled in. Every row is
        // checked for it, not just those whose expected piece covers a field.
        EXPECT_EQ(text.find('{'), std::string::npos) << "a field left unfilled: " << text;
    }
}

// QString::arg fills the lowest %N first: a caption with more or fewer
// markers than fields would show a raw %2 or drop a value.
// And every one but the log's (the failure's own words) is translated.
TEST(Remedies, WindowCaptionsHaveOneMarkerPerField) {
    // Problems of many kinds and codes, so most rows of the table are reached. The detail and port
    // stay empty here, because only the caption and its field list are checked.
    const StartProblem problems[] = {Problem(Kind::SearchMethod, EACCES),
                                     Problem(Kind::SearchMethod, EADDRINUSE),
                                     Problem(Kind::SearchMethod, ENETDOWN),
                                     SourceProblem("mdns", AVAHI_ERR_NO_DAEMON),
                                     SourceProblem("upnp", EACCES),
                                     Problem(Kind::Log, 0),
                                     Problem(Kind::Privileges, 0),
                                     Problem(Kind::ListFull, 1),
                                     Held("x", 1),
                                     Problem(Kind::NoNetwork, 0),
                                     NoSource("vendor")};
    // The falling-back mDNS source is added on its own because the same code without fallback
    // picks another row.
    StartProblem direct = SourceProblem("mdns", AVAHI_ERR_NO_DAEMON);
    direct.fallback = true;
    std::vector<StartProblem> all(std::begin(problems), std::end(problems));
    all.push_back(direct);
    for (const StartProblem& p : all) {
        const Remedy& remedy = RemedyFor(p);
        SCOPED_TRACE(remedy.window);
        // Every text the window shows comes from the language files, but the
        // log's, which is the failure itself ("%1.").
        if (std::string(remedy.window) != "%1.") {
            EXPECT_NE(remedy.key, nullptr);
        }
        const std::string window = remedy.window;
        // Markers go into a set, so a caption using %1 twice counts it once. A caption "... %1 ...
        // %2 ..." needs exactly two windowFields. The pattern takes one digit only, so a %10 would
        // be read as %1.
        std::set<std::string> markers;
        const std::regex marker("%[0-9]");
        for (auto it = std::sregex_iterator(window.begin(), window.end(), marker);
             it != std::sregex_iterator(); ++it) {
            markers.insert(it->str());
        }
        EXPECT_EQ(markers.size(), remedy.windowFields.size());
    }
}

TEST(Remedies, RunningProgramIsThisTestBinary) {
    // The result names the running test binary, not the fallback argument, so the path of the
    // running program was found.
    EXPECT_THAT(RunningProgram("fallback"), HasSubstr("test_startup"));
}

}  // namespace

namespace {

// The firewall advice comes from the table of sources: each source's ports,
// the per-address answer ports after them, and the same numbers in the
// terminal's sentence as in the window's note.
TEST(Firewall, PortsFromTheTableForTheSourcesAsked) {
    // Each case gives the source keys asked for, the per-address answer ports, and the expected
    // ports that traffic goes to and comes from, in order.
    const struct {
        const char* what;
        std::vector<std::string> keys;
        std::vector<int> answers;
        std::vector<int> to, from;
    } cases[] = {
        {"every source",
         {"vendor", "mdns", "wsd", "netbios", "upnp"},
         {1530, 21530},
         {67, 1900, 3702, 5353, 1530, 21530},
         {137, 1900, 3702, 5353}},
        {"the vendors alone", {"vendor"}, {1530}, {67, 1900, 1530}, {1900}},
        {"an answer port that is a source's own is said once", {"upnp"}, {1900}, {1900}, {1900}},
        {"NetBIOS alone: answers come to the asking port", {"netbios"}, {}, {}, {137}},
        {"an unknown key adds nothing", {"wsd", "nosuch"}, {}, {3702}, {3702}},
    };
    for (const auto& c : cases) {
        // For "vendor" with answer port 1530, the table gives 67 and 1900 to and 1900 from, and
        // the answer port follows as `to` {67, 1900, 1530}. A port already listed, like 1900 for
        // "upnp", is not added twice. A key missing from the table adds nothing.
        const finder::FirewallPorts ports = finder::FirewallPortsOf(c.keys, c.answers);
        EXPECT_EQ(ports.to, c.to) << c.what;
        EXPECT_EQ(ports.from, c.from) << c.what;
    }
}

TEST(Firewall, TheTerminalSaysTheTablesPorts) {
    // Only answer port 1530 is given here, so the `to` list ends at 1530, without the 21530 of the
    // first case.
    const std::string every = TerminalNothingFound(
        finder::FirewallPortsOf({"vendor", "mdns", "wsd", "netbios", "upnp"}, {1530}));
    EXPECT_THAT(every,
                HasSubstr("lets their answers in (UDP ports 67, 1900, 3702, 5353, 1530, and "
                          "answers from UDP ports 137, 1900, 3702, 5353; see nasfinder-cli(1))"));
    const std::string netbios = TerminalNothingFound(finder::FirewallPortsOf({"netbios"}, {}));
    // With an empty `to` list the sentence starts straight at the ports answers come from.
    EXPECT_THAT(netbios, HasSubstr("lets their answers in (answers from UDP ports 137;"))
        << netbios;
    // An empty list gives empty text, with no stray separator.
    EXPECT_EQ(PortList({}), "");
    // The window's note has a second field, so both lists can reach the window.
    EXPECT_EQ(std::string(kFirewallWindow).find("%2") != std::string::npos, true);
}

}  // namespace
