// Base of the search workers: one UDP socket and one detached receive thread.
//
// Threads:
//  - The engine's caller thread (the search client) calls InitSearchThread,
//    ClearOldDeviceInfo, SendSearchCommandToDevice and ExitSearchThread.
//  - The worker's own receive thread runs HandleProtocolInfo and, through it,
//    the subclass's HandleReceiveInfo, which compares against and stores
//    oldDeviceInfo and delivers records to the client.
//  - The target sweep's thread sends through the broadcast and SSDP workers'
//    sockets (NativeSocket) while they run; the client ends the sweep before
//    it stops them.
//  oldDeviceInfo is guarded by oldDeviceLock, a recursive lock, because the
//  SSDP worker empties it (ClearOldDeviceInfo) inside its own compare-and-store.
//  bExitSock is atomic.
//
// Ownership: the search client creates each worker and deletes it, if ever,
// on the caller thread. The receive thread is detached and holds a plain
// pointer to its worker, so a worker may be deleted only after
// ExitSearchThread has returned and ReceiveLoopRunning() is false; the
// destructor neither stops nor waits.
//
// Stopping: ExitSearchThread sets bExitSock, wakes a blocked receive by
// shutting the socket down, waits up to two seconds for the receive loop to
// leave, then closes the socket. Only a delivery stuck in the callback for
// longer than that still runs when the socket is closed; its loop then sees
// bExitSock and ends without receiving again.
//
// Every log line starts "SendThread <nPort> : ".
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/system_error.hpp>

#include "../Common/DeviceRecord.h"
#include "../ShowLog/ShowLog.h"

class CSearchDeviceThread {
public:
    CSearchDeviceThread();
    virtual ~CSearchDeviceThread();

    CSearchDeviceThread(const CSearchDeviceThread&) = delete;
    CSearchDeviceThread& operator=(const CSearchDeviceThread&) = delete;

    // Stores ip ("" for null), port and the retry flag, logs them, and runs the
    // subclass's InitSearchThread(). Virtual for the workers' common
    // interface; no worker overrides it.
    virtual void InitSearchThread(const char* ip, int port, bool testCreate);
    // Opens and binds the socket and starts the receive thread; every worker
    // asks for a large receive buffer first (RequestReceiveBuffer). A failure
    // is logged and kept for IsStarted, StartError and StartErrorCode (the
    // engine's worker state); nothing is thrown. Base: wildcard address, no
    // other option, no retry.
    virtual void InitSearchThread();
    // Stops the receive loop and closes the socket (see the header comment).
    virtual void ExitSearchThread();
    // Sends one search; the base sends nothing. Returns 0.
    virtual int SendSearchCommandToDevice(dhcppacket& packet);
    // Empties oldDeviceInfo so that the next reply, even an equal one, is
    // delivered again.
    virtual void ClearOldDeviceInfo();
    // The receive loop; runs on the receive thread; returns 0 when it ends
    // (after ExitSearchThread, or when a handler throws). A failed receive
    // that no stop caused pauses 20 ms before the next.
    virtual int HandleProtocolInfo();
    // One datagram: `data` holds `len` bytes (1 to 1024) followed by at least
    // one NUL; `fromIP` is the sender's dotted address. Base: nothing.
    virtual void HandleReceiveInfo(char* data, int len, std::string& fromIP);

    // Start result, read by the caller thread after InitSearchThread returns:
    // true when the socket is bound and the receive thread was started.
    bool IsStarted() const { return bStarted; }
    // The last set-up error text ("" when none) and its error number (errno
    // value, 0 when none), for hosts that choose a remedy.
    const std::string& StartError() const { return strStartError; }
    int StartErrorCode() const { return nStartErrorCode; }
    int Port() const { return nPort; }
    // Receive buffer granted at set-up, in bytes as getsockopt reports them
    // (the kernel doubles what it grants); 0 before set-up.
    int ReceiveBufferBytes() const { return nReceiveBuffer; }
    const std::string& LocalIP() const { return strIP; }
    // True while the receive loop runs (after ExitSearchThread: false once it
    // has left, and then nothing of the engine touches the worker any more,
    // so it may be deleted).
    bool ReceiveLoopRunning();
    // The socket's descriptor, for sends from other threads of the engine
    // (the target sweep); valid while the worker runs.
    int NativeSocket() { return sock.native_handle(); }

protected:
    // The receive loop's buffer: 1024 bytes of data and a NUL that is never
    // overwritten.
    static constexpr int kMaxDatagram = 1024;
    // Receive buffer asked for every socket. A search answered by 2,000
    // devices at once queues 2,000 datagrams before the loop drains them; the
    // system default (about 208 KiB) holds some 256 and drops the rest.
    static constexpr int kReceiveBufferWanted = 4 << 20;

