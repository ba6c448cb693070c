// The engine end to end: real sockets on the simulated network (finder with
// lanA 198.51.100.1 as default route and lanB 203.0.113.1), simulated
// devices, the three entry points and one recording callback. Each test runs
// in a process and a network of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <boost/asio.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DeliveryLog.h"
#include "Netlab.h"
#include "Process.h"
#include "SearchDeviceLib/Common/SearchDeviceOpt.h"
#include "SearchDeviceLib/SearchDeviceHandle/SearchDeviceClient.h"
#include "SearchDeviceLib/SearchDeviceThread/SearchDeviceThread.h"
#include "SearchDeviceLib/ShowLog/ShowLog.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::DeliveryLog;
using testsupport::DeviceSpec;
using testsupport::Eventually;
using testsupport::Process;

// The port in a delivery tells which worker made it: 67 the broadcast worker, 1900 the shared SSDP
// worker, and per-address workers use 1530, 1550, 1570 and so on, as the tests below expect.
constexpr int kBroadcastPort = 67;
constexpr int kSsdpPort = 1900;

// A wait for an event ends as soon as the event happens; the bound only ends
// a test that would otherwise hang, so it leaves room for a loaded machine
// under the sanitizers (the simulated devices are programs of their own).
constexpr std::chrono::seconds kPatience(30);

// Waits until at least n deliveries have this ip (and, if port > 0, this port).
bool Delivered(const std::string& ip, size_t n, int port = 0) {
    // Port 0 counts the ip's deliveries on every port. Eventually returns false once kPatience
    // runs out, so an ASSERT on it ends the test instead of hanging.
    return Eventually([&] { return DeliveryLog::Instance().CountFor(ip, port) >= n; }, kPatience);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping hits count: "aa" in "aaa"
    // gives 2.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Engine : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/enginelog-XXXXXX";
        // Each test gets a log directory of its own, removed in TearDown.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        logDir_ = std::string(tmpl) + "/";
        // Sends the console copy of the log nowhere; the tests read only the log file through
        // Log().
        SearchDeviceShowLog::io_log_set_console(fopen("/dev/null", "w"));
    }
    void TearDown() override {
        // Tests that call search_dll_exit themselves clear started_, so exit does not run a second
        // time here.
        if (started_) search_dll_exit();
        // Runs after exit, so the log is closed before its directory goes.
        ASSERT_EQ(system(("rm -rf '" + logDir_ + "'").c_str()), 0);
    }

    void Start(bool multi) {
        // Every record is handed to DeliveryLog::Callback; multi true adds a worker per local
        // address beside the broadcast and SSDP workers.
        search_dll_init(DeliveryLog::Callback, true, logDir_.c_str(), multi);
        started_ = true;
    }
    // One search by every worker the engine runs.
    static void Search() { SendMessageToDevice(nullptr); }

    std::string Log() const {
        // Reads the whole file on each call, so a poll sees the lines written since the last one.
        return testsupport::ReadFile(SearchDeviceShowLog::io_log_current_path());
    }
    size_t LogCount(const std::string& text) const {
        const std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    bool WaitForLog(const std::string& text, size_t n = 1) const {
        return Eventually([&] { return LogCount(text) >= n; }, kPatience);
    }
    // Waits until worker `port` has received a datagram from each of
    // `senders` and its loop is back in its receive: every datagram it had
    // received by then has been handled, delivered or dropped. (The receive
    // loop logs "Recive ... IP" before it hands a datagram on, and "Wait" when
    // the handler has returned.)
    bool WaitUntilHandled(int port, const std::vector<std::string>& senders) const {
        const std::string worker = "SendThread " + std::to_string(port) + " : ";
        const std::string received = worker + "Recive Socket Protocol IP : ";
        const std::string waiting = worker + "Wait Reciver Socket Protocol Info";
        return Eventually(
            [&] {
                const std::string log = Log();
                for (const std::string& ip : senders) {
                    if (log.find(received + ip + ",") == std::string::npos) return false;
                }
                const size_t lastWait = log.rfind(waiting);
                // With an empty senders list, rfind(received) may be npos, and no position is
                // greater than npos, so the wait then never succeeds.
                return lastWait != std::string::npos && lastWait > log.rfind(received);
            },
            kPatience);
    }
    // A device host with one simulated device answering with these options.
    std::unique_ptr<Process> Device(const std::string& host, const std::string& lan,
                                    const std::string& ip, std::vector<std::string> args,
                                    const std::string& vendor = "VORN") {
        lab_.AddHost(host, lan, {ip});
        // The device spec goes first and the test's own options follow it; the device takes the
        // host name, and "NAS-" plus it as its other name.
        args.insert(args.begin(), {"--device", DeviceSpec(ip, vendor, host, "NAS-" + host)});
        return lab_.StartDevices(host, args);
    }
    static std::vector<testsupport::Delivery> From(const std::string& ip, int port = 0) {
        std::vector<testsupport::Delivery> out;
        for (const auto& d : DeliveryLog::Instance().Snapshot()) {
            // Keeps delivery order, so front() is the first record from that address and back()
            // the latest.
            if (ip == d.record.ip && (port == 0 || port == d.port)) out.push_back(d);
        }
        return out;
    }

    testsupport::Netlab lab_;
    std::string logDir_;
    bool started_ = false;
};

