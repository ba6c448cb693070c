// libavahi-client, loaded when the DNS-SD source starts (dlopen) rather than
// with the program: with the D-Bus and systemd libraries it pulls in, it is
// nine libraries to load and relocate and some 1.1 MiB of every process's
// resident memory, which a search without DNS-SD never uses.
//
// Threads: Load may be called from any thread (it loads once). Ownership:
// the library stays loaded until the process ends (avahi's poll thread may
// still run code of it while a browser is being torn down).
#pragma once

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <string>

namespace mdns {

// The functions the browser calls, each under its name without "avahi_".
struct AvahiApi {
    decltype(&::avahi_address_snprint) address_snprint;
    decltype(&::avahi_client_errno) client_errno;
    decltype(&::avahi_client_free) client_free;
    decltype(&::avahi_client_get_state) client_get_state;
    decltype(&::avahi_client_new) client_new;
    decltype(&::avahi_free) free;
    decltype(&::avahi_service_browser_free) service_browser_free;
    decltype(&::avahi_service_browser_get_client) service_browser_get_client;
    decltype(&::avahi_service_browser_new) service_browser_new;
    decltype(&::avahi_service_resolver_free) service_resolver_free;
    decltype(&::avahi_service_resolver_new) service_resolver_new;
    decltype(&::avahi_strerror) strerror;
    decltype(&::avahi_string_list_find) string_list_find;
    decltype(&::avahi_string_list_get_pair) string_list_get_pair;
    decltype(&::avahi_threaded_poll_free) threaded_poll_free;
    decltype(&::avahi_threaded_poll_get) threaded_poll_get;
    decltype(&::avahi_threaded_poll_lock) threaded_poll_lock;
    decltype(&::avahi_threaded_poll_new) threaded_poll_new;
    decltype(&::avahi_threaded_poll_start) threaded_poll_start;
    decltype(&::avahi_threaded_poll_stop) threaded_poll_stop;
    decltype(&::avahi_threaded_poll_unlock) threaded_poll_unlock;
};

// The loaded functions, or nullptr when the library cannot be loaded (not
// installed, or too old to have one of them); `why` then says what failed.
const AvahiApi* LoadAvahi(std::string* why = nullptr);

}  // namespace mdns
