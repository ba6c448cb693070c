// DNS-SD as a Source: an adapter over MdnsBrowser (through the avahi
// daemon) and, while the daemon cannot be reached, over MdnsQuery (one-shot
// multicast DNS queries of its own), under the one key of DNS-SD.
//
// While avahi is out of reach or coming back, the boxes it reported when it
// last had settled stay (they did not leave; the daemon did) until the
// querier's first search has run its course and heard them itself, and the
// state says the source is unsettled. The querier asks only while the
// daemon is out of reach; its boxes stay until avahi has settled again, so
// that none leaves the list in between and no box is asked for twice.
//
// Threads: as Source.h; Collect and State copy under the browser's lock.
// The querier lives on the io thread (made in Start, stopped in Stop).
#pragma once

#include <memory>

#include "sources/model/Source.h"

namespace mdns {

std::unique_ptr<Source> MakeSource(SourceHost& host);

}  // namespace mdns
