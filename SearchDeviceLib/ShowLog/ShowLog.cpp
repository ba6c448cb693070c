#include "ShowLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "netcommon/SafeText.h"

namespace SearchDeviceShowLog {
namespace {

constexpr std::string_view kFullLine = "------Log Full-------\r\n";

// Written only by io_log_init, which runs before any worker thread exists;
// atomics keep concurrent readers well-defined if a host breaks that rule.
std::atomic<bool> g_bLogEnable{false};
std::atomic<bool> g_hasPath{false};

// Everything about the file and the console copy, under one lock. Each line
// is one write, so holding the lock across it costs nothing that the kernel's
// own inode lock would not cost anyway, and no thread can write into a
// descriptor that another is closing.
struct LogState {
    std::mutex lock;
    std::string dir;   // the prefix as the host gave it
    std::string path;  // the dated file in use ("" when none)
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t size = 0;
    bool full = false;
    time_t lastCheck = 0;
    uint64_t maxBytes = kDefaultMaxBytes;
    uint64_t maxOverride = 0;  // io_log_set_max_bytes; 0: environment or default
    std::string failure;
    FILE* console = nullptr;  // nullptr: stdout
    bool consoleEnabled = true;
    int consoleIsTty = -1;  // -1: not asked yet (isatty costs a system call)
};

// A thread's collected lines: their bytes back to back and each one's length,
// so that the cap can still be applied line by line.
struct Batch {
    bool active = false;
    std::string bytes;
    std::vector<uint16_t> lengths;
};
thread_local Batch t_batch;

LogState& State() {
    static LogState state;
    return state;
}

bool LogActive() {
    return g_bLogEnable.load(std::memory_order_relaxed) &&
           g_hasPath.load(std::memory_order_relaxed);
}

bool LocalTime(time_t when, struct tm& out) {
    return localtime_r(&when, &out) != nullptr;
}

std::string DatedPath(const std::string& dir, const struct tm& day) {
    char name[64];
    snprintf(name, sizeof name, "%02d-%02d-%02d-%s", day.tm_year + 1900, day.tm_mon + 1,
             day.tm_mday, "SearchDeviceLog.txt");
    return dir + name;
}

uint64_t MaxBytesFromEnvironment() {
    const char* text = std::getenv("NASFINDER_LOG_MAX_BYTES");
    if (text == nullptr || *text == '\0') return kDefaultMaxBytes;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return (*end == '\0' && value > 0) ? value : kDefaultMaxBytes;
}

// Keeps the first failure only: the host tells the user once.
void NoteFailure(LogState& s, int error) {
    if (!s.failure.empty()) return;
    s.failure = "Cannot write the diagnostic log in " + s.dir + ": " + std::strerror(error);
}

void CloseFile(LogState& s) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
}

void OpenFile(LogState& s) {
    CloseFile(s);
    s.full = false;
    s.size = 0;
    const int fd = ::open(s.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        NoteFailure(s, errno);
        if (fd >= 0) ::close(fd);
        return;
    }
    s.fd = fd;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = static_cast<uint64_t>(st.st_size);
}

// At most once a second: the next day's file, or the same name again when
// the file was removed or renamed (log rotation, a user cleaning up).
void CheckFile(LogState& s, time_t now) {
    if (now == s.lastCheck) return;
    s.lastCheck = now;
    struct tm day {};
    if (!LocalTime(now, day)) return;
    std::string path = DatedPath(s.dir, day);
    if (path != s.path) {
        s.path = std::move(path);
        OpenFile(s);
        return;
    }
    struct stat st {};
    if (s.fd < 0 || ::stat(s.path.c_str(), &st) != 0 || st.st_ino != s.ino || st.st_dev != s.dev) {
        OpenFile(s);
    }
}

bool WriteAll(LogState& s, std::string_view text) {
    const ssize_t n = ::write(s.fd, text.data(), text.size());
    if (n == static_cast<ssize_t>(text.size())) {
        s.size += text.size();
        return true;
    }
    NoteFailure(s, n < 0 ? errno : ENOSPC);
    return false;
}

// One line to the file, within the day's cap. Caller holds the lock.
bool AppendLocked(LogState& s, std::string_view line) {
    if (s.fd < 0 || s.full) return false;
    if (s.size + line.size() + kFullLine.size() > s.maxBytes) {
        s.full = true;
        if (s.size + kFullLine.size() <= s.maxBytes) WriteAll(s, kFullLine);
        return false;
    }
    return WriteAll(s, line);
}

bool AppendToFile(std::string_view line) {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    CheckFile(s, time(nullptr));
    return AppendLocked(s, line);
}

bool ConsoleIsTty(LogState& s, FILE* out) {
    if (s.consoleIsTty < 0) s.consoleIsTty = isatty(fileno(out)) == 1 ? 1 : 0;
    return s.consoleIsTty == 1;
}

void CopyToConsole(LogState& s, std::string_view text) {
    if (!s.consoleEnabled) return;
    FILE* out = s.console != nullptr ? s.console : stdout;
    // fwrite, never printf: a '%' that came in through an argument stays text.
    fwrite(text.data(), 1, text.size(), out);
    // A pipe or file gets whole buffers; only a person watching needs each line.
    if (ConsoleIsTty(s, out)) fflush(out);
}

// The lines of a batch that fit under the cap, written with one append.
// Caller holds the lock.
void AppendBatchLocked(LogState& s, const Batch& b) {
    if (s.fd < 0 || s.full) return;
    if (s.size + b.bytes.size() + kFullLine.size() <= s.maxBytes) {
        WriteAll(s, b.bytes);
        return;
    }
    // The cap falls inside the batch: the lines before it, then the full line.
    size_t fits = 0;
    for (uint16_t len : b.lengths) {
        if (s.size + fits + len + kFullLine.size() > s.maxBytes) break;
        fits += len;
    }
    if (fits > 0 && !WriteAll(s, std::string_view(b.bytes).substr(0, fits))) return;
    s.full = true;
    if (s.size + kFullLine.size() <= s.maxBytes) WriteAll(s, kFullLine);
}

void WriteLine(std::string_view line) {
    if (t_batch.active) {
        t_batch.bytes.append(line);
        t_batch.lengths.push_back(static_cast<uint16_t>(line.size()));
        return;
    }
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    CheckFile(s, time(nullptr));
    AppendLocked(s, line);
    CopyToConsole(s, line);
}

// "*[dd::hh:mm:ss]\r\n" for now, formatted once a second per thread.
std::string_view DayAndTimeStamp() {
    thread_local time_t cachedSecond = -1;
    thread_local char stamp[32];
    thread_local size_t stampLen = 0;
    const time_t now = time(nullptr);
    if (now != cachedSecond) {
        struct tm local {};
        LocalTime(now, local);
        const int n = snprintf(stamp, sizeof stamp, "*[%02d::%02d:%02d:%02d]\r\n", local.tm_mday,
                               local.tm_hour, local.tm_min, local.tm_sec);
        stampLen = n > 0 && static_cast<size_t>(n) < sizeof stamp ? static_cast<size_t>(n) : 0;
        cachedSecond = now;
    }
    return std::string_view(stamp, stampLen);
}

// True when SafeText would change nothing: the common case of a line made
// of the engine's own words, numbers and addresses.
bool AlreadySafe(std::string_view text) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F || c == '\\') return false;
    }
    return true;
}

