// The memory of boxes on disk: one state file, state.json, in the user's
// state directory ($XDG_STATE_HOME/nasfinder, else ~/.local/state/nasfinder),
// private to the user (mode 0600, directory 0700).
//
// Every change is a read-modify-write under an exclusive lock on a lock file
// next to it (state.lock), written to a temporary file and renamed over the
// old one: a reader sees the old list or the new one, never half of one, and
// two programs that change the list at once both keep their changes.
//
// A state file that cannot be used (unreadable, not JSON of our shape,
// larger than kMaxFileBytes, not a regular file) is set aside under a new
// name (state.json.bad-<time>, never deleted), and the good entries read
// from it before the fault (of a file over the bound, those in its first
// kMaxFileBytes: the newest) are written as the new list at once; the
// problem is handed back once so that the front end can say it. A missing
// file is the first run: an empty list, no problem. Temporary files of a
// writer killed before its rename are removed by the next reader or writer
// (under the lock, where no living writer has one). The directory is kept
// 0700 when it is ours.
//
// Threads: a Store is used from one thread at a time; separate Stores (and
// processes) on the same directory are safe against each other.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "State.h"

namespace known {

// What went wrong with the state file, for one message: "PATH: WHAT; it was
// set aside as NEWPATH" (or why that failed).
struct Problem {
    std::string path;
    std::string what;
    std::string message() const;
};

// The state directory from the environment ("" when neither XDG_STATE_HOME
// nor HOME is set to an absolute path).
std::string DefaultDirectory();

class Store {
public:
    // `directory` holds state.json and state.lock; made (0700) when missing.
    explicit Store(std::string directory);

    const std::string& path() const { return path_; }

    // The list now. Problems found on the way are added to `problems`.
    std::vector<Entry> Load(std::vector<Problem>& problems);

    // Applies `change` to the list under the lock and writes the result
    // (Normalised). Returns false (with a problem added) when the list could
    // not be written; the change is lost then, the program goes on.
    bool Update(const std::function<std::vector<Entry>(std::vector<Entry>)>& change,
                std::vector<Problem>& problems);

private:
    // Reads the file; sets a bad one aside. Empty list when missing.
    std::vector<Entry> Read(std::vector<Problem>& problems) const;
    bool Write(const std::vector<Entry>& entries, std::vector<Problem>& problems) const;

    std::string directory_, path_, lockPath_;
};

}  // namespace known
