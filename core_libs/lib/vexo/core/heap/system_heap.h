#pragma once

// The one heap of the process, over the region that memmgr_port_get_region names. It is constant
// initialised, so it exists before any constructor runs, and it is never destroyed, so code that
// frees during the process's exit still finds it. Not a public header.

#include "heap.h"

namespace vexo::heap {

// Holds the heap without ever running its destructor.
union SystemHeap {
    constexpr SystemHeap() : heap() {}
    ~SystemHeap() {}
    Heap heap;
};

extern SystemHeap g_system_heap;

// Lays the heap over its region unless that happened already; any thread.
void initialise_system_heap();

// The heap, set up over its region on first use.
inline Heap& system_heap() {
    Heap& heap = g_system_heap.heap;
    if(!heap.initialised()) [[unlikely]] {
        initialise_system_heap();
    }
    return heap;
}

// The heap as it is, never set up by asking: enough to tell its pointers from the C library's
// (none before it is set up) and to return them.
inline Heap& system_heap_as_is() {
    return g_system_heap.heap;
}

} // namespace vexo::heap
