// The state file on disk: bad files survived, privacy, and several programs
// writing at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "known/Store.h"

namespace {

using known::Entry;
using testing::HasSubstr;

// Makes a fresh directory for each test and removes it recursively when destroyed. If mkdtemp
// fails, path_ stays empty.
class Dir {
public:
    Dir() {
        char tmpl[] = "/tmp/knowntest-XXXXXX";
        if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
    }
    ~Dir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }
    std::string state() const { return path_ + "/nasfinder/state.json"; }
    // Names in the state directory that start with `prefix`.
    std::vector<std::string> Names(const std::string& prefix) const {
        std::vector<std::string> out;
        // If the directory cannot be opened, the list is empty. The rfind(prefix, 0) == 0 check is
        // a starts-with test.
        if (DIR* d = opendir((path_ + "/nasfinder").c_str())) {
            while (const dirent* e = readdir(d)) {
                if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(e->d_name);
            }
            closedir(d);
        }
        return out;
    }

private:
    std::string path_;
};

// The MAC's last two bytes come from n, so values up to 65535 stay distinct, while the address
// cycles through .1 to .250. For example, n = 301 gives 02:00:00:00:01:2d at 198.51.100.52.
Entry Box(int n, int64_t seen = 1797170709) {
    Entry e;
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", n / 256, n % 256);
    e.mac = mac;
    e.ip = "198.51.100." + std::to_string(n % 250 + 1);
    e.name = "box" + std::to_string(n);
    e.sources = {"vendor"};
    e.firstSeen = e.lastSeen = seen;
    return e;
}

bool Add(known::Store& store, const Entry& e, std::vector<known::Problem>& problems) {
    // Update hands the lambda the current list and writes back what Merge returns. The bool is
    // Update's success, and any problems are appended to the caller's vector.
    return store.Update([&](std::vector<Entry> list) { return known::Merge(std::move(list), {e}); },
                        problems);
}

void Write(const std::string& path, const std::string& text) {
    // Writes through a temporary stream in binary mode, so the text lands byte for byte. Write
    // errors are not checked.
    std::ofstream(path, std::ios::binary) << text;
}

mode_t Mode(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    // Keeps the permission bits together with the setuid, setgid and sticky bits. If stat fails,
    // the zeroed struct gives 0.
    return st.st_mode & 07777;
}

// Loads the store as a user who may not read a file of mode 0000: root may
// read anything, so a root test drops to nobody in a child process.
std::vector<std::string> LoadAsOtherUser(const std::string& directory) {
    // The child sends each problem message back through this pipe, one per line.
    int out[2];
    if (pipe(out) != 0) return {"pipe failed"};
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        // The drop happens only under an effective root user. If it fails, the child exits with 3
        // and sends nothing, so the caller's check for a single message fails.
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(3);
        }
        known::Store store(directory);
        std::vector<known::Problem> problems;
        store.Load(problems);
        std::string text;
        for (const auto& p : problems) text += p.message() + "\n";
        (void)!write(out[1], text.data(), text.size());
        _exit(0);
    }
    // The parent must close its own write end. Otherwise the read loop below never sees end of
    // file after the child exits.
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::vector<std::string> lines;
    // Splits the text on newlines. Each message was sent with a trailing '\n', and any text after
    // the last newline is dropped.
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

