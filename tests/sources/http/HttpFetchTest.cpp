// The shared HTTP client against small hostile servers on loopback (in a
// private network namespace): each limit, and the neighbour table's say.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sources/http/HttpFetch.h"

namespace {

// A TCP server on 127.0.0.1 that hands each connection to `serve` on a
// thread of its own, and counts connections.
class Server {
public:
    // `any`: listens on every address, so that each 127.x.y.z is a host of
    // its own (LocalAddress tells them apart).
    explicit Server(std::function<void(int fd)> serve, bool any = false)
        : serve_(std::move(serve)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(any ? INADDR_ANY : INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 256);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] {
            for (;;) {
                const int c = accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                ++connections;
                std::lock_guard<std::mutex> g(lock_);
                workers_.emplace_back([this, c] {
                    serve_(c);
                    close(c);
                });
            }
        });
    }
    ~Server() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        acceptor_.join();
        std::lock_guard<std::mutex> g(lock_);
        for (std::thread& t : workers_) t.join();
    }
    uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/", const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(port_) + path;
    }

    std::atomic<int> connections{0};

private:
    std::function<void(int)> serve_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex lock_;
    std::vector<std::thread> workers_;
};

// Reads the request's head (and whatever body came with it).
std::string ReadRequest(int fd) {
    std::string in;
    char buf[4096];
    while (in.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
    }
    return in;
}

// The address a connection was made to: which host the client meant.
std::string LocalAddress(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

void SendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// Runs fetches of `urls` on a fresh io_context and returns their results in
// the order they were asked for.
// A POST like the metadata fetch's, to "http://A.B.C.D:PORT/...".
http::Request Post(const std::string& url) {
    http::Request r;
    const std::optional<http::Url> parsed =
        http::ParseHttpUrl(url, url.substr(7, url.find(':', 7) - 7));
    EXPECT_TRUE(parsed.has_value()) << url;
    r.url = parsed.value_or(http::Url{});
    r.method = "POST";
    r.contentType = "application/soap+xml";
    r.body = "<x/>";
    return r;
}

std::vector<http::Result> FetchAll(const std::vector<std::string>& urls, http::Limits limits = {}) {
    boost::asio::io_context io;
    http::Fetcher fetcher(io, limits);
    std::vector<http::Result> results(urls.size());
    for (size_t i = 0; i < urls.size(); ++i) {
        EXPECT_TRUE(
            fetcher.Fetch(Post(urls[i]), [&results, i](http::Result res) { results[i] = res; }));
    }
    io.run_for(std::chrono::seconds(30));  // the 5 s limit ends everything long before
    return results;
}

TEST(Fetcher, ReadsABodyWithoutLengthToTheCloseAndFollowsNoRedirect) {
    std::atomic<int> elsewhere{0};
    Server other([&](int) { ++elsewhere; });
    Server server([&](int fd) {
        const std::string request = ReadRequest(fd);
        if (request.rfind("POST /moved ", 0) == 0) {
            SendAll(fd, "HTTP/1.1 302 Found\r\nLocation: " + other.url() +
                            "\r\nContent-Length: 0\r\n\r\n");
        } else {
            // No Content-Length: the body ends with the connection (wsdd does this).
            SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\n\r\n<metadata/>");
        }
    });
    const std::vector<http::Result> r = FetchAll({server.url("/wsd"), server.url("/moved")});
    EXPECT_TRUE(r[0].ok) << r[0].error;
    EXPECT_EQ(r[0].body, "<metadata/>");
    EXPECT_FALSE(r[1].ok);
    EXPECT_EQ(r[1].status, 302u);
    EXPECT_EQ(elsewhere.load(), 0) << "a redirect is never followed";
}

// A body over 256 KiB (10 MiB sent, with or without a length) is refused
// without being kept; a server that accepts and never answers is given up
// after the whole-exchange limit.
TEST(Fetcher, BoundsTheBodyAndTheTime) {
    const std::string big(10 * 1024 * 1024, 'x');
    Server server([&](int fd) {
        const std::string request = ReadRequest(fd);
        if (request.rfind("POST /silent ", 0) == 0) {
            char c;
            recv(fd, &c, 1, 0);  // until the client gives up
        } else if (request.rfind("POST /length ", 0) == 0) {
            SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) +
                            "\r\n\r\n" + big);
        } else {
            SendAll(fd, "HTTP/1.1 200 OK\r\n\r\n" + big);
        }
    });
    http::Limits limits;
    limits.total = std::chrono::milliseconds(1500);  // the default 5 s, shorter for the test
    const std::vector<http::Result> r =
        FetchAll({server.url("/length"), server.url("/close"), server.url("/silent")}, limits);
    EXPECT_FALSE(r[0].ok) << r[0].body.size() << " " << r[0].status;
    EXPECT_EQ(r[0].error, "body over the limit");
    EXPECT_FALSE(r[1].ok);
    EXPECT_EQ(r[1].error, "body over the limit");
    EXPECT_FALSE(r[2].ok);
    EXPECT_EQ(r[2].error, "timed out");
    EXPECT_EQ(http::Limits{}.total, std::chrono::milliseconds(5000));
    EXPECT_EQ(http::Limits{}.connect, std::chrono::milliseconds(2000));
    EXPECT_EQ(http::Limits{}.maxBody, 256u * 1024u);
}

