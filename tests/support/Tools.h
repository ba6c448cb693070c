// The programs that tests run and this project does not build. Each must be
// listed, with the Debian package that brings it, in scripts/lib/test-tools,
// which scripts/test installs; a tool that is not listed is refused even
// where this machine has it, so that a test never depends on a tool that
// only a developer's machine has. Called from any test thread.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport {

// Whether `tool` (a program's file name, no directory) is on the list.
bool Listed(const std::string& tool);

// Throws std::logic_error, naming the list, when the program `argv` runs is
// a system program that is not listed. Looks through the wrappers tests use
// (env, setpriv, python3 running a system script). A program given by a path
// outside the system directories (this build's, a copy under /tmp) is ours.
void CheckListed(const std::vector<std::string>& argv);

// The tools of `tools` that are not installed, joined by spaces ("" when all
// are). Throws like CheckListed for a tool that is not listed.
std::string MissingTools(std::initializer_list<const char*> tools);

// Whether this run is CI's (CI=true), where a missing tool fails a test.
bool UnderCi();

}  // namespace testsupport

// At the top of a test (or a fixture's SetUp): fails when a tool is not
// listed; when a listed tool is missing, fails under CI (its install step
// failed) and skips elsewhere.
#define REQUIRE_TOOLS(...)                                                                        \
    do {                                                                                          \
        const std::string missingTools_ = ::testsupport::MissingTools({__VA_ARGS__});             \
        if (!missingTools_.empty()) {                                                             \
            if (::testsupport::UnderCi()) FAIL() << "missing:" << missingTools_;                  \
            GTEST_SKIP() << "not installed:" << missingTools_ << " (scripts/test installs them)"; \
        }                                                                                         \
    } while (0)
