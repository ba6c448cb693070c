/*
 * Loads the avahi client library at run time, once per process, and fills a table of its functions
 * by name. LoadAvahi does the loading under call_once, and Take looks up each symbol and notes the
 * first one absent. On success every caller gets a pointer to the same static table. On failure
 * every caller gets nullptr, and the saved reason is copied to `why` on each call.
 */
#include "AvahiLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace mdns {
namespace {

// The client library's soname: its ABI, which these headers describe.
constexpr const char* kLibrary = "libavahi-client.so.3";

// Writes the symbol even when it is null, so every field is set. Only the first missing name is
// kept: if two are absent, the message names the earlier one.
template <typename Function>
void Take(void* handle, const char* name, Function& to, std::string& missing) {
    // The common functions are found through the client library's own
    // dependency on libavahi-common.
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr && missing.empty()) missing = name;
    to = reinterpret_cast<Function>(symbol);
}

}  // namespace

const AvahiApi* LoadAvahi(std::string* why) {
    static std::once_flag once;
    static AvahiApi api;
    static const AvahiApi* loaded = nullptr;
    static std::string problem;
    std::call_once(once, [] {
        // RTLD_NOW binds every symbol at load, so an unresolvable dependency fails here rather
        // than at a later call.
        void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* error = dlerror();
            // dlerror can return null, and then the soname alone serves as the reason.
            problem = error != nullptr ? error : kLibrary;
            return;
        }
        std::string missing;
        Take(handle, "avahi_address_snprint", api.address_snprint, missing);
        Take(handle, "avahi_client_errno", api.client_errno, missing);
        Take(handle, "avahi_client_free", api.client_free, missing);
        Take(handle, "avahi_client_get_state", api.client_get_state, missing);
        Take(handle, "avahi_client_new", api.client_new, missing);
        Take(handle, "avahi_free", api.free, missing);
        Take(handle, "avahi_service_browser_free", api.service_browser_free, missing);
        Take(handle, "avahi_service_browser_get_client", api.service_browser_get_client, missing);
        Take(handle, "avahi_service_browser_new", api.service_browser_new, missing);
        Take(handle, "avahi_service_resolver_free", api.service_resolver_free, missing);
        Take(handle, "avahi_service_resolver_new", api.service_resolver_new, missing);
        Take(handle, "avahi_strerror", api.strerror, missing);
        Take(handle, "avahi_string_list_find", api.string_list_find, missing);
        Take(handle, "avahi_string_list_get_pair", api.string_list_get_pair, missing);
        Take(handle, "avahi_threaded_poll_free", api.threaded_poll_free, missing);
        Take(handle, "avahi_threaded_poll_get", api.threaded_poll_get, missing);
        Take(handle, "avahi_threaded_poll_lock", api.threaded_poll_lock, missing);
        Take(handle, "avahi_threaded_poll_new", api.threaded_poll_new, missing);
        Take(handle, "avahi_threaded_poll_start", api.threaded_poll_start, missing);
        Take(handle, "avahi_threaded_poll_stop", api.threaded_poll_stop, missing);
        Take(handle, "avahi_threaded_poll_unlock", api.threaded_poll_unlock, missing);
        if (!missing.empty()) {
            problem = std::string(kLibrary) + " has no " + missing;
            return;  // kept loaded: cheap, and nothing of it runs
        }
        // Set last, so a non-null result means all 21 lookups succeeded.
        loaded = &api;
    });
    // Later calls repeat the same reason, whether loading failed on this call or an earlier one.
    if (loaded == nullptr && why != nullptr) *why = problem;
    return loaded;
}

}  // namespace mdns
