// Command line of nasfinder-cli.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct Options {
    // The search phase: exactly waitSeconds when fixedWait (--wait given);
    // otherwise until the network has answered (finder::SearchEnds), at
    // most waitSeconds.
    double waitSeconds = 11.0;
    bool fixedWait = false;
    double intervalSeconds = 10.0;  // --watch: search and ageing period
    bool json = false;
    bool raw = false;
    bool watch = false;
    bool details = false;  // ask each file server what it offers a guest (at most 10 s more)
    bool multi = true;
    bool everyLan = true;              // the broadcast request out of every LAN
    std::vector<std::string> sources;  // --sources keys; empty: every default source
    std::vector<std::string> targets;  // --target, checked: ADDRESS[/PREFIX]
    bool verbose = false;              // diagnostics (log copy, registry report) on stderr
    std::string logDir;                // "" = diagnostic log off
    bool known = false;                // also list remembered boxes that did not answer
    std::string forget;                // --forget IP|MAC: remove it from the memory, no search
    std::string wake;                  // --wake IP|MAC|NAME: send it the magic packet, no search
};

enum class ParseResult { Run, Help, Version, UsageError };

// Parses argv. On UsageError, `message` holds a one-line reason.
ParseResult ParseOptions(int argc, char** argv, Options& out, std::string& message);

// The usage text: the options and their meaning, the exit statuses and
// examples; no line ends in a blank.
std::string Usage();

}  // namespace cli
