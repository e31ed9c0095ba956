#include <core/memmgr.h>

#include "system_heap.h"

#include <core/check.h>

#include <mutex>

namespace vexo::heap {

constinit SystemHeap g_system_heap;

void initialise_system_heap() {
    static constinit std::mutex once;
    std::lock_guard guard(once);
    if(!g_system_heap.heap.initialised()) {
        const MemmgrRegion region = memmgr_port_get_region();
        g_system_heap.heap.init(region.start, region.size);
    }
}

} // namespace vexo::heap

using vexo::heap::system_heap;
using vexo::heap::system_heap_as_is;

namespace {

constexpr size_t kPoolAlignment = 16;

} // namespace

// The figures never set the heap up: the crash report reads them, maybe inside a signal handler.
// Before the heap is set up they are what setting it up would give.

size_t memmgr_get_free_heap(void) {
    const vexo::heap::Heap& heap = system_heap_as_is();
    if(heap.initialised()) {
        return heap.free_bytes();
    }
    const MemmgrRegion region = memmgr_port_get_region();
    return vexo::heap::Heap::initial_free(region.start, region.size);
}

size_t memmgr_get_total_heap(void) {
    const vexo::heap::Heap& heap = system_heap_as_is();
    return heap.initialised() ? heap.total() : memmgr_port_get_region().size;
}

size_t memmgr_get_minimum_free_heap(void) {
    const vexo::heap::Heap& heap = system_heap_as_is();
    return heap.initialised() ? heap.minimum_free() : memmgr_get_free_heap();
}

size_t memmgr_heap_get_max_free_block(void) {
    return system_heap().max_free_block();
}

void* memmgr_alloc_from_pool(size_t size) {
    // There is no pool on this device: the heap gives the memory. It is never freed, so a block
    // that is only 8-aligned is simply entered 8 bytes further on.
    vexo_check(size != 0 && size < SIZE_MAX - kPoolAlignment);
    auto* block = static_cast<uint8_t*>(system_heap().allocate(size + kPoolAlignment / 2));
    const auto misalignment = reinterpret_cast<uintptr_t>(block) & (kPoolAlignment - 1);
    return misalignment == 0 ? block : block + (kPoolAlignment - misalignment);
}

size_t memmgr_pool_get_free(void) {
    return 0;
}

size_t memmgr_pool_get_max_block(void) {
    return 0;
}

void memmgr_heap_enable_thread_trace(VexoThreadId thread_id) {
    system_heap().trace_enable(thread_id);
}

void memmgr_heap_disable_thread_trace(VexoThreadId thread_id) {
    system_heap().trace_disable(thread_id);
}

size_t memmgr_heap_get_thread_memory(VexoThreadId thread_id) {
    return system_heap().trace_get(thread_id);
}
