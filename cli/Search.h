// One run of nasfinder-cli over the finder: start, search, wait or watch,
// stop. The output is written on the main thread only, from rows taken by
// value: the sources' threads only wake it (a flag and a condition
// variable), so a standard output that nobody reads holds up nothing but
// this thread. SIGINT and SIGTERM are blocked in every thread and taken by a
// thread of their own that wakes the main thread, so a stop always shuts the
// sources down before the process exits.
#pragma once

#include "Options.h"

namespace cli {

// Blocks SIGINT and SIGTERM in this thread and every thread it starts later:
// the search loop takes them from a signalfd. Call before anything starts a
// thread.
void BlockStopSignals();

// The exit statuses (2 is the command line's, main's).
constexpr int kFound = 0;            // devices listed, or --watch stopped by a signal
constexpr int kNothingFound = 1;     // the search ran; no device answered
constexpr int kNothingSearched = 3;  // no interface up, or no source asked for can run

// Runs the search the options ask for and returns the exit status above,
// or 128+signal when a one-shot search is interrupted (after printing what
// was found so far). Each status but kFound comes with a sentence on
// standard error that says why and what to do.
int RunSearch(const Options& options);

}  // namespace cli
