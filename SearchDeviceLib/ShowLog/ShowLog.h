// The engine's diagnostic log.
//
// Switched on or off once, by io_log_init, before any worker thread exists.
// When on, each line is appended to "<dir><yyyy>-<mm>-<dd>-SearchDeviceLog.txt"
// (no separator is added after <dir>; the date is today's, so a log that runs
// past midnight moves on to the next day's file) and copied to the console
// stream (standard output unless the host chose another, or none). When off,
// every call returns after one flag test.
//
// Untrusted text: every line is passed through SafeText before it is
// written, so text that a device sent (an id, an address) can never act on
// the terminal that shows the console copy or a later `cat` of the file. A
// CR LF that the format string itself ends with is kept.
//
// Bounded: each day's file stops growing at a cap (32 MiB unless
// NASFINDER_LOG_MAX_BYTES, read by io_log_init, or io_log_set_max_bytes says
// otherwise). The first line that would pass the cap is replaced by one
// "------Log Full-------" line; later lines go to the console copy only.
//
// Threads: every function may be called from any thread. The file stays
// open between lines; each line is written with one append (O_APPEND, one
// write) under one lock, so lines from several threads never mix. At most
// once a second a writer checks whether the date in the name has changed or
// the file was removed or renamed, and opens the right file again.
//
// Batches: a thread that handles a stream of datagrams may collect its lines
// (io_log_batch_begin) and write them with one append at points it chooses
// (io_log_flush): the receive loops flush once the sender of a datagram is
// logged and again before they block, so a line waits at most for the
// handling of one datagram and nothing is held back while a thread sleeps.
// A batch holds whole lines only, so lines of several threads still never
// mix; the cap is applied line by line as without a batch.
//
// Failures: when the file cannot be opened or written, the log goes on
// without it (the console copy stays) and io_log_failure says why, naming the
// directory, so that a host can tell the user once.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace SearchDeviceShowLog {

// Longest line (including CR LF) that any writer produces; longer lines are
// dropped, never cut.
constexpr int kMaxLine = 1023;
// Capacity of the log file path, terminator included.
constexpr int kMaxPath = 4096;
// Default cap of one day's file.
constexpr uint64_t kDefaultMaxBytes = 32ull * 1024 * 1024;

// Sets the enable flag and, with a non-null path, the log file path (date of
// this call), and writes the start line. Returns 1 when the log was switched
// on with a path, else 0. A directory whose dated path would not fit in
// kMaxPath leaves the log without a file (returns 0).
int io_log_init(bool enable, const char* path);

// Stands where a directory would be created: the directory must exist.
void io_log_path_create(const char* path);

// Formats the message and writes "<msg>*[dd::hh:mm:ss]\r\n". Returns 1 when a
// line was produced (even if the file could not be written), else 0: log
// off, null or empty message, or a line longer than kMaxLine once escaped.
int io_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// io_printf with its arguments in a va_list (processlog::Log's vprintf).
int io_vprintf(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

// As io_printf, with "[--<time of day>--]*<msg>\r\n".
int io_printf_time(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes "[a]:b(n): c\r\n" to the file only. Returns 1 when written.
int io_log(const char* a, const char* b, int n, const char* c);

// Local time of day with microseconds, e.g. "14:05:09.123456".
std::string get_curtime();

// This thread's lines are collected until io_log_flush (see "Batches").
void io_log_batch_begin();
// Writes this thread's collected lines, if any, with one append (and one
// console write). Cheap when there is nothing to write or the log is off.
void io_log_flush();
// Flushes and ends this thread's batch; later lines are written one by one.
void io_log_batch_end();

// Writes the closing line; leaves the log switched on.
void io_log_exit();

// Where the console copy of each line goes (default: stdout; nullptr restores
// stdout). The copy is flushed line by line only when the stream is a
// terminal. Call before io_log_init.
void io_log_set_console(FILE* stream);
// Switches the console copy on (default) or off. Call before io_log_init.
void io_log_set_console_enabled(bool enabled);

// The cap of one day's file in bytes (0: the default). Overrides the
// environment; takes effect for the file in use at once.
void io_log_set_max_bytes(uint64_t maxBytes);

// The file path in use ("" when none). For tests and diagnostics.
std::string io_log_current_path();

// "" while the log file works; otherwise the first failure, as a sentence
// for a person that names the directory, e.g. "Cannot write the diagnostic
// log in /var/log/x/: Permission denied". Stays set until io_log_init.
std::string io_log_failure();

}  // namespace SearchDeviceShowLog
