// The shared HTTP client against small hostile servers on loopback (in a
// private network namespace): URL rules as a table, then each limit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sources/http/HttpFetch.h"

namespace {

TEST(ParseHttpUrl, OnlyPlainHttpToTheSendersOwnAddress) {
    const struct {
        const char* text;
        const char* host;  // nullptr: refused
        int port;
        const char* target;
    } rows[] = {
        {"http://198.51.100.20:5357/uuid", "198.51.100.20", 5357, "/uuid"},
        {"http://198.51.100.20", "198.51.100.20", 80, "/"},
        {"HTTP://198.51.100.20:8080?x=1", "198.51.100.20", 8080, "/?x=1"},
        {"http://198.51.100.20/a#frag", "198.51.100.20", 80, "/a"},
        {"http://198.51.100.21:5357/", nullptr, 0, nullptr},  // another host
        {"https://198.51.100.20/", nullptr, 0, nullptr},      // not plain http
        {"http://nas.local:5357/", nullptr, 0, nullptr},      // a name: no lookup
        {"http://user@198.51.100.20/", nullptr, 0, nullptr},  // user info
        {"http://198.51.100.20:0/", nullptr, 0, nullptr},
        {"http://198.51.100.20:65536/", nullptr, 0, nullptr},
        {"http://198.51.100.20:/", nullptr, 0, nullptr},
        {"http://198.51.100.020/", nullptr, 0, nullptr},  // not as the sender wrote it
        {"http://198.51.100/", nullptr, 0, nullptr},
        {"http://198.51.100.20 /", nullptr, 0, nullptr},
        {"http://198.51.100.20/\r\nHost: x", nullptr, 0, nullptr},
        {"javascript:alert(1)", nullptr, 0, nullptr},
        {"", nullptr, 0, nullptr},
    };
    for (const auto& row : rows) {
        const std::optional<http::Url> url = http::ParseHttpUrl(row.text, "198.51.100.20");
        if (row.host == nullptr) {
            EXPECT_FALSE(url.has_value()) << row.text;
            continue;
        }
        ASSERT_TRUE(url.has_value()) << row.text;
        EXPECT_EQ(url->host, row.host);
        EXPECT_EQ(url->port, row.port);
        EXPECT_EQ(url->target, row.target);
    }
}

// The page a row opens, resolved against the document it came from: good
// rows and the corrupt or hostile ones that must fall through to the next
// rule (nullopt).
TEST(ResolvePage, RelativeAbsoluteAndHostileReferences) {
    const char* const loc = "http://198.51.100.40:8200/rootDesc.xml";
    const struct {
        const char* base;
        const char* reference;
        const char* page;  // nullptr: refused
    } rows[] = {
        {loc, "http://198.51.100.40:5000/", "http://198.51.100.40:5000/"},
        {loc, "https://198.51.100.40:5001/admin/", "https://198.51.100.40:5001/admin/"},
        {loc, "/admin/", "http://198.51.100.40:8200/admin/"},
        {loc, "admin/index.html", "http://198.51.100.40:8200/admin/index.html"},
        {"http://198.51.100.40:8200/dev/desc/root.xml", "../ui/?x=1#top",
         "http://198.51.100.40:8200/dev/ui/?x=1"},
        {"http://198.51.100.40:8200/a/b", "./../../../c", "http://198.51.100.40:8200/c"},
        {loc, "//198.51.100.40:81/x", "http://198.51.100.40:81/x"},
        {"", "http://198.51.100.40", "http://198.51.100.40/"},
        {"http://198.51.100.40:5000/", "?page=1", "http://198.51.100.40:5000/?page=1"},
        {loc, "HTTP://198.51.100.40:5000/", "http://198.51.100.40:5000/"},
        // Refused: another host, a name, a scheme that is no web page,
        // user info, a broken port, a blank, a control character, nothing.
        {loc, "http://198.51.100.41:5000/", nullptr},
        {loc, "//198.51.100.41/", nullptr},
        {loc, "http://nas.local:5000/", nullptr},
        {loc, "javascript:alert(1)", nullptr},
        {loc, "file:///etc/passwd", nullptr},
        {loc, "ftp://198.51.100.40/", nullptr},
        {loc, "http://admin@198.51.100.40/", nullptr},
        {loc, "http://198.51.100.40:99999/", nullptr},
        {loc, "/a b", nullptr},
        {loc, "/a\x1b[31m", nullptr},
        {loc, "", nullptr},
        {"", "/admin/", nullptr},  // relative with nothing to resolve against
        {"urn:uuid:1", "/admin/", nullptr},
    };
    for (const auto& row : rows) {
        const std::optional<std::string> page =
            http::ResolvePage(row.base, row.reference, "198.51.100.40");
        if (row.page == nullptr) {
            EXPECT_FALSE(page.has_value()) << row.reference << " -> " << page.value_or("");
        } else {
            EXPECT_EQ(page.value_or("(refused)"), row.page) << row.base << " + " << row.reference;
        }
    }
}

// A TCP server on 127.0.0.1 that hands each connection to `serve` on a
// thread of its own, and counts connections.
class Server {
public:
    explicit Server(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 64);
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
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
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
std::vector<http::Result> FetchAll(const std::vector<std::string>& urls, http::Limits limits = {}) {
    boost::asio::io_context io;
    http::Fetcher fetcher(io, limits);
    std::vector<http::Result> results(urls.size());
    for (size_t i = 0; i < urls.size(); ++i) {
        http::Request r;
        r.url = *http::ParseHttpUrl(urls[i], "127.0.0.1");
        r.method = "POST";
        r.contentType = "application/soap+xml";
        r.body = "<x/>";
        EXPECT_TRUE(fetcher.Fetch(r, [&results, i](http::Result res) { results[i] = res; }));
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

// Twenty fetches to a slow server: never more than eight waiting for their
// answer at once (counted between the request's arrival and the answer,
// while the client holds the connection open), and every fetch still ends.
TEST(Fetcher, AtMostEightAtOnce) {
    std::atomic<int> waiting{0}, most{0};
    Server server([&](int fd) {
        ReadRequest(fd);
        const int now = ++waiting;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        --waiting;
        SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    const std::vector<http::Result> r = FetchAll(std::vector<std::string>(20, server.url()));
    for (const http::Result& one : r) EXPECT_TRUE(one.ok) << one.error;
    EXPECT_EQ(server.connections.load(), 20);
    EXPECT_LE(most.load(), 8);
    EXPECT_GE(most.load(), 2) << "they do run side by side";
}

}  // namespace
