#pragma once

/*
 * The system heap: a first-fit allocator over one fixed arena (the hardware layer's heap region,
 * 2,271,512 bytes unless the build raises it) with an address-ordered free list, coalescing,
 * 8-byte blocks behind an 8-byte header. Memory is zero-filled when handed out and zeroed again
 * when given back; running out of memory, a request of 0 bytes and any allocation or free in
 * interrupt context stop the system (core/check.h), so no allocation returns NULL.
 *
 * Our own code reaches it through the C library's names: the build routes malloc, free, calloc,
 * realloc, strdup and strndup of the objects that opt in (korvane_route_libc, cmake/) to this
 * heap, while third-party libraries and operator new keep the C library's allocator. A pointer
 * that the C library handed out and our code frees or reallocates goes back to the C library.
 *
 * Blocks are 8-byte aligned, not 16: a type that needs more (alignas(16), long double) must not be
 * placed in a block from malloc. memmgr_alloc_from_pool gives 16.
 *
 * Every function here is thread-safe (one heap lock) and none may be called in interrupt
 * context. The figures are read without the lock, so the crash report can print them.
 */

#include <core/thread.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Where the heap lives: region 0 of the memory map. */
typedef struct {
    void* start;
    size_t size;
} MemmgrRegion;

/** The heap's region, asked for when the heap is first used (possibly before `main`, on any
 * thread) and by the heap figures before that. The runtime's own definition is weak and gives a
 * static zero-filled arena of the build's heap size (KORVANE_HEAP_SIZE); the firmware's start-up
 * defines it again to hand over the hardware layer's region 0 instead. A definition returns the
 * same zero-filled memory on every call, reserved for the heap for good, and must neither
 * allocate nor lock: the crash report may ask inside a signal handler. */
MemmgrRegion memmgr_port_get_region(void);

/** Free bytes now (headers of free blocks included). */
size_t memmgr_get_free_heap(void);
/** Size of the heap region in bytes. */
size_t memmgr_get_total_heap(void);
/** The lowest value the free bytes ever had (the watermark); never rises. */
size_t memmgr_get_minimum_free_heap(void);
/** Size of the largest free block, header included. */
size_t memmgr_heap_get_max_free_block(void);
/** Prints "A %p S %lu\r\n" (address, size) per free block to the calling thread's standard
 * output. Thread context with a `VexoThread`. */
void memmgr_heap_printf_free_blocks(void);

/** Memory that is never freed (service thread records and stacks, kernel task memory), aligned to
 * 16 bytes and zero-filled: from the hardware layer's pool when it has one, else (always, on this
 * device) from the heap. Crashes like malloc. */
void* memmgr_alloc_from_pool(size_t size);
/** Bytes left in the pool (0: there is none). */
size_t memmgr_pool_get_free(void);
/** Largest block the pool can give (0: there is none). */
size_t memmgr_pool_get_max_block(void);

/** The value of memmgr_heap_get_thread_memory for a thread that is not traced. */
#define MEMMGR_HEAP_UNKNOWN ((size_t)-1)

/** Starts counting the blocks `thread_id` allocates; crash when it is already traced. */
void memmgr_heap_enable_thread_trace(VexoThreadId thread_id);
/** Stops counting; crash when it is not traced. */
void memmgr_heap_disable_thread_trace(VexoThreadId thread_id);
/** Bytes (block sizes, headers included) of the blocks the traced thread allocated that are still
 * allocated; MEMMGR_HEAP_UNKNOWN when it is not traced. A thread's own frees leave its book at
 * once; a block another thread freed stays in the book but counts only while that address holds
 * an allocated block of the same size again. */
size_t memmgr_heap_get_thread_memory(VexoThreadId thread_id);

#ifdef __cplusplus
}
#endif
