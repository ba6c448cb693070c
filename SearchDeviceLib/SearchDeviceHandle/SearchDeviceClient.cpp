#include "SearchDeviceClient.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "../SearchDeviceThread/SearchDeviceBroadcastThread.h"
#include "../SearchDeviceThread/SearchDeviceMultiCommandThread.h"
#include "../SearchDeviceThread/SearchDeviceMulticastThread.h"
#include "../ShowLog/ShowLog.h"
#include "TargetSweep.h"

using SearchDeviceShowLog::io_printf;

namespace {

// Written once by InitSocketThread before any worker exists; read by the
// delivering threads afterwards.
CSearchDeviceClient::DeviceCallback call_backup = nullptr;

CSearchDeviceClient::LocalAddressSource g_addressSource = nullptr;
bool g_lastLookupOk = true;  // the last GetCurrentDeviceLocalIP read the list
// Ports of per-address workers that were retired, for the next new ones:
// ports stay few however often addresses come and go.
std::set<int> g_freePorts;
// Retired workers whose receive loop was stuck in a delivery when they were
// stopped: never deleted under it (it ends at its next receive).
std::vector<std::unique_ptr<CSearchDeviceThread>> g_stuck;
// The port each per-address worker was given (set-up retries move a
// worker's own port up to 20 further).
std::map<const CSearchDeviceThread*, int> g_givenPort;
SearchOptions g_options;  // caller thread only
TargetSweep g_sweep;

// The interface list, not a lookup of the host's own name: on Debian-family
// systems the name resolves to 127.0.x.1 only, and inside a network namespace
// it would report the machine's addresses, not the namespace's.
bool InterfaceAddresses(std::vector<std::string>& out, std::string& error) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        error = std::strerror(errno);
        return false;
    }
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> guard(list, freeifaddrs);
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
        char text[INET_ADDRSTRLEN];
        const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
        if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
    }
    return true;
}

}  // namespace

bool CSearchDeviceClient::m_bMulitIP = false;
int CSearchDeviceClient::m_nPort = 1530;
std::vector<IPANDSEARCHTHREAD> CSearchDeviceClient::m_vSearchDeviceThread;
std::mutex CSearchDeviceClient::m_SearchMutex;

int CSearchDeviceClient::InitSocketThread(DeviceCallback callback, bool multiIP) {
    call_backup = callback;
    m_bMulitIP = multiIP;
    InitSearchDeviceThread(multiIP);
    return 0;
}

void CSearchDeviceClient::AddWorker(const std::string& localIP, CSearchDeviceThread* worker,
                                    int port, bool testCreate) {
    // Owned by the list from here on (see the header).
    std::unique_ptr<CSearchDeviceThread> owned(worker);
    owned->InitSearchThread(localIP.empty() ? nullptr : localIP.c_str(), port, testCreate);
    IPANDSEARCHTHREAD entry;
    entry.setvalue(localIP, owned.get());
    m_vSearchDeviceThread.push_back(entry);
    owned.release();
}

void CSearchDeviceClient::InitSearchDeviceThread(bool multi) {
    AddWorker("", new CSearchDeviceBroadcastThread, 67, false);
    AddWorker("", new CSearchDeviceMulticastThread, CSearchDeviceMulticastThread::kGroupPort,
              !multi);
    if (multi) InitSearchDeviceCommandThread();
}

bool CSearchDeviceClient::HasWorkerFor(const std::string& localIP) {
    return std::any_of(m_vSearchDeviceThread.begin(), m_vSearchDeviceThread.end(),
                       [&](const IPANDSEARCHTHREAD& e) { return e.strLocalIP == localIP; });
}

void CSearchDeviceClient::InitSearchDeviceCommandThread() {
    std::vector<std::string> addresses;
    GetCurrentDeviceLocalIP(addresses);
    // A list that could not be read says nothing about which addresses left.
    if (g_lastLookupOk) RetireWorkersNotIn(addresses);
    for (const std::string& address : addresses) {
        if (HasWorkerFor(address)) continue;
        int port = m_nPort;
        if (!g_freePorts.empty()) {
            port = *g_freePorts.begin();
            g_freePorts.erase(g_freePorts.begin());
        } else {
            m_nPort += 20;
        }
        auto* worker = new CSearchDeviceMultiCommandThead;
        g_givenPort[worker] = port;
        AddWorker(address, worker, port, true);
    }
}

