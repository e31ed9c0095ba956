#include "region.h"

#include <cstdint>

#ifndef VEXO_HEAP_REGION_SIZE
#error "VEXO_HEAP_REGION_SIZE comes from the build (KORVANE_HEAP_SIZE)"
#endif

namespace vexo::heap {

namespace {

alignas(16) uint8_t arena[VEXO_HEAP_REGION_SIZE];

} // namespace

Region system_region() {
    return {arena, sizeof(arena)};
}

} // namespace vexo::heap
