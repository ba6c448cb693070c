// Records what the engine delivers to its callback, and checks that no two
// deliveries ever overlap.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "SearchDeviceLib/Common/SearchDeviceOpt.h"

namespace testsupport {

struct Delivery {
    deviceinfo record;
    int port;
};

class DeliveryLog {
public:
    // The engine callback; records into Instance().
    static int Callback(void* record, int port);
    static DeliveryLog& Instance();

    std::vector<Delivery> Snapshot() const;
    size_t Count() const;
    // Deliveries whose record has this ip (and, if port > 0, this port).
    size_t CountFor(const std::string& ip, int port = 0) const;
    // Waits until at least n deliveries match.
    bool WaitFor(const std::string& ip, size_t n, int port = 0) const;
    bool WaitForCount(size_t n) const;
    void Clear();

    // When set, each delivery lingers this long, to widen any overlap.
    std::atomic<int> lingerMs{0};
    // Set when a delivery started while another was still running.
    std::atomic<bool> overlapped{false};

private:
    mutable std::mutex mutex_;
    std::vector<Delivery> deliveries_;
    std::atomic<int> inside_{0};
};

}  // namespace testsupport