void CSearchDeviceClient::RetireWorkersNotIn(const std::vector<std::string>& addresses) {
    for (auto it = m_vSearchDeviceThread.begin(); it != m_vSearchDeviceThread.end();) {
        const std::string& ip = it->strLocalIP;
        if (ip.empty() || std::find(addresses.begin(), addresses.end(), ip) != addresses.end()) {
            ++it;
            continue;
        }
        std::unique_ptr<CSearchDeviceThread> worker(it->pSearchThread);
        io_printf("Local IP %s is gone, its worker on port %d stops  ", ip.c_str(), worker->Port());
        worker->ExitSearchThread();
        const auto given = g_givenPort.find(worker.get());
        if (given != g_givenPort.end()) {
            g_freePorts.insert(given->second);
            g_givenPort.erase(given);
        }
        if (worker->ReceiveLoopRunning()) g_stuck.push_back(std::move(worker));
        it = m_vSearchDeviceThread.erase(it);
    }
}

void CSearchDeviceClient::GetCurrentDeviceLocalIP(std::vector<std::string>& out) {
    out.clear();
    io_printf("Get Current Local IP Info ");
    std::vector<std::string> found;
    std::string error;
    const bool ok =
        (g_addressSource != nullptr ? g_addressSource : InterfaceAddresses)(found, error);
    for (const std::string& address : found) {
        out.push_back(address);
        io_printf("Get Current Local IP, IP = %s  ", address.c_str());
    }
    if (!ok) io_printf("Add To Mulitcast Group Error : %s   ", error.c_str());
    g_lastLookupOk = ok;
}

int CSearchDeviceClient::SendMessageToDevice(dhcppacket& packet) {
    if (m_bMulitIP) InitSearchDeviceCommandThread();
    for (const IPANDSEARCHTHREAD& entry : m_vSearchDeviceThread) {
        entry.pSearchThread->ClearOldDeviceInfo();
        entry.pSearchThread->SendSearchCommandToDevice(packet);
    }
    // After the LAN search has left: the targets go out paced, beside it.
    if (!g_options.targets.empty() && m_vSearchDeviceThread.size() >= 2) {
        g_sweep.Start(g_options.targets, packet, SocketOf(0), SocketOf(1));
    }
    return 0;
}

int CSearchDeviceClient::SocketOf(size_t index) {
    CSearchDeviceThread& worker = *m_vSearchDeviceThread[index].pSearchThread;
    return worker.IsStarted() ? worker.NativeSocket() : -1;
}

void CSearchDeviceClient::SetOptions(SearchOptions options) {
    g_options = std::move(options);
}

const SearchOptions& CSearchDeviceClient::Options() {
    return g_options;
}

void CSearchDeviceClient::HandleDeviceMessage(void* record, int /*length*/, int nPort) {
    io_printf("Handle %d : Search %d Thread Find Device and wait for mutex  ", nPort, nPort);
    std::lock_guard<std::mutex> lock(m_SearchMutex);
    io_printf("Handle %d : Search %d Thread Find Device have Mutex  ", nPort, nPort);
    deviceinfo copy;
    std::memcpy(static_cast<void*>(&copy), record, sizeof copy);
    io_printf("Handle %d : Search %d Thread Find Device ID : %s, IP : %s  ", nPort, nPort, copy.id,
              copy.ip);
    // A host that passed no callback gets nothing delivered.
    if (call_backup != nullptr) call_backup(&copy, nPort);
    io_printf("Handle %d : Search %d Thread Find Device Success Handle  ", nPort, nPort);
}

void CSearchDeviceClient::ExitSocketThread() {
    g_sweep.Stop();  // it sends through the workers' sockets
    for (const IPANDSEARCHTHREAD& entry : m_vSearchDeviceThread) {
        entry.pSearchThread->ExitSearchThread();
    }
}

void CSearchDeviceClient::SetLocalAddressSource(LocalAddressSource source) {
    g_addressSource = source;
}
