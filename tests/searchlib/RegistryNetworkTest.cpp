// The registry over the real engine on the simulated network: goodbyes that
// other hosts forge, next to the device's own. The registry's list is read
// right after each delivery, so no test here waits for a fixed time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "DeliveryLog.h"
#include "Netlab.h"
#include "Process.h"
#include "SearchDeviceLib/ShowLog/ShowLog.h"
#include "searchlib/DeviceSearchInterface.h"

namespace {

using testsupport::DeliveryLog;
using testsupport::DeviceSpec;
using testsupport::Eventually;
using testsupport::Process;

class RegistryNetwork : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/registrylog-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        logDir_ = std::string(tmpl) + "/";
        SearchDeviceShowLog::io_log_set_console_enabled(false);
        reg_.SetReportStream(nullptr);
        reg_.DeviceSearchDllInit(DeliveryLog::Callback, true, logDir_.c_str(), false);
    }
    void TearDown() override {
        reg_.DeviceSearchDllExit();
        testsupport::RunCommand({"rm", "-rf", logDir_});
    }
    std::unique_ptr<Process> Sim(const std::string& host, const std::string& lan,
                                 const std::string& ip, const std::string& id,
                                 std::vector<std::string> args) {
        lab_.AddHost(host, lan, {ip});
        args.insert(args.begin(), {"--device", DeviceSpec(ip, "VORN", host, "NAS", id)});
        return lab_.StartDevices(host, args);
    }
    std::vector<std::string> Listed() {
        std::vector<deviceinfo> list;
        reg_.GetDeviceList(list);
        std::vector<std::string> ips;
        for (const deviceinfo& d : list) ips.emplace_back(d.ip);
        return ips;
    }
    bool LogHas(const std::string& text) const {
        return Eventually(
            [&] {
                return testsupport::ReadFile(SearchDeviceShowLog::io_log_current_path())
                           .find(text) != std::string::npos;
            },
            std::chrono::seconds(20));
    }
    // Waits for a delivery of this type from this address.
    static bool Delivered(const std::string& ip, int type) {
        return Eventually(
            [&] {
                for (const auto& d : DeliveryLog::Instance().Snapshot()) {
                    if (ip == d.record.ip && d.record.type == type) return true;
                }
                return false;
            },
            std::chrono::seconds(20));
    }

    CDeviceSearchInterface& reg_ = *CDeviceSearchInterface::GetInstance();
    testsupport::Netlab lab_;
    std::string logDir_;
};

TEST_F(RegistryNetwork, ForgedGoodbyesChangeNothingAndTheDevicesOwnRemovesIt) {
    // The victim announces itself once and answers no search, so nothing but
    // a goodbye could take it off the list during the test.
    auto victim = Sim("victim", "A", "198.51.100.10", "victim", {"--answer", "none"});
    ASSERT_TRUE(Delivered("198.51.100.10", kDeviceTypeAlive));
    ASSERT_EQ(Listed(), std::vector<std::string>{"198.51.100.10"});

    // SSDP byebye with the victim's USN from another host of the same LAN.
    auto byebye = Sim("f1", "A", "198.51.100.11", "victim",
                      {"--answer", "none", "--announce", "ssdp:byebye"});
    ASSERT_TRUE(Delivered("198.51.100.11", kDeviceTypeGoodbye));
    EXPECT_EQ(Listed(), std::vector<std::string>{"198.51.100.10"});

    // The same, with a LOCATION that names the victim: the sender's own
    // goodbye, which removes nothing.
    const std::string lying =
        "NOTIFY * HTTP/1.1\\r\\nLOCATION: http://198.51.100.10:5000/d.xml\\r\\n"
        "NT: upnp:rootdevice\\r\\nNTS: ssdp:byebye\\r\\n"
        "SERVER: YORA/2.0, UPnP/1.0, VORN/victim/NAS/fw\\r\\n"
        "USN: uuid:victim::upnp:rootdevice\\r\\n\\r\\n";
    auto lyingByebye = Sim("f2", "A", "198.51.100.12", "victim",
                           {"--answer", "none", "--notify", lying, "--announce", "ssdp:byebye"});
    ASSERT_TRUE(Delivered("198.51.100.12", kDeviceTypeGoodbye));
    EXPECT_TRUE(LogHas("LOCATION of 198.51.100.12 names 198.51.100.10, the sender's address"));
    EXPECT_EQ(Listed(), std::vector<std::string>{"198.51.100.10"});

    // A 148-byte answer of type 4 with the victim's id from another host.
    auto typeFour = Sim("f3", "A", "198.51.100.13", "victim",
                        {"--answer", "broadcast", "--broadcast-type", "4", "--announce", ""});
    reg_.SendSearchDeviceCommand(nullptr);
    ASSERT_TRUE(Delivered("198.51.100.13", kDeviceTypeGoodbye));
    EXPECT_EQ(Listed(), std::vector<std::string>{"198.51.100.10"});

    // The device's own goodbye still removes it at once.
    victim->Signal(SIGTERM);
    ASSERT_TRUE(Delivered("198.51.100.10", kDeviceTypeGoodbye));
    EXPECT_TRUE(Listed().empty());
}

