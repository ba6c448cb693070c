#include "SearchDeviceThread.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include <boost/bind/bind.hpp>
#include <boost/thread/thread.hpp>

#include "../ShowLog/ShowLog.h"
#include "netcommon/DeviceAddress.h"

using boost::asio::ip::udp;
using SearchDeviceShowLog::io_printf;

namespace {
// How long ExitSearchThread waits for a receive loop that is in the middle of
// a delivery. Deliveries take microseconds; the bound only guards against a
// callback that never returns.
constexpr auto kLoopExitWait = std::chrono::seconds(2);
// Pause after a failed receive that was not caused by a stop, so that a
// socket broken some other way does not spin a core.
constexpr auto kReceiveErrorPause = std::chrono::milliseconds(20);
}  // namespace

CSearchDeviceThread::CSearchDeviceThread()
    : sock(ioService), nPort(1530), testCount(0), bExitSock(false), bTestCreate(false) {}

CSearchDeviceThread::~CSearchDeviceThread() = default;

void CSearchDeviceThread::InitSearchThread(const char* ip, int port, bool testCreate) {
    strIP = ip != nullptr ? ip : "";
    nPort = port;
    bTestCreate = testCreate;
    io_printf("SendThread %d : Init Search Device Work Thread Value, strIP : %s, nPort : %d  ",
              nPort, strIP.c_str(), nPort);
    InitSearchThread();
}

void CSearchDeviceThread::InitSearchThread() {
    SetUpSocket("   ", [this] { BindTo(boost::asio::ip::address_v4::any()); });
}

void CSearchDeviceThread::ExitSearchThread() {
    StopReceiving();
    io_printf("SendThread %d : Exit Search Device Tread , bExitSock : %d  ", nPort, 1);
}

int CSearchDeviceThread::SendSearchCommandToDevice(dhcppacket& /*packet*/) {
    return 0;
}

void CSearchDeviceThread::ClearOldDeviceInfo() {
    std::lock_guard<std::recursive_mutex> guard(oldDeviceLock);
    oldDeviceInfo.clear();
}

int CSearchDeviceThread::HandleProtocolInfo() {
    // With the log on, this thread's lines go out in two appends per
    // datagram instead of nine: once its sender is logged (the last line
    // before any parsing, for whoever reads the log after a fault) and
    // before the next blocking receive (nothing waits while the thread does).
    SearchDeviceShowLog::io_log_batch_begin();
    try {
        io_printf("SendThread %d : Begin Search Device Work Thread  ", nPort);
        udp::endpoint sender;
        boost::system::error_code ec;
        char buffer[kMaxDatagram + 1];
        std::string fromIP;  // reused: a dotted address fits its inline storage
        while (!bExitSock.load()) {
            io_printf("SendThread %d : Wait Reciver Socket Protocol Info  ", nPort);
            SearchDeviceShowLog::io_log_flush();
            size_t count =
                sock.receive_from(boost::asio::buffer(buffer, kMaxDatagram), sender, 0, ec);
            if (ec) {
                count = 0;
                if (!bExitSock.load()) std::this_thread::sleep_for(kReceiveErrorPause);
            }
            io_printf("SendThread %d : Reciver Socket Protocol Info  ", nPort);
            // A datagram that was already queued when the stop came is not
            // handed on: after ExitSearchThread nothing more is delivered.
            if (count == 0 || bExitSock.load()) continue;
            // The handlers read the datagram as text up to this NUL; bytes
            // after it are left from earlier datagrams and never read.
            buffer[count] = '\0';
            char dotted[kDottedTextSize];
            fromIP.assign(dotted, FormatDotted(sender.address().to_v4().to_uint(), dotted));
            io_printf("SendThread %d : Recive Socket Protocol IP : %s, nLen : %d  ", nPort,
                      fromIP.c_str(), static_cast<int>(count));
            SearchDeviceShowLog::io_log_flush();
            HandleReceiveInfo(buffer, static_cast<int>(count), fromIP);
        }
    } catch (const std::exception& e) {
        io_printf("SendThread %d : Create Socket Protocolt Server Error : %s  ", nPort, e.what());
    }
    SearchDeviceShowLog::io_log_batch_end();
    return 0;
}

