/*
 * Runs helper commands as child processes, with standard input from /dev/null and standard output
 * and error in files of a temporary directory per Process, and reads those files back as text.
 * Running reaps the child without blocking and keeps its status. Wait and WaitForOutput poll
 * through Eventually, and the destructor kills a child still running before it removes the
 * directory. AsNobody prepares a command that runs as user 65534 from a copy that user can read,
 * carrying the sanitizer options along.
 */
#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Tools.h"

extern char** environ;

namespace testsupport {

// A file that cannot be opened or is empty gives "".
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string CopyForAnyUser(const std::string& program) {
    char tmpl[] = "/tmp/nasfinder-any-XXXXXX";
    // mkdtemp makes a fresh directory only this user can enter. The chmod 0755 below opens it and
    // the copy to every user.
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::string dir = tmpl;
    // When the path has no '/', rfind gives npos and npos + 1 is 0, so the whole name is used.
    const std::string copy = dir + "/" + program.substr(program.rfind('/') + 1);
    if (RunCommand({"cp", program, copy}) != 0 || RunCommand({"chmod", "0755", dir, copy}) != 0) {
        throw std::runtime_error("cannot copy " + program);
    }
    return copy;
}

// The sanitizer options in `variable` with their suppressions file copied
// next to the program, where another user can read it (a clone may sit in a
// directory that only its owner can enter). "" when the variable is unset.
std::string OptionsForAnyUser(const char* variable, const std::string& dir) {
    const char* value = std::getenv(variable);
    if (value == nullptr) return "";
    std::string options = value;
    const std::string key = "suppressions=";
    const size_t at = options.find(key);
    if (at != std::string::npos) {
        const size_t begin = at + key.size();
        // Options are split by spaces or colons. When none follows, `end` is npos and the file
        // runs to the end. For example, "suppressions=/a/b.supp:x=1" becomes "suppressions=" plus
        // dir, "/b.supp:x=1".
        const size_t end = options.find_first_of(" :", begin);
        const std::string file = options.substr(begin, end - begin);
        const std::string local = dir + "/" + file.substr(file.rfind('/') + 1);
        if (RunCommand({"cp", file, local}) != 0 || RunCommand({"chmod", "0644", local}) != 0) {
            throw std::runtime_error("cannot copy " + file);
        }
        options.replace(begin, end - begin, local);
    }
    return std::string(variable) + "=" + options;
}

AnyUserCommand AsNobody(const std::string& program, const std::vector<std::string>& args) {
    AnyUserCommand cmd;
    const std::string copy = CopyForAnyUser(program);
    const std::string dir = copy.substr(0, copy.rfind('/'));
    // setpriv sets real and effective user and group ids to 65534 and clears supplementary groups.
    // env -C / starts the program in the root directory, so a working directory that user cannot
    // enter does not stop it.
    cmd.argv = {
        "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "env", "-C", "/",
        copy};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    // Only the variables that are set are passed on.
    for (const char* variable : {"LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const std::string entry = OptionsForAnyUser(variable, dir);
        if (!entry.empty()) cmd.env.push_back(entry);
    }
    return cmd;
}

namespace {

std::string EnvName(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

}  // namespace

Process::Process(std::vector<std::string> argv, std::vector<std::string> extraEnv) {
    // A refused program throws before any temporary directory exists.
    CheckListed(argv);
    char tmpl[] = "/tmp/nasfinder-proc-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> envStore;
    // An inherited entry is dropped when extraEnv names the same variable, and the extra entries
    // follow. With "A=1" inherited and "A=2" given, the child sees only "A=2".
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& x : extraEnv) replaced = replaced || EnvName(x) == EnvName(entry);
        if (!replaced) envStore.push_back(entry);
    }
    for (const std::string& e : extraEnv) envStore.push_back(e);
    std::vector<char*> env;
    for (std::string& e : envStore) env.push_back(e.data());
    env.push_back(nullptr);
    // posix_spawnp looks up args[0] in PATH and returns an error number itself rather than setting
    // errno.
    const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

Process::~Process() {
    // Running reaps an ended child. A live one is killed and waited for, up to five seconds, so it
    // does not outlive the test or become a zombie.
    if (Running()) {
        kill(pid_, SIGKILL);
        Wait(std::chrono::seconds(5));
    }
    const std::string rm = "rm -rf '" + dir_ + "'";
    if (std::system(rm.c_str()) != 0) { /* a leftover temp dir is harmless */
    }
}

std::string Process::Stdout() const {
    return ReadFile(dir_ + "/out");
}
std::string Process::Stderr() const {
    return ReadFile(dir_ + "/err");
}

bool Process::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
    return Eventually([&] { return Stdout().find(text) != std::string::npos; }, timeout);
}

void Process::Signal(int sig) const {
    if (pid_ > 0) kill(pid_, sig);
}

bool Process::Running() {
    // status_ stays -1 until the child is reaped. After that, waitpid is never called again for
    // this pid.
    if (pid_ <= 0 || status_ != -1) return false;
    int st = 0;
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == 0) return true;
    // An exit gives its code, and a signal gives 128 plus its number, as shells report it: SIGKILL
    // gives 137. A failing waitpid gives 255.
    status_ = r == pid_ ? (WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)) : 255;
    return false;
}

int Process::Wait(std::chrono::milliseconds timeout) {
    Eventually([this] { return !Running(); }, timeout);
    // Running is asked once more because Eventually's own result is not kept. -1 means still
    // running when the time ran out.
    return Running() ? -1 : status_;
}

int RunCommand(const std::vector<std::string>& argv, std::string* output,
               std::chrono::milliseconds timeout) {
    Process p(argv);
    const int rc = p.Wait(timeout);
    // The output is read even after a timeout. Leaving the function then runs the destructor,
    // which kills a child still running.
    if (output != nullptr) *output = p.Stdout();
    return rc;
}

}  // namespace testsupport
