// GPDMA1 channels as models in the time of the clocked peripherals (internal/clocked.h).

#include "vexo_hal_gpdma.h"

#include "internal/clocked.h"
#include "internal/gpdma.h"
#include "internal/interrupt.h"
#include "internal/ospi.h"
#include "internal/scan_report.h"
#include "internal/tim.h"
#include "vexo_hal_dma.h"

#include <core/check.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {

using vexo_hal::clocked::kMillisecond;
using vexo_hal::clocked::kNever;
using vexo_hal::clocked::Ns;

constexpr Ns kWaitingWrapGap = kMillisecond;

struct Channel {
    VexoHalGpdmaConfig config{};
    const uint8_t* source = nullptr;
    uint32_t size = 0;
    const VexoHalGpdmaNode* next_node = nullptr;
    bool enabled = false;
    bool tc = false;
    bool tc_irq = false;
    // A block set for a paced channel and not yet enabled: a transfer waits for its start.
    bool waiting = false;

    // A block paced by its peripheral: the bytes as read when the block began.
    std::vector<uint8_t> burst;
    bool burst_sent = false;
    Ns start_at = kNever;
    Ns done_at = kNever;

    // A triggered channel: where in the trigger's edges its block began and how many transfers of
    // it have been reported.
    uint64_t first_edge = 0;
    uint64_t reported = 0;
    bool signalled = false;
    Ns last_irq = 0;
};

std::array<Channel, VEXO_HAL_GPDMA_CHANNELS> channels;

Channel& checked(uint32_t channel) {
    vexo_check(channel < VEXO_HAL_GPDMA_CHANNELS);
    return channels[channel];
}

bool triggered(const Channel& c) {
    return c.config.trigger == VexoHalGpdmaTriggerTim5Trgo;
}

// Interrupt context: the channel's handler, then a look at the scan table it may have rewritten.
void run_handler(void* slot) {
    vexo_hal::interrupt::run_slot(static_cast<VexoHalInterruptId>(reinterpret_cast<uintptr_t>(slot)));
    vexo_hal::scan_report::handler_done();
}

void raise(uint32_t index) {
    // The slot is computed here rather than asked of the allocator, which takes the interrupt
    // lock that the engine must not take while it holds its own.
    const auto slot = static_cast<VexoHalInterruptId>(VexoHalInterruptIdGPDMA1Channel0 + index);
    vexo_hal::interrupt::raise_line(
        vexo_hal::interrupt::irq_of(slot), run_handler, reinterpret_cast<void*>(static_cast<uintptr_t>(slot)));
}

bool transfer_waiting() {
    return std::any_of(channels.begin(), channels.end(), [](const Channel& c) { return c.waiting && !c.enabled; });
}

// The time of a triggered channel's next reportable block end.
Ns triggered_next(const Channel& c) {
    if (!c.tc_irq || c.size == 0) {
        return kNever;
    }
    const Ns end = vexo_hal::tim::tim5_trigger_edge_time(c.first_edge + (c.reported + 1) * c.size);
    if (end == kNever) {
        return kNever;
    }
    // The host's interrupts cannot follow a table that wraps every few hundred microseconds. A
    // wrap's handler has work only when it starts a transfer that waits for it: the wraps are
    // reported every millisecond then, and not at all while nothing waits (arming a transfer
    // moves this event, which wakes the engine), so that a still display costs the host nothing.
    if (!c.signalled) {
        return end;
    }
    return transfer_waiting() ? std::max(end, c.last_irq + kWaitingWrapGap) : kNever;
}

Ns paced_next(const Channel& c) {
    if (!c.burst_sent) {
        return vexo_hal::ospi::dma_ready() ? c.start_at : kNever;
    }
    return c.done_at;
}

Ns next_event(void*) {
    Ns best = kNever;
    for (const Channel& c : channels) {
        if (c.enabled) {
            best = std::min(best, triggered(c) ? triggered_next(c) : paced_next(c));
        }
    }
    return best;
}

void load(Channel& c, const uint8_t* source, uint32_t size) {
    c.source = source;
    c.size = size;
    c.burst.clear();
    c.burst_sent = false;
    c.done_at = kNever;
}

void fire_triggered(uint32_t index, Channel& c, Ns due) {
    // The wraps since the last interrupt raise one, however late the engine comes to them: the
    // flag was set once for all of them, as on the device.
    const Ns at = std::max(due, vexo_hal::clocked::now());
    const uint64_t edges = vexo_hal::tim::tim5_trigger_edges(at) - c.first_edge;
    c.reported = edges / c.size;
    c.tc = true;
    c.signalled = true;
    c.last_irq = at;
    const bool circular = c.next_node != nullptr && c.next_node->source == c.source && c.next_node->size == c.size;
    if (!circular) {
        c.enabled = false;
    }
    raise(index);
}

