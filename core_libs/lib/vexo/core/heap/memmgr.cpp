#include <core/memmgr.h>

#include "region.h"
#include "system_heap.h"

#include <core/check.h>

namespace vexo::heap {

Heap& system_heap() {
    static Heap* heap = [] {
        static Heap instance;
        const Region region = system_region();
        instance.init(region.start, region.size);
        return &instance;
    }();
    return *heap;
}

} // namespace vexo::heap

using vexo::heap::system_heap;

namespace {

constexpr size_t kPoolAlignment = 16;

} // namespace

size_t memmgr_get_free_heap(void) {
    return system_heap().free_bytes();
}

size_t memmgr_get_total_heap(void) {
    return system_heap().total();
}

size_t memmgr_get_minimum_free_heap(void) {
    return system_heap().minimum_free();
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
