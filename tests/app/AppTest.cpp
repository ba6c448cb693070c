// The whole application as a user runs it: the nasfinder program inside the
// finder host, simulated devices on both LANs.
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "Netlab.h"
#include "Process.h"
#include "Tools.h"
#include "XDisplay.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::DeviceSpec;
using testsupport::FreeDisplay;
using testsupport::Process;

class App : public testing::Test {
protected:
    // Each test builds the same two-LAN lab: host "a" on LAN A with two addresses served by one
    // simulator, and host "b" on LAN B with one; the runtime directory is private to the test.
    void SetUp() override {
        char tmpl[] = "/tmp/nasfinder-xdg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        runtimeDir_ = tmpl;
        // The second address on LAN A carries a device whose row the tests expect never to appear.
        lab_.AddHost("a", "A", {"198.51.100.10", "198.51.100.11"});
        lab_.AddHost("b", "B", {"203.0.113.10"});
        sims_.push_back(lab_.StartDevices(
            "a", {"--device", DeviceSpec("198.51.100.10", "Vorn", "vorn-nas", "VN-4100"),
                  "--device", DeviceSpec("198.51.100.11", "ACME", "acme-box", "X")}));
        sims_.push_back(lab_.StartDevices(
            "b", {"--device", DeviceSpec("203.0.113.10", "quamber", "quamber-b", "Q-220")}));
    }
    // Removes the runtime directory, including any config, state or socket files that the test
    // created there.
    void TearDown() override { testsupport::RunCommand({"rm", "-rf", runtimeDir_}); }

    // The platform is "offscreen" for headless runs and "xcb" under Xvfb; LANGUAGE fixes the
    // status texts' language, and the logging rule turns on the window's info lines that every
    // check reads from stderr.
    std::vector<std::string> Env(const std::string& platform) const {
        return {"QT_QPA_PLATFORM=" + platform, "XDG_RUNTIME_DIR=" + runtimeDir_, "LANGUAGE=en",
                "QT_LOGGING_RULES=nasfinder.window.info=true"};
    }
    // A row reads "device row: <name> <ip> <model>"; the served devices on both LANs must be
    // listed, the third device never, and the start-up lines must be there.
    static void ExpectFoundServedDevicesOnly(const Process& app) {
        const std::string log = app.Stderr();
        EXPECT_THAT(log, HasSubstr("device row: vorn-nas 198.51.100.10 VN-4100"));
        EXPECT_THAT(log, HasSubstr("device row: quamber-b 203.0.113.10 Q-220"));
        EXPECT_THAT(log, Not(HasSubstr("acme-box")));
        EXPECT_THAT(log, HasSubstr("fileToOpen = "));
        EXPECT_THAT(log, HasSubstr("application awakeFromNib........"));
        EXPECT_THAT(log, HasSubstr("applicationDidFinishLaunching........"));
    }
    // Polls the process's stderr until the text appears or the time runs out, and returns whether
    // it appeared.
    static bool WaitForStderr(const Process& p, const std::string& text, int seconds) {
        return testsupport::Eventually([&] { return p.Stderr().find(text) != std::string::npos; },
                                       std::chrono::seconds(seconds));
    }

    testsupport::Netlab lab_;
    // Declared after lab_, so the simulators are destroyed before the lab that hosts them.
    std::vector<std::unique_ptr<Process>> sims_;
    // Used as XDG_RUNTIME_DIR, where the window keeps its single-instance socket, and as the
    // parent of the config and state directories.
    std::string runtimeDir_;
};

TEST_F(App, ListsTheDevicesAndClosesWithStatusZero) {
    Process app({NASFINDER_APP}, Env("offscreen"));
    // Both LANs' rows must appear before the close, so that the status-zero check happens after a
    // finished search.
    ASSERT_TRUE(WaitForStderr(app, "device row: quamber-b", 8)) << app.Stderr();
    ASSERT_TRUE(WaitForStderr(app, "device row: vorn-nas", 8)) << app.Stderr();
    app.Signal(SIGTERM);  // closes the window the ordinary way
    EXPECT_EQ(app.Wait(std::chrono::seconds(10)), 0) << app.Stderr();
    ExpectFoundServedDevicesOnly(app);
}

