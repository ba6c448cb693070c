// The broadcast search worker: sends the 148-byte request to
// 255.255.255.255:68 from port 67 and turns each 148-byte answer whose first
// byte is 12, from an address that can be a device, into a device record.
//
// Threads as in CSearchDeviceThread: set-up and sending on the caller's
// thread, parsing and delivery on the receive thread; the target sweep also
// sends its requests through this worker's socket.
#pragma once

#include "BroadcastAnswer.h"
#include "SearchDeviceThread.h"

class CSearchDeviceBroadcastThread : public CSearchDeviceThread {
public:
    CSearchDeviceBroadcastThread() = default;
    ~CSearchDeviceBroadcastThread() override = default;

    using CSearchDeviceThread::InitSearchThread;
    // Opens the socket (large receive buffer, as every worker) with
    // SO_BROADCAST, binds 0.0.0.0:nPort, starts the receive thread. No retry:
    // a failure leaves the worker idle.
    void InitSearchThread() override;
    // Sends the packet unchanged, all 148 bytes, to 255.255.255.255:68; with
    // the every_lan option also out of every other interface (see
    // SendOnEveryOtherLan). Returns 0.
    int SendSearchCommandToDevice(dhcppacket& packet) override;
    // Accepts exactly 148 bytes with op 12 from a possible device address;
    // delivers the record when it differs from the last one delivered.
    void HandleReceiveInfo(char* data, int len, std::string& fromIP) override;

    // The answer parsing, kept on the worker's interface for hosts that parse
    // answers themselves; the worker itself goes through ParseBroadcastAnswer.
    // Fills the record's type, id, host, factory and product from an answer
    // (see FillDeviceFromAnswer). Returns 1.
    int HandleDeviceInfo(dhcppacket& packet, deviceinfo& record) {
        return FillDeviceFromAnswer(packet, record);
    }
    // Key/value lookup in an answer text (see FindItemValue). 1 found, 0 not.
    int FindStringValue(char* text, char* dest, int maxChars, char* key, int keyLen) {
        return FindItemValue(text, dest, maxChars, key, keyLen);
    }

    static constexpr unsigned short kDevicePort = 68;

private:
    // The limited broadcast once through each broadcast-capable interface
    // but the default route's (all of them when the routed send failed,
    // e.g. without a default route), named with IP_PKTINFO. One log line
    // per interface.
    void SendOnEveryOtherLan(const dhcppacket& packet, bool sentByRoute);
};
