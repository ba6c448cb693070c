// devicesim: simulated storage devices for the project's private test
// networks. Run it only inside a network namespace of its own.
#include <arpa/inet.h>

#include <iostream>

#include <boost/program_options.hpp>

#include "DeviceSim.h"

namespace po = boost::program_options;

namespace {

// Devices 2..count copy the first one with the next addresses and numbered
// host names and ids.
bool AddClones(devicesim::Options& options, int count) {
    // Returns true without cloning when count is 1 or less or when there is no device to copy.
    if (count <= 1 || options.devices.empty()) return true;
    // Taken by value because the push_back calls below can reallocate the vector, which would
    // leave a reference to front() dangling.
    const devicesim::Device first = options.devices.front();
    in_addr base{};
    // Only a dotted IPv4 base address can be cloned; anything else fails here, and main reports it
    // with the missing-device message.
    if (inet_pton(AF_INET, first.ip.c_str(), &base) != 1) return false;
    for (int k = 1; k < count; ++k) {
        devicesim::Device d = first;
        in_addr next{htonl(ntohl(base.s_addr) + static_cast<uint32_t>(k))};
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &next, text, sizeof text);
        d.ip = text;
        // With first host "nas" and id "A", clone 1 becomes "nas-1" and "A-1"; the first device
        // keeps its own names.
        d.host = first.host + "-" + std::to_string(k);
        d.id = first.id + "-" + std::to_string(k);
        options.devices.push_back(d);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    devicesim::Options options;
    std::vector<std::string> deviceArgs;
    std::string answer = "broadcast,ssdp";
    int count = 1;
    po::options_description desc(
        "devicesim: simulated storage devices (run inside a private network namespace)\n"
        "Templates may use {ip} {id} {host} {vendor} {product} {version} {extra} {nts};\n"
        "values and templates take %XX, \\r and \\n escapes.\n\nOptions");
    // composing() lets --device and --skip-broadcast be given several times, with each occurrence
    // appending to its vector.
    desc.add_options()("help", "show this help")(
        "device", po::value(&deviceArgs)->composing(),
        "ip=A,id=..,host=..,vendor=..,product=..,version=..,extra=.. (repeatable)")(
        "count", po::value(&count), "clone the first device onto the next N-1 addresses")(
        "answer", po::value(&answer), "protocols to answer: broadcast,ssdp (or none)")(
        "delay-ms", po::value(&options.delayMs), "reply delay")(
        "repeat", po::value(&options.repeat), "send every answer this many times")(
        "broadcast-op", po::value(&options.broadcastOp), "byte 0 of the broadcast answer")(
        "broadcast-type", po::value(&options.broadcastType), "byte 1 of the broadcast answer")(
        "broadcast-length", po::value(&options.broadcastLength), "bytes in a broadcast answer")(
        "broadcast-text", po::value(&options.broadcastText), "text of the broadcast answer")(
        "ssdp-response", po::value(&options.ssdpResponse), "template of the M-SEARCH response")(
        "notify", po::value(&options.notifyText), "template of the NOTIFY announcements")(
        "announce", po::value(&options.announceNts), "NTS sent at start ('' for none)")(
        "no-byebye", "stop without ssdp:byebye")(
        "quiet", "report a burst of answers in one line, not one line per answer")(
        "stamp",
        "end each request line with t=<milliseconds>: when it reached the host (the kernel's "
        "receive stamp, real-time clock)")(
        "burst", "send each burst of answers with sendmmsg from one socket (implies --quiet)")(
        "lifetime-ms", po::value(&options.lifetimeMs), "stop by itself after this long")(
        "skip-broadcast", po::value(&options.skipBroadcast)->composing(),
        "leave the Nth broadcast request unanswered (repeatable; 1 = the first)");
    po::variables_map vm;
    try {
        // Unknown options and non-numeric values throw here or in notify; the error and the help
        // text go to standard error, and the exit status is 2.
        po::store(po::parse_command_line(argc, argv, desc), vm);
        po::notify(vm);
    } catch (const std::exception& e) {
        std::cerr << "devicesim: " << e.what() << "\n" << desc << std::endl;
        return 2;
    }
    // --help is honoured only after a successful parse, so a malformed command line reports its
    // error even when --help is given.
    if (vm.count("help")) {
        std::cout << desc << std::endl;
        return 0;
    }
    // Devices keep their command-line order, and the first one is the template that --count
    // clones.
    for (const std::string& text : deviceArgs) {
        devicesim::Device d;
        std::string error;
        if (!devicesim::ParseDevice(text, d, error)) {
            std::cerr << "devicesim: " << error << std::endl;
            return 2;
        }
        options.devices.push_back(d);
    }
    // An empty device list and an unparsable first ip for --count both end with this message.
    if (options.devices.empty() || !AddClones(options, count)) {
        std::cerr << "devicesim: give at least one --device ip=..." << std::endl;
        return 2;
    }
    // This is plain substring matching: "ssdp" alone turns broadcast answers off, and "none" or
    // any text containing neither word turns both off.
    options.answerBroadcast = answer.find("broadcast") != std::string::npos;
    options.answerSsdp = answer.find("ssdp") != std::string::npos;
    // Templates are unescaped once here, before Run expands them per device.
    options.broadcastText = devicesim::Unescape(options.broadcastText);
    options.ssdpResponse = devicesim::Unescape(options.ssdpResponse);
    options.notifyText = devicesim::Unescape(options.notifyText);
    // Value-less flags are read by their presence in the variables map.
    options.byebyeOnStop = vm.count("no-byebye") == 0;
    options.burst = vm.count("burst") != 0;
    options.stamp = vm.count("stamp") != 0;
    // --burst forces quiet, as the Options comment on burst requires.
    options.quiet = vm.count("quiet") != 0 || options.burst;
    return devicesim::Run(options);
}
