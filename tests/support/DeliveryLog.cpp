/*
 * Collects every record the engine hands to its static callback into one shared log and flags
 * callbacks that run at the same time. Callback copies the record and port, may sleep to widen an
 * overlap, then appends under the mutex. The readers take the same mutex, and the waits poll them
 * through Eventually until a count is reached.
 */
#include "DeliveryLog.h"

#include <cstring>
#include <thread>

#include "Process.h"

namespace testsupport {

DeliveryLog& DeliveryLog::Instance() {
    static DeliveryLog log;
    return log;
}

int DeliveryLog::Callback(void* record, int port) {
    DeliveryLog& log = Instance();
    // fetch_add returns the count before this entry, so any nonzero value means another delivery
    // is still inside. A counter, unlike a flag, stays right when three overlap.
    if (log.inside_.fetch_add(1) != 0) log.overlapped = true;
    Delivery d{};
    // Copies exactly sizeof(deviceinfo) bytes, so `record` must point at a whole deviceinfo that
    // outlives this call.
    std::memcpy(static_cast<void*>(&d.record), record, sizeof d.record);
    d.port = port;
    // The sleep sits inside the counted span and before the lock. A delivery arriving meanwhile is
    // therefore seen as an overlap rather than merely queued on the mutex.
    if (log.lingerMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(log.lingerMs));
    {
        std::lock_guard<std::mutex> lock(log.mutex_);
        log.deliveries_.push_back(d);
    }
    log.inside_.fetch_sub(1);
    return 0;
}

std::vector<Delivery> DeliveryLog::Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_;
}

size_t DeliveryLog::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_.size();
}

size_t DeliveryLog::CountFor(const std::string& ip, int port) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const Delivery& d : deliveries_) {
        // A port of zero or less matches any port.
        if (ip == d.record.ip && (port <= 0 || port == d.port)) ++n;
    }
    return n;
}

bool DeliveryLog::WaitFor(const std::string& ip, size_t n, int port) const {
    return Eventually([&] { return CountFor(ip, port) >= n; });
}

bool DeliveryLog::WaitForCount(size_t n) const {
    return Eventually([&] { return Count() >= n; });
}

void DeliveryLog::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    deliveries_.clear();
}

}  // namespace testsupport
