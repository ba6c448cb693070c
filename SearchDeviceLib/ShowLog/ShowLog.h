// The engine's diagnostic log.
//
// Switched on or off once, by io_log_init, before any worker thread exists.
// When on, each line is appended to "<dir><yyyy>-<mm>-<dd>-SearchDeviceLog.txt"
// (no separator is added after <dir>) and copied to the console stream
// (standard output unless the host chose another). When off, every call
// returns after one flag test.
//
// Threads: every function may be called from any thread. Each line is
// formatted in buffers on the caller's stack and written with one append
// (O_APPEND, one write), so lines from several threads never mix.
#pragma once

#include <cstdio>
#include <string>

namespace SearchDeviceShowLog {

// Longest line (including CR LF) that any writer produces; longer lines are
// dropped, never cut.
constexpr int kMaxLine = 1023;
// Capacity of the log file path, terminator included.
constexpr int kMaxPath = 4096;

// Sets the enable flag and, with a non-null path, the log file path (date of
// this call), and writes the start line. Returns 1 when the log was switched
// on with a path, else 0. A directory whose dated path would not fit in
// kMaxPath leaves the log without a file (returns 0).
int io_log_init(bool enable, const char* path);

// Stands where a directory would be created: the directory must exist.
void io_log_path_create(const char* path);

// Formats the message and writes "<msg>*[dd::hh:mm:ss]\r\n". Returns 1 when a
// line was produced (even if the file could not be opened), else 0: log off,
// null or empty message, or a message longer than 1006 characters.
int io_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// As io_printf, with "[--<time of day>--]*<msg>\r\n".
int io_printf_time(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes "[a]:b(n): c\r\n" to the file only. Returns 1 when written.
int io_log(const char* a, const char* b, int n, const char* c);

// Local time of day with microseconds, e.g. "14:05:09.123456".
std::string get_curtime();

// Writes the closing line; leaves the log switched on.
void io_log_exit();

// Where the console copy of each line goes (default: stdout). A host that
// keeps stdout for results points this at stderr; call before io_log_init.
void io_log_set_console(FILE* stream);

// The file path in use ("" when none). For tests and diagnostics.
std::string io_log_current_path();

}  // namespace SearchDeviceShowLog