// Forty fetches to four slow hosts: never more than maxConcurrent waiting
// for their answer at once, never two to one host (counted between the
// request's arrival and the answer, while the client holds the connection
// open), and every fetch still ends.
TEST(Fetcher, AtMostMaxConcurrentAtOnceAndOneAHost) {
    std::mutex lock;
    std::map<std::string, int> waitingAt, mostAt;
    int waiting = 0, most = 0;
    Server server(
        [&](int fd) {
            ReadRequest(fd);
            const std::string host = LocalAddress(fd);
            {
                std::lock_guard<std::mutex> g(lock);
                most = std::max(most, ++waiting);
                mostAt[host] = std::max(mostAt[host], ++waitingAt[host]);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            {
                std::lock_guard<std::mutex> g(lock);
                --waiting;
                --waitingAt[host];
            }
            SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        },
        true);
    std::vector<std::string> urls;
    for (int i = 0; i < 40; ++i)
        urls.push_back(server.url("/", "127.0.0." + std::to_string(2 + i % 4)));
    http::Limits limits;
    limits.maxConcurrent = 3;
    const std::vector<http::Result> r = FetchAll(urls, limits);
    for (const http::Result& one : r) EXPECT_TRUE(one.ok) << one.error;
    EXPECT_EQ(server.connections.load(), 40);
    EXPECT_LE(most, 3);
    EXPECT_GE(most, 2) << "they do run side by side";
    ASSERT_EQ(mostAt.size(), 4u);
    for (const auto& [host, n] : mostAt) EXPECT_EQ(n, 1) << host;
    EXPECT_EQ(http::Limits{}.maxConcurrent, 64u);
}

// The hosts take turns (the one that just had its turn goes to the back),
// oldest first within a host: one fetch at a time makes the order visible.
TEST(Fetcher, HostsTakeTurnsOldestFirst) {
    Server server(
        [&](int fd) {
            ReadRequest(fd);
            SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        },
        true);
    const struct {
        const char* host;
        const char* name;
    } asked[] = {{"127.0.0.2", "A1"}, {"127.0.0.2", "A2"}, {"127.0.0.3", "B1"},
                 {"127.0.0.4", "C1"}, {"127.0.0.2", "A3"}, {"127.0.0.3", "B2"}};
    boost::asio::io_context io;
    http::Limits limits;
    limits.maxConcurrent = 1;
    http::Fetcher fetcher(io, limits);
    std::vector<std::string> order;
    for (const auto& a : asked) {
        ASSERT_TRUE(fetcher.Fetch(Post(server.url("/", a.host)),
                                  [&order, name = std::string(a.name)](http::Result r) {
                                      EXPECT_TRUE(r.ok) << name << ": " << r.error;
                                      order.push_back(name);
                                  }));
    }
    EXPECT_EQ(fetcher.Running(), 0u) << "nothing starts inside Fetch";
    io.run_for(std::chrono::seconds(30));
    EXPECT_EQ(order, (std::vector<std::string>{"A1", "B1", "C1", "A2", "B2", "A3"}));
}

// Fetches asked for by answers to our own search go before those that
// announcements named: across hosts, and within a host.
TEST(Fetcher, AnswersGoBeforeAnnouncements) {
    Server server(
        [&](int fd) {
            ReadRequest(fd);
            SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        },
        true);
    const struct {
        const char* host;
        const char* name;
        bool announced;
    } asked[] = {{"127.0.0.2", "A1", true},
                 {"127.0.0.3", "B1", true},
                 {"127.0.0.2", "A2", false},
                 {"127.0.0.4", "C1", false},
                 {"127.0.0.3", "B2", true}};
    boost::asio::io_context io;
    http::Limits limits;
    limits.maxConcurrent = 1;
    http::Fetcher fetcher(io, limits);
    std::vector<std::string> order;
    for (const auto& a : asked) {
        http::Request request = Post(server.url("/", a.host));
        request.announced = a.announced;
        ASSERT_TRUE(
            fetcher.Fetch(std::move(request), [&order, name = std::string(a.name)](http::Result r) {
                EXPECT_TRUE(r.ok) << name << ": " << r.error;
                order.push_back(name);
            }));
    }
    io.run_for(std::chrono::seconds(30));
    EXPECT_EQ(order, (std::vector<std::string>{"A2", "C1", "B1", "A1", "B2"}));
}

// 4,096 fetches wait (the most addresses a source's table holds); the next
// is refused, and taken again once the queue has room.
TEST(Fetcher, HoldsUpTo4096Waiting) {
    boost::asio::io_context io;  // never run: nothing starts
    http::Fetcher fetcher(io);
    int called = 0;
    for (int i = 0; i < 4096; ++i) {
        const std::string host = "127.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        ASSERT_TRUE(fetcher.Fetch(Post("http://" + host + ":80/"), [&](http::Result) { ++called; }))
            << i;
    }
    EXPECT_EQ(fetcher.Waiting(), 4096u);
    EXPECT_FALSE(fetcher.Fetch(Post("http://127.0.0.1:80/"), [&](http::Result) { ++called; }));
    fetcher.CancelAll();
    EXPECT_EQ(fetcher.Waiting(), 0u);
    EXPECT_TRUE(fetcher.Fetch(Post("http://127.0.0.1:80/"), [&](http::Result) { ++called; }));
    EXPECT_EQ(called, 0) << "a refused or cancelled fetch is never called";
}

// 2,000 fetches naming ten hostile hosts that accept and never answer, then
// one fetch to a real host: the real host is served while nearly all of the
// 2,000 still wait (each hostile host holds one slot, not 200).
TEST(Fetcher, ARealHostIsServedWhile2000Wait) {
    std::atomic<bool> over{false};
    Server hostile(
        [&](int fd) {
            ReadRequest(fd);
            while (!over) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        },
        true);
    Server real([&](int fd) {
        ReadRequest(fd);
        SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nreal");
    });
    boost::asio::io_context io;
    http::Fetcher fetcher(io);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(fetcher.Fetch(Post(hostile.url("/", "127.0.1." + std::to_string(1 + i % 10))),
                                  [](http::Result) {}));
    }
    std::optional<http::Result> got;
    size_t stillWaiting = 0;
    ASSERT_TRUE(fetcher.Fetch(Post(real.url("/")), [&](http::Result r) {
        got = r;
        stillWaiting = fetcher.Waiting();
        io.stop();
    }));
    io.run_for(std::chrono::seconds(4));  // less than the hostile hosts' 5 s
    fetcher.CancelAll();
    over = true;
    ASSERT_TRUE(got.has_value()) << "the real host was starved";
    EXPECT_TRUE(got->ok) << got->error;
    EXPECT_EQ(got->body, "real");
    EXPECT_EQ(stillWaiting, 1990u);
    // One connection a host at most; how many of the ten the server has
    // accepted by now depends on the machine's speed.
    EXPECT_LE(hostile.connections.load(), 10);
}

