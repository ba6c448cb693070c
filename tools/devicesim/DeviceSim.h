// A simulated storage device (or many) for tests, benchmarks and the demo.
//
// It answers the 148-byte broadcast request on port 68 and the M-SEARCH on
// 239.143.255.250:1900 (either also when sent straight to one of its
// addresses, as a search through a router is), announces itself with NOTIFY ssdp:alive at start and
// says ssdp:byebye when stopped with SIGTERM or SIGINT. Each device answers
// from its own address, which must already be on an interface of the host.
//
// Message texts are templates: {ip} {id} {host} {vendor} {product} {version}
// {extra} {nts} are filled per device. Every request received and every
// answer sent is reported as one line on standard output, so tests can see
// where requests came from.
#pragma once

#include <string>
#include <vector>

namespace devicesim {

struct Device {
    std::string ip, id, host, vendor, product, version = "2.0", extra = "fw1";
};

struct Options {
    std::vector<Device> devices;
    bool answerBroadcast = true;
    bool answerSsdp = true;
    int delayMs = 0;
    int repeat = 1;             // copies of every answer
    int broadcastOp = 12;       // byte 0 of the broadcast answer
    int broadcastType = 1;      // byte 1
    int broadcastLength = 148;  // bytes sent (padded with zeros or cut)
    std::string broadcastText = "id={id}&host={host}&vendor={vendor}&product={product}";
    std::string ssdpResponse;                // empty: the standard response template
    std::string notifyText;                  // empty: the standard NOTIFY template
    std::string announceNts = "ssdp:alive";  // "" sends no announcement at start
    bool byebyeOnStop = true;
    int lifetimeMs = 0;  // stop by itself after this long (0: run until signalled)
    bool quiet = false;  // one "sent" line per burst instead of one per answer
    // Answers leave through one socket in sendmmsg batches, each with its
    // device's source address (IP_PKTINFO): as close to all devices answering
    // at the same instant as one host can get. Implies quiet.
    bool burst = false;
    // Request lines end with " t=<ms>": when the request reached the host, by
    // the kernel's receive stamp (CLOCK_REALTIME), however late it is read.
    bool stamp = false;
    // Leave the broadcast requests numbered here (1 = the first) unanswered,
    // as if the answer were lost on the way.
    std::vector<int> skipBroadcast;
};

// Fills {ip}, {id}, ... of `text` from `device`; `nts` fills {nts}.
std::string Expand(const std::string& text, const Device& device, const std::string& nts = "");

// Decodes %XX escapes (so that tests can send control characters and
// invalid UTF-8) and the escapes \r and \n.
std::string Unescape(const std::string& text);

// "ip=..,id=..,host=..,vendor=..,product=..,version=..,extra=.." (values
// unescaped). Returns false with `error` set on an unknown key or no ip.
bool ParseDevice(const std::string& text, Device& out, std::string& error);

// Runs until stopped. Returns the process exit status.
int Run(const Options& options);

}  // namespace devicesim
