// The per-interface SSDP worker: bound to one local IPv4 address (strIP) and
// its own port (1530 + 20k), so its M-SEARCH leaves through that address's
// interface and the devices' unicast responses come back to it. It never joins
// the group and sets no socket option. Sending, parsing, the duplicate rule and
// the retry rule are the SSDP worker's.
#pragma once

#include "SearchDeviceMulticastThread.h"

class CSearchDeviceMultiCommandThead : public CSearchDeviceMulticastThread {
public:
    CSearchDeviceMultiCommandThead() = default;
    ~CSearchDeviceMultiCommandThead() override = default;

    using CSearchDeviceMulticastThread::InitSearchThread;
    // Binds strIP:nPort (wildcard when strIP is empty); a text that is not an
    // address fails like a bind. Retries per the SSDP worker's rule.
    void InitSearchThread() override;
    // Stops like the base; no group leave.
    void ExitSearchThread() override;
};
