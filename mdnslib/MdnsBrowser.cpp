/*
 * Browses the DNS-SD service types in kMdnsServiceTypes through avahi on its own threaded poll and
 * feeds each resolved IPv4 instance into an MdnsTable guarded by lock_. Start makes the poll and
 * calls Retry, which creates the client again when needed. The client callback starts the browsers
 * when the daemon runs; when the daemon goes away or fails, it frees them and clears the table. A
 * Browse event either starts a one-shot resolver for a new instance or removes the instance, and
 * Resolve stores the result. Readers copy state under lock_, and Stop ends the poll thread before
 * freeing the avahi objects.
 */
#include "MdnsBrowser.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <string>
#include <vector>

const char* const kMdnsServiceTypes[5] = {"_smb._tcp", "_afpovertcp._tcp", "_nfs._tcp",
                                          "_webdav._tcp", "_adisk._tcp"};

namespace {

// Browse and Resolve must build the same key for one instance, or a removal would miss the entry
// it should drop; the instance "Box" of _smb._tcp in "local" on interface 2 becomes
// "2|<protocol>|Box|_smb._tcp|local".
std::string Key(AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* type,
                const char* domain) {
    return std::to_string(interface) + "|" + std::to_string(protocol) + "|" + name + "|" + type +
           "|" + domain;
}

}  // namespace

struct MdnsBrowser::Avahi {
    // The poll and client are null before Start and after Stop; Retry and Stop test the poll for
    // null.
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    std::vector<AvahiServiceBrowser*> browsers;  // poll thread (or with the poll stopped)
};

// The avahi callbacks, on the poll's thread.
struct MdnsCallbacks {
    static void Client(AvahiClient* client, AvahiClientState state, void* data) {
        auto* self = static_cast<MdnsBrowser*>(data);
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                // The passed `client` is used, not avahi_->client: this callback already runs
                // inside avahi_client_new, before Retry has stored the result. Browsers start only
                // when none exist, so a repeated RUNNING does not double them, while a reconnect
                // after CONNECTING (which emptied the list) starts them again.
                if (self->avahi_->browsers.empty()) StartBrowsing(self, client);
                SetAvailable(self, true, 0);
                break;
            case AVAHI_CLIENT_CONNECTING:
                // The daemon is gone or not there yet: what it told us no
                // longer holds; the client reconnects by itself.
                StopBrowsing(self);
                SetAvailable(self, false, AVAHI_ERR_NO_DAEMON);
                break;
            case AVAHI_CLIENT_FAILURE:
                // The failed client itself stays; Retry frees it and makes a new one.
                StopBrowsing(self);
                SetAvailable(self, false, avahi_client_errno(client));
                break;
            default:
                break;
        }
    }

    static void StartBrowsing(MdnsBrowser* self, AvahiClient* client) {
        for (const char* type : kMdnsServiceTypes) {
            AvahiServiceBrowser* b =
                avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type, nullptr,
                                          static_cast<AvahiLookupFlags>(0), Browse, self);
            if (b != nullptr) self->avahi_->browsers.push_back(b);
        }
    }

    static void StopBrowsing(MdnsBrowser* self) {
        // The browsers belong to the poll thread and are freed without lock_; only the table
        // clearing takes it, so readers see no devices from a daemon that is gone until new
        // results arrive.
        for (AvahiServiceBrowser* b : self->avahi_->browsers) avahi_service_browser_free(b);
        self->avahi_->browsers.clear();
        std::lock_guard<std::mutex> guard(self->lock_);
        self->table_.Clear();
    }

    static void SetAvailable(MdnsBrowser* self, bool available, int problemCode) {
        std::lock_guard<std::mutex> guard(self->lock_);
        self->available_ = available;
        // A failure whose cause avahi does not name still means no DNS-SD.
        self->problemCode_ = available ? 0 : (problemCode != 0 ? problemCode : AVAHI_ERR_FAILURE);
    }

    static void Browse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char* name, const char* type,
                       const char* domain, AvahiLookupResultFlags /*flags*/, void* data) {
        auto* self = static_cast<MdnsBrowser*>(data);
        // Other events (ALL_FOR_NOW, CACHE_EXHAUSTED, FAILURE) are ignored. The resolver asks only
        // for IPv4 addresses, and its handle is not kept.
        if (event == AVAHI_BROWSER_NEW) {
            // Resolved once; the resolver frees itself in Resolve.
            avahi_service_resolver_new(avahi_service_browser_get_client(browser), interface,
                                       protocol, name, type, domain, AVAHI_PROTO_INET,
                                       static_cast<AvahiLookupFlags>(0), Resolve, self);
        } else if (event == AVAHI_BROWSER_REMOVE) {
            std::lock_guard<std::mutex> guard(self->lock_);
            self->table_.Removed(Key(interface, protocol, name, type, domain));
        }
    }

    static void Resolve(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                        AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                        const char* type, const char* domain, const char* hostName,
                        const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                        AvahiLookupResultFlags /*flags*/, void* data) {
        auto* self = static_cast<MdnsBrowser*>(data);
        // Only a FOUND result with an IPv4 address enters the table; a failed resolve leaves
        // nothing behind.
        if (event == AVAHI_RESOLVER_FOUND && address != nullptr &&
            address->proto == AVAHI_PROTO_INET) {
            char ip[AVAHI_ADDRESS_STR_MAX];
            avahi_address_snprint(ip, sizeof ip, address);
            // A null host name becomes "".
            MdnsService s{name, type, hostName != nullptr ? hostName : "", ip, port, Model(txt)};
            std::lock_guard<std::mutex> guard(self->lock_);
            self->table_.Resolved(Key(interface, protocol, name, type, domain), s);
        }
        // Freed after its first answer, so each NEW event is resolved once and later changes reach
        // the table only through a fresh NEW.
        avahi_service_resolver_free(resolver);
    }

    // "" when there is no "model" item or it has no value; the key and value that get_pair
    // allocates are released with avahi_free.
    static std::string Model(AvahiStringList* txt) {
        AvahiStringList* item = avahi_string_list_find(txt, "model");
        if (item == nullptr) return "";
        char* key = nullptr;
        char* value = nullptr;
        std::string model;
        if (avahi_string_list_get_pair(item, &key, &value, nullptr) == 0 && value != nullptr) {
            model = value;
        }
        avahi_free(key);
        avahi_free(value);
        return model;
    }
};

