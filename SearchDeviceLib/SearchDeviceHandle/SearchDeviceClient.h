// The search client: creates every worker, fans each search out to all of
// them, and funnels every found device, one at a time, into the one callback.
//
// Threads: everything but HandleDeviceMessage runs on the engine's caller
// thread; the worker list, the port counter, the mode and the options are
// touched only there, without a lock. HandleDeviceMessage runs on the finding
// worker's receive thread and holds m_SearchMutex for the whole delivery, so
// the callback is never entered twice at once. Lock order: m_SearchMutex,
// then whatever the callback takes. With targets set, a search also starts
// the target sweep (TargetSweep.h) on a thread of its own; it sends through
// the broadcast and SSDP workers' sockets, so ExitSocketThread ends it before
// any worker closes its socket.
//
// Ownership: the client creates every worker on the heap and owns it through
// the list, which holds plain pointers; IPANDSEARCHTHREAD says which workers
// are deleted and when.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "../Common/DeviceRecord.h"
#include "netcommon/SearchTargets.h"

class CSearchDeviceThread;

// What search_dll_set_options set (defaults: no every-LAN copies, no targets).
struct SearchOptions {
    bool everyLan = false;
    std::vector<SearchTarget> targets;
};

// One worker list entry; copies share the pointer, only the client deletes.
// The broadcast and SSDP workers, and every per-address worker whose address
// stays, live until the process ends: ExitSocketThread stops them but leaves
// them listed. A per-address worker whose address goes is stopped, taken off
// the list and deleted (see InitSearchDeviceCommandThread).
struct IPANDSEARCHTHREAD {
    std::string strLocalIP;  // the local address a per-interface worker serves, else ""
    CSearchDeviceThread* pSearchThread = nullptr;

    void setvalue(std::string ip, CSearchDeviceThread* thread) {
        strLocalIP = std::move(ip);
        pSearchThread = thread;
    }
};

class CSearchDeviceClient {
public:
    using DeviceCallback = int (*)(void* record, int port);
    // Fills `out` with the host's local IPv4 addresses; returns false (with
    // `error` set) when the list cannot be read.
    using LocalAddressSource = bool (*)(std::vector<std::string>& out, std::string& error);

    // Stores the callback and mode, creates the workers. Returns 0.
    static int InitSocketThread(DeviceCallback callback, bool multiIP);
    // Broadcast worker (67), SSDP worker (1900, retries unless multi), then
    // the per-interface scan when multi.
    static void InitSearchDeviceThread(bool multi);
    // Follows the local addresses: a per-interface worker whose address is
    // gone is stopped, its socket closed and its thread ended, and deleted;
    // one whose receive loop is still inside a delivery after the stop's
    // two-second wait is set aside instead, and freed only at process exit.
    // Each local address without a worker gets one, on the port of a stopped
    // worker when there is one, else on m_nPort (then +20). When the address
    // list cannot be read, no worker is stopped.
    static void InitSearchDeviceCommandThread();
    // The local IPv4 addresses: interfaces that are up, loopback left out, in
    // the interface list's order, each address once.
    static void GetCurrentDeviceLocalIP(std::vector<std::string>& out);
    // Rescans (multi mode), then clears and sends on every worker in list
    // order; then, with targets set, starts the paced target sweep (one that
    // is still running is left to finish, no second one starts). Returns 0.
    static int SendMessageToDevice(dhcppacket& packet);
    // One delivery, on the finding worker's thread: copies the record and
    // calls the callback with the copy and `nPort` under m_SearchMutex
    // (without a callback, nothing is delivered).
    static void HandleDeviceMessage(void* record, int length, int nPort);
    // Ends the target sweep and waits for its thread, then stops every
    // worker in list order; the stopped workers stay listed.
    static void ExitSocketThread();

    // The options searches use (caller thread only).
    static void SetOptions(SearchOptions options);
    static const SearchOptions& Options();

    // Replaces the interface-list lookup (tests use it to simulate addresses
    // coming, repeating or the lookup failing). nullptr restores the default.
    static void SetLocalAddressSource(LocalAddressSource source);

    // The worker list, in creation order (caller thread only).
    static const std::vector<IPANDSEARCHTHREAD>& Workers() { return m_vSearchDeviceThread; }

    static bool m_bMulitIP;
    static int m_nPort;
    static std::vector<IPANDSEARCHTHREAD> m_vSearchDeviceThread;
    static std::mutex m_SearchMutex;

private:
    static void AddWorker(const std::string& localIP, CSearchDeviceThread* worker, int port,
                          bool testCreate);
    static bool HasWorkerFor(const std::string& localIP);
    static void RetireWorkersNotIn(const std::vector<std::string>& addresses);
    // The socket of worker `index`, or -1 when it is not running.
    static int SocketOf(size_t index);
};
