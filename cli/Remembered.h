// --forget and --wake: what nasfinder-cli does with the memory of boxes
// without searching. Main thread; nothing else runs.
#pragma once

#include "Options.h"

namespace cli {

// Returns the exit status: 0 done, 1 the memory could not be changed or the
// packet not sent, 2 (with the usage error said) when the key names no
// remembered box, or names several.
int RunForget(const Options& options);
int RunWake(const Options& options);

}  // namespace cli
