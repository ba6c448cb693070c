// The third search source: storage of any maker, as the avahi daemon hears
// it announced with DNS-SD (mDNS), through libavahi-client.
//
// Browses the service types in kMdnsServiceTypes on every interface for
// IPv4, resolves each instance to its address, host name, port and TXT
// "model", and keeps one entry per address (MdnsTable). Instances that avahi
// reports removed leave the table.
//
// Threads: Start, Stop, Retry and the readers run on the caller's thread.
// Everything from avahi (client state, browse and resolve results) arrives
// on avahi's own threaded poll; the table and the state are guarded by one
// lock, never held while calling into avahi from the caller's thread.
// Ownership: the browser owns the poll, the client, the browsers and the
// resolvers; Stop (or the destructor) frees them after the poll's thread
// has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MdnsTable.h"

extern const char* const kMdnsServiceTypes[5];

class MdnsBrowser {
public:
    MdnsBrowser();
    ~MdnsBrowser();
    MdnsBrowser(const MdnsBrowser&) = delete;
    MdnsBrowser& operator=(const MdnsBrowser&) = delete;

    // Starts avahi's poll thread and a client that waits for the daemon:
    // browsing begins when the daemon runs, now or later, and starts again
    // after the daemon restarts. Returns Available().
    bool Start();
    // For the next search: when the daemon could not be reached at all (no
    // system bus), tries again. Cheap when browsing.
    void Retry();
    void Stop();

    // True while the daemon answers and browsing runs.
    bool Available() const;
    // "" while available; otherwise why not, for a person, with the remedy.
    std::string Problem() const;
    // One device per address, in the order they appeared.
    std::vector<MdnsDevice> Devices() const;
    // Changes whenever the devices may have changed.
    uint64_t Generation() const { return generation_.load(); }

    struct Avahi;  // the avahi objects (MdnsBrowser.cpp)

private:
    std::unique_ptr<Avahi> avahi_;
    mutable std::mutex lock_;
    MdnsTable table_;          // guarded by lock_
    std::string problem_;      // guarded by lock_
    bool available_ = false;   // guarded by lock_
    std::atomic<uint64_t> generation_{0};

    friend struct MdnsCallbacks;
};
