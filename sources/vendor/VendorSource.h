// The five vendors' devices as a Source: an adapter over the vendors' engine
// and its registry (searchlib), which keep their own threads, list, ageing
// and log lines. The registry's list is handed over in Collect, a vendor row
// per listed record, in the list's order.
//
// Threads: Start, Search, Clear, Age and Stop on the finder's thread; the
// engine calls the host's `raw` and `changed` on its receive threads, with
// its delivery lock held (so both must be quick and never block). Ownership:
// the engine and the registry are process-wide; one VendorSource may run at
// a time, and Stop (or the destructor) stops the engine.
#pragma once

#include <memory>

#include "sources/model/Source.h"

namespace vendor {

std::unique_ptr<Source> MakeSource(SourceHost& host);

}  // namespace vendor
