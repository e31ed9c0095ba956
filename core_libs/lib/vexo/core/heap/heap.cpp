#include "heap.h"

#include <core/check.h>
#include <kernel/kernel.h>

#include <algorithm>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define HEAP_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define HEAP_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define HEAP_POISON(address, size) ((void)(address), (void)(size))
#define HEAP_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer forgets the locks that lived in memory the C library frees; blocks of this heap
// are not the C library's, so it is told here, through the call it offers managed heaps. Without
// that, a mutex in a later block at the same address inherits the old one's lock order and a
// lock-order inversion is reported between two locks that never coexisted.
extern "C" void __tsan_java_free(unsigned long address, unsigned long size);
#define HEAP_FORGET_LOCKS(address, size) \
    __tsan_java_free(reinterpret_cast<unsigned long>(address), static_cast<unsigned long>(size))
#else
#define HEAP_FORGET_LOCKS(address, size) ((void)(address), (void)(size))
#endif

// Headers and free blocks are poisoned in AddressSanitizer builds; the heap's own reads and
// writes of them must not be reported.
#define HEAP_OWN_ACCESS __attribute__((no_sanitize("address")))

namespace vexo::heap {

namespace {

constexpr const char* kAssertMessage = "FreeRTOS Assert";

uint8_t* bytes(BlockHeader* block) {
    return reinterpret_cast<uint8_t*>(block);
}

BlockHeader* header_of(void* pointer) {
    return reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(pointer) - kHeaderSize);
}

// Which thread to charge, looked up before the lock so the heap never calls into the kernel
// while holding it.
VexoThreadId tracing_thread(const std::atomic<size_t>& traced) {
    if(traced.load(std::memory_order_relaxed) == 0) {
        return nullptr;
    }
    return kernel_task_get_current();
}

void refuse_interrupt_context() {
    if(kernel_in_isr()) {
        vexo_crash("memmgt in ISR");
    }
}

} // namespace

HEAP_OWN_ACCESS BlockHeader* Heap::at(uint32_t offset) const {
    return reinterpret_cast<BlockHeader*>(base_ + offset);
}

HEAP_OWN_ACCESS uint32_t Heap::offset_of(const BlockHeader* block) const {
    return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(block) - base_);
}

BlockHeader* Heap::free_block_below(const BlockHeader* block) {
    const uint32_t granule = index_.below(granule_of(block));
    return granule == FreeIndex::kNone ? &start_ : at(granule * kAlignment);
}

namespace {

struct Span {
    uintptr_t first;
    uintptr_t end;
};

// The aligned start of the arena and its end marker.
Span span_of(const void* start, size_t size) {
    const auto address = reinterpret_cast<uintptr_t>(start);
    return {(address + kAlignment - 1) & ~(kAlignment - 1), (address + size - kHeaderSize) & ~(kAlignment - 1)};
}

} // namespace

size_t Heap::initial_free(const void* start, size_t size) {
    const Span span = span_of(start, size);
    return span.end - span.first;
}

HEAP_OWN_ACCESS void Heap::init(void* start, size_t size) {
    const Span span = span_of(start, size);
    vexo_check(span.first < span.end && span.end - span.first <= kAllocatedBit - kHeaderSize);

    base_ = reinterpret_cast<uint8_t*>(span.first) - kHeaderSize;
    first_ = reinterpret_cast<uint8_t*>(span.first);
    end_ = reinterpret_cast<BlockHeader*>(span.end);
    total_ = size;

    auto* block = reinterpret_cast<BlockHeader*>(first_);
    block->size = static_cast<uint32_t>(span.end - span.first);
    block->next = offset_of(end_);
    end_->size = 0;
    end_->next = 0;
    start_.next = offset_of(block);
    start_.size = 0;
    free_bytes_.store(block->size, std::memory_order_relaxed);
    minimum_free_.store(block->size, std::memory_order_relaxed);
    index_.reset(granule_of(end_) + 1, base_);
    index_.insert(granule_of(block));
    HEAP_POISON(first_, span.end - span.first + kHeaderSize);
    initialised_.store(true, std::memory_order_release);
}

