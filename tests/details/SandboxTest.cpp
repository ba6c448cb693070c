// What the helper does to itself before it talks to a box (details/
// Sandbox.h), each case in a child of its own: the calls that would leave the
// process's bounds kill it, calls the filter does not know fail as on an
// older kernel, and what the client library needs still works. Root left for
// nobody, with no way back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/keyctl.h>
#include <linux/netlink.h>
#include <linux/sched.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "details/Sandbox.h"

namespace {

// The three ways a case can end, each matched in the loop below to a code that InChild returns.
enum class Verdict { Killed, Refused, Allowed };

// Runs `setup` then `call` in a child; how the call ended: killed by the
// filter, failed with ENOSYS, or done (any other failure is its own errno,
// as a negative number).
int InChild(const std::function<bool()>& setup, const std::function<long()>& call) {
    // Each case gets a process of its own, so the filter and any kill stay in the child and the
    // test process runs on.
    const pid_t pid = fork();
    if (pid == 0) {
        // A setup that fails exits with 200, which the test reads as the filter not having been
        // installed.
        if (!setup()) _exit(200);
        // Cleared so that the errno read after a failing call is that call's own, not one left
        // behind by setup.
        errno = 0;
        const long rc = call();
        // _exit: no exit-time work (a leak checker's pass) under the filter.
        _exit(rc >= 0 ? 0 : errno == ENOSYS ? 1 : 10 + (errno & 0x7F));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A SIGSYS death is the filter's kill and becomes 1000; any other signal becomes 2000 plus its
    // number, so a crash is never taken for the filter's verdict.
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGSYS ? 1000 : 2000 + WTERMSIG(status);
    // Otherwise the child's code: 0 when the call returned zero or more, 1 for ENOSYS, 10 plus the
    // low seven bits of errno for another failure, 200 for a failed setup.
    return WEXITSTATUS(status);
}

// The setup for every case: installs the syscall filter and reports whether that worked; the error
// text is not looked at.
bool Filter() {
    std::string error;
    return details::InstallSyscallFilter(error);
}

// The body of the thread case returns at once, so that case tests only creating and joining a
// thread.
void* Nothing(void*) {
    return nullptr;
}

TEST(SandboxTest, FilterKillsTheWaysOutAndKeepsWhatTheLibraryNeeds) {
    // Static so the lambdas below, which capture nothing, can name them; process_vm_readv is asked
    // to copy from the parent into this buffer.
    static char buf[16];
    static iovec local{buf, sizeof buf}, remote{buf, sizeof buf};
    // Each row: a name for the trace, a call made once the filter is in place, and how that call
    // should end.
    const struct {
        const char* what;
        std::function<long()> call;
        Verdict want;
    } cases[] = {
        {"execve",
         [] {
             // argv + 1 points at the null pointer, so it also serves as an empty environment.
             char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
             return static_cast<long>(execve("/bin/true", argv, argv + 1));
         },
         Verdict::Killed},
        {"ptrace", [] { return ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); }, Verdict::Killed},
        {"process_vm_readv",
         [] { return static_cast<long>(process_vm_readv(getppid(), &local, 1, &remote, 1, 0)); },
         Verdict::Killed},
        {"mount", [] { return long{mount("none", "/mnt", "tmpfs", 0, nullptr)}; }, Verdict::Killed},
        {"finit_module", [] { return syscall(SYS_finit_module, -1, "", 0); }, Verdict::Killed},
        {"kexec_load", [] { return syscall(SYS_kexec_load, 0, 0, nullptr, 0); }, Verdict::Killed},
        {"bpf", [] { return syscall(SYS_bpf, 0, nullptr, 0); }, Verdict::Killed},
        {"unshare", [] { return long{unshare(CLONE_NEWNET)}; }, Verdict::Killed},
        {"setns", [] { return long{setns(-1, 0)}; }, Verdict::Killed},
        {"clone into a new user namespace",
         [] { return syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, nullptr, nullptr, nullptr, 0); },
         Verdict::Killed},
        {"clone into a new network namespace",
         [] { return syscall(SYS_clone, CLONE_NEWNET | SIGCHLD, nullptr, nullptr, nullptr, 0); },
         Verdict::Killed},
        {"keyctl", [] { return syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, 0, 0); },
         Verdict::Killed},
        {"setuid", [] { return long{setuid(0)}; }, Verdict::Killed},
        {"setresgid", [] { return long{setresgid(0, 0, 0)}; }, Verdict::Killed},
        {"capset", [] { return syscall(SYS_capset, nullptr, nullptr); }, Verdict::Killed},
        {"io_uring_setup", [] { return syscall(SYS_io_uring_setup, 1, nullptr); }, Verdict::Killed},
        {"clone3 (its flags out of sight)", [] { return syscall(SYS_clone3, nullptr, 0); },
         Verdict::Refused},
        {"a raw packet socket", [] { return long{socket(AF_PACKET, SOCK_RAW, 0)}; },
         Verdict::Refused},
        {"netlink other than routing",
         [] { return long{socket(AF_NETLINK, SOCK_RAW, NETLINK_KOBJECT_UEVENT)}; },
         Verdict::Refused},
        {"a key pushed into the terminal", [] { return long{ioctl(0, TIOCSTI, "x")}; },
         Verdict::Refused},
        {"a limit raised",
         [] {
             // Asks for no limit on open files for the calling process, which pid 0 names.
             const rlimit more{RLIM_INFINITY, RLIM_INFINITY};
             return long{prlimit(0, RLIMIT_NOFILE, &more, nullptr)};
         },
         Verdict::Refused},
        {"a signal to another process", [] { return long{kill(getppid(), 0)}; }, Verdict::Refused},
        {"a file removed", [] { return long{unlink("/nonexistent-sandbox-test")}; },
         Verdict::Refused},
        {"a file opened for writing", [] { return long{open("/dev/null", O_WRONLY)}; },
         Verdict::Refused},
        {"a file created",
         [] { return long{open("/tmp/sandbox-test-created", O_RDONLY | O_CREAT, 0600)}; },
         Verdict::Refused},
        {"a file opened to append", [] { return long{open("/dev/null", O_RDONLY | O_APPEND)}; },
         Verdict::Refused},
        {"prctl that makes it dumpable", [] { return long{prctl(PR_SET_DUMPABLE, 1)}; },
         Verdict::Refused},
        {"an IPv4 stream socket", [] { return long{socket(AF_INET, SOCK_STREAM, 0)}; },
         Verdict::Allowed},
        {"an IPv6 datagram socket", [] { return long{socket(AF_INET6, SOCK_DGRAM, 0)}; },
         Verdict::Allowed},
        {"a routing netlink socket",
         [] { return long{socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)}; },
         Verdict::Allowed},
        {"a file read", [] { return long{open("/etc/passwd", O_RDONLY | O_CLOEXEC)}; },
         Verdict::Allowed},
        {"a limit read",
         [] {
             rlimit now{};
             return long{getrlimit(RLIMIT_NOFILE, &now)};
         },
         Verdict::Allowed},
        {"a thread (clone3 refused, clone without a namespace)",
         [] {
             // As the case's name says, clone3 is refused with ENOSYS here, so the thread must be
             // made with a plain clone that carries no namespace flags.
             pthread_t t;
             if (pthread_create(&t, nullptr, Nothing, nullptr) != 0) return -1L;
             return long{pthread_join(t, nullptr)};
         },
         Verdict::Allowed},
        {"a signal to itself", [] { return long{kill(getpid(), 0)}; }, Verdict::Allowed},
    };
    // The filter is installed afresh in a new child for every case, since a child that is killed
    // takes its filter with it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int got = InChild(Filter, c.call);
        // A failed setup stops the test at once, as no verdict after it would mean anything.
        ASSERT_NE(got, 200) << "the filter could not be installed";
        switch (c.want) {
            case Verdict::Killed:
                EXPECT_EQ(got, 1000) << "not killed by the filter";
                break;
            case Verdict::Refused:
                EXPECT_EQ(got, 1) << "not refused with ENOSYS";
                break;
            case Verdict::Allowed:
                EXPECT_EQ(got, 0);
                break;
        }
    }
}

