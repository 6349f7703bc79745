/*
 * Scans the slots in list order; a centre exactly on a midpoint passes that slot and goes on to
 * the next.
 */
#include "VelmoraCore/Interface/TabStripLayout.hpp"

namespace velmora::TabStripLayout {

int insertionIndex(double centerX, std::span<const Slot> slots) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (centerX < slots[i].origin + slots[i].width * 0.5)
            return static_cast<int>(i);
    }
    return static_cast<int>(slots.size());
}

}  // namespace velmora::TabStripLayout
