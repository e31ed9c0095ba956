// The free-block listing, apart from the rest because it needs the calling thread's output.

#include <core/memmgr.h>

#include "system_heap.h"

#include <print.h>

#include <algorithm>
#include <vector>

void memmgr_heap_printf_free_blocks(void) {
    vexo::heap::Heap& heap = vexo::heap::system_heap();
    // The snapshot is taken from the C library's allocator so that taking it leaves the listing
    // unchanged; blocks that appear between counting and copying are left out.
    std::vector<vexo::heap::FreeBlock> blocks(heap.free_blocks(nullptr, 0) + 1);
    const size_t count = std::min(heap.free_blocks(blocks.data(), blocks.size()), blocks.size());
    for(size_t i = 0; i < count; i++) {
        char line[64];
        const int length = vexo_snprintf(
            line,
            sizeof(line),
            "A %p S %lu\r\n",
            reinterpret_cast<void*>(blocks[i].address),
            static_cast<unsigned long>(blocks[i].size));
        vexo_thread_stdout_write(line, static_cast<size_t>(length));
    }
}
