// A long seeded run of mixed operations with every invariant checked after each one, and threads
// that share one heap.

#include "heap_fixture.h"

#include <random>
#include <thread>
#include <vector>

namespace vexo::heap::test {
namespace {

struct Live {
    uint8_t* pointer;
    size_t size;
    uint8_t fill;
};

// Each live block is filled with its own byte, so an overlap or a stray write shows up as a
// wrong byte when the block is checked before it goes.
bool holds(const Live& block) {
    for(size_t i = 0; i < block.size; i++) {
        if(block.pointer[i] != block.fill) {
            return false;
        }
    }
    return true;
}

// The block first fit takes: the lowest free block, in address order, that holds the request.
uintptr_t first_fit(Heap& heap, size_t size) {
    std::vector<FreeBlock> blocks(heap.free_blocks(nullptr, 0));
    heap.free_blocks(blocks.data(), blocks.size());
    const size_t needed = ((size + kAlignment - 1) & ~(kAlignment - 1)) + kHeaderSize;
    for(const FreeBlock& block : blocks) {
        if(block.size >= needed) {
            return block.address;
        }
    }
    return 0;
}

TEST_F(HeapFixture, ARandomRunKeepsEveryInvariant) {
    std::mt19937 random(20240611u);
    std::vector<Live> live;
    size_t watermark = heap_.minimum_free();
    size_t live_bytes = 0;
    constexpr size_t kOperations = 100000;
    // Well below the arena, so that fragmentation never runs it out.
    constexpr size_t kLiveBytesLimit = 24 * 1024;

    for(size_t op = 0; op < kOperations; op++) {
        const unsigned choice = random() % 10;
        // Mostly small blocks, now and then a large one; a full arena is not the point here.
        const size_t size = random() % 16 == 0 ? 1 + random() % 2048 : 1 + random() % 256;
        const bool room = live_bytes + size < kLiveBytesLimit;
        if(live.empty() || (choice < 5 && room)) {
            const uintptr_t expected = first_fit(heap_, size);
            auto* pointer = static_cast<uint8_t*>(heap_.allocate(size));
            ASSERT_EQ(reinterpret_cast<uintptr_t>(pointer) - kHeaderSize, expected) << "op " << op;
            ASSERT_TRUE(all_zero(pointer, size)) << "op " << op;
            const auto fill = static_cast<uint8_t>(1 + op % 255);
            std::memset(pointer, fill, size);
            live.push_back({pointer, size, fill});
            live_bytes += size;
        } else {
            const size_t index = random() % live.size();
            Live& block = live[index];
            ASSERT_TRUE(holds(block)) << "op " << op;
            if(choice < 8 || !room) {
                live_bytes -= block.size;
                heap_.release(block.pointer);
                live[index] = live.back();
                live.pop_back();
            } else {
                const size_t new_size = choice == 9 && random() % 8 == 0 ? 0 : size;
                auto* moved = static_cast<uint8_t*>(heap_.reallocate(block.pointer, new_size));
                live_bytes = live_bytes - block.size + new_size;
                if(new_size == 0) {
                    ASSERT_EQ(moved, nullptr);
                    live[index] = live.back();
                    live.pop_back();
                } else {
                    const size_t kept = std::min(block.size, new_size);
                    ASSERT_TRUE(holds({moved, kept, block.fill})) << "op " << op;
                    ASSERT_TRUE(all_zero(moved + kept, new_size - kept)) << "op " << op;
                    std::memset(moved, block.fill, new_size);
                    block = {moved, new_size, block.fill};
                }
            }
        }
        const HeapWalk walk = heap_.walk();
        ASSERT_TRUE(walk.consistent) << "op " << op;
        ASSERT_LE(heap_.minimum_free(), watermark) << "op " << op;
        ASSERT_LE(heap_.minimum_free(), heap_.free_bytes()) << "op " << op;
        watermark = heap_.minimum_free();
    }
    for(const Live& block : live) {
        ASSERT_TRUE(holds(block));
        heap_.release(block.pointer);
    }
    EXPECT_EQ(heap_.free_bytes(), kArenaSize - kHeaderSize);
    EXPECT_EQ(heap_.walk().free_blocks, 1u);
}

TEST_F(HeapFixture, ThreadsSharingTheHeapNeverSeeEachOthersBlocks) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 5000;
    std::vector<std::thread> threads;
    std::atomic<bool> intact{true};
    for(int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t + 1));
            std::vector<Live> mine;
            const auto fill = static_cast<uint8_t>(0x10 + t);
            for(int round = 0; round < kRounds; round++) {
                if(mine.size() < 16 && random() % 2 == 0) {
                    const size_t size = 16 + random() % 240;
                    auto* pointer = static_cast<uint8_t*>(heap_.allocate(size));
                    if(!all_zero(pointer, size)) {
                        intact = false;
                    }
                    std::memset(pointer, fill, size);
                    mine.push_back({pointer, size, fill});
                } else if(!mine.empty()) {
                    if(!holds(mine.back())) {
                        intact = false;
                    }
                    heap_.release(mine.back().pointer);
                    mine.pop_back();
                }
            }
            for(const Live& block : mine) {
                heap_.release(block.pointer);
            }
        });
    }
    for(std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(intact);
    EXPECT_EQ(heap_.free_bytes(), kArenaSize - kHeaderSize);
    expect_consistent();
}

} // namespace
} // namespace vexo::heap::test
