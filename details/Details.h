// A row's details: what each box's file service offers a guest (finder::
// FileOffer), asked for only when the user wants it (nasfinder-cli --details,
// the window's details of a row). Each box is asked by a helper process of
// its own (Runner.h) and its answer read as untrusted (HelperOutput.h).
//
// Threads: FillOffers blocks (at most the options' total) and may run on any
// thread; it touches only the rows it is given.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Runner.h"
#include "finder/Row.h"

namespace details {

// Whether the row's box serves files and so may be asked: a vendor's device,
// a file server, or a box that announced the file-sharing service.
bool ServesFiles(const finder::Row& row);

// How many boxes (addresses) serve files, and how many of them were never
// asked: the run's total ran out (or it was cancelled) before their turn.
struct Asked {
    size_t boxes = 0;
    size_t unasked = 0;
};

// Asks every row's box that serves files, each address once, and fills its
// `offer`; a box that gave no answer in time, or was never asked, keeps
// `offer.known` false.
Asked FillOffers(std::vector<finder::Row>& rows, const RunOptions& options);

// The options for the installed helper: nasfinder-shares beside the running
// program, with the default limits; the whole run takes at most `total`.
RunOptions DefaultOptions(std::chrono::milliseconds total = std::chrono::milliseconds(9000));

}  // namespace details
