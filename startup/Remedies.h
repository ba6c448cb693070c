// What a start-up problem costs the user and how to mend it: the one table of
// remedies that both front ends use. The window looks each text up in its
// language file by `key` (English when the file lacks it); the terminal front
// end prints the English terminal text.
#pragma once

#include <string>
#include <vector>

#include "finder/Problems.h"
#include "finder/SourceTable.h"

struct Remedy {
    // The values a text takes.
    enum class Field { Method, Port, Error, Program, Count, Name, Holder };

    const char* key;                  // language-file KeyString; nullptr: not translated
    const char* window;               // English caption; %1, %2 are windowFields in order
    std::vector<Field> windowFields;  // arguments of the caption
    // English line; {method} {port} {error} {program} {count} {name} {holder}
    const char* terminal;
};

// The row for a problem, chosen by its kind and code (never by its text,
// which the C library may translate).
const Remedy& RemedyFor(const StartProblem& problem);

// The value of `field` for `problem`; `program` is the running program's
// path, for the setcap remedy.
std::string RemedyField(Remedy::Field field, const StartProblem& problem,
                        const std::string& program);

// The terminal text with its fields filled in.
std::string TerminalRemedy(const StartProblem& problem, const std::string& program);

// What a firewall on this computer must let in for the sources asked,
// said alike by both front ends. The window's note: `kFirewallKey` in the
// language files, English `kFirewallWindow` (%1 the ports to let in, %2 the
// ports answers come from); where no fixed port takes answers (NetBIOS
// alone), `kFirewallFromKey` and `kFirewallFromWindow` (%1 the ports
// answers come from).
constexpr const char* kFirewallKey = "Empty Firewall";
extern const char* const kFirewallWindow;
constexpr const char* kFirewallFromKey = "Empty Firewall From";
extern const char* const kFirewallFromWindow;
// "67, 1900, 3702": ports for a sentence.
std::string PortList(const std::vector<int>& ports);
// The terminal's sentence when a search ran and nothing answered: what to
// check, with those ports.
std::string TerminalNothingFound(const finder::FirewallPorts& ports);

// The running program's path (/proc/self/exe), or `fallback`.
std::string RunningProgram(const std::string& fallback);