// --- broadcast search ------------------------------------------------------

TEST_F(Engine, BroadcastAnswerBecomesTheRecord) {
    // Without multi there are only the broadcast worker on 67 and the SSDP worker on 1900.
    Start(false);
    auto dev = Device("nas", "A", "198.51.100.10",
                      {"--answer", "broadcast", "--broadcast-type", "2", "--broadcast-text",
                       "id=A1&host=" + std::string(40, 'h') + "&vendor=xyz&product=box"});
    auto noVendor = Device("plain", "A", "198.51.100.11",
                           {"--answer", "broadcast", "--broadcast-text", "id=B2&host=p&product=q"});
    Search();
    ASSERT_TRUE(Delivered("198.51.100.10", 1, kBroadcastPort));
    ASSERT_TRUE(Delivered("198.51.100.11", 1, kBroadcastPort))
        << "a missing vendor is still delivered";

    const deviceinfo rec = From("198.51.100.10", kBroadcastPort).front().record;
    EXPECT_STREQ(rec.id, "A1");
    // The 40-character host comes back as 31 'h's, the most a 32-byte field holds with its NUL.
    EXPECT_EQ(std::string(rec.host), std::string(31, 'h'));
    EXPECT_STREQ(rec.factory, "xyz") << "the engine does not upper-case";
    EXPECT_STREQ(rec.product, "box");
    EXPECT_STREQ(rec.extra, "");
    EXPECT_STREQ(rec.version, "");
    EXPECT_EQ(rec.type, 2);
    EXPECT_EQ(rec.life, 60);
    // A broadcast text without a vendor key leaves factory empty, yet the record is still
    // delivered.
    EXPECT_STREQ(From("198.51.100.11", kBroadcastPort).front().record.factory, "");
    // The device heard one 148-byte request on port 67 from lanA's address, the default route's
    // LAN.
    EXPECT_THAT(dev->Stdout(), HasSubstr("request broadcast from 198.51.100.1:67 len=148"));
}

TEST_F(Engine, BroadcastIgnoresWrongLengthAndWrongOp) {
    Start(false);
    const std::vector<std::string> quiet = {"--answer", "broadcast", "--announce", ""};
    auto with = [&](std::initializer_list<std::string> more) {
        std::vector<std::string> args = quiet;
        args.insert(args.end(), more);
        return args;
    };
    // Lengths 147 and 149 and op 11 each differ from a good answer in one way only.
    auto shortOne = Device("short", "A", "198.51.100.11", with({"--broadcast-length", "147"}));
    auto longOne = Device("long", "A", "198.51.100.12", with({"--broadcast-length", "149"}));
    auto request = Device("req", "A", "198.51.100.13", with({"--broadcast-op", "11"}));
    auto good = Device("good", "A", "198.51.100.10", quiet);
    Search();
    // The good device's delivery comes first; the log waits below then show that each bad datagram
    // arrived.
    ASSERT_TRUE(Delivered("198.51.100.10", 1));
    ASSERT_TRUE(WaitForLog("SendThread 67 : Recive IP : 198.51.100.13 is not Device "));
    ASSERT_TRUE(WaitForLog("Recive Socket Protocol IP : 198.51.100.12, nLen : 149"));
    ASSERT_TRUE(WaitForLog("Recive Socket Protocol IP : 198.51.100.11, nLen : 147"));
    EXPECT_EQ(DeliveryLog::Instance().Count(), 1u);
    // The good answer and the op-11 one are both 148 bytes, so the handler runs twice and rejects
    // the op-11 one; the 147 and 149-byte datagrams never reach it.
    EXPECT_EQ(LogCount("Handle Broadcast Recive Information  "), 2u)
        << "only the 148-byte datagrams reach the broadcast handler";
}

