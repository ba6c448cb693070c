/*
 * Decides what the querier asks and which answers become claims. Search ages instances, forgets
 * any instance that stays unheard for kMissedSearches searches in a row, resets the ids asked and
 * plans the repeats of the service-type PTR query. Wake sends due repeats and, once a follow-up is
 * due, asks SRV and TXT for instances that are incomplete or doubted. Receive keeps only answers
 * from a sender on a local subnet that echo an id and the questions this search sent from that
 * address, then publishes each heard instance that has an SRV to the ClaimSink. Instances are
 * keyed "sender|case-folded name". One storage name per sender names its row; losing it retires
 * the sender for the rest of the search.
 */
#include "MdnsQueryState.h"

#include <utility>

#include "netcommon/DeviceAddress.h"
#include "sources/http/HttpUrl.h"

namespace mdnsquery {
namespace {

// This is the query limit less the 12-byte header; batches kept within it pass BuildQuery's size
// check.
constexpr size_t kQueryBudget = 1400 - 12;

// Only the instance's label, case-folded, is kept in rowNames_.
std::string LabelKey(const std::string& wire) {
    return NameKey(FirstLabel(wire));
}

}  // namespace

MdnsQueryState::MdnsQueryState(ClaimSink& claims, std::mt19937 random, ServiceTypes types)
    : claims_(claims), random_(std::move(random)), types_(std::move(types)) {
    // Storage keys come before page keys, in AskTypes' order, so Read can tell a page type by its
    // index.
    for (const std::string& t : types_.storage)
        typeKeys_.push_back(NameKey(WireName(t + ".local")));
    for (const std::string& t : types_.pages) typeKeys_.push_back(NameKey(WireName(t + ".local")));
}

void MdnsQueryState::Age() {
    std::vector<std::string> silent;
    for (auto& [key, i] : instances_) {
        // An instance heard since the last search starts counting again from zero, and its
        // follow-ups reset each search.
        i.misses = i.heard ? 0 : i.misses + 1;
        i.heard = false;
        i.followUps = 0;
        if (i.misses >= kMissedSearches) silent.push_back(key);
    }
    // A row that goes takes its sender's other instances with it.
    for (const std::string& key : silent) Forget(key);
}

std::vector<Query> MdnsQueryState::Ask(const std::vector<Question>& questions,
                                       const std::vector<std::string>& locals) {
    // A fresh id, never 0 (an announcement's) nor one of this search's.
    uint16_t id = static_cast<uint16_t>(random_());
    size_t tries = 0;
    while ((id == 0 || asked_.count(id) != 0) && tries++ <= 0xFFFF) ++id;
    std::vector<Query> out;
    if (id == 0 || asked_.count(id) != 0 || locals.empty()) return out;
    const std::vector<uint8_t> bytes = BuildQuery(id, questions);
    // The id is recorded only after the bytes exist, so a refused query holds no id.
    if (bytes.empty()) return out;
    Asked& asked = asked_[id];
    // Questions are stored with case-folded names, so AnswersUs can match the echoed ones.
    for (const Question& q : questions) asked.questions.emplace(NameKey(q.name), q.type);
    for (const std::string& l : locals) {
        asked.locals.insert(l);
        out.push_back({l, bytes});
    }
    return out;
}

std::vector<Query> MdnsQueryState::AskTypes() {
    std::vector<Question> questions;
    for (const std::string& t : types_.storage)
        questions.push_back({WireName(t + ".local"), kTypePtr});
    for (const std::string& t : types_.pages)
        questions.push_back({WireName(t + ".local"), kTypePtr});
    std::vector<std::string> locals;
    for (const LocalSubnet& l : locals_) locals.push_back(l.ip);
    // All types go in one query from every local address; if BuildQuery refuses the list, nothing
    // is asked.
    return Ask(questions, locals);
}

std::vector<Query> MdnsQueryState::Search(const std::vector<LocalSubnet>& locals,
                                          Clock::time_point now) {
    retired_.clear();
    // retired_ is cleared first, so senders retired during Age stay retired for this search.
    Age();  // rows that go now are retired for this search
    locals_ = locals;
    // Answers to a previous search's ids stop counting.
    asked_.clear();
    repeats_.clear();
    Clock::duration gap = kFirstRepeat;
    Clock::time_point at = now;
    // Example: with kQueryCopies = 4 and kFirstRepeat = g, repeats fall at now+g, now+3g and
    // now+7g. They stay in ascending order, so the front is the next one due.
    for (int copy = 1; copy < kQueryCopies; ++copy) {
        at += gap;
        repeats_.push_back(at);
        gap *= 2;
    }
    return AskTypes();
}

std::vector<Query> MdnsQueryState::Wake(Clock::time_point now) {
    std::vector<Query> out;
    bool repeat = false;
    while (!repeats_.empty() && repeats_.front() <= now) {
        repeats_.erase(repeats_.begin());
        repeat = true;  // copies due together go out once
    }
    if (repeat) out = AskTypes();
    if (followUp_ && *followUp_ <= now) {
        followUp_.reset();
        std::vector<Query> more = FollowUps();
        // The follow-up is rescheduled only when something was asked.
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
        // The sender's own local address is excluded, and the first matching subnet wins.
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
    // An instance from a retired sender is not made, so a retired row cannot come back within this
    // search.
    if (retired_.count(sender) != 0) return nullptr;  // its row went in this search
    size_t& mine = perSender_[sender];
    // A sender over its own cap counts as crowded_; only the list-wide cap counts as refused_.
    if (mine >= kMaxInstancesPerSender || instances_.size() >= kMaxInstances) {
        // One host with too many services is not a full list: only the
        // list's own bound is told to the user as one.
        ++(mine >= kMaxInstancesPerSender ? crowded_ : refused_);
        // Drops the zero entry that operator[] just made.
        if (mine == 0) perSender_.erase(sender);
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

std::vector<std::string> MdnsQueryState::KeysOf(const std::string& sender) const {
    std::vector<std::string> keys;
    // The sender's keys lie together: "sender|name".
    for (auto it = instances_.lower_bound(sender + "|");
         it != instances_.end() && it->second.sender == sender; ++it) {
        keys.push_back(it->first);
    }
    return keys;
}

void MdnsQueryState::Forget(const std::string& key) {
    const auto found = instances_.find(key);
    if (found == instances_.end()) return;
    const Instance& i = found->second;
    // The sender is copied and `named` computed while `i` still refers to the node, before the
    // erase.
    const std::string sender = i.sender;
    const bool named = i.claimed && Names(i);
    // Only an instance that was put has a claim to remove.
    if (i.claimed) claims_.Remove(key);
    const auto count = perSender_.find(sender);
    if (count != perSender_.end() && --count->second == 0) perSender_.erase(count);
    instances_.erase(found);
    if (!named) return;
    for (const std::string& k : KeysOf(sender)) {
        const Instance& other = instances_.at(k);
        if (other.claimed && Names(other)) return;  // the row lives on
    }
    Retire(sender);
}

bool MdnsQueryState::Names(const Instance& i) const {
    const auto row = rowNames_.find(i.sender);
    return !i.page && row != rowNames_.end() && row->second == LabelKey(i.name);
}

void MdnsQueryState::Retire(const std::string& sender) {
    // Erasing the row name first makes each following Forget see `named` false, so Retire runs
    // once per sender.
    rowNames_.erase(sender);
    retired_.insert(sender);
    for (const std::string& k : KeysOf(sender)) Forget(k);
}

void MdnsQueryState::Publish(const std::string& key, Instance& i) {
    // Nothing is claimed until an SRV gives the port.
    if (!i.hasSrv) return;
    StorageClaim claim;
    claim.ip = i.sender;
    // `first` is taken before Put; the row name is recorded only if the sink accepts the claim.
    const bool first = !i.page && rowNames_.count(i.sender) == 0;
    if (i.page) {
        claim.enrichOnly = true;
        const std::string base = std::string(i.type == "_https._tcp" ? "https" : "http") + "://" +
                                 i.sender + ":" + std::to_string(i.port) + "/";
        const std::string path = TxtValue(i.txt, "path").value_or("");
        claim.page = http::ResolvePage(base, path.empty() ? base : path, i.sender).value_or("");
    } else {
        // The first claimed name is the row's; a newcomer adds its service alone.
        if (first || Names(i)) {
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
        }
        claim.services[i.type] = i.port;
        claim.kind = "file server";  // every storage type asked for is a file service
    }
    // If an instance already claimed is refused, it is kept with its earlier claim.
    if (claims_.Put(key, claim)) {
        i.claimed = true;
        if (first) rowNames_[i.sender] = LabelKey(i.name);
    } else if (!i.claimed) {
        // Refused by the sink's bounds: not kept, so memory stays bounded too.
        ++refused_;
        // The instance was never claimed, so Forget cannot retire the sender here.
        Forget(key);
    }
}

bool MdnsQueryState::AnswersUs(const Message& m, const std::string& local) const {
    if (!m.response || m.questions.empty()) return false;
    const auto found = asked_.find(m.id);
    // The answer must come in on a socket whose address sent that id.
    if (found == asked_.end() || found->second.locals.count(local) == 0) return false;
    for (const Question& q : m.questions) {
        // Every echoed question must be one sent under that id.
        if (q.cls != 1 || found->second.questions.count({NameKey(q.name), q.type}) == 0) {
            return false;
        }
    }
    return true;
}

std::map<std::string, MdnsQueryState::Heard> MdnsQueryState::Read(const Message& m,
                                                                  const std::string& sender) {
    std::map<std::string, Heard> heard;  // by instance key
    // PTR first, so that SRV and TXT of the same answer find their instance.
    for (const Record& r : m.records) {
        if (r.type != kTypePtr) continue;
        const std::string typeKey = NameKey(r.name);
        size_t t = 0;
        while (t < typeKeys_.size() && typeKeys_[t] != typeKey) ++t;
        if (t == typeKeys_.size()) continue;
        // The instance must be one label under the type it is listed for.
        if (FirstLabel(r.target).empty() || NameKey(Parent(r.target)) != typeKey) continue;
        const std::string key = sender + "|" + NameKey(r.target);
        if (r.ttl == 0) {
            // A goodbye only marks instances already known; it never makes one.
            if (Find(key) != nullptr) heard[key].goodbye = true;
            continue;
        }
        if (Find(key) == nullptr) {
            const bool page = t >= types_.storage.size();
            const std::string& type =
                page ? types_.pages[t - types_.storage.size()] : types_.storage[t];
            if (Make(sender, r.target, type, page) == nullptr) continue;
        }
        heard[key].live = true;
    }
    // SRV and TXT update only instances that a PTR has already made, in this answer or an earlier
    // one. A goodbye leaves their fields as they were.
    for (const Record& r : m.records) {
        if (r.type != kTypeSrv && r.type != kTypeTxt) continue;
        const std::string key = sender + "|" + NameKey(r.name);
        Instance* i = Find(key);
        if (i == nullptr) continue;
        if (r.ttl == 0) {
            heard[key].goodbye = true;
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
        heard[key].live = true;
    }
    return heard;
}

void MdnsQueryState::Doubt(Instance& i) {
    // An instance already doubted, or out of follow-ups, is left as it is.
    if (i.doubted || i.followUps >= kMaxFollowUps) return;
    i.doubted = true;
    i.askedSinceDoubt = false;
}

void MdnsQueryState::Receive(const uint8_t* data, size_t len, const std::string& local,
                             const std::string& sender, Clock::time_point now) {
    uint32_t from = 0;
    // The sender must be on a local subnet other than our own address.
    if (!ParseDottedIPv4(sender, from) || LocalFor(from) == nullptr) return;
    const std::optional<Message> m = ParseMessage(data, len);
    if (!m || !AnswersUs(*m, local)) return;
    bool ask = false;
    for (const auto& [key, heard] : Read(*m, sender)) {
        Instance* i = Find(key);
        if (i == nullptr) continue;
        if (heard.live) {
            // The box answers: whatever goodbye came is not its own.
            i->heard = true;
            i->doubted = false;
            i->askedSinceDoubt = false;
            Publish(key, *i);
            // Publish may Forget the instance, or retire its sender, so it is looked up again.
            i = Find(key);
        } else if (heard.goodbye) {
            Doubt(*i);
        }
        if (i != nullptr && (!(i->hasSrv && i->hasTxt) || i->doubted)) ask = true;
    }
    // A pending follow-up is not moved, so a burst of answers shares one follow-up.
    if (ask && !followUp_) followUp_ = now + kFollowUpDelay;
}

std::vector<Query> MdnsQueryState::FollowUps() {
    // The questions of each local address in batches of one datagram, with
    // the instances each batch asks about.
    struct Batch {
        std::vector<Question> questions;
        std::vector<std::string> keys;
        size_t left = kQueryBudget;
    };
    std::map<std::string, std::vector<Batch>> byLocal;
    std::vector<std::string> silent;
    for (auto& [key, i] : instances_) {
        // A doubted instance asked since its doubt, with no follow-ups left and no answer, is
        // forgotten.
        if (i.doubted && i.askedSinceDoubt && i.followUps >= kMaxFollowUps) {
            silent.push_back(key);  // asked all it could be, and no word
            continue;
        }
        // Complete undoubted instances are skipped, as are those out of follow-ups.
        if (((i.hasSrv && i.hasTxt) && !i.doubted) || i.followUps >= kMaxFollowUps) continue;
        uint32_t from = 0;
        if (!ParseDottedIPv4(i.sender, from)) continue;
        const LocalSubnet* local = LocalFor(from);
        if (local == nullptr) continue;
        std::vector<Batch>& batches = byLocal[local->ip];
        for (uint16_t type : {kTypeSrv, kTypeTxt}) {
            // A doubted instance has its SRV asked again; TXT is asked only when missing.
            if ((type == kTypeSrv && i.hasSrv && !i.doubted) || (type == kTypeTxt && i.hasTxt))
                continue;
            // Each question costs its name plus the root byte, type and class. Example: a 20-byte
            // name costs 25, so 55 fit in the 1388-byte budget.
            const size_t size = i.name.size() + 5;
            if (batches.empty() || size > batches.back().left) batches.emplace_back();
            Batch& b = batches.back();
            b.questions.push_back({i.name, type});
            b.keys.push_back(key);
            b.left -= size;
        }
    }
    for (const std::string& key : silent) Forget(key);
    std::vector<Query> out;
    std::set<std::string> asked;
    for (const auto& [ip, batches] : byLocal) {
        for (const Batch& b : batches) {
            // Room is kept for the copies of the search still due.
            if (asked_.size() + repeats_.size() >= kMaxQueries) break;
            std::vector<Query> q = Ask(b.questions, {ip});
            // Empty when Ask finds no id or BuildQuery refuses the batch.
            if (q.empty()) continue;
            out.insert(out.end(), q.begin(), q.end());
            asked.insert(b.keys.begin(), b.keys.end());
        }
    }
    // Only a question that went out counts against an instance's follow-ups
    // (and against a doubted one's silence).
    for (const std::string& key : asked) {
        Instance* i = Find(key);
        if (i == nullptr) continue;
        ++i->followUps;
        if (i->doubted) i->askedSinceDoubt = true;
    }
    return out;
}

void MdnsQueryState::Clear() {
    // asked_, repeats_, the follow-up and the counters stay, so a running search carries on.
    instances_.clear();
    perSender_.clear();
    rowNames_.clear();
    retired_.clear();
    claims_.Clear();
}

}  // namespace mdnsquery
