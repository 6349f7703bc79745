#include "VelmoraCore/Support/MallocArenas.hpp"

#include <malloc.h>

namespace velmora::MallocArenas {

void shareOne() {
    // Only a tuning: a C library without the option keeps its own policy.
    (void)::mallopt(M_ARENA_MAX, 1);
}

}  // namespace velmora::MallocArenas