// Run as root (the suite is): the child becomes nobody with no group left,
// its capabilities gone with root, and cannot take root back.
TEST(SandboxTest, RootBecomesNobodyForGood) {
    // Dropping root needs root to start from; otherwise the test is skipped.
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const auto dropped = [] {
        std::string error;
        return details::DropRoot(error);
    };
    // The ids of nobody come from the password database, falling back to 65534 for both when it
    // has no such entry.
    const passwd* pw = getpwnam("nobody");
    const uid_t uid = pw != nullptr ? pw->pw_uid : 65534;
    const gid_t gid = pw != nullptr ? pw->pw_gid : 65534;
    // Runs after the drop: all three user ids and all three group ids must be those of nobody, and
    // the supplementary list must be empty, since getgroups with size 0 returns its count.
    const auto check = [uid, gid] {
        uid_t r, e, s;
        gid_t rg, eg, sg;
        getresuid(&r, &e, &s);
        getresgid(&rg, &eg, &sg);
        const bool nobody = r == uid && e == uid && s == uid && rg == gid && eg == gid &&
                            sg == gid && getgroups(0, nullptr) == 0;
        // The bounding-set read must succeed, while taking root back with setuid and opening
        // /etc/shadow, which root could do, must both fail.
        const bool noCapability = prctl(PR_CAPBSET_READ, 0) >= 0 && geteuid() != 0 &&
                                  setuid(0) != 0 && open("/etc/shadow", O_RDONLY) < 0;
        // Zero passes through InChild as 0 and -1 becomes a failure code, so only a complete drop
        // gives 0.
        return nobody && noCapability ? 0L : -1L;
    };
    EXPECT_EQ(InChild(dropped, check), 0);
}

}  // namespace
