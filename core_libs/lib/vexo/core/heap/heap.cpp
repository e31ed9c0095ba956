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

HEAP_OWN_ACCESS void Heap::init(void* start, size_t size) {
    const auto address = reinterpret_cast<uintptr_t>(start);
    const uintptr_t first = (address + kAlignment - 1) & ~(kAlignment - 1);
    const uintptr_t end = (address + size - kHeaderSize) & ~(kAlignment - 1);
    vexo_check(first < end && end - first <= kAllocatedBit - kHeaderSize);

    base_ = reinterpret_cast<uint8_t*>(first) - kHeaderSize;
    first_ = reinterpret_cast<uint8_t*>(first);
    end_ = reinterpret_cast<BlockHeader*>(end);
    total_ = size;

    auto* block = reinterpret_cast<BlockHeader*>(first_);
    block->size = static_cast<uint32_t>(end - first);
    block->next = offset_of(end_);
    end_->size = 0;
    end_->next = 0;
    start_.next = offset_of(block);
    start_.size = 0;
    free_bytes_.store(block->size, std::memory_order_relaxed);
    minimum_free_.store(block->size, std::memory_order_relaxed);
    index_.reset(granule_of(end_) + 1, base_);
    index_.insert(granule_of(block));
    HEAP_POISON(first_, end - first + kHeaderSize);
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
    const VexoThreadId thread = tracing_thread(traced_threads_);
    BlockHeader* block = nullptr;
    if(size != 0 && size < kAllocatedBit) {
        const size_t needed = ((size + kAlignment - 1) & ~(kAlignment - 1)) + kHeaderSize;
        std::lock_guard guard(lock_);
        const uint32_t found = needed <= free_bytes_.load(std::memory_order_relaxed)
                                   ? index_.first_fit(static_cast<uint32_t>(needed))
                                   : FreeIndex::kNone;
        if(found != FreeIndex::kNone) {
            // The block a walk from the start would find first, and the one before it.
            BlockHeader* candidate = at(found * kAlignment);
            BlockHeader* previous = free_block_below(candidate);
            previous->next = candidate->next;
            index_.erase(found, candidate->size);
            if(candidate->size - needed > kMinimumSplit) {
                auto* rest = reinterpret_cast<BlockHeader*>(bytes(candidate) + needed);
                rest->size = candidate->size - static_cast<uint32_t>(needed);
                rest->next = candidate->next;
                previous->next = offset_of(rest);
                candidate->size = static_cast<uint32_t>(needed);
                index_.insert(granule_of(rest));
            }
            const size_t remaining =
                free_bytes_.load(std::memory_order_relaxed) - candidate->size;
            free_bytes_.store(remaining, std::memory_order_relaxed);
            if(remaining < minimum_free_.load(std::memory_order_relaxed)) {
                minimum_free_.store(remaining, std::memory_order_relaxed);
            }
            candidate->size |= kAllocatedBit;
            candidate->next = 0;
            block = candidate;
            if(thread != nullptr) {
                trace_record(thread, block + 1, block->size & ~kAllocatedBit);
            }
        }
    }
    if(block == nullptr) {
        vexo_crash(size == 0 ? "malloc(0)" : "out of memory");
    }
    const size_t usable = (block->size & ~kAllocatedBit) - kHeaderSize;
    void* pointer = block + 1;
    HEAP_UNPOISON(pointer, usable);
    std::memset(pointer, 0, usable);
    return pointer;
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

    std::lock_guard guard(lock_);
    BlockHeader* block = header_of(pointer);
    if((block->size & kAllocatedBit) == 0 || block->next != 0) {
        vexo_crash(kAssertMessage);
    }
    const uint32_t size = block->size & ~kAllocatedBit;
    vexo_check(size >= kHeaderSize + kAlignment && (size & (kAlignment - 1)) == 0);
    vexo_check(size <= static_cast<size_t>(reinterpret_cast<uint8_t*>(end_) - bytes(block)));
    block->size = size;

    free_bytes_.store(free_bytes_.load(std::memory_order_relaxed) + size, std::memory_order_relaxed);
    if(thread != nullptr) {
        trace_forget(thread, pointer);
    }
    std::memset(pointer, 0, size - kHeaderSize);
    HEAP_POISON(block, size);
    insert_free(block);
}

HEAP_OWN_ACCESS void Heap::insert_free(BlockHeader* block) {
    BlockHeader* previous = free_block_below(block);
    BlockHeader* next = at(previous->next);
    const bool joins_previous =
        previous != &start_ && bytes(previous) + previous->size == bytes(block);
    if(joins_previous) {
        previous->size += block->size;
        block = previous;
    }
    const bool joins_next = next != end_ && bytes(block) + block->size == bytes(next);
    if(joins_next) {
        index_.erase(granule_of(next), next->size);
        block->size += next->size;
        block->next = next->next;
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
