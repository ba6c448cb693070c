/*
 * A discovery source for tests: every instance reports the same process-wide list of claims, kept
 * in g_claims under g_lock. Start may replace that list from NASFINDER_FAKE_CLAIMS and marks the
 * source broken when NASFINDER_FAKE_BROKEN is set. Collect copies the list out, tagged with the
 * host's bit and a running order. SetFakeClaims swaps the list from any thread, and Register hands
 * Make to the source table as the factory.
 */
#include "FakeSource.h"

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "finder/SourceTable.h"
#include "sources/model/Source.h"

namespace fakesource {
namespace {

std::mutex g_lock;
std::vector<StorageClaim> g_claims;  // guarded by g_lock

class FakeSource : public Source {
public:
    explicit FakeSource(SourceHost& host) : host_(host) {}
    // The variable replaces the list only when it is set; otherwise claims given earlier through
    // SetFakeClaims stay.
    void Start() override {
        if (const char* text = std::getenv("NASFINDER_FAKE_CLAIMS"))
            SetFakeClaims(ParseFakeClaims(text));
        // Any value, even an empty one, marks the source broken.
        broken_ = std::getenv("NASFINDER_FAKE_BROKEN") != nullptr;
    }
    void Search(const SearchRound&) override { host_.changed(); }
    void Clear() override {}
    void Stop() override {}
    SourceState State() const override {
        SourceState state;
        if (broken_) {
            SourceProblem p;
            p.code = 1;
            p.detail = "broken on purpose";
            state.problems.push_back(p);
            state.searching = false;
        }
        return state;
    }
    void Collect(std::vector<HeldClaim>& out) const override {
        std::lock_guard<std::mutex> guard(g_lock);
        // The order restarts at 0 on every call, so it is each claim's index in the list.
        uint64_t order = 0;
        for (const StorageClaim& c : g_claims) out.push_back({host_.bit, order++, c});
    }

private:
    SourceHost& host_;
    bool broken_ = false;  // set by Start, before any State
};

std::unique_ptr<Source> Make(SourceHost& host) {
    return std::make_unique<FakeSource>(host);
}

}  // namespace

void Register() {
    finder::RegisterSource({"fake",
                            "(Fake)",
                            "Fake discovery",
                            "Source Fake",
                            "a source of the tests' own",
                            "test box",
                            1,
                            true,
                            false,
                            &Make,
                            0,
                            {},
                            {4242}});
}

void SetFakeClaims(std::vector<StorageClaim> claims) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_claims = std::move(claims);
}

std::vector<StorageClaim> ParseFakeClaims(const std::string& text) {
    std::vector<StorageClaim> out;
    std::istringstream entries(text);
    for (std::string entry; std::getline(entries, entry, ';');) {
        if (entry.empty()) continue;
        std::istringstream fields(entry);
        StorageClaim c;
        std::getline(fields, c.ip, '|');
        std::getline(fields, c.name, '|');
        std::getline(fields, c.model, '|');
        std::getline(fields, c.page, '|');
        out.push_back(c);
    }
    return out;
}

}  // namespace fakesource
