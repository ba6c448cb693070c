// The WS-Discovery source: Windows PCs and Samba servers (wsdd) that serve
// files, found the way Windows' Network view finds them.
//
// Each search sends a Probe for Types wsdp:Device to 239.255.255.250:3702
// from every local IPv4 address (a socket each, on a port of its own), three
// times with the protocol's random short delays (one MessageID: answers to
// the copies are dropped as duplicates). A socket on port 3702 joined to the
// group on every local address hears Hello and Bye. Only endpoints whose
// Types include pub:Computer are kept (printers and scanners answer too).
// A match without XAddrs (wsdd sends none) gets a Resolve; the metadata
// (WS-Transfer Get, POSTed to an XAddr) gives the computer name, the
// workgroup or domain and the model, fetched once per endpoint per search
// through the shared Fetcher, and only from the address the answer came
// from.
//
// No host can take over another's row: a claim is keyed by the endpoint's
// address *and* the sender's IPv4 address, and its row's address is always
// the sender's; a Bye removes only the claim of the address it came from.
// The sockets are GroupSockets: the listener is bound to the group's
// address, so that it never takes a unicast datagram meant for a wsdd that
// runs on this machine.
// An endpoint that answers no search for kMissedSearches searches in a row
// goes.
//
// Threads: constructed, searched and stopped on the io_context's thread
// (LanSources posts there), and so does every fetch's completion; Claims
// and Refused from any thread. Ownership: owns its sockets; uses, never
// owns, the io_context and the Fetcher, which must outlive it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "SearchDeviceLib/Common/LocalInterfaces.h"
#include "WsdMessage.h"
#include "sources/http/HttpFetch.h"
#include "sources/model/StorageTable.h"
#include "sources/net/GroupSockets.h"

namespace wsd {

constexpr unsigned short kPort = 3702;
constexpr const char* kGroup = "239.255.255.250";
constexpr int kMissedSearches = 2;
constexpr size_t kMaxEndpoints = StorageTable::kMaxAddresses;
// One host may speak for a few endpoints (a PC and its scanner), not crowd
// out the others with thousands.
constexpr size_t kMaxEndpointsPerAddress = 16;

class WsdSearch {
public:
    WsdSearch(boost::asio::io_context& io, http::Fetcher& fetcher);
    ~WsdSearch();
    WsdSearch(const WsdSearch&) = delete;
    WsdSearch& operator=(const WsdSearch&) = delete;

    // A search from each of `addresses` (sockets follow the list: new ones
    // opened, those of vanished addresses closed); endpoints that missed
    // kMissedSearches searches go first.
    void Search(const std::vector<LocalAddress>& addresses);
    // Forgets every endpoint (a fresh list).
    void Clear();
    void Stop();

    std::vector<HeldClaim> Claims() const { return table_.Claims(); }
    size_t Refused() const { return table_.Refused(); }

private:
    struct Endpoint {
        std::string urn, ip;
        bool heard = true;  // answered since the last search
        int misses = 0;
        bool resolveSent = false;  // this search
        bool fetchSent = false;    // this search
        bool described = false;    // metadata read
        Metadata metadata;
        std::string metadataFrom;  // the XAddr it came from (relative links resolve there)
    };

    void Handle(const char* data, size_t len, const std::string& sender,
                const std::string& localIp);
    void Seen(const Message::Endpoint& e, const std::string& sender, const std::string& localIp);
    void Fetch(const std::string& key, const std::string& xaddr);
    void SendProbes(int copiesLeft, std::chrono::milliseconds delay);
    void Publish(const std::string& key);
    void Drop(std::string key);
    bool Duplicate(const std::string& messageId);
    std::string NewId();

    http::Fetcher& fetcher_;
    GroupSockets sockets_;
    boost::asio::steady_timer repeat_;
    std::string probeId_;
    std::map<std::string, Endpoint> endpoints_;  // by urn + "|" + sender
    std::map<std::string, size_t> perAddress_;   // endpoints of each sender
    std::deque<std::string> seenOrder_;
    std::set<std::string> seen_;  // recent MessageIDs, bounded
    std::mt19937_64 random_;

    LockedTable table_{kSourceWsd};
};

}  // namespace wsd