// Started from the menu, the window writes nothing to the user's journal:
// its diagnostic lines are off unless QT_LOGGING_RULES turns them on.
TEST_F(App, WritesNoDiagnosticsUnlessAsked) {
    std::vector<std::string> env = Env("offscreen");
    // Without this entry the window's info category stays at its default, which is the point of
    // the test.
    env.erase(std::find(env.begin(), env.end(), "QT_LOGGING_RULES=nasfinder.window.info=true"));
    Process app({NASFINDER_APP}, env);
    // There is no output to wait for, so a fixed pause lets the search run before the close.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(std::chrono::seconds(10)), 0);
    EXPECT_EQ(app.Stdout(), "");
    // None of the window's diagnostic lines may reach stderr.
    for (const char* line : {"vListDevice.size()", "KEY1=", "device row:", "NewDeviceInfo",
                             "applicationDidFinishLaunching", "current="}) {
        EXPECT_EQ(app.Stderr().find(line), std::string::npos) << line << "\n" << app.Stderr();
    }
}

TEST_F(App, WithoutThePrivilegeForPort67TheStatusSaysSoAndSsdpStillFinds) {
    const testsupport::AnyUserCommand nobody = testsupport::AsNobody(NASFINDER_APP);
    // The test takes argv[8] of the nobody command line as the program's path; it appears in the
    // expected setcap remedy, and the lang directory is placed beside it.
    const std::string program = nobody.argv[8];
    const std::string langDir = program.substr(0, program.rfind('/')) + "/lang";
    // The translations are copied next to the program and made readable for everyone, and the
    // runtime directory becomes world-writable so the unprivileged user can create its socket
    // there.
    testsupport::RunCommand({"cp", "-r", LANG_DIR, langDir});
    testsupport::RunCommand({"chmod", "-R", "a+rX", langDir});
    testsupport::RunCommand({"chmod", "0777", runtimeDir_});
    std::vector<std::string> env = Env("offscreen");
    env.insert(env.end(), nobody.env.begin(), nobody.env.end());
    env.push_back("NASFINDER_LANG_DIR=" + langDir);
    // Swapping LANGUAGE to "de" checks that the status text and its remedy are translated.
    std::replace(env.begin(), env.end(), std::string("LANGUAGE=en"), std::string("LANGUAGE=de"));
    Process app(nobody.argv, env);
    // The row from LAN B shows that the search still finds devices without the privilege.
    ASSERT_TRUE(WaitForStderr(app, "device row: quamber-b", 8)) << app.Stderr();
    // In the user's language, with the remedy for the running program.
    EXPECT_THAT(
        app.Stderr(),
        HasSubstr("status: Einige Speichergeräte fehlen möglicherweise: Die Broadcast-Suche "
                  "braucht eine Berechtigung. Installieren Sie das Paket neu oder führen Sie "
                  "aus: sudo setcap cap_net_bind_service=+ep " +
                  program));
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(std::chrono::seconds(10)), 0) << app.Stderr();
}

// The window searches every LAN with the broadcast request and the targets
// of the user's settings, through the router; a bad target is skipped with a
// warning.
TEST_F(App, WindowSearchesEveryLanAndTheTargetsOfTheUsersSettings) {
    // The router puts host "c" on a third subnet, which the window can reach only through the
    // settings' target; "bb" on LAN B answers only broadcast requests.
    lab_.AddRouter();
    lab_.AddHost("c", "C", {"198.19.0.20"});
    sims_.push_back(lab_.StartDevices(
        "c", {"--device", DeviceSpec("198.19.0.20", "TALMO", "branch-c", "T1"), "--announce", ""}));
    lab_.AddHost("bb", "B", {"203.0.113.20"});
    sims_.push_back(
        lab_.StartDevices("bb", {"--device", DeviceSpec("203.0.113.20", "ZORVE", "bonly-b", "Z2"),
                                 "--answer", "broadcast", "--announce", ""}));
    const std::string config = runtimeDir_ + "/config";
    testsupport::RunCommand({"mkdir", "-p", config + "/nasfinder"});
    {
        std::ofstream conf(config + "/nasfinder/nasfinder.conf");
        // The first target covers host "c"; the second is rejected and reported with the warning
        // checked below, and the search goes on without it.
        conf << "[search]\ntargets=198.19.0.0/24, 10.0.0.0/8\n";
    }
    std::vector<std::string> env = Env("offscreen");
    env.push_back("XDG_CONFIG_HOME=" + config);
    Process app({NASFINDER_APP}, env);
    ASSERT_TRUE(WaitForStderr(app, "device row: branch-c 198.19.0.20 T1", 8)) << app.Stderr();
    ASSERT_TRUE(WaitForStderr(app, "device row: bonly-b 203.0.113.20 Z2", 8)) << app.Stderr();
    EXPECT_THAT(app.Stderr(), HasSubstr("settings: target '10.0.0.0/8': the prefix must be"));
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(std::chrono::seconds(10)), 0) << app.Stderr();
}

