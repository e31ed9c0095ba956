// In AddressSanitizer builds the heap poisons what nobody may touch: headers and free blocks.

#include "heap_fixture.h"

#if defined(__SANITIZE_ADDRESS__)

namespace vexo::heap::test {
namespace {

TEST_F(HeapFixture, OnlyTheUsableBytesOfAnAllocatedBlockAreOpen) {
    auto* pointer = static_cast<uint8_t*>(heap_.allocate(32));
    auto* neighbour = static_cast<uint8_t*>(heap_.allocate(32));
    EXPECT_FALSE(__asan_region_is_poisoned(pointer, 32));
    // These two addresses are the last and the first byte of the block's header.
    EXPECT_TRUE(__asan_address_is_poisoned(pointer - 1));
    EXPECT_TRUE(__asan_address_is_poisoned(pointer - kHeaderSize));
    EXPECT_TRUE(__asan_address_is_poisoned(neighbour - 1));
    heap_.release(pointer);
    EXPECT_TRUE(__asan_address_is_poisoned(pointer));
    EXPECT_TRUE(__asan_address_is_poisoned(pointer + 31));
    heap_.release(neighbour);
    // The neighbour has merged into a larger free block, and its bytes must be closed there as
    // well.
    EXPECT_TRUE(__asan_address_is_poisoned(neighbour + 31));
    expect_consistent();
}

using HeapPoisonDeathTest = HeapFixture;

TEST_F(HeapPoisonDeathTest, AUseAfterFreeIsReported) {
    // Volatile keeps the compiler from dropping the accesses below, above all the read whose value
    // is discarded.
    auto* pointer = static_cast<volatile uint8_t*>(heap_.allocate(32));
    heap_.release(const_cast<uint8_t*>(pointer));
    EXPECT_DEATH(pointer[4] = 1, "use-after-poison");
    // Four bytes before the pointer lies the block's header, which is closed whether or not the
    // block is free.
    EXPECT_DEATH((void)pointer[-4], "use-after-poison");
}

} // namespace
} // namespace vexo::heap::test

#endif
