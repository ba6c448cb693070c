#include "MdnsBrowser.h"

#include "sources/http/HttpUrl.h"

#include "AvahiLibrary.h"

#include <iterator>
#include <map>
#include <string>
#include <vector>

const char* const kMdnsPageTypes[2] = {"_http._tcp", "_https._tcp"};
const char* const kMdnsServiceTypes[5] = {"_smb._tcp", "_afpovertcp._tcp", "_nfs._tcp",
                                          "_webdav._tcp", "_adisk._tcp"};

namespace {

// The library's functions: loaded by Start before anything of avahi's runs
// (no callback, poll or client exists before).
const mdns::AvahiApi& Lib() {
    return *mdns::LoadAvahi();
}

// Browse and resolve events other than NEW, REMOVE and FOUND may carry null
// names: they count as "".
std::string Key(AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* type,
                const char* domain) {
    auto text = [](const char* s) { return s != nullptr ? s : ""; };
    return std::to_string(interface) + "|" + std::to_string(protocol) + "|" + text(name) + "|" +
           text(type) + "|" + text(domain);
}

}  // namespace

struct MdnsBrowser::Avahi {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    // Poll thread (or with the poll stopped), like everything of avahi's.
    std::vector<AvahiServiceBrowser*> browsers;
    // Every instance the browsers report, with its resolver, kept while the
    // instance lives: it reports again when the box's address, port or TXT
    // change. A resolver that failed (the box's address record went away,
    // as when it moves) is null until the next search resolves it again.
    struct Instance {
        AvahiIfIndex interface;
        AvahiProtocol protocol;
        std::string name, type, domain;
        AvahiServiceResolver* resolver = nullptr;
        bool pending = false;  // its first resolution has not come back yet
    };
    std::map<std::string, Instance> instances;

    void FreeLookups() {
        for (auto& [key, instance] : instances) {
            if (instance.resolver != nullptr) Lib().service_resolver_free(instance.resolver);
        }
        instances.clear();
        for (AvahiServiceBrowser* b : browsers) Lib().service_browser_free(b);
        browsers.clear();
    }
};

