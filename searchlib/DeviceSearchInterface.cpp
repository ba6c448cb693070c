/*
 * Keeps the registry's device list from the engine's callbacks: each record is copied, filtered by
 * vendor and merged by address into m_vDeviceList, with m_ipIndex mapping each address text to its
 * entries' ascending positions. Every change to the list goes through a ListLock and keeps the
 * index in step, either entry by entry in EraseEntry or wholesale in RebuildIndex. m_answered
 * marks addresses that answered a search, which decides who may be evicted when the list is full.
 * A refresh thread sends a search, sleeps and ages the entries in a loop.
 */
#include "DeviceSearchInterface.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "SearchDeviceLib/ShowLog/ShowLog.h"
#include "VendorName.h"
#include "netcommon/SafeText.h"

namespace {

// Each ageing pass takes 10 from an entry's life: an entry at 66 becomes 56, then 46, and is
// removed on the third pass at 36.
constexpr int64_t kAgeStep = 10;
constexpr int64_t kMinLife = 46;
constexpr unsigned kRefreshSeconds = 10;

// Holds m_ThreadMutex for a scope.
class ListLock {
public:
    // Unlocks in its destructor, so the early returns in AddDeviceInfo release the mutex too.
    explicit ListLock(CDeviceSearchInterface& r) : r_(r) { r_.EnterThreadMutex(); }
    ~ListLock() { r_.LeaveThreadMutex(); }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    CDeviceSearchInterface& r_;
};

bool SameField(const char (&a)[32], const char (&b)[32]) {
    // Compares all 32 bytes, including any after the first NUL, unlike IndexKey.
    return std::memcmp(a, b, 32) == 0;
}

}  // namespace

void ToUpper(char* str) {
    for (; *str != '\0'; ++str) {
        // 'a' (0x61) minus 32 is 'A' (0x41); only ASCII letters change.
        if (*str >= 'a' && *str <= 'z') *str = static_cast<char>(*str - 32);
    }
}

struct CDeviceSearchInterface::ThreadMutex {
    pthread_mutex_t mutex;
};

CDeviceSearchInterface::CDeviceSearchInterface() : m_ThreadMutex(std::make_unique<ThreadMutex>()) {
    pthread_mutex_init(&m_ThreadMutex->mutex, nullptr);
}

CDeviceSearchInterface::~CDeviceSearchInterface() {
    pthread_mutex_destroy(&m_ThreadMutex->mutex);
}

CDeviceSearchInterface* CDeviceSearchInterface::GetInstance() {
    // A function-local static is constructed once on first call, and that initialisation is
    // thread-safe in C++11.
    static CDeviceSearchInterface g_DeviceSearchInterface;
    return &g_DeviceSearchInterface;
}

int CDeviceSearchInterface::DeviceSearchDllInit(SearchDeviceCallBack pfnCallBack, bool bLogEnable,
                                                const char* pLogPath, bool bMultiIP) {
    // The forwarded callback is stored before the engine starts, so the first delivery already
    // finds it.
    m_pRecallHandle = pfnCallBack;
    return search_dll_init(SearchDeviceRecallHandle, bLogEnable, pLogPath, bMultiIP);
}

void CDeviceSearchInterface::DeviceSearchDllExit() {
    search_dll_exit();
}

int CDeviceSearchInterface::SendSearchDeviceCommand(dhcppacket* pdhcp) {
    return SendMessageToDevice(pdhcp);
}

int CDeviceSearchInterface::SearchDeviceRecallHandle(void* record, int nPort) {
    CDeviceSearchInterface* self = GetInstance();
    deviceinfo copy;
    // AddDeviceInfo upper-cases the copy, leaving the engine's record as received for the
    // forwarded callback.
    std::memcpy(static_cast<void*>(&copy), record, sizeof copy);
    // Other record types change nothing in the list; they are only forwarded.
    if (copy.type == kDeviceTypeGoodbye) {
        self->DelDeviceInfo(copy.id, copy.ip);
    } else if (copy.type == kDeviceTypeSearchAnswer || copy.type == kDeviceTypeAlive) {
        self->AddDeviceInfo(copy);
    }
    // The original record: its factory is not upper-cased.
    return self->m_pRecallHandle != nullptr ? self->m_pRecallHandle(record, nPort) : 0;
}

