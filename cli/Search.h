// One run of nasfinder-cli over the registry: start, search, wait or watch,
// stop. All of it runs on the main thread; SIGINT and SIGTERM are blocked in
// every thread and taken synchronously here, so a stop always shuts the
// engine down before the process exits.
#pragma once

#include "Options.h"

namespace cli {

// Blocks SIGINT and SIGTERM. Call before anything starts a thread.
void BlockStopSignals();

// Runs the search the options ask for and returns the exit status:
// 0 devices listed (or --watch stopped by a signal), 1 none, 128+signal when
// a one-shot search is interrupted (after printing what was found so far).
int RunSearch(const Options& options);

}  // namespace cli
