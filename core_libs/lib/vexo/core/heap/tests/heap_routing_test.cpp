// The system heap as routed code reaches it, beside the C library's allocator.

#include "../routing.h"
#include "../system_heap.h"
#include "routing_probe.h"

#include <core/check.h>
#include <core/memmgr.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace vexo::heap::test {
namespace {

// Asking through system_heap sets the heap up if nothing has yet, so the answer rests on valid
// bounds.
bool in_arena(const void* pointer) {
    return system_heap().contains(pointer);
}

TEST(HeapRouting, RoutedCodeAllocatesFromTheArena) {
    const size_t before = memmgr_get_free_heap();
    void* pointer = routing_probe_malloc(24);
    EXPECT_TRUE(in_arena(pointer));
    // 24 bytes and the 8-byte header.
    EXPECT_EQ(before - memmgr_get_free_heap(), 32u);
    EXPECT_LE(memmgr_get_minimum_free_heap(), memmgr_get_free_heap());
    routing_probe_free(pointer);
    EXPECT_EQ(memmgr_get_free_heap(), before);

    char* copy = routing_probe_strdup("korvane");
    EXPECT_TRUE(in_arena(copy));
    EXPECT_STREQ(copy, "korvane");
    char* cut = routing_probe_strndup("korvane", 3);
    // The wrapper copies only the three characters. The terminator is the extra byte it requests,
    // which the heap hands out as zero.
    EXPECT_STREQ(cut, "kor");
    auto* zeroes = static_cast<uint8_t*>(routing_probe_calloc(10, 10));
    EXPECT_TRUE(in_arena(zeroes));
    // The last of the 100 bytes. The calloc wrapper clears nothing itself and relies on the heap's
    // zeroed memory.
    EXPECT_EQ(zeroes[99], 0);
    char* grown = static_cast<char*>(routing_probe_realloc(copy, 64));
    EXPECT_TRUE(in_arena(grown));
    EXPECT_STREQ(grown, "korvane");
    routing_probe_free(grown);
    routing_probe_free(cut);
    routing_probe_free(zeroes);
    // Null is passed on to the heap's own release and must leave the free count alone.
    routing_probe_free(nullptr);
    EXPECT_EQ(memmgr_get_free_heap(), before);
}

TEST(HeapRouting, PointersFromTheCLibraryGoBackToIt) {
    const size_t before = memmgr_get_free_heap();
    // strdup here is the C library's: this test file is not routed.
    char* theirs = strdup("from the C library");
    ASSERT_FALSE(in_arena(theirs));
    // The address lies outside the arena, so the wrapper passes it to the C library's realloc, and
    // the result has to stay there too.
    theirs = static_cast<char*>(routing_probe_realloc(theirs, 200));
    EXPECT_FALSE(in_arena(theirs));
    EXPECT_STREQ(theirs, "from the C library");
    routing_probe_free(theirs);
    // The system heap's count is unchanged because neither the realloc nor the free touched it.
    EXPECT_EQ(memmgr_get_free_heap(), before);
}

TEST(HeapRouting, PoolMemoryIsAlignedForKernelStorage) {
    // The pool reports no memory of its own, yet allocations from it succeed below because they
    // come from the system heap.
    EXPECT_EQ(memmgr_pool_get_free(), 0u);
    EXPECT_EQ(memmgr_pool_get_max_block(), 0u);
    for(const size_t size : {1u, 24u, 768u}) {
        auto* pointer = static_cast<uint8_t*>(memmgr_alloc_from_pool(size));
        EXPECT_TRUE(in_arena(pointer));
        // Stricter than the heap's ordinary rounding to eight bytes.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer) % 16, 0u);
        // Reads the last requested byte. These blocks stay allocated when the test ends, so
        // free-byte checks in this program need a baseline of their own.
        EXPECT_EQ(pointer[size - 1], 0);
    }
}

TEST(HeapRouting, FiguresDescribeTheSystemRegion) {
    EXPECT_GE(memmgr_get_total_heap(), 2271512u);
    EXPECT_LE(memmgr_get_free_heap(), memmgr_get_total_heap());
    EXPECT_LE(memmgr_heap_get_max_free_block(), memmgr_get_free_heap());
    // The value stands for no traced thread. It must give the unknown figure without being
    // followed as a pointer.
    EXPECT_EQ(memmgr_heap_get_thread_memory(reinterpret_cast<VexoThreadId>(0x1234)), MEMMGR_HEAP_UNKNOWN);
}

TEST(HeapRoutingDeathTest, CallocBeyondThirtyTwoBitsRunsOutOfMemory) {
    const auto crashed = ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS);
    // The product is 2^32. Where size_t has 64 bits this does not overflow, and the comparison
    // with UINT32_MAX stops it.
    EXPECT_EXIT(routing_probe_calloc(0x10000, 0x10000), crashed, "out of memory");
    // This product overflows size_t itself, so the multiplication check stops it before a wrapped,
    // smaller total could be used.
    EXPECT_EXIT(routing_probe_calloc(SIZE_MAX / 2, 4), crashed, "out of memory");
    // A zero product passes both size checks and is stopped by the heap's own rule against empty
    // requests.
    EXPECT_EXIT(routing_probe_calloc(0, 8), crashed, "malloc\\(0\\)");
    EXPECT_EXIT(routing_probe_malloc(0), crashed, "malloc\\(0\\)");
    // Called by its wrapped name so that the null reaches the wrapper's check directly.
    EXPECT_EXIT(__wrap_strdup(nullptr), crashed, "vexo_check failed");
}

// The crash report reads the figures, maybe inside a signal handler, so reading them never sets
// the heap up; until it is set up they are what setting it up gives.
TEST(HeapRoutingDeathTest, FiguresBeforeTheFirstAllocationLeaveTheHeapAlone) {
    const MemmgrRegion region = memmgr_port_get_region();
    // Worked out from the region alone, without laying a heap over it.
    const size_t initial = Heap::initial_free(region.start, region.size);
    // The child is a fresh run of the program for this test alone, so no earlier test can have set
    // its heap up. Checking initialised() last shows that reading the three figures did not do so
    // either.
    EXPECT_EXIT(
        {
            const bool as_laid_out = memmgr_get_total_heap() == region.size &&
                                     memmgr_get_free_heap() == initial && memmgr_get_minimum_free_heap() == initial;
            std::exit(as_laid_out && !system_heap_as_is().initialised() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Even a crash before the first allocation must report the figures of a freshly laid out heap.
    EXPECT_EXIT(vexo_crash("early"), ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS),
        "heap total: " + std::to_string(region.size) + "\r\n\t +heap free: " + std::to_string(initial) +
            "\r\n\t +heap watermark: " + std::to_string(initial) + "\r\n");
}

} // namespace
} // namespace vexo::heap::test