void CSearchDeviceThread::HandleReceiveInfo(char* /*data*/, int /*len*/, std::string& /*fromIP*/) {}

void CSearchDeviceThread::StartReceiveThread() {
    {
        std::lock_guard<std::mutex> guard(loopMutex);
        ++runningLoops;
    }
    try {
        boost::thread(boost::bind(&CSearchDeviceThread::ReceiveThreadMain, this)).detach();
    } catch (...) {
        std::lock_guard<std::mutex> guard(loopMutex);
        --runningLoops;
        throw;
    }
}

void CSearchDeviceThread::ReceiveThreadMain() {
    HandleProtocolInfo();  // virtual: the loop of this worker
    // Last touch of the worker by this thread.
    std::lock_guard<std::mutex> guard(loopMutex);
    --runningLoops;
    loopEnded.notify_all();
}

bool CSearchDeviceThread::ReceiveLoopRunning() {
    std::lock_guard<std::mutex> guard(loopMutex);
    return runningLoops > 0;
}

void CSearchDeviceThread::NoteStartResult(const char* error, int code) {
    bStarted = error == nullptr;
    strStartError = error != nullptr ? error : "";
    nStartErrorCode = code;
}

void CSearchDeviceThread::NoteSetUpFailure(const char* error, int code) {
    CloseSocket();
    NoteStartResult(error, code);
    io_printf("SendThread %d : Create Search Device Work Thread Error : %s   ", nPort, error);
}

int CSearchDeviceThread::ReceiveBufferWanted() {
    const char* text = std::getenv("NASFINDER_RECEIVE_BUFFER");
    if (text == nullptr || *text == '\0') return kReceiveBufferWanted;
    char* end = nullptr;
    const long bytes = std::strtol(text, &end, 10);
    if (*end != '\0' || bytes < 4096 || bytes > (64L << 20)) return kReceiveBufferWanted;
    return static_cast<int>(bytes);
}

void CSearchDeviceThread::RequestReceiveBuffer() {
    const int fd = sock.native_handle();
    const int wanted = ReceiveBufferWanted();
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
    }
    int granted = 0;
    socklen_t size = sizeof granted;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &size) != 0) granted = 0;
    nReceiveBuffer = granted;
    if (granted < wanted) {
        io_printf("SendThread %d : Receive buffer %d bytes, asked for %d  ", nPort, granted,
                  wanted);
    }
}

void CSearchDeviceThread::BindTo(const boost::asio::ip::address_v4& address) {
    sock.bind(udp::endpoint(address, static_cast<uint16_t>(nPort)));
}

void CSearchDeviceThread::StopReceiving() {
    bExitSock.store(true);
    if (sock.is_open()) {
        // On Linux, shutdown wakes a receive blocked on a UDP socket (it then
        // returns 0 bytes); close alone would not.
        ::shutdown(sock.native_handle(), SHUT_RDWR);
    }
    {
        std::unique_lock<std::mutex> lock(loopMutex);
        loopEnded.wait_for(lock, kLoopExitWait, [this] { return runningLoops == 0; });
    }
    CloseSocket();
}

void CSearchDeviceThread::CloseSocket() {
    boost::system::error_code ignored;
    sock.close(ignored);
}

bool CSearchDeviceThread::GoodbyeFromItsDevice(const deviceinfo& record,
                                               const std::string& fromIP) {
    if (record.type != kDeviceTypeGoodbye) return true;
    if (fromIP.compare(0, std::string::npos, record.ip, strnlen(record.ip, sizeof record.ip)) ==
        0) {
        return true;
    }
    io_printf("SendThread %d : Goodbye from %s for %s is not from the device, dropped  ", nPort,
              fromIP.c_str(), record.ip);
    return false;
}

bool CSearchDeviceThread::StoreIfNewDevice(const deviceinfo& record) {
    std::lock_guard<std::recursive_mutex> guard(oldDeviceLock);
    if (record.compare(oldDeviceInfo)) return false;
    oldDeviceInfo = record;
    return true;
}
