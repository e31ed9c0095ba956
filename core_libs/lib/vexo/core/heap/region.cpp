// The heap's region where nothing else names one: a zero-initialised static arena of
// VEXO_HEAP_REGION_SIZE bytes (CMake option KORVANE_HEAP_SIZE). Weak, so that a firmware's
// start-up that hands over the hardware layer's region replaces it at link time.

#include <core/memmgr.h>

#include <cstdint>

#ifndef VEXO_HEAP_REGION_SIZE
#error "VEXO_HEAP_REGION_SIZE comes from the build (KORVANE_HEAP_SIZE)"
#endif

namespace {

alignas(16) uint8_t arena[VEXO_HEAP_REGION_SIZE];

} // namespace

extern "C" __attribute__((weak)) MemmgrRegion memmgr_port_get_region(void) {
    return {arena, sizeof(arena)};
}
