#include "ShowLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace SearchDeviceShowLog {
namespace {

// Written only by io_log_init, which runs before any worker thread exists;
// atomics keep concurrent readers well-defined if a host breaks that rule.
std::atomic<bool> g_bLogEnable{false};
char io_log_path[kMaxPath];
std::atomic<FILE*> g_console{nullptr};

bool LogActive() {
    return g_bLogEnable.load(std::memory_order_relaxed) && io_log_path[0] != '\0';
}

bool LocalNow(struct tm& out) {
    const time_t now = time(nullptr);
    return localtime_r(&now, &out) != nullptr;
}

// One open, one write of the whole line, one close: O_APPEND makes the write
// land whole at the end of the file even with several writers.
bool AppendToFile(const char* line, size_t len) {
    const int fd = ::open(io_log_path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, line, len) == static_cast<ssize_t>(len);
    ::close(fd);
    return ok;
}

void CopyToConsole(const char* line, size_t len) {
    FILE* out = g_console.load(std::memory_order_relaxed);
    if (out == nullptr) out = stdout;
    // fwrite, never printf: a '%' that came in through an argument stays text.
    fwrite(line, 1, len, out);
    fflush(out);
}

void WriteLine(const char* line, size_t len) {
    AppendToFile(line, len);
    CopyToConsole(line, len);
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

    char line[kMaxLine + 1];
    int len;
    if (stamp == Stamp::DayAndTime) {
        struct tm now {};
        LocalNow(now);
        len = snprintf(line, sizeof line, "%s*[%02d::%02d:%02d:%02d]\r\n", message, now.tm_mday,
                       now.tm_hour, now.tm_min, now.tm_sec);
    } else {
        len = snprintf(line, sizeof line, "[--%s--]*%s\r\n", get_curtime().c_str(), message);
    }
    if (len < 1 || len > kMaxLine) return 0;
    WriteLine(line, static_cast<size_t>(len));
    return 1;
}

}  // namespace

int io_log_init(bool enable, const char* path) {
    g_bLogEnable.store(enable, std::memory_order_relaxed);
    std::memset(io_log_path, 0, sizeof io_log_path);
    if (!enable || path == nullptr) return 0;

    struct tm now {};
    if (!LocalNow(now)) return 0;
    char name[64];
    snprintf(name, sizeof name, "%02d-%02d-%02d-%s", now.tm_year + 1900, now.tm_mon + 1,
             now.tm_mday, "SearchDeviceLog.txt");

    const size_t dirLen = strnlen(path, kMaxPath);
    if (dirLen + std::strlen(name) >= sizeof io_log_path) return 0;  // would not fit: no file
    std::memcpy(io_log_path, path, dirLen);
    io_log_path_create(io_log_path);
    std::strcat(io_log_path, name);

    static const char kStart[] = "------Start Log System-------\r\n";
    AppendToFile(kStart, sizeof kStart - 1);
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
    const int len = snprintf(line, sizeof line, "[%s]:%s(%d): %s\r\n", a, b, n, c);
    if (len < 1 || len > kMaxLine) return 0;
    return AppendToFile(line, static_cast<size_t>(len)) ? 1 : 0;
}

std::string get_curtime() {
    const std::string stamp =
        boost::posix_time::to_iso_extended_string(boost::posix_time::microsec_clock::local_time());
    const size_t t = stamp.find('T');
    return t == std::string::npos ? stamp : stamp.substr(t + 1);
}

void io_log_exit() {
    if (!LogActive()) return;
    static const char kExit[] = "------Exit Log System-------\r\n";
    AppendToFile(kExit, sizeof kExit - 1);
}

void io_log_set_console(FILE* stream) {
    g_console.store(stream, std::memory_order_relaxed);
}

std::string io_log_current_path() {
    return io_log_path;
}

}  // namespace SearchDeviceShowLog
