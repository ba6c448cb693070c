#include "TargetSweep.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

#include "../SearchDeviceThread/SearchDeviceBroadcastThread.h"
#include "../SearchDeviceThread/SsdpMessage.h"
#include "../ShowLog/ShowLog.h"

using SearchDeviceShowLog::io_printf;

namespace {

void SendTo(int fd, const void* data, size_t size, uint32_t address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    // A failed send (no route, a full buffer) loses this datagram only; the
    // next search sends it again.
    (void)::sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace

TargetSweep::~TargetSweep() {
    Stop();
}

bool TargetSweep::Start(const std::vector<SearchTarget>& targets, const dhcppacket& request,
                        int broadcastFd, int ssdpFd) {
    if (targets.empty() || (broadcastFd < 0 && ssdpFd < 0) || running_.load()) return false;
    if (thread_.joinable()) thread_.join();  // the last sweep has ended
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = false;
    }
    running_ = true;
    thread_ = std::thread(&TargetSweep::Run, this, targets, request, broadcastFd, ssdpFd);
    return true;
}

void TargetSweep::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool TargetSweep::PaceUntil(std::chrono::steady_clock::time_point when) {
    std::unique_lock<std::mutex> guard(lock_);
    return !wake_.wait_until(guard, when, [this] { return stop_; });
}

void TargetSweep::Run(std::vector<SearchTarget> targets, dhcppacket request, int broadcastFd,
                      int ssdpFd) {
    using Clock = std::chrono::steady_clock;
    const auto gap = std::chrono::microseconds(1000000 / kDatagramsPerSecond);
    auto next = Clock::now();
    // One datagram, after its turn in the pace; false once stopped.
    auto send = [&](int fd, const void* data, size_t size, uint32_t address, uint16_t port) {
        if (fd < 0) return true;
        if (!PaceUntil(next)) return false;
        // From when it actually leaves: after a stall (the process stopped,
        // a busy machine) the sweep goes on at its pace, it never catches up.
        next = std::max(next, Clock::now()) + gap;
        SendTo(fd, data, size, address, port);
        return true;
    };
    const uint16_t devicePort = CSearchDeviceBroadcastThread::kDevicePort;
    for (const SearchTarget& target : targets) {
        io_printf("SendThread %d : Send Search Command to %s, %u addresses  ", 67,
                  target.text.c_str(), target.count);
        for (uint32_t k = 0; k < target.count; ++k) {
            const uint32_t address = target.first + k;
            if (!send(broadcastFd, &request, sizeof request, address, devicePort) ||
                !send(ssdpFd, kSsdpSearchRequest, kSsdpSearchRequestLength, address, 1900)) {
                running_ = false;
                return;
            }
        }
        if (target.broadcast != 0 &&
            !send(broadcastFd, &request, sizeof request, target.broadcast, devicePort)) {
            running_ = false;
            return;
        }
    }
    running_ = false;
}
