/*
 * Memory from the system heap. The heap stops the system when it runs out, so large requests are
 * checked first against its largest free block, keeping a reserve for everything else.
 */

#include "lv_internal.h"

#include <cstdlib>
#include <cstring>

extern "C" size_t memmgr_heap_get_max_free_block(void) __attribute__((weak));

namespace {

/* What the rest of the system keeps when the toolkit asks for a large block. */
constexpr size_t kReserve = 32 * 1024;
/* Smaller blocks are objects and records: refusing them would only move the failure. */
constexpr size_t kCheckFrom = 1024;
/* Handed out for zero-byte requests, which the heap refuses. */
uint8_t zero_mem;

bool heap_can_spare(size_t size) {
    if(size < kCheckFrom || memmgr_heap_get_max_free_block == nullptr) return true;
    const size_t largest = memmgr_heap_get_max_free_block();
    /* The block header comes on top of the request. */
    return size + kReserve + 16 <= largest;
}

}  // namespace

void* lv_malloc(size_t size) {
    if(size == 0) return &zero_mem;
    if(!heap_can_spare(size)) {
        LV_LOG_WARN("couldn't allocate memory (%zu bytes)", size);
        return nullptr;
    }
    return malloc(size);
}

void* lv_malloc_zeroed(size_t size) {
    void* p = lv_malloc(size);
    if(p && p != &zero_mem) std::memset(p, 0, size);
    return p;
}

void* lv_calloc(size_t num, size_t size) {
    size_t total = 0;
    if(__builtin_mul_overflow(num, size, &total)) return nullptr;
    return lv_malloc_zeroed(total);
}

void* lv_realloc(void* data_p, size_t new_size) {
    if(new_size == 0) {
        lv_free(data_p);
        return &zero_mem;
    }
    if(data_p == &zero_mem || data_p == nullptr) return lv_malloc(new_size);
    if(!heap_can_spare(new_size)) {
        LV_LOG_WARN("couldn't reallocate memory (%zu bytes)", new_size);
        return nullptr;
    }
    return realloc(data_p, new_size);
}

void lv_free(void* data) {
    if(data == nullptr || data == &zero_mem) return;
    free(data);
}

char* lv_strdup(const char* src) {
    if(!src) return nullptr;
    const size_t len = std::strlen(src);
    auto* p = static_cast<char*>(lv_malloc(len + 1));
    if(p) std::memcpy(p, src, len + 1);
    return p;
}
