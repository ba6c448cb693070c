#include "MdnsQueryState.h"

#include <utility>

#include "netcommon/DeviceAddress.h"
#include "sources/http/HttpUrl.h"

namespace mdnsquery {
namespace {

constexpr size_t kQueryBudget = 1400 - 12;

}  // namespace

MdnsQueryState::MdnsQueryState(ClaimSink& claims, std::mt19937 random, ServiceTypes types)
    : claims_(claims), random_(std::move(random)), types_(std::move(types)) {
    for (const std::string& t : types_.storage)
        typeKeys_.push_back(NameKey(WireName(t + ".local")));
    for (const std::string& t : types_.pages) typeKeys_.push_back(NameKey(WireName(t + ".local")));
}

void MdnsQueryState::Age() {
    for (auto it = instances_.begin(); it != instances_.end();) {
        Instance& i = it->second;
        i.misses = i.heard ? 0 : i.misses + 1;
        i.heard = false;
        i.followUps = 0;
        const std::string key = it->first;
        ++it;
        if (i.misses >= kMissedSearches) Forget(key);
    }
}

std::vector<Query> MdnsQueryState::Search(const std::vector<LocalSubnet>& locals,
                                          Clock::time_point now) {
    Age();
    locals_ = locals;
    repeats_.clear();
    Clock::duration gap = kFirstRepeat;
    Clock::time_point at = now;
    for (int copy = 1; copy < kQueryCopies; ++copy) {
        at += gap;
        repeats_.push_back(at);
        gap *= 2;
    }
    std::vector<Question> questions;
    for (const std::string& t : types_.storage)
        questions.push_back({WireName(t + ".local"), kTypePtr});
    for (const std::string& t : types_.pages)
        questions.push_back({WireName(t + ".local"), kTypePtr});
    // Responders repeat the id in their unicast answer; nothing depends on it.
    const std::vector<uint8_t> bytes = BuildQuery(static_cast<uint16_t>(random_()), questions);
    std::vector<Query> out;
    if (bytes.empty()) return out;
    for (const LocalSubnet& l : locals_) out.push_back({l.ip, bytes});
    return out;
}

std::vector<Query> MdnsQueryState::Wake(Clock::time_point now) {
    std::vector<Query> out;
    bool repeat = false;
    while (!repeats_.empty() && repeats_.front() <= now) {
        repeats_.erase(repeats_.begin());
        repeat = true;  // copies due together go out once
    }
    if (repeat) {
        std::vector<Question> questions;
        for (const std::string& t : types_.storage)
            questions.push_back({WireName(t + ".local"), kTypePtr});
        for (const std::string& t : types_.pages)
            questions.push_back({WireName(t + ".local"), kTypePtr});
        const std::vector<uint8_t> bytes = BuildQuery(static_cast<uint16_t>(random_()), questions);
        if (!bytes.empty()) {
            for (const LocalSubnet& l : locals_) out.push_back({l.ip, bytes});
        }
    }
    if (followUp_ && *followUp_ <= now) {
        followUp_.reset();
        std::vector<Query> more = FollowUps();
        if (!more.empty()) followUp_ = now + kFirstRepeat;  // asked again if still missing
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

std::optional<Clock::time_point> MdnsQueryState::NextWake() const {
    std::optional<Clock::time_point> next = followUp_;
    if (!repeats_.empty() && (!next || repeats_.front() < *next)) next = repeats_.front();
    return next;
}

const LocalSubnet* MdnsQueryState::LocalFor(uint32_t sender) const {
    for (const LocalSubnet& l : locals_) {
        if (sender != l.address && (sender & l.mask) == (l.address & l.mask)) return &l;
    }
    return nullptr;
}

MdnsQueryState::Instance* MdnsQueryState::Find(const std::string& key) {
    const auto found = instances_.find(key);
    return found == instances_.end() ? nullptr : &found->second;
}

MdnsQueryState::Instance* MdnsQueryState::Make(const std::string& sender, const std::string& name,
                                               const std::string& type, bool page) {
    size_t& mine = perSender_[sender];
    if (mine >= kMaxInstancesPerSender || instances_.size() >= kMaxInstances) {
        if (mine == 0) perSender_.erase(sender);
        ++refused_;
        return nullptr;
    }
    ++mine;
    Instance& i = instances_[sender + "|" + NameKey(name)];
    i.sender = sender;
    i.name = name;
    i.type = type;
    i.page = page;
    return &i;
}

void MdnsQueryState::Forget(const std::string& key) {
    const auto found = instances_.find(key);
    if (found == instances_.end()) return;
    if (found->second.claimed) claims_.Remove(key);
    const auto count = perSender_.find(found->second.sender);
    if (count != perSender_.end() && --count->second == 0) perSender_.erase(count);
    instances_.erase(found);
}

void MdnsQueryState::Publish(const std::string& key, Instance& i) {
    if (!i.hasSrv) return;
    StorageClaim claim;
    claim.ip = i.sender;
    if (i.page) {
        claim.enrichOnly = true;
        const std::string base = std::string(i.type == "_https._tcp" ? "https" : "http") + "://" +
                                 i.sender + ":" + std::to_string(i.port) + "/";
        const std::string path = TxtValue(i.txt, "path").value_or("");
        claim.page = http::ResolvePage(base, path.empty() ? base : path, i.sender).value_or("");
    } else {
        claim.name = FirstLabel(i.name);
        claim.hostName = i.host;
        // "model" is what most makers send; printers' and Apple's keys next.
        for (const char* k : {"model", "md", "ty"}) {
            const std::optional<std::string> v = TxtValue(i.txt, k);
            if (v && !v->empty()) {
                claim.model = *v;
                break;
            }
        }
        claim.services[i.type] = i.port;
        claim.kind = "file server";  // every storage type asked for is a file service
    }
    if (claims_.Put(key, claim)) {
        i.claimed = true;
    } else if (!i.claimed) {
        // Refused by the sink's bounds: not kept, so memory stays bounded too.
        ++refused_;
        Forget(key);
    }
}

void MdnsQueryState::Receive(const uint8_t* data, size_t len, const std::string& sender,
                             Clock::time_point now) {
    uint32_t from = 0;
    if (!ParseDottedIPv4(sender, from) || LocalFor(from) == nullptr) return;
    const std::optional<Message> m = ParseMessage(data, len);
    if (!m || !m->response) return;
    std::map<std::string, bool> touched;  // instance key -> still there
    // PTR first, so that SRV and TXT of the same answer find their instance.
    for (const Record& r : m->records) {
        if (r.type != kTypePtr) continue;
        const std::string typeKey = NameKey(r.name);
        size_t t = 0;
        while (t < typeKeys_.size() && typeKeys_[t] != typeKey) ++t;
        if (t == typeKeys_.size()) continue;
        // The instance must be one label under the type it is listed for.
        if (FirstLabel(r.target).empty() || NameKey(Parent(r.target)) != typeKey) continue;
        const std::string key = sender + "|" + NameKey(r.target);
        if (r.ttl == 0) {
            Forget(key);
            touched.erase(key);
            continue;
        }
        Instance* i = Find(key);
        if (i == nullptr) {
            const bool page = t >= types_.storage.size();
            const std::string& type =
                page ? types_.pages[t - types_.storage.size()] : types_.storage[t];
            i = Make(sender, r.target, type, page);
            if (i == nullptr) continue;
        }
        i->heard = true;
        touched[key] = true;
    }
    for (const Record& r : m->records) {
        if (r.type != kTypeSrv && r.type != kTypeTxt) continue;
        const std::string key = sender + "|" + NameKey(r.name);
        Instance* i = Find(key);
        if (i == nullptr) continue;
        if (r.ttl == 0) {
            Forget(key);
            touched.erase(key);
            continue;
        }
        if (r.type == kTypeSrv) {
            i->hasSrv = true;
            i->port = r.port;
            i->host = DottedName(r.target);
        } else {
            i->hasTxt = true;
            i->txt = r.txt;
        }
        i->heard = true;
        touched[key] = true;
    }
    bool missing = false;
    for (const auto& entry : touched) {
        Instance* i = Find(entry.first);
        if (i == nullptr) continue;
        Publish(entry.first, *i);
        i = Find(entry.first);
        if (i != nullptr && !(i->hasSrv && i->hasTxt)) missing = true;
    }
    if (missing && !followUp_) followUp_ = now + kFollowUpDelay;
}

std::vector<Query> MdnsQueryState::FollowUps() {
    std::map<std::string, std::vector<std::vector<Question>>> byLocal;
    std::map<std::string, size_t> room;
    for (auto& entry : instances_) {
        Instance& i = entry.second;
        if ((i.hasSrv && i.hasTxt) || i.followUps >= kMaxFollowUps) continue;
        uint32_t from = 0;
        if (!ParseDottedIPv4(i.sender, from)) continue;
        const LocalSubnet* local = LocalFor(from);
        if (local == nullptr) continue;
        ++i.followUps;
        auto& batches = byLocal[local->ip];
        for (uint16_t type : {kTypeSrv, kTypeTxt}) {
            if ((type == kTypeSrv && i.hasSrv) || (type == kTypeTxt && i.hasTxt)) continue;
            const size_t size = i.name.size() + 5;
            size_t& left = room[local->ip];
            if (batches.empty() || size > left) {
                batches.emplace_back();
                left = kQueryBudget;
            }
            batches.back().push_back({i.name, type});
            left -= size;
        }
    }
    std::vector<Query> out;
    for (const auto& [ip, batches] : byLocal) {
        for (const std::vector<Question>& qs : batches) {
            std::vector<uint8_t> bytes = BuildQuery(static_cast<uint16_t>(random_()), qs);
            if (!bytes.empty()) out.push_back({ip, std::move(bytes)});
        }
    }
    return out;
}

void MdnsQueryState::Clear() {
    instances_.clear();
    perSender_.clear();
    claims_.Clear();
}

}  // namespace mdnsquery
