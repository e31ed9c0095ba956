#pragma once

/*
 * DMA channels of GPDMA1: channels 0 to 11 are handed out to drivers, the highest free first;
 * 12 to 15 never. Any thread; allocation runs in a critical section.
 */

#include <stdbool.h>
#include <stdint.h>

#include "vexo_hal_interrupt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_HAL_GPDMA_CHANNELS 16u
#define VEXO_HAL_GPDMA_ALLOCATABLE 12u

/** GPDMA1 and LPDMA1 clocks on. Before the kernel. */
void vexo_hal_dma_init_early(void);
/** GPDMA1 and LPDMA1 clocks off. */
void vexo_hal_dma_deinit_early(void);
/** Takes the highest free channel from 11 down to 0, removes any handler left on its interrupt
 * slot and resets the channel. False when all twelve are taken. */
bool vexo_hal_dma_allocate_gpdma_channel(uint32_t* channel);
/** Marks the channel free, resets it and removes its handler. */
void vexo_hal_dma_free_gpdma_channel(uint32_t channel);
/** The interrupt slot of an allocated channel (channel + 1); a channel above 15 or not allocated
 * stops the system. */
VexoHalInterruptId vexo_hal_dma_get_gpdma_interrupt_id(uint32_t channel);

#ifdef __cplusplus
}
#endif
