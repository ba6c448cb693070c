/*
 * Makes the WS-Discovery source: an IoSource whose factory builds a WsdSearch from the host's io,
 * fetcher, sink and clock.
 */
#include "WsdSource.h"

#include "WsdSearch.h"
#include "sources/net/IoSource.h"

namespace wsd {

std::unique_ptr<Source> MakeSource(SourceHost& host) {
    return std::make_unique<IoSource<WsdSearch>>(host.io, [&host] {
        return std::make_unique<WsdSearch>(host.io, host.fetcher, host.sink, host.now);
    });
}

}  // namespace wsd
