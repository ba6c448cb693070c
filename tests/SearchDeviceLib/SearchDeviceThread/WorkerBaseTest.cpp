// The worker base's receive loop, on loopback in a private namespace.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio.hpp>

#include "Process.h"
#include "SearchDeviceLib/SearchDeviceThread/SearchDeviceThread.h"
#include "SearchDeviceLib/ShowLog/ShowLog.h"

namespace {

using boost::asio::ip::udp;
using testsupport::Eventually;

// A wait for an event ends as soon as the event happens; the bound only ends
// a test that would otherwise hang, so it leaves room for a loaded machine
// under the sanitizers.
constexpr std::chrono::seconds kPatience(30);

struct Datagram {
    std::string bytes;  // the data plus the byte that follows it
    int len;
    std::string from;
};

// The base worker with its handler recording what it is handed.
class RecordingWorker : public CSearchDeviceThread {
public:
    void HandleReceiveInfo(char* data, int len, std::string& fromIP) override {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back({std::string(data, static_cast<size_t>(len) + 1), len, fromIP});
    }
    int HandleProtocolInfo() override {
        ++loopsBegun;
        const int rc = CSearchDeviceThread::HandleProtocolInfo();
        ++loopsEnded;
        return rc;
    }
    std::vector<Datagram> Received() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    using CSearchDeviceThread::StoreIfNewDevice;

    std::mutex mutex;
    std::vector<Datagram> received;
    std::atomic<int> loopsBegun{0}, loopsEnded{0};
};

class WorkerBase : public testing::Test {
protected:
    static constexpr int kPort = 4530;

    void SetUp() override {
        char tmpl[] = "/tmp/workerlog-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        logDir_ = std::string(tmpl) + "/";
        SearchDeviceShowLog::io_log_set_console(fopen("/dev/null", "w"));
        SearchDeviceShowLog::io_log_init(true, logDir_.c_str());
    }
    void TearDown() override {
        // A worker must be stopped before it is destroyed; this also waits for
        // a receive thread that has not begun its loop yet.
        worker_.ExitSearchThread();
        SearchDeviceShowLog::io_log_init(false, nullptr);
        ASSERT_EQ(system(("rm -rf '" + logDir_ + "'").c_str()), 0);
    }

    void Send(const std::string& payload, int port = kPort) {
        boost::asio::io_context io;
        udp::socket s(io, udp::v4());
        s.send_to(boost::asio::buffer(payload),
                  udp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                static_cast<unsigned short>(port)));
    }
    std::string Log() { return testsupport::ReadFile(SearchDeviceShowLog::io_log_current_path()); }

    std::string logDir_;
    RecordingWorker worker_;
};

TEST_F(WorkerBase, StoresParametersAndStarts) {
    worker_.InitSearchThread(nullptr, kPort, false);
    EXPECT_EQ(worker_.LocalIP(), "");
    EXPECT_EQ(worker_.Port(), kPort);
    EXPECT_TRUE(worker_.IsStarted());
    EXPECT_TRUE(Eventually([&] { return worker_.loopsBegun == 1; }, kPatience));
    EXPECT_NE(
        Log().find(
            "SendThread 4530 : Init Search Device Work Thread Value, strIP : , nPort : 4530  "),
        std::string::npos);
}

TEST_F(WorkerBase, DatagramSizesAtTheLoopBoundary) {
    worker_.InitSearchThread(nullptr, kPort, false);
    Send("");                      // not handed on
    Send(std::string(2000, 'x'));  // cut to 1024
    Send(std::string(1024, 'y'));  // exactly the buffer
    Send("tail");                  // marks the end of the sequence
    ASSERT_TRUE(Eventually([&] { return worker_.Received().size() >= 3; }, kPatience));
    const auto got = worker_.Received();
    ASSERT_EQ(got.size(), 3u) << "the empty datagram must not be handed on";
    EXPECT_EQ(got[0].len, 1024);
    EXPECT_EQ(got[0].bytes, std::string(1024, 'x') + '\0');
    EXPECT_EQ(got[1].len, 1024);
    EXPECT_EQ(got[1].bytes.back(), '\0');
    EXPECT_EQ(got[2].bytes, std::string("tail") + '\0');
    EXPECT_EQ(got[2].from, "127.0.0.1");
}

