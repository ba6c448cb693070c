// DNS-SD through the avahi daemon: storage of any maker, as the avahi daemon hears
// it announced with DNS-SD (mDNS), through libavahi-client (loaded by Start:
// AvahiLibrary.h; without it the browser is never available, as without the
// daemon).
//
// Browses the service types in kMdnsServiceTypes and kMdnsPageTypes on
// every interface for IPv4, resolves each instance to its address, host
// name, port and TXT ("model"; "path" of a web service), and keeps each as
// a claim on its address (StorageTable; a web service's only enriches). Each instance keeps
// its resolver while it lives, so that a box that moves to another address
// (or changes its port or TXT) is followed. Instances that avahi reports
// removed leave the table.
//
// Threads: Start, Stop, Retry and the readers run on the caller's thread.
// Everything from avahi (client state, browse and resolve results) arrives
// on avahi's own threaded poll; the table and the state are guarded by one
// lock, never held while calling into avahi from the caller's thread.
// Ownership: the browser owns the poll, the client, the browsers and the
// resolvers; Stop (or the destructor) frees them after the poll's thread
// has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sources/model/StorageTable.h"

// The storage services a box is listed for.
extern const char* const kMdnsServiceTypes[5];
// The web services that only name the page of a box listed otherwise.
extern const char* const kMdnsPageTypes[2];

class MdnsBrowser {
public:
    // `changed` runs on avahi's thread, with no lock held, whenever what the
    // readers see may have changed: it must be quick.
    explicit MdnsBrowser(std::function<void()> changed = {});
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
    // Why not: 0 while available, else avahi's error (AVAHI_ERR_NO_DAEMON
    // while the daemon is not running or not reachable). Choose what to tell
    // the user by this code.
    int ProblemCode() const;
    // avahi's own words for ProblemCode ("" while available).
    std::string ProblemDetail() const;

    // What the source knows now, taken at one instant.
    struct Snapshot {
        bool available;  // the daemon answers and browsing runs
        // Available, and every browser has reported what avahi knew and every
        // instance it named has been resolved once: a box missing from
        // `claims` now is really gone, not merely not back yet after the
        // daemon returned.
        bool settled;
        std::vector<HeldClaim> claims;
    };
    Snapshot Now() const;
    // Instances refused because the table was full (StorageTable's bounds).
    size_t Refused() const;

    struct Avahi;  // the avahi objects (MdnsBrowser.cpp)

private:
    std::unique_ptr<Avahi> avahi_;
    std::function<void()> changed_;
    mutable std::mutex lock_;
    StorageTable table_{0};    // guarded by lock_; the source stamps its bit on Collect
    int problemCode_ = 0;      // guarded by lock_
    std::string loadProblem_;  // the library could not be loaded; guarded by lock_
    bool available_ = false;   // guarded by lock_
    int browsing_ = 0;         // browsers yet to report ALL_FOR_NOW; guarded by lock_
    int pendingResolves_ = 0;  // instances not resolved once yet; guarded by lock_

    friend struct MdnsCallbacks;
};
