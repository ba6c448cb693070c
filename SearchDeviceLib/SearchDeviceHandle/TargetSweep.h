// Sends a search to every address of the user's targets, paced, on a thread
// of its own, so that the LAN search never waits for it.
//
// Threads: Start and Stop run on the engine's caller thread; the sweep runs
// on its own thread and only sends (the answers come back to the workers'
// receive threads like any other). The descriptors belong to the broadcast
// and SSDP workers: Stop must return before those workers close them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "../Common/DeviceRecord.h"
#include "netcommon/SearchTargets.h"

class TargetSweep {
public:
    // Datagrams a second at most, over both protocols.
    static constexpr int kDatagramsPerSecond = 2000;

    TargetSweep() = default;
    ~TargetSweep();
    TargetSweep(const TargetSweep&) = delete;
    TargetSweep& operator=(const TargetSweep&) = delete;

    // Starts one sweep over `targets`: for each address, `request` to port 68
    // from `broadcastFd` (when >= 0) and the M-SEARCH to port 1900 from
    // `ssdpFd` (when >= 0); then `request` to the target's directed broadcast
    // address. A sweep that is still running is left to finish (no second
    // one is started). Returns false when nothing was started.
    bool Start(const std::vector<SearchTarget>& targets, const dhcppacket& request, int broadcastFd,
               int ssdpFd);
    // Ends a running sweep at its next datagram and waits for its thread.
    void Stop();
    // True while a sweep runs (for tests).
    bool Running() const { return running_.load(); }

private:
    void Run(std::vector<SearchTarget> targets, dhcppacket request, int broadcastFd, int ssdpFd);
    // Waits until `when`; false when a stop came first.
    bool PaceUntil(std::chrono::steady_clock::time_point when);

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;  // guarded by lock_
};
