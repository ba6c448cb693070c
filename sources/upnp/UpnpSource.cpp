/*
 * Makes the UPnP source as an IoSource whose factory builds a UpnpSearch from the host's io,
 * fetcher, sink and clock.
 */
#include "UpnpSource.h"

#include "UpnpSearch.h"
#include "sources/net/IoSource.h"

namespace upnp {

std::unique_ptr<Source> MakeSource(SourceHost& host) {
    return std::make_unique<IoSource<UpnpSearch>>(host.io, [&host] {
        return std::make_unique<UpnpSearch>(host.io, host.fetcher, host.sink, host.now);
    });
}

}  // namespace upnp
