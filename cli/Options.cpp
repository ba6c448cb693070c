/*
 * Builds nasfinder-cli's option table, turns argv into an Options value, and renders the help
 * text. Description binds most option values straight to fields of the Options it is given.
 * ParseOptions parses against that table plus a hidden positional catch-all, then sets boolean
 * flags from the variables map and refuses conflicting or out-of-range combinations with a message
 * and UsageError. Usage renders the same table against a throwaway Options, trims its padding, and
 * appends fixed exit-status and example text.
 */
#include "Options.h"

#include <sys/stat.h>

#include <cmath>
#include <sstream>

#include <boost/program_options.hpp>

#include "finder/SourceTable.h"
#include "netcommon/SearchTargets.h"

namespace po = boost::program_options;

namespace cli {
namespace {

// "search with these sources only, ...": every source of the table with
// what it finds.
const std::string& SourcesHelp() {
    // Built once on first call, because the static local is initialised once. For two sources
    // keyed a and b it reads "... comma-separated: a (summary), b (summary); default all", with a
    // comma between entries and a semicolon after the last.
    static const std::string text = [] {
        std::string t = "search with these sources only, comma-separated:";
        const auto& sources = finder::Sources();
        for (size_t i = 0; i < sources.size(); ++i) {
            t += std::string(" ") + sources[i].key + " (" + sources[i].summary + ")" +
                 (i + 1 < sources.size() ? "," : ";");
        }
        return t + " default all";
    }();
    return text;
}

// Options with a bound value write into o's fields when po::notify runs. No defaults are declared
// here, so an absent option leaves the field at whatever o already held.
po::options_description Description(Options& o) {
    po::options_description desc(
        "Usage: nasfinder-cli [options]\n"
        "Finds the network storage devices on every network this machine is on.\n\n"
        "Options");
    desc.add_options()("wait", po::value<double>(&o.waitSeconds)->value_name("SECONDS"),
                       "collect answers for exactly this long (decimals allowed); by default "
                       "until every source has had its answers and none came for 0.5 s, at "
                       "most 11 s")(
        "json", "print a JSON array (with --raw and --watch: one JSON object per line)")(
        "raw", "also print every record the engine delivers, before the vendor filter")(
        "watch", "keep searching; print devices as they appear and disappear (stop with Ctrl-C)")(
        "details",
        "after the search, ask each file server which shares a guest may open, the newest "
        "dialect it speaks and whether it still accepts the insecure SMB1 (as a guest, "
        "never with your credentials; adds at most 10 s)")(
        "interval", po::value<double>(&o.intervalSeconds)->value_name("SECONDS"),
        "with --watch: search and age the list this often (default 10)")(
        "no-multi", "search from the default interface only, not from every local address")(
        "no-every-lan", "send the broadcast request out of the default route's network only")(
        "vendors-only",
        "list the five vendors' devices only, not the storage of other makers "
        "(the same as --sources vendor)")("sources", po::value<std::string>()->value_name("LIST"),
                                          SourcesHelp().c_str())(
        "target",
        po::value<std::vector<std::string>>(&o.targets)
            ->composing()
            ->value_name("ADDRESS[/PREFIX]"),
        "also search this address or subnet (/22 to /32) through routers or a VPN; repeatable")(
        "log", po::value<std::string>(&o.logDir)->value_name("DIR"),
        "write the engine's diagnostic log into DIR (at most 32 MiB a day; "
        "NASFINDER_LOG_MAX_BYTES changes the cap)")(
        "verbose",
        "also print diagnostics on standard error: the registry's per-record lines "
        "and, with --log, a copy of the log")(
        "known",
        "also list the boxes seen before that did not answer now, with when they were last "
        "seen")("forget", po::value<std::string>(&o.forget)->value_name("IP|MAC|NAME"),
                "forget the remembered box with this address, MAC address or name, then exit")(
        "wake", po::value<std::string>(&o.wake)->value_name("IP|MAC|NAME"),
        "wake the remembered box with this address, MAC address or name (Wake-on-LAN), "
        "then exit")("help,h", "show this help")("version,V", "show the version");
    return desc;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    // An empty path is refused before stat is called. stat follows symbolic links, so a link to a
    // directory passes.
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ValidSeconds(double s) {
    // Accepts 0 to 86400 inclusive; NaN and the infinities fail isfinite.
    return std::isfinite(s) && s >= 0 && s <= 24 * 3600;
}

}  // namespace

ParseResult ParseOptions(int argc, char** argv, Options& out, std::string& message) {
    po::options_description desc = Description(out);
    // Words that are not options are collected only to be refused: nothing
    // is searched for a mistyped command.
    std::vector<std::string> words;
    po::options_description hidden;
    // This group is parsed but never added to desc, so "word" does not show up in the help.
    hidden.add_options()("word", po::value<std::vector<std::string>>(&words));
    po::options_description all;
    all.add(desc).add(hidden);
    po::positional_options_description positional;
    // A count of -1 sends every bare word, however many, to "word".
    positional.add("word", -1);
    po::variables_map vm;
    try {
        po::store(po::command_line_parser(argc, argv).options(all).positional(positional).run(),
                  vm);
        // notify copies the parsed values into out and words; every check below reads those
        // fields, so it must run first.
        po::notify(vm);
    } catch (const po::error& e) {
        message = e.what();
        return ParseResult::UsageError;
    }
    if (!words.empty()) {
        message = "unexpected argument '" + words.front() + "' (every option starts with --)";
        return ParseResult::UsageError;
    }
    // Help and version win over every later check, but not over parse errors or stray words.
    if (vm.count("help")) return ParseResult::Help;
    if (vm.count("version")) return ParseResult::Version;
    // This runs even without --wait, so the value already in out.waitSeconds must itself lie in
    // range.
    if (!ValidSeconds(out.waitSeconds)) {
        message = "--wait takes a number of seconds from 0 to 86400";
        return ParseResult::UsageError;
    }
    // Adds a lower bound on top of ValidSeconds: 0.05 is refused and 0.1 passes.
    if (!ValidSeconds(out.intervalSeconds) || out.intervalSeconds < 0.1) {
        message = "--interval takes a number of seconds from 0.1 to 86400";
        return ParseResult::UsageError;
    }
    // Records whether --wait was typed, since the number alone cannot tell an explicit value from
    // the one out already held.
    out.fixedWait = vm.count("wait") > 0;
    out.json = vm.count("json") > 0;
    out.raw = vm.count("raw") > 0;
    out.watch = vm.count("watch") > 0;
    if (vm.count("interval") != 0 && !out.watch) {
        message = "--interval needs --watch (it sets how often a watch searches again)";
        return ParseResult::UsageError;
    }
    out.details = vm.count("details") > 0;
    if (out.details && out.watch) {
        message = "--details cannot be combined with --watch";
        return ParseResult::UsageError;
    }
    out.multi = vm.count("no-multi") == 0;
    out.everyLan = vm.count("no-every-lan") == 0;
    if (vm.count("vendors-only") != 0 && vm.count("sources") != 0) {
        message = "--vendors-only and --sources cannot be combined";
        return ParseResult::UsageError;
    }
    // The exclusion check above ensures this {"vendor"} list is never overwritten by --sources.
    if (vm.count("vendors-only") != 0) out.sources = {"vendor"};
    if (vm.count("sources") != 0) {
        std::string error;
        // Without --vendors-only or --sources, out.sources keeps its incoming value.
        if (!finder::ParseSourceList(vm["sources"].as<std::string>(), out.sources, error)) {
            message = "--sources: " + error;
            return ParseResult::UsageError;
        }
    }
    std::vector<SearchTarget> checked;
    // The parsed targets in checked are thrown away; the call only validates out.targets and fills
    // message on failure.
    if (!ParseSearchTargets(out.targets, checked, message)) return ParseResult::UsageError;
    out.verbose = vm.count("verbose") > 0;
    out.known = vm.count("known") > 0;
    // Each of --forget, --wake and a search mode (--known or --watch) adds one to the sum.
    // --forget x --known makes 2 and is refused; --forget alone makes 1.
    if (vm.count("forget") + vm.count("wake") + (out.known || out.watch ? 1 : 0) > 1) {
        message = "--forget, --wake and a search (--known, --watch) cannot be combined";
        return ParseResult::UsageError;
    }
    if ((vm.count("forget") != 0 && out.forget.empty()) ||
        (vm.count("wake") != 0 && out.wake.empty())) {
        // Both options together were already refused above, so at most one is present here and the
        // message names it.
        message = std::string(vm.count("wake") != 0 ? "--wake" : "--forget") +
                  " needs the address, MAC address or name of a remembered box";
        return ParseResult::UsageError;
    }
    // The directory test runs last, so it only touches the file system once the rest of the
    // command line is known to be valid.
    if (vm.count("log") && !IsDirectory(out.logDir)) {
        message = "--log needs an existing directory: '" + out.logDir + "'";
        return ParseResult::UsageError;
    }
    return ParseResult::Run;
}

std::string Usage() {
    // A scratch Options keeps the table's value bindings away from any caller's Options.
    Options scratch;
    std::ostringstream described;
    described << Description(scratch);
    // The option table pads its columns: lines end without blanks.
    std::string text;
    std::istringstream lines(described.str());
    for (std::string line; std::getline(lines, line);) {
        // On a line of only blanks, find_last_not_of returns npos and npos + 1 wraps to 0, so the
        // whole line is erased and just "\n" is kept.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0) text.pop_back();
    return text +
           "\n"
           "Exit status:\n"
           "  0  at least one device was listed (or --watch was stopped)\n"
           "  1  the search ran and found no device\n"
           "  2  the command line was wrong; nothing was searched\n"
           "  3  nothing could search: no network interface is up, or none of the\n"
           "     sources asked for can run\n"
           "  130, 143  interrupted by Ctrl-C or SIGTERM (what was found is printed)\n"
           "\n"
           "Examples:\n"
           "  nasfinder-cli --wait 3\n"
           "      a three-second search, as a table\n"
           "  nasfinder-cli --json | jq -r '.[].ip'\n"
           "      the addresses of the devices found\n"
           "  nasfinder-cli --watch --interval 30\n"
           "      follow devices as they come and go, searching every 30 s\n";
}

}  // namespace cli
