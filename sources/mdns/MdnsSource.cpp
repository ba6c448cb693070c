#include "MdnsSource.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "AvahiView.h"
#include "MdnsBrowser.h"
#include "sources/mdnsquery/MdnsQuery.h"

namespace mdns {
namespace {

// The shortest time between two direct searches.
constexpr std::chrono::seconds kMinQueryInterval{4};

mdnsquery::ServiceTypes Types() {
    return {{std::begin(kMdnsServiceTypes), std::end(kMdnsServiceTypes)},
            {std::begin(kMdnsPageTypes), std::end(kMdnsPageTypes)}};
}

class MdnsSource : public Source {
public:
    explicit MdnsSource(SourceHost& host) : host_(host), browser_(host.changed) {}
    ~MdnsSource() override { browser_.Stop(); }

    void Start() override {
        browser_.Start();
        RunThere([this] {
            querier_ =
                std::make_unique<mdnsquery::MdnsQuery>(host_.io, host_.sink, Types(), host_.now);
        });
    }
    // Avahi needs no search: it follows the network. A daemon that was out
    // of reach is tried again; while it stays so, DNS-SD is asked directly.
    void Search(const SearchRound& round) override {
        browser_.Retry();
        if (Direct()) {
            direct_ = true;
            {
                std::lock_guard<std::mutex> guard(lock_);
                view_.Direct(host_.now());
            }
            // One search runs its repeats (at once, 1 s and 3 s later):
            // searches closer together than that would only meet responders'
            // rate limits (one answer a second), and their boxes would seem
            // to miss searches.
            const auto now = host_.now();
            if (lastQuery_ && now - *lastQuery_ < kMinQueryInterval) return;
            lastQuery_ = now;
            boost::asio::post(host_.io, [this, round] {
                if (querier_) querier_->Search(round);
            });
            return;
        }
        if (direct_ && browser_.Now().settled) {
            // Avahi speaks again: the querier's boxes give way to its view.
            direct_ = false;
            {
                std::lock_guard<std::mutex> guard(lock_);
                view_.Back();
            }
            lastQuery_.reset();
            boost::asio::post(host_.io, [this] {
                if (querier_) querier_->Clear();
            });
        }
    }
    // What avahi knows stays: a fresh list is avahi's view now.
    void Clear() override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            view_.Clear();
        }
        RunThere([this] {
            if (querier_) querier_->Clear();
        });
    }
    void Stop() override {
        browser_.Stop();
        RunThere([this] {
            if (querier_) querier_->Stop();
        });
    }

    SourceState State() const override {
        SourceState state;
        if (Direct()) {
            // Said once by the front ends: they ask by themselves now.
            SourceProblem p;
            p.fallback = true;  // asked directly: avahi cannot be reached
            p.detail = browser_.ProblemDetail();
            state.problems.push_back(p);
        }
        // Asked directly, the list is complete once avahi's last view has
        // given way to the querier's.
        if (Direct()) {
            std::lock_guard<std::mutex> guard(lock_);
            state.settled = view_.DirectSettled();
        } else {
            state.settled = browser_.Now().settled;
        }
        // A search has been answered once every browser said all for now and
        // every instance was resolved once; the direct queries' answers come
        // within the front end's quiet time.
        state.searchSettled = state.settled;
        state.refused = browser_.Refused() + QuerierRefused();
        state.capacity = StorageTable::kMaxAddresses;
        return state;
    }

    // Avahi's view as AvahiView lists it (the daemon coming and going).
    void Collect(std::vector<HeldClaim>& out) const override {
        MdnsBrowser::Snapshot now = browser_.Now();
        std::lock_guard<std::mutex> guard(lock_);
        now.claims = view_.Listed(now.available, now.settled, std::move(now.claims), host_.now());
        for (HeldClaim& c : now.claims) {
            c.source = host_.bit;
            // Every storage type browsed is a file service.
            if (!c.claim.enrichOnly && c.claim.kind.empty()) c.claim.kind = "file server";
            out.push_back(std::move(c));
        }
    }

private:
    // The daemon cannot be reached: not running, no bus, or the client failed.
    bool Direct() const { return !browser_.Available() && browser_.ProblemCode() != 0; }

    size_t QuerierRefused() const {
        const mdnsquery::MdnsQuery* q = querierSeen_.load();
        return q != nullptr ? q->Refused() : 0;
    }

    void RunThere(std::function<void()> work) {
        std::promise<void> done;
        boost::asio::post(host_.io, [&] {
            work();
            querierSeen_.store(querier_.get());
            done.set_value();
        });
        done.get_future().wait();
    }

    SourceHost& host_;
    MdnsBrowser browser_;
    std::unique_ptr<mdnsquery::MdnsQuery> querier_;  // made, used and stopped on the io thread
    std::atomic<const mdnsquery::MdnsQuery*> querierSeen_{nullptr};  // for Refused, any thread
    std::atomic<bool> direct_{false};                                // the finder's thread
    mutable std::mutex lock_;
    // What is listed while avahi comes and goes; guarded by lock_. Collect,
    // a read for the finder, moves it on: the view changes when it is read.
    mutable AvahiView view_;
    // When the querier last searched (the finder's thread).
    std::optional<std::chrono::steady_clock::time_point> lastQuery_;
};

}  // namespace

std::unique_ptr<Source> MakeSource(SourceHost& host) {
    return std::make_unique<MdnsSource>(host);
}

}  // namespace mdns
