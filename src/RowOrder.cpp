/*
 * Reorders a phase's rows so that addresses the table showed keep their earlier order, and new
 * ones follow in arrival order.
 */
#include "RowOrder.h"

#include <algorithm>
#include <map>

std::vector<finder::Row> OrderLikeBefore(std::vector<finder::Row> rows,
                                         const std::vector<std::string>& before) {
    std::map<std::string, size_t> place;
    for (size_t i = 0; i < before.size(); ++i) place.emplace(before[i], i);
    const size_t after = before.size();  // the newcomers' place: behind all of them
    auto rank = [&](const finder::Row& r) {
        const auto it = place.find(r.ip);
        return it == place.end() ? after : it->second;
    };
    // Example: with before {B, A}, rows {A, C, B} rank 1, 2 and 0 and become {B, A, C}.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const finder::Row& a, const finder::Row& b) { return rank(a) < rank(b); });
    return rows;
}
