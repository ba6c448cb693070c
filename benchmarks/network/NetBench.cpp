// nasfinder_netbench: the engine measured on the simulated network, for
// scripts/bench. Every mode runs inside a private network namespace that the
// script built; `flood` runs in a device host, the others in the finder.
//
//   flood    send SSDP responses to ADDRESS:PORT, as fast as the socket takes
//            them or at --rate per second, for --seconds (bounded by --max);
//            each names one of --variants devices and carries its send time
//   stream   receive a flood for --seconds with the engine and the registry
//            (--log DIR: diagnostic log on) or with a bare receive loop
//            (--bare), and print datagrams handled per second
//   latency  the same receivers; print the median and 99th percentile from
//            each datagram's send time to its callback (or to recvfrom)
//   burst    start the engine, search once, and print when the last of
//            --expect devices was listed and how many each method heard
//   others   start the WS-Discovery and NetBIOS sources, search once, and
//            print when the last of --expect rows appeared and when the
//            last of them had its name
//
// Results are one JSON object on standard output.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/program_options.hpp>

#include "SearchDeviceLib/ShowLog/ShowLog.h"
#include "searchlib/DeviceSearchInterface.h"
#include "sources/lan/LanSources.h"

namespace {

namespace po = boost::program_options;
using Clock = std::chrono::steady_clock;

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);  // one clock for every namespace
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

struct Options {
    std::string to = "198.51.100.1";
    int port = 1900;
    double seconds = 2;
    int rate = 0;  // 0: unpaced
    long max = 5000000;
    int variants = 1000;
    int expect = 0;
    double timeout = 10;
    bool bare = false;
    std::string logDir;
};

// "t<ns>" after the last '/' of the SERVER description: the record's extra.
std::string Response(int variant, int64_t sentNs) {
    const std::string ip =
        "198.18." + std::to_string((1 + variant) / 256) + "." + std::to_string((1 + variant) % 256);
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: http://" + ip +
           ":5000/description.xml\r\nSERVER: YORA/2.0, UPnP/1.0, VORN/nas-" +
           std::to_string(variant) + "/V4/t" + std::to_string(sentNs) +
           "\r\nST: upnp:rootdevice\r\nUSN: uuid:flood-" + std::to_string(variant) +
           "::upnp:rootdevice\r\n\r\n";
}

int64_t SentTime(const char* text, size_t len) {
    const std::string_view s(text, len);
    const size_t t = s.find("/t");
    return t == std::string_view::npos ? 0 : std::strtoll(text + t + 2, nullptr, 10);
}

int Flood(const Options& o) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(static_cast<uint16_t>(o.port));
    inet_pton(AF_INET, o.to.c_str(), &dest.sin_addr);
    const int64_t end = NowNs() + static_cast<int64_t>(o.seconds * 1e9);
    const int64_t gap = o.rate > 0 ? 1000000000 / o.rate : 0;
    long sent = 0, refused = 0;
    int64_t next = NowNs();
    for (int variant = 0; sent + refused < o.max && NowNs() < end;
         variant = (variant + 1) % o.variants) {
        if (gap > 0) {
            while (NowNs() < next) std::this_thread::sleep_for(std::chrono::microseconds(50));
            next += gap;
        }
        const std::string msg = Response(variant, NowNs());
        if (sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest) >
            0) {
            ++sent;
        } else {
            ++refused;
        }
    }
    close(fd);
    std::printf("{\"sent\": %ld, \"refused\": %ld}\n", sent, refused);
    return 0;
}

// What a receiver saw: arrival times and, per datagram, its latency.
struct Tally {
    std::mutex lock;
    std::vector<int64_t> arrivals;
    std::vector<int64_t> latencies;
    void Note(int64_t sentNs) {
        const int64_t now = NowNs();
        std::lock_guard<std::mutex> guard(lock);
        arrivals.push_back(now);
        if (sentNs > 0) latencies.push_back(now - sentNs);
    }
};
Tally g_tally;

int OnRecord(void* record, int /*port*/) {
    const deviceinfo* d = static_cast<const deviceinfo*>(record);
    // The description's last piece, "t<ns>", is the record's extra.
    g_tally.Note(d->extra[0] == 't' ? std::strtoll(d->extra + 1, nullptr, 10) : 0);
    return 0;
}

