// The WS-Discovery source as the finder makes it: WsdSearch on the io thread
// (IoSource), its claims in the host's sink.
#pragma once

#include <memory>

#include "sources/model/Source.h"

namespace wsd {

std::unique_ptr<Source> MakeSource(SourceHost& host);

}  // namespace wsd