TEST_F(Engine, BroadcastDuplicateDeliveredOnceThenAgainAfterTheNextSearch) {
    Start(false);
    auto dev = Device("nas", "A", "198.51.100.10",
                      {"--answer", "broadcast", "--announce", "", "--repeat", "2"});
    Search();
    // The "Fail" line means the repeated second answer has been handled, so the count that follows
    // cannot still grow from it.
    ASSERT_TRUE(WaitForLog("SendThread 67 : Handle Broadcast Recive Information Fail "));
    EXPECT_EQ(DeliveryLog::Instance().CountFor("198.51.100.10"), 1u);
    // After a new search the same answer is delivered again: two deliveries, and one refused
    // repeat per search.
    Search();
    ASSERT_TRUE(WaitForLog("SendThread 67 : Handle Broadcast Recive Information Fail ", 2));
    EXPECT_EQ(DeliveryLog::Instance().CountFor("198.51.100.10"), 2u);
}

// --- SSDP search -----------------------------------------------------------

const char kExampleResponse[] =
    "HTTP/1.1 200 OK\\r\\nLOCATION: http://192.168.1.10:80/desc.xml\\r\\n"
    "SERVER: YORA/2.0, x, a/b/c/d\\r\\nUSN: uuid:abc::upnp:rootdevice\\r\\n\\r\\n";

TEST_F(Engine, SsdpResponseOfATypicalAnswer) {
    Start(false);
    auto dev = Device("nas", "A", "198.51.100.10",
                      {"--answer", "ssdp", "--announce", "", "--ssdp-response", kExampleResponse});
    Search();
    // Its LOCATION names another host: the record takes the sender's address.
    ASSERT_TRUE(Delivered("198.51.100.10", 1, kSsdpPort));
    EXPECT_EQ(DeliveryLog::Instance().CountFor("192.168.1.10"), 0u);
    const deviceinfo rec = From("198.51.100.10").front().record;
    // SERVER "YORA/2.0, x, a/b/c/d" gives version 2.0 and then factory a, host b, product c and
    // extra d from the third part; the USN "uuid:abc::..." gives id abc.
    EXPECT_STREQ(rec.id, "abc");
    EXPECT_STREQ(rec.version, "2.0");
    EXPECT_STREQ(rec.factory, "a");
    EXPECT_STREQ(rec.host, "b");
    EXPECT_STREQ(rec.product, "c");
    EXPECT_STREQ(rec.extra, "d");
    EXPECT_EQ(rec.type, 1);
    EXPECT_THAT(dev->Stdout(), HasSubstr("request ssdp from 198.51.100.1:1900"));
}

TEST_F(Engine, SsdpNotifyKinds) {
    Start(false);
    auto alive = Device("alive", "A", "198.51.100.10", {"--answer", "none"});
    auto other =
        Device("other", "A", "198.51.100.11", {"--answer", "none", "--announce", "ssdp:update"});
    ASSERT_TRUE(Delivered("198.51.100.10", 1, kSsdpPort));
    ASSERT_TRUE(Delivered("198.51.100.11", 1, kSsdpPort));
    // As these tests expect, the type tells the message: 1 a search answer, 2 an ssdp:alive
    // NOTIFY, 0 another NTS, 4 ssdp:byebye.
    EXPECT_EQ(From("198.51.100.10").back().record.type, 2);
    EXPECT_EQ(From("198.51.100.11").back().record.type, 0) << "another NTS is still delivered";
    alive->Signal(SIGTERM);  // says ssdp:byebye
    ASSERT_TRUE(Delivered("198.51.100.10", 2, kSsdpPort));
    EXPECT_EQ(From("198.51.100.10").back().record.type, 4);
}