// Each bad state file is said once (its path and what is wrong), set aside
// under a new name, and the list starts afresh; a missing one is a first
// run, said nowhere.
TEST(Store, BadStateFilesAreSaidOnceSetAsideAndStartedAfresh) {
    const struct {
        const char* name;
        std::function<void(const std::string& path)> make;
        const char* said;  // nullptr: nothing said
    } cases[] = {
        {"missing", [](const std::string&) {}, nullptr},
        {"unreadable",
         [](const std::string& p) {
             Write(p, "{\"boxes\": []}");
             chmod(p.c_str(), 0);
             // Opening the state directory to everyone, and its parent for traversal, lets the
             // dropped user reach the file and set it aside by renaming it within that directory.
             const std::string directory = p.substr(0, p.rfind('/'));
             chmod(directory.c_str(), 0777);
             chmod(directory.substr(0, directory.rfind('/')).c_str(), 0755);
         },
         "cannot be read (Permission denied)"},
        {"corrupt", [](const std::string& p) { Write(p, "{\"boxes\": [{\"mac\": "); },
         "is not valid JSON"},
        {"another shape", [](const std::string& p) { Write(p, "[1, 2, 3]"); },
         "is not a list of boxes"},
        {"huge",
         [](const std::string& p) {
             // Pads a valid list with kMaxFileBytes spaces, so the file is over the bound even
             // though its start is a complete list.
             Write(p, "{\"boxes\": []}" + std::string(known::kMaxFileBytes, ' '));
         },
         "is larger than 16 MiB"},
        {"a directory", [](const std::string& p) { mkdir(p.c_str(), 0700); },
         "is a directory, not a file"},
        {"a named pipe", [](const std::string& p) { mkfifo(p.c_str(), 0600); },
         "is a named pipe, not a file"},
        {"a symbolic link", [](const std::string& p) { symlink("/etc/passwd", p.c_str()); },
         "is a symbolic link, not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dir dir;
        known::Store store(dir.path() + "/nasfinder");
        std::vector<known::Problem> problems;
        store.Load(problems);  // makes the directory
        ASSERT_TRUE(problems.empty());
        c.make(store.path());

        std::vector<std::string> said;
        // Root can read a mode-0000 file, so this case loads in another process. The store in this
        // process therefore never sees that problem.
        if (std::string(c.name) == "unreadable") {
            said = LoadAsOtherUser(dir.path() + "/nasfinder");
        } else {
            // Every bad file makes this Load return an empty list, and each message it reports is
            // gathered into said.
            EXPECT_TRUE(store.Load(problems).empty());
            for (const auto& p : problems) said.push_back(p.message());
            problems.clear();
        }
        if (c.said == nullptr) {
            EXPECT_THAT(said, testing::IsEmpty());
            EXPECT_THAT(dir.Names("state.json.bad-"), testing::IsEmpty());
        } else {
            ASSERT_EQ(said.size(), 1u);
            // Each message starts with the file's path, followed by what is wrong with it.
            EXPECT_THAT(said[0], HasSubstr(store.path() + " " + c.said));
            const std::vector<std::string> aside = dir.Names("state.json.bad-");
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_THAT(said[0], HasSubstr("set aside as " + dir.path() + "/nasfinder/" + aside[0] +
                                           " and the list starts afresh"));
        }
        // Said once: the next look finds a fresh start, and the next write
        // a private file.
        EXPECT_TRUE(store.Load(problems).empty());
        // After a fresh start, the next write must succeed with no problems and produce a file of
        // mode 0600.
        ASSERT_TRUE(Add(store, Box(1), problems));
        EXPECT_TRUE(problems.empty()) << problems.front().message();
        EXPECT_EQ(store.Load(problems), std::vector<Entry>{Box(1)});
        EXPECT_EQ(Mode(store.path()), 0600u);
    }
}

// A file over the bound is read up to it: the boxes there (the newest) are
// kept and written as the new list, the whole file is set aside (nothing
// deleted), and it is said once.
TEST(Store, AFileOverTheBoundKeepsTheBoxesReadUpToIt) {
    Dir dir;
    known::Store store(dir.path() + "/nasfinder");
    std::vector<known::Problem> problems;
    store.Load(problems);
    const std::vector<Entry> kept = {Box(1, 3000), Box(2, 2000), Box(3, 1000)};
    std::string text = known::Serialise(kept);
    // Inserts a string of kMaxFileBytes x's before the text's last ']'. The three serialised boxes
    // then lie inside the bound, and the read reaches the cut only in the long string.
    text.insert(text.rfind(']'), ", \"" + std::string(known::kMaxFileBytes, 'x') + "\"");
    Write(store.path(), text);

    // The three boxes come back in their stored order, last sighting 3000, then 2000, then 1000.
    EXPECT_EQ(store.Load(problems), kept);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_THAT(problems[0].message(), HasSubstr("is larger than 16 MiB; it was set aside as "));
    EXPECT_THAT(problems[0].message(),
                HasSubstr(" and the 3 boxes read from it before the fault are kept"));
    problems.clear();
    const std::vector<std::string> aside = dir.Names("state.json.bad-");
    ASSERT_EQ(aside.size(), 1u);
    struct stat st {};
    ASSERT_EQ(stat((dir.path() + "/nasfinder/" + aside[0]).c_str(), &st), 0);
    // Comparing sizes shows the whole file was set aside, including the part past the bound.
    EXPECT_EQ(static_cast<size_t>(st.st_size), text.size()) << "set aside whole";
    // The second Load reads the list written from the kept boxes and reports nothing.
    EXPECT_EQ(store.Load(problems), kept) << "read from the new list";
    EXPECT_TRUE(problems.empty());
}

// What a writer killed before its rename left is removed by the next
// program; a directory opened to everyone is made private again.
TEST(Store, KilledWritersLeaveNothingAndTheDirectoryIsMadePrivate) {
    Dir dir;
    known::Store store(dir.path() + "/nasfinder");
    std::vector<known::Problem> problems;
    ASSERT_TRUE(Add(store, Box(1), problems));
    // Leftovers include a suffix that is not a number. All three must be removed, while the file
    // set aside under a bad- name stays.
    for (const char* name : {"state.json.tmp-1", "state.json.tmp-999999", "state.json.tmp-x"}) {
        Write(dir.path() + "/nasfinder/" + name, "{\"boxes\": [");
    }
    Write(dir.path() + "/nasfinder/state.json.bad-20261213T000000Z", "kept");
    // Opens the directory to everyone. The next Load must set it back to 0700 and report no
    // problem.
    chmod((dir.path() + "/nasfinder").c_str(), 0777);
    EXPECT_EQ(store.Load(problems), std::vector<Entry>{Box(1)});
    EXPECT_TRUE(problems.empty());
    EXPECT_THAT(dir.Names("state.json.tmp"), testing::IsEmpty());
    EXPECT_EQ(dir.Names("state.json.bad-").size(), 1u) << "a file set aside is never removed";
    EXPECT_EQ(Mode(dir.path() + "/nasfinder"), 0700u);
}

TEST(Store, FilesArePrivateWhateverTheUmask) {
    // None of these masks clears an owner bit. For example, 0700 & ~077 is 0700 and 0600 & ~022 is
    // 0600, so the expected modes come out the same for each mask.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        Dir dir;
        const mode_t before = umask(mask);
        // The "state" level does not exist yet, so the write must create both directory levels.
        known::Store store(dir.path() + "/state/nasfinder");
        std::vector<known::Problem> problems;
        const bool written = Add(store, Box(1), problems);
        // Restores the umask before asserting, so a failed assert does not leave this test's mask
        // in place for later tests.
        umask(before);
        ASSERT_TRUE(written) << problems.front().message();
        EXPECT_EQ(Mode(store.path()), 0600u) << mask;
        EXPECT_EQ(Mode(dir.path() + "/state/nasfinder/state.lock"), 0600u & ~mask) << mask;
        EXPECT_EQ(Mode(dir.path() + "/state/nasfinder"), 0700u & ~mask) << mask;
        EXPECT_EQ(Mode(dir.path() + "/state"), 0700u & ~mask) << mask;
        EXPECT_THAT(dir.Names("state.json.tmp"), testing::IsEmpty());
    }
}

