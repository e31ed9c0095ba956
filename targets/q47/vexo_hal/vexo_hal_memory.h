#pragma once

/*
 * The memory map the heap is built from: one region of 2,271,512 bytes (more when the build
 * raises the heap with KORVANE_HEAP_SIZE). The firmware's start-up hands it to the heap. There is
 * no separate memory pool. Any context; the region never moves.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_HAL_MEMORY_HEAP_SIZE 2271512u

typedef struct {
    void* start;
    size_t size_bytes;
} VexoHalMemoryRegion;

typedef enum {
    VexoHalMemoryHeapTrackModeNone = 0,
    VexoHalMemoryHeapTrackModeMain = 1,
} VexoHalMemoryHeapTrackMode;

/** The region for index 0; any other index stops the system. Zero-filled until first used. */
const VexoHalMemoryRegion* vexo_hal_memory_get_region(uint32_t index);
/** NULL: no pool. */
void* vexo_hal_memory_alloc(size_t size);
/** 0: no pool. */
size_t vexo_hal_memory_get_free(void);
/** 0: no pool. */
size_t vexo_hal_memory_max_pool_block(void);
VexoHalMemoryHeapTrackMode vexo_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
