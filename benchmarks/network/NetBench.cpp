// nasfinder_netbench: the finder measured on the simulated network, for
// scripts/bench. Every mode runs inside a private network namespace that the
// script built; `flood` and `answer` run in a device host, the others in the
// finder. The receivers run a finder::Finder as the front ends do, with only
// the sources a mode measures.
//
//   flood       send SSDP responses to ADDRESS:PORT, as fast as the socket
//               takes them or at --rate per second, for --seconds (bounded
//               by --max); each names one of --variants devices and carries
//               its send time; --sent FILE: also write every send time there
//   stream      receive a flood for --seconds with the vendors' source (the
//               engine and its registry; --log DIR: diagnostic log on) or
//               with a bare receive loop (--bare), and print datagrams
//               handled per second
//   latency     the same receivers; print the median and 99th percentile
//               from each datagram's send time to the finder's change
//               callback (or to recvfrom): see "Latency" below; --pairs
//               FILE: each change's time and latency, one line each
//   burst       start the vendors' source, search once, and print when the
//               last of --expect devices was listed and how many each method
//               heard
//   others      start the WS-Discovery, NetBIOS and UPnP sources (or
//               --sources), search once, and print when the last of --expect
//               rows appeared and when the last of them had its name (also
//               as CLOCK_MONOTONIC, to line up with a responder's log)
//   answer      play --source (wsd, netbios or upnp) in a device host: answer
//               every search datagram from the next of --count addresses
//               from --from on (a new address, so a new row, each time),
//               serve UPnP descriptions, and log each answer's send time to
//               --sent FILE
//   rowlatency  run --rounds searches with the finder and --source alone;
//               print the median time from each answer's send time to the
//               change callback with its row present in Finder::Rows();
//               --bare: the same searches from a plain socket, to recvfrom
//               (UPnP: and to the end of a blocking fetch of the LOCATION);
//               --pairs FILE: each row's change time and latency
//
// Latency. A front end is told through the change callback, which says only
// that something changed. The callback notes its time; which datagram it
// stands for is found afterwards from the sender's log (--sent): with
// nothing lost, the n-th callback is the n-th datagram's (MatchBySendTime).
// --raw keeps the engine's raw records instead (Options::raw), whose send
// time each record carries: exact, but the records' copying is then part of
// what is measured. The raw queue and the callback are both fed under the
// engine's delivery lock, one record at a time, so the n-th callback is the
// n-th raw record.
//
// Results are one JSON object on standard output.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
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
    bool raw = false;
    std::string logDir;
    std::string sentFile;
    std::string pairsFile;
    std::string source;                        // answer, rowlatency: wsd, netbios or upnp
    std::string sources = "wsd,netbios,upnp";  // others: the sources started
    std::string from = "198.18.100.1";         // answer: the first address answers come from
    int count = 250;                           // answer: how many addresses from --from
    std::string own = "198.51.100.250";        // answer: the host's address on the LAN
    std::string local = "198.51.100.1";        // rowlatency --bare: the finder's address
    int rounds = 20;                           // rowlatency: searches
};

