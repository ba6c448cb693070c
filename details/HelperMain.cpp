// nasfinder-shares: asks one box what its file service offers a guest, and
// prints it for the runner (Runner.h) in the lines HelperOutput.h reads.
//
//   nasfinder-shares IPV4
//
// Run only by the runner, one process a box: the client library parses
// whatever the box sends, so it does it in a process that holds no
// capability, no credential and nothing of the front end, and that the
// runner kills when it takes too long. Every connection is anonymous: an
// empty user and password, no Kerberos, no credential cache, and the user
// name set empty so that the library never falls back to the login name.
#include <arpa/inet.h>
#include <errno.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <libsmbclient.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// How long one connection may wait for the box; the runner's hard timeout
// bounds the whole run.
constexpr int kTimeoutMs = 2500;

// A field of an output line: bytes the line format uses (controls, '%')
// written as %XX; the reader decodes and judges the rest.
std::string Encode(const char* text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == '%') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void Line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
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

// Opens the box's share list with a context limited to `dialect`. Returns 0
// when the negotiation succeeded (the listing itself may still be refused:
// EACCES, EPERM), else the errno. With `list`, prints the disk shares a
// guest may see and "listed", or "refused".
int Ask(const std::string& url, const char* dialect, bool list) {
    SMBCCTX* ctx = Context(dialect);
    if (ctx == nullptr) return ENOMEM;
    errno = 0;
    SMBCFILE* dir = smbc_getFunctionOpendir(ctx)(ctx, url.c_str());
    int error = dir == nullptr ? (errno != 0 ? errno : EIO) : 0;
    if (dir != nullptr) {
        if (list) {
            while (struct smbc_dirent* e = smbc_getFunctionReaddir(ctx)(ctx, dir)) {
                if (e->smbc_type != SMBC_FILE_SHARE) continue;
                // Hidden shares end in '$': a guest is not meant to see them.
                const size_t len = std::strlen(e->name);
                if (len == 0 || e->name[len - 1] == '$') continue;
                Line("share\t" + Encode(e->name) + "\t" + Encode(e->comment));
            }
            Line("listed");
        }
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
    DropCapabilities();
    // Each line leaves as it is printed: a helper killed at its timeout (or
    // ended by a leak checker's exit, which skips stdio's flush) has
    // delivered what it found so far.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    in_addr address{};
    if (argc != 2 || inet_pton(AF_INET, argv[1], &address) != 1) {
        std::fputs("usage: nasfinder-shares IPV4\n", stderr);
        return 2;
    }
    const std::string url = std::string("smb://") + argv[1] + "/";
    const int first = Ask(url, "", true);
    if (!Negotiated(first)) {
        Line("failed\t" + std::to_string(first));
        Line("done");
        return 0;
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
    return 0;
}
