/*
 * Maps each start problem to one fixed Remedy row and fills in its terminal text. RemedyFor picks
 * the row by the problem's kind, its errno code or the source table's remedy entry; RemedyField
 * computes the value of one placeholder field; TerminalRemedy substitutes each {field} in the
 * row's terminal text with those values. The rest builds the firewall and nothing-found sentences
 * from port lists and reads the running program's path.
 */
#include "Remedies.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "finder/SourceTable.h"
#include "netcommon/SafeText.h"

namespace {

using F = Remedy::Field;

// The window's texts are those of the language files' "Status ..." keys.
const Remedy kNoPermission{
    "Status Permission",
    "Some storage devices may be missing: the broadcast search needs permission. Reinstall "
    "the package, or run: sudo setcap cap_net_bind_service=+ep %1",
    {F::Program},
    "some storage devices may be missing: the {method} is off, UDP port {port} ({error}); it "
    "needs permission to use the port: reinstall the package, run it as root, or run: sudo "
    "setcap cap_net_bind_service=+ep {program}. Searching with the other methods."};
const Remedy kPortBusy{
    "Status Port Busy",
    "Some storage devices may be missing: another program uses UDP port %1. Close it, then "
    "press Refresh.",
    {F::Port},
    "some storage devices may be missing: the {method} is off, UDP port {port} ({error}); "
    "another program uses the port; close it and search again. Searching with the other "
    "methods."};
const Remedy kMethodOff{
    "Status Method Off",
    "Some storage devices may be missing: the search on UDP port %1 could not start (%2).",
    {F::Port, F::Error},
    "some storage devices may be missing: the {method} is off, UDP port {port} ({error}); "
    "check the network settings. Searching with the other methods."};
// No window fields: the caption is shown as written, while the terminal line still takes {error}.
const Remedy kMdnsOff{
    "Status Mdns Off",
    "Storage of other makers is not listed: the avahi daemon is not running. Start it (sudo "
    "systemctl start avahi-daemon) or install it (sudo apt install avahi-daemon).",
    {},
    "the mDNS search for storage of other makers is off: the avahi daemon is not running "
    "({error}); start it (sudo systemctl start avahi-daemon) or install it (sudo apt install "
    "avahi-daemon). Searching with the other methods."};
const Remedy kMdnsDirect{
    "Status Mdns Direct",
    "DNS-SD is asked directly because the avahi daemon is not running.",
    {},
    "DNS-SD is asked directly because the avahi daemon is not running ({error}); storage of "
    "other makers is still listed."};
const Remedy kSourceOff{"Status Source Off",
                        "Some storage devices may be missing: the %1 search could not start (%2).",
                        {F::Name, F::Error},
                        "some storage devices may be missing: the {name} search is off ({error}). "
                        "Searching with the other methods."};
const Remedy kPrivileges{"Status Privileges",
                         "Could not give up privileges: %1.",
                         {F::Error},
                         "could not give up privileges: {error}"};
// No key: the window has no language-file text for this row, and both texts are built around the
// problem's detail.
const Remedy kLog{nullptr, "%1.", {F::Error}, "{error}; searching without the log."};
const Remedy kListFull{
    "Status List Full",
    "Some storage devices may be missing: the list is full (%1 devices); new devices are not "
    "listed. Something on the network announces far too many devices.",
    {F::Count},
    "the list is full ({count} devices): new devices are not listed; something on the network "
    "announces far too many devices"};

// Another program holds a port alone, and the search goes on from other
// ports: only what the port itself brings (announcements) is missed.
const Remedy kPortHeld{
    "Status Port Held",
    "UDP port %1 is held by %2, which does not share it: a box switched on later is listed at "
    "the next Refresh instead of at once. Search answers still arrive.",
    {F::Port, F::Holder},
    "UDP port {port} is held by {holder}, which does not share it: announcements of boxes "
    "switched on later are missed (they are listed at the next search); search answers still "
    "arrive. To hear them, close that program or let it share the port (SO_REUSEADDR)."};
const Remedy kNoNetwork{
    "Empty No Network",
    "This computer has no network connection: no network interface with an IPv4 address is "
    "up. Connect it to the network, then press Refresh.",
    {},
    "nothing could be searched: no network interface with an IPv4 address is up. Connect this "
    "computer to the network (cable or Wi-Fi), then search again."};
const Remedy kNoSource{
    "Status No Source",
    "Nothing could be searched: none of the search methods chosen can run (%1).",
    {F::Name},
    "nothing could be searched: none of the sources asked for can run ({name}); mend what is "
    "said above, or choose other sources with --sources."};

std::string MethodName(const StartProblem& p) {
    if (p.method == 0) return "broadcast search";
    if (p.method == 1) return "SSDP search";
    return "SSDP search from " + p.localIp;
}

}  // namespace

