// Tells the diagnostic log, once per source, what a source refused: answers
// from senders off every local subnet, and new devices its full table had
// no room for (the front ends learn of a full table from SourceState).
//
// Threads: one thread at a time (the source's). Counters are the source's
// own, counted since it was made; Update writes a line the first time each
// is above zero.
#pragma once

#include <atomic>
#include <cstddef>

class Said {
public:
    // `source`: the source's name as the log shows it; a literal.
    explicit Said(const char* source) : source_(source) {}
    void Update(size_t offLink, size_t refused, size_t capacity);
    // Any thread: the last `refused` given.
    size_t Refused() const { return refused_.load(); }

private:
    const char* source_;
    bool offLinkSaid_ = false;
    bool fullSaid_ = false;
    std::atomic<size_t> refused_{0};
};
