#pragma once

// Where the system heap lives. The hardware layer owns the memory map and will supply the region
// here; until it does, the region is a zero-initialised static arena of VEXO_HEAP_REGION_SIZE
// bytes (CMake option KORVANE_HEAP_SIZE). Not a public header.

#include <cstddef>

namespace vexo::heap {

struct Region {
    void* start;
    size_t size;
};

// The heap region (index 0 of the memory map): same answer on every call, zero-filled until the
// heap first uses it.
Region system_region();

} // namespace vexo::heap
