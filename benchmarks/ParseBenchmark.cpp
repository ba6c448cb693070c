/*
 * Benchmarks, run under Google Benchmark, for three packet parsers (an SSDP response, a broadcast
 * answer and a multicast DNS message), for a log call made while logging is off, and for the
 * device registry held by the CDeviceSearchInterface singleton. Every registry benchmark shares
 * that one singleton, so each resets it before timing: FillRegistry raises the device bound, sends
 * reports to /dev/null, clears the list and adds N devices. The bound must be raised before the
 * devices are added, or the devices past it would be refused.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SearchDeviceLib/SearchDeviceThread/BroadcastAnswer.h"
#include "SearchDeviceLib/SearchDeviceThread/SsdpMessage.h"
#include "SearchDeviceLib/ShowLog/ShowLog.h"
#include "searchlib/DeviceSearchInterface.h"
#include "sources/mdnsquery/DnsMessage.h"

namespace {

const std::string kResponse =
    "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
    "LOCATION: http://198.51.100.20:5000/description.xml\r\n"
    "SERVER: YORA/2.0, UPnP/1.0, VORN/vorn-office/VN-4100/fw1\r\n"
    "ST: upnp:rootdevice\r\nUSN: uuid:4f1a-0001::upnp:rootdevice\r\n\r\n";

void BM_ParseSsdpResponse(benchmark::State& state) {
    // Built once outside the loop, so only the parse is timed; every iteration writes into the
    // same record.
    deviceinfo rec;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ParseSsdpMessage(kResponse.data(), kResponse.size(), "198.51.100.20", rec));
    }
}
BENCHMARK(BM_ParseSsdpResponse);

void BM_ParseSsdpForeign(benchmark::State& state) {
    // Other devices' SSDP traffic: dropped at the token test.
    const std::string foreign(900, 'x');
    deviceinfo rec;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ParseSsdpMessage(foreign.data(), foreign.size(), "198.51.100.20", rec));
    }
}
BENCHMARK(BM_ParseSsdpForeign);

void BM_ParseBroadcastAnswer(benchmark::State& state) {
    // The 57-byte text is copied without its terminator and ends at offset 77, so the zero bytes
    // after it, up to 148, end the string.
    std::string packet(148, '\0');
    packet[0] = 12;
    packet[1] = 1;
    const char text[] = "id=4f1a-0001&host=vorn-office&vendor=Vorn&product=VN-4100";
    std::memcpy(&packet[20], text, sizeof text - 1);
    deviceinfo rec;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ParseBroadcastAnswer(packet.data(), packet.size(), "198.51.100.20", rec));
    }
}
BENCHMARK(BM_ParseBroadcastAnswer);

// A multicast DNS answer as avahi sends one for a NAS's SMB service: PTR,
// SRV, TXT and A, names compressed.
std::vector<uint8_t> MdnsAnswer() {
    // A DNS header: ID 0, flags 0x8400 (a response with the authoritative bit set), no questions
    // and four answers.
    std::vector<uint8_t> m = {0, 0, 0x84, 0, 0, 0, 0, 4, 0, 0, 0, 0};
    const auto add = [&m](std::initializer_list<uint8_t> bytes) { m.insert(m.end(), bytes); };
    const auto text = [&m](const std::string& t) { m.insert(m.end(), t.begin(), t.end()); };
    // Class 0x8001 is IN with the mDNS cache-flush bit, TTL 0x1194 is 4500 seconds, and then comes
    // the two-byte data length.
    const auto fixed = [&add](uint8_t type, uint16_t length) {
        add({0, type, 0x80, 1, 0, 0, 0x11, 0x94, static_cast<uint8_t>(length >> 8),
             static_cast<uint8_t>(length)});
    };
    const size_t service = m.size();  // _smb._tcp.local
    text("\x04_smb\x04_tcp\x05local");
    add({0});
    // The PTR data is the 11-byte label "\x0aOffice NAS" plus a 2-byte pointer, which gives 13.
    fixed(12, 13);
    const size_t instance = m.size();  // Office NAS._smb._tcp.local
    text("\x0aOffice NAS");
    // Each pointer holds its offset in one byte, so every target must lie below 256.
    add({0xC0, static_cast<uint8_t>(service)});
    add({0xC0, static_cast<uint8_t>(instance)});
    // Priority, weight and port take 6 bytes, "\x06office" takes 7 and the pointer 2.
    fixed(33, 6 + 7 + 2);
    add({0, 0, 0, 0, 0x01, 0xBD});
    const size_t host = m.size();  // office.local
    text("\x06office");
    // The name at offset service+10 skips "\x04_smb\x04_tcp" (5 + 5 bytes) and lands on
    // "\x05local", so the host name reads office.local.
    add({0xC0, static_cast<uint8_t>(service + 10)});
    add({0xC0, static_cast<uint8_t>(instance)});
    // One length byte plus the 12 characters of model=DS-918 makes 13.
    fixed(16, 13);
    text("\x0cmodel=DS-918");
    add({0xC0, static_cast<uint8_t>(host)});
    fixed(1, 4);
    add({198, 51, 100, 40});
    return m;
}

void BM_ParseMdnsAnswer(benchmark::State& state) {
    const std::vector<uint8_t> answer = MdnsAnswer();
    // The fixture is checked before timing, so a broken packet stops the run with an error instead
    // of timing a failed parse.
    if (!mdnsquery::ParseMessage(answer.data(), answer.size()) ||
        mdnsquery::ParseMessage(answer.data(), answer.size())->records.size() != 4) {
        state.SkipWithError("the answer does not parse to four records");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(mdnsquery::ParseMessage(answer.data(), answer.size()));
    }
}
BENCHMARK(BM_ParseMdnsAnswer);

void BM_LogCallWhenOff(benchmark::State& state) {
    SearchDeviceShowLog::io_log_init(false, nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(SearchDeviceShowLog::io_printf(
            "SendThread %d : Wait Reciver Socket Protocol Info  ", 67));
    }
}
BENCHMARK(BM_LogCallWhenOff);

// Room for N devices: past its bound (4,096) the list would refuse them, and
// a benchmark of N listed would measure the refusal instead.
void AllowDevices(int n) {
    // For example, n = 10000 gives 10001, while n = 10 keeps the default.
    CDeviceSearchInterface::GetInstance()->SetMaxDevices(
        std::max(static_cast<size_t>(n) + 1, CDeviceSearchInterface::kDefaultMaxDevices));
}

// Registry with N devices: one more answer from the last one (a full walk),
// and the per-tick copy of the whole list.
void FillRegistry(int n) {
    AllowDevices(n);
    CDeviceSearchInterface* reg = CDeviceSearchInterface::GetInstance();
    // Opened on the first call and reused by every later one; whatever the registry reports there
    // is discarded.
    static FILE* devnull = std::fopen("/dev/null", "w");
    reg->SetReportStream(devnull);
    reg->ClearDeviceList();
    for (int i = 0; i < n; ++i) {
        deviceinfo d;
        std::snprintf(d.ip, sizeof d.ip, "10.%d.%d.%d", (i >> 16) & 255, (i >> 8) & 255, i & 255);
        std::strcpy(d.factory, "VORN");
        d.type = 1;
        reg->AddDeviceInfo(d);
    }
}

void BM_RegistryUpdateLast(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    FillRegistry(n);
    deviceinfo d;
    // Same formula applied to n - 1, so this record matches the entry FillRegistry added last.
    std::snprintf(d.ip, sizeof d.ip, "10.%d.%d.%d", ((n - 1) >> 16) & 255, ((n - 1) >> 8) & 255,
                  (n - 1) & 255);
    std::strcpy(d.factory, "VORN");
    d.type = 1;
    for (auto _ : state) {
        // A fresh copy each iteration, so nothing the call does to its argument carries into the
        // next iteration.
        deviceinfo copy = d;
        CDeviceSearchInterface::GetInstance()->AddDeviceInfo(copy);
    }
}
// Each argument is the number of devices in the registry.
BENCHMARK(BM_RegistryUpdateLast)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// N distinct devices arriving into an empty registry.
void BM_RegistryArrivals(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<deviceinfo> records(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        deviceinfo& d = records[static_cast<size_t>(i)];
        std::snprintf(d.ip, sizeof d.ip, "10.%d.%d.%d", (i >> 16) & 255, (i >> 8) & 255, i & 255);
        std::strcpy(d.factory, "VORN");
        d.type = 1;
    }
    AllowDevices(n);
    CDeviceSearchInterface* reg = CDeviceSearchInterface::GetInstance();
    reg->SetReportStream(nullptr);
    for (auto _ : state) {
        // Clearing inside the loop gives every iteration an empty list to start from; the clear is
        // timed along with the arrivals.
        reg->ClearDeviceList();
        for (const deviceinfo& d : records) {
            deviceinfo copy = d;
            reg->AddDeviceInfo(copy);
        }
    }
}
BENCHMARK(BM_RegistryArrivals)->Arg(10000)->Unit(benchmark::kMillisecond);

// A new answer at a full list (its default bound) of devices that all
// answered: nothing may make room, so it is refused, after a walk of the
// list for an entry that only announced itself.
void BM_RegistryRefusedWhenFull(benchmark::State& state) {
    const int n = static_cast<int>(CDeviceSearchInterface::kDefaultMaxDevices);
    FillRegistry(n);
    CDeviceSearchInterface::GetInstance()->SetMaxDevices(0);
    deviceinfo d;
    // The filled addresses take their second byte from i >> 16, so this one matches none of them
    // while the bound stays below 200 × 65536.
    std::strcpy(d.ip, "10.200.0.1");
    std::strcpy(d.factory, "VORN");
    d.type = 1;
    for (auto _ : state) {
        deviceinfo copy = d;
        CDeviceSearchInterface::GetInstance()->AddDeviceInfo(copy);
    }
}
BENCHMARK(BM_RegistryRefusedWhenFull);

void BM_RegistryCopy(benchmark::State& state) {
    FillRegistry(static_cast<int>(state.range(0)));
    std::vector<deviceinfo> out;
    for (auto _ : state) {
        // The same vector receives the list every iteration, and its data pointer is kept live
        // below so the copy is not optimized away.
        CDeviceSearchInterface::GetInstance()->GetDeviceList(out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_RegistryCopy)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
