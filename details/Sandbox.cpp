#include "Sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/netlink.h>
#include <linux/sched.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <pwd.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace details {
namespace {

constexpr uid_t kNobody = 65534;

// The calls a helper makes: the client library (found by tracing it against
// a real server: sockets and polling, reading its configuration and the
// password file), the C library and the sanitizers' runtimes.
// clang-format off
constexpr int kAllowed[] = {
    // memory
    SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect),
    SCMP_SYS(madvise),
    // files (opened for reading only, below), written through descriptors
    // already open
    SCMP_SYS(close), SCMP_SYS(read), SCMP_SYS(pread64),
    SCMP_SYS(readv), SCMP_SYS(write), SCMP_SYS(writev), SCMP_SYS(lseek), SCMP_SYS(fstat),
    SCMP_SYS(newfstatat), SCMP_SYS(stat), SCMP_SYS(lstat), SCMP_SYS(statx), SCMP_SYS(access),
    SCMP_SYS(faccessat), SCMP_SYS(faccessat2), SCMP_SYS(readlink), SCMP_SYS(readlinkat),
    SCMP_SYS(getdents64), SCMP_SYS(fcntl), SCMP_SYS(dup), SCMP_SYS(dup2), SCMP_SYS(dup3),
    SCMP_SYS(pipe2), SCMP_SYS(eventfd2), SCMP_SYS(getcwd), SCMP_SYS(close_range),
    // sockets (their families are checked below)
    SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(getsockname), SCMP_SYS(getpeername),
    SCMP_SYS(getsockopt), SCMP_SYS(setsockopt), SCMP_SYS(sendto), SCMP_SYS(sendmsg),
    SCMP_SYS(sendmmsg), SCMP_SYS(recvfrom), SCMP_SYS(recvmsg), SCMP_SYS(recvmmsg),
    SCMP_SYS(shutdown),
    // waiting
    SCMP_SYS(poll), SCMP_SYS(ppoll), SCMP_SYS(select), SCMP_SYS(pselect6),
    SCMP_SYS(epoll_create), SCMP_SYS(epoll_create1), SCMP_SYS(epoll_ctl), SCMP_SYS(epoll_wait),
    SCMP_SYS(epoll_pwait), SCMP_SYS(epoll_pwait2), SCMP_SYS(futex), SCMP_SYS(nanosleep),
    SCMP_SYS(clock_nanosleep), SCMP_SYS(sched_yield),
    // time and randomness
    SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(time),
    SCMP_SYS(getrandom),
    // who it is
    SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(getppid), SCMP_SYS(getuid), SCMP_SYS(geteuid),
    SCMP_SYS(getgid), SCMP_SYS(getegid), SCMP_SYS(getresuid), SCMP_SYS(getresgid),
    SCMP_SYS(getgroups), SCMP_SYS(uname), SCMP_SYS(getrusage), SCMP_SYS(sysinfo),
    SCMP_SYS(sched_getaffinity), SCMP_SYS(capget),
    // signals (sent to itself only, below) and threads
    SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn),
    SCMP_SYS(sigaltstack), SCMP_SYS(set_robust_list), SCMP_SYS(get_robust_list),
    SCMP_SYS(set_tid_address), SCMP_SYS(rseq), SCMP_SYS(arch_prctl), SCMP_SYS(wait4),
    SCMP_SYS(exit), SCMP_SYS(exit_group),
};

