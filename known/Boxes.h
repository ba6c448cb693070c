// The memory of boxes as both front ends use it: rows found now are
// remembered by MAC address, and remembered boxes that did not answer come
// back as rows of their own (Row::present false). The MAC is what the system
// saw: the kernel's neighbour table, which the box's own traffic filled;
// nothing is sent to find it. What a box says of itself (the MAC in a
// NetBIOS node status) is its word only: taken for a row, it would let one
// answer from another LAN move a remembered box there, and its Wake with it.
//
// Threads: one Memory is used from one thread (the front end's). Its calls
// read and write the state file (Store.h): a few milliseconds.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "State.h"
#include "Store.h"
#include "finder/Row.h"

namespace known {

// Each row's MAC becomes the one the neighbour table ("IP" -> "MAC") has for
// its address, in the normal form; "" when the table has none (whatever the
// box claimed). Pure.
void FillMacs(std::vector<finder::Row>& rows, const std::map<std::string, std::string>& neighbours);

// What is remembered of rows seen at `now` (those with a MAC). Pure.
std::vector<Entry> Sightings(const std::vector<finder::Row>& rows, int64_t now);

// One row (present false) for each remembered box whose MAC none of
// `present` has, newest first. Pure.
std::vector<finder::Row> AbsentRows(const std::vector<Entry>& entries,
                                    const std::vector<finder::Row>& present);

// The remembered boxes that `key` names: a MAC, else an address (the last
// one each box was seen at), else a name (not case-sensitive). Pure.
std::vector<Entry> Named(const std::vector<Entry>& entries, const std::string& key);

// "now" in seconds since the epoch.
int64_t Now();

class Memory {
public:
    // `directory` as Store's; "" (no state directory known) turns the
    // memory off with one problem.
    explicit Memory(std::string directory);

    // Marks the rows present and seen at `now`, and remembers those with a
    // MAC (Listing fills them first).
    void Seen(std::vector<finder::Row>& rows, int64_t now);
    // Every remembered box.
    std::vector<Entry> Entries();
    // Forgets the boxes with these MACs.
    bool Forget(const std::vector<std::string>& macs);
    // Puts forgotten entries back as they were (an undone Forget): merged,
    // so that a box seen again meanwhile keeps its newer sighting and the
    // earlier first one.
    bool Restore(const std::vector<Entry>& entries);

    // Problems met since the last call, each said once (Problem::message).
    std::vector<std::string> TakeProblems();

private:
    Store store_;
    bool off_ = false;
    std::vector<Problem> problems_;
};

}  // namespace known
