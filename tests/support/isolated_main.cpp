// gtest main for every test binary that opens sockets. Before any test (or
// thread) starts, it makes sure the process is on a private network:
//  - started by `netlab run` (NETLAB_ID set): it must be in that network's
//    finder host;
//  - otherwise the process moves into a fresh namespace with only loopback.
// Without either, the binary fails under CI and is skipped elsewhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "PrivateNetwork.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    std::string why;
    const bool isolated = std::getenv("NETLAB_ID") != nullptr
                              ? testsupport::InsideNetlab(why)
                              : testsupport::EnterPrivateLoopback(why);
    if (!isolated) testsupport::CannotIsolate(why);
    return RUN_ALL_TESTS();
}