void StartEngine(const Options& o) {
    CDeviceSearchInterface* reg = CDeviceSearchInterface::GetInstance();
    reg->SetReportStream(nullptr);
    // As the terminal front end runs it: the file only, no console copy.
    SearchDeviceShowLog::io_log_set_console_enabled(false);
    reg->DeviceSearchDllInit(OnRecord, !o.logDir.empty(),
                             o.logDir.empty() ? nullptr : o.logDir.c_str(), false);
}

// A blocking receive loop on the port and nothing else: the kernel's pace.
void BareLoop(const Options& o, std::atomic<bool>& stop) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(o.port));
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    timeval tick{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    char buffer[1025];
    while (!stop.load()) {
        const ssize_t n = recv(fd, buffer, 1024, 0);
        if (n > 0) g_tally.Note(SentTime(buffer, static_cast<size_t>(n)));
    }
    close(fd);
}

// Receives for o.seconds after the first datagram (or until o.timeout).
void Receive(const Options& o) {
    std::atomic<bool> stop{false};
    std::thread bare;
    if (o.bare) {
        bare = std::thread([&] { BareLoop(o, stop); });
    } else {
        StartEngine(o);
    }
    std::printf("{\"ready\": true}\n");
    std::fflush(stdout);
    const auto deadline = Clock::now() + std::chrono::duration<double>(o.timeout);
    while (Clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> guard(g_tally.lock);
            if (!g_tally.arrivals.empty() &&
                NowNs() - g_tally.arrivals.front() > static_cast<int64_t>(o.seconds * 1e9)) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop = true;
    if (bare.joinable()) bare.join();
}

int64_t Percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

int Stream(const Options& o) {
    Receive(o);
    std::lock_guard<std::mutex> guard(g_tally.lock);
    // Rate over the window that starts 0.2 s after the first datagram, so
    // that start-up does not count.
    const auto& a = g_tally.arrivals;
    long counted = 0;
    const int64_t from = a.empty() ? 0 : a.front() + 200000000;
    const int64_t to = a.empty() ? 0 : a.front() + static_cast<int64_t>(o.seconds * 1e9);
    for (int64_t t : a) counted += (t >= from && t < to) ? 1 : 0;
    const double window = o.seconds - 0.2;
    std::printf("{\"received\": %zu, \"per_second\": %.0f}\n", a.size(),
                window > 0 ? static_cast<double>(counted) / window : 0.0);
    std::fflush(stdout);
    _exit(0);  // the engine's threads are not waited for
}

int Latency(const Options& o) {
    Receive(o);
    std::lock_guard<std::mutex> guard(g_tally.lock);
    const auto& l = g_tally.latencies;
    std::printf("{\"samples\": %zu, \"median_us\": %.1f, \"p99_us\": %.1f}\n", l.size(),
                static_cast<double>(Percentile(l, 0.5)) / 1e3,
                static_cast<double>(Percentile(l, 0.99)) / 1e3);
    std::fflush(stdout);
    _exit(0);
}

// Devices listed in the registry and the addresses each port delivered.
std::mutex g_burstLock;
std::set<std::string> g_byPort[2];
int64_t g_lastNewNs = 0;
int64_t g_firstNs[2] = {0, 0};
int64_t g_lastNs[2] = {0, 0};

int OnBurstRecord(void* record, int port) {
    const deviceinfo* d = static_cast<const deviceinfo*>(record);
    std::lock_guard<std::mutex> guard(g_burstLock);
    const bool broadcast = port == 67;
    const int k = broadcast ? 0 : 1;
    const int64_t now = NowNs();
    if (g_firstNs[k] == 0) g_firstNs[k] = now;
    g_lastNs[k] = now;
    if (g_byPort[k].insert(std::string(d->ip, strnlen(d->ip, sizeof d->ip))).second) {
        g_lastNewNs = NowNs();
    }
    return 0;
}

double Ms(int64_t at, int64_t start) {
    return at == 0 ? 0.0 : static_cast<double>(at - start) / 1e6;
}

int Burst(const Options& o) {
    CDeviceSearchInterface* reg = CDeviceSearchInterface::GetInstance();
    reg->SetReportStream(nullptr);
    reg->DeviceSearchDllInit(OnBurstRecord, false, nullptr, false);
    search_worker_state broadcastState{}, ssdpState{};
    reg->GetWorkerState(0, &broadcastState);
    reg->GetWorkerState(1, &ssdpState);
    const int64_t start = NowNs();
    reg->SendSearchDeviceCommand(nullptr);
    const auto deadline = Clock::now() + std::chrono::duration<double>(o.timeout);
    std::vector<deviceinfo> list;
    while (Clock::now() < deadline) {
        reg->GetDeviceList(list);
        std::lock_guard<std::mutex> guard(g_burstLock);
        if (static_cast<int>(g_byPort[0].size()) >= o.expect &&
            static_cast<int>(g_byPort[1].size()) >= o.expect) {
            break;
        }
        // Nothing new for a second: the burst is over.
        if (g_lastNewNs != 0 && NowNs() - g_lastNewNs > 1000000000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reg->GetDeviceList(list);
    std::lock_guard<std::mutex> guard(g_burstLock);
    std::printf(
        "{\"listed\": %zu, \"broadcast\": %zu, \"ssdp\": %zu, \"last_ms\": %.1f, "
        "\"rcvbuf_broadcast\": %d, \"rcvbuf_ssdp\": %d, \"broadcast_ms\": [%.1f, %.1f], "
        "\"ssdp_ms\": [%.1f, %.1f]}\n",
        list.size(), g_byPort[0].size(), g_byPort[1].size(),
        g_lastNewNs == 0 ? 0.0 : static_cast<double>(g_lastNewNs - start) / 1e6,
        broadcastState.receive_buffer, ssdpState.receive_buffer, Ms(g_firstNs[0], start),
        Ms(g_lastNs[0], start), Ms(g_firstNs[1], start), Ms(g_lastNs[1], start));
    std::fflush(stdout);
    _exit(0);  // the engine's threads are not waited for
}

int Others(const Options& o) {
    LanSources sources;
    sources.Start(LanOptions{});
    const int64_t start = NowNs();
    sources.Search();
    const auto deadline = Clock::now() + std::chrono::duration<double>(o.timeout);
    size_t rows = 0, named = 0;
    int64_t lastRowNs = 0, lastNameNs = 0;
    while (Clock::now() < deadline && named < static_cast<size_t>(o.expect)) {
        const std::vector<StorageDevice> devices = MergeClaims(sources.Claims());
        size_t withName = 0;
        for (const StorageDevice& d : devices) withName += d.name.empty() ? 0 : 1;
        if (devices.size() > rows) lastRowNs = NowNs();
        if (withName > named) lastNameNs = NowNs();
        rows = devices.size();
        named = withName;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("{\"rows\": %zu, \"named\": %zu, \"last_row_ms\": %.1f, \"last_name_ms\": %.1f}\n",
                rows, named, Ms(lastRowNs, start), Ms(lastNameNs, start));
    std::fflush(stdout);
    sources.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string mode;
    po::options_description desc("nasfinder_netbench MODE [options] (see the source's header)");
    desc.add_options()("help", "show this help")("mode", po::value(&mode),
                                                 "flood|stream|latency|burst|others")(
        "to", po::value(&o.to), "flood: destination address")("port", po::value(&o.port), "port")(
        "seconds", po::value(&o.seconds), "how long")("rate", po::value(&o.rate),
                                                      "flood: per second")(
        "max", po::value(&o.max), "flood: at most this many")("variants", po::value(&o.variants),
                                                              "flood: distinct devices")(
        "expect", po::value(&o.expect), "burst, others: devices")("timeout", po::value(&o.timeout),
                                                                  "longest wait")(
        "bare", "stream/latency: a bare receive loop")("log", po::value(&o.logDir),
                                                       "stream/latency: log to this directory");
    po::positional_options_description positional;
    positional.add("mode", 1);
    po::variables_map vm;
    try {
        po::store(po::command_line_parser(argc, argv).options(desc).positional(positional).run(),
                  vm);
        po::notify(vm);
    } catch (const std::exception& e) {
        std::cerr << "nasfinder_netbench: " << e.what() << "\n" << desc << std::endl;
        return 2;
    }
    o.bare = vm.count("bare") != 0;
    o.variants = std::max(1, o.variants);
    if (mode == "flood") return Flood(o);
    if (mode == "stream") return Stream(o);
    if (mode == "latency") return Latency(o);
    if (mode == "burst") return Burst(o);
    if (mode == "others") return Others(o);
    std::cerr << desc << std::endl;
    return 2;
}
