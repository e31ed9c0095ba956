#include "heap.h"

#include <core/check.h>

#define HEAP_TRACE_OWN_ACCESS __attribute__((no_sanitize("address")))

// Per-thread accounting. Enable, disable and the sums run under the heap lock, like the
// bookkeeping that allocation and free do, so a balance never sees half an operation.

namespace vexo::heap {

void Heap::trace_enable(VexoThreadId thread) {
    std::lock_guard guard(lock_);
    if(!traces_) {
        traces_.emplace();
    }
    const bool inserted = traces_->try_emplace(thread).second;
    vexo_check(inserted);
    traced_threads_.fetch_add(1, std::memory_order_relaxed);
}

void Heap::trace_disable(VexoThreadId thread) {
    std::lock_guard guard(lock_);
    vexo_check(traces_ && traces_->erase(thread) == 1);
    traced_threads_.fetch_sub(1, std::memory_order_relaxed);
}

size_t Heap::trace_get(VexoThreadId thread) {
    std::lock_guard guard(lock_);
    if(!traces_) {
        return static_cast<size_t>(-1);
    }
    const auto found = traces_->find(thread);
    if(found == traces_->end()) {
        return static_cast<size_t>(-1);
    }
    size_t sum = 0;
    for(const auto& [address, size] : found->second) {
        if(still_allocated(address, size)) {
            sum += size;
        }
    }
    return sum;
}

// A block another thread freed stays in its allocator's book; it counts only while a block of
// that size is allocated there again.
HEAP_TRACE_OWN_ACCESS bool Heap::still_allocated(uintptr_t address, size_t size) const {
    const auto* header = reinterpret_cast<const BlockHeader*>(address - kHeaderSize);
    return header->size == (size | kAllocatedBit);
}

void Heap::trace_record(VexoThreadId thread, const void* pointer, size_t size) {
    const auto found = traces_->find(thread);
    if(found != traces_->end()) {
        found->second[reinterpret_cast<uintptr_t>(pointer)] = size;
    }
}

void Heap::trace_forget(VexoThreadId thread, const void* pointer) {
    const auto found = traces_->find(thread);
    if(found != traces_->end()) {
        found->second.erase(reinterpret_cast<uintptr_t>(pointer));
    }
}

} // namespace vexo::heap
