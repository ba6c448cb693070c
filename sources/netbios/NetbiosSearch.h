// The NetBIOS source: older boxes and Samba servers that answer only
// NetBIOS, found the way nbtscan and nmblookup find them.
//
// Each search sends a node status request (NBSTAT for "*") to every local
// interface's directed broadcast on UDP 137 and, paced (kDatagramsPerSecond),
// to every address of the user's targets and each target's directed
// broadcast, from one socket. A host whose name table has the file-server
// name (suffix 0x20) is kept, one claim per answering address (nmbd answers
// twice), its row's address always the sender's. Answers to an older
// search's transaction id, or to none of ours, are dropped. A host that
// answers no search for kMissedSearches searches in a row goes.
//
// Threads: constructed, searched and stopped on the io_context's thread;
// Claims and Refused from any thread. Ownership: owns its socket and timer;
// the io_context must outlive it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "SearchDeviceLib/Common/LocalInterfaces.h"
#include "SearchDeviceLib/Common/SearchTargets.h"
#include "sources/model/StorageTable.h"

namespace netbios {

constexpr int kMissedSearches = 2;
constexpr int kDatagramsPerSecond = 1000;

class NetbiosSearch {
public:
    explicit NetbiosSearch(boost::asio::io_context& io);
    ~NetbiosSearch();
    NetbiosSearch(const NetbiosSearch&) = delete;
    NetbiosSearch& operator=(const NetbiosSearch&) = delete;

    // A search: the broadcasts of `addresses` at once, then the targets,
    // paced (a sweep still running is restarted). Hosts that missed
    // kMissedSearches searches go first.
    void Search(const std::vector<LocalAddress>& addresses,
                const std::vector<SearchTarget>& targets);
    void Clear();
    void Stop();

    std::vector<HeldClaim> Claims() const { return table_.Claims(); }
    size_t Refused() const { return table_.Refused(); }

private:
    bool Open();
    void Receive();
    void Handle(const uint8_t* data, size_t len, const std::string& sender);
    void Send(uint32_t address);
    void SweepOn();

    boost::asio::ip::udp::socket socket_;
    boost::asio::ip::udp::endpoint sender_;
    std::array<uint8_t, 2048> buffer_{};
    boost::asio::steady_timer pace_;
    std::vector<uint32_t> sweep_;  // addresses yet to ask (host order)
    size_t sweepNext_ = 0;
    std::mt19937 random_;
    uint16_t transaction_ = 0;
    struct Heard {
        bool now = true;
        int misses = 0;
    };
    std::map<std::string, Heard> hosts_;

    LockedTable table_{kSourceNetbios};
};

}  // namespace netbios
