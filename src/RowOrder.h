// The order of the table's rows across Refresh.
#pragma once

#include <string>
#include <vector>

#include "finder/Row.h"

// The rows of a search phase in the order the table shows them: the boxes
// the table showed before Refresh (`before`, addresses in the table's order)
// first, in that order, so that Refresh does not reorder what stays; then
// the others in the order they came. Pure.
std::vector<finder::Row> OrderLikeBefore(std::vector<finder::Row> rows,
                                         const std::vector<std::string>& before);
