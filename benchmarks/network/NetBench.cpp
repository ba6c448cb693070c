// nasfinder_netbench: the finder measured on the simulated network, for
// scripts/bench. Every mode runs inside a private network namespace that the
// script built; `flood` runs in a device host, the others in the finder.
// The receivers run a finder::Finder as the front ends do, with only the
// sources a mode measures.
//
//   flood    send SSDP responses to ADDRESS:PORT, as fast as the socket takes
//            them or at --rate per second, for --seconds (bounded by --max);
//            each names one of --variants devices and carries its send time
//   stream   receive a flood for --seconds with the vendors' source (the
//            engine and its registry; --log DIR: diagnostic log on) or with a
//            bare receive loop (--bare), and print datagrams handled per
//            second
//   latency  the same receivers; print the median and 99th percentile from
//            each datagram's send time to the finder's change callback (or
//            to recvfrom)
//   burst    start the vendors' source, search once, and print when the
//            last of --expect devices was listed and how many each method
//            heard
//   others   start the WS-Discovery, NetBIOS and UPnP sources, search once,
//            and print when the last of --expect rows appeared and when the
//            last of them had its name
//
// The change callback says only that something changed; where a mode needs
// each record (its send time, the port that heard it) it keeps the raw
// records (Options::raw). The callback and the raw queue are both fed under
// the engine's delivery lock, one record at a time, so the n-th callback is
// the n-th raw record: the time noted in the one belongs to the other.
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
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/program_options.hpp>

#include "finder/Finder.h"
#include "searchlib/DeviceSearchInterface.h"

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

// What a raw record carries that a mode needs, kept in delivery order.
struct Heard {
    std::string ip;
    int port = 0;
    int64_t sentNs = 0;  // from the record's extra, "t<ns>"; 0: none
};

// Drains the finder's raw queue into `heard`, in delivery order. False when
// the queue dropped records: then the n-th change is no longer the n-th
// record.
bool Drain(finder::Finder& f, std::vector<Heard>& heard) {
    size_t dropped = 0;
    for (finder::RawRecord& r : f.TakeRaw(&dropped)) {
        const std::string& extra = r.row.extra;
        const int64_t sent =
            extra.size() > 1 && extra[0] == 't' ? std::strtoll(extra.c_str() + 1, nullptr, 10) : 0;
        heard.push_back({r.row.ip, r.port, sent});
    }
    if (dropped != 0)
        std::fprintf(stderr, "nasfinder_netbench: %zu raw records dropped\n", dropped);
    return dropped == 0;
}