// Four programs each remember 25 boxes of their own, one write at a time, all
// at once: every box is in the file at the end.
TEST(Store, ProgramsWritingAtOnceLoseNoEntry) {
    Dir dir;
    constexpr int kPrograms = 4, kBoxes = 25;
    std::vector<pid_t> children;
    // Each program is a forked child with its own Store on the same directory. The children run
    // concurrently and take turns only through the store's own writing.
    for (int p = 0; p < kPrograms; ++p) {
        const pid_t child = fork();
        if (child == 0) {
            known::Store store(dir.path() + "/nasfinder");
            std::vector<known::Problem> problems;
            for (int b = 0; b < kBoxes; ++b) {
                // Program p uses MAC numbers p × 100 + b, and b stays below 25, so no two programs
                // share a box. For example, p = 3 and b = 24 give 324. A failed write makes the
                // child exit with 1.
                if (!Add(store, Box(p * 100 + b), problems)) _exit(1);
            }
            _exit(problems.empty() ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        // A child passes only if it exited normally with 0, meaning every write succeeded and no
        // problem was reported.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    known::Store store(dir.path() + "/nasfinder");
    std::vector<known::Problem> problems;
    std::set<std::string> macs;
    for (const Entry& e : store.Load(problems)) macs.insert(e.mac);
    EXPECT_TRUE(problems.empty());
    // All 4 × 25 = 100 distinct MACs must be present, so no program's write overwrote another's.
    EXPECT_EQ(macs.size(), static_cast<size_t>(kPrograms * kBoxes));
    EXPECT_THAT(dir.Names("state.json.tmp"), testing::IsEmpty());
}

// XDG_STATE_HOME is used only when it is set, non-empty and absolute. Otherwise the directory
// falls under HOME's .local/state, and with neither variable set it is empty.
TEST(Store, DirectoryFromTheEnvironment) {
    const struct {
        const char* state;
        const char* home;
        const char* directory;
    } cases[] = {
        {"/x/state", "/home/u", "/x/state/nasfinder"},
        {nullptr, "/home/u", "/home/u/.local/state/nasfinder"},
        {"relative", "/home/u", "/home/u/.local/state/nasfinder"},  // not absolute: ignored
        {"", "/home/u", "/home/u/.local/state/nasfinder"},
        {nullptr, nullptr, ""},
    };
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    // Saves both variables so they can be put back after the cases, which change the whole
    // process's environment.
    const std::string savedState = state != nullptr ? state : "", savedHome = home ? home : "";
    for (const auto& c : cases) {
        c.state != nullptr ? setenv("XDG_STATE_HOME", c.state, 1) : unsetenv("XDG_STATE_HOME");
        c.home != nullptr ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_EQ(known::DefaultDirectory(), c.directory);
    }
    state != nullptr ? setenv("XDG_STATE_HOME", savedState.c_str(), 1) : unsetenv("XDG_STATE_HOME");
    home != nullptr ? setenv("HOME", savedHome.c_str(), 1) : unsetenv("HOME");
}

}  // namespace
