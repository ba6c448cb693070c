// Runs nasfinder-shares (or any helper with its command line: one IPv4
// address) once per box, a few at once, each contained: no capability gained
// on exec, an empty environment (no home, user or credential cache), limits on
// memory, descriptors and processor time, killed after a hard timeout, its
// output cut at a size. Whatever the helpers do, RunHelpers returns within
// `total` (plus the moments a killed process takes to be reaped).
//
// One exception to "no capability gained on exec": a caller that runs as
// root without CAP_SETUID and CAP_SETGID (a front end started as root gives
// up its capabilities once its search sockets are bound) starts its helpers
// without no-new-privileges, so that the exec gives them the capabilities to
// leave root; a helper must then leave root first thing and set
// no-new-privileges itself, as nasfinder-shares does (Sandbox.h). A root
// caller that still holds those two capabilities passes them on under
// no-new-privileges.
//
// Threads: call from any one thread; it blocks while the helpers run and
// shares nothing with other threads. Every process it starts is reaped
// before it returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace details {

struct Limits {
    std::chrono::milliseconds perBox{6000};  // then the helper is killed
    // More: killed, the rest dropped. The last line of defence: a helper
    // keeps within it on its own (HelperOutput.h has the arithmetic).
    size_t maxOutputBytes = 1024 * 1024;
    uint64_t memoryBytes = 1024ull << 20;  // address space; 0: no limit
    uint64_t openFiles = 64;
    uint64_t cpuSeconds = 6;
};

struct RunOptions {
    std::string helper;  // the program's path
    size_t parallel = 4;
    Limits limits;
    std::chrono::milliseconds total{9000};
    // Set from another thread: every helper is killed and RunHelpers returns
    // within about 100 ms (a window closing). May be null.
    const std::atomic<bool>* cancel = nullptr;
};

struct HelperRun {
    std::string output;    // what it printed, at most maxOutputBytes
    bool killed = false;   // by the per-box timeout, the total or a flood
    bool flooded = false;  // it printed more than maxOutputBytes
    int status = -1;       // exit status, 128+signal; -1: could not start
};

// One run for each address that was started before `total` ran out (the
// others are missing from the result).
std::map<std::string, HelperRun> RunHelpers(const std::vector<std::string>& addresses,
                                            const RunOptions& options);

}  // namespace details
