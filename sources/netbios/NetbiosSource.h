// The NetBIOS source as the finder makes it: NetbiosSearch on the io thread
// (IoSource), its claims in the host's sink.
#pragma once

#include <memory>

#include "sources/model/Source.h"

namespace netbios {

std::unique_ptr<Source> MakeSource(SourceHost& host);

}  // namespace netbios
