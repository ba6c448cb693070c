/*
 * Wraps a NetbiosSearch in an IoSource; the shell is built on the io thread from the host's
 * io_context, sink and clock.
 */
#include "NetbiosSource.h"

#include "NetbiosSearch.h"
#include "sources/net/IoSource.h"

namespace netbios {

std::unique_ptr<Source> MakeSource(SourceHost& host) {
    return std::make_unique<IoSource<NetbiosSearch>>(
        host.io, [&host] { return std::make_unique<NetbiosSearch>(host.io, host.sink, host.now); });
}

}  // namespace netbios