// Storage of another maker, announced through avahi, gets a row after the
// vendors' rows.
TEST_F(App, WindowListsOtherMakersAfterTheVendors) {
    REQUIRE_TOOLS("dbus-daemon", "avahi-daemon", "avahi-publish");
    // The finder's own avahi runs on both LANs, and its bus address is given to the app; the
    // office host runs a separate avahi that publishes an SMB service whose model entry becomes
    // the row's model.
    const std::string finderBus = lab_.StartAvahi("finder", "lanA,lanB");
    lab_.AddHost("office", "A", {"198.51.100.40"});
    const std::string bus = lab_.StartAvahi("office", "eth0");
    auto share =
        lab_.Publish("office", bus, {"-s", "Office NAS", "_smb._tcp", "445", "model=DS-918"});
    std::vector<std::string> env = Env("offscreen");
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + finderBus);
    Process app({NASFINDER_APP}, env);
    ASSERT_TRUE(WaitForStderr(app, "device row: Office NAS 198.51.100.40 DS-918", 10))
        << app.Stderr();
    ASSERT_TRUE(WaitForStderr(app, "device row: quamber-b", 10));
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(std::chrono::seconds(10)), 0) << app.Stderr();
    const std::string log = app.Stderr();
    // rfind picks each name's last row, so the office row must come after the last rows of both
    // vendor devices.
    EXPECT_GT(log.rfind("device row: Office NAS"), log.rfind("device row: quamber-b"));
    EXPECT_GT(log.rfind("device row: Office NAS"), log.rfind("device row: vorn-nas"));
    EXPECT_THAT(log, Not(HasSubstr("avahi daemon is not running")));
}

// File servers that WS-Discovery and NetBIOS find get their rows after the
// vendors' too; the settings' "sources" chooses what the window searches.
TEST_F(App, WindowListsLanSourcesAndFollowsTheSourcesSetting) {
    std::vector<std::unique_ptr<Process>> hosts;
    // Adds a host with one address, starts the LAN simulator there with the given options, and
    // waits for its "ready" line before going on.
    const auto lansim = [&](const char* host, const char* lan, const char* ip,
                            std::vector<std::string> args) {
        lab_.AddHost(host, lan, {ip});
        args.insert(args.begin(), {"/usr/bin/python3", LANSIM, "--address", ip});
        hosts.push_back(lab_.Start(host, args));
        ASSERT_TRUE(hosts.back()->WaitForOutput("ready", std::chrono::seconds(10)));
    };
    // A NetBIOS file server on LAN A and a WS-Discovery computer on LAN B.
    lansim("filer", "A", "198.51.100.50", {"--netbios", "ok", "--name", "FILER50"});
    lansim("pc", "B", "203.0.113.50", {"--wsd", "computer", "--name", "WSD50"});
    Process app({NASFINDER_APP}, Env("offscreen"));
    ASSERT_TRUE(WaitForStderr(app, "device row: FILER50 198.51.100.50 file server", 10))
        << app.Stderr();
    ASSERT_TRUE(WaitForStderr(app, "device row: WSD50 203.0.113.50 SIM-1", 10)) << app.Stderr();
    ASSERT_TRUE(WaitForStderr(app, "device row: quamber-b", 10));
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(std::chrono::seconds(10)), 0) << app.Stderr();
    const std::string log = app.Stderr();
    // The NetBIOS row comes after the vendor device's row.
    EXPECT_GT(log.rfind("device row: FILER50"), log.rfind("device row: quamber-b"));

    const std::string config = runtimeDir_ + "/config";
    testsupport::RunCommand({"mkdir", "-p", config + "/nasfinder"});
    // The second run reads a config that limits the sources to WS-Discovery only.
    std::ofstream(config + "/nasfinder/nasfinder.conf") << "[search]\nsources=wsd\n";
    std::vector<std::string> env = Env("offscreen");
    env.push_back("XDG_CONFIG_HOME=" + config);
    Process wsdOnly({NASFINDER_APP}, env);
    ASSERT_TRUE(WaitForStderr(wsdOnly, "device row: WSD50 203.0.113.50 SIM-1", 10))
        << wsdOnly.Stderr();
    // Gives the other sources time to produce rows that, with this setting, must not appear.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    wsdOnly.Signal(SIGTERM);
    EXPECT_EQ(wsdOnly.Wait(std::chrono::seconds(10)), 0) << wsdOnly.Stderr();
    EXPECT_THAT(wsdOnly.Stderr(), Not(HasSubstr("FILER50"))) << "NetBIOS was not chosen";
    EXPECT_THAT(wsdOnly.Stderr(), Not(HasSubstr("quamber-b"))) << "nor the vendors";
}

