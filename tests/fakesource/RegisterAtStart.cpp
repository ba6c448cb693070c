// Linked into a front end of a test build: the fake source is in the table
// before main runs.
#include "FakeSource.h"

namespace {
const bool kRegistered = (fakesource::Register(), true);
}
