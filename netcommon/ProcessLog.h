// The process's diagnostic log as the parts outside the vendors' engine see
// it: a line, printf-style, and where the console copy goes. The log itself
// is the engine's (SearchDeviceLib/ShowLog: a dated file and a console
// copy, switched on when the engine starts); the vendors' source installs
// it here when it is made. Until then, and while that log is off, a line
// costs one test and goes nowhere, as the engine's own lines do.
//
// Threads: Install and SetConsole from the host's thread before the sources
// start; Printf and Failure from any thread.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace processlog {

// The log's own functions.
struct Log {
    int (*vprintf)(const char* fmt, va_list args);
    void (*setConsole)(FILE* stream);
    void (*setConsoleEnabled)(bool enabled);
    std::string (*failure)();
};

// Installs the log (the last call wins) and hands it the console settings
// given so far.
void Install(const Log& log);

// Where the console copy of each line goes and whether there is one; kept
// for a log installed later.
void SetConsole(FILE* stream, bool enabled);

// One line; 0 when no log took it.
int Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "" while the log works or none is installed; else why its file cannot be
// written, as a sentence for a person.
std::string Failure();

}  // namespace processlog