sockaddr_in Address(const std::string& ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

std::string Dotted(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

// A UDP socket bound to ip:port (SO_REUSEADDR: beside a 0.0.0.0 socket on
// the same port); -1 when it cannot be had.
int BoundUdp(const std::string& ip, int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    const sockaddr_in a = Address(ip, port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        std::perror(("nasfinder_netbench: bind " + ip + ":" + std::to_string(port)).c_str());
        close(fd);
        return -1;
    }
    return fd;
}

// Written whole or not at all: a reader polling for the file never sees
// half of it.
void WriteFile(const std::string& path, const std::string& text) {
    const std::string part = path + ".part";
    std::ofstream(part) << text;
    std::rename(part.c_str(), path.c_str());
}

// The file's text once it exists (false after `timeout` seconds without).
bool WaitForFile(const std::string& path, double timeout, std::string& text) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeout);
    for (;;) {
        std::ifstream in(path);
        if (in) {
            std::ostringstream all;
            all << in.rdbuf();
            text = all.str();
            return true;
        }
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int64_t Percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double Us(int64_t ns) {
    return static_cast<double>(ns) / 1e3;
}

// --- the vendors' source: flood, stream, latency, burst ----------------------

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
    const sockaddr_in dest = Address(o.to, o.port);
    const int64_t start = NowNs();
    const int64_t end = start + static_cast<int64_t>(o.seconds * 1e9);
    const int64_t gap = o.rate > 0 ? 1000000000 / o.rate : 0;
    long sent = 0, refused = 0;
    std::vector<int64_t> times;
    int64_t next = NowNs();
    for (int variant = 0; sent + refused < o.max && NowNs() < end;
         variant = (variant + 1) % o.variants) {
        if (gap > 0) {
            while (NowNs() < next) std::this_thread::sleep_for(std::chrono::microseconds(50));
            next += gap;
        }
        const int64_t now = NowNs();
        const std::string msg = Response(variant, now);
        if (sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<const sockaddr*>(&dest),
                   sizeof dest) > 0) {
            ++sent;
            if (!o.sentFile.empty()) times.push_back(now);
        } else {
            ++refused;
        }
    }
    close(fd);
    if (!o.sentFile.empty()) {
        std::string text;
        for (int64_t t : times) text += std::to_string(t) + "\n";
        WriteFile(o.sentFile, text);
    }
    const double elapsed = static_cast<double>(NowNs() - start) / 1e9;
    std::printf("{\"sent\": %ld, \"refused\": %ld, \"per_second\": %.0f}\n", sent, refused,
                elapsed > 0 ? static_cast<double>(sent) / elapsed : 0.0);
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
    const sockaddr_in local = Address("0.0.0.0", o.port);
    bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    timeval tick{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    char buffer[1025];
    while (!stop.load()) {
        const ssize_t n = recv(fd, buffer, 1024, 0);
        if (n > 0) g_tally.Note(SentTime(buffer, static_cast<size_t>(n)));
    }
    close(fd);
}

// Each change's latency from the sender's log. When nothing was lost, the
// n-th change is the n-th datagram's; a lost one would put every later
// change a flood gap (1 ms at 1,000 a second) behind "its" datagram. So the
// order is used when it puts no change before its datagram and moves the
// median by less than half a gap against the other rule, the last datagram
// sent before the change (which misreads a change that comes after the
// next datagram was sent). Returns the rule used.
const char* MatchBySendTime(const std::vector<int64_t>& changes, const std::vector<int64_t>& sent,
                            int64_t gapNs, std::vector<int64_t>& latencies) {
    std::vector<int64_t> byTime, byOrder;
    for (int64_t change : changes) {
        const auto after = std::upper_bound(sent.begin(), sent.end(), change);
        if (after != sent.begin()) byTime.push_back(change - *(after - 1));
    }
    bool ordered = changes.size() <= sent.size();
    for (size_t i = 0; ordered && i < changes.size(); ++i) {
        ordered = changes[i] >= sent[i];
        byOrder.push_back(changes[i] - sent[i]);
    }
    if (ordered && Percentile(byOrder, 0.5) - Percentile(byTime, 0.5) < gapNs / 2) {
        latencies = std::move(byOrder);
        return "order";
    }
    latencies = std::move(byTime);
    return "last datagram sent";
}

// Receives for o.seconds after the first datagram (or until o.timeout).
// With the finder and `raw`, its records are drained into `heard` as they
// come (its queue is bounded) and, once done, each arrival's latency is the
// time of its change less its record's send time. Returns false when the
// latencies could not be had.
bool Receive(const Options& o, bool raw, const char** matchedBy = nullptr) {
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
    if (o.bare) return true;
    f.Stop();  // no change after this: the arrivals are final
    if (!raw) {
        if (o.sentFile.empty()) return true;
        std::string text;
        if (!WaitForFile(o.sentFile, o.timeout, text)) {
            std::fprintf(stderr, "nasfinder_netbench: no %s\n", o.sentFile.c_str());
            return false;
        }
        std::vector<int64_t> sent;
        std::istringstream in(text);
        for (int64_t t = 0; in >> t;) sent.push_back(t);
        std::lock_guard<std::mutex> guard(g_tally.lock);
        std::vector<int64_t> gaps;
        for (size_t i = 1; i < sent.size(); ++i) gaps.push_back(sent[i] - sent[i - 1]);
        const int64_t gap = Percentile(gaps, 0.5);
        const char* rule = MatchBySendTime(g_tally.arrivals, sent, gap, g_tally.latencies);
        if (matchedBy != nullptr) *matchedBy = rule;
        return true;
    }
    complete = Drain(f, heard) && complete;
    std::lock_guard<std::mutex> guard(g_tally.lock);
    if (!complete || heard.size() != g_tally.arrivals.size()) {
        std::fprintf(stderr, "nasfinder_netbench: %zu changes for %zu records: no latencies\n",
                     g_tally.arrivals.size(), heard.size());
        return false;
    }
    for (size_t i = 0; i < heard.size(); ++i) {
        if (heard[i].sentNs > 0) g_tally.latencies.push_back(g_tally.arrivals[i] - heard[i].sentNs);
    }
    if (matchedBy != nullptr) *matchedBy = "raw records";
    return true;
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
    const char* matchedBy = "";
    Receive(o, o.raw, &matchedBy);
    std::lock_guard<std::mutex> guard(g_tally.lock);
    const auto& l = g_tally.latencies;
    if (l.empty()) {
        std::printf("{\"samples\": 0, \"median_us\": null, \"p99_us\": null}\n");
        return 1;
    }
    std::printf("{\"samples\": %zu, \"median_us\": %.1f, \"p99_us\": %.1f", l.size(),
                Us(Percentile(l, 0.5)), Us(Percentile(l, 0.99)));
    if (!o.bare) {
        std::printf(", \"changes\": %zu, \"matched_by\": \"%s\"", g_tally.arrivals.size(),
                    matchedBy);
    }
    std::printf("}\n");
    if (!o.pairsFile.empty()) {
        std::string text;
        const size_t n = std::min(g_tally.arrivals.size(), l.size());
        for (size_t i = 0; i < n; ++i) {
            text += std::to_string(g_tally.arrivals[i]) + " " + std::to_string(l[i]) + "\n";
        }
        WriteFile(o.pairsFile, text);
    }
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
    std::stringstream keys(o.sources);
    for (std::string key; std::getline(keys, key, ',');) options.sources.push_back(key);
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
    std::printf(
        "{\"rows\": %zu, \"named\": %zu, \"last_row_ms\": %.1f, \"last_name_ms\": %.1f, "
        "\"last_row_ns\": %lld}\n",
        rows, named, Ms(lastRowNs, start), Ms(lastNameNs, start),
        static_cast<long long>(lastRowNs));
    std::fflush(stdout);
    f.Stop();
    return 0;
}

// --- the other makers' sources: answer, rowlatency ---------------------------

constexpr const char* kGroup = "239.255.255.250";
constexpr int kDescriptionPort = 8200;

int SearchPort(const std::string& source) {
    return source == "wsd" ? 3702 : source == "netbios" ? 137 : 1900;
}

// The text between `open` and the next '<' ("" when none).
std::string Between(const std::string& text, const std::string& open) {
    const size_t at = text.find(open);
    if (at == std::string::npos) return "";
    const size_t from = at + open.size();
    return text.substr(from, text.find('<', from) - from);
}

std::string WsdEnvelope(const std::string& action, const std::string& relatesTo,
                        const std::string& body) {
    static std::atomic<unsigned> serial{0};
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
           "xmlns:wsdp=\"http://schemas.xmlsoap.org/ws/2006/02/devprof\" "
           "xmlns:pub=\"http://schemas.microsoft.com/windows/pub/2005/07\"><soap:Header>"
           "<wsa:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>"
           "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/" +
           action + "</wsa:Action><wsa:MessageID>urn:uuid:netbench-" + std::to_string(getpid()) +
           "-" + std::to_string(NowNs()) + "-" + std::to_string(serial++) + "</wsa:MessageID>" +
           (relatesTo.empty() ? "" : "<wsa:RelatesTo>" + relatesTo + "</wsa:RelatesTo>") +
           "</soap:Header><soap:Body>" + body + "</soap:Body></soap:Envelope>";
}

// A Windows PC's ProbeMatch without XAddrs (as wsdd sends it): the row
// comes from the match alone.
std::string WsdAnswer(const std::string& relatesTo, int index) {
    char urn[64];
    std::snprintf(urn, sizeof urn, "urn:uuid:00000000-0000-4000-8000-%012d", index);
    return WsdEnvelope("ProbeMatches", relatesTo,
                       std::string("<wsd:ProbeMatches><wsd:ProbeMatch><wsa:EndpointReference>"
                                   "<wsa:Address>") +
                           urn +
                           "</wsa:Address></wsa:EndpointReference><wsd:Types>wsdp:Device "
                           "pub:Computer</wsd:Types><wsd:MetadataVersion>1</wsd:MetadataVersion>"
                           "</wsd:ProbeMatch></wsd:ProbeMatches>");
}

std::string WsdProbe() {
    return WsdEnvelope("Probe", "", "<wsd:Probe><wsd:Types>wsdp:Device</wsd:Types></wsd:Probe>");
}

// A file server's node status answer (RFC 1002 4.2.18): NAME<00>,
// NAME<20> (the file server), BENCH<00> (its workgroup), zeroed statistics.
std::string NetbiosAnswer(uint16_t transaction, int index) {
    char name[16];
    std::snprintf(name, sizeof name, "NB%03d", index);
    const auto entry = [](const std::string& text, uint8_t suffix, bool group) {
        std::string e = text.substr(0, 15);
        e.resize(15, ' ');
        e += static_cast<char>(suffix);
        e += static_cast<char>(group ? 0x84 : 0x04);
        e += '\0';
        return e;
    };
    std::string rdata(1, '\3');
    rdata += entry(name, 0x00, false) + entry(name, 0x20, false) + entry("BENCH", 0x00, true);
    rdata += std::string(46, '\0');
    std::string p;
    const auto u16 = [&p](unsigned v) {
        p += static_cast<char>((v >> 8) & 0xFF);
        p += static_cast<char>(v & 0xFF);
    };
    u16(transaction);
    u16(0x8400);
    u16(0);
    u16(1);
    u16(0);
    u16(0);
    p += '\x20';
    p += "CK";
    for (int i = 0; i < 15; ++i) p += "AA";
    p += '\0';
    u16(0x21);
    u16(1);
    u16(0);
    u16(0);  // TTL: four bytes
    u16(static_cast<unsigned>(rdata.size()));
    return p + rdata;
}

std::string NetbiosRequest(uint16_t transaction) {
    std::string r(50, '\0');
    r[0] = static_cast<char>(transaction >> 8);
    r[1] = static_cast<char>(transaction & 0xFF);
    r[5] = 1;
    r[12] = 32;
    const uint8_t name[16] = {'*'};
    for (size_t i = 0; i < 16; ++i) {
        r[13 + 2 * i] = static_cast<char>('A' + (name[i] >> 4));
        r[14 + 2 * i] = static_cast<char>('A' + (name[i] & 0x0F));
    }
    r[47] = 0x21;
    r[49] = 1;
    return r;
}

std::string UpnpAnswer(const std::string& ip, int index) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nST: upnp:rootdevice\r\nUSN: "
           "uuid:netbench-" +
           std::to_string(index) + "::upnp:rootdevice\r\nEXT:\r\nLOCATION: http://" + ip + ":" +
           std::to_string(kDescriptionPort) + "/desc.xml\r\nContent-Length: 0\r\n\r\n";
}

