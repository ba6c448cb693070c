#include "MdnsSource.h"

#include <mutex>
#include <set>

#include "MdnsBrowser.h"

namespace mdns {
namespace {

class MdnsSource : public Source {
public:
    explicit MdnsSource(SourceHost& host) : host_(host), browser_(host.changed) {}
    ~MdnsSource() override { Stop(); }

    void Start() override { browser_.Start(); }
    // DNS-SD needs no search: avahi follows the network. A daemon that was
    // out of reach is tried again.
    void Search(const SearchRound&) override { browser_.Retry(); }
    // What avahi knows stays: a fresh list is avahi's view now.
    void Clear() override {
        std::lock_guard<std::mutex> guard(lock_);
        lastSettled_.clear();
    }
    void Stop() override { browser_.Stop(); }

    SourceState State() const override {
        SourceState state;
        if (!browser_.Available() && browser_.ProblemCode() != 0) {
            SourceProblem p;
            p.code = browser_.ProblemCode();
            p.detail = browser_.ProblemDetail();
            state.problems.push_back(p);
        }
        state.settled = browser_.Now().settled;
        state.refused = browser_.Refused();
        state.capacity = StorageTable::kMaxAddresses;
        return state;
    }

    void Collect(std::vector<HeldClaim>& out) const override {
        MdnsBrowser::Snapshot now = browser_.Now();
        std::lock_guard<std::mutex> guard(lock_);
        if (now.settled) {
            lastSettled_ = now.claims;
        } else {
            std::set<std::string> claimed;
            for (const HeldClaim& c : now.claims) claimed.insert(c.claim.ip);
            for (const HeldClaim& c : lastSettled_) {
                if (claimed.count(c.claim.ip) == 0) now.claims.push_back(c);
            }
        }
        for (HeldClaim& c : now.claims) {
            c.source = host_.bit;
            // Every storage type browsed is a file service.
            if (!c.claim.enrichOnly && c.claim.kind.empty()) c.claim.kind = "file server";
            out.push_back(std::move(c));
        }
    }

private:
    SourceHost& host_;
    MdnsBrowser browser_;
    mutable std::mutex lock_;
    mutable std::vector<HeldClaim> lastSettled_;  // guarded by lock_
};

}  // namespace

std::unique_ptr<Source> MakeSource(SourceHost& host) {
    return std::make_unique<MdnsSource>(host);
}

}  // namespace mdns
