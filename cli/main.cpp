// nasfinder-cli: finds the network storage devices on every network this
// machine is on, and prints them as a table or as JSON.
#include <malloc.h>

#include <iostream>

#include "Options.h"
#include "Remembered.h"
#include "Search.h"
#include "netcommon/SafeText.h"

int main(int argc, char** argv) {
    // One malloc arena for every thread: each thread that allocates would
    // otherwise get an arena of its own, with its own free memory held back,
    // and the receive threads allocate little (a short-lived text per answer).
    mallopt(M_ARENA_MAX, 1);
    cli::Options options;
    std::string message;
    switch (cli::ParseOptions(argc, argv, options, message)) {
        case cli::ParseResult::Help:
            std::cout << cli::Usage() << std::flush;
            return 0;
        case cli::ParseResult::Version:
            std::cout << "nasfinder-cli " << NASFINDER_VERSION << "\n"
                      << "Copyright (c) 2026 The NAS Finder authors\n"
                      << "License: MIT <https://opensource.org/licenses/MIT>\n"
                      << "This is free software: you are free to change and redistribute it.\n"
                      << "There is NO WARRANTY, to the extent permitted by law." << std::endl;
            return 0;
        case cli::ParseResult::UsageError:
            // The message may echo what was typed: escaped, and cut when long.
            std::cerr << "nasfinder-cli: " << ShortenForMessage(message, 300) << "\n"
                      << "Try 'nasfinder-cli --help' for more information." << std::endl;
            return 2;
        case cli::ParseResult::Run:
            break;
    }
    if (!options.forget.empty()) return cli::RunForget(options);
    if (!options.wake.empty()) return cli::RunWake(options);
    cli::BlockStopSignals();
    return cli::RunSearch(options);
}
