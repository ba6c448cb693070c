// The UPnP source: media servers (the DLNA server of a NAS, a PC sharing
// media) and the page each box names, from standard SSDP.
//
// Each search sends an M-SEARCH for upnp:rootdevice to 239.255.255.250:1900
// from every local IPv4 address, twice with a short random delay, through
// GroupSockets: its listener, bound to the group address itself on port
// 1900 (so that it never takes a unicast datagram meant for the vendors'
// SSDP worker on that port), hears ssdp:alive and ssdp:byebye; every socket
// has IP_MULTICAST_ALL off.
//
// The description at LOCATION is fetched through the shared Fetcher, only
// when LOCATION names the very address the datagram came from, once per
// LOCATION and reused until its max-age runs out. A MediaServer (the root
// device or an embedded one) is listed; any other root device (a router, a
// renderer, a printer) only enriches a row that another source lists: name,
// model, serial and the page (presentationURL, resolved against URLBase or
// LOCATION, kept only when it is http(s) on the device's own address). A
// claim is keyed by LOCATION and the sender's address, so no host can take
// over another's row; a byebye counts only from the device's own address;
// a device whose max-age ran out without a new announcement goes.
//
// Threads: constructed, searched and stopped on the io_context's thread;
// Claims and Refused from any thread. Ownership: owns its sockets; uses,
// never owns, the io_context and the Fetcher, which must outlive it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "SearchDeviceLib/Common/LocalInterfaces.h"
#include "UpnpMessage.h"
#include "sources/http/HttpFetch.h"
#include "sources/model/StorageTable.h"
#include "sources/net/GroupSockets.h"

namespace upnp {

constexpr int kSearchMx = 1;
constexpr size_t kMaxRoots = StorageTable::kMaxAddresses;
// A host may have a few root devices (a NAS's media server and its
// gateway), not crowd out the others with thousands of LOCATIONs.
constexpr size_t kMaxRootsPerAddress = 16;

class UpnpSearch {
public:
    UpnpSearch(boost::asio::io_context& io, http::Fetcher& fetcher);
    ~UpnpSearch();
    UpnpSearch(const UpnpSearch&) = delete;
    UpnpSearch& operator=(const UpnpSearch&) = delete;

    // A search from each of `addresses` (sockets follow the list); devices
    // whose max-age ran out go first.
    void Search(const std::vector<LocalAddress>& addresses);
    void Clear();
    void Stop();

    std::vector<HeldClaim> Claims() const { return table_.Claims(); }
    size_t Refused() const { return table_.Refused(); }

private:
    using Clock = std::chrono::steady_clock;
    struct Root {
        std::string ip, location, uuid;
        Clock::time_point expires;           // max-age from its last announcement
        Clock::time_point describedUntil{};  // the description is reused until then
        bool fetching = false;
        unsigned failedAtSearch = 0;  // a failed fetch waits for the next search
        bool failed = false;
    };

    void Handle(const char* data, size_t len, const std::string& sender);
    void Fetch(const std::string& key);
    void Publish(const std::string& key, const Description& description);
    void Forget(std::string key);
    void Expire();
    void SendSearches(int copiesLeft);

    http::Fetcher& fetcher_;
    GroupSockets sockets_;
    boost::asio::steady_timer repeat_;
    std::map<std::string, Root> roots_;          // by LOCATION + "|" + sender
    std::map<std::string, std::string> byUuid_;  // uuid + "|" + sender -> key
    std::map<std::string, size_t> perAddress_;   // roots of each sender
    unsigned searches_ = 0;
    std::mt19937 random_;

    LockedTable table_{kSourceUpnp};
};

}  // namespace upnp