TEST_F(Engine, SsdpDropsForeignAndMalformedMessages) {
    Start(false);
    const std::string good =
        "HTTP/1.1 200 OK\\r\\nSERVER: YORA/1, t, VORN/h/p\\r\\nUSN: uuid:ID::x\\r\\n\\r\\n";
    // One fault each: a SERVER without YORA, no USN, a USN without "::", text that is no HTTP, and
    // below a NOTIFY whose NT is not the root device.
    const struct {
        const char* host;
        const char* ip;
        std::string response;
    } bad[] = {
        {"noyora", "198.51.100.11",
         "HTTP/1.1 200 OK\\r\\nSERVER: Linux/5, UPnP/1.0, x\\r\\nUSN: uuid:a::b\\r\\n\\r\\n"},
        {"nousn", "198.51.100.12", "HTTP/1.1 200 OK\\r\\nSERVER: YORA/1, t, VORN/h/p\\r\\n\\r\\n"},
        {"nocolons", "198.51.100.13",
         "HTTP/1.1 200 OK\\r\\nSERVER: YORA/1, t, VORN/h/p\\r\\nUSN: uuid:abc\\r\\n\\r\\n"},
        {"garbage", "198.51.100.14", "YORA%00%01%02 garbage\\r\\n"},
    };
    std::vector<std::unique_ptr<Process>> sims;
    for (const auto& b : bad) {
        sims.push_back(
            Device(b.host, "A", b.ip,
                   {"--answer", "ssdp", "--announce", "", "--ssdp-response", b.response}));
    }
    const std::string notifyNoRoot =
        "NOTIFY * HTTP/1.1\\r\\nNT: upnp:device\\r\\nNTS: ssdp:alive\\r\\n"
        "SERVER: YORA/1, t, VORN/h/p\\r\\nUSN: uuid:nr::upnp:device\\r\\n\\r\\n";
    sims.push_back(
        Device("noroot", "A", "198.51.100.15", {"--answer", "none", "--notify", notifyNoRoot}));
    auto sentinel = Device("good", "A", "198.51.100.10",
                           {"--answer", "ssdp", "--announce", "", "--ssdp-response", good});
    Search();
    // The good device is only the first sign; WaitUntilHandled then makes sure the SSDP worker has
    // handled every bad datagram before the count is read.
    ASSERT_TRUE(Delivered("198.51.100.10", 1));
    ASSERT_TRUE(WaitUntilHandled(kSsdpPort, {"198.51.100.11", "198.51.100.12", "198.51.100.13",
                                             "198.51.100.14", "198.51.100.15"}));
    EXPECT_EQ(DeliveryLog::Instance().Count(), 1u);
}

TEST_F(Engine, SsdpThreeIdenticalResponsesDeliverTheFirstAndTheThird) {
    Start(false);
    auto dev = Device("nas", "A", "198.51.100.10",
                      {"--answer", "ssdp", "--announce", "", "--repeat", "3"});
    Search();
    // All three answers are handled before the count; exactly one of them is refused as an old
    // device, so the third, identical to the first, is delivered again.
    ASSERT_TRUE(WaitForLog("Handle Mulitcast Recive Information  ", 3));
    ASSERT_TRUE(Delivered("198.51.100.10", 2));
    EXPECT_EQ(
        LogCount(
            "SendThread 1900 : Handle Mulitcast Recive Information Fail : Old Device, type = 1 "),
        1u);
    EXPECT_EQ(DeliveryLog::Instance().CountFor("198.51.100.10"), 2u);
}

// Whatever LOCATION names, the record's address is the sender's.
TEST_F(Engine, SsdpRecordTakesTheSendersAddress) {
    Start(false);
    const std::string tmpl =
        "HTTP/1.1 200 OK\\r\\nLOCATION: {extra}\\r\\nSERVER: YORA/1, t, VORN/{host}/p\\r\\n"
        "USN: uuid:{id}::x\\r\\nEXT: a:b\\r\\n\\r\\n";
    const struct {
        const char* host;
        const char* ip;
        const char* location;
        const char* expectIp;
    } rows[] = {
        {"portless", "198.51.100.11", "http://198.51.100.99/desc.xml", "198.51.100.11"},
        {"bare", "198.51.100.12", "http://198.51.100.98", "198.51.100.12"},
        {"name", "198.51.100.13", "http://nas.local:5000/", "198.51.100.13"},
        {"inject", "198.51.100.14", "http://1.2.3.4@evil.example/", "198.51.100.14"},
        {"loopback", "198.51.100.15", "http://127.0.0.1/", "198.51.100.15"},
        {"zero", "198.51.100.16", "http://0.0.0.0:80/", "198.51.100.16"},
        {"bcast", "198.51.100.17", "http://255.255.255.255/", "198.51.100.17"},
        {"group", "198.51.100.18", "http://224.0.0.1/", "198.51.100.18"},
    };
    std::vector<std::unique_ptr<Process>> sims;
    for (const auto& r : rows) {
        lab_.AddHost(r.host, "A", {r.ip});
        // The device spec carries each row's LOCATION as extra, for the template's {extra}; {id}
        // and {host} come from the row's host name.
        sims.push_back(lab_.StartDevices(
            r.host, {"--device",
                     std::string("ip=") + r.ip + ",id=" + r.host + ",host=" + r.host +
                         ",extra=" + r.location,
                     "--answer", "ssdp", "--announce", "", "--ssdp-response", tmpl}));
    }
    Search();
    for (const auto& r : rows) {
        EXPECT_TRUE(Delivered(r.expectIp, 1)) << r.host;
    }
    // Not one address named in a LOCATION, loopback, zero, broadcast or group, ever becomes a
    // record.
    for (const char* never : {"127.0.0.1", "0.0.0.0", "255.255.255.255", "224.0.0.1"}) {
        EXPECT_EQ(DeliveryLog::Instance().CountFor(never), 0u) << never;
    }
}