bool CDeviceSearchInterface::IsServedVendor(const char* factory) {
    for (const char* vendor : kVendors) {
        // The vendor strings end in NUL, so a factory with more text after a vendor's name does
        // not match it.
        if (std::strncmp(factory, vendor, sizeof(deviceinfo::factory)) == 0) return true;
    }
    return false;
}

void CDeviceSearchInterface::AddDeviceInfo(deviceinfo& record) {
    // The NUL keeps ToUpper and the strncmp below inside the field.
    record.factory[sizeof record.factory - 1] = '\0';  // every engine record has it already
    ToUpper(record.factory);
    // The report line comes before the vendor filter, so every record that reaches AddDeviceInfo
    // gets one.
    if (m_pReport != nullptr) {
        fprintf(m_pReport, "\nNewDeviceInfo.factory = %s\n",
                SafeField(record.factory, sizeof record.factory).c_str());
        fflush(m_pReport);
    }
    if (!IsServedVendor(record.factory)) return;

    ListLock lock(*this);
    const std::string key = IndexKey(record.ip);
    // Inserted before the decision so MakeRoomFor can count it; a refused record takes it out
    // again below.
    if (record.type == kDeviceTypeSearchAnswer) m_answered.insert(key);
    const auto found = m_ipIndex.find(key);
    if (found != m_ipIndex.end()) {
        // The group's positions ascend, so the first match here is the first match the whole list
        // would give.
        for (size_t position : found->second) {
            deviceinfo& entry = m_vDeviceList[position];
            if (entry.compare(record)) {
                entry.life = record.life;
                return;
            }
            if (SameField(entry.ip, record.ip)) {
                entry.alterValue(record);
                return;
            }
        }
    }
    if (m_vDeviceList.size() >= m_maxDevices && !MakeRoomFor(record)) {
        // fetch_add returns the old count, so only the first refusal since SetMaxDevices writes
        // the log line.
        if (m_refused.fetch_add(1) == 0) {
            SearchDeviceShowLog::io_printf("Device list full (%zu devices), new devices refused  ",
                                           m_maxDevices);
        }
        if (record.type == kDeviceTypeSearchAnswer) m_answered.erase(key);
        return;
    }
    // The position is taken before push_back, so it is the new entry's index and the group stays
    // ascending.
    m_ipIndex[key].push_back(m_vDeviceList.size());
    m_vDeviceList.push_back(record);
}

bool CDeviceSearchInterface::MakeRoomFor(const deviceinfo& record) {
    // Only an answer to our own search may take the place of a device that
    // has only announced itself: a flood of announcements from spoofed
    // addresses fills the list, but never keeps a real device, which answers
    // the search, off it.
    if (record.type != kDeviceTypeSearchAnswer) return false;
    // m_answered holds listed addresses only, and the record's own (not
    // listed) since AddDeviceInfo: when every listed address has answered,
    // nothing can make room, and a flood of answers at a full list costs no
    // walk of it each.
    if (m_answered.size() - 1 >= m_ipIndex.size()) return false;
    // The list keeps arrival order, so the first entry whose address has not answered is the
    // oldest such one.
    for (size_t i = 0; i < m_vDeviceList.size(); ++i) {
        if (m_answered.count(IndexKey(m_vDeviceList[i].ip)) == 0) {
            EraseEntry(i);
            // False when one removal still leaves the list at its limit, as after SetMaxDevices
            // lowered it below the current size.
            return m_vDeviceList.size() < m_maxDevices;
        }
    }
    return false;
}

void CDeviceSearchInterface::SetMaxDevices(size_t maxDevices) {
    ListLock lock(*this);
    m_maxDevices = maxDevices > 0 ? maxDevices : kDefaultMaxDevices;
    m_refused = 0;
}

size_t CDeviceSearchInterface::RefusedDevices() const {
    return m_refused.load();
}

void CDeviceSearchInterface::DelDeviceInfo(char* id) {
    ListLock lock(*this);
    for (size_t i = 0; i < m_vDeviceList.size(); ++i) {
        // The id is not indexed, so this is a linear scan.
        if (std::strncmp(m_vDeviceList[i].id, id, sizeof m_vDeviceList[i].id) == 0) {
            EraseEntry(i);
            return;
        }
    }
}