// A server whose accept queue is full: the kernel drops further SYNs, so a
// connect to it hangs as one to a host that is not there.
class BlackHole {
public:
    BlackHole() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 0);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        filler_ = socket(AF_INET, SOCK_STREAM, 0);
        connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~BlackHole() {
        close(filler_);
        close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    int fd_ = -1, filler_ = -1;
    uint16_t port_ = 0;
};

// The connect timeout follows the neighbour table (a fake one here): an
// unresolved destination before the connect, or still unresolved at the
// second look, ends as "no answer to ARP"; a resolved one gets the whole
// connect timeout.
TEST(Fetcher, ConnectTimeoutFollowsTheNeighbourTable) {
    BlackHole hole;
    const struct {
        const char* name;
        std::vector<netcommon::Neighbour> says;  // one answer a look, the last repeated
        const char* error;
    } rows[] = {
        {"unresolved before", {netcommon::Neighbour::Unresolved}, "no answer to ARP"},
        {"unresolved at the second look",
         {netcommon::Neighbour::None, netcommon::Neighbour::Unresolved},
         "no answer to ARP"},
        {"resolved", {netcommon::Neighbour::Resolved}, "connect timed out"},
        {"behind a router", {netcommon::Neighbour::None}, "connect timed out"},
    };
    for (const auto& row : rows) {
        boost::asio::io_context io;
        http::Limits limits;
        limits.connect = std::chrono::milliseconds(700);
        size_t looks = 0;
        http::Fetcher fetcher(io, limits, [&](const std::string& address) {
            EXPECT_EQ(address, "127.0.0.1");
            return row.says[std::min(looks++, row.says.size() - 1)];
        });
        http::Result result;
        ASSERT_TRUE(fetcher.Fetch(Post(hole.url()), [&](http::Result r) { result = r; }));
        io.run_for(std::chrono::seconds(10));
        EXPECT_FALSE(result.ok) << row.name;
        EXPECT_EQ(result.error, row.error) << row.name;
        EXPECT_EQ(looks, row.says[0] == netcommon::Neighbour::Unresolved ? 1u : 2u) << row.name;
    }
    EXPECT_EQ(http::Limits{}.unresolvedConnect, std::chrono::milliseconds(300));
}