// --- routing on a two-LAN host, per-interface workers ----------------------

TEST_F(Engine, BroadcastAndGroupJoinReachTheDefaultRouteLanOnly) {
    Start(false);
    auto a = Device("a", "A", "198.51.100.10", {});
    auto b = Device("b", "B", "203.0.113.10", {});
    Search();
    ASSERT_TRUE(Delivered("198.51.100.10", 1, kBroadcastPort));
    ASSERT_TRUE(Delivered("198.51.100.10", 1, kSsdpPort));
    ASSERT_TRUE(a->WaitForOutput("request ssdp from 198.51.100.1:1900", kPatience));
    // The absence of a request cannot be waited for, so the test gives a late datagram 300 ms to
    // show up first.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_THAT(b->Stdout(), Not(HasSubstr("request"))) << "LAN B hears neither search";
    EXPECT_EQ(DeliveryLog::Instance().CountFor("203.0.113.10"), 0u)
        << "not even its NOTIFY: the group was joined on LAN A only";
}

TEST_F(Engine, PerInterfaceWorkersSearchEachLanFromItsOwnAddress) {
    Start(true);
    auto a = Device("a", "A", "198.51.100.10", {"--answer", "ssdp", "--announce", ""});
    auto b = Device("b", "B", "203.0.113.10", {"--answer", "ssdp", "--announce", ""});
    Search();
    // The first local address, lanA's, gets port 1530 and lanB's gets 1550; each device answers
    // only the worker on its own LAN.
    ASSERT_TRUE(Delivered("203.0.113.10", 1, 1550));
    ASSERT_TRUE(Delivered("198.51.100.10", 1, 1530));
    EXPECT_THAT(b->Stdout(), HasSubstr("request ssdp from 203.0.113.1:1550"));
    EXPECT_THAT(a->Stdout(), HasSubstr("request ssdp from 198.51.100.1:1530"));
    EXPECT_THAT(b->Stdout(), Not(HasSubstr("198.51.100.1"))) << "LAN A's searches stay on LAN A";

    search_worker_state st{};
    // Worker indexes are 0 broadcast, 1 SSDP, then one per address, so index 3 is lanB's worker
    // and index 4 does not exist.
    ASSERT_EQ(search_dll_worker_state(3, &st), 1);
    EXPECT_EQ(st.port, 1550);
    EXPECT_STREQ(st.local_ip, "203.0.113.1");
    EXPECT_EQ(search_dll_worker_state(4, &st), 0) << "two local addresses, four workers";
}

// Without options the search broadcasts out of the default route's LAN only; the
// every_lan option adds one limited broadcast per other interface.
TEST_F(Engine, EveryLanOptionSendsTheBroadcastOutOfEachOtherLanOnce) {
    auto a = Device("a", "A", "198.51.100.10", {"--answer", "broadcast", "--announce", ""});
    auto b = Device("b", "B", "203.0.113.10", {"--answer", "broadcast", "--announce", ""});
    Start(false);
    Search();
    ASSERT_TRUE(Delivered("198.51.100.10", 1, kBroadcastPort));
    ASSERT_TRUE(a->WaitForOutput("request broadcast", kPatience));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(DeliveryLog::Instance().CountFor("203.0.113.10"), 0u) << "default: LAN A only";

    // every_lan on, no targets; the call returns 0 for accepted options.
    const search_options everyLan{1, nullptr, 0};
    ASSERT_EQ(search_dll_set_options(&everyLan), 0);
    Search();
    ASSERT_TRUE(Delivered("203.0.113.10", 1, kBroadcastPort));
    ASSERT_TRUE(
        Eventually([&] { return Count(a->Stdout(), "request broadcast from") >= 2; }, kPatience));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Over the two searches lanA hears two requests, one each, so every_lan adds no second request
    // on the default route's LAN.
    EXPECT_EQ(Count(a->Stdout(), "request broadcast from 198.51.100.1:67"), 2u)
        << "one request a search on the default route's LAN, not two";
    EXPECT_EQ(Count(b->Stdout(), "request broadcast from 203.0.113.1:67"), 1u)
        << "the second search's one request on LAN B, from LAN B's address";
    EXPECT_THAT(Log(), HasSubstr("SendThread 67 : Send Broadcast Search Command on lanB  "));

    const char* bad[] = {"198.19.0.0/16"};
    const search_options wrong{1, bad, 1};
    // The same call returns -1 for a target list it refuses.
    EXPECT_EQ(search_dll_set_options(&wrong), -1) << "a /16 is more than a target may be";
}