void CDeviceSearchInterface::DelDeviceInfo(const char* id, const char* ip) {
    ListLock lock(*this);
    // The index key is the same text strncmp compares: the ip up to its NUL.
    const auto found = m_ipIndex.find(std::string(ip, strnlen(ip, sizeof deviceinfo::ip)));
    if (found == m_ipIndex.end()) return;
    for (size_t position : found->second) {
        // Both the ip and the id must match; an id found only under another address is left in
        // place.
        if (std::strncmp(m_vDeviceList[position].id, id, sizeof deviceinfo::id) == 0) {
            EraseEntry(position);
            return;
        }
    }
}

void CDeviceSearchInterface::GetDeviceList(std::vector<deviceinfo>& out) {
    ListLock lock(*this);
    out = m_vDeviceList;
}

void CDeviceSearchInterface::ClearDeviceList() {
    ListLock lock(*this);
    m_vDeviceList.clear();
    m_ipIndex.clear();
    // All three are cleared together, so no index position can point past the list.
    m_answered.clear();
}

void CDeviceSearchInterface::RefreshDeviceList() {
    ListLock lock(*this);
    // One pass that keeps the survivors in order, then one index rebuild:
    // linear however many entries expire at once.
    size_t kept = 0;
    // Survivors move down over the dropped ones; an entry is copied only once something before it
    // was dropped.
    for (deviceinfo& entry : m_vDeviceList) {
        const int64_t life = entry.life - kAgeStep;
        if (life < kMinLife) continue;
        entry.life = life;
        if (&m_vDeviceList[kept] != &entry) m_vDeviceList[kept] = entry;
        ++kept;
    }
    // Nothing was dropped, so every indexed position is still right and no rebuild is needed.
    if (kept == m_vDeviceList.size()) return;
    m_vDeviceList.resize(kept);
    RebuildIndex();
}

std::string CDeviceSearchInterface::IndexKey(const char (&ip)[32]) {
    return std::string(ip, strnlen(ip, sizeof ip));
}

void CDeviceSearchInterface::EraseEntry(size_t position) {
    // The position leaves its group; an emptied group means the address is no longer listed, so
    // its answered mark goes too.
    auto group = m_ipIndex.find(IndexKey(m_vDeviceList[position].ip));
    if (group != m_ipIndex.end()) {
        std::vector<size_t>& positions = group->second;
        positions.erase(std::find(positions.begin(), positions.end(), position));
        if (positions.empty()) {
            m_answered.erase(group->first);
            m_ipIndex.erase(group);
        }
    }
    m_vDeviceList.erase(m_vDeviceList.begin() + static_cast<std::ptrdiff_t>(position));
    // The entries behind it moved up by one.
    for (auto& [key, positions] : m_ipIndex) {
        for (size_t& p : positions) {
            if (p > position) --p;
        }
    }
}

void CDeviceSearchInterface::RebuildIndex() {
    m_ipIndex.clear();
    for (size_t i = 0; i < m_vDeviceList.size(); ++i) {
        m_ipIndex[IndexKey(m_vDeviceList[i].ip)].push_back(i);
    }
    // Drops the answered marks of addresses that the rebuild no longer lists.
    for (auto it = m_answered.begin(); it != m_answered.end();) {
        it = m_ipIndex.count(*it) == 0 ? m_answered.erase(it) : std::next(it);
    }
}

void* CDeviceSearchInterface::RefreshDeviceList(void* /*arg*/) {
    for (;;) {
        // Null asks for the engine's default request; the answers can arrive while this thread
        // sleeps, before the ageing pass.
        SendMessageToDevice(nullptr);
        sleep(kRefreshSeconds);
        GetInstance()->RefreshDeviceList();
    }
}

void CDeviceSearchInterface::EnterThreadMutex() {
    pthread_mutex_lock(&m_ThreadMutex->mutex);
}

void CDeviceSearchInterface::LeaveThreadMutex() {
    pthread_mutex_unlock(&m_ThreadMutex->mutex);
}

void CDeviceSearchInterface::SetReportStream(FILE* stream) {
    m_pReport = stream;
}

int CDeviceSearchInterface::GetWorkerState(int index, search_worker_state* out) {
    return search_dll_worker_state(index, out);
}