// The formatted message made safe, keeping a CR LF that the format string
// itself ends with (one line of the log carries its own).
std::string EscapedMessage(const char* fmt, std::string_view message) {
    const size_t fmtLen = std::strlen(fmt);
    const bool ownCrLf = fmtLen >= 2 && std::strcmp(fmt + fmtLen - 2, "\r\n") == 0 &&
                         message.size() >= 2 && message.substr(message.size() - 2) == "\r\n";
    if (!ownCrLf) return SafeText(message);
    return SafeText(message.substr(0, message.size() - 2)) + "\r\n";
}

enum class Stamp { DayAndTime, TimeOfDay };

// Formats the message, wraps it in its line and writes the line whole.
// Returns 1 when a line was produced; 0 when the message is empty, failed, or
// the line would not fit (it is dropped, never cut).
__attribute__((format(printf, 1, 0))) int FormatAndWrite(const char* fmt, va_list args,
                                                         Stamp stamp) {
    char message[kMaxLine + 1];
    const int msgLen = vsnprintf(message, sizeof message, fmt, args);
    if (msgLen < 1 || msgLen > kMaxLine) return 0;
    const std::string_view raw(message, static_cast<size_t>(msgLen));
    std::string escaped;
    std::string_view safe = raw;
    if (!AlreadySafe(raw)) {
        escaped = EscapedMessage(fmt, raw);
        safe = escaped;
    }

    char line[kMaxLine + 1];
    size_t len = 0;
    if (stamp == Stamp::DayAndTime) {
        const std::string_view tail = DayAndTimeStamp();
        if (safe.size() + tail.size() > static_cast<size_t>(kMaxLine)) return 0;
        std::memcpy(line, safe.data(), safe.size());
        std::memcpy(line + safe.size(), tail.data(), tail.size());
        len = safe.size() + tail.size();
    } else {
        const int n = snprintf(line, sizeof line, "[--%s--]*%.*s\r\n", get_curtime().c_str(),
                               static_cast<int>(safe.size()), safe.data());
        if (n < 1 || n > kMaxLine) return 0;
        len = static_cast<size_t>(n);
    }
    WriteLine(std::string_view(line, len));
    return 1;
}

}  // namespace

