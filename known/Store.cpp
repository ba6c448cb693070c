#include "Store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace known {
namespace {

std::string Errno(int error) {
    return std::strerror(error);
}

// Every missing directory of `path` made, private to the user; the last,
// our own, made private also when it was there already (a directory made
// 0777 by hand would let anyone replace the list).
bool MakeDirectories(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Only a directory of ours is changed; another user's stays as it is.
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) != 0) {
        fchmod(fd, st.st_mode & 0700);
    }
    close(fd);
    return true;
}

// The temporary files of writers that died before their rename (kill -9, a
// crash, a full disk). Called under the lock: no living writer has one then.
void RemoveTemporaries(const std::string& directory) {
    DIR* d = opendir(directory.c_str());
    if (d == nullptr) return;
    while (const dirent* e = readdir(d)) {
        if (std::string_view(e->d_name).rfind("state.json.tmp-", 0) == 0) {
            unlinkat(dirfd(d), e->d_name, 0);
        }
    }
    closedir(d);
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "something else";
}

// Holds an exclusive lock on the lock file while it lives.
class Lock {
public:
    explicit Lock(const std::string& path)
        : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = errno;
                break;
            }
        }
    }
    ~Lock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    int error() const { return error_; }

private:
    int fd_;
    int error_ = 0;
};

// Moves a bad state file out of the way under a name no other file has.
std::string SetAside(const std::string& path, std::string& failure) {
    std::string stamp = FormatTime(std::time(nullptr));
    std::string clean;
    for (char c : stamp) {
        if (c != ':' && c != '-') clean += c;
    }
    for (int n = 0; n < 100; ++n) {
        const std::string aside = path + ".bad-" + clean + (n == 0 ? "" : "-" + std::to_string(n));
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            return aside;
        }
        if (errno != EEXIST) {
            failure = Errno(errno);
            return "";
        }
    }
    failure = "too many files set aside already";
    return "";
}

// Sets a bad file aside, keeping its `kept` good entries (read before the
// fault); returns whether it was, so that they may be written in its place.
bool Bad(const std::string& path, const std::string& what, size_t kept,
         std::vector<Problem>& problems) {
    std::string failure;
    const std::string aside = SetAside(path, failure);
    std::string then;
    if (aside.empty()) {
        then = "; it could not be set aside (" + failure + "), so memory changes are not saved";
    } else if (kept == 0) {
        then = "; it was set aside as " + aside + " and the list starts afresh";
    } else {
        then = "; it was set aside as " + aside + " and the " + std::to_string(kept) +
               (kept == 1 ? " box" : " boxes") + " read from it before the fault are kept";
    }
    problems.push_back({path, what + then});
    return !aside.empty();
}

void Bad(const std::string& path, const std::string& what, std::vector<Problem>& problems) {
    Bad(path, what, 0, problems);
}

}  // namespace

std::string Problem::message() const {
    if (path.empty()) return what;
    return "the list of remembered boxes " + path + " " + what;
}

std::string DefaultDirectory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/nasfinder";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/nasfinder";
    return "";
}

Store::Store(std::string directory)
    : directory_(std::move(directory)),
      path_(directory_ + "/state.json"),
      lockPath_(directory_ + "/state.lock") {}

std::vector<Entry> Store::Read(std::vector<Problem>& problems) const {
    struct stat st {};
    if (lstat(path_.c_str(), &st) != 0) {
        if (errno != ENOENT) Bad(path_, "cannot be examined (" + Errno(errno) + ")", problems);
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        Bad(path_, std::string("is ") + KindOf(st.st_mode) + ", not a file", problems);
        return {};
    }
    // A file over the bound is read up to it: the newest boxes come first.
    const bool over = static_cast<unsigned long long>(st.st_size) > kMaxFileBytes;
    // O_NONBLOCK: should a pipe be put there after the check, open and read
    // return at once instead of waiting for a writer.
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        Bad(path_, "cannot be read (" + Errno(errno) + ")", problems);
        return {};
    }
    std::string text;
    text.reserve(std::min<size_t>(static_cast<size_t>(st.st_size), kMaxFileBytes));
    char buffer[65536];
    int readError = 0;
    while (text.size() < kMaxFileBytes) {
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, kMaxFileBytes - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readError = errno;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (readError != 0) {
        Bad(path_, "cannot be read (" + Errno(readError) + ")", problems);
        return {};
    }
    std::string error;
    std::vector<Entry> entries = Parse(text, error);
    if (over) error = std::string("larger than ") + kMaxFileText;
    if (error.empty()) return entries;
    // The good boxes are written at once: the next run reads them from the
    // state file, not from the file set aside.
    if (Bad(path_, "is " + error, entries.size(), problems) && !entries.empty()) {
        Write(entries, problems);
    }
    return entries;
}

bool Store::Write(const std::vector<Entry>& entries, std::vector<Problem>& problems) const {
    const std::string temporary = path_ + ".tmp-" + std::to_string(getpid());
    const int fd =
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        problems.push_back({path_, "cannot be written (" + Errno(errno) + ")"});
        return false;
    }
    const std::string text = Serialise(entries);
    bool ok = fchmod(fd, 0600) == 0;  // whatever the umask
    for (size_t at = 0; ok && at < text.size();) {
        const ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) at += static_cast<size_t>(n);
    }
    // On disk before the rename: a crash leaves the old list or the new one.
    ok = ok && fsync(fd) == 0;
    const int error = errno;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary.c_str(), path_.c_str()) == 0) return true;
    problems.push_back({path_, "cannot be written (" + Errno(ok ? errno : error) + ")"});
    unlink(temporary.c_str());
    return false;
}

std::vector<Entry> Store::Load(std::vector<Problem>& problems) {
    if (!MakeDirectories(directory_)) {
        problems.push_back(
            {path_, "cannot be kept: its directory cannot be made (" + Errno(errno) + ")"});
        return {};
    }
    // Under the lock: a bad file is set aside by one program only, never a
    // good one another has just written in its place.
    const Lock lock(lockPath_);
    if (lock.error() == 0) RemoveTemporaries(directory_);
    return Read(problems);
}

bool Store::Update(const std::function<std::vector<Entry>(std::vector<Entry>)>& change,
                   std::vector<Problem>& problems) {
    if (!MakeDirectories(directory_)) {
        problems.push_back(
            {path_, "cannot be kept: its directory cannot be made (" + Errno(errno) + ")"});
        return false;
    }
    const Lock lock(lockPath_);
    if (lock.error() != 0) {
        problems.push_back({lockPath_, "cannot be locked (" + Errno(lock.error()) + ")"});
        return false;
    }
    RemoveTemporaries(directory_);
    return Write(Normalised(change(Read(problems))), problems);
}

}  // namespace known
