// nasfinder-shares: asks one box what its file service offers a guest, and
// prints it for the runner (Runner.h) in the lines HelperOutput.h reads.
//
//   nasfinder-shares IPV4
//
// Run only by the runner, one process a box: the client library parses
// whatever the box sends, so it does it in a process that holds no
// capability, no credential and nothing of the front end, that is no longer
// root (Sandbox.h), that runs under a system-call filter, and that the
// runner kills when it takes too long. Every connection is anonymous: an
// empty user and password, no Kerberos, no credential cache, and the user
// name set empty so that the library never falls back to the login name.
//
// Standard output carries the result lines and nothing else: the library
// logs to standard output unless told otherwise (and may print before it can
// be told), so the result lines leave through a descriptor of their own and
// descriptor 1 is standard error from the start.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <libsmbclient.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "HelperOutput.h"
#include "Sandbox.h"

namespace {

// How long one connection may wait for the box; the runner's hard timeout
// bounds the whole run.
constexpr int kTimeoutMs = 2500;

// The result lines' stream (the original standard output).
std::FILE* g_out = nullptr;

void Put(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), g_out);
}

void Line(const std::string& text) {
    Put(text + "\n");
}

// Ends the process without the exit-time work (static destructors, a leak
// checker's pass, which would trace the process and be killed by the filter):
// everything printed has left already.
[[noreturn]] void End(int status) {
    if (g_out != nullptr) std::fflush(g_out);
    _exit(status);
}

// Moves the original standard output to a descriptor of its own for the
// result lines and points descriptor 1 at standard error.
bool SeparateResults() {
    const int results = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (results < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return false;
    g_out = fdopen(results, "w");
    if (g_out == nullptr) return false;
    // Each line leaves as it is printed: a helper killed at its timeout has
    // delivered what it found so far.
    std::setvbuf(g_out, nullptr, _IOLBF, 0);
    return true;
}

// Nothing could be asked: says so and ends.
[[noreturn]] void Refuse(const char* what, const std::string& error, int code) {
    std::fprintf(stderr, "nasfinder-shares: %s: %s\n", what, error.c_str());
    if (g_out != nullptr) {
        Line("failed\t" + std::to_string(code));
        Line("done");
    }
    End(3);
}

// The library's questions for credentials get empty answers: a guest.
void Anonymous(const char*, const char*, char* workgroup, int wgLen, char* user, int userLen,
               char* password, int passwordLen) {
    if (wgLen > 0) workgroup[0] = '\0';
    if (userLen > 0) user[0] = '\0';
    if (passwordLen > 0) password[0] = '\0';
}

// A context for one question; `dialect` limits the protocols to that one
// ("" leaves the library's range).
SMBCCTX* Context(const char* dialect) {
    SMBCCTX* ctx = smbc_new_context();
    if (ctx == nullptr) return nullptr;
    // Its log, should it have one, goes to standard error (for good: the
    // choice is the library's, not the context's).
    smbc_setOptionDebugToStderr(ctx, 1);
    smbc_setDebug(ctx, 0);
    smbc_setUser(ctx, "");
    smbc_setWorkgroup(ctx, "");
    smbc_setFunctionAuthData(ctx, Anonymous);
    smbc_setOptionUseKerberos(ctx, 0);
    smbc_setOptionFallbackAfterKerberos(ctx, 0);
    smbc_setOptionUseCCache(ctx, 0);
    smbc_setOptionNoAutoAnonymousLogin(ctx, 0);
    smbc_setTimeout(ctx, kTimeoutMs);
    if (*dialect != '\0') smbc_setOptionProtocols(ctx, dialect, dialect);
    if (smbc_init_context(ctx) == nullptr) {
        smbc_free_context(ctx, 1);
        return nullptr;
    }
    return ctx;
}

// Prints the disk shares a guest may see (at most kMaxShares of them) and
// "listed" with how many there are.
void List(SMBCCTX* ctx, SMBCFILE* dir) {
    size_t count = 0;
    while (struct smbc_dirent* e = smbc_getFunctionReaddir(ctx)(ctx, dir)) {
        if (e->smbc_type != SMBC_FILE_SHARE) continue;
        // Hidden shares end in '$': a guest is not meant to see them.
        const size_t len = std::strlen(e->name);
        if (len == 0 || e->name[len - 1] == '$') continue;
        if (++count <= details::kMaxShares) {
            Put(details::ShareLine(e->name, e->comment != nullptr ? e->comment : ""));
        }
    }
    Put(details::ListedLine(count));
}

// Opens the box's share list with a context limited to `dialect`. Returns 0
// when the negotiation succeeded (the listing itself may still be refused:
// EACCES, EPERM), else the errno. With `list`, prints the shares or
// "refused".
int Ask(const std::string& url, const char* dialect, bool list) {
    SMBCCTX* ctx = Context(dialect);
    if (ctx == nullptr) return ENOMEM;
    errno = 0;
    SMBCFILE* dir = smbc_getFunctionOpendir(ctx)(ctx, url.c_str());
    int error = dir == nullptr ? (errno != 0 ? errno : EIO) : 0;
    if (dir != nullptr) {
        if (list) List(ctx, dir);
        smbc_getFunctionClosedir(ctx)(ctx, dir);
    } else if (list && (error == EACCES || error == EPERM)) {
        Line("refused");
    }
    smbc_free_context(ctx, 1);
    return error;
}

bool Negotiated(int error) {
    return error == 0 || error == EACCES || error == EPERM;
}

// Gives up every capability this process might hold (an exec as root grants
// them unless the runner's no-new-privileges holds them back).
void DropCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    syscall(SYS_capset, &header, data);
}

}  // namespace

int main(int argc, char** argv) {
    if (!SeparateResults()) return 3;
    std::string error;
    if (!details::DropRoot(error)) Refuse("could not leave root", error, EPERM);
    DropCapabilities();
    // Whatever the runner set (Runner.h): no exec from here on grants a
    // privilege.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        Refuse("no-new-privileges", std::strerror(errno), EPERM);
    }
    in_addr address{};
    if (argc != 2 || inet_pton(AF_INET, argv[1], &address) != 1) {
        std::fputs("usage: nasfinder-shares IPV4\n", stderr);
        End(2);
    }
    // A context kept to the end: the library reads its configuration and
    // the interfaces once, while its first context is made, and again after
    // its last was freed. With this one alive that happens here, before the
    // filter, and never again.
    SMBCCTX* const keeper = Context("");
    if (keeper == nullptr) Refuse("the client library", std::strerror(errno), ENOMEM);
    if (!details::InstallSyscallFilter(error)) Refuse("no system-call filter", error, ENOSYS);

    const std::string url = std::string("smb://") + argv[1] + "/";
    const int first = Ask(url, "", true);
    if (!Negotiated(first)) {
        Line("failed\t" + std::to_string(first));
        Line("done");
        End(0);
    }
    // The highest dialect it offers: the first that a context limited to it
    // can negotiate, newest first.
    for (const char* dialect : {"SMB3_11", "SMB3_02", "SMB3_00", "SMB2_10", "SMB2_02"}) {
        if (Negotiated(Ask(url, dialect, false))) {
            Line(std::string("dialect\t") + dialect);
            break;
        }
    }
    Line(std::string("smb1\t") + (Negotiated(Ask(url, "NT1", false)) ? "1" : "0"));
    Line("done");
    End(0);
}
