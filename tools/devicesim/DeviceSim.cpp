/*
 * Simulates many network devices answering discovery from a single process. Run builds a
 * Simulator, which opens one UDP socket bound to each device's address, optional listening sockets
 * for broadcast and SSDP, and a burst socket. It reports "ready", may send NOTIFYs, and runs the
 * asio loop until a signal or the lifetime timer calls Stop. Each request is reported on stdout,
 * possibly delayed by Later, then answered once per device with text expanded by Expand. SendAll
 * sends either through each device's socket or in sendmmsg batches. Everything runs on the one
 * thread in io_.run(), so members are used without locks.
 */
#include "DeviceSim.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>

#include <boost/asio.hpp>

namespace devicesim {
namespace {

using boost::asio::ip::udp;
namespace ip = boost::asio::ip;

// The group that searches arrive on and that NOTIFYs go to; OpenSockets joins it on each local
// interface.
const char kGroup[] = "239.143.255.250";
constexpr unsigned short kSsdpPort = 1900;
constexpr unsigned short kBroadcastDevicePort = 68;
// Answers go to this port, not to the request's source port: AnswerBroadcast rewrites the
// endpoint.
constexpr unsigned short kBroadcastSearcherPort = 67;

// Expand fills each {field} from one Device, so every device's answer carries its own address and
// uuid.
const char kStandardResponse[] =
    "HTTP/1.1 200 OK\r\n"
    "CACHE-CONTROL: max-age=1800\r\n"
    "EXT:\r\n"
    "LOCATION: http://{ip}:5000/description.xml\r\n"
    "SERVER: YORA/{version}, UPnP/1.0, {vendor}/{host}/{product}/{extra}\r\n"
    "ST: upnp:rootdevice\r\n"
    "USN: uuid:{id}::upnp:rootdevice\r\n"
    "\r\n";

// {nts} is the only field that does not come from the device: it is SendNotify's argument,
// "ssdp:byebye" when Stop sends it.
const char kStandardNotify[] =
    "NOTIFY * HTTP/1.1\r\n"
    "HOST: 239.143.255.250:1900\r\n"
    "CACHE-CONTROL: max-age=1800\r\n"
    "LOCATION: http://{ip}:5000/description.xml\r\n"
    "NT: upnp:rootdevice\r\n"
    "NTS: {nts}\r\n"
    "SERVER: YORA/{version}, UPnP/1.0, {vendor}/{host}/{product}/{extra}\r\n"
    "USN: uuid:{id}::upnp:rootdevice\r\n"
    "\r\n";

// One IPv4 address of each interface that is up (loopback left out).
std::vector<std::string> LocalAddresses() {
    // `seen` holds interface names, so an interface with several IPv4 addresses yields only the
    // first that getifaddrs lists. The result is empty when getifaddrs fails.
    std::vector<std::string> out, seen;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        if ((it->ifa_flags & IFF_UP) == 0 || (it->ifa_flags & IFF_LOOPBACK) != 0) continue;
        if (std::find(seen.begin(), seen.end(), it->ifa_name) != seen.end()) continue;
        seen.emplace_back(it->ifa_name);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr, text,
                  sizeof text);
        out.emplace_back(text);
    }
    freeifaddrs(list);
    return out;
}

void Report(const std::string& line) {
    std::cout << line << std::endl;  // one line, flushed: tests read it live
}

std::string Describe(const udp::endpoint& ep) {
    return ep.address().to_string() + ":" + std::to_string(ep.port());
}

class Simulator {
public:
    // signals_ registers SIGINT and SIGTERM with io_ at construction; lifetime_ is armed only in
    // Run.
    explicit Simulator(const Options& options)
        : options_(options), signals_(io_, SIGINT, SIGTERM), lifetime_(io_) {}