// The calls that would take the process out of its bounds or give it a
// privilege back: the process is killed at once.
constexpr int kKilling[] = {
    // another program, or another process's memory
    SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv),
    SCMP_SYS(process_vm_writev), SCMP_SYS(pidfd_getfd), SCMP_SYS(kcmp),
    // mounts, modules, kexec, bpf
    SCMP_SYS(mount), SCMP_SYS(umount2), SCMP_SYS(pivot_root), SCMP_SYS(chroot), SCMP_SYS(fsopen),
    SCMP_SYS(fsconfig), SCMP_SYS(fsmount), SCMP_SYS(fspick), SCMP_SYS(move_mount),
    SCMP_SYS(open_tree), SCMP_SYS(mount_setattr), SCMP_SYS(init_module), SCMP_SYS(finit_module),
    SCMP_SYS(delete_module), SCMP_SYS(kexec_load), SCMP_SYS(kexec_file_load), SCMP_SYS(bpf),
    SCMP_SYS(swapon), SCMP_SYS(swapoff), SCMP_SYS(reboot), SCMP_SYS(acct), SCMP_SYS(quotactl),
    // namespaces
    SCMP_SYS(unshare), SCMP_SYS(setns),
    // the kernel's key store
    SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key),
    // privileges
    SCMP_SYS(setuid), SCMP_SYS(setgid), SCMP_SYS(setreuid), SCMP_SYS(setregid),
    SCMP_SYS(setresuid), SCMP_SYS(setresgid), SCMP_SYS(setfsuid), SCMP_SYS(setfsgid),
    SCMP_SYS(setgroups), SCMP_SYS(capset), SCMP_SYS(personality),
    // what a filter cannot see into, and other ways around it
    SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register),
    SCMP_SYS(userfaultfd), SCMP_SYS(perf_event_open), SCMP_SYS(open_by_handle_at),
    SCMP_SYS(name_to_handle_at), SCMP_SYS(fanotify_init), SCMP_SYS(iopl), SCMP_SYS(ioperm),
    SCMP_SYS(syslog), SCMP_SYS(settimeofday), SCMP_SYS(clock_settime), SCMP_SYS(clock_adjtime),
    SCMP_SYS(adjtimex), SCMP_SYS(sethostname), SCMP_SYS(setdomainname), SCMP_SYS(vhangup),
};
// clang-format on

// (A time namespace comes only through clone3: clone's low byte is the
// signal sent at the child's end.)
constexpr unsigned long kNamespaceFlags[] = {CLONE_NEWNS,  CLONE_NEWCGROUP, CLONE_NEWUTS,
                                             CLONE_NEWIPC, CLONE_NEWUSER,   CLONE_NEWPID,
                                             CLONE_NEWNET};

// The socket families the library uses: IPv4 and IPv6 to the box, local
// sockets (the name service cache); netlink below.
constexpr int kFamilies[] = {AF_INET, AF_INET6, AF_UNIX};

// The ioctl requests it makes: on sockets (bytes waiting, non-blocking, the
// interfaces' index and speed) and whether a descriptor is a terminal.
constexpr unsigned long kIoctls[] = {FIONREAD, FIONBIO, SIOCGIFINDEX, SIOCETHTOOL, TCGETS};

// The prctl options: a thread's name, reading its bounding set and whether
// it may be dumped, naming an anonymous mapping (the sanitizers).
constexpr int kPrctls[] = {PR_SET_NAME, PR_GET_NAME, PR_CAPBSET_READ, PR_GET_DUMPABLE, PR_SET_VMA};

// Argument `n` equal to `value` in its low 32 bits (the kernel reads an int
// there, whatever the upper half holds).
scmp_arg_cmp Is32(unsigned n, scmp_datum_t value) {
    return {n, SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, value};
}
// Argument `n` with none of the bits of `mask`, or with all of them.
scmp_arg_cmp Without(unsigned n, scmp_datum_t mask) {
    return {n, SCMP_CMP_MASKED_EQ, mask, 0};
}
scmp_arg_cmp With(unsigned n, scmp_datum_t mask) {
    return {n, SCMP_CMP_MASKED_EQ, mask, mask};
}

bool Fail(std::string& error, const char* what, int rc) {
    error = std::string(what) + ": " + std::strerror(rc < 0 ? -rc : rc);
    return false;
}

}  // namespace

