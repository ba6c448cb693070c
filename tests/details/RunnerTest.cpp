// RunHelpers with shell scripts as helpers: what a well-behaved one prints
// arrives whole; one that stalls, floods or outlives the total is killed;
// each runs with the limits and without the caller's environment.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "details/Details.h"
#include "details/Runner.h"

namespace {

using details::HelperRun;
using details::RunHelpers;
using details::RunOptions;

class RunnerTest : public testing::Test {
protected:
    RunnerTest() {
        char tmpl[] = "/tmp/runnertest-XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    ~RunnerTest() override { std::system(("rm -rf " + dir_).c_str()); }
    // A helper that runs `body` (sh) with the address as $1.
    RunOptions Helper(const std::string& body) {
        const std::string path = dir_ + "/helper";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
        RunOptions options;
        options.helper = path;
        options.limits.perBox = std::chrono::milliseconds(10000);
        options.total = std::chrono::milliseconds(20000);
        return options;
    }

    std::string dir_;
};

TEST_F(RunnerTest, EachAddressOnceWithItsWholeOutput) {
    const auto runs = RunHelpers({"198.51.100.1", "198.51.100.2", "198.51.100.3"},
                                 Helper("echo \"share\t$1\t\"; echo done"));
    ASSERT_EQ(runs.size(), 3u);
    for (const auto& [address, run] : runs) {
        EXPECT_EQ(run.output, "share\t" + address + "\t\ndone\n");
        EXPECT_EQ(run.status, 0);
        EXPECT_FALSE(run.killed);
    }
}

TEST_F(RunnerTest, StallingHelperIsKilledWithWhatItPrinted) {
    RunOptions options = Helper("echo listed; exec sleep 100");
    options.limits.perBox = std::chrono::milliseconds(200);
    const HelperRun run = RunHelpers({"198.51.100.1"}, options).at("198.51.100.1");
    EXPECT_TRUE(run.killed);
    EXPECT_EQ(run.status, 128 + 9);
    EXPECT_EQ(run.output, "listed\n");
}

TEST_F(RunnerTest, FloodIsCutAtTheLimitAndKilled) {
    RunOptions options = Helper("exec yes share");
    options.limits.maxOutputBytes = 4096;
    const HelperRun run = RunHelpers({"198.51.100.1"}, options).at("198.51.100.1");
    EXPECT_TRUE(run.flooded);
    EXPECT_TRUE(run.killed);
    EXPECT_EQ(run.output.size(), 4096u);
}

// More stalling boxes than may run at once: the total ends them all, and
// the ones never started are missing.
TEST_F(RunnerTest, TotalBoundsTheWholeRun) {
    RunOptions options = Helper("exec sleep 100");
    options.parallel = 2;
    options.total = std::chrono::milliseconds(300);
    const auto runs =
        RunHelpers({"198.51.100.1", "198.51.100.2", "198.51.100.3", "198.51.100.4"}, options);
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& [address, run] : runs) EXPECT_TRUE(run.killed) << address;
}

// A cancel from another thread (the window closing) once the helper runs.
TEST_F(RunnerTest, CancelKillsTheRunningHelpers) {
    const std::string started = dir_ + "/started";
    RunOptions options = Helper("touch " + started + "; exec sleep 100");
    std::atomic<bool> cancel{false};
    options.cancel = &cancel;
    std::thread canceller([&] {
        struct stat st {};
        while (stat(started.c_str(), &st) != 0) std::this_thread::yield();
        cancel = true;
    });
    const auto runs = RunHelpers({"198.51.100.1"}, options);
    canceller.join();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs.at("198.51.100.1").killed);
}

TEST_F(RunnerTest, LimitsNoNewPrivilegesAndNoEnvironment) {
    setenv("KRB5CCNAME", "FILE:/tmp/secret", 1);
    RunOptions options = Helper(
        "echo \"$(ulimit -n) $(ulimit -v) $(ulimit -t)\"; grep NoNewPrivs /proc/self/status; "
        "echo \"[$HOME$USER$LOGNAME$KRB5CCNAME]\"; ls /proc/self/fd | wc -l");
    options.limits.openFiles = 32;
    options.limits.memoryBytes = 256ull << 20;
    options.limits.cpuSeconds = 3;
    const HelperRun run = RunHelpers({"198.51.100.1"}, options).at("198.51.100.1");
    EXPECT_EQ(run.output, "32 262144 3\nNoNewPrivs:\t1\n[]\n4\n");
    unsetenv("KRB5CCNAME");
}

// More boxes than the total leaves time for: the ones never asked are
// counted (the front end says so), a row that serves no files is not
// asked at all, and a box asked twice under two rows is one box.
TEST_F(RunnerTest, BoxesLeftUnaskedAreCounted) {
    RunOptions options = Helper("echo listed; exec sleep 100");
    options.parallel = 1;
    options.total = std::chrono::milliseconds(300);
    std::vector<finder::Row> rows(5);
    const char* ips[] = {"198.51.100.1", "198.51.100.2", "198.51.100.3", "198.51.100.1",
                         "198.51.100.4"};
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].ip = ips[i];
        rows[i].kind = i < 4 ? "file server" : "media server";
    }
    const details::Asked asked = details::FillOffers(rows, options);
    EXPECT_EQ(asked.boxes, 3u);
    EXPECT_EQ(asked.unasked, 2u);
    EXPECT_TRUE(rows[0].offer.known) << "asked first, it said it listed";
    EXPECT_TRUE(rows[3].offer.known) << "the same box";
    EXPECT_FALSE(rows[1].offer.known);
    EXPECT_FALSE(rows[4].offer.known);
}

TEST_F(RunnerTest, MissingHelperGivesNoOutput) {
    RunOptions options;
    options.helper = dir_ + "/none";
    const HelperRun run = RunHelpers({"198.51.100.1"}, options).at("198.51.100.1");
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.status, 127);
}

}  // namespace
