// The way to the process's log: nothing before a log is installed, then
// every line and the failure through the installed functions, and console
// settings given before the install reach the log when it comes.
#include "netcommon/ProcessLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines;
FILE* console = nullptr;
bool consoleOn = true;
std::string failure;

int Take(const char* fmt, va_list args) {
    char line[256];
    std::vsnprintf(line, sizeof line, fmt, args);
    lines.emplace_back(line);
    return 1;
}
void SetConsole(FILE* stream) {
    console = stream;
}
void SetConsoleEnabled(bool on) {
    consoleOn = on;
}
std::string Failure() {
    return failure;
}

TEST(ProcessLog, LinesGoToTheInstalledLogAndSettingsWait) {
    EXPECT_EQ(processlog::Printf("before %d", 1), 0) << "no log yet: nowhere";
    EXPECT_EQ(processlog::Failure(), "");
    processlog::SetConsole(stderr, false);  // the host, before its sources are made
    processlog::Install({&Take, &SetConsole, &SetConsoleEnabled, &Failure});
    EXPECT_EQ(console, stderr) << "the settings given before reach it";
    EXPECT_FALSE(consoleOn);
    EXPECT_EQ(processlog::Printf("%s: list full (%zu devices)", "wsd", size_t{4096}), 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"wsd: list full (4096 devices)"}));
    processlog::SetConsole(nullptr, true);
    EXPECT_EQ(console, nullptr);
    EXPECT_TRUE(consoleOn);
    failure = "Cannot write the diagnostic log in /x/: Permission denied";
    EXPECT_EQ(processlog::Failure(), failure);
}

}  // namespace