bool DropRoot(std::string& error) {
    uid_t ruid, euid, suid;
    if (getresuid(&ruid, &euid, &suid) != 0) return Fail(error, "getresuid", errno);
    if (ruid != 0 && euid != 0 && suid != 0) return true;
    uid_t uid = kNobody;
    gid_t gid = kNobody;
    // The password file only (no network lookup could answer in time).
    if (const passwd* pw = getpwnam("nobody"); pw != nullptr && pw->pw_uid != 0) {
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    if (setgroups(0, nullptr) != 0) return Fail(error, "setgroups", errno);
    if (setresgid(gid, gid, gid) != 0) return Fail(error, "setresgid", errno);
    if (setresuid(uid, uid, uid) != 0) return Fail(error, "setresuid", errno);
    gid_t rgid, egid, sgid;
    if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0 || ruid != uid ||
        euid != uid || suid != uid || rgid != gid || egid != gid || sgid != gid ||
        getgroups(0, nullptr) != 0) {
        error = "the user and group ids did not change";
        return false;
    }
    if (setresuid(0, 0, 0) == 0 || setresgid(0, 0, 0) == 0) {
        error = "root could be taken back";
        return false;
    }
    return true;
}

bool InstallSyscallFilter(std::string& error) {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(ENOSYS));
    if (ctx == nullptr) return Fail(error, "seccomp_init", ENOMEM);
    int rc = seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1);
    int failed = -1;  // the call whose rule could not be added
    const auto add = [&](uint32_t action, int call, std::initializer_list<scmp_arg_cmp> args) {
        if (rc != 0) return;
        rc = seccomp_rule_add_array(ctx, action, call, static_cast<unsigned>(args.size()),
                                    args.begin());
        if (rc != 0) failed = call;
    };
    for (const int call : kAllowed) add(SCMP_ACT_ALLOW, call, {});
    for (const int call : kKilling) add(SCMP_ACT_KILL_PROCESS, call, {});
    unsigned long namespaces = 0;
    for (const unsigned long flag : kNamespaceFlags) {
        add(SCMP_ACT_KILL_PROCESS, SCMP_SYS(clone), {With(0, flag)});
        namespaces |= flag;
    }
    add(SCMP_ACT_ALLOW, SCMP_SYS(clone), {Without(0, namespaces)});
    // clone3's flags are in memory, out of the filter's sight: it is left
    // to the default (ENOSYS), so that the C library falls back to clone.
    for (const int family : kFamilies) {
        add(SCMP_ACT_ALLOW, SCMP_SYS(socket), {Is32(0, static_cast<scmp_datum_t>(family))});
    }
    // Netlink for the routing family alone (the interfaces' list).
    add(SCMP_ACT_ALLOW, SCMP_SYS(socket), {Is32(0, AF_NETLINK), Is32(2, NETLINK_ROUTE)});
    for (const unsigned long request : kIoctls) {
        add(SCMP_ACT_ALLOW, SCMP_SYS(ioctl), {Is32(1, request)});
    }
    for (const int option : kPrctls) {
        add(SCMP_ACT_ALLOW, SCMP_SYS(prctl), {Is32(0, static_cast<scmp_datum_t>(option))});
    }
    // Files are opened for reading only (the library writes none; one it
    // would seed with random bytes, a cryptography library's habit, stays
    // as it is).
    constexpr scmp_datum_t kWriting = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
    add(SCMP_ACT_ALLOW, SCMP_SYS(open), {Without(1, kWriting)});
    add(SCMP_ACT_ALLOW, SCMP_SYS(openat), {Without(2, kWriting)});
    // Limits may be read, never raised; signals go to this process only.
    add(SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), {{2, SCMP_CMP_EQ, 0, 0}});
    add(SCMP_ACT_ALLOW, SCMP_SYS(getrlimit), {});
    const auto self = static_cast<scmp_datum_t>(getpid());
    add(SCMP_ACT_ALLOW, SCMP_SYS(tgkill), {Is32(0, self)});
    add(SCMP_ACT_ALLOW, SCMP_SYS(kill), {Is32(0, self)});
    if (rc == 0) rc = seccomp_load(ctx);
    seccomp_release(ctx);
    if (rc == 0) return true;
    if (failed < 0) return Fail(error, "seccomp_load", rc);
    char* name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, failed);
    Fail(error, (std::string("seccomp rule for ") + (name != nullptr ? name : "?")).c_str(), rc);
    std::free(name);
    return false;
}

}  // namespace details