// A media server's name and model longer than the 31 bytes of a vendor
// record's field reach the window whole, accented letters and all.
TEST_F(App, WindowListsALongNameAndModelWhole) {
    REQUIRE_TOOLS("minidlnad");
    const std::string name = "Médiathèque de la famille à la maison DLNA 01";  // 45
    const std::string model = "Windows Media Connect compatible (MiniDLNA)";   // its default
    const std::string dir = runtimeDir_ + "/dlna";
    ASSERT_EQ(testsupport::RunCommand({"mkdir", "-p", dir + "/media", dir + "/db", dir + "/log"}),
              0);
    // minidlna serves on eth0 with the long friendly name; its media, database and log directories
    // all live under the runtime directory.
    std::ofstream(dir + "/minidlna.conf")
        << "network_interface=eth0\nport=8200\nfriendly_name=" << name << "\nmedia_dir=" << dir
        << "/media\ndb_dir=" << dir << "/db\nlog_dir=" << dir << "/log\n";
    lab_.AddHost("dlna", "A", {"198.51.100.70"});
    const auto minidlna = lab_.Start(
        "dlna", {"minidlnad", "-d", "-f", dir + "/minidlna.conf", "-P", dir + "/minidlna.pid"});
    ASSERT_TRUE(minidlna->WaitForOutput("HTTP listening on port", std::chrono::seconds(10)))
        << minidlna->Stdout();
    Process app({NASFINDER_APP}, Env("offscreen"));
    // The trailing newline requires the row to end right after the full model, with nothing cut or
    // added.
    EXPECT_TRUE(WaitForStderr(app, "device row: " + name + " 198.51.100.70 " + model + "\n", 10))
        << app.Stderr();
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(std::chrono::seconds(10)), 0) << app.Stderr();
}

// One window per user: a second start raises the first window and ends
// with status 0, without a search of its own; a socket file left behind by
// a window that is gone does not stop the next start.
TEST_F(App, SecondStartRaisesTheFirstWindowAndEndsWithZero) {
    const std::string socket = runtimeDir_ + "/nasfinder.window";
    // Binds a Unix socket at the window's socket path and exits, leaving a socket file with no
    // listener behind; the first start must still succeed.
    ASSERT_EQ(testsupport::RunCommand({"python3", "-c",
                                       "import socket,sys; socket.socket(socket.AF_UNIX)"
                                       ".bind(sys.argv[1])",
                                       socket}),
              0);
    Process first({NASFINDER_APP}, Env("offscreen"));
    ASSERT_TRUE(WaitForStderr(first, "applicationDidFinishLaunching", 10)) << first.Stderr();
    // Two later starts, each of which must end with status 0, say "already running" and open no
    // window.
    for (int start = 1; start <= 2; ++start) {
        Process second({NASFINDER_APP}, Env("offscreen"));
        EXPECT_EQ(second.Wait(std::chrono::seconds(10)), 0) << second.Stderr();
        EXPECT_THAT(second.Stderr(), HasSubstr("already running"));
        EXPECT_THAT(second.Stderr(), Not(HasSubstr("awakeFromNib"))) << "no window, no search";
    }
    // The first window must log the raise twice, once for each later start; the second find begins
    // after the first match.
    EXPECT_TRUE(testsupport::Eventually([&] {
        const std::string log = first.Stderr();
        const size_t once = log.find("another start: window raised");
        return once != std::string::npos &&
               log.find("another start: window raised", once + 1) != std::string::npos;
    })) << first.Stderr();
    ASSERT_TRUE(WaitForStderr(first, "device row: quamber-b", 10)) << "the first one searches on";
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(std::chrono::seconds(10)), 0) << first.Stderr();
}