    // Sockets are bound before "ready" is printed. A test waiting for that line therefore knows
    // its requests will be queued, even before the receive handlers start.
    int Run() {
        OpenSockets();
        if (!options_.announceNts.empty()) SendNotify(options_.announceNts);
        Report("ready devices=" + std::to_string(options_.devices.size()));
        // The handler is not re-armed: the first signal stops the loop.
        signals_.async_wait([this](const boost::system::error_code&, int sig) { Stop(sig); });
        // With a lifetime of 0 or less, only a signal ends the run.
        if (options_.lifetimeMs > 0) {
            lifetime_.expires_after(std::chrono::milliseconds(options_.lifetimeMs));
            lifetime_.async_wait([this](const boost::system::error_code& ec) {
                if (!ec) Stop(0);
            });
        }
        if (broadcast_) ReceiveBroadcast();
        if (ssdp_) ReceiveSsdp();
        io_.run();
        return 0;
    }

private:
    void OpenSockets() {
        // One socket per device: thousands of devices need more descriptors
        // than the usual soft limit.
        rlimit files{};
        // Raises the soft limit to the hard one. A failure here is ignored.
        if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            setrlimit(RLIMIT_NOFILE, &files);
        }
        for (const Device& d : options_.devices) {
            auto s = std::make_unique<udp::socket>(io_, udp::v4());
            // Port 0 lets the kernel pick the port; only the source address matters. A bind
            // failure throws, and Run(options) turns it into exit status 1.
            s->bind(udp::endpoint(ip::make_address_v4(d.ip), 0));
            // senders_[i] belongs to devices[i]; SendAll relies on this order.
            senders_.push_back(std::move(s));
        }
        if (options_.burst) {
            burst_ = std::make_unique<udp::socket>(io_, udp::v4());
            // Bound to any address: SendBurst sets each datagram's source address with IP_PKTINFO.
            burst_->bind(udp::endpoint(ip::address_v4::any(), 0));
        }
        if (options_.answerBroadcast) {
            broadcast_ = std::make_unique<udp::socket>(io_, udp::v4());
            // Address reuse lets this socket share the well-known port with other sockets that
            // also set it.
            broadcast_->set_option(udp::socket::reuse_address(true));
            broadcast_->set_option(boost::asio::socket_base::broadcast(true));
            broadcast_->bind(udp::endpoint(ip::address_v4::any(), kBroadcastDevicePort));
            if (options_.stamp) KeepStamps(*broadcast_);
        }
        if (options_.answerSsdp) {
            ssdp_ = std::make_unique<udp::socket>(io_, udp::v4());
            ssdp_->set_option(udp::socket::reuse_address(true));
            ssdp_->bind(udp::endpoint(ip::address_v4::any(), kSsdpPort));
            if (options_.stamp) KeepStamps(*ssdp_);
            // Join on every interface of the host, so that a host on two LANs
            // hears the searches of both.
            for (const std::string& local : LocalAddresses()) {
                boost::system::error_code ec;  // a second join on one interface fails: fine
                ssdp_->set_option(ip::multicast::join_group(ip::make_address_v4(kGroup),
                                                            ip::make_address_v4(local)),
                                  ec);
            }
        }
    }

    void ReceiveBroadcast() {
        broadcast_->async_receive_from(
            boost::asio::buffer(bcastBuf_), bcastFrom_,
            [this](const boost::system::error_code& ec, size_t n) {
                if (ec) return;
                // Only a 148-byte datagram whose first byte is 11 is a request. Any other datagram
                // is reported as ignored and not answered.
                const bool request = n == 148 && bcastBuf_[0] == 11;
                // Stamp must run before the next receive, because it reads the stamp of the last
                // datagram received.
                Report(std::string("request broadcast from ") + Describe(bcastFrom_) + " len=" +
                       std::to_string(n) + (request ? "" : " ignored") + Stamp(*broadcast_));
                // bcastRequests_ counts requests from 1, and only requests, because the increment
                // sits to the right of &&. With skipBroadcast {2}, the second request gets no
                // answer.
                const bool skip =
                    request && std::count(options_.skipBroadcast.begin(),
                                          options_.skipBroadcast.end(), ++bcastRequests_) != 0;
                if (skip) Report("request broadcast left unanswered");
                // The sender is copied into the lambda because the receive re-armed next
                // overwrites bcastFrom_.
                if (request && !skip) Later([this, to = bcastFrom_] { AnswerBroadcast(to); });
                ReceiveBroadcast();
            });
    }

    void ReceiveSsdp() {
        ssdp_->async_receive_from(boost::asio::buffer(ssdpBuf_), ssdpFrom_,
                                  [this](const boost::system::error_code& ec, size_t n) {
                                      if (ec) return;
                                      const std::string msg(ssdpBuf_.data(), n);
                                      // A message shorter than 8 bytes fails this compare.
                                      // Non-search datagrams, NOTIFYs included, are dropped
                                      // without a report.
                                      if (msg.compare(0, 8, "M-SEARCH") == 0) {
                                          Report("request ssdp from " + Describe(ssdpFrom_) +
                                                 " len=" + std::to_string(n) + Stamp(*ssdp_));
                                          Later([this, to = ssdpFrom_] { AnswerSsdp(to); });
                                      }
                                      ReceiveSsdp();
                                  });
    }

    // With --stamp the kernel stamps every datagram as it reaches this host,
    // and SIOCGSTAMPNS reads the stamp of the one last received (its first
    // call switches stamping on). So a request's time is when it arrived,
    // not when this program, perhaps not scheduled for a while, read it. The
    // large buffer keeps every request of a sweep that arrives meanwhile.
    static void KeepStamps(udp::socket& s) {
        const int fd = s.native_handle();
        timespec none{};
        ioctl(fd, SIOCGSTAMPNS, &none);  // ENOENT: nothing received yet
        // 4 MiB. SO_RCVBUFFORCE may exceed the system maximum but needs privilege; when it fails,
        // SO_RCVBUF asks for the size, capped by that maximum.
        const int bytes = 4 << 20;
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        }
    }

    // " t=<ms>": when the datagram just received from `s` reached the host
    // (CLOCK_REALTIME); "" without --stamp.
    std::string Stamp(udp::socket& s) const {
        if (!options_.stamp) return "";
        timespec at{};
        // Without a stamp, the current time is used. With tv_sec 1000 and tv_nsec 2500000 the
        // result is " t=1000002".
        if (ioctl(s.native_handle(), SIOCGSTAMPNS, &at) != 0) clock_gettime(CLOCK_REALTIME, &at);
        return " t=" + std::to_string(int64_t{at.tv_sec} * 1000 + at.tv_nsec / 1000000);
    }

    template <class F>
    void Later(F f) {
        // With delayMs 0 or less, f runs at once inside the receive handler. Otherwise the lambda
        // holds the shared timer, which keeps the timer alive until it fires.
        if (options_.delayMs <= 0) return f();
        auto timer = std::make_shared<boost::asio::steady_timer>(io_);
        timer->expires_after(std::chrono::milliseconds(options_.delayMs));
        timer->async_wait([timer, f](const boost::system::error_code& ec) {
            if (!ec) f();
        });
    }

    std::string BroadcastAnswer(const Device& d) const {
        // Built at 148 bytes with the text at offset 20, cut to 128 bytes (20 + 128 = 148). The
        // resize to broadcastLength then truncates the tail or pads with zeros.
        std::string packet(148, '\0');
        packet[0] = static_cast<char>(options_.broadcastOp);
        packet[1] = static_cast<char>(options_.broadcastType);
        const std::string text = Expand(options_.broadcastText, d);
        std::memcpy(&packet[20], text.data(), std::min<size_t>(text.size(), 128));
        packet.resize(static_cast<size_t>(options_.broadcastLength), '\0');
        return packet;
    }

    void AnswerBroadcast(udp::endpoint to) {
        to.port(kBroadcastSearcherPort);
        // Built first, so that the answers leave back to back as a burst.
        std::vector<std::string> answers;
        for (const Device& d : options_.devices) answers.push_back(BroadcastAnswer(d));
        SendAll(answers, to, "broadcast");
    }

    void AnswerSsdp(const udp::endpoint& to) {
        // An empty ssdpResponse selects the standard template; binding the temporary to a const
        // reference keeps it alive for the whole function.
        const std::string& tmpl =
            options_.ssdpResponse.empty() ? std::string(kStandardResponse) : options_.ssdpResponse;
        std::vector<std::string> answers;
        for (const Device& d : options_.devices) answers.push_back(Expand(tmpl, d));
        SendAll(answers, to, "ssdp");
    }

    void SendNotify(const std::string& nts) {
        const std::string& tmpl =
            options_.notifyText.empty() ? std::string(kStandardNotify) : options_.notifyText;
        const udp::endpoint group(ip::make_address_v4(kGroup), kSsdpPort);
        std::vector<std::string> notes;
        for (const Device& d : options_.devices) notes.push_back(Expand(tmpl, d, nts));
        SendAll(notes, group, "notify " + nts);
    }

    // payloads[i] from device i. Reports each send, or with --quiet one line
    // for the burst: "sent N WHAT to ADDR errors=E".
    void SendAll(const std::vector<std::string>& payloads, const udp::endpoint& to,
                 const std::string& what) {
        size_t errors = 0;
        if (options_.burst) {
            // Each repeat sends the whole set; `errors` adds up the datagrams SendBurst could not
            // send.
            for (int r = 0; r < options_.repeat; ++r) errors += SendBurst(payloads, to);
            Report("sent " +
                   std::to_string(payloads.size() * static_cast<size_t>(options_.repeat)) + " " +
                   what + " to " + Describe(to) + " errors=" + std::to_string(errors));
            return;
        }
        for (size_t i = 0; i < payloads.size(); ++i) {
            boost::system::error_code ec;
            for (int r = 0; r < options_.repeat; ++r) {
                // Sent from device i's own socket, so the source address is that device's.
                senders_[i]->send_to(boost::asio::buffer(payloads[i]), to, 0, ec);
                if (ec) ++errors;
            }
            // ec holds only the last repeat's result, so this line shows that send's error while
            // `errors` counts every failed send.
            if (!options_.quiet) {
                Report("sent " + what + " from " + options_.devices[i].ip + " to " + Describe(to) +
                       (ec ? " error=" + ec.message() : ""));
            }
        }
        if (options_.quiet) {
            Report("sent " +
                   std::to_string(payloads.size() * static_cast<size_t>(options_.repeat)) + " " +
                   what + " to " + Describe(to) + " errors=" + std::to_string(errors));
        }
    }

    // Every payload in sendmmsg batches from the burst socket, each with its
    // device's address as the source. Returns the datagrams not sent.
    size_t SendBurst(const std::vector<std::string>& payloads, const udp::endpoint& to) {
        constexpr size_t kBatch = 1024;  // the kernel's limit for one call
        const sockaddr_in dest = ToSockaddr(to);
        // The arrays are sized for one batch and reused for each: 2500 payloads go out as 1024,
        // 1024 and 452.
        std::vector<mmsghdr> msgs(std::min(kBatch, payloads.size()));
        std::vector<iovec> iovs(msgs.size());
        struct Control {
            alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
        };
        std::vector<Control> controls(msgs.size());
        size_t failed = 0;
        for (size_t first = 0; first < payloads.size(); first += kBatch) {
            const size_t n = std::min(kBatch, payloads.size() - first);
            for (size_t k = 0; k < n; ++k) {
                const std::string& payload = payloads[first + k];
                iovs[k] = {const_cast<char*>(payload.data()), payload.size()};
                msghdr& h = msgs[k].msg_hdr;
                h = msghdr{};
                // One destination for all messages; msghdr takes a non-const pointer, though the
                // kernel only reads it.
                h.msg_name = const_cast<sockaddr_in*>(&dest);
                h.msg_namelen = sizeof dest;
                h.msg_iov = &iovs[k];
                h.msg_iovlen = 1;
                // Each message has its own control buffer. The IP_PKTINFO ipi_spec_dst set below
                // becomes that datagram's source address.
                h.msg_control = controls[k].bytes;
                h.msg_controllen = sizeof controls[k].bytes;
                cmsghdr* c = CMSG_FIRSTHDR(&h);
                c->cmsg_level = IPPROTO_IP;
                c->cmsg_type = IP_PKTINFO;
                c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
                in_pktinfo info{};
                // payloads and devices share indexes, so message first + k carries device first +
                // k's address.
                inet_pton(AF_INET, options_.devices[first + k].ip.c_str(), &info.ipi_spec_dst);
                std::memcpy(CMSG_DATA(c), &info, sizeof info);
            }
            size_t done = 0;
            // sendmmsg may send fewer than asked, so the loop resumes at the first unsent message.
            // A result of 0 or -1 gives up on the rest of the batch, which then counts as failed.
            while (done < n) {
                const int sent = sendmmsg(burst_->native_handle(), msgs.data() + done,
                                          static_cast<unsigned>(n - done), 0);
                if (sent <= 0) break;
                done += static_cast<size_t>(sent);
            }
            failed += n - done;
        }
        return failed;
    }

    static sockaddr_in ToSockaddr(const udp::endpoint& ep) {
        sockaddr_in out{};
        out.sin_family = AF_INET;
        out.sin_port = htons(ep.port());
        // to_uint gives host byte order, and htonl converts it to network order.
        out.sin_addr.s_addr = htonl(ep.address().to_v4().to_uint());
        return out;
    }

    void Stop(int sig) {
        // byebye is sent synchronously, before the loop stops, so it goes out even though pending
        // handlers never run. A lifetime expiry reports signal 0.
        if (options_.byebyeOnStop) SendNotify("ssdp:byebye");
        Report("stopped signal=" + std::to_string(sig));
        io_.stop();
    }

    Options options_;
    boost::asio::io_context io_;
    boost::asio::signal_set signals_;
    boost::asio::steady_timer lifetime_;
    std::vector<std::unique_ptr<udp::socket>> senders_;
    std::unique_ptr<udp::socket> broadcast_, ssdp_, burst_;
    // Receive buffers are reused by each receive, so a handler must copy what it keeps before
    // re-arming.
    std::array<char, 2048> bcastBuf_{}, ssdpBuf_{};
    udp::endpoint bcastFrom_, ssdpFrom_;
    int bcastRequests_ = 0;
};

