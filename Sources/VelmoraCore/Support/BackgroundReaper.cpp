/*
 * Gives every caller the same reaper; concurrent first calls build it once.
 */
#include "VelmoraCore/Support/BackgroundReaper.hpp"

namespace velmora {

BackgroundReaper& BackgroundReaper::shared() {
    static BackgroundReaper reaper;
    return reaper;
}

}  // namespace velmora
