#pragma once

// Where a tab dropped among the others of a tab strip lands. Pure; any thread.

#include <span>

namespace velmora::TabStripLayout {

/// One tab that stays in place, in strip coordinates (x grows to the right).
struct Slot {
    double origin = 0;
    double width = 0;

    bool operator==(const Slot&) const = default;
};

/// The index before which the moving tab goes: the first slot, in list order, whose midpoint lies
/// strictly right of `centerX`; the number of slots when none does. The list need not be sorted;
/// a `centerX` that is not a number compares false everywhere and gives the end.
[[nodiscard]] int insertionIndex(double centerX, std::span<const Slot> slots);

}  // namespace velmora::TabStripLayout
