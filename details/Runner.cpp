#include "Runner.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace details {
namespace {

using Clock = std::chrono::steady_clock;

struct Child {
    std::string address;
    pid_t pid = -1;
    int fd = -1;  // its standard output; -1 once at its end
    Clock::time_point deadline;
};

void SetLimit(int resource, uint64_t value) {
    const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
    setrlimit(resource, &limit);
}

// Whether this process runs as root without the capabilities that leave
// root (CAP_SETUID and CAP_SETGID, permitted): a front end that gave up its
// capabilities after its start. No-new-privileges would then keep them from
// its helpers too, and a helper could not leave root.
bool RootWithoutSetId() {
    if (getuid() != 0 && geteuid() != 0) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) return true;
    const uint32_t setId = (1u << CAP_SETUID) | (1u << CAP_SETGID);
    return (data[0].permitted & setId) != setId;
}

// Between fork and exec only async-signal-safe calls: the caller's process
// has other threads.
[[noreturn]] void BecomeHelper(const std::vector<char*>& argv, int out, const Limits& limits,
                               bool noNewPrivileges) {
    char* const noEnvironment[] = {nullptr};
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
        dup2(null, STDERR_FILENO) < 0) {
        _exit(127);
    }
    // Nothing of the front end's (its sockets, its log) reaches the helper.
    syscall(SYS_close_range, 3u, ~0u, 0u);
    if (limits.memoryBytes != 0) SetLimit(RLIMIT_AS, limits.memoryBytes);
    SetLimit(RLIMIT_NOFILE, limits.openFiles);
    SetLimit(RLIMIT_CPU, limits.cpuSeconds);
    SetLimit(RLIMIT_CORE, 0);
    // An exec as root would grant every capability again; with no new
    // privileges it grants none the caller gave up. Unless the caller is
    // root without the means to leave it: then the exec's capabilities are
    // what lets the helper leave root, which it does first (Runner.h).
    if (noNewPrivileges) prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    execve(argv[0], argv.data(), noEnvironment);
    _exit(127);
}

bool Start(const std::string& helper, Child& child, const Limits& limits, bool noNewPrivileges) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    std::string program = helper, address = child.address;
    const std::vector<char*> argv = {program.data(), address.data(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) BecomeHelper(argv, pipeFds[1], limits, noNewPrivileges);
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return false;
    }
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    child.pid = pid;
    child.fd = pipeFds[0];
    child.deadline = Clock::now() + limits.perBox;
    return true;
}

int Reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Kills the helper and whatever it started (its own process group).
void Kill(Child& child, HelperRun& run) {
    kill(-child.pid, SIGKILL);
    kill(child.pid, SIGKILL);
    run.killed = true;
}

// Reads what is there; false at the end of its output.
bool Drain(Child& child, HelperRun& run, size_t maxBytes) {
    char buf[16384];
    for (;;) {
        const ssize_t n = read(child.fd, buf, sizeof buf);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        const size_t room = maxBytes - run.output.size();
        run.output.append(buf, std::min(room, static_cast<size_t>(n)));
        if (static_cast<size_t>(n) > room) {
            run.flooded = true;
            Kill(child, run);
            return false;
        }
    }
}

void Finish(Child& child, HelperRun& run) {
    if (child.fd >= 0) close(child.fd);
    child.fd = -1;
    // A helper that closed its output is at its end; one still running after
    // that is killed rather than waited for.
    if (waitpid(child.pid, &run.status, WNOHANG) == child.pid) {
        run.status = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : 128 + WTERMSIG(run.status);
        return;
    }
    const auto end = Clock::now() + std::chrono::milliseconds(200);
    int status = 0;
    while (Clock::now() < std::min(end, child.deadline)) {
        if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return;
        }
        usleep(5000);
    }
    Kill(child, run);
    run.status = Reap(child.pid);
}

}  // namespace

std::map<std::string, HelperRun> RunHelpers(const std::vector<std::string>& addresses,
                                            const RunOptions& options) {
    std::map<std::string, HelperRun> runs;
    const Clock::time_point end = Clock::now() + options.total;
    std::vector<Child> running;
    size_t next = 0;
    const bool noNewPrivileges = !RootWithoutSetId();
    const size_t parallel = std::max<size_t>(1, options.parallel);
    while (next < addresses.size() || !running.empty()) {
        const Clock::time_point now = Clock::now();
        const bool over = now >= end || (options.cancel != nullptr && options.cancel->load());
        while (!over && next < addresses.size() && running.size() < parallel) {
            Child child;
            child.address = addresses[next++];
            HelperRun& run = runs[child.address];
            if (Start(options.helper, child, options.limits, noNewPrivileges)) {
                child.deadline = std::min(child.deadline, end);
                running.push_back(child);
            } else {
                run.status = -1;
            }
        }
        if (over) next = addresses.size();
        // Out of time: killed, with what they printed so far.
        for (auto it = running.begin(); it != running.end();) {
            if (now < it->deadline && !over) {
                ++it;
                continue;
            }
            HelperRun& run = runs[it->address];
            Kill(*it, run);
            Drain(*it, run, options.limits.maxOutputBytes);
            close(it->fd);
            run.status = Reap(it->pid);
            it = running.erase(it);
        }
        if (running.empty()) continue;
        std::vector<pollfd> fds;
        // A cancel is looked at every 100 ms.
        Clock::time_point wake =
            options.cancel != nullptr ? std::min(end, now + std::chrono::milliseconds(100)) : end;
        for (const Child& c : running) {
            fds.push_back({c.fd, POLLIN, 0});
            wake = std::min(wake, c.deadline);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now);
        poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(1, wait.count() + 1)));
        for (size_t i = running.size(); i-- > 0;) {
            if (fds[i].revents == 0) continue;
            HelperRun& run = runs[running[i].address];
            if (Drain(running[i], run, options.limits.maxOutputBytes)) continue;
            Finish(running[i], run);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return runs;
}

}  // namespace details
