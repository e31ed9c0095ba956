// The firmware's heap is the hardware layer's region 0, not an arena of the runtime's own.

#include <core/memmgr.h>
#include <vexo_hal_memory.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(HeapRegion, TheHeapLivesInTheHardwareLayersRegion) {
    const VexoHalMemoryRegion* region = vexo_hal_memory_get_region(0);
    EXPECT_EQ(memmgr_get_total_heap(), region->size_bytes);
    const auto start = reinterpret_cast<uintptr_t>(region->start);
    for(const size_t size : {1u, 4096u}) {
        const auto block = reinterpret_cast<uintptr_t>(memmgr_alloc_from_pool(size));
        EXPECT_GE(block, start) << size;
        EXPECT_LE(block + size, start + region->size_bytes) << size;
    }
}

} // namespace
