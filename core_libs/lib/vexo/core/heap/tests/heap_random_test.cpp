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

// How a run draws its operations: mostly small blocks, one in `large_every` up to `large_max`
// bytes, never more than `live_limit` bytes live, so fragmentation never runs the arena out.
struct RunShape {
    unsigned seed;
    size_t operations;
    size_t live_limit;
    unsigned large_every;
    size_t large_max;
};

void random_run(Heap& heap, size_t arena_size, const RunShape& shape) {
    std::mt19937 random(shape.seed);
    std::vector<Live> live;
    size_t watermark = heap.minimum_free();
    size_t live_bytes = 0;

    for(size_t op = 0; op < shape.operations; op++) {
        const unsigned choice = random() % 10;
        const size_t size = random() % shape.large_every == 0 ? 1 + random() % shape.large_max : 1 + random() % 256;
        const bool room = live_bytes + size < shape.live_limit;
        if(live.empty() || (choice < 5 && room)) {
            const uintptr_t expected = first_fit(heap, size);
            auto* pointer = static_cast<uint8_t*>(heap.allocate(size));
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
                heap.release(block.pointer);
                live[index] = live.back();
                live.pop_back();
            } else {
                const size_t new_size = choice == 9 && random() % 8 == 0 ? 0 : size;
                auto* moved = static_cast<uint8_t*>(heap.reallocate(block.pointer, new_size));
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
        const HeapWalk walk = heap.walk();
        ASSERT_TRUE(walk.consistent) << "op " << op;
        ASSERT_LE(heap.minimum_free(), watermark) << "op " << op;
        ASSERT_LE(heap.minimum_free(), heap.free_bytes()) << "op " << op;
        watermark = heap.minimum_free();
    }
    for(const Live& block : live) {
        ASSERT_TRUE(holds(block));
        heap.release(block.pointer);
    }
    EXPECT_EQ(heap.free_bytes(), arena_size - kHeaderSize);
    EXPECT_EQ(heap.walk().free_blocks, 1u);
}

TEST_F(HeapFixture, ARandomRunKeepsEveryInvariant) {
    ASSERT_NO_FATAL_FAILURE(random_run(heap_, kArenaSize, {20240611u, 100000, 24 * 1024, 16, 2048}));
}

// Blocks spread over megabytes, so the index takes on the levels that a small arena never needs.
TEST(HeapWide, ARandomRunOverAWideArenaKeepsFirstFit) {
    constexpr size_t kWideArena = 2 * 1024 * 1024;
    const auto arena = std::make_unique<uint64_t[]>(kWideArena / sizeof(uint64_t));
    Heap heap;
    heap.init(arena.get(), kWideArena);
    ASSERT_NO_FATAL_FAILURE(random_run(heap, kWideArena, {7u, 6000, 1536 * 1024, 8, 96 * 1024}));
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(arena.get(), kWideArena);
#endif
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
