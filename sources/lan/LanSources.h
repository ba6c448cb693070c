// The sources of other makers' storage that speak to the LAN themselves
// (WS-Discovery, NetBIOS and UPnP), on one Boost.Asio io_context and its
// one thread, with the one HTTP client they share.
//
// Threads: Start, Search, Clear, Stop and the readers run on any one thread
// (the front end's); everything else happens on the io thread, reached
// through posts. The readers copy under each source's own lock.
// Ownership: owns the io_context, its thread, the sources and the fetcher;
// Stop (or the destructor) ends the thread after the sockets are closed.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <thread>
#include <vector>

#include "SearchDeviceLib/Common/SearchTargets.h"
#include "sources/model/StorageTable.h"

namespace http {
class Fetcher;
}
namespace wsd {
class WsdSearch;
}
namespace netbios {
class NetbiosSearch;
}
namespace upnp {
class UpnpSearch;
}

struct LanOptions {
    bool wsd = true;
    bool netbios = true;
    bool upnp = true;
    std::vector<SearchTarget> targets;  // NetBIOS asks each of their addresses too
};

class LanSources {
public:
    LanSources();
    ~LanSources();
    LanSources(const LanSources&) = delete;
    LanSources& operator=(const LanSources&) = delete;

    // Starts the io thread (sends nothing yet). Call once.
    void Start(const LanOptions& options);
    // A search from every local IPv4 address as it is now; what missed the
    // last searches ages out first. Returns at once.
    void Search();
    // Forgets every host (a fresh list); the next Search finds them again.
    void Clear();
    // Closes the sockets and ends the thread. Safe to call twice.
    void Stop();

    // Every claim of its sources, for MergeClaims.
    std::vector<HeldClaim> Claims() const;
    // Claims refused because a table was full.
    size_t Refused() const;

private:
    LanOptions options_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::unique_ptr<http::Fetcher> fetcher_;
    std::unique_ptr<wsd::WsdSearch> wsd_;
    std::unique_ptr<netbios::NetbiosSearch> netbios_;
    std::unique_ptr<upnp::UpnpSearch> upnp_;
    std::thread thread_;
};
