#include "ProcessLog.h"

#include <atomic>
#include <mutex>

namespace processlog {
namespace {

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

Log installed{};
std::atomic<bool> ready{false};
FILE* console = nullptr;  // nullptr: the log's default
bool consoleEnabled = true;

}  // namespace

void Install(const Log& log) {
    std::lock_guard<std::mutex> guard(Lock());
    installed = log;
    if (installed.setConsole != nullptr) installed.setConsole(console);
    if (installed.setConsoleEnabled != nullptr) installed.setConsoleEnabled(consoleEnabled);
    ready.store(true, std::memory_order_release);
}

void SetConsole(FILE* stream, bool enabled) {
    std::lock_guard<std::mutex> guard(Lock());
    console = stream;
    consoleEnabled = enabled;
    if (!ready.load(std::memory_order_acquire)) return;
    if (installed.setConsole != nullptr) installed.setConsole(stream);
    if (installed.setConsoleEnabled != nullptr) installed.setConsoleEnabled(enabled);
}

int Printf(const char* fmt, ...) {
    // Installed before any thread that logs exists (the sources start after
    // they are made): the flag orders the functions' writes before this read.
    if (!ready.load(std::memory_order_acquire) || installed.vprintf == nullptr) return 0;
    va_list args;
    va_start(args, fmt);
    const int written = installed.vprintf(fmt, args);
    va_end(args);
    return written;
}

std::string Failure() {
    if (!ready.load(std::memory_order_acquire) || installed.failure == nullptr) return {};
    return installed.failure();
}

}  // namespace processlog
