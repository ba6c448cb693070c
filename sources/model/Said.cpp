/*
 * Logs each kind of refusal once, the first time its count is above zero, and keeps the latest
 * refused count for readers on any thread.
 */
#include "Said.h"

#include "netcommon/ProcessLog.h"

void Said::Update(size_t offLink, size_t refused, size_t capacity) {
    refused_.store(refused);
    if (offLink > 0 && !offLinkSaid_) {
        offLinkSaid_ = true;
        processlog::Printf("%s: answers from senders outside every local subnet refused  ",
                           source_);
    }
    if (refused > 0 && !fullSaid_) {
        fullSaid_ = true;
        processlog::Printf("%s: list full (%zu devices), new devices refused  ", source_, capacity);
    }
}
