// The one listing of both front ends: the rows of a snapshot as they show
// them (each with its MAC and what its file service offers once that was
// asked, then the remembered boxes that did not answer), and what a search
// found remembered. A front end renders these rows and nothing else.
//
// MACs: the kernel's neighbour table (never what a box claims, Boxes.h),
// read once for all the rows of one listing (a read per row costs a whole
// table per row in a burst).
//
// Threads: one thread, the front end's. Ownership: the listing owns the
// memory of boxes (Memory) it reads and writes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Boxes.h"

namespace known {

class Listing {
public:
    using Neighbours = std::function<std::map<std::string, std::string>()>;
    // `directory` as Memory's; `neighbours` reads the neighbour table ("IP"
    // -> "MAC"; tests give their own).
    explicit Listing(std::string directory, Neighbours neighbours = DefaultNeighbours());

    // The rows found now, each with its MAC and the offer last answered for
    // its address (Offered) where it carries none, seen at `now` (0: leaves
    // Row::lastSeen as it is); with `absent`, then one row for each box
    // remembered (as last read) that none of them is, newest first.
    std::vector<finder::Row> Rows(std::vector<finder::Row> found, bool absent,
                                  int64_t now = 0) const;
    // Remembers what was found (a search phase's end, a watch cycle's), with
    // their MACs, seen at `now`, and reads the remembered boxes again.
    void Remember(std::vector<finder::Row> found, int64_t now);

    // What the boxes of `asked` answered (their offers, where known): listed
    // with their rows from now on. At most kMaxOffers addresses; past that,
    // the address answered first goes.
    void Offered(const std::vector<finder::Row>& asked);
    static constexpr size_t kMaxOffers = 4096;

    // The remembered boxes as last read (Remember, Forget, Reload).
    const std::vector<Entry>& Remembered() const { return remembered_; }
    void Reload();
    // Forgets the boxes with these MACs, and reads the rest again.
    bool Forget(const std::vector<std::string>& macs);
    // Puts forgotten boxes back as they were (Memory::Restore), and reads
    // the list again.
    bool Restore(const std::vector<Entry>& entries);
    // The memory's problems since the last call, each said once.
    std::vector<std::string> TakeProblems() { return memory_.TakeProblems(); }

    static Neighbours DefaultNeighbours();

private:
    Memory memory_;
    Neighbours neighbours_;
    std::vector<Entry> remembered_;
    std::map<std::string, finder::FileOffer> offers_;  // by address
    std::vector<std::string> offerOrder_;              // oldest first
};

}  // namespace known
