// The UPnP source as the finder makes it: UpnpSearch on the io thread
// (IoSource), its claims in the host's sink.
#pragma once

#include <memory>

#include "sources/model/Source.h"

namespace upnp {

std::unique_ptr<Source> MakeSource(SourceHost& host);

}  // namespace upnp
