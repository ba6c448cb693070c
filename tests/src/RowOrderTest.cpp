// The table's order across Refresh (what follows after the phase is the
// presence rule's, tested with the finder).
#include "src/RowOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

finder::Row Box(const std::string& ip, const std::string& host) {
    finder::Row r;
    r.ip = ip;
    r.host = host;
    return r;
}

TEST(RowOrder, RowsAfterRefreshKeepTheOrderTheyHadBefore) {
    const std::vector<finder::Row> merged{Box("198.51.100.3", "new"), Box("198.51.100.2", "b"),
                                          Box("198.51.100.1", "a")};
    std::vector<std::string> hosts;
    for (const finder::Row& r :
         OrderLikeBefore(merged, {"198.51.100.1", "198.51.100.9", "198.51.100.2"})) {
        hosts.push_back(r.host);
    }
    EXPECT_EQ(hosts, (std::vector<std::string>{"a", "b", "new"}));
    hosts.clear();
    for (const finder::Row& r : OrderLikeBefore(merged, {})) hosts.push_back(r.host);
    EXPECT_EQ(hosts, (std::vector<std::string>{"new", "b", "a"})) << "nothing before: as merged";
}

}  // namespace
