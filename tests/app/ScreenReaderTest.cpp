// The real window driven as a screen reader drives it: through the
// accessibility bus (AT-SPI), on a private X display and session bus, on the
// simulated network with a vendor's device and a real Samba box. The driver
// (screen_reader.py, on pyatspi) listens before the window starts, as a
// screen reader does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "Netlab.h"
#include "Process.h"
#include "SambaBox.h"
#include "Tools.h"
#include "XDisplay.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::Process;

// A directory of the test's own, removed with it.
struct PrivateDir {
    PrivateDir() {
        char tmpl[] = "/tmp/nasfinder-a11y-XXXXXX";
        if (mkdtemp(tmpl) != nullptr) path = tmpl;
    }
    ~PrivateDir() { testsupport::RunCommand({"rm", "-rf", path}); }
    std::string path;
};

// The rows found by the names the bus gives them; the Samba box selected
// and its Details opened through the bus, the shares read from the dialog's
// list; the end of the search, with how many boxes were found, and the
// dialog's answer heard as notifications.
TEST(ScreenReader, FindsSelectsAndOpensTheDetailsOfASambaBoxThroughTheBus) {
    REQUIRE_TOOLS("Xvfb", "dbus-daemon", "at-spi-bus-launcher", "nmbd", "smbd");
    {
        // python3-pyatspi (the driver's library) has no program to ask for.
        std::string missing;
        if (testsupport::RunCommand({"/usr/bin/python3", "-c", "import pyatspi"}, &missing) != 0) {
            if (testsupport::UnderCi()) FAIL() << "missing: python3-pyatspi";
            GTEST_SKIP() << "not installed: python3-pyatspi (scripts/test installs it)";
        }
    }
    testsupport::Netlab lab;
    lab.AddHost("vorn", "A", {"198.51.100.10"});
    auto sim = lab.StartDevices(
        "vorn", {"--device", testsupport::DeviceSpec("198.51.100.10", "Vorn", "vorn-nas", "V4")});
    testsupport::SambaBox samba(lab, "smb", "A", "198.51.100.50", "GUESTBOX",
                                testsupport::kSambaGuest);
    ASSERT_TRUE(samba.ready()) << samba.Output();

    PrivateDir dir;
    ASSERT_FALSE(dir.path.empty());
    testsupport::RunCommand({"mkdir", "-p", dir.path + "/config/nasfinder", dir.path + "/state"});
    // No DNS-SD: no avahi daemon belongs to this test.
    std::ofstream(dir.path + "/config/nasfinder/nasfinder.conf") << "[search]\nmdns=false\n";
    std::string display;
    auto xvfb = testsupport::StartXvfb(display);
    ASSERT_NE(xvfb, nullptr);
    const std::string bus = "unix:path=" + dir.path + "/bus";
    Process session({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus});
    ASSERT_TRUE(testsupport::Eventually(
        [&] { return access((dir.path + "/bus").c_str(), F_OK) == 0; }, std::chrono::seconds(10)));
    // The accessibility bus lives in the runtime directory (never a shared
    // one under ~/.cache); the window and the driver find it through the
    // session bus.
    const std::vector<std::string> env = {"DISPLAY=" + display,
                                          "DBUS_SESSION_BUS_ADDRESS=" + bus,
                                          "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent",
                                          "XDG_RUNTIME_DIR=" + dir.path,
                                          "XDG_CONFIG_HOME=" + dir.path + "/config",
                                          "XDG_STATE_HOME=" + dir.path + "/state",
                                          "LANGUAGE=en",
                                          "QT_QPA_PLATFORM=xcb",
                                          "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
                                          "QT_LOGGING_RULES=nasfinder.window.info=true"};
    Process driver({"/usr/bin/python3", SCREEN_READER, "--ended", "The search has ended", "--host",
                    "GUESTBOX", "--details", "Details…"},
                   env);
    ASSERT_TRUE(driver.WaitForOutput("ready", std::chrono::seconds(15)))
        << driver.Stdout() << driver.Stderr();
    Process app({NASFINDER_APP}, env);
    const int status = driver.Wait(std::chrono::seconds(45));
    const std::string heard = driver.Stdout();
    app.Signal(SIGTERM);
    EXPECT_EQ(app.Wait(std::chrono::seconds(10)), 0) << app.Stderr();
    session.Signal(SIGTERM);
    session.Wait(std::chrono::seconds(5));
    xvfb->Signal(SIGTERM);
    xvfb->Wait(std::chrono::seconds(5));

    EXPECT_EQ(status, 0) << heard << driver.Stderr() << app.Stderr();
    EXPECT_THAT(heard, HasSubstr("heard: The search has ended: 2 storage devices found.\n"));
    EXPECT_THAT(heard, HasSubstr("row: vorn-nas\n"));
    EXPECT_THAT(heard, HasSubstr("row: GUESTBOX\n"));
    // A row selected through the bus is the chosen row: Details is on for it.
    EXPECT_THAT(heard, HasSubstr("details: on\n"));
    EXPECT_THAT(heard, HasSubstr("dialog: Details of GUESTBOX\n"));
    EXPECT_THAT(heard, HasSubstr("list: Shares\n"));
    // The comment's control bytes escaped (SafeText), the hidden share left out.
    EXPECT_THAT(heard, HasSubstr("share: Photos — Family \\x1b[31mphotos\\x07\n"));
    EXPECT_THAT(heard, HasSubstr("share: Backups\n"));
    EXPECT_THAT(heard, Not(HasSubstr("Secret$")));
    EXPECT_THAT(heard, HasSubstr("heard: Shares a guest may open: Photos, Backups\n"));
}

}  // namespace