TEST_F(Engine, DeviceOnBothLansIsDeliveredByEachWorker) {
    Start(true);
    // One host on both LANs, so each per-address worker's search reaches it and it answers on 1530
    // and on 1550.
    lab_.AddHost("both", "AB", {"198.51.100.50", "203.0.113.50"});
    auto sim =
        lab_.StartDevices("both", {"--device", DeviceSpec("198.51.100.50", "VORN", "both", "N"),
                                   "--answer", "ssdp", "--announce", ""});
    Search();
    ASSERT_TRUE(Delivered("198.51.100.50", 1, 1530));
    ASSERT_TRUE(Delivered("198.51.100.50", 1, 1550));
}

TEST_F(Engine, AddressGainedBetweenSearchesGetsAWorkerBeforeTheSearch) {
    Start(true);
    auto b = Device("b", "B", "203.0.113.10", {"--answer", "ssdp", "--announce", ""});
    // The address is added after Start, so it is the search itself that finds it and starts a
    // worker on 1570, the next port after 1530 and 1550, at index 4.
    ASSERT_EQ(testsupport::RunCommand({"ip", "addr", "add", "203.0.113.2/24", "dev", "lanB"}), 0);
    Search();
    ASSERT_TRUE(Delivered("203.0.113.10", 1, 1570));
    EXPECT_THAT(b->Stdout(), HasSubstr("request ssdp from 203.0.113.2:1570"));
    search_worker_state st{};
    ASSERT_EQ(search_dll_worker_state(4, &st), 1);
    EXPECT_STREQ(st.local_ip, "203.0.113.2");
    EXPECT_EQ(st.port, 1570);
    // The address list has not changed, so the second search starts no worker and index 5 stays
    // empty.
    Search();  // nothing new: no further worker
    EXPECT_EQ(search_dll_worker_state(5, &st), 0);
}

size_t Entries(const char* dir) {
    size_t n = 0;
    // Counts the directory's entries: threads under /proc/self/task, open descriptors under
    // /proc/self/fd.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) n += !entry.path().empty();
    return n;
}

// A laptop moving between networks, a VPN, DHCP renewals: an address that
// goes stops its worker (thread, socket) and one that comes back gets one
// again, on the same port, however often it happens.
TEST_F(Engine, WorkersFollowAddressesThatComeAndGo) {
    Start(true);
    auto b = Device("b", "B", "203.0.113.10", {"--answer", "ssdp", "--announce", ""});
    Search();
    // Taken after the first search, so the workers every later search needs are already in the
    // count.
    const size_t threads = Entries("/proc/self/task");
    const size_t fds = Entries("/proc/self/fd");
    for (int round = 0; round < 50; ++round) {
        ASSERT_EQ(testsupport::RunCommand({"ip", "addr", "add", "203.0.113.2/24", "dev", "lanB"}),
                  0);
        Search();
        ASSERT_EQ(testsupport::RunCommand({"ip", "addr", "del", "203.0.113.2/24", "dev", "lanB"}),
                  0);
        Search();
    }
    // A stopped worker's thread has left its loop; it may take a moment to
    // be gone from the task list (slower under the sanitizers).
    EXPECT_TRUE(
        testsupport::Eventually([&] { return Entries("/proc/self/task") <= threads; }, kPatience))
        << Entries("/proc/self/task") << " threads, " << threads << " before";
    EXPECT_LE(Entries("/proc/self/fd"), fds);
    search_worker_state st{};
    EXPECT_EQ(search_dll_worker_state(4, &st), 0) << "the gone address has no worker";
    // Each of the 50 removals stops the worker, and each addition starts it again on 1570.
    EXPECT_EQ(LogCount("Local IP 203.0.113.2 is gone, its worker on port 1570 stops  "), 50u);

    ASSERT_EQ(testsupport::RunCommand({"ip", "addr", "add", "203.0.113.2/24", "dev", "lanB"}), 0);
    DeliveryLog::Instance().Clear();
    Search();
    ASSERT_EQ(search_dll_worker_state(4, &st), 1);
    EXPECT_STREQ(st.local_ip, "203.0.113.2");
    EXPECT_EQ(st.port, 1570) << "its port again";
    EXPECT_EQ(st.running, 1);
    // And it searches. The device learns the address's MAC anew each time it
    // comes back, and on a loaded machine an answer of one search may be
    // lost on the way; a search every few seconds must bring one.
    const bool searches = testsupport::Eventually(
        [&] {
            if (testsupport::Eventually(
                    [] { return DeliveryLog::Instance().CountFor("203.0.113.10", 1570) >= 1; },
                    std::chrono::seconds(3))) {
                return true;
            }
            Search();
            return false;
        },
        kPatience);
    EXPECT_TRUE(searches) << "the device heard:\n"
                          << b->Stdout() << "\nthe engine's log:\n"
                          << Log().substr(Log().size() > 3000 ? Log().size() - 3000 : 0);
    EXPECT_EQ(CSearchDeviceClient::m_nPort, 1590) << "no port was used up";
}

