// Feeds arbitrary datagrams to the multicast DNS parse, as the querier
// would hand them on (at most kMaxDatagram bytes, its receive buffer), and
// then to the querier's state from a local sender as answers to its search
// (the search's id put in), and checks what they promise.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "sources/mdnsquery/DnsMessage.h"
#include "sources/mdnsquery/MdnsQueryState.h"

namespace {

class CountingSink : public ClaimSink {
public:
    bool Put(const std::string&, const StorageClaim& claim) override {
        if (claim.ip != "198.51.100.40") __builtin_trap();  // always the sender's
        return true;
    }
    void Remove(const std::string&) override {}
    void Clear() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace mdnsquery;
    if (size > kMaxDatagram) size = kMaxDatagram;
    if (const auto m = ParseMessage(data, size)) {
        if (m->records.size() > kMaxRecords) __builtin_trap();
        for (const Record& r : m->records) {
            if (r.name.size() + 1 > kMaxName || r.target.size() + 1 > kMaxName) __builtin_trap();
            if (r.txt.size() > kMaxTxtStrings) __builtin_trap();
            (void)DottedName(r.target);
            (void)FirstLabel(r.name);
            (void)TxtValue(r.txt, "model");
        }
    }
    static CountingSink sink;
    static MdnsQueryState state(sink, std::mt19937(1),
                                {{"_smb._tcp", "_afpovertcp._tcp"}, {"_http._tcp"}});
    static std::vector<uint8_t> search;
    const Clock::time_point now{};
    if (search.empty()) {
        search = state.Search({{"198.51.100.1", 0xC6336401u, 0xFFFFFF00u}}, now).at(0).bytes;
    }
    // Only answers to the search count, so every input answers it: its id in
    // place of theirs (the seeds repeat its questions).
    std::vector<uint8_t> answer(data, data + size);
    if (answer.size() >= 2) {
        answer[0] = search[0];
        answer[1] = search[1];
    }
    state.Receive(answer.data(), answer.size(), "198.51.100.1", "198.51.100.40", now);
    if (state.Instances() > kMaxInstancesPerSender) __builtin_trap();
    (void)state.Wake(now + std::chrono::seconds(1));
    return 0;
}