// The avahi callbacks, on the poll's thread.
struct MdnsCallbacks {
    static void Client(AvahiClient* client, AvahiClientState state, void* data) {
        auto* self = static_cast<MdnsBrowser*>(data);
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                if (self->avahi_->browsers.empty()) StartBrowsing(self, client);
                SetAvailable(self, true, 0);
                break;
            case AVAHI_CLIENT_CONNECTING:
                // The daemon is gone or not there yet: what it told us no
                // longer holds; the client reconnects by itself.
                StopBrowsing(self, AVAHI_ERR_NO_DAEMON);
                break;
            case AVAHI_CLIENT_FAILURE:
                StopBrowsing(self, Lib().client_errno(client));
                break;
            default:
                break;
        }
    }

    static void StartBrowsing(MdnsBrowser* self, AvahiClient* client) {
        {
            // Unsettled until every browser has reported what avahi knew.
            std::lock_guard<std::mutex> guard(self->lock_);
            self->browsing_ = 0;
            self->pendingResolves_ = 0;
        }
        std::vector<const char*> types(std::begin(kMdnsServiceTypes), std::end(kMdnsServiceTypes));
        types.insert(types.end(), std::begin(kMdnsPageTypes), std::end(kMdnsPageTypes));
        for (const char* type : types) {
            AvahiServiceBrowser* b =
                Lib().service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type, nullptr,
                                          static_cast<AvahiLookupFlags>(0), Browse, self);
            if (b == nullptr) continue;
            self->avahi_->browsers.push_back(b);
            std::lock_guard<std::mutex> guard(self->lock_);
            ++self->browsing_;
        }
    }

    // Gone with what it told us, in one step for the readers: the table is
    // empty exactly when the source is marked unavailable.
    // Tells the owner that what the readers see may have changed, when it
    // goes out of scope: declared before a callback's lock guard, it runs
    // after the lock is released.
    struct Notify {
        explicit Notify(MdnsBrowser* b) : browser(b) {}
        ~Notify() {
            if (browser->changed_) browser->changed_();
        }
        Notify(const Notify&) = delete;
        Notify& operator=(const Notify&) = delete;
        MdnsBrowser* browser;
    };

    static void StopBrowsing(MdnsBrowser* self, int problemCode) {
        const Notify notify(self);
        self->avahi_->FreeLookups();
        std::lock_guard<std::mutex> guard(self->lock_);
        self->table_.Clear();
        self->browsing_ = 0;
        self->pendingResolves_ = 0;
        self->available_ = false;
        // A failure whose cause avahi does not name still means no DNS-SD.
        self->problemCode_ = problemCode != 0 ? problemCode : AVAHI_ERR_FAILURE;
    }

    static void SetAvailable(MdnsBrowser* self, bool available, int problemCode) {
        const Notify notify(self);
        std::lock_guard<std::mutex> guard(self->lock_);
        self->available_ = available;
        // A failure whose cause avahi does not name still means no DNS-SD.
        self->problemCode_ = available ? 0 : (problemCode != 0 ? problemCode : AVAHI_ERR_FAILURE);
    }

    static void Browse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char* name, const char* type,
                       const char* domain, AvahiLookupResultFlags /*flags*/, void* data) {
        auto* self = static_cast<MdnsBrowser*>(data);
        const Notify notify(self);
        if (event == AVAHI_BROWSER_ALL_FOR_NOW || event == AVAHI_BROWSER_FAILURE) {
            std::lock_guard<std::mutex> guard(self->lock_);
            if (self->browsing_ > 0) --self->browsing_;  // this browser has said what it knows
            return;
        }
        if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
        const std::string key = Key(interface, protocol, name, type, domain);
        auto& instances = self->avahi_->instances;
        if (event == AVAHI_BROWSER_NEW) {
            if (instances.count(key) != 0) return;
            if (instances.size() >= StorageTable::kMaxClaims) return;  // the table refuses it too
            MdnsBrowser::Avahi::Instance& instance =
                instances
                    .emplace(key,
                             MdnsBrowser::Avahi::Instance{interface, protocol, name, type, domain})
                    .first->second;
            StartResolver(self, Lib().service_browser_get_client(browser), instance);
            if (instance.resolver != nullptr) {
                instance.pending = true;
                std::lock_guard<std::mutex> guard(self->lock_);
                ++self->pendingResolves_;
            }
        } else {
            bool wasPending = false;
            const auto found = instances.find(key);
            if (found != instances.end()) {
                if (found->second.resolver != nullptr) {
                    Lib().service_resolver_free(found->second.resolver);
                }
                wasPending = found->second.pending;
                instances.erase(found);
            }
            std::lock_guard<std::mutex> guard(self->lock_);
            if (wasPending && self->pendingResolves_ > 0) --self->pendingResolves_;
            self->table_.Remove(key);
        }
    }

    static void StartResolver(MdnsBrowser* self, AvahiClient* client,
                              MdnsBrowser::Avahi::Instance& instance) {
        instance.resolver = Lib().service_resolver_new(
            client, instance.interface, instance.protocol, instance.name.c_str(),
            instance.type.c_str(), instance.domain.c_str(), AVAHI_PROTO_INET,
            static_cast<AvahiLookupFlags>(0), Resolve, self);
    }

    // At a search: instances whose resolver failed are resolved again.
    static void ResolveAgain(MdnsBrowser* self, AvahiClient* client) {
        for (auto& entry : self->avahi_->instances) {
            MdnsBrowser::Avahi::Instance& instance = entry.second;
            if (instance.resolver == nullptr) StartResolver(self, client, instance);
        }
    }

    static void Resolve(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                        AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                        const char* type, const char* domain, const char* hostName,
                        const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                        AvahiLookupResultFlags /*flags*/, void* data) {
        auto* self = static_cast<MdnsBrowser*>(data);
        const Notify notify(self);
        const std::string key = Key(interface, protocol, name, type, domain);
        auto& instances = self->avahi_->instances;
        const auto found = instances.find(key);
        const bool ours = found != instances.end() && found->second.resolver == resolver;
        const bool firstAnswer = ours && found->second.pending;
        if (ours) found->second.pending = false;
        if (event == AVAHI_RESOLVER_FAILURE) {
            // Its address is gone (the box moved, or left without a word):
            // no entry until the next search resolves it again.
            if (ours) found->second.resolver = nullptr;
            Lib().service_resolver_free(resolver);
        }
        std::lock_guard<std::mutex> guard(self->lock_);
        if (firstAnswer && self->pendingResolves_ > 0) --self->pendingResolves_;
        if (event == AVAHI_RESOLVER_FOUND && address != nullptr &&
            address->proto == AVAHI_PROTO_INET) {
            // Found again whenever the address, port or TXT change: the
            // instance's entry follows.
            char ip[AVAHI_ADDRESS_STR_MAX];
            Lib().address_snprint(ip, sizeof ip, address);
            self->table_.Put(key, Claim(ip, name, type, hostName, port, txt));
        } else if (event == AVAHI_RESOLVER_FAILURE) {
            self->table_.Remove(key);
        }
    }

    // A storage service is a claim of its own; a web service (_http._tcp,
    // _https._tcp) only names the page of a box that another claim lists,
    // at its port and TXT "path".
    static StorageClaim Claim(const char* ip, const char* name, const char* type,
                              const char* hostName, uint16_t port, AvahiStringList* txt) {
        StorageClaim claim;
        claim.ip = ip;
        const std::string t = type != nullptr ? type : "";
        if (t == kMdnsPageTypes[0] || t == kMdnsPageTypes[1]) {
            claim.enrichOnly = true;
            const std::string base = std::string(t == kMdnsPageTypes[1] ? "https" : "http") +
                                     "://" + ip + ":" + std::to_string(port) + "/";
            const std::string path = TxtValue(txt, "path");
            claim.page = http::ResolvePage(base, path.empty() ? base : path, ip).value_or("");
            return claim;
        }
        claim.name = name != nullptr ? name : "";
        claim.hostName = hostName != nullptr ? hostName : "";
        claim.model = TxtValue(txt, "model");
        claim.services[t] = port;
        return claim;
    }

    static std::string TxtValue(AvahiStringList* txt, const char* wanted) {
        AvahiStringList* item = Lib().string_list_find(txt, wanted);
        if (item == nullptr) return "";
        char* key = nullptr;
        char* value = nullptr;
        std::string text;
        if (Lib().string_list_get_pair(item, &key, &value, nullptr) == 0 && value != nullptr) {
            text = value;
        }
        Lib().free(key);
        Lib().free(value);
        return text;
    }
};