const Remedy& RemedyFor(const StartProblem& problem) {
    switch (problem.kind) {
        case StartProblem::Kind::SearchMethod:
            // Permission errno values (EACCES, EPERM) ask for the capability, EADDRINUSE for
            // closing the other program; any other code, e.g. EADDRNOTAVAIL, gives the generic
            // row.
            if (problem.code == EACCES || problem.code == EPERM) return kNoPermission;
            if (problem.code == EADDRINUSE) return kPortBusy;
            return kMethodOff;
        case StartProblem::Kind::Privileges:
            return kPrivileges;
        case StartProblem::Kind::Source:
            // A source whose daemon the user can start (DNS-SD's avahi);
            // without it, the source asks by itself and says so.
            if (const finder::SourceEntry* e = finder::FindSource(problem.source);
                e != nullptr && e->remedy != nullptr && std::string_view(e->remedy) == "avahi") {
                return problem.fallback ? kMdnsDirect : kMdnsOff;
            }
            return kSourceOff;
        case StartProblem::Kind::ListFull:
            return kListFull;
        case StartProblem::Kind::PortHeld:
            return kPortHeld;
        case StartProblem::Kind::NoNetwork:
            return kNoNetwork;
        case StartProblem::Kind::NoSource:
            return kNoSource;
        case StartProblem::Kind::Log:
            // Log, and any kind that has no case in this switch, ends with kLog.
            break;
    }
    return kLog;
}

std::string RemedyField(Remedy::Field field, const StartProblem& problem,
                        const std::string& program) {
    switch (field) {
        case F::Method:
            return MethodName(problem);
        case F::Port:
            return std::to_string(problem.port);
        case F::Error:
            return problem.detail;
        // Count reads code, which a ListFull problem carries as the list's maximum size.
        case F::Count:
            return std::to_string(problem.code);
        case F::Name: {
            // One key, or several comma-separated (NoSource).
            std::string names;
            // from may reach size() so the last key after a comma is read: "mdns,wsd" gives mdns
            // (0 to 4), then wsd (5 to 8), then from 9 ends the loop; an empty source gives one
            // empty key. Known keys become their table names, others stay as written, joined with
            // ", ".
            for (size_t from = 0; from <= problem.source.size();) {
                size_t comma = problem.source.find(',', from);
                if (comma == std::string::npos) comma = problem.source.size();
                const std::string key = problem.source.substr(from, comma - from);
                const finder::SourceEntry* entry = finder::FindSource(key);
                names += (names.empty() ? "" : ", ") + (entry != nullptr ? entry->name : key);
                from = comma + 1;
            }
            return names;
        }
        case F::Holder:
            // Without a holder name the text tells how to find it, e.g. port 1900 gives "another
            // program (sudo ss -ulpn 'sport = :1900' names it)".
            if (problem.holder.empty()) {
                return "another program (sudo ss -ulpn 'sport = :" + std::to_string(problem.port) +
                       "' names it)";
            }
            // A process names itself: its name is untrusted text.
            return SafeText(problem.holder) +
                   (problem.holderPid > 0 ? " (pid " + std::to_string(problem.holderPid) + ")"
                                          : "");
        // Program has no case of its own: it falls out of the switch and returns `program`.
        case F::Program:
            break;
    }
    return program;
}

std::string TerminalRemedy(const StartProblem& problem, const std::string& program) {
    // Every placeholder the rows use, each with the field that fills it.
    static const struct {
        const char* name;
        F field;
    } kPlaceholders[] = {{"{method}", F::Method},   {"{port}", F::Port},   {"{error}", F::Error},
                         {"{program}", F::Program}, {"{count}", F::Count}, {"{name}", F::Name},
                         {"{holder}", F::Holder}};
    std::string text = RemedyFor(problem).terminal;
    for (const auto& ph : kPlaceholders) {
        // Each field's value is computed once per call, whether or not the text uses it.
        const std::string value = RemedyField(ph.field, problem, program);
        for (size_t at = text.find(ph.name); at != std::string::npos;
             at = text.find(ph.name, at + value.size())) {
            text.replace(at, std::char_traits<char>::length(ph.name), value);
        }
    }
    return text;
}

const char* const kFirewallWindow =
    "A firewall on this computer must let in UDP ports %1 and the answers from UDP ports %2, or "
    "the devices' answers are lost.";

const char* const kFirewallFromWindow =
    "A firewall on this computer must let in the answers from UDP ports %1, or the devices' "
    "answers are lost.";

std::string PortList(const std::vector<int>& ports) {
    std::string out;
    // Joins with ", ": an empty list gives an empty string, {53} gives "53".
    for (int port : ports) out += (out.empty() ? "" : ", ") + std::to_string(port);
    return out;
}

std::string TerminalNothingFound(const finder::FirewallPorts& ports) {
    // The "UDP ports …, and " part appears only when ports.to is not empty: to {5353} and from
    // {137} give "(UDP ports 5353, and answers from UDP ports 137; see nasfinder-cli(1))".
    return "No storage devices found. Check that they are switched on and on the same network as "
           "this computer (the same router, not a guest network), and that a firewall lets their "
           "answers in (" +
           (ports.to.empty() ? "" : "UDP ports " + PortList(ports.to) + ", and ") +
           "answers from UDP ports " + PortList(ports.from) + "; see nasfinder-cli(1)).";
}

std::string RunningProgram(const std::string& fallback) {
    char self[4096] = {};
    // readlink does not add a terminating NUL, so its returned length builds the string; one byte
    // stays free, and an error (-1) or an empty result returns fallback.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : fallback;
}