// --- set-up faults ---------------------------------------------------------

std::vector<std::string> g_fakeAddresses;
bool g_lookupFails = false;
// Given to SetLocalAddressSource below. Returns g_fakeAddresses as the local addresses, and false
// when g_lookupFails; error is set every time, and the test that makes the lookup fail finds its
// text in the engine's log. The globals do not carry over, since each test runs in a process of
// its own.
bool FakeLookup(std::vector<std::string>& out, std::string& error) {
    out = g_fakeAddresses;
    error = "Temporary failure in name resolution";
    return !g_lookupFails;
}

TEST_F(Engine, DuplicateAddressInTheLookupGetsOneWorker) {
    g_fakeAddresses = {"198.51.100.1", "198.51.100.1"};
    CSearchDeviceClient::SetLocalAddressSource(FakeLookup);
    Start(true);
    search_worker_state st{};
    // The repeated address yields one worker at index 2, and m_nPort moves on to 1550 only once.
    EXPECT_EQ(search_dll_worker_state(2, &st), 1);
    EXPECT_EQ(search_dll_worker_state(3, &st), 0);
    EXPECT_EQ(CSearchDeviceClient::m_nPort, 1550);
}

TEST_F(Engine, FailingLookupStillSearchesByBroadcastAndSsdp) {
    g_lookupFails = true;
    CSearchDeviceClient::SetLocalAddressSource(FakeLookup);
    Start(true);
    auto a = Device("a", "A", "198.51.100.10", {"--announce", ""});
    Search();
    ASSERT_TRUE(Delivered("198.51.100.10", 1, kBroadcastPort));
    ASSERT_TRUE(Delivered("198.51.100.10", 1, kSsdpPort));
    // The failed lookup is logged once at start and once more before the search, yet the broadcast
    // and SSDP workers still deliver.
    EXPECT_EQ(LogCount("Add To Mulitcast Group Error : Temporary failure in name resolution   "),
              2u)
        << "once at start, once before the search";
    search_worker_state st{};
    EXPECT_EQ(search_dll_worker_state(2, &st), 0);
}

TEST_F(Engine, AddressNotOnTheHostFailsTwentyOneTimesThenIdles) {
    g_fakeAddresses = {"203.0.113.250"};
    CSearchDeviceClient::SetLocalAddressSource(FakeLookup);
    Start(true);
    // The address is not on the host, so binding fails on 1530 and on each of 20 further ports,
    // 1531 to 1550: 21 errors and 20 retry lines.
    EXPECT_EQ(LogCount("Create Search Device Work Thread Error : "), 21u);
    EXPECT_EQ(LogCount("Test Create Search Device Work Thread, testCount = "), 20u);
    EXPECT_THAT(Log(), HasSubstr("SendThread 1531 : Test Create Search Device Work Thread, "
                                 "testCount = 1, port = 1531  "));
    EXPECT_THAT(Log(), HasSubstr("SendThread 1550 : Test Create Search Device Work Thread, "
                                 "testCount = 20, port = 1550  "));
    search_worker_state st{};
    ASSERT_EQ(search_dll_worker_state(2, &st), 1);
    // The worker stays listed on its last port, 1550, without running, and the search only logs a
    // send error for it.
    EXPECT_EQ(st.running, 0);
    EXPECT_EQ(st.port, 1550);
    Search();
    EXPECT_THAT(Log(), HasSubstr("SendThread 1550 : Send Search Device Error : "));
}

// Holds 0.0.0.0:1900 the way another SSDP program would.
class PortHolder {
public:
    PortHolder() : sock_(io_, boost::asio::ip::udp::endpoint(boost::asio::ip::udp::v4(), 1900)) {}

private:
    boost::asio::io_context io_;
    boost::asio::ip::udp::socket sock_;
};

TEST_F(Engine, TakenSsdpPortRetriesOnTheNextPortWhenSingleAddress) {
    PortHolder holder;
    Start(false);
    search_worker_state st{};
    ASSERT_EQ(search_dll_worker_state(1, &st), 1);
    EXPECT_EQ(st.running, 1);
    // With one address, the SSDP worker retries once, on 1901, and runs there.
    EXPECT_EQ(st.port, 1901);
    EXPECT_EQ(LogCount("Test Create Search Device Work Thread, testCount = 1, port = 1901  "), 1u);
    auto a = Device("a", "A", "198.51.100.10", {"--answer", "ssdp", "--announce", ""});
    Search();
    EXPECT_TRUE(Delivered("198.51.100.10", 1, 1901)) << "the worker reports the port it reached";
}