bool Heap::contains(const void* pointer) const {
    const auto* address = static_cast<const uint8_t*>(pointer);
    return address >= first_ + kHeaderSize && address < reinterpret_cast<const uint8_t*>(end_);
}

HEAP_OWN_ACCESS size_t Heap::usable_size(const void* pointer) const {
    const BlockHeader* header = header_of(const_cast<void*>(pointer));
    if((header->size & kAllocatedBit) == 0) {
        vexo_crash(kAssertMessage);
    }
    return (header->size & ~kAllocatedBit) - kHeaderSize;
}

HEAP_OWN_ACCESS void* Heap::allocate(size_t size) {
    refuse_interrupt_context();
    // 0 and anything with bit 31 set in one comparison.
    if(size - 1 >= kAllocatedBit - 1) {
        vexo_crash(size == 0 ? "malloc(0)" : "out of memory");
    }
    const auto needed = static_cast<uint32_t>(((size + kAlignment - 1) & ~(kAlignment - 1)) + kHeaderSize);
    const VexoThreadId thread = tracing_thread(traced_threads_);
    BlockHeader* block = nullptr;
    {
        std::lock_guard guard(lock_);
        if(needed <= free_bytes_.load(std::memory_order_relaxed)) {
            const uint32_t found = index_.first_fit(needed);
            if(found != FreeIndex::kNone) {
                block = take(found, needed, thread);
            }
        }
    }
    if(block == nullptr) {
        vexo_crash("out of memory");
    }
    // Already zero: free memory is kept that way.
    void* pointer = block + 1;
    HEAP_UNPOISON(pointer, (block->size & ~kAllocatedBit) - kHeaderSize);
    return pointer;
}

// Unlinks the free block at `granule` (the one a walk from the start would find first), splits off
// what it does not need and books it. Under the lock.
HEAP_OWN_ACCESS BlockHeader* Heap::take(uint32_t granule, uint32_t needed, VexoThreadId thread) {
    BlockHeader* block = at(granule * kAlignment);
    BlockHeader* previous = free_block_below(block);
    uint32_t next = block->next;
    index_.erase(granule, block->size);
    if(block->size - needed > kMinimumSplit) {
        auto* rest = reinterpret_cast<BlockHeader*>(bytes(block) + needed);
        rest->size = block->size - needed;
        rest->next = next;
        next = offset_of(rest);
        block->size = needed;
        index_.insert(granule_of(rest));
    }
    previous->next = next;
    const size_t remaining = free_bytes_.load(std::memory_order_relaxed) - block->size;
    free_bytes_.store(remaining, std::memory_order_relaxed);
    if(remaining < minimum_free_.load(std::memory_order_relaxed)) {
        minimum_free_.store(remaining, std::memory_order_relaxed);
    }
    if(thread != nullptr) {
        trace_record(thread, block + 1, block->size);
    }
    block->size |= kAllocatedBit;
    block->next = 0;
    return block;
}

// The size of the allocated block at `block`, after the checks that a double free, a wild pointer
// or a damaged header fail.
HEAP_OWN_ACCESS uint32_t Heap::allocated_size(const BlockHeader* block) const {
    if((block->size & kAllocatedBit) == 0 || block->next != 0) {
        vexo_crash(kAssertMessage);
    }
    const uint32_t size = block->size & ~kAllocatedBit;
    vexo_check(size >= kHeaderSize + kAlignment && (size & (kAlignment - 1)) == 0);
    vexo_check(size <= static_cast<size_t>(reinterpret_cast<const uint8_t*>(end_) - reinterpret_cast<const uint8_t*>(block)));
    return size;
}

