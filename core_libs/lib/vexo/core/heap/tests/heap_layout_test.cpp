// Block geometry, coalescing, reallocation, the free-block listing and the per-thread trace.

#include "heap_fixture.h"

#include <kernel/kernel.h>

#include <algorithm>
#include <array>
#include <thread>

namespace vexo::heap::test {
namespace {

// Bytes asked for, and the bytes the heap takes for them with the header included.
struct GeometryCase {
    size_t request;
    size_t block;
};

TEST_F(HeapFixture, BlocksAreTheRequestRoundedToEightPlusTheHeader) {
    // For example, 9 rounds up to 16 and with the 8-byte header makes 24, while 1 to 8 all end at
    // 16.
    const GeometryCase cases[] = {
        {1, 16}, {7, 16}, {8, 16}, {9, 24}, {16, 24}, {17, 32}, {100, 112}, {1000, 1008},
    };
    for(const GeometryCase& c : cases) {
        // charged_for releases its block again, so each case is cut from one large free block and
        // no small remainder inflates the charge.
        EXPECT_EQ(charged_for(c.request), c.block) << "malloc(" << c.request << ")";
    }
    expect_consistent();
}

TEST_F(HeapFixture, AFreshArenaIsOneFreeBlockUpToTheEndMarker) {
    FreeBlock block{};
    // The return value counts the free blocks and is not limited to the entries written, so 1 here
    // means there is no second one.
    ASSERT_EQ(heap_.free_blocks(&block, 1), 1u);
    EXPECT_EQ(block.address, reinterpret_cast<uintptr_t>(arena_.get()));
    // 65536 - 8 = 65528: the end marker takes the last eight bytes. The total below still counts
    // them.
    EXPECT_EQ(block.size, kArenaSize - kHeaderSize);
    EXPECT_EQ(heap_.free_bytes(), kArenaSize - kHeaderSize);
    EXPECT_EQ(heap_.minimum_free(), heap_.free_bytes());
    EXPECT_EQ(heap_.total(), kArenaSize);
    EXPECT_EQ(heap_.max_free_block(), block.size);
}

TEST_F(HeapFixture, ARemainderOfSixteenBytesOrLessStaysWithTheBlock) {
    // Carve a free hole of exactly 40 bytes between two allocated blocks.
    void* hole = heap_.allocate(32);
    // The fence stays allocated so that the released hole cannot merge with the large free block
    // behind it.
    void* fence = heap_.allocate(8);
    heap_.release(hole);
    // 24 of the hole's 40 bytes are needed: 16 would be left, too little to split off.
    const size_t before = heap_.free_bytes();
    void* taken = heap_.allocate(16);
    // First fit takes the lowest block that is large enough, which is the hole and not the tail.
    EXPECT_EQ(taken, hole);
    // The whole hole is charged, 40 bytes instead of 24, because the remainder went along with the
    // block.
    EXPECT_EQ(before - heap_.free_bytes(), 40u);
    heap_.release(taken);
    // 8 bytes of request leave 24: that is split off and stays free.
    taken = heap_.allocate(8);
    // The free count is back at its starting value after the release, so the same baseline serves:
    // 8 + 8 = 16 bytes are taken from the 40.
    EXPECT_EQ(before - heap_.free_bytes(), 16u);
    heap_.release(taken);
    heap_.release(fence);
    expect_consistent();
}

TEST_F(HeapFixture, ThreeNeighboursFreedInAnyOrderBecomeOneBlock) {
    // next_permutation visits all six orders only when it starts from the sorted one.
    std::array<int, 3> order{0, 1, 2};
    do {
        std::array<void*, 3> blocks{};
        for(void*& block : blocks) {
            block = heap_.allocate(40);
        }
        void* fence = heap_.allocate(8);
        for(const int index : order) {
            heap_.release(blocks[index]);
            expect_consistent();
        }
        std::array<FreeBlock, 4> free{};
        // One block is the three merged neighbours, the other is the tail behind the fence.
        ASSERT_EQ(heap_.free_blocks(free.data(), free.size()), 2u);
        // The listing gives the address of a block's header, eight bytes below the pointer that
        // allocate returned.
        EXPECT_EQ(free[0].address, reinterpret_cast<uintptr_t>(blocks[0]) - kHeaderSize);
        // Each request of 40 bytes makes a block of 48, so the merged block has 144.
        EXPECT_EQ(free[0].size, 3u * 48u);
        heap_.release(fence);
        // Releasing the fence joins the free blocks on both sides of it, so the next order starts
        // from an undivided arena.
        ASSERT_EQ(heap_.free_blocks(free.data(), free.size()), 1u);
    } while(std::next_permutation(order.begin(), order.end()));
}

TEST_F(HeapFixture, ReallocKeepsTheOldBytesAndZeroesTheRest) {
    auto* text = static_cast<uint8_t*>(heap_.allocate(10));
    std::memcpy(text, "0123456789", 10);
    auto* grown = static_cast<uint8_t*>(heap_.reallocate(text, 100));
    EXPECT_EQ(std::memcmp(grown, "0123456789", 10), 0);
    // Zeroes are expected from the end of the old request, byte 10, although the old block had
    // room for 16.
    EXPECT_TRUE(all_zero(grown + 10, 90));
    auto* shrunk = static_cast<uint8_t*>(heap_.reallocate(grown, 4));
    EXPECT_EQ(std::memcmp(shrunk, "0123", 4), 0);
    // A new size of zero releases the block and returns null. The free count below confirms that
    // nothing is left allocated.
    EXPECT_EQ(heap_.reallocate(shrunk, 0), nullptr);
    EXPECT_EQ(heap_.free_bytes(), kArenaSize - kHeaderSize);
    expect_consistent();
}

TEST_F(HeapFixture, MemoryComesBackZeroAfterItWasWritten) {
    auto* first = static_cast<uint8_t*>(heap_.allocate(200));
    std::memset(first, 0xA5, 200);
    heap_.release(first);
    auto* again = static_cast<uint8_t*>(heap_.allocate(200));
    // Getting the same address back is what gives the next check its meaning: these are the very
    // bytes that held 0xA5.
    EXPECT_EQ(again, first);
    EXPECT_TRUE(all_zero(again, 200));
    heap_.release(again);
}

TEST_F(HeapFixture, TheLargestFreeBlockAndTheWatermarkFollowTheFreeList) {
    void* a = heap_.allocate(1000);
    void* b = heap_.allocate(100);
    // 65528 - 1008 - 112 = 64408 bytes, the lowest level this test reaches.
    const size_t lowest = heap_.free_bytes();
    heap_.release(a);
    EXPECT_EQ(heap_.minimum_free(), lowest);
    // The released block of 1008 bytes is cut off from the tail by b, so the tail of 64408 bytes
    // remains the largest.
    EXPECT_EQ(heap_.max_free_block(), kArenaSize - kHeaderSize - 1008 - 112);
    heap_.release(b);
    EXPECT_EQ(heap_.max_free_block(), kArenaSize - kHeaderSize);
    // The watermark records the lowest level ever reached and does not rise when memory is
    // returned.
    EXPECT_EQ(heap_.minimum_free(), lowest);
}

TEST_F(HeapFixture, ATracedThreadIsChargedWithTheBlocksItStillHolds) {
    const VexoThreadId self = kernel_task_get_current();
    // The largest size_t means the thread is not traced, which keeps it apart from a traced thread
    // that holds nothing.
    EXPECT_EQ(heap_.trace_get(self), static_cast<size_t>(-1));
    heap_.trace_enable(self);
    void* kept = heap_.allocate(100);
    void* returned = heap_.allocate(30);
    heap_.release(returned);
    // Whole blocks are charged: 104 + 8 = 112 for the one kept. The other, 32 + 8 = 40, left the
    // account when it was released.
    EXPECT_EQ(heap_.trace_get(self), 112u);

    // A block handed to another thread and freed there no longer counts.
    void* handed = heap_.allocate(50);
    EXPECT_EQ(heap_.trace_get(self), 112u + 64u);
    // The join ensures that the other thread's release is finished before the figure is read.
    std::thread([&] { heap_.release(handed); }).join();
    EXPECT_EQ(heap_.trace_get(self), 112u);

    heap_.trace_disable(self);
    EXPECT_EQ(heap_.trace_get(self), static_cast<size_t>(-1));
    // Releasing a block that was charged while tracing was on must still work after tracing has
    // ended.
    heap_.release(kept);
}

TEST_F(HeapFixture, AnUntracedThreadLeavesNoBook) {
    const VexoThreadId self = kernel_task_get_current();
    // Allocated before tracing starts, so the block belongs to no account. Its later release must
    // not be subtracted, or the figure would fall below zero.
    void* pointer = heap_.allocate(100);
    heap_.trace_enable(self);
    EXPECT_EQ(heap_.trace_get(self), 0u);
    heap_.release(pointer);
    EXPECT_EQ(heap_.trace_get(self), 0u);
    heap_.trace_disable(self);
}

} // namespace
} // namespace vexo::heap::test