MdnsBrowser::MdnsBrowser(std::function<void()> changed)
    : avahi_(std::make_unique<Avahi>()), changed_(std::move(changed)) {}

MdnsBrowser::~MdnsBrowser() {
    Stop();
}

bool MdnsBrowser::Start() {
    if (avahi_->poll == nullptr) {
        std::string why;
        if (mdns::LoadAvahi(&why) == nullptr) {
            // Not installed: as without the daemon (asked directly).
            std::lock_guard<std::mutex> guard(lock_);
            problemCode_ = AVAHI_ERR_NOT_SUPPORTED;
            loadProblem_ = why;
            return false;
        }
        avahi_->poll = Lib().threaded_poll_new();
        if (avahi_->poll == nullptr) {
            std::lock_guard<std::mutex> guard(lock_);
            problemCode_ = AVAHI_ERR_NO_MEMORY;
            return false;
        }
        Lib().threaded_poll_start(avahi_->poll);
    }
    Retry();
    return Available();
}

void MdnsBrowser::Retry() {
    if (avahi_->poll == nullptr) return;
    Lib().threaded_poll_lock(avahi_->poll);
    // A client that failed for good (its bus went away) is not reused.
    if (avahi_->client != nullptr &&
        Lib().client_get_state(avahi_->client) == AVAHI_CLIENT_FAILURE) {
        avahi_->FreeLookups();
        Lib().client_free(avahi_->client);
        avahi_->client = nullptr;
    }
    if (avahi_->client == nullptr) {
        int error = 0;
        // NO_FAIL: without the daemon the client waits for it (CONNECTING)
        // instead of failing; the callback runs inside this call already.
        avahi_->client =
            Lib().client_new(Lib().threaded_poll_get(avahi_->poll), AVAHI_CLIENT_NO_FAIL,
                             MdnsCallbacks::Client, this, &error);
        if (avahi_->client == nullptr) {
            std::lock_guard<std::mutex> guard(lock_);
            available_ = false;
            problemCode_ = error != 0 ? error : AVAHI_ERR_NO_DAEMON;
        }
    } else if (Lib().client_get_state(avahi_->client) == AVAHI_CLIENT_S_RUNNING) {
        MdnsCallbacks::ResolveAgain(this, avahi_->client);
    }
    Lib().threaded_poll_unlock(avahi_->poll);
}

void MdnsBrowser::Stop() {
    if (avahi_->poll == nullptr) return;
    Lib().threaded_poll_stop(avahi_->poll);
    avahi_->FreeLookups();
    if (avahi_->client != nullptr) Lib().client_free(avahi_->client);
    avahi_->client = nullptr;
    Lib().threaded_poll_free(avahi_->poll);
    avahi_->poll = nullptr;
}

bool MdnsBrowser::Available() const {
    std::lock_guard<std::mutex> guard(lock_);
    return available_;
}

int MdnsBrowser::ProblemCode() const {
    std::lock_guard<std::mutex> guard(lock_);
    return problemCode_;
}

std::string MdnsBrowser::ProblemDetail() const {
    const int code = ProblemCode();
    if (code == 0) return std::string();
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!loadProblem_.empty()) return loadProblem_;
    }
    return Lib().strerror(code);
}

size_t MdnsBrowser::Refused() const {
    std::lock_guard<std::mutex> guard(lock_);
    return table_.Refused();
}

MdnsBrowser::Snapshot MdnsBrowser::Now() const {
    std::lock_guard<std::mutex> guard(lock_);
    return {available_, available_ && browsing_ == 0 && pendingResolves_ == 0, table_.Claims()};
}
