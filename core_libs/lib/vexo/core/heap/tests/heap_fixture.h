#pragma once

// A heap of its own over a small zeroed arena, so the arena rules can be exercised without
// disturbing the process's heap.

#include "../heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace vexo::heap::test {

class HeapFixture : public ::testing::Test {
protected:
    static constexpr size_t kArenaSize = 64 * 1024;

    void SetUp() override {
        arena_ = std::make_unique<uint64_t[]>(kArenaSize / sizeof(uint64_t));
        heap_.init(arena_.get(), kArenaSize);
    }

    void TearDown() override {
#if defined(__SANITIZE_ADDRESS__)
        ASAN_UNPOISON_MEMORY_REGION(arena_.get(), kArenaSize);
#endif
    }

    void expect_consistent() {
        const HeapWalk walk = heap_.walk();
        EXPECT_TRUE(walk.consistent);
    }

    // Overwrites a block's header the way a stray write would.
    static void damage_header(void* pointer, uint32_t size) {
        auto* header = reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(pointer) - kHeaderSize);
#if defined(__SANITIZE_ADDRESS__)
        ASAN_UNPOISON_MEMORY_REGION(header, kHeaderSize);
#endif
        header->size = size;
    }

    // The block sizes the heap charged for one allocation of `size` bytes.
    size_t charged_for(size_t size) {
        const size_t before = heap_.free_bytes();
        void* pointer = heap_.allocate(size);
        const size_t charged = before - heap_.free_bytes();
        heap_.release(pointer);
        return charged;
    }

    std::unique_ptr<uint64_t[]> arena_;
    Heap heap_;
};

inline bool all_zero(const void* pointer, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(pointer);
    for(size_t i = 0; i < size; i++) {
        if(bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

} // namespace vexo::heap::test
