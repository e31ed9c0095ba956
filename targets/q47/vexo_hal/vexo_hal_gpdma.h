#pragma once

/*
 * Programming a GPDMA1 channel that vexo_hal_dma.h handed out: memory-to-peripheral blocks
 * towards the data register of the peripheral that its request names, started by that
 * peripheral's requests or by a trigger input, single blocks or a linked list of nodes, and the
 * transfer-complete flag with its interrupt (installed on the channel's slot with
 * vexo_hal_interrupt_set_isr_ex).
 *
 * On the host a channel is a model that runs in the time of the host's clocked peripherals: a
 * request-paced block moves at its peripheral's pace (an octal-SPI byte every four of its clock
 * cycles) and completes when the last byte has gone; a triggered channel moves one transfer per
 * trigger edge. A circular list reports every pass, but its interrupts are coalesced to at most
 * one a millisecond, which the host's interrupt dispatch can follow. Only what the front display
 * needs is modelled: memory to peripheral, byte transfers, the octal-SPI and SPI2 requests and
 * the scan timer's trigger output.
 *
 * Any thread or interrupt context; a channel that was not allocated stops the system.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The peripheral whose requests pace a channel and whose data register it writes. */
typedef enum {
    VexoHalGpdmaRequestOctospi1 = 0,
    VexoHalGpdmaRequestSpi2Tx = 1,
} VexoHalGpdmaRequest;

/** Trigger inputs of a channel: none (the request alone paces it), or the scan timer's trigger
 * output (input 46), one transfer per rising edge. */
typedef enum {
    VexoHalGpdmaTriggerNone = 0,
    VexoHalGpdmaTriggerTim5Trgo = 46,
} VexoHalGpdmaTrigger;

typedef enum {
    VexoHalGpdmaPriorityLow = 0,
    VexoHalGpdmaPriorityMedium = 1,
    VexoHalGpdmaPriorityHigh = 2,
} VexoHalGpdmaPriority;

typedef struct {
    VexoHalGpdmaRequest request;
    VexoHalGpdmaTrigger trigger;
    VexoHalGpdmaPriority priority;
    bool source_increment;
} VexoHalGpdmaConfig;

/** A node of a linked list: the block the channel loads when the previous one ends. `next` NULL
 * ends the list; a node that names itself repeats for ever. The caller keeps it alive while the
 * channel runs. */
typedef struct VexoHalGpdmaNode {
    const uint8_t* source;
    uint32_t size;
    const struct VexoHalGpdmaNode* next;
} VexoHalGpdmaNode;

/** Sets request, trigger, priority and addressing. The channel must be disabled. */
void vexo_hal_gpdma_config(uint32_t channel, const VexoHalGpdmaConfig* config);
/** One block of `size` bytes (1..65535) from `source` towards the request's data register; no
 * list follows. The channel must be disabled. */
void vexo_hal_gpdma_set_block(uint32_t channel, const uint8_t* source, uint32_t size);
/** Loads the list's first node as the block, and links the rest. The channel must be disabled. */
void vexo_hal_gpdma_set_linked_list(uint32_t channel, const VexoHalGpdmaNode* first);
/** Starts the channel; it stays enabled until its last block is done. Enabling a running
 * channel changes nothing. */
void vexo_hal_gpdma_enable(uint32_t channel);
bool vexo_hal_gpdma_is_enabled(uint32_t channel);
/** Suspends and resets the channel: it stops at once, its flags and block are cleared, its
 * settings kept. */
void vexo_hal_gpdma_reset(uint32_t channel);

bool vexo_hal_gpdma_is_active_flag_tc(uint32_t channel);
void vexo_hal_gpdma_clear_flag_tc(uint32_t channel);
void vexo_hal_gpdma_enable_it_tc(uint32_t channel);
void vexo_hal_gpdma_disable_it_tc(uint32_t channel);

#ifdef __cplusplus
}
#endif
