// How many fetches at once keep a LAN busy: 500 hosts' worth of fetches (one
// each, a 4 KiB document, as a description or metadata fetch) against a
// loopback server that takes a fixed time to answer each (an embedded box's
// web server), for 8, 16, 32 and 64 at once; the median of three runs.
// Runs in a private network namespace of its own; not part of the suite.
//   bench_http_fetch [THINK_MS...]     (default: 0 5 50)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PrivateNetwork.h"
#include "sources/http/HttpFetch.h"

namespace {

constexpr int kHosts = 500;

// Listens on every address (each 127.x.y.z is a host) and answers each
// connection on a thread of its own after `think`.
class Server {
public:
    explicit Server(std::chrono::milliseconds think) : think_(think) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 1024);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] {
            for (;;) {
                const int c = accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                std::thread([this, c] { Serve(c); }).detach();
                ++started_;
            }
        });
    }
    ~Server() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        acceptor_.join();
        while (finished_ < started_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    uint16_t port() const { return port_; }

private:
    void Serve(int c) {
        std::string in;
        char buf[4096];
        while (in.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<size_t>(n));
        }
        std::this_thread::sleep_for(think_);
        const std::string out =
            "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'x');
        send(c, out.data(), out.size(), MSG_NOSIGNAL);
        close(c);
        ++finished_;
    }

    std::chrono::milliseconds think_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::atomic<int> started_{0}, finished_{0};
};

// Seconds until every fetch has ended; the count that came back ok.
double Run(uint16_t port, size_t concurrency, int& ok) {
    boost::asio::io_context io;
    http::Limits limits;
    limits.maxConcurrent = concurrency;
    http::Fetcher fetcher(io, limits);
    ok = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kHosts; ++i) {
        const std::string host =
            "127.2." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
        http::Request r;
        r.url =
            *http::ParseHttpUrl("http://" + host + ":" + std::to_string(port) + "/desc.xml", host);
        fetcher.Fetch(std::move(r), [&ok](http::Result result) { ok += result.ok ? 1 : 0; });
    }
    io.run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::string why;
    if (!testsupport::EnterPrivateLoopback(why)) {
        std::fprintf(stderr, "no private network: %s\n", why.c_str());
        return 1;
    }
    std::vector<int> thinks;
    for (int i = 1; i < argc; ++i) thinks.push_back(std::atoi(argv[i]));
    if (thinks.empty()) thinks = {0, 5, 50};
    std::printf("think_ms  at_once  seconds(median of 3)  ok\n");
    for (const int think : thinks) {
        Server server{std::chrono::milliseconds(think)};
        for (const size_t concurrency : {8u, 16u, 32u, 64u}) {
            std::vector<double> times;
            int ok = 0;
            for (int run = 0; run < 3; ++run) times.push_back(Run(server.port(), concurrency, ok));
            std::sort(times.begin(), times.end());
            std::printf("%8d  %7zu  %20.3f  %d/%d\n", think, concurrency, times[1], ok, kHosts);
            std::fflush(stdout);
        }
    }
    return 0;
}
