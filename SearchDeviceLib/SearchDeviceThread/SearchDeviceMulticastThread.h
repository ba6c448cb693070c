// The SSDP search worker: joins 239.143.255.250 (system-chosen interface),
// listens on 0.0.0.0:nPort (1900), sends the fixed M-SEARCH to the group and
// turns "YORA" responses and NOTIFY announcements into device records. It
// hears only its own group (IP_MULTICAST_ALL off), and shares its port with
// programs that allow sharing (SO_REUSEADDR) and with a socket of the same
// user that asks for SO_REUSEPORT too (the UPnP source's, bound to the
// standard group's address).
//
// Duplicate rule: a record equal to the last delivered one is not delivered
// and empties the memory, so a run of identical messages is delivered
// alternately (first, third, ...).
//
// Set-up retry: with bTestCreate set, a failed set-up is retried on the next
// port, at most 20 times over the worker's life (ports p+1 .. p+20).
//
// Threads as in CSearchDeviceThread; the target sweep also sends its
// M-SEARCH through the SSDP worker's socket (never a per-interface one's).
#pragma once

#include "SearchDeviceThread.h"

class CSearchDeviceMulticastThread : public CSearchDeviceThread {
public:
    CSearchDeviceMulticastThread() = default;
    ~CSearchDeviceMulticastThread() override = default;

    using CSearchDeviceThread::InitSearchThread;
    // Opens the socket, joins the group (a failed join is logged, set-up goes
    // on), binds 0.0.0.0:nPort, starts the receive thread; a failure is
    // retried per the rule above when bTestCreate is set.
    void InitSearchThread() override;
    // Leaves the group, then stops like the base.
    void ExitSearchThread() override;
    // Sends the 129-byte M-SEARCH; the packet is not used. Returns 0.
    int SendSearchCommandToDevice(dhcppacket& packet) override;
    // Parses one message (see ParseSsdpMessage) and applies the duplicate rule.
    void HandleReceiveInfo(char* data, int len, std::string& fromIP) override;

    // true joins the group, false leaves it; failures are logged only.
    void AlterMulticastGroupInfo(bool join);
    // The retry rule: next port, until testCount reaches 20.
    void HandleInitSearchThreadError();
    // Pointer past leading blanks and tabs; null gives null. Kept on the
    // worker's interface; ParseSsdpMessage trims on its own.
    static char* str_ltrim(char* text);

    static constexpr const char* kGroupAddress = "239.143.255.250";
    static constexpr unsigned short kGroupPort = 1900;
    static constexpr int kMaxRetries = 20;
};