TEST_F(WorkerBase, StopWakesABlockedReceiveAndNothingMoreIsHandedOn) {
    worker_.InitSearchThread(nullptr, kPort, false);
    Send("first");
    ASSERT_TRUE(Eventually([&] { return worker_.Received().size() == 1; }, kPatience));
    // The loop is now blocked in its receive.
    worker_.ExitSearchThread();
    ASSERT_EQ(worker_.loopsEnded, 1) << "ExitSearchThread returns after the loop has left";
    EXPECT_FALSE(worker_.ReceiveLoopRunning());
    EXPECT_NE(Log().find("SendThread 4530 : Exit Search Device Tread , bExitSock : 1  "),
              std::string::npos);
    // No loop is left to take it: nothing to wait for.
    Send("late");
    EXPECT_EQ(worker_.Received().size(), 1u);
}

TEST_F(WorkerBase, StoppedWorkerStartedAgainRunsNoLoop) {
    worker_.InitSearchThread(nullptr, kPort, false);
    ASSERT_TRUE(Eventually([&] { return worker_.loopsBegun == 1; }, kPatience));
    worker_.ExitSearchThread();
    worker_.InitSearchThread(nullptr, kPort, false);
    ASSERT_TRUE(Eventually([&] { return worker_.loopsEnded == 2; }, kPatience))
        << "the second loop ends at once: the stop flag is never cleared";
    Send("ignored");
    EXPECT_TRUE(worker_.Received().empty());
    worker_.ExitSearchThread();
}

TEST_F(WorkerBase, FailedBindIsLoggedAndLeavesNoThread) {
    boost::asio::io_context io;
    udp::socket holder(io, udp::endpoint(udp::v4(), kPort));
    worker_.InitSearchThread(nullptr, kPort, false);
    EXPECT_FALSE(worker_.IsStarted());
    EXPECT_NE(worker_.StartError(), "");
    EXPECT_NE(Log().find("SendThread 4530 : Create Search Device Work Thread Error : "),
              std::string::npos);
    // The loop count rises before a thread is created and falls only after
    // its loop has run: both at rest means no thread was started.
    EXPECT_FALSE(worker_.ReceiveLoopRunning());
    EXPECT_EQ(worker_.loopsBegun, 0);
    worker_.ExitSearchThread();  // harmless on a worker without socket
}

TEST_F(WorkerBase, PrivilegedPortBindsInThePrivateNamespace) {
    worker_.InitSearchThread(nullptr, 67, false);
    EXPECT_EQ(worker_.Port(), 67);
    EXPECT_TRUE(worker_.IsStarted()) << worker_.StartError();
}

TEST_F(WorkerBase, ClearMakesAnEqualRecordDeliverableAgain) {
    deviceinfo rec;
    std::strcpy(rec.ip, "198.51.100.5");
    rec.type = 1;
    EXPECT_TRUE(worker_.StoreIfNewDevice(rec));
    EXPECT_FALSE(worker_.StoreIfNewDevice(rec));
    rec.life = 1;
    EXPECT_FALSE(worker_.StoreIfNewDevice(rec)) << "life does not make it new";
    worker_.ClearOldDeviceInfo();
    EXPECT_TRUE(worker_.StoreIfNewDevice(rec));
}

TEST_F(WorkerBase, ClearRacingDeliveriesIsSafe) {
    // Run under the thread sanitizer: the clear on the caller thread and the
    // compare-and-store on the receive thread share oldDeviceInfo.
    std::atomic<bool> stop{false};
    std::thread clearer([&] {
        while (!stop) worker_.ClearOldDeviceInfo();
    });
    deviceinfo a, b;
    std::strcpy(a.ip, "198.51.100.5");
    std::strcpy(b.ip, "198.51.100.6");
    int delivered = 0;
    for (int i = 0; i < 20000; ++i) delivered += worker_.StoreIfNewDevice(i % 2 ? a : b) ? 1 : 0;
    stop = true;
    clearer.join();
    EXPECT_EQ(delivered, 20000) << "alternating records are always new";
}

}  // namespace