MdnsBrowser::MdnsBrowser() : avahi_(std::make_unique<Avahi>()) {}

MdnsBrowser::~MdnsBrowser() {
    Stop();
}

bool MdnsBrowser::Start() {
    // The poll is made once; a second Start reuses it and only retries the client.
    if (avahi_->poll == nullptr) {
        avahi_->poll = avahi_threaded_poll_new();
        if (avahi_->poll == nullptr) {
            std::lock_guard<std::mutex> guard(lock_);
            // Failing to make the poll is recorded as a memory failure and leaves the browser
            // stopped.
            problemCode_ = AVAHI_ERR_NO_MEMORY;
            return false;
        }
        avahi_threaded_poll_start(avahi_->poll);
    }
    Retry();
    // Can already be true: the client callback that sets it runs inside Retry's avahi_client_new.
    return Available();
}

void MdnsBrowser::Retry() {
    if (avahi_->poll == nullptr) return;
    // The poll lock keeps the poll thread out of the client and browser list while they are
    // replaced.
    avahi_threaded_poll_lock(avahi_->poll);
    // A client that failed for good (its bus went away) is not reused.
    if (avahi_->client != nullptr &&
        avahi_client_get_state(avahi_->client) == AVAHI_CLIENT_FAILURE) {
        for (AvahiServiceBrowser* b : avahi_->browsers) avahi_service_browser_free(b);
        avahi_->browsers.clear();
        avahi_client_free(avahi_->client);
        avahi_->client = nullptr;
    }
    if (avahi_->client == nullptr) {
        int error = 0;
        // NO_FAIL: without the daemon the client waits for it (CONNECTING)
        // instead of failing; the callback runs inside this call already.
        avahi_->client =
            avahi_client_new(avahi_threaded_poll_get(avahi_->poll), AVAHI_CLIENT_NO_FAIL,
                             MdnsCallbacks::Client, this, &error);
        if (avahi_->client == nullptr) {
            std::lock_guard<std::mutex> guard(lock_);
            available_ = false;
            // A null client without an error code is reported as no daemon.
            problemCode_ = error != 0 ? error : AVAHI_ERR_NO_DAEMON;
        }
    }
    avahi_threaded_poll_unlock(avahi_->poll);
}

void MdnsBrowser::Stop() {
    if (avahi_->poll == nullptr) return;
    // Stopping the poll first means no callback can run while the browsers, client and poll are
    // freed. The table is left as it was, and a second Stop returns at the null poll.
    avahi_threaded_poll_stop(avahi_->poll);
    for (AvahiServiceBrowser* b : avahi_->browsers) avahi_service_browser_free(b);
    avahi_->browsers.clear();
    if (avahi_->client != nullptr) avahi_client_free(avahi_->client);
    avahi_->client = nullptr;
    avahi_threaded_poll_free(avahi_->poll);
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
    // A code of 0 means available and gives "".
    return code == 0 ? std::string() : avahi_strerror(code);
}

size_t MdnsBrowser::Refused() const {
    std::lock_guard<std::mutex> guard(lock_);
    return table_.Refused();
}

std::vector<MdnsDevice> MdnsBrowser::Devices() const {
    std::lock_guard<std::mutex> guard(lock_);
    return table_.Devices();
}
