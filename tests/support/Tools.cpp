/*
 * Enforces the list of test tools. List reads the file named by TEST_TOOLS_LIST once, on first
 * use, into a set of first words. Check refuses a program given by bare name or by a system path
 * whose file name is not in that set. Wrapped steps from a wrapper to the program it runs, so that
 * CheckListed checks each program in the chain. MissingTools checks the listing before searching
 * PATH, so an unlisted tool throws even where it is installed.
 */
#include "Tools.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace {

const std::set<std::string>& List() {
    // Function-local static: built on the first call. If building throws, the next call tries
    // again.
    static const std::set<std::string> tools = [] {
        std::ifstream in(TEST_TOOLS_LIST);
        if (!in) throw std::logic_error("cannot read " TEST_TOOLS_LIST);
        std::set<std::string> names;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string tool;
            // Only a line's first word counts. Blank lines fail `>>`, and lines starting with '#'
            // or the '-' placeholder are skipped; a line "nmbd samba" adds nmbd.
            if (words >> tool && tool[0] != '#' && tool != "-") names.insert(tool);
        }
        return names;
    }();
    return tools;
}

std::string Base(const std::string& path) {
    // rfind gives npos for a name without a slash, and npos + 1 wraps to 0, so "ip" stays "ip"
    // while "/usr/sbin/nmbd" gives "nmbd".
    return path.substr(path.rfind('/') + 1);
}

bool SystemPath(const std::string& path) {
    for (const char* dir : {"/usr/", "/bin/", "/sbin/"}) {
        // rfind starting at 0 can only match at 0, so this is a prefix test.
        if (path.rfind(dir, 0) == 0) return true;
    }
    return false;
}

void Check(const std::string& program) {
    // A path outside the system directories (the build tree, a copy under /tmp) passes unchecked;
    // a bare name or a system path must be listed.
    if (program.find('/') != std::string::npos && !SystemPath(program)) return;
    if (!Listed(Base(program))) {
        throw std::logic_error("test tool " + Base(program) +
                               " is not listed in " TEST_TOOLS_LIST
                               ": add it there with its Debian package");
    }
}

// The index of the program that a wrapper at argv[at] runs, or argv.size().
size_t Wrapped(const std::vector<std::string>& argv, size_t at) {
    const std::string wrapper = Base(argv[at]);
    size_t next = at + 1;
    // For env, options and NAME=value words are skipped; -C and -u also skip their argument. For
    // {"env","-C","/","DISPLAY=:1","xdotool"} from 0 the result is 4.
    if (wrapper == "env") {
        while (next < argv.size() &&
               (argv[next][0] == '-' || argv[next].find('=') != std::string::npos)) {
            if (argv[next] == "-C" || argv[next] == "-u") ++next;
            ++next;
        }
        return next;
    }
    if (wrapper == "setpriv") {
        while (next < argv.size() && argv[next] != "--") ++next;
        // Without "--" the result lies past the end, which also ends CheckListed's loop.
        return next + 1;
    }
    // Only a script under a system directory is followed; for any other script, python3 is the
    // last program checked.
    if (wrapper == "python3" && next < argv.size() && SystemPath(argv[next])) return next;
    return argv.size();
}

bool Installed(const std::string& tool) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The system directories an ordinary PATH lacks; /usr/libexec for the
    // daemons a D-Bus service file starts (at-spi-bus-launcher).
    path += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/libexec";
    std::istringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // Empty entries are skipped, such as those from "::" or an unset PATH.
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace

bool Listed(const std::string& tool) {
    return List().count(tool) != 0;
}

void CheckListed(const std::vector<std::string>& argv) {
    // Starts at argv[0]; a program that is no wrapper yields argv.size() and ends the loop.
    // "setpriv ... -- env ip" checks setpriv, env, then ip.
    for (size_t at = 0; at < argv.size(); at = Wrapped(argv, at)) Check(argv[at]);
}

std::string MissingTools(std::initializer_list<const char*> tools) {
    std::string missing;
    for (const char* tool : tools) {
        // Checked before Installed, so an unlisted tool throws whether or not this machine has it.
        Check(tool);
        if (!Installed(tool)) missing += std::string(" ") + tool;
    }
    return missing;
}

bool UnderCi() {
    const char* ci = std::getenv("CI");
    // Only the exact value "true" counts as CI.
    return ci != nullptr && std::string(ci) == "true";
}

}  // namespace testsupport
