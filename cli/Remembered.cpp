/*
 * Serves --forget and --wake over the remembered boxes, without any search. Each run opens the
 * memory in its default directory and resolves the user's key through Lookup. The key must match
 * exactly one box, or the run stops with a usage error. Between steps, each run reports the
 * memory's collected problems on standard error.
 */
#include "Remembered.h"

#include <iostream>
#include <string>
#include <vector>

#include "known/Boxes.h"
#include "known/Wake.h"
#include "netcommon/LocalInterfaces.h"
#include "netcommon/SafeText.h"

namespace cli {
namespace {

int UsageError(const std::string& sentence) {
    std::cerr << "nasfinder-cli: " << ShortenForMessage(sentence, 300) << "\n"
              << "Try 'nasfinder-cli --help' for more information." << std::endl;
    // Status 2, the same status main returns for a bad command line.
    return 2;
}

void Tell(known::Memory& memory) {
    // TakeProblems drains the list, so each problem is said once, even across the two calls in
    // RunForget.
    for (const std::string& problem : memory.TakeProblems()) {
        std::cerr << "nasfinder-cli: " << problem << std::endl;
    }
}

// The one remembered box `key` names, or the usage error's sentence.
std::vector<known::Entry> Lookup(known::Memory& memory, const std::string& key,
                                 const std::string& what, std::string& sentence) {
    const std::vector<known::Entry> named = known::Named(memory.Entries(), key);
    // An empty sentence means exactly one box matched, and callers test the sentence, not the
    // vector. With two matches it reads "2 remembered boxes match 'nas': MAC1 MAC2; name one by
    // its MAC address".
    if (named.empty()) {
        sentence = "no box was ever seen with " + what + " '" + key +
                   "' (nasfinder-cli --known lists the remembered boxes)";
    } else if (named.size() > 1) {
        sentence = std::to_string(named.size()) + " remembered boxes match '" + key + "':";
        for (const known::Entry& e : named) sentence += " " + e.mac;
        sentence += "; name one by its MAC address";
    }
    return named;
}

}  // namespace

int RunForget(const Options& options) {
    known::Memory memory(known::DefaultDirectory());
    std::string sentence;
    const std::vector<known::Entry> named =
        Lookup(memory, options.forget, "the address, MAC address or name", sentence);
    // This runs before the usage check, so problems found while loading the memory are said even
    // when the key fails.
    Tell(memory);
    if (!sentence.empty()) return UsageError(sentence);
    // front() is only reached when the sentence is empty, which means exactly one entry. The box
    // is forgotten by its MAC even when it was named by address or name.
    const bool ok = memory.Forget({named.front().mac});
    // A second report covers problems from writing the changed memory.
    Tell(memory);
    if (!ok) return 1;
    std::cout << "Forgot " << SafeText(named.front().name) << " (" << named.front().ip << ", "
              << named.front().mac << ")." << std::endl;
    return 0;
}

int RunWake(const Options& options) {
    known::Memory memory(known::DefaultDirectory());
    std::string sentence;
    const std::vector<known::Entry> named =
        Lookup(memory, options.wake, "the address, MAC address or name", sentence);
    Tell(memory);
    if (!sentence.empty()) return UsageError(sentence);
    const known::Entry& box = named.front();
    const known::WakeOutcome outcome = known::WakeBox(box, LocalAddresses());
    // The window says the same sentences (known::SayWake).
    const std::string said = known::SayWake(box, outcome).terminal;
    // Any outcome but Sent goes to standard error with status 1, and only a sent packet goes to
    // standard output.
    if (outcome.kind != known::WakeOutcome::Kind::Sent) {
        std::cerr << "nasfinder-cli: " << said << std::endl;
        return 1;
    }
    std::cout << said << std::endl;
    return 0;
}

}  // namespace cli
