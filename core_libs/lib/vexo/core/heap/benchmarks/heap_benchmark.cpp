// The system heap beside the C library's allocator, for blocks of 16 to 256 bytes: an allocation
// freed at once, and a working set in which each iteration frees one block and allocates a new
// one in its place, on one thread and on four.

#include "../routing.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

struct SystemHeap {
    static void* allocate(size_t size) { return __wrap_malloc(size); }
    static void release(void* pointer) { __wrap_free(pointer); }
};

struct CLibrary {
    static void* allocate(size_t size) { return std::malloc(size); }
    static void release(void* pointer) { std::free(pointer); }
};

constexpr size_t kPattern = 4096;

template <typename Allocator>
void churn(benchmark::State& state) {
    // The same sequence of slots and sizes for both allocators and every thread.
    std::mt19937 random(static_cast<unsigned>(state.thread_index() + 1));
    const auto working_set = static_cast<size_t>(state.range(0));
    std::vector<uint16_t> sizes(kPattern);
    std::vector<uint16_t> slots(kPattern);
    for(size_t i = 0; i < kPattern; i++) {
        sizes[i] = static_cast<uint16_t>(16 + random() % 241);
        slots[i] = static_cast<uint16_t>(random() % working_set);
    }
    std::vector<void*> blocks(working_set);
    for(size_t i = 0; i < working_set; i++) {
        blocks[i] = Allocator::allocate(sizes[i]);
    }
    size_t step = 0;
    for(auto _ : state) {
        const size_t at = step++ % kPattern;
        void*& block = blocks[slots[at]];
        Allocator::release(block);
        block = Allocator::allocate(sizes[at]);
        benchmark::DoNotOptimize(block);
    }
    for(void* block : blocks) {
        Allocator::release(block);
    }
    // One operation is one free and one allocation.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

template <typename Allocator>
void pair(benchmark::State& state) {
    for(auto _ : state) {
        void* block = Allocator::allocate(64);
        benchmark::DoNotOptimize(block);
        Allocator::release(block);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK_TEMPLATE(pair, SystemHeap);
BENCHMARK_TEMPLATE(pair, CLibrary);

// A working set of 64 blocks, and one of 1024 that leaves a long free list behind it.
BENCHMARK_TEMPLATE(churn, SystemHeap)->Arg(64)->Arg(1024)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(churn, CLibrary)->Arg(64)->Arg(1024)->Threads(1)->Threads(4)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
