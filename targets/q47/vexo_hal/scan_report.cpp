// The ScanState that the board's LED chain needs: which scan outputs run and which table the
// shift registers get.

#include "internal/scan_report.h"

#include "internal/clocked.h"
#include "internal/critical.h"
#include "internal/gpdma.h"
#include "internal/spi2.h"
#include "internal/tim.h"
#include "internal/wire.h"

#include <cstring>

namespace vexo_hal::scan_report {

namespace {

struct Report {
    bool sent = false;
    BoardWireScanState last{};
    // While the table is fed, the firmware may rewrite it at any time without touching a
    // register: look at it every millisecond.
    clocked::Ns next_look = clocked::kNever;
};

Report report;

void after(void*) {
    BoardWireScanState state{};
    const uint8_t* source = nullptr;
    uint32_t size = 0;
    {
        std::lock_guard guard(clocked::lock());
        const tim::ScanOutputs outputs = tim::scan_outputs();
        state.flags = static_cast<uint8_t>((outputs.timer ? BOARD_WIRE_SCAN_TIMER : 0) |
                                           (outputs.grey_clock ? BOARD_WIRE_SCAN_GREY_CLOCK : 0) |
                                           (outputs.latch ? BOARD_WIRE_SCAN_LATCH : 0));
        if (outputs.trigger && spi2::feed_ready() && gpdma::scan_feed(&source, &size) && size > 0) {
            state.flags |= BOARD_WIRE_SCAN_FEED;
        }
    }
    if (state.flags & BOARD_WIRE_SCAN_FEED) {
        // The DMA reads the table as it goes, and the firmware rewrites it from its handlers:
        // read it as they write it, with interrupts held off.
        Critical critical;
        for (uint32_t step = 0; step < BOARD_WIRE_SCAN_TABLE_SIZE; ++step) {
            state.table[step] = source[step % size];
        }
    }
    {
        std::lock_guard guard(clocked::lock());
        report.next_look = (state.flags & BOARD_WIRE_SCAN_FEED) ? clocked::now() + clocked::kMillisecond : clocked::kNever;
    }
    if (report.sent && std::memcmp(&state, &report.last, sizeof state) == 0) {
        return;
    }
    report.sent = true;
    report.last = state;
    uint8_t out[BOARD_WIRE_HEADER_SIZE + 4 + BOARD_WIRE_SCAN_TABLE_SIZE];
    wire::send(out, board_wire_encode_scan_state(out, sizeof out, &state));
}

} // namespace

void attach() {
    static const bool attached = [] {
        clocked::add({[](void*) { return report.next_look; },
            [](clocked::Ns at, void*) { report.next_look = at + clocked::kMillisecond; }, after, nullptr});
        return true;
    }();
    (void)attached;
}

} // namespace vexo_hal::scan_report