TEST_F(App, RealWindowOnAnXDisplay) {
    REQUIRE_TOOLS("Xvfb", "xwininfo", "xprop", "import");
    // Starts Xvfb on a free display without TCP and waits until its socket file
    // /tmp/.X11-unix/X<n> exists.
    const std::string display = ":" + std::to_string(FreeDisplay());
    Process xvfb({"Xvfb", display, "-screen", "0", "1024x700x24", "-nolisten", "tcp"});
    ASSERT_TRUE(testsupport::Eventually(
        [&] { return access(("/tmp/.X11-unix/X" + display.substr(1)).c_str(), F_OK) == 0; },
        std::chrono::seconds(10)));

    std::vector<std::string> env = Env("xcb");
    env.push_back("DISPLAY=" + display);
    Process app({NASFINDER_APP}, env);
    ASSERT_TRUE(WaitForStderr(app, "device row: quamber-b", 10)) << app.Stderr();
    ASSERT_TRUE(WaitForStderr(app, "device row: vorn-nas", 10)) << app.Stderr();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let it paint
    // The window carries its own icon, and its class matches the desktop
    // entry's StartupWMClass (the first "NAS Finder" is Qt's leader window).
    std::string tree;
    testsupport::RunCommand({"xwininfo", "-display", display, "-root", "-tree"}, &tree);
    // Finds the tree line whose window name is "NAS Finder" and whose class begins with
    // "nasfinder".
    const size_t at = tree.find("\"NAS Finder\": (\"nasfinder\"");
    ASSERT_NE(at, std::string::npos) << tree;
    // The window id is the "0x…" token before that match, up to the next space.
    const std::string id = tree.substr(tree.rfind("0x", at),
                                       tree.find(' ', tree.rfind("0x", at)) - tree.rfind("0x", at));
    std::string props;
    // _NET_WM_ICON lists each icon size the window carries; both 48 and 128 pixel icons must be
    // there.
    testsupport::RunCommand({"xprop", "-display", display, "-id", id, "_NET_WM_ICON"}, &props);
    EXPECT_THAT(props, HasSubstr("Icon (48 x 48)")) << props.substr(0, 200);
    EXPECT_THAT(props, HasSubstr("Icon (128 x 128)"));
    // Saves a 640x420 crop from the top left of the screen to SCREENSHOT_PATH.
    EXPECT_EQ(testsupport::RunCommand({"import", "-display", display, "-window", "root", "-crop",
                                       "640x420+0+0", SCREENSHOT_PATH}),
              0);
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(std::chrono::seconds(10)), 0) << app.Stderr();
    ExpectFoundServedDevicesOnly(app);
    xvfb.Signal(SIGTERM);
    xvfb.Wait(std::chrono::seconds(5));
}

