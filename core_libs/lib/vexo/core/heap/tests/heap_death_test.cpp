// Requests the heap cannot meet and misuse it must catch stop the system with the report.

#include "heap_fixture.h"

#include <core/check.h>
#include <kernel/kernel.h>

namespace vexo::heap::test {
namespace {

using HeapDeathTest = HeapFixture;

// EXPECT_EXIT runs its statement in a child process and matches both the exit status and the text
// on stderr, so a crash there leaves this process's heap as it was.
const auto crashed = ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS);

// Carries both values through the single context pointer that kernel_isr_call hands to its
// callback.
struct IsrRequest {
    Heap* heap;
    void* pointer;
};

TEST_F(HeapDeathTest, RequestsThatCannotBeMetStopTheSystem) {
    EXPECT_EXIT(heap_.allocate(0), crashed, "\\[CRASH\\].*malloc\\(0\\)");
    // The arena's 65536 bytes include the end marker, so the largest free block is 65528 bytes,
    // while this request needs 65536 + 8.
    EXPECT_EXIT(heap_.allocate(kArenaSize), crashed, "out of memory");
    EXPECT_EXIT(heap_.allocate(size_t{1} << 31), crashed, "out of memory");
    // Each half needs 32768 + 8 = 32776 bytes. The first leaves 65528 - 32776 = 32752, too little
    // for the second.
    EXPECT_EXIT(
        {
            heap_.allocate(kArenaSize / 2);
            heap_.allocate(kArenaSize / 2);
        },
        crashed,
        "out of memory");
}

TEST_F(HeapDeathTest, InterruptContextMayNeitherAllocateNorFree) {
    IsrRequest request{&heap_, heap_.allocate(8)};
    EXPECT_EXIT(
        kernel_isr_call(
            7, [](void* context) { static_cast<IsrRequest*>(context)->heap->allocate(8); }, &request),
        crashed,
        "\\[ISR 7\\] memmgt in ISR");
    EXPECT_EXIT(
        kernel_isr_call(
            7,
            [](void* context) {
                auto* r = static_cast<IsrRequest*>(context);
                r->heap->release(r->pointer);
            },
            &request),
        crashed,
        "memmgt in ISR");
}

TEST_F(HeapDeathTest, ABlockFreedTwiceIsCaught) {
    void* pointer = heap_.allocate(24);
    void* neighbour = heap_.allocate(24);
    heap_.release(pointer);
    EXPECT_EXIT(heap_.release(pointer), crashed, "FreeRTOS Assert");
    // Also once its memory went to a merged free block.
    heap_.release(neighbour);
    // Both neighbours and the tail are one free block by now, so the header being checked lies
    // inside free memory instead of at the start of a block.
    EXPECT_EXIT(heap_.release(neighbour), crashed, "FreeRTOS Assert");
}

TEST_F(HeapDeathTest, AnAddressOutsideTheArenaIsNeverRead) {
    // The third element is used so that the eight bytes before it, where a header would be, still
    // belong to this array.
    uint64_t outside[4] = {};
    EXPECT_EXIT(heap_.release(&outside[2]), crashed, "vexo_check failed");
    EXPECT_EXIT(heap_.release(arena_.get()), crashed, "vexo_check failed");
    EXPECT_EXIT(heap_.release(reinterpret_cast<uint8_t*>(arena_.get()) + kArenaSize), crashed,
        "vexo_check failed");
    // Touching a header near address 0x10 would fault, so getting the check's report shows that
    // the range is tested before anything is read.
    EXPECT_EXIT(heap_.release(reinterpret_cast<void*>(0x10)), crashed, "vexo_check failed");
}

TEST_F(HeapDeathTest, AWildPointerInsideTheArenaIsCaught) {
    auto* pointer = static_cast<uint8_t*>(heap_.allocate(64));
    EXPECT_EXIT(heap_.release(pointer + 3), crashed, "vexo_check failed");
    // This address is aligned and inside the arena, so it gets past the checks that stop pointer +
    // 3. The bytes taken for its header are the block's own zeroed contents, which lack the
    // allocated bit.
    EXPECT_EXIT(heap_.release(pointer + 16), crashed, "FreeRTOS Assert");
    // A block whose header claims more than the arena holds.
    damage_header(pointer, kAllocatedBit | 0x7FFF0000u);
    // The damage stays in this process's heap too, so the block is never released here.
    EXPECT_EXIT(heap_.release(pointer), crashed, "vexo_check failed");
}

TEST_F(HeapDeathTest, TracingIsSwitchedOnAndOffOnce) {
    const VexoThreadId self = kernel_task_get_current();
    // The failing calls change tracing only in the child, so the enable below still finds this
    // thread untraced.
    EXPECT_EXIT(heap_.trace_disable(self), crashed, "vexo_check failed");
    heap_.trace_enable(self);
    EXPECT_EXIT(heap_.trace_enable(self), crashed, "vexo_check failed");
    heap_.trace_disable(self);
}

} // namespace
} // namespace vexo::heap::test
