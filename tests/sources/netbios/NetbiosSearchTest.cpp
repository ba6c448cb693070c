// The NetBIOS search's socket and timer on loopback (in a private network
// namespace): the requests to the targets leave, the paced ones through the
// timer, and the largest answer there can be arrives whole.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NodeStatusAnswer.h"
#include "netcommon/DeviceAddress.h"
#include "sources/netbios/NetbiosSearch.h"

namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

// Keeps what it is given; stops the io_context once `wanted` claims are in.
class StoppingSink : public ClaimSink {
public:
    StoppingSink(asio::io_context& io, size_t wanted) : io_(io), wanted_(wanted) {}
    bool Put(const std::string& key, const StorageClaim& claim) override {
        claims[key] = claim;
        if (claims.size() >= wanted_) io_.stop();
        return true;
    }
    void Remove(const std::string& key) override { claims.erase(key); }
    void Clear() override { claims.clear(); }

    std::map<std::string, StorageClaim> claims;

private:
    asio::io_context& io_;
    size_t wanted_;
};

// A node on one loopback address that answers every node status request
// with `answer`, under the request's transaction id.
class Node {
public:
    Node(asio::io_context& io, const std::string& ip, nbtest::Bytes answer)
        : socket_(io), answer_(std::move(answer)) {
        boost::system::error_code ec;
        socket_.open(udp::v4(), ec);
        if (!ec) socket_.bind(udp::endpoint(asio::ip::make_address_v4(ip), netbios::kPort), ec);
        if (ec) {
            error = ec.message();
            return;
        }
        Receive();
    }
    std::string error;

private:
    void Receive() {
        socket_.async_receive_from(asio::buffer(request_), from_,
                                   [this](const boost::system::error_code& ec, size_t n) {
                                       if (ec) return;
                                       if (n == netbios::kRequestSize) {
                                           answer_[0] = request_[0];
                                           answer_[1] = request_[1];
                                           socket_.send_to(asio::buffer(answer_), from_);
                                       }
                                       Receive();
                                   });
    }

    udp::socket socket_;
    udp::endpoint from_;
    std::array<uint8_t, 512> request_{};
    nbtest::Bytes answer_;
};

TEST(NetbiosSearch, PacedTargetsAreAskedAndTheLargestAnswerArrivesWhole) {
    asio::io_context io;
    // 127.0.0.2 is asked at the search, 127.0.0.3 by the timer a pace later.
    Node first(io, "127.0.0.2", nbtest::LargestAnswer());
    Node second(io, "127.0.0.3", nbtest::LargestAnswer());
    if (!first.error.empty() || !second.error.empty()) {
        GTEST_SKIP() << "cannot bind UDP port 137 here: " << first.error << second.error;
    }
    StoppingSink sink(io, 2);
    netbios::NetbiosSearch search(io, sink);
    SearchRound round;
    SearchTarget target;
    ASSERT_TRUE(ParseDottedIPv4("127.0.0.2", target.first));
    target.count = 2;
    round.targets.push_back(target);
    search.Search(round);
    io.run_for(std::chrono::seconds(10));  // a bound, not a measure: stops at the second claim

    ASSERT_EQ(sink.claims.size(), 2u);
    for (const char* ip : {"127.0.0.2", "127.0.0.3"}) {
        SCOPED_TRACE(ip);
        ASSERT_EQ(sink.claims.count(ip), 1u);
        EXPECT_EQ(sink.claims[ip].name, "BIGBOX") << "the 255th entry of the table";
        EXPECT_EQ(sink.claims[ip].mac, "00:11:32:0a:0b:0c");
    }
    search.Stop();
}

}  // namespace
