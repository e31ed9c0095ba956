/*
 * Keeps a table of taken DMA channels and hands them out to callers. Allocation marks an entry and
 * records its interrupt slot, lookup reads that slot back, and freeing clears the mark. The table
 * is accessed inside critical sections, while handlers are removed after the section ends.
 */
#include "vexo_hal_dma.h"

#include "internal/critical.h"
#include "vexo_hal_bus.h"

#include <core/check.h>

#include <array>

namespace {

struct Channel {
    bool used;
    VexoHalInterruptId interrupt;
};

std::array<Channel, VEXO_HAL_GPDMA_CHANNELS> vexo_hal_gpdma_channel{};

VexoHalInterruptId slot_of(uint32_t channel) {
    return static_cast<VexoHalInterruptId>(VexoHalInterruptIdGPDMA1Channel0 + channel);
}

} // namespace

extern "C" {

void vexo_hal_dma_init_early(void) {
    vexo_hal_bus_enable(VexoHalBusGPDMA1);
    vexo_hal_bus_enable(VexoHalBusLPDMA1);
}

void vexo_hal_dma_deinit_early(void) {
    vexo_hal_bus_disable(VexoHalBusGPDMA1);
    vexo_hal_bus_disable(VexoHalBusLPDMA1);
}

bool vexo_hal_dma_allocate_gpdma_channel(uint32_t* channel) {
    vexo_check(channel != nullptr);
    // The channel count doubles as the not-found value, because valid indices stop at 15.
    uint32_t found = VEXO_HAL_GPDMA_CHANNELS;
    {
        vexo_hal::Critical critical;
        // The test decrements before the body runs, so the body sees 11, 10 and so on down to 0,
        // and never a wrapped index.
        for (uint32_t c = VEXO_HAL_GPDMA_ALLOCATABLE; c-- > 0;) {
            if (!vexo_hal_gpdma_channel[c].used) {
                vexo_hal_gpdma_channel[c] = {true, slot_of(c)};
                found = c;
                break;
            }
        }
    }
    if (found == VEXO_HAL_GPDMA_CHANNELS) {
        return false;
    }
    // A handler its previous owner left behind must not fire for the new one.
    vexo_hal_interrupt_set_isr(slot_of(found), nullptr, nullptr);
    *channel = found;
    return true;
}

void vexo_hal_dma_free_gpdma_channel(uint32_t channel) {
    vexo_check(channel < VEXO_HAL_GPDMA_CHANNELS);
    {
        vexo_hal::Critical critical;
        vexo_hal_gpdma_channel[channel].used = false;
    }
    vexo_hal_interrupt_set_isr(slot_of(channel), nullptr, nullptr);
}

VexoHalInterruptId vexo_hal_dma_get_gpdma_interrupt_id(uint32_t channel) {
    vexo_check(channel < VEXO_HAL_GPDMA_CHANNELS);
    vexo_hal::Critical critical;
    // Channels 12 to 15 pass the range check but stop here, since allocation never marks them.
    vexo_check(vexo_hal_gpdma_channel[channel].used);
    return vexo_hal_gpdma_channel[channel].interrupt;
}

} // extern "C"