// Under a real X display: a WS-Discovery host switched on after the search
// phase gets its row at the end of the list without Refresh (from its Hello:
// neither it nor the devices hear a second search), and F5 sends a new
// search, which every simulated device counts.
TEST_F(App, WindowFollowsAfterThePhaseAndF5SearchesAgain) {
    REQUIRE_TOOLS("Xvfb", "xdotool");
    const std::string display = ":" + std::to_string(FreeDisplay());
    Process xvfb({"Xvfb", display, "-screen", "0", "1024x700x24", "-nolisten", "tcp"});
    ASSERT_TRUE(testsupport::Eventually(
        [&] { return access(("/tmp/.X11-unix/X" + display.substr(1)).c_str(), F_OK) == 0; },
        std::chrono::seconds(10)));
    std::vector<std::string> env = Env("xcb");
    env.push_back("DISPLAY=" + display);
    // Counts every "request broadcast from" line printed by each simulator; one search heard on
    // both LANs counts 2.
    const auto searches = [&] {
        size_t n = 0;
        for (const auto& sim : sims_) {
            const std::string out = sim->Stdout();
            for (size_t at = out.find("request broadcast from"); at != std::string::npos;
                 at = out.find("request broadcast from", at + 1)) {
                ++n;
            }
        }
        return n;
    };
    Process app({NASFINDER_APP}, env);
    ASSERT_TRUE(WaitForStderr(app, "device row: quamber-b", 10)) << app.Stderr();
    const size_t first = searches();
    EXPECT_EQ(first, 2u) << "one search, heard on both LANs";
    // Waits out the search phase; phaseRows is where the last "vListDevice.size()" line starts,
    // which marks the phase's end in the log.
    std::this_thread::sleep_for(std::chrono::seconds(15));  // the phase is over
    const size_t phaseRows = app.Stderr().rfind("vListDevice.size()");

    lab_.AddHost("late", "B", {"203.0.113.60"});
    const auto late = lab_.Start("late", {"/usr/bin/python3", LANSIM, "--address", "203.0.113.60",
                                          "--wsd", "computer", "--hello", "--name", "LATEPC"});
    // The late host on LAN B sends a WS-Discovery Hello when it starts.
    ASSERT_TRUE(late->WaitForOutput("hello", std::chrono::seconds(10)));
    ASSERT_TRUE(WaitForStderr(app, "device row: LATEPC 203.0.113.60", 10)) << app.Stderr();
    EXPECT_EQ(searches(), first) << "listed without a new search";
    // The late host received no probe, so its row came from the Hello alone.
    EXPECT_THAT(late->Stdout(), Not(HasSubstr("probe from")));
    const std::string log = app.Stderr();
    EXPECT_GT(log.find("device row: LATEPC"), phaseRows) << "added after the phase";
    // No "vListDevice.size()" line after phaseRows means the row was added without a new phase.
    EXPECT_EQ(log.find("vListDevice.size()", phaseRows + 1), std::string::npos)
        << "no new phase: " << log;

    std::string id;
    // xdotool prints one matching window id per line; the first one is used.
    testsupport::RunCommand({"env", "DISPLAY=" + display, "xdotool", "search", "--sync",
                             "--onlyvisible", "--name", "NAS Finder"},
                            &id);
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(testsupport::RunCommand({"env", "DISPLAY=" + display, "xdotool", "windowfocus",
                                       "--sync", id, "key", "F5"}),
              0);
    // F5 must bring two more requests, one per LAN.
    EXPECT_TRUE(
        testsupport::Eventually([&] { return searches() == first + 2; }, std::chrono::seconds(5)))
        << "F5 searches again: " << searches();
    // The new search also probes the late WS-Discovery host.
    EXPECT_TRUE(late->WaitForOutput("probe from 203.0.113.1", std::chrono::seconds(5)));
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(std::chrono::seconds(10)), 0) << app.Stderr();
    xvfb.Signal(SIGTERM);
    xvfb.Wait(std::chrono::seconds(5));
}