// -1 marks a character that is not a hex digit; Unescape tests for it.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string Expand(const std::string& text, const Device& d, const std::string& nts) {
    const std::pair<const char*, const std::string*> fields[] = {
        {"{ip}", &d.ip},           {"{id}", &d.id},
        {"{host}", &d.host},       {"{vendor}", &d.vendor},
        {"{product}", &d.product}, {"{version}", &d.version},
        {"{extra}", &d.extra},     {"{nts}", &nts}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [name, value] : fields) {
            const size_t len = std::strlen(name);
            // Near the end of the text, compare sees fewer than len characters and fails, so no
            // read goes past the end.
            if (text.compare(i, len, name) == 0) {
                out += *value;
                i += len;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

// "%XX" with two hex digits becomes that byte, and a backslash followed by r or n becomes CR or
// LF; everything else is copied. "a%2Cb" gives "a,b", so a value can hold the commas that
// ParseDevice splits on.
std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else if (text[i] == '\\' && i + 1 < text.size() &&
                   (text[i + 1] == 'r' || text[i + 1] == 'n')) {
            out += text[i + 1] == 'r' ? '\r' : '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool ParseDevice(const std::string& text, Device& out, std::string& error) {
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : Unescape(item.substr(eq + 1));
        std::string* field = key == "ip"        ? &out.ip
                             : key == "id"      ? &out.id
                             : key == "host"    ? &out.host
                             : key == "vendor"  ? &out.vendor
                             : key == "product" ? &out.product
                             : key == "version" ? &out.version
                             : key == "extra"   ? &out.extra
                                                : nullptr;
        if (field == nullptr) {
            error = "unknown device key '" + key + "'";
            return false;
        }
        *field = value;
    }
    if (out.ip.empty()) {
        error = "a device needs ip=";
        return false;
    }
    if (out.id.empty()) out.id = "sim-" + out.ip;
    return true;
}

// Setup errors, such as a failed bind or an unparsable address, are printed to stderr and give
// exit status 1.
int Run(const Options& options) {
    try {
        return Simulator(options).Run();
    } catch (const std::exception& e) {
        std::cerr << "devicesim: " << e.what() << std::endl;
        return 1;
    }
}

}  // namespace devicesim
