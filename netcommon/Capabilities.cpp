#include "Capabilities.h"

#include <dirent.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_dropped{0};
std::atomic<int> g_failed{0};

// capset with all sets empty, for the calling thread. A raw system call:
// async-signal-safe, and glibc offers no wrapper.
bool ClearOwnSets() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capset, &header, data) == 0;
}

void OnDropSignal(int) {
    const int saved = errno;
    (ClearOwnSets() ? g_dropped : g_failed).fetch_add(1);
    errno = saved;
}

std::vector<pid_t> OtherThreads() {
    std::vector<pid_t> tids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return tids;
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    while (const dirent* entry = readdir(dir)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (tid > 0 && tid != self) tids.push_back(tid);
    }
    closedir(dir);
    return tids;
}

}  // namespace

bool DropAllCapabilities(std::string& error) {
    error.clear();
    if (!ClearOwnSets()) error = std::string("capset: ") + std::strerror(errno);

    // A real-time signal that neither glibc nor the toolkits use; handlers
    // are restartable, so a thread blocked in a receive goes on receiving.
    const int sig = SIGRTMIN + 5;
    struct sigaction action {
    }, previous{};
    action.sa_handler = OnDropSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, &previous);
    g_dropped = 0;
    g_failed = 0;
    int asked = 0;
    for (const pid_t tid : OtherThreads()) {
        if (syscall(SYS_tgkill, getpid(), tid, sig) == 0) ++asked;  // a thread that ended is fine
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (g_dropped.load() + g_failed.load() < asked && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sigaction(sig, &previous, nullptr);
    if (g_failed.load() > 0) {
        error = "a thread could not give up its capabilities";
    } else if (g_dropped.load() < asked) {
        error = "a thread did not answer (it blocks the signal)";
    }
    return error.empty();
}