// What a fetch makes of the bytes a server sent before it closed.
TEST(ParseResponse, HeadLengthBodyAndStatus) {
    const size_t cap = 16;
    const struct {
        std::string received;
        bool ok;
        unsigned status;
        const char* body;   // ok
        const char* error;  // not ok; "" for any
    } rows[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 200, "ok", ""},
        {"HTTP/1.1 200 OK\r\n\r\nto the close", true, 200, "to the close", ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true, 200,
         "abc", ""},
        {"HTTP/1.0 204 No Content\r\n\r\n", true, 204, "", ""},
        {"HTTP/1.1 302 Found\r\nLocation: http://198.51.100.9/\r\nContent-Length: 0\r\n\r\n", false,
         302, "", "status 302"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n", false, 0, "", "body over the limit"},
        {"HTTP/1.1 200 OK\r\n\r\n" + std::string(17, 'x'), false, 0, "", "body over the limit"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", false, 0, "", ""},  // cut short
        {"HTTP/1.1 200 OK\r\nX: " + std::string(17 * 1024, 'h') + "\r\n\r\n", false, 0, "", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok", false, 0, "", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, 0, "", ""},
        {"HTTP/1.1 200 OK\r\n", false, 0, "", ""},  // the head never ends
        {"SSDP/1.0 200 OK\r\n\r\n", false, 0, "", ""},
        {"", false, 0, "", ""},
    };
    for (const auto& row : rows) {
        const http::Result r = http::ParseResponse(row.received, cap);
        const std::string name = row.received.substr(0, 60);
        EXPECT_EQ(r.ok, row.ok) << name << " -> " << r.error;
        if (row.ok || row.status != 0) {
            EXPECT_EQ(r.status, row.status) << name;
        }
        if (row.ok) {
            EXPECT_EQ(r.body, row.body) << name;
        } else {
            EXPECT_FALSE(r.error.empty()) << name;
        }
        if (*row.error != '\0') {
            EXPECT_EQ(r.error, row.error) << name;
        }
    }
}

}  // namespace