// How often `text` occurs in `log`.
size_t Count(const std::string& log, const std::string& text) {
    size_t n = 0;
    // Starting each search at at + 1 also counts matches that overlap.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

// Under a real X display, with a remembered box that does not answer (listed
// greyed below the boxes found): the box the user selects with the keyboard
// stays selected when, after F5, a new vendor device is listed above it; and
// file servers switched on after the search phase, whose Hello names no
// Types (a real wsdd, and lansim's), get their rows above it, as the
// terminal's --watch lists them. The window's log says what is selected.
TEST_F(App, TheSelectionStaysOnItsBoxAndEveryLaterBoxGetsItsRow) {
    REQUIRE_TOOLS("Xvfb", "xdotool", "wsdd");
    const std::string state = runtimeDir_ + "/state";
    testsupport::RunCommand({"mkdir", "-p", state + "/nasfinder"});
    // A remembered box that no simulator serves, so it stays unanswered and is listed below the
    // boxes found.
    std::ofstream(state + "/nasfinder/state.json")
        << R"({"version":1,"boxes":[{"mac":"02:00:00:00:00:77","ip":"198.51.100.77",)"
        << R"("name":"sleepy","product":"NAS-9","sources":["vendor"],"page":"",)"
        << R"("first_seen":"2026-01-01T00:00:00Z","last_seen":"2026-01-02T00:00:00Z"}]})";
    const std::string display = ":" + std::to_string(FreeDisplay());
    Process xvfb({"Xvfb", display, "-screen", "0", "1024x700x24", "-nolisten", "tcp"});
    ASSERT_TRUE(testsupport::Eventually(
        [&] { return access(("/tmp/.X11-unix/X" + display.substr(1)).c_str(), F_OK) == 0; },
        std::chrono::seconds(10)));
    std::vector<std::string> env = Env("xcb");
    env.push_back("DISPLAY=" + display);
    env.push_back("XDG_STATE_HOME=" + state);
    Process app({NASFINDER_APP}, env);
    // Waits up to 20 seconds until the log holds at least the given number of "search phase over"
    // lines.
    const auto phaseEnded = [&](size_t phases) {
        return testsupport::Eventually(
            [&] { return Count(app.Stderr(), "search phase over") >= phases; },
            std::chrono::seconds(20));
    };
    ASSERT_TRUE(WaitForStderr(app, "device row: sleepy 198.51.100.77", 10)) << app.Stderr();
    std::string id;
    testsupport::RunCommand({"env", "DISPLAY=" + display, "xdotool", "search", "--sync",
                             "--onlyvisible", "--name", "NAS Finder"},
                            &id);
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty());
    const auto keys = [&](const std::string& key) {
        return testsupport::RunCommand(
            {"env", "DISPLAY=" + display, "xdotool", "windowfocus", "--sync", id, "key", key});
    };
    ASSERT_TRUE(phaseEnded(1)) << app.Stderr();
    // The selection is set only after the first phase is over, so the remembered box is already
    // the last row.
    ASSERT_EQ(keys("ctrl+End"), 0);  // the table has the focus: its last row, the remembered box
    ASSERT_TRUE(WaitForStderr(app, "selected: sleepy 198.51.100.77", 5)) << app.Stderr();

    // F5 comes before the new vendor device starts, so that device answers the new search and is
    // listed above the selected box.
    ASSERT_EQ(keys("F5"), 0);
    lab_.AddHost("new", "A", {"198.51.100.12"});
    sims_.push_back(lab_.StartDevices(
        "new", {"--device", DeviceSpec("198.51.100.12", "Vorn", "new-vorn", "VN-1")}));
    ASSERT_TRUE(WaitForStderr(app, "device row: new-vorn 198.51.100.12", 10)) << app.Stderr();
    ASSERT_TRUE(phaseEnded(2)) << app.Stderr();
    // Where the last phase-over line starts; rows found later must come after it.
    const size_t phases = app.Stderr().rfind("search phase over");

    // Switched on after the phase: a Samba server's wsdd, and lansim's host.
    lab_.AddHost("samba", "B", {"203.0.113.30"});
    // A wsdd announcing the name "FILER" on LAN B.
    const auto wsdd =
        lab_.Start("samba", {"python3", "/usr/sbin/wsdd", "-i", "eth0", "-4", "-n", "FILER", "-w",
                             "HOME", "-U", "11111111-2222-3333-4444-555555555555"});
    lab_.AddHost("late", "B", {"203.0.113.60"});
    const auto late =
        lab_.Start("late", {"/usr/bin/python3", LANSIM, "--address", "203.0.113.60", "--wsd",
                            "computer", "--hello", "--hello-without-types", "--name", "LATEPC"});
    ASSERT_TRUE(late->WaitForOutput("hello", std::chrono::seconds(10)));
    EXPECT_TRUE(WaitForStderr(app, "device row: LATEPC 203.0.113.60", 10)) << app.Stderr();
    // A Hello without Types makes the window probe the host to learn what it is.
    EXPECT_TRUE(late->WaitForOutput("probe from", std::chrono::seconds(1)))
        << "asked what it is: " << late->Stdout();
    // wsdd answers nothing for seconds here (a name lookup of its own stalls).
    EXPECT_TRUE(WaitForStderr(app, "device row: FILER 203.0.113.30", 30)) << app.Stderr();
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(std::chrono::seconds(10)), 0) << app.Stderr();
    const std::string log = app.Stderr();
    EXPECT_GT(log.find("device row: FILER"), phases) << "after the phase";
    EXPECT_GT(log.find("device row: LATEPC"), phases) << "after the phase";
    // Every line that names a selection names sleepy (none while the table
    // was empty after F5), whatever came above it.
    std::vector<std::string> selections;
    // Collects every "selected: …" line up to its newline.
    for (size_t at = log.find("selected: "); at != std::string::npos;
         at = log.find("selected: ", at + 1)) {
        selections.push_back(log.substr(at, log.find('\n', at) - at));
    }
    // Selected at first, "none" while the table was empty after F5, then the same box again after
    // new rows came above it.
    EXPECT_EQ(selections,
              (std::vector<std::string>{"selected: sleepy 198.51.100.77", "selected: none",
                                        "selected: sleepy 198.51.100.77"}));
    xvfb.Signal(SIGTERM);
    xvfb.Wait(std::chrono::seconds(5));
}

}  // namespace
