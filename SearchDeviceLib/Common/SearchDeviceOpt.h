// The discovery engine's public interface. Including this header alone gives
// the two records, the device callback type and the entry points.
//
// Threads: call the entry points from one thread (the engine's caller
// thread). The callback runs on the receive thread of the worker that found
// the device, never twice at once.
#pragma once

#include "DeviceRecord.h"

// Device callback. `record` points to a private 240-byte deviceinfo that is
// valid only during the call and may be changed by the callback; `port` is
// the finding worker's port: 67 broadcast, 1900 SSDP (or above after set-up
// retries), 1530 + 20k per-interface. The result is ignored.
typedef int (*SearchDeviceCallBack)(void* record, int port);

// One worker's start result, for hosts that want to tell the user why a
// search method is missing.
struct search_worker_state {
    int port;            // the worker's current port
    int running;         // 1: socket bound and receive thread started; 0: set-up failed
    char local_ip[32];   // the local address of a per-interface worker, else ""
    char error[128];     // the last set-up error text, else ""
    int error_code;      // its errno value (EACCES: no privilege, EADDRINUSE: port
                         // taken, ...), else 0; choose a remedy by this, not by the
                         // text, which the C library may translate
    int receive_buffer;  // bytes of receive buffer the system granted the socket
                         // (as getsockopt reports it), 0 when not running; below
                         // 4 MiB a burst of a few hundred answers can overflow
};

// Search options beyond the defaults; see search_dll_set_options.
struct search_options {
    int every_lan;               // 1: the broadcast request also leaves, as a limited
                                 // broadcast, through every other interface that is up,
                                 // broadcast-capable and not loopback, once each (Linux
                                 // sends 255.255.255.255 out of the default route's only)
    const char* const* targets;  // `target_count` texts "ADDRESS[/PREFIX]" (prefix 22..32)
    int target_count;            // to search through routers: every address
                                 // of each gets the 148-byte request on port
                                 // 68 and the M-SEARCH on port 1900, and a
                                 // subnet its directed broadcast, at most
                                 // 2,000 datagrams a second, on a thread of
                                 // its own (the LAN search never waits)
};

extern "C" {

// Sets the options that searches use from then on; without a call, the
// engine searches as described for search_dll_init and SendMessageToDevice
// (no every_lan, no targets). Call on the engine's caller thread, before
// search_dll_init (or between searches). The engine keeps copies. Returns 0,
// or -1 when a target is not valid (the options are then left unchanged).
int search_dll_set_options(const struct search_options* options);

// Opens the diagnostic log (bLogEnable, directory prefix pLogPath; no file
// without a path), stores the callback and starts every worker: broadcast on
// port 67, SSDP on 1900 and, with bMultiIP, one per local IPv4 address on
// 1530, 1550, ... Call once per process. Returns 0.
int search_dll_init(SearchDeviceCallBack pfnCallBack, bool bLogEnable, const char* pLogPath,
                    bool bMultiIP);

// Stops every worker (each receive loop has ended when this returns, unless a
// delivery is stuck for more than two seconds), then writes the log's
// closing line.
void search_dll_exit(void);

// Sends one search through every worker. A null packet sends the default
// 148-byte request; a caller's packet goes out unchanged. In multi-address
// mode, new local addresses get a worker first. Returns 0.
int SendMessageToDevice(dhcppacket* pdhcp);

// Fills `out` for worker `index` in creation order (0 broadcast, 1 SSDP,
// then the per-interface workers). Returns 1 when such a worker exists, else
// 0. Call on the engine's caller thread.
int search_dll_worker_state(int index, struct search_worker_state* out);

}  // extern "C"