TEST_F(Engine, TakenSsdpPortIsOneErrorInMultiAddressMode) {
    PortHolder holder;
    Start(true);
    search_worker_state st{};
    ASSERT_EQ(search_dll_worker_state(1, &st), 1);
    // In multi mode the taken port is one error and no retry: the worker stays on 1900 and does
    // not run.
    EXPECT_EQ(st.running, 0);
    EXPECT_EQ(st.port, 1900);
    EXPECT_EQ(LogCount("SendThread 1900 : Create Search Device Work Thread Error : "), 1u);
    EXPECT_EQ(LogCount("Test Create"), 0u);
    search_dll_exit();
    started_ = false;
    // The failure on the group is only logged when the engine leaves, after search_dll_exit.
    EXPECT_THAT(Log(), HasSubstr("SendThread 1900 : Alter Device Mulitcast Group Error : "));
}

// --- delivery and stop -----------------------------------------------------

TEST_F(Engine, DeliveriesFromManyWorkersNeverOverlap) {
    // Each delivery lingers a little in the callback, so two deliveries at once would be seen and
    // set overlapped.
    DeliveryLog::Instance().lingerMs = 2;
    Start(true);
    std::vector<std::string> onA, onB;
    for (int k = 0; k < 10; ++k) {
        onA.push_back("198.51.100." + std::to_string(100 + k));
        onB.push_back("203.0.113." + std::to_string(100 + k));
    }
    lab_.AddHost("many", "A", onA);
    lab_.AddHost("manyb", "B", onB);
    auto a = lab_.StartDevices("many", {"--device", DeviceSpec("198.51.100.100", "VORN", "m", "p"),
                                        "--count", "10", "--announce", ""});
    auto b = lab_.StartDevices("manyb", {"--device", DeviceSpec("203.0.113.100", "VORN", "n", "p"),
                                         "--count", "10", "--announce", ""});
    Search();
    // LAN A: 10 devices x (broadcast, SSDP, per-interface); LAN B: 10 x per-interface.
    ASSERT_TRUE(Eventually([] { return DeliveryLog::Instance().Count() >= 40; }, kPatience));
    EXPECT_FALSE(DeliveryLog::Instance().overlapped) << "the callback was entered twice at once";
    // However many workers run, each worker delivers each address once.
    EXPECT_EQ(DeliveryLog::Instance().CountFor("198.51.100.105", kBroadcastPort), 1u);
    EXPECT_EQ(DeliveryLog::Instance().CountFor("203.0.113.105", 1550), 1u);
}

TEST_F(Engine, ExitStopsEveryWorkerThenClosesTheLog) {
    Start(true);
    auto a = Device("a", "A", "198.51.100.10", {"--announce", ""});
    Search();
    ASSERT_TRUE(Delivered("198.51.100.10", 3));
    search_dll_exit();
    started_ = false;
    const std::string log = Log();
    // Two local addresses give four workers, broadcast, SSDP and two per-address ones, and each
    // writes one exit line.
    EXPECT_EQ(LogCount("Exit Search Device Tread , bExitSock : 1  "), 4u);
    // The closing line is 30 bytes with its "\r\n", so it has to end the file, after every
    // worker's exit line.
    EXPECT_EQ(log.rfind("------Exit Log System-------\r\n"), log.size() - 30)
        << "the closing line comes after every worker's exit line";
    // Once every receive loop has left (exit waits for them, within a bound
    // a loaded machine may overrun), nothing can be delivered any more,
    // however long one waits.
    ASSERT_TRUE(Eventually(
        [] {
            // Exit may return before a loaded machine has let every receive loop end; no check
            // below counts until all of them have.
            const auto& workers = CSearchDeviceClient::Workers();
            return std::none_of(workers.begin(), workers.end(), [](const IPANDSEARCHTHREAD& e) {
                return e.pSearchThread->ReceiveLoopRunning();
            });
        },
        kPatience));
    // From here no loop can deliver, so neither the byebye nor a further search may change the
    // count.
    const size_t before = DeliveryLog::Instance().Count();
    a->Signal(SIGTERM);  // a byebye to the closed group socket
    Search();            // sends fail on closed sockets, logged only
    EXPECT_EQ(DeliveryLog::Instance().Count(), before);
}

}  // namespace