void fire_paced(uint32_t index, Channel& c, Ns at) {
    if (!c.burst_sent) {
        vexo_hal::ospi::send_burst(c.burst.data(), c.burst.size());
        c.burst_sent = true;
        c.done_at = at + vexo_hal::ospi::ns_per_byte() * c.burst.size();
        return;
    }
    c.tc = true;
    if (c.next_node != nullptr) {
        const VexoHalGpdmaNode* node = c.next_node;
        load(c, node->source, node->size);
        c.burst.assign(node->source, node->source + node->size);
        c.start_at = at;
        c.next_node = node->next;
    } else {
        c.enabled = false;
    }
    if (c.tc_irq) {
        raise(index);
    }
}

void fire(Ns at, void*) {
    for (uint32_t index = 0; index < channels.size(); ++index) {
        Channel& c = channels[index];
        if (!c.enabled) {
            continue;
        }
        if (triggered(c) && triggered_next(c) <= at) {
            fire_triggered(index, c, at);
            return;
        }
        if (!triggered(c) && paced_next(c) <= at) {
            fire_paced(index, c, at);
            return;
        }
    }
}

void attach() {
    static const bool attached = [] {
        vexo_hal::clocked::add({next_event, fire, nullptr, nullptr});
        return true;
    }();
    (void)attached;
}

template <typename Change>
void change(uint32_t channel, Change body) {
    attach();
    std::lock_guard guard(vexo_hal::clocked::lock());
    body(checked(channel));
    vexo_hal::clocked::poke();
}

} // namespace

namespace vexo_hal::gpdma {

bool scan_feed(const uint8_t** source, uint32_t* size) {
    for (const Channel& c : channels) {
        if (c.enabled && triggered(c) && c.config.request == VexoHalGpdmaRequestSpi2Tx) {
            *source = c.source;
            *size = c.size;
            return true;
        }
    }
    return false;
}

} // namespace vexo_hal::gpdma

extern "C" {

void vexo_hal_gpdma_config(uint32_t channel, const VexoHalGpdmaConfig* config) {
    vexo_check(config != nullptr);
    change(channel, [&](Channel& c) {
        vexo_check(!c.enabled);
        c.config = *config;
    });
}

void vexo_hal_gpdma_set_block(uint32_t channel, const uint8_t* source, uint32_t size) {
    vexo_check(source != nullptr && size > 0 && size <= 0xFFFF);
    change(channel, [&](Channel& c) {
        vexo_check(!c.enabled);
        load(c, source, size);
        c.next_node = nullptr;
        c.waiting = !triggered(c);
    });
}

void vexo_hal_gpdma_set_linked_list(uint32_t channel, const VexoHalGpdmaNode* first) {
    vexo_check(first != nullptr && first->source != nullptr && first->size > 0 && first->size <= 0xFFFF);
    change(channel, [&](Channel& c) {
        vexo_check(!c.enabled);
        load(c, first->source, first->size);
        c.next_node = first->next;
        c.waiting = !triggered(c);
    });
}

void vexo_hal_gpdma_enable(uint32_t channel) {
    change(channel, [&](Channel& c) {
        if (c.enabled) {
            return;
        }
        vexo_check(c.source != nullptr);
        c.enabled = true;
        c.waiting = false;
        if (triggered(c)) {
            c.first_edge = vexo_hal::tim::tim5_trigger_edges(vexo_hal::clocked::now());
            c.reported = 0;
            c.signalled = false;
        } else {
            // The bytes are taken as the block starts; the caller may not touch them before the
            // block completes, as on the device.
            c.burst.assign(c.source, c.source + c.size);
            c.burst_sent = false;
            c.start_at = vexo_hal::clocked::now();
        }
    });
}

bool vexo_hal_gpdma_is_enabled(uint32_t channel) {
    std::lock_guard guard(vexo_hal::clocked::lock());
    return checked(channel).enabled;
}

void vexo_hal_gpdma_reset(uint32_t channel) {
    change(channel, [&](Channel& c) {
        const VexoHalGpdmaConfig config = c.config;
        c = Channel{};
        c.config = config;
    });
}

bool vexo_hal_gpdma_is_active_flag_tc(uint32_t channel) {
    std::lock_guard guard(vexo_hal::clocked::lock());
    return checked(channel).tc;
}

void vexo_hal_gpdma_clear_flag_tc(uint32_t channel) {
    change(channel, [&](Channel& c) { c.tc = false; });
}

void vexo_hal_gpdma_enable_it_tc(uint32_t channel) {
    change(channel, [&](Channel& c) { c.tc_irq = true; });
}

void vexo_hal_gpdma_disable_it_tc(uint32_t channel) {
    change(channel, [&](Channel& c) { c.tc_irq = false; });
}

} // extern "C"