    // One set-up attempt: logs the create line (its trailing blanks differ per
    // worker and are kept as they are), opens the
    // socket, runs `configureAndBind`, starts the receive thread. On a
    // standard exception: closes the socket and logs the error line. Returns
    // true on success.
    template <class ConfigureAndBind>
    bool SetUpSocket(const char* trailingBlanks, ConfigureAndBind configureAndBind) {
        SearchDeviceShowLog::io_printf("SendThread %d : Create Search Device Work Thread%s", nPort,
                                       trailingBlanks);
        try {
            sock.open(boost::asio::ip::udp::v4());
            RequestReceiveBuffer();
            configureAndBind();
            StartReceiveThread();
            NoteStartResult(nullptr, 0);
            return true;
        } catch (const boost::system::system_error& e) {
            NoteSetUpFailure(e.what(), e.code().value());
            return false;
        } catch (const std::exception& e) {
            NoteSetUpFailure(e.what(), 0);
            return false;
        }
    }
    // Asks for kReceiveBufferWanted: SO_RCVBUFFORCE where the process may
    // (CAP_NET_ADMIN), else SO_RCVBUF, which the kernel caps at
    // net.core.rmem_max. Reads back what was granted and logs one line when it
    // is less than asked. Never fails the set-up.
    void RequestReceiveBuffer();
    // kReceiveBufferWanted, or the environment's NASFINDER_RECEIVE_BUFFER
    // (bytes, 4096 to 64 MiB; anything else is ignored). The variable lets a
    // benchmark reproduce what a system with a lower net.core.rmem_max grants.
    static int ReceiveBufferWanted();
    // Binds sock to address:nPort.
    void BindTo(const boost::asio::ip::address_v4& address);

    // Starts the detached receive thread running HandleProtocolInfo() through
    // the virtual table. Throws what thread creation throws.
    void StartReceiveThread();
    // Records the outcome of a set-up attempt (nullptr error = success) with
    // the system's error number (0 when there is none).
    void NoteStartResult(const char* error, int code);
    // Closes the socket, records and logs a set-up error.
    void NoteSetUpFailure(const char* error, int code);
    // Sets bExitSock, wakes and waits for the receive loop, closes the socket.
    void StopReceiving();
    // Closes the socket, ignoring errors.
    void CloseSocket();

    // False (and a log line) for a goodbye whose record names another address
    // than its sender: only a device itself may say that it leaves, or any
    // host could remove any listed device. True for everything else.
    bool GoodbyeFromItsDevice(const deviceinfo& record, const std::string& fromIP);

    // Compare-and-store for a delivery: true (and oldDeviceInfo = record) when
    // the record differs from the last delivered one.
    bool StoreIfNewDevice(const deviceinfo& record);

    deviceinfo oldDeviceInfo;
    boost::asio::io_context ioService;  // never run: all socket calls are synchronous
    boost::asio::ip::udp::socket sock;
    std::string strIP;
    int nPort;
    int testCount;
    std::atomic<bool> bExitSock;
    bool bTestCreate;

    std::recursive_mutex oldDeviceLock;  // guards oldDeviceInfo

private:
    void ReceiveThreadMain();

    std::mutex loopMutex;
    std::condition_variable loopEnded;
    int runningLoops = 0;  // guarded by loopMutex

    bool bStarted = false;
    std::string strStartError;
    int nStartErrorCode = 0;
    int nReceiveBuffer = 0;
};
