// Guards that keep every socket a test opens inside a private network
// namespace: nothing a test sends may reach the machine's own network.
#pragma once

#include <string>

namespace testsupport {

// Moves the calling process (call before any thread starts) into a fresh
// network namespace with only loopback, up. As root a plain network
// namespace; otherwise a user namespace with one. Returns false with `why`.
bool EnterPrivateLoopback(std::string& why);

// True when the process runs in the finder host of a network built by
// `netlab run` (NETLAB_FINDER names it and the namespace matches).
bool InsideNetlab(std::string& why);

// Exit status that ctest reports as "skipped".
constexpr int kSkipExitCode = 77;

// Under CI a test that cannot get its private network fails; elsewhere it
// is skipped with the reason.
[[noreturn]] void CannotIsolate(const std::string& why);

}  // namespace testsupport
