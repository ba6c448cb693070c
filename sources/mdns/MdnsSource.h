// DNS-SD through the avahi daemon as a Source: an adapter over MdnsBrowser.
// While avahi is out of reach or coming back, the boxes it reported when it
// last had settled stay (they did not leave; the daemon did), and the state
// says the source is unsettled.
//
// Threads: as Source.h; Collect and State copy under the browser's lock.
#pragma once

#include <memory>

#include "sources/model/Source.h"

namespace mdns {

std::unique_ptr<Source> MakeSource(SourceHost& host);

}  // namespace mdns