HEAP_OWN_ACCESS void Heap::release(void* pointer) {
    refuse_interrupt_context();
    if(pointer == nullptr) {
        return;
    }
    // Range and alignment first: only then is there a header worth reading.
    vexo_check(contains(pointer));
    vexo_check((reinterpret_cast<uintptr_t>(pointer) & (kAlignment - 1)) == 0);
    const VexoThreadId thread = tracing_thread(traced_threads_);
    BlockHeader* block = header_of(pointer);
    // The block is still the caller's, so it is cleared before the lock and keeps nobody waiting;
    // the header is checked again and given up under the lock, where a second free of the same
    // block is caught.
    const uint32_t size = allocated_size(block);
    std::memset(pointer, 0, size - kHeaderSize);
    HEAP_FORGET_LOCKS(pointer, size - kHeaderSize);

    std::lock_guard guard(lock_);
    if(allocated_size(block) != size) {
        vexo_crash(kAssertMessage);
    }
    block->size = size;
    free_bytes_.store(free_bytes_.load(std::memory_order_relaxed) + size, std::memory_order_relaxed);
    if(thread != nullptr) {
        trace_forget(thread, pointer);
    }
    HEAP_POISON(block, size);
    insert_free(block);
}

// Links a cleared block into the free list, merged with the free neighbours it touches. A header
// that a merge swallows becomes free memory and is cleared like the rest of it.
HEAP_OWN_ACCESS void Heap::insert_free(BlockHeader* block) {
    BlockHeader* previous = free_block_below(block);
    BlockHeader* next = at(previous->next);
    const bool joins_previous =
        previous != &start_ && bytes(previous) + previous->size == bytes(block);
    if(joins_previous) {
        previous->size += block->size;
        *block = {0, 0};
        block = previous;
    }
    const bool joins_next = next != end_ && bytes(block) + block->size == bytes(next);
    if(joins_next) {
        index_.absorb(granule_of(next), next->size, granule_of(block));
        block->size += next->size;
        block->next = next->next;
        *next = {0, 0};
    } else {
        block->next = offset_of(next);
    }
    if(joins_previous) {
        index_.resized(granule_of(block));
    } else {
        previous->next = offset_of(block);
        index_.insert(granule_of(block));
    }
}

void* Heap::reallocate(void* pointer, size_t size) {
    if(size == 0) {
        release(pointer);
        return nullptr;
    }
    void* fresh = allocate(size);
    if(pointer != nullptr) {
        vexo_check(contains(pointer));
        std::memcpy(fresh, pointer, std::min(usable_size(pointer), size));
        release(pointer);
    }
    return fresh;
}

size_t Heap::max_free_block() {
    std::lock_guard guard(lock_);
    return index_.largest();
}

HEAP_OWN_ACCESS size_t Heap::free_blocks(FreeBlock* blocks, size_t capacity) {
    std::lock_guard guard(lock_);
    size_t count = 0;
    for(BlockHeader* block = at(start_.next); block != end_; block = at(block->next)) {
        if(count < capacity) {
            blocks[count] = {reinterpret_cast<uintptr_t>(block), block->size};
        }
        count++;
    }
    return count;
}

HEAP_OWN_ACCESS HeapWalk Heap::walk() {
    std::lock_guard guard(lock_);
    HeapWalk result{true, 0, 0, 0, 0};
    BlockHeader* expected_free = at(start_.next);
    bool previous_free = false;
    uint8_t* cursor = first_;
    while(cursor < bytes(end_)) {
        auto* block = reinterpret_cast<BlockHeader*>(cursor);
        const uint32_t size = block->size & ~kAllocatedBit;
        const bool is_free = (block->size & kAllocatedBit) == 0;
        if(size < kHeaderSize + kAlignment || (size & (kAlignment - 1)) != 0 ||
           size > static_cast<size_t>(bytes(end_) - cursor)) {
            result.consistent = false;
            return result;
        }
        result.blocks++;
        if(is_free) {
            // The free list must reach exactly this block next, and never two neighbours.
            if(block != expected_free || previous_free || !index_.is_start(granule_of(block))) {
                result.consistent = false;
            }
            expected_free = at(block->next);
            result.free_blocks++;
            result.free_bytes += size;
        } else {
            if(block->next != 0) {
                result.consistent = false;
            }
            result.allocated_bytes += size;
        }
        previous_free = is_free;
        cursor += size;
    }
    if(cursor != bytes(end_) || expected_free != end_ ||
       result.free_bytes != free_bytes_.load(std::memory_order_relaxed) ||
       index_.starts() != result.free_blocks || !index_.consistent()) {
        result.consistent = false;
    }
    return result;
}

} // namespace vexo::heap
