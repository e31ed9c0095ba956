#include "vexo_hal_memory.h"

#include <core/check.h>

// The build may raise the heap (KORVANE_HEAP_SIZE); the region follows it.
#ifndef VEXO_HAL_MEMORY_REGION_SIZE
#define VEXO_HAL_MEMORY_REGION_SIZE VEXO_HAL_MEMORY_HEAP_SIZE
#endif
static_assert(VEXO_HAL_MEMORY_REGION_SIZE >= VEXO_HAL_MEMORY_HEAP_SIZE);

namespace {

// The heap's part of the SRAM: from the end of static data, with the device's size.
alignas(16) uint8_t heap_region[VEXO_HAL_MEMORY_REGION_SIZE];
const VexoHalMemoryRegion memory_regions[] = {{heap_region, sizeof heap_region}};

} // namespace

extern "C" {

const VexoHalMemoryRegion* vexo_hal_memory_get_region(uint32_t index) {
    vexo_check(index == 0);
    return &memory_regions[0];
}

void* vexo_hal_memory_alloc(size_t size) {
    return nullptr;
}

size_t vexo_hal_memory_get_free(void) {
    return 0;
}

size_t vexo_hal_memory_max_pool_block(void) {
    return 0;
}

VexoHalMemoryHeapTrackMode vexo_hal_memory_get_heap_track_mode(void) {
    return VexoHalMemoryHeapTrackModeNone;
}

} // extern "C"
