// The device registry: the engine's one callback owner and the process-wide
// list of storage devices of the five served vendors, one entry per IP.
//
// Threads and locks:
//  - SearchDeviceRecallHandle (and through it AddDeviceInfo / DelDeviceInfo)
//    runs on the engine's receive threads, one call at a time, under the
//    engine's m_SearchMutex.
//  - GetDeviceList, ClearDeviceList, SendSearchDeviceCommand and the
//    Dll* calls run on the front end's thread.
//  - m_ThreadMutex (a POSIX mutex) guards the list and is never held while calling out of
//    the registry, so the order is always m_SearchMutex, then m_ThreadMutex.
//    The forwarded callback runs after m_ThreadMutex is released, still under
//    m_SearchMutex.
// Ownership: the list holds records by value; callers get copies.
//
// Cost: beside the ordered list, an index maps each listed address to its
// entries' positions, so a delivery costs the same with 10 devices listed as
// with 10,000; only removals (goodbye, ageing) move the entries behind them.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "SearchDeviceLib/Common/SearchDeviceOpt.h"

class CDeviceSearchInterface {
public:
    // The single instance (created on first use, thread-safe).
    static CDeviceSearchInterface* GetInstance();

    // Stores the forwarded callback (may be null) and starts the engine with
    // the registry's handler. Returns 0.
    int DeviceSearchDllInit(SearchDeviceCallBack pfnCallBack, bool bLogEnable, const char* pLogPath,
                            bool bMultiIP);
    // Stops the engine.
    void DeviceSearchDllExit();
    // Sends a search (null: the default request). Returns 0.
    int SendSearchDeviceCommand(dhcppacket* pdhcp);

    // The engine callback: goodbye (4) deletes by id and address (see
    // DelDeviceInfo(id, ip)), search answer (1) and
    // alive (2) go through AddDeviceInfo, then the forwarded callback gets the
    // caller's original record. Returns the forwarded callback's result, or 0.
    static int SearchDeviceRecallHandle(void* record, int nPort);

    // Upper-cases record.factory in place, reports it (escaped, see
    // SetReportStream), and keeps only the five
    // vendors: the first entry equal by compare() gets the record's life, else
    // the first entry with the same ip is overwritten, else the record is
    // appended. A full list (MaxDevices) takes a new device only when it
    // answers a search (type 1) and an entry exists whose address has not
    // answered one since it was listed: the oldest such entry makes room.
    // Otherwise the record is refused (RefusedDevices; one log line).
    void AddDeviceInfo(deviceinfo& record);
    // Removes the first entry whose id equals `id`.
    void DelDeviceInfo(char* id);
    // A goodbye: removes the first entry whose id equals `id` and whose ip
    // equals `ip`. A goodbye that names a listed id from another address
    // changes nothing, so no host can remove another's entry.
    void DelDeviceInfo(const char* id, const char* ip);
    // Replaces `out` with a copy of the list, in list order.
    void GetDeviceList(std::vector<deviceinfo>& out);
    void ClearDeviceList();
    // Ageing pass: life -= 10; entries below 46 are removed.
    void RefreshDeviceList();
    // Refresh loop body (search, sleep 10 s, age) for a thread of its own;
    // never returns.
    static void* RefreshDeviceList(void* arg);

    void EnterThreadMutex();
    void LeaveThreadMutex();

    // At most this many entries (default kDefaultMaxDevices; 0 restores it);
    // resets RefusedDevices. Call before the engine starts (tests: any time).
    static constexpr size_t kDefaultMaxDevices = 4096;
    void SetMaxDevices(size_t maxDevices);
    size_t MaxDevices() const { return m_maxDevices; }
    // New devices refused because the list was full, since the start (any
    // thread).
    size_t RefusedDevices() const;

    // Where the per-record "NewDeviceInfo.factory" line goes (default stdout;
    // nullptr: nowhere). The vendor text in it is escaped (SafeText). Call
    // before the engine starts.
    void SetReportStream(FILE* stream);
    // The engine's worker start results (see search_dll_worker_state).
    int GetWorkerState(int index, search_worker_state* out);

    static constexpr const char* kVendors[] = {"VORN", "KESTRA", "TALMO", "ZORVE", "QUAMBER"};
    static bool IsServedVendor(const char* factory);

    CDeviceSearchInterface(const CDeviceSearchInterface&) = delete;
    CDeviceSearchInterface& operator=(const CDeviceSearchInterface&) = delete;

private:
    CDeviceSearchInterface();
    ~CDeviceSearchInterface();

    // The index, guarded by m_ThreadMutex like the list. Key: the ip text up
    // to its first NUL, the same text that compare() and the goodbye's
    // strncmp look at; value: positions in m_vDeviceList, ascending. Every
    // entry an equal or same-ip scan of the list could stop at is in the
    // group of its ip, so the group, walked in order, decides as the whole
    // list would.
    using IpIndex = std::unordered_map<std::string, std::vector<size_t>>;
    static std::string IndexKey(const char (&ip)[32]);
    void EraseEntry(size_t position);
    void RebuildIndex();
    bool MakeRoomFor(const deviceinfo& record);

    std::vector<deviceinfo> m_vDeviceList;
    IpIndex m_ipIndex;
    // Listed addresses that answered a search since they were listed (under
    // m_ThreadMutex); never an address that is not listed, but for the one
    // AddDeviceInfo is deciding on.
    std::unordered_set<std::string> m_answered;
    size_t m_maxDevices = kDefaultMaxDevices;
    std::atomic<size_t> m_refused{0};
    struct ThreadMutex;  // a POSIX mutex, kept out of this header
    std::unique_ptr<ThreadMutex> m_ThreadMutex;
    SearchDeviceCallBack m_pRecallHandle = nullptr;
    FILE* m_pReport = stdout;
};
