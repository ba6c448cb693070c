/*
 * Tests for a diagnostic log that writes each message to a dated file in a chosen directory and to
 * a console copy, keeping process-wide state that the fixture resets after every test. Each line
 * is checked for its shape: the message, a "*[" time stamp and CR LF, a 1006-byte message limit,
 * and escaped control bytes. The tests also cover an optional size cap per day's file that ends
 * with one "Log Full" line, batches that hold a thread's lines until a flush, and lines from many
 * threads that stay whole. A log that is off, has no path or has a path that is too long writes
 * nothing, and failures are reported.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>

#include "SearchDeviceLib/ShowLog/ShowLog.h"

namespace log = SearchDeviceShowLog;

namespace {

// Builds the local date as YYYY-MM-DD, the form the log puts into its file name, so each test can
// work out the expected path.
std::string Today() {
    const time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    char buf[32];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buf;
}

// Reads the whole file in binary mode so the CR LF endings stay intact; a file that cannot be
// opened gives an empty string, which lets the find checks treat it as "nothing written".
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ShowLog : public testing::Test {
protected:
    // Each test gets its own temporary directory; the trailing slash matters because the log
    // appends the date straight to the path it is given.
    void SetUp() override {
        char tmpl[] = "/tmp/showlog-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = std::string(tmpl) + "/";
    }
    // The log's settings are process-wide, so the cap, the console copy and the on/off state are
    // put back before the next test, and the log is switched off before its directory is removed.
    void TearDown() override {
        log::io_log_set_max_bytes(0);
        log::io_log_set_console_enabled(true);
        log::io_log_init(false, nullptr);
        std::string rm = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(rm.c_str()), 0);
    }
    std::string LogFile() const { return dir_ + Today() + "-SearchDeviceLog.txt"; }
    std::string dir_;
};

TEST_F(ShowLog, FileNameIsDirectoryPlusDateWithoutAddedSeparator) {
    // init writes the start line at once, so the file exists and holds exactly that line before
    // any message.
    EXPECT_EQ(log::io_log_init(true, dir_.c_str()), 1);
    EXPECT_EQ(log::io_log_current_path(), LogFile());
    EXPECT_EQ(Slurp(LogFile()), "------Start Log System-------\r\n");

    const std::string prefix = dir_ + "x";
    // With "x" as the path's tail, the file is named dir_ + "x" + date, which shows that no
    // separator is inserted.
    EXPECT_EQ(log::io_log_init(true, prefix.c_str()), 1);
    EXPECT_EQ(log::io_log_current_path(), prefix + Today() + "-SearchDeviceLog.txt");
}

TEST_F(ShowLog, LineHasMessageStarTimeStampAndCrLf) {
    log::io_log_init(true, dir_.c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(log::io_printf("SendThread %d : Send Broadcast Search Command  ", 67), 1);
    const std::string console = testing::internal::GetCapturedStdout();
    const std::string file = Slurp(LogFile());

    const std::regex line(
        R"(SendThread 67 : Send Broadcast Search Command  \*\[\d\d::\d\d:\d\d:\d\d\]\r\n)");
    EXPECT_TRUE(std::regex_match(console, line)) << console;
    // Everything after the first CR LF (the start line) must equal the console text, byte for
    // byte.
    EXPECT_EQ(file.substr(file.find("\r\n") + 2), console) << "file and console get the same line";
}

TEST_F(ShowLog, MessageLengthBoundaryAt1006) {
    log::io_log_init(true, dir_.c_str());
    const std::string fits(1006, 'a');
    const std::string tooLong(1007, 'b');
    testing::internal::CaptureStdout();
    EXPECT_EQ(log::io_printf("%s", fits.c_str()), 1);
    EXPECT_EQ(log::io_printf("%s", tooLong.c_str()), 0);
    EXPECT_EQ(log::io_printf("%s", std::string(1100, 'c').c_str()), 0);
    EXPECT_EQ(log::io_printf("%s", ""), 0) << "an empty message writes nothing";
    const std::string console = testing::internal::GetCapturedStdout();
    // 1023 = 1006 message bytes + "*[" (2) + the 12-character stamp + "]" (1) + CR LF (2); only
    // the first call printed, while the 1007-byte, 1100-byte and empty messages were refused.
    EXPECT_EQ(console.size(), 1023u);
    EXPECT_EQ(console.substr(console.size() - 2), "\r\n");
    EXPECT_EQ(Slurp(LogFile()).find('b'), std::string::npos);
}

TEST_F(ShowLog, PercentInAnArgumentIsPrintedLiterally) {
    log::io_log_init(true, dir_.c_str());
    testing::internal::CaptureStdout();
    log::io_printf("ID : %s", "100%s%n%d");
    const std::string console = testing::internal::GetCapturedStdout();
    // rfind with position 0 is a starts-with test: the argument's %s, %n and %d come out as text
    // and are not used as a format.
    EXPECT_EQ(console.rfind("ID : 100%s%n%d*[", 0), 0u) << console;
}

TEST_F(ShowLog, MissingDirectoryStillPrintsToTheConsole) {
    const std::string missing = dir_ + "no/such/dir/";
    // init still reports success for a directory that does not exist; only the file copy is lost.
    EXPECT_EQ(log::io_log_init(true, missing.c_str()), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(log::io_printf("hello"), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("hello*["), std::string::npos);
}

TEST_F(ShowLog, OffOrWithoutPathWritesNothingAnywhere) {
    struct Case {
        bool enable;
        const char* path;
    };
    const std::string dir = dir_;
    // Three ways to leave the log off: disabled with a path, enabled without a path, and both.
    // Each must make init and every writer return 0 and print nothing.
    for (const Case c : {Case{false, dir.c_str()}, Case{true, nullptr}, Case{false, nullptr}}) {
        EXPECT_EQ(log::io_log_init(c.enable, c.path), 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(log::io_printf("nothing %d", 1), 0);
        EXPECT_EQ(log::io_printf_time("nothing"), 0);
        EXPECT_EQ(log::io_log("a", "b", 1, "c"), 0);
        log::io_log_exit();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    // No case may have created the day's file.
    EXPECT_FALSE(std::ifstream(LogFile()).good());
}

TEST_F(ShowLog, PathThatWouldOverflowLeavesTheLogWithoutFile) {
    // The path plus the 10-character date and the 20-character "-SearchDeviceLog.txt" runs 20
    // bytes past kMaxPath, so init refuses it and keeps no path.
    const std::string huge(log::kMaxPath - 10, 'd');
    EXPECT_EQ(log::io_log_init(true, huge.c_str()), 0);
    EXPECT_EQ(log::io_log_current_path(), "");
    EXPECT_EQ(log::io_printf("x"), 0);
}

TEST_F(ShowLog, OtherWritersAndTheClosingLine) {
    log::io_log_init(true, dir_.c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(log::io_printf_time("fine %d", 5), 1);
    EXPECT_EQ(log::io_log("file", "func", 12, "text"), 1);
    // A null function name makes io_log write nothing and return 0.
    EXPECT_EQ(log::io_log("file", nullptr, 12, "text"), 0);
    log::io_log_exit();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(
        std::regex_match(console, std::regex(R"(\[--\d\d:\d\d:\d\d\.\d{6}--\]\*fine 5\r\n)")))
        << console;
    const std::string file = Slurp(LogFile());
    EXPECT_NE(file.find("[file]:func(12): text\r\n"), std::string::npos);
    // The 30 bytes at the end are exactly the closing line that io_log_exit writes.
    EXPECT_EQ(file.substr(file.size() - 30), "------Exit Log System-------\r\n");
    EXPECT_EQ(log::io_printf("after exit"), 1) << "exit leaves the log on";
}

TEST_F(ShowLog, SecondStartSameDayAppends) {
    log::io_log_init(true, dir_.c_str());
    // The second init finds today's file already there and adds a second start line after the
    // first instead of truncating.
    log::io_log_init(true, dir_.c_str());
    EXPECT_EQ(Slurp(LogFile()),
              "------Start Log System-------\r\n------Start Log System-------\r\n");
}

TEST_F(ShowLog, LinesFromManyThreadsStayWhole) {
    log::io_log_init(true, dir_.c_str());
    // The 1600 console copies go to /dev/null; only the file is checked.
    log::io_log_set_console(fopen("/dev/null", "w"));
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Thread t writes 50 + 100t copies of its own letter (t=7 gives 750 'h'), so a line
            // mixed from two threads shows up as a wrong length or a wrong letter.
            const std::string body(static_cast<size_t>(50 + t * 100), static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) log::io_printf("T%d %s", t, body.c_str());
        });
    }
    for (auto& th : threads) th.join();
    log::io_log_set_console(nullptr);

    std::istringstream file(Slurp(LogFile()));
    std::string line;
    std::getline(file, line);  // start line
    int count = 0;
    const std::regex stamp(R"(\*\[\d\d::\d\d:\d\d:\d\d\]\r)");
    while (std::getline(file, line)) {
        // "T<t> " + (50 + 100t) times the letter of thread t + time stamp
        ASSERT_GE(line.size(), 3u);
        // The thread number is a single digit because there are fewer than ten threads.
        const int t = line[1] - '0';
        const size_t bodyLen = static_cast<size_t>(50 + t * 100);
        // 3 is "T<t> " and 16 is "*[" + 12-character stamp + "]" + the CR that getline leaves once
        // it strips the LF.
        ASSERT_EQ(line.size(), 3 + bodyLen + 16) << "mixed line: " << line.substr(0, 80);
        EXPECT_EQ(line.substr(3, bodyLen), std::string(bodyLen, static_cast<char>('a' + t)));
        EXPECT_TRUE(std::regex_match(line.substr(3 + bodyLen), stamp));
        ++count;
    }
    // 8 threads times 200 lines gives 1600 whole lines after the start line.
    EXPECT_EQ(count, kThreads * kLines);
}

// A batch holds a thread's lines until it flushes; flushed batches of
// several threads still leave every line whole, in each thread's order.
TEST_F(ShowLog, BatchedLinesWaitForTheFlushAndStayWholeAcrossThreads) {
    log::io_log_init(true, dir_.c_str());
    log::io_log_set_console_enabled(false);
    log::io_log_batch_begin();
    log::io_printf("held %d", 1);
    log::io_printf("held %d", 2);
    // Both held lines are still in memory at this point, so the file holds only the start line.
    EXPECT_EQ(Slurp(LogFile()).find("held"), std::string::npos) << "not before the flush";
    log::io_log_flush();
    EXPECT_NE(Slurp(LogFile()).find("held 1*["), std::string::npos);
    log::io_log_batch_end();
    log::io_printf("direct");
    EXPECT_NE(Slurp(LogFile()).find("direct*["), std::string::npos) << "one by one after the end";

    constexpr int kThreads = 4, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            log::io_log_batch_begin();
            for (int i = 0; i < kLines; ++i) {
                log::io_printf("B%d %04d %s", t, i, std::string(40 + 30 * t, 'q').c_str());
                if (i % 7 == 0) log::io_log_flush();
            }
            log::io_log_batch_end();
        });
    }
    for (auto& th : threads) th.join();
    std::istringstream file(Slurp(LogFile()));
    std::string line;
    // next[t] is the sequence number expected next from thread t, so lines must appear in each
    // thread's own order even when threads interleave.
    int next[kThreads] = {};
    const std::regex shape(R"(B(\d) (\d{4}) q+\*\[\d\d::\d\d:\d\d:\d\d\]\r)");
    std::smatch m;
    while (std::getline(file, line)) {
        // Skips the start line and the "held"/"direct" lines from the first half.
        if (line.rfind("B", 0) != 0) continue;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << "mixed line: " << line.substr(0, 80);
        const int t = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[t]++) << "thread " << t << " in order";
        // 8 is "B<t> <4 digits> ", followed by 40 + 30t q's and the 16-byte stamp with its CR.
        EXPECT_EQ(line.size(), 8 + 40 + 30 * static_cast<size_t>(t) + 16);
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
}

TEST_F(ShowLog, BatchThatCrossesTheCapWritesWholeLinesThenTheFullLine) {
    log::io_log_set_max_bytes(4096);
    log::io_log_init(true, dir_.c_str());
    log::io_log_set_console_enabled(false);
    log::io_log_batch_begin();
    for (int i = 0; i < 200; ++i)
        log::io_printf("batched %04d %s", i, std::string(40, 'x').c_str());
    log::io_log_batch_end();
    const std::string file = Slurp(LogFile());
    const std::string full = "------Log Full-------\r\n";
    EXPECT_LE(file.size(), 4096u);
    EXPECT_GT(file.size(), 4096u - 100) << "filled up to the cap";
    ASSERT_GE(file.size(), full.size());
    EXPECT_EQ(file.substr(file.size() - full.size()), full);
    // find and rfind agree only if the full line appears once.
    EXPECT_EQ(file.find(full), file.rfind(full)) << "said once";
    const std::string body = file.substr(0, file.size() - full.size());
    // The byte before the full line ends a CR LF, so no line was cut off at the cap.
    EXPECT_EQ(body.substr(body.size() - 2), "\r\n") << "no cut line before it";
}

TEST_F(ShowLog, DeviceTextIsEscapedInTheFileAndOnTheConsole) {
    log::io_log_init(true, dir_.c_str());
    testing::internal::CaptureStdout();
    // An OSC title write, a colour, a CR that would hide the line, C1 CSI.
    log::io_printf("Find Device ID : %s, IP : %s  ", "\x1b]0;owned\x07\x1b[31m", "1\r2\xc2\x9b");
    // The one format that carries its own CR LF keeps it.
    log::io_printf("Alter Error : %s  \r\n", "x\ny");
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console.find('\x1b'), std::string::npos) << console;
    // The ESC, BEL, CR and the two-byte C1 sequence come out as \xNN text, and the stamp follows
    // as usual.
    EXPECT_NE(console.find("ID : \\x1b]0;owned\\x07\\x1b[31m, IP : 1\\x0d2\\xc2\\x9b  *["),
              std::string::npos)
        << console;
    // The argument's LF is escaped as \x0a, while the format's own CR LF is kept, so the stamp
    // comes after it.
    EXPECT_NE(console.find("Alter Error : x\\x0ay  \r\n*["), std::string::npos) << console;
    const std::string file = Slurp(LogFile());
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
    EXPECT_NE(file.find(console), std::string::npos) << "file and console get the same lines";

    log::io_log("f\x1b", "g", 1, "h\x07");
    // io_log escapes its file-name and text arguments the same way.
    EXPECT_NE(Slurp(LogFile()).find("[f\\x1b]:g(1): h\\x07\r\n"), std::string::npos);
}

TEST_F(ShowLog, EachDaysFileStopsAtTheCapWithOneLine) {
    log::io_log_set_max_bytes(4096);
    log::io_log_init(true, dir_.c_str());
    log::io_log_set_console_enabled(false);
    for (int i = 0; i < 1000; ++i)
        log::io_printf("flood line %04d %s", i, std::string(60, 'x').c_str());
    const std::string file = Slurp(LogFile());
    EXPECT_LE(file.size(), 4096u);
    EXPECT_GT(file.size(), 4096u - 100) << "filled up to the cap";
    const std::string full = "------Log Full-------\r\n";
    EXPECT_EQ(file.substr(file.size() - full.size()), full);
    EXPECT_EQ(file.find(full), file.rfind(full)) << "said once";

    // A second start on the same day does not grow the full file either.
    log::io_log_init(true, dir_.c_str());
    log::io_printf("after restart");
    // The restart's start line and message must not push the already full file past the cap.
    EXPECT_LE(Slurp(LogFile()).size(), 4096u);
}

TEST_F(ShowLog, CapComesFromTheEnvironment) {
    // The variable is unset right after init, so the 300-byte cap must have been read during init.
    setenv("NASFINDER_LOG_MAX_BYTES", "300", 1);
    log::io_log_init(true, dir_.c_str());
    unsetenv("NASFINDER_LOG_MAX_BYTES");
    log::io_log_set_console_enabled(false);
    for (int i = 0; i < 50; ++i) log::io_printf("line %d", i);
    // 50 lines of about 24 bytes each would be about 1200 bytes without the cap.
    EXPECT_LE(Slurp(LogFile()).size(), 300u);
}

TEST_F(ShowLog, UnwritableDirectoryIsReportedOnceWithItsName) {
    const std::string missing = dir_ + "gone/";
    log::io_log_init(true, missing.c_str());
    EXPECT_EQ(log::io_log_failure(),
              "Cannot write the diagnostic log in " + missing + ": No such file or directory");
    log::io_log_init(true, dir_.c_str());
    // A later successful init clears the stored failure.
    EXPECT_EQ(log::io_log_failure(), "") << "a working log has no failure";
}

TEST_F(ShowLog, ConsoleCopyCanBeSwitchedOff) {
    log::io_log_init(true, dir_.c_str());
    log::io_log_set_console_enabled(false);
    testing::internal::CaptureStdout();
    EXPECT_EQ(log::io_printf("quiet"), 1);
    // With the console copy off, nothing reaches stdout, but the line still goes to the file.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(Slurp(LogFile()).find("quiet*["), std::string::npos);
}

TEST_F(ShowLog, RemovedFileIsOpenedAgain) {
    log::io_log_init(true, dir_.c_str());
    log::io_log_set_console_enabled(false);
    // Deletes the file while the log still has it open; later lines must land in a new file at the
    // same path.
    ASSERT_EQ(unlink(LogFile().c_str()), 0);
    // The file is checked at most once a second (of the wall clock): write
    // until it is back, for as long as a loaded machine may need.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool back = false;
    for (int i = 0; !back && std::chrono::steady_clock::now() < giveUp; ++i) {
        log::io_printf("line %d", i);
        back = Slurp(LogFile()).find("line ") != std::string::npos;
        if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(back) << "the log went on in a new file of the same name";
}

}  // namespace
