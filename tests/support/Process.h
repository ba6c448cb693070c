// Child processes for tests: started by PID, output captured to a file,
// stopped by PID. The destructor kills a child that is still running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

class Process {
public:
    // Starts argv[0] (looked up in PATH) with stdout and stderr going to
    // separate files in a fresh temporary directory. `extraEnv` entries
    // ("NAME=value") replace variables of the same name. Throws on failure,
    // and std::logic_error for a system program that scripts/lib/test-tools
    // does not list (Tools.h).
    explicit Process(std::vector<std::string> argv, std::vector<std::string> extraEnv = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    std::string Stdout() const;
    std::string Stderr() const;
    // Polls stdout until it contains `text`.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;
    // Sends a signal.
    void Signal(int sig) const;
    // Waits for the exit; returns the exit status, 128+signal when killed,
    // or -1 on timeout (the child keeps running).
    int Wait(std::chrono::milliseconds timeout);
    bool Running();

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string dir_;
};

// Runs a command to completion (bounded); returns its exit status and fills
// `output` with its stdout.
int RunCommand(const std::vector<std::string>& argv, std::string* output = nullptr,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

std::string ReadFile(const std::string& path);

// Copies a program into a fresh world-readable directory under /tmp, so that
// an ordinary user (nobody) can run it wherever the build tree lives.
// Returns the copy's path.
std::string CopyForAnyUser(const std::string& program);

// A command that runs `program` with `args` as the ordinary user nobody. It
// carries everything it reads with it, so that it works from a clone under a
// directory that nobody cannot enter: a copy of the program, and a copy of a
// sanitizer suppressions file that LSAN_OPTIONS names (`env` then holds the
// rewritten variable); its working directory is /.
struct AnyUserCommand {
    std::vector<std::string> argv;
    std::vector<std::string> env;
};
AnyUserCommand AsNobody(const std::string& program, const std::vector<std::string>& args = {});

// Polls `done` every 10 ms until it holds or the timeout passes.
template <class Pred>
bool Eventually(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace testsupport

#include <thread>

template <class Pred>
bool testsupport::Eventually(Pred done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
