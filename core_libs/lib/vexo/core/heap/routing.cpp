// The C library's allocation functions as our own objects see them. The build renames their
// references (malloc to __wrap_malloc, and so on; korvane_route_libc in cmake/), so these
// definitions serve only code that opted in. This file itself is never renamed: the calls of
// free and realloc below reach the C library, which keeps the pointers it handed out.

#include "routing.h"
#include "system_heap.h"

#include <core/check.h>
#include <kernel/kernel.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using vexo::heap::system_heap;
using vexo::heap::system_heap_as_is;

namespace {

// Nothing is ours before the heap is set up; the acquiring look at that also makes its bounds
// safe to read.
bool is_ours(const void* pointer) {
    const vexo::heap::Heap& heap = system_heap_as_is();
    return heap.initialised() && heap.contains(pointer);
}

} // namespace

extern "C" {

void* __wrap_malloc(size_t size) {
    return system_heap().allocate(size);
}

void __wrap_free(void* pointer) {
    if(pointer == nullptr || is_ours(pointer)) {
        system_heap_as_is().release(pointer);
        return;
    }
    if(kernel_in_isr()) {
        vexo_crash("memmgt in ISR");
    }
    std::free(pointer);
}

void* __wrap_calloc(size_t count, size_t size) {
    // A product beyond 32 bits is a request no block can meet.
    size_t total = 0;
    if(__builtin_mul_overflow(count, size, &total) || total > UINT32_MAX) {
        vexo_crash("out of memory");
    }
    return system_heap().allocate(total);
}

void* __wrap_realloc(void* pointer, size_t size) {
    if(pointer != nullptr && !is_ours(pointer)) {
        if(kernel_in_isr()) {
            vexo_crash("memmgt in ISR");
        }
        return std::realloc(pointer, size);
    }
    return system_heap().reallocate(pointer, size);
}

char* __wrap_strdup(const char* text) {
    vexo_check(text != nullptr);
    const size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(system_heap().allocate(length + 1));
    std::memcpy(copy, text, length);
    return copy;
}

char* __wrap_strndup(const char* text, size_t limit) {
    vexo_check(text != nullptr);
    const size_t length = strnlen(text, limit);
    auto* copy = static_cast<char*>(system_heap().allocate(length + 1));
    std::memcpy(copy, text, length);
    return copy;
}

} // extern "C"
