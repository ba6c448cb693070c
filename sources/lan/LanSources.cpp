/*
 * Runs the LAN discovery sources that the options enable on one io_context, served by the one
 * thread that Start creates. The WS-Discovery and UPnP sources share one Fetcher. Search and Stop
 * post their work onto that thread, and Clear posts its work and waits for it, while Claims and
 * Refused read the sources from the caller's thread and merge their answers.
 */
#include "LanSources.h"

#include <boost/asio/post.hpp>

#include <future>

#include "SearchDeviceLib/Common/LocalInterfaces.h"
#include "sources/http/HttpFetch.h"
#include "sources/netbios/NetbiosSearch.h"
#include "sources/upnp/UpnpSearch.h"
#include "sources/wsd/WsdSearch.h"

// The work guard keeps io_.run() from returning while nothing is queued, so the thread stays up
// between searches.
LanSources::LanSources() : work_(boost::asio::make_work_guard(io_)) {}

LanSources::~LanSources() {
    Stop();
}

void LanSources::Start(const LanOptions& options) {
    // A second Start while the thread runs is ignored, along with its options.
    if (thread_.joinable()) return;
    options_ = options;
    fetcher_ = std::make_unique<http::Fetcher>(io_);
    if (options.wsd) wsd_ = std::make_unique<wsd::WsdSearch>(io_, *fetcher_);
    if (options.netbios) netbios_ = std::make_unique<netbios::NetbiosSearch>(io_);
    if (options.upnp) upnp_ = std::make_unique<upnp::UpnpSearch>(io_, *fetcher_);
    thread_ = std::thread([this] { io_.run(); });
}

void LanSources::Search() {
    if (!thread_.joinable()) return;
    boost::asio::post(io_, [this] {
        // Local addresses are read anew for each search, on the io thread.
        const std::vector<LocalAddress> addresses = LocalAddresses();
        if (wsd_) wsd_->Search(addresses);
        if (netbios_) netbios_->Search(addresses, options_.targets);
        if (upnp_) upnp_->Search(addresses);
    });
}

void LanSources::Clear() {
    if (!thread_.joinable()) return;
    std::promise<void> done;
    boost::asio::post(io_, [this, &done] {
        if (wsd_) wsd_->Clear();
        if (netbios_) netbios_->Clear();
        if (upnp_) upnp_->Clear();
        done.set_value();
    });
    // The caller blocks until the sources have cleared, so Clear must not be called from the io
    // thread itself.
    done.get_future().wait();
}

void LanSources::Stop() {
    if (!thread_.joinable()) return;
    boost::asio::post(io_, [this] {
        // Cancelling first means no fetch completion reaches a source after it stops.
        fetcher_->CancelAll();
        if (wsd_) wsd_->Stop();
        if (netbios_) netbios_->Stop();
        if (upnp_) upnp_->Stop();
        work_.reset();
        io_.stop();
    });
    thread_.join();
    // The sources hold a reference to *fetcher_, so they are destroyed before it, and only once
    // the thread has ended.
    wsd_.reset();
    netbios_.reset();
    upnp_.reset();
    fetcher_.reset();
}

std::vector<HeldClaim> LanSources::Claims() const {
    std::vector<HeldClaim> all;
    if (wsd_) all = wsd_->Claims();
    for (std::vector<HeldClaim> more : {netbios_ ? netbios_->Claims() : std::vector<HeldClaim>(),
                                        upnp_ ? upnp_->Claims() : std::vector<HeldClaim>()}) {
        all.insert(all.end(), more.begin(), more.end());
    }
    return all;
}

size_t LanSources::Refused() const {
    return (wsd_ ? wsd_->Refused() : 0) + (netbios_ ? netbios_->Refused() : 0) +
           (upnp_ ? upnp_->Refused() : 0);
}