// A host whose announcements name another device's address gets a row of
// its own; the device's row keeps its text, and its own goodbye still
// removes it.
TEST_F(RegistryNetwork, LocationNamingAnotherHostCannotTakeOverItsRow) {
    auto victim = Sim("victim", "A", "198.51.100.10", "victim", {"--answer", "none"});
    ASSERT_TRUE(Delivered("198.51.100.10", kDeviceTypeAlive));
    const std::string takeover =
        "NOTIFY * HTTP/1.1\\r\\nLOCATION: http://198.51.100.10:5000/d.xml\\r\\n"
        "NT: upnp:rootdevice\\r\\nNTS: ssdp:alive\\r\\n"
        "SERVER: YORA/2.0, UPnP/1.0, VORN/intruder/FAKE/fw\\r\\n"
        "USN: uuid:intruder::upnp:rootdevice\\r\\n\\r\\n";
    auto intruder =
        Sim("f1", "A", "198.51.100.66", "intruder", {"--answer", "none", "--notify", takeover});
    ASSERT_TRUE(Delivered("198.51.100.66", kDeviceTypeAlive));
    EXPECT_EQ(Listed(), (std::vector<std::string>{"198.51.100.10", "198.51.100.66"}));
    std::vector<deviceinfo> list;
    reg_.GetDeviceList(list);
    EXPECT_STREQ(list.front().host, "victim") << "the device's row keeps its own text";
    victim->Signal(SIGTERM);
    ASSERT_TRUE(Delivered("198.51.100.10", kDeviceTypeGoodbye));
    EXPECT_EQ(Listed(), std::vector<std::string>{"198.51.100.66"});
}

TEST_F(RegistryNetwork, BroadcastGoodbyeFromTheDeviceItselfRemovesIt) {
    auto device =
        Sim("nas", "A", "198.51.100.20", "nas-1", {"--answer", "broadcast", "--announce", ""});
    reg_.SendSearchDeviceCommand(nullptr);
    ASSERT_TRUE(Delivered("198.51.100.20", kDeviceTypeSearchAnswer));
    ASSERT_EQ(Listed(), std::vector<std::string>{"198.51.100.20"});
    device->Signal(SIGKILL);
    device->Wait(std::chrono::seconds(5));

    auto leaving = lab_.StartDevices(
        "nas", {"--device", DeviceSpec("198.51.100.20", "VORN", "nas", "NAS", "nas-1"), "--answer",
                "broadcast", "--broadcast-type", "4", "--announce", ""});
    reg_.SendSearchDeviceCommand(nullptr);
    ASSERT_TRUE(Delivered("198.51.100.20", kDeviceTypeGoodbye));
    EXPECT_TRUE(Listed().empty());
}

}  // namespace