int io_log_init(bool enable, const char* path) {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    g_bLogEnable.store(enable, std::memory_order_relaxed);
    g_hasPath.store(false, std::memory_order_relaxed);
    CloseFile(s);
    s.dir.clear();
    s.path.clear();
    s.failure.clear();
    if (!enable || path == nullptr) return 0;

    const time_t now = time(nullptr);
    struct tm day {};
    if (!LocalTime(now, day)) return 0;
    const std::string dir(path, strnlen(path, kMaxPath));
    const std::string dated = DatedPath(dir, day);
    if (dated.size() >= static_cast<size_t>(kMaxPath)) return 0;  // would not fit: no file
    io_log_path_create(dir.c_str());
    s.dir = dir;
    s.path = dated;
    s.lastCheck = now;
    s.maxBytes = s.maxOverride != 0 ? s.maxOverride : MaxBytesFromEnvironment();
    OpenFile(s);
    g_hasPath.store(true, std::memory_order_relaxed);

    static constexpr std::string_view kStart = "------Start Log System-------\r\n";
    AppendLocked(s, kStart);
    return 1;
}

void io_log_path_create(const char* /*path*/) {}

int io_printf(const char* fmt, ...) {
    if (!LogActive() || fmt == nullptr) return 0;  // the whole cost when the log is off
    va_list args;
    va_start(args, fmt);
    const int written = FormatAndWrite(fmt, args, Stamp::DayAndTime);
    va_end(args);
    return written;
}

int io_vprintf(const char* fmt, va_list args) {
    if (!LogActive() || fmt == nullptr) return 0;
    return FormatAndWrite(fmt, args, Stamp::DayAndTime);
}

int io_printf_time(const char* fmt, ...) {
    if (!LogActive() || fmt == nullptr) return 0;
    va_list args;
    va_start(args, fmt);
    const int written = FormatAndWrite(fmt, args, Stamp::TimeOfDay);
    va_end(args);
    return written;
}

int io_log(const char* a, const char* b, int n, const char* c) {
    if (!LogActive() || a == nullptr || b == nullptr || c == nullptr) return 0;
    char line[kMaxLine + 1];
    const int len = snprintf(line, sizeof line, "[%s]:%s(%d): %s\r\n", SafeText(a).c_str(),
                             SafeText(b).c_str(), n, SafeText(c).c_str());
    if (len < 1 || len > kMaxLine) return 0;
    return AppendToFile(std::string_view(line, static_cast<size_t>(len))) ? 1 : 0;
}

std::string get_curtime() {
    const std::string stamp =
        boost::posix_time::to_iso_extended_string(boost::posix_time::microsec_clock::local_time());
    const size_t t = stamp.find('T');
    return t == std::string::npos ? stamp : stamp.substr(t + 1);
}

void io_log_exit() {
    if (!LogActive()) return;
    AppendToFile("------Exit Log System-------\r\n");
}

void io_log_set_console(FILE* stream) {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.console = stream;
    s.consoleIsTty = -1;
}

void io_log_batch_begin() {
    t_batch.active = true;
}

void io_log_flush() {
    Batch& b = t_batch;
    if (b.bytes.empty()) return;
    {
        LogState& s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        CheckFile(s, time(nullptr));
        AppendBatchLocked(s, b);
        CopyToConsole(s, b.bytes);
    }
    b.bytes.clear();
    b.lengths.clear();
}

void io_log_batch_end() {
    io_log_flush();
    t_batch.active = false;
}

void io_log_set_console_enabled(bool enabled) {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.consoleEnabled = enabled;
}

void io_log_set_max_bytes(uint64_t maxBytes) {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.maxOverride = maxBytes;
    s.maxBytes = maxBytes != 0 ? maxBytes : MaxBytesFromEnvironment();
}

std::string io_log_current_path() {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.path;
}

std::string io_log_failure() {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.failure;
}

}  // namespace SearchDeviceShowLog