// The vendors' source alone, as the terminal front end runs it (the file
// log only, no console copy), from the default interface only and without
// the every-LAN copies, as the engine's defaults were. Every change notes
// its time in `tally`.
std::vector<StartProblem> StartVendor(finder::Finder& f, const Options& o, bool raw, Tally& tally) {
    finder::Options options;
    options.sources = {"vendor"};
    options.logDir = o.logDir;
    options.multi = false;
    options.everyLan = false;
    options.raw = raw;
    options.changed = [&tally] { tally.Note(0); };
    std::vector<StartProblem> problems = f.Start(options);
    for (const StartProblem& p : problems) {
        std::fprintf(stderr, "nasfinder_netbench: could not start: %s (port %d)\n",
                     p.detail.c_str(), p.port);
    }
    return problems;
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
// With the finder and `raw`, its records are drained into `heard` as they
// come (its queue is bounded) and, once done, each arrival's latency is the
// time of its change less its record's send time.
void Receive(const Options& o, bool raw) {
    std::atomic<bool> stop{false};
    std::thread bare;
    finder::Finder f;
    std::vector<Heard> heard;
    bool complete = true;
    if (o.bare) {
        bare = std::thread([&] { BareLoop(o, stop); });
    } else {
        StartVendor(f, o, raw, g_tally);
    }
    std::printf("{\"ready\": true}\n");
    std::fflush(stdout);
    const auto deadline = Clock::now() + std::chrono::duration<double>(o.timeout);
    while (Clock::now() < deadline) {
        if (raw && !o.bare) complete = Drain(f, heard) && complete;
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
    if (o.bare) return;
    f.Stop();  // no change after this: the arrivals are final
    if (!raw) return;
    complete = Drain(f, heard) && complete;
    std::lock_guard<std::mutex> guard(g_tally.lock);
    if (!complete || heard.size() != g_tally.arrivals.size()) {
        std::fprintf(stderr, "nasfinder_netbench: %zu changes for %zu records: no latencies\n",
                     g_tally.arrivals.size(), heard.size());
        return;
    }
    for (size_t i = 0; i < heard.size(); ++i) {
        if (heard[i].sentNs > 0) g_tally.latencies.push_back(g_tally.arrivals[i] - heard[i].sentNs);
    }
}

int64_t Percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

int Stream(const Options& o) {
    Receive(o, false);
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
    return 0;
}

int Latency(const Options& o) {
    Receive(o, true);
    std::lock_guard<std::mutex> guard(g_tally.lock);
    const auto& l = g_tally.latencies;
    std::printf("{\"samples\": %zu, \"median_us\": %.1f, \"p99_us\": %.1f}\n", l.size(),
                static_cast<double>(Percentile(l, 0.5)) / 1e3,
                static_cast<double>(Percentile(l, 0.99)) / 1e3);
    return 0;
}

double Ms(int64_t at, int64_t start) {
    return at == 0 ? 0.0 : static_cast<double>(at - start) / 1e6;
}

// The addresses each method delivered, when each first and last delivered,
// and when the last new address came: from the raw records, each at the
// time of its change.
struct Burst {
    std::set<std::string> byPort[2];  // 0: the broadcast answers (port 67), 1: SSDP
    int64_t firstNs[2] = {0, 0};
    int64_t lastNs[2] = {0, 0};
    int64_t lastNewNs = 0;
    size_t counted = 0;  // records taken into account so far

    void Take(const std::vector<Heard>& heard, Tally& tally) {
        std::lock_guard<std::mutex> guard(tally.lock);
        const size_t n = std::min(heard.size(), tally.arrivals.size());
        for (; counted < n; ++counted) {
            const Heard& h = heard[counted];
            const int64_t at = tally.arrivals[counted];
            const int k = h.port == 67 ? 0 : 1;
            if (firstNs[k] == 0) firstNs[k] = at;
            lastNs[k] = at;
            if (byPort[k].insert(h.ip).second) lastNewNs = at;
        }
    }
};

int RunBurst(const Options& o) {
    finder::Finder f;
    StartVendor(f, o, true, g_tally);
    // What the system granted the engine's sockets: the engine's own
    // report, beside the finder's view of it.
    CDeviceSearchInterface* engine = CDeviceSearchInterface::GetInstance();
    search_worker_state broadcastState{}, ssdpState{};
    engine->GetWorkerState(0, &broadcastState);
    engine->GetWorkerState(1, &ssdpState);
    const int64_t start = NowNs();
    f.Search();
    const auto deadline = Clock::now() + std::chrono::duration<double>(o.timeout);
    std::vector<Heard> heard;
    Burst b;
    bool complete = true;
    size_t listed = 0;
    while (Clock::now() < deadline) {
        // As a front end does: the list, on its own thread, while answers
        // arrive.
        listed = f.Rows().rows.size();
        complete = Drain(f, heard) && complete;
        b.Take(heard, g_tally);
        if (static_cast<int>(b.byPort[0].size()) >= o.expect &&
            static_cast<int>(b.byPort[1].size()) >= o.expect) {
            break;
        }
        // Nothing new for a second: the burst is over.
        if (b.lastNewNs != 0 && NowNs() - b.lastNewNs > 1000000000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    listed = f.Rows().rows.size();
    f.Stop();  // no change after this: every record has its time
    complete = Drain(f, heard) && complete;
    b.Take(heard, g_tally);
    if (!complete) return 1;
    std::printf(
        "{\"listed\": %zu, \"broadcast\": %zu, \"ssdp\": %zu, \"last_ms\": %.1f, "
        "\"rcvbuf_broadcast\": %d, \"rcvbuf_ssdp\": %d, \"broadcast_ms\": [%.1f, %.1f], "
        "\"ssdp_ms\": [%.1f, %.1f]}\n",
        listed, b.byPort[0].size(), b.byPort[1].size(), Ms(b.lastNewNs, start),
        broadcastState.receive_buffer, ssdpState.receive_buffer, Ms(b.firstNs[0], start),
        Ms(b.lastNs[0], start), Ms(b.firstNs[1], start), Ms(b.lastNs[1], start));
    return 0;
}

int Others(const Options& o) {
    finder::Finder f;
    finder::Options options;
    options.sources = {"wsd", "netbios", "upnp"};
    for (const StartProblem& p : f.Start(options)) {
        std::fprintf(stderr, "nasfinder_netbench: could not start: %s\n", p.detail.c_str());
    }
    const int64_t start = NowNs();
    f.Search();
    const auto deadline = Clock::now() + std::chrono::duration<double>(o.timeout);
    size_t rows = 0, named = 0;
    int64_t lastRowNs = 0, lastNameNs = 0;
    while (Clock::now() < deadline && named < static_cast<size_t>(o.expect)) {
        const std::vector<finder::Row> now = f.Rows().rows;
        size_t withName = 0;
        for (const finder::Row& r : now) withName += r.name.empty() ? 0 : 1;
        if (now.size() > rows) lastRowNs = NowNs();
        if (withName > named) lastNameNs = NowNs();
        rows = now.size();
        named = withName;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("{\"rows\": %zu, \"named\": %zu, \"last_row_ms\": %.1f, \"last_name_ms\": %.1f}\n",
                rows, named, Ms(lastRowNs, start), Ms(lastNameNs, start));
    std::fflush(stdout);
    f.Stop();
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
    if (mode == "burst") return RunBurst(o);
    if (mode == "others") return Others(o);
    std::cerr << desc << std::endl;
    return 2;
}