std::string UpnpSearch() {
    return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: "
           "1\r\nST: upnp:rootdevice\r\n\r\n";
}

std::string Description(const std::string& ip) {
    const std::string body =
        "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion>"
        "<major>1</major><minor>0</minor></specVersion><device><deviceType>"
        "urn:schemas-upnp-org:device:MediaServer:1</deviceType><friendlyName>bench " +
        ip +
        "</friendlyName><manufacturer>netbench</manufacturer><modelName>BENCH</modelName>"
        "<UDN>uuid:netbench-" +
        ip + "</UDN></device></root>";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The responder's log: one line per event, "answer|request|served IP NS",
// flushed at once (the receiver reads it while the responder runs).
class EventLog {
public:
    explicit EventLog(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {}
    ~EventLog() {
        if (file_ != nullptr) std::fclose(file_);
    }
    void Note(const char* what, const std::string& ip, int64_t ns) {
        std::lock_guard<std::mutex> guard(lock_);
        if (file_ == nullptr) return;
        std::fprintf(file_, "%s %s %lld\n", what, ip.c_str(), static_cast<long long>(ns));
        std::fflush(file_);
    }

private:
    std::mutex lock_;
    FILE* file_;
};

// Serves the description of whichever address is asked, one connection at
// a time, until `stop`.
void ServeDescriptions(int listener, EventLog& log, std::atomic<bool>& stop) {
    while (!stop.load()) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const int conn = accept(listener, nullptr, nullptr);
        if (conn < 0) continue;
        sockaddr_in self{};
        socklen_t size = sizeof self;
        getsockname(conn, reinterpret_cast<sockaddr*>(&self), &size);
        const std::string ip = Dotted(self);
        timeval limit{2, 0};
        setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string request;
        char buffer[2048];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(conn, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        log.Note("request", ip, NowNs());
        const std::string reply = Description(ip);
        if (send(conn, reply.data(), reply.size(), MSG_NOSIGNAL) > 0)
            log.Note("served", ip, NowNs());
        shutdown(conn, SHUT_WR);
        close(conn);
    }
}

std::vector<std::string> Addresses(const std::string& first, int count) {
    in_addr a{};
    inet_pton(AF_INET, first.c_str(), &a);
    std::vector<std::string> out;
    for (int k = 0; k < count; ++k) {
        in_addr next{htonl(ntohl(a.s_addr) + static_cast<uint32_t>(k))};
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &next, text, sizeof text);
        out.emplace_back(text);
    }
    return out;
}

int Answer(const Options& o) {
    const int port = SearchPort(o.source);
    const std::vector<std::string> addresses = Addresses(o.from, o.count);
    // One sender per address; NetBIOS answers come from port 137, as nmbd's do.
    std::vector<int> senders;
    for (const std::string& ip : addresses) {
        const int fd = BoundUdp(ip, o.source == "netbios" ? 137 : 0);
        if (fd < 0) return 1;
        senders.push_back(fd);
    }
    const int listener = BoundUdp("0.0.0.0", port);
    if (listener < 0) return 1;
    if (o.source != "netbios") {
        ip_mreq join{};
        inet_pton(AF_INET, kGroup, &join.imr_multiaddr);
        inet_pton(AF_INET, o.own.c_str(), &join.imr_interface);
        setsockopt(listener, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
    }
    EventLog log(o.sentFile);
    std::atomic<bool> stop{false};
    std::thread http;
    int httpListener = -1;
    if (o.source == "upnp") {
        httpListener = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(httpListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const sockaddr_in any = Address("0.0.0.0", kDescriptionPort);
        if (bind(httpListener, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
            listen(httpListener, 16) != 0) {
            std::perror("nasfinder_netbench: description server");
            return 1;
        }
        http = std::thread([&] { ServeDescriptions(httpListener, log, stop); });
    }
    std::printf("{\"ready\": true}\n");
    std::fflush(stdout);
    const int64_t end = NowNs() + static_cast<int64_t>(o.seconds * 1e9);
    size_t next = 0;
    char buffer[8192];
    while (NowNs() < end && next < senders.size()) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n =
            recvfrom(listener, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n <= 0) continue;
        const std::string text(buffer, static_cast<size_t>(n));
        const int index = static_cast<int>(next);
        std::string reply;
        if (o.source == "wsd") {
            if (text.find("/discovery/Probe<") == std::string::npos) continue;
            reply = WsdAnswer(Between(text, "MessageID>"), index + 1);
        } else if (o.source == "netbios") {
            // A request (the answer bit clear) that asks one thing.
            if (n < 50 || (static_cast<uint8_t>(buffer[2]) & 0x80) != 0) continue;
            const auto transaction = static_cast<uint16_t>((static_cast<uint8_t>(buffer[0]) << 8) |
                                                           static_cast<uint8_t>(buffer[1]));
            reply = NetbiosAnswer(transaction, index + 1);
        } else {
            if (text.rfind("M-SEARCH", 0) != 0) continue;
            reply = UpnpAnswer(addresses[next], index + 1);
        }
        const int64_t now = NowNs();
        if (sendto(senders[next], reply.data(), reply.size(), 0,
                   reinterpret_cast<const sockaddr*>(&from), size) > 0) {
            log.Note("answer", addresses[next], now);
        }
        ++next;
    }
    stop = true;
    if (http.joinable()) http.join();
    for (int fd : senders) close(fd);
    close(listener);
    if (httpListener >= 0) close(httpListener);
    return 0;
}

// The responder's log: per address, when its answer went and (UPnP) when
// its description was asked for and served.
struct Sent {
    int64_t answer = 0, request = 0, served = 0;
};
std::map<std::string, Sent> ReadEventLog(const std::string& text) {
    std::map<std::string, Sent> out;
    std::istringstream in(text);
    std::string what, ip;
    long long ns = 0;
    while (in >> what >> ip >> ns) {
        Sent& s = out[ip];
        int64_t& slot = what == "answer" ? s.answer : what == "request" ? s.request : s.served;
        if (slot == 0) slot = ns;
    }
    return out;
}

std::string Median(std::vector<int64_t> v) {
    if (v.empty()) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", Us(Percentile(std::move(v), 0.5)));
    return text;
}

std::string Range(std::vector<int64_t> v) {
    if (v.empty()) return "[]";
    std::sort(v.begin(), v.end());
    char text[64];
    std::snprintf(text, sizeof text, "[%.1f, %.1f]", Us(v.front()), Us(v.back()));
    return text;
}

// Reads the answer the search brought (and, UPnP, fetches the description
// its LOCATION names, as a blocking client would): the times it arrived and
// it was fetched, by the sender's address.
void BareRound(int fd, const Options& o, std::map<std::string, std::pair<int64_t, int64_t>>& got) {
    char buffer[8192];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t n =
        recvfrom(fd, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&from), &size);
    const int64_t at = NowNs();
    if (n <= 0) return;
    const std::string ip = Dotted(from);
    int64_t fetched = 0;
    if (o.source == "upnp") {
        const int conn = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in server = Address(ip, kDescriptionPort);
        if (connect(conn, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0) {
            const std::string get = "GET /desc.xml HTTP/1.1\r\nHost: " + ip + ":" +
                                    std::to_string(kDescriptionPort) +
                                    "\r\nConnection: close\r\n\r\n";
            send(conn, get.data(), get.size(), MSG_NOSIGNAL);
            while (recv(conn, buffer, sizeof buffer, 0) > 0) {
            }
            fetched = NowNs();
        }
        close(conn);
    }
    got.emplace(ip, std::make_pair(at, fetched));
}

int RowLatency(const Options& o) {
    const int port = SearchPort(o.source);
    std::mutex lock;
    std::condition_variable wake;
    std::vector<int64_t> changes;  // guarded by lock
    finder::Finder f;
    int fd = -1;
    if (o.bare) {
        fd = BoundUdp(o.local, 0);
        if (fd < 0) return 1;
        in_addr self{};
        inet_pton(AF_INET, o.local.c_str(), &self);
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &self, sizeof self);
        timeval limit{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    } else {
        finder::Options options;
        options.sources = {o.source};
        options.changed = [&] {
            const int64_t now = NowNs();  // first: the time the front end is told
            std::lock_guard<std::mutex> guard(lock);
            changes.push_back(now);
            wake.notify_one();
        };
        for (const StartProblem& p : f.Start(options)) {
            std::fprintf(stderr, "nasfinder_netbench: could not start: %s\n", p.detail.c_str());
        }
    }
    // Per row's address: the start of the first look at the rows that had
    // it, and of the look before (which did not).
    struct Seen {
        int64_t lookNs, previousLookNs;
    };
    std::map<std::string, Seen> seen;
    std::map<std::string, std::pair<int64_t, int64_t>> bareGot;
    int64_t lastLook = 0;
    size_t looked = 0;  // changes before the last look
    int missed = 0;
    for (int round = 0; round < o.rounds; ++round) {
        if (o.bare) {
            const size_t before = bareGot.size();
            std::string probe;
            sockaddr_in to = Address(kGroup, port);
            if (o.source == "wsd") probe = WsdProbe();
            if (o.source == "upnp") probe = UpnpSearch();
            if (o.source == "netbios") {
                probe = NetbiosRequest(static_cast<uint16_t>(0x4000 + round));
                // The LAN's directed broadcast, as the source sends it.
                to = Address(o.local.substr(0, o.local.rfind('.')) + ".255", port);
            }
            sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
            BareRound(fd, o, bareGot);
            missed += bareGot.size() == before ? 1 : 0;
        } else {
            const size_t before = seen.size();
            f.Search();
            const auto deadline = Clock::now() + std::chrono::seconds(1);
            while (seen.size() == before && Clock::now() < deadline) {
                {
                    std::unique_lock<std::mutex> guard(lock);
                    wake.wait_for(guard, std::chrono::milliseconds(50),
                                  [&] { return changes.size() > looked; });
                    looked = changes.size();
                }
                const int64_t look = NowNs();
                for (const finder::Row& r : f.Rows().rows) {
                    if (seen.count(r.ip) == 0) seen[r.ip] = {look, lastLook};
                }
                lastLook = look;
            }
            missed += seen.size() == before ? 1 : 0;
        }
        // Not at once: let the answer's after-effects (a copy of the
        // search, a fetch's end) settle, as between two real searches.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    if (!o.bare) f.Stop();  // no change after this
    if (fd >= 0) close(fd);
    std::string text;
    WaitForFile(o.sentFile, 1, text);
    const std::map<std::string, Sent> sent = ReadEventLog(text);
    std::vector<int64_t> latency, toRequest, afterServed, fetch;
    std::string pairs;  // when the row (or the answer) was seen and the latency, a line each
    int ambiguous = 0;
    if (o.bare) {
        for (const auto& [ip, times] : bareGot) {
            const auto s = sent.find(ip);
            if (s == sent.end() || s->second.answer == 0) continue;
            latency.push_back(times.first - s->second.answer);
            pairs += std::to_string(times.first) + " " + std::to_string(latency.back()) + "\n";
            if (times.second != 0) fetch.push_back(times.second - s->second.answer);
        }
    } else {
        // The row's change: the first after both its answer and the last
        // look without the row. More than one change between that and the
        // look that found the row: the row may belong to a later one.
        for (const auto& [ip, look] : seen) {
            const auto s = sent.find(ip);
            if (s == sent.end() || s->second.answer == 0) continue;
            const int64_t lower = std::max(s->second.answer, look.previousLookNs);
            const auto first = std::lower_bound(changes.begin(), changes.end(), lower);
            if (first == changes.end()) continue;
            const auto inLook = std::upper_bound(first, changes.end(), look.lookNs);
            ambiguous += inLook - first > 1 ? 1 : 0;
            latency.push_back(*first - s->second.answer);
            pairs += std::to_string(*first) + " " + std::to_string(latency.back()) + "\n";
            if (s->second.request != 0) toRequest.push_back(s->second.request - s->second.answer);
            if (s->second.served != 0) afterServed.push_back(*first - s->second.served);
        }
    }
    std::printf(
        "{\"source\": \"%s\", \"receiver\": \"%s\", \"rounds\": %d, \"samples\": %zu, "
        "\"missed\": %d, \"median_us\": %s, \"range_us\": %s",
        o.source.c_str(), o.bare ? "bare" : "finder", o.rounds, latency.size(), missed,
        Median(latency).c_str(), Range(latency).c_str());
    if (o.bare) {
        if (!fetch.empty()) std::printf(", \"fetched_median_us\": %s", Median(fetch).c_str());
    } else {
        std::printf(", \"ambiguous\": %d", ambiguous);
        if (!toRequest.empty()) {
            std::printf(", \"to_request_median_us\": %s, \"after_served_median_us\": %s",
                        Median(toRequest).c_str(), Median(afterServed).c_str());
        }
    }
    std::printf("}\n");
    if (!o.pairsFile.empty()) WriteFile(o.pairsFile, pairs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string mode;
    po::options_description desc("nasfinder_netbench MODE [options] (see the source's header)");
    // clang-format off
    desc.add_options()
        ("help", "show this help")
        ("mode", po::value(&mode), "flood|stream|latency|burst|others|answer|rowlatency")
        ("to", po::value(&o.to), "flood: destination address")
        ("port", po::value(&o.port), "port")
        ("seconds", po::value(&o.seconds), "how long")
        ("rate", po::value(&o.rate), "flood: per second")
        ("max", po::value(&o.max), "flood: at most this many")
        ("variants", po::value(&o.variants), "flood: distinct devices")
        ("expect", po::value(&o.expect), "burst, others: devices")
        ("timeout", po::value(&o.timeout), "longest wait")
        ("bare", "stream, latency, rowlatency: a bare receive loop")
        ("raw", "latency: match changes to the engine's raw records")
        ("pairs", po::value(&o.pairsFile), "latency, rowlatency: write each change's time and "
                                           "latency here (to line them up with a profile)")
        ("log", po::value(&o.logDir), "stream, latency: log to this directory")
        ("sent", po::value(&o.sentFile), "flood, answer: log send times here; latency, "
                                         "rowlatency: read them from here")
        ("source", po::value(&o.source), "answer, rowlatency: wsd|netbios|upnp")
        ("sources", po::value(&o.sources), "others: the sources to start, comma-separated")
        ("from", po::value(&o.from), "answer: the first address to answer from")
        ("count", po::value(&o.count), "answer: addresses to answer from")
        ("own", po::value(&o.own), "answer: the host's address on the LAN (group joins)")
        ("local", po::value(&o.local), "rowlatency --bare: the address to search from")
        ("rounds", po::value(&o.rounds), "rowlatency: searches");
    // clang-format on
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
    o.raw = vm.count("raw") != 0;
    o.variants = std::max(1, o.variants);
    const bool otherSource = o.source == "wsd" || o.source == "netbios" || o.source == "upnp";
    if ((mode == "answer" || mode == "rowlatency") && (!otherSource || o.sentFile.empty())) {
        std::cerr << "nasfinder_netbench: " << mode << " needs --source wsd|netbios|upnp and --sent"
                  << std::endl;
        return 2;
    }
    if (mode == "flood") return Flood(o);
    if (mode == "stream") return Stream(o);
    if (mode == "latency") return Latency(o);
    if (mode == "burst") return RunBurst(o);
    if (mode == "others") return Others(o);
    if (mode == "answer") return Answer(o);
    if (mode == "rowlatency") return RowLatency(o);
    std::cerr << desc << std::endl;
    return 2;
}
