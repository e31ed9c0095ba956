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
    // The flags the engine last looked at: a register change that alters them calls for a look.
    uint8_t seen_flags = 0;
    bool seen = false;
    // A handler left the table other than the board last heard.
    bool look = false;
};

Report report;

// The scan outputs and, when the table is fed, where it is read from. Engine lock held.
uint8_t flags_now(const uint8_t** source, uint32_t* size) {
    const tim::ScanOutputs outputs = tim::scan_outputs();
    auto flags = static_cast<uint8_t>((outputs.timer ? BOARD_WIRE_SCAN_TIMER : 0) |
                                      (outputs.grey_clock ? BOARD_WIRE_SCAN_GREY_CLOCK : 0) |
                                      (outputs.latch ? BOARD_WIRE_SCAN_LATCH : 0));
    if (outputs.trigger && spi2::feed_ready() && gpdma::scan_feed(source, size) && *size > 0) {
        flags |= BOARD_WIRE_SCAN_FEED;
    }
    return flags;
}

clocked::Ns next(void*) {
    const uint8_t* source = nullptr;
    uint32_t size = 0;
    if (!report.seen || report.look || flags_now(&source, &size) != report.seen_flags) {
        return 0;
    }
    // The table changes while the feed runs only in interrupt handlers (handler_done looks), and
    // a thread writes it only before the feed starts, which is a register change: nothing to look
    // for on a timer, so a still display costs the engine no wake-ups.
    return clocked::kNever;
}

void fire(clocked::Ns, void*) {
    const uint8_t* source = nullptr;
    uint32_t size = 0;
    report.seen_flags = flags_now(&source, &size);
    report.seen = true;
    report.look = false;
}

void after(void*) {
    BoardWireScanState state{};
    const uint8_t* source = nullptr;
    uint32_t size = 0;
    {
        std::lock_guard guard(clocked::lock());
        state.flags = flags_now(&source, &size);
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
        if (report.sent && std::memcmp(&state, &report.last, sizeof state) == 0) {
            return;
        }
        report.sent = true;
        report.last = state;
    }
    uint8_t out[BOARD_WIRE_HEADER_SIZE + 4 + BOARD_WIRE_SCAN_TABLE_SIZE];
    wire::send(out, board_wire_encode_scan_state(out, sizeof out, &state));
}

} // namespace

void attach() {
    static const bool attached = [] {
        clocked::add({next, fire, after, nullptr});
        return true;
    }();
    (void)attached;
}

void handler_done() {
    std::lock_guard guard(clocked::lock());
    const uint8_t* source = nullptr;
    uint32_t size = 0;
    if (!report.sent || !(flags_now(&source, &size) & BOARD_WIRE_SCAN_FEED)) {
        return;
    }
    // No handler runs beside this one and threads write the table in critical sections, so it
    // reads whole here.
    for (uint32_t step = 0; step < BOARD_WIRE_SCAN_TABLE_SIZE; ++step) {
        if (source[step % size] != report.last.table[step]) {
            report.look = true;
            clocked::poke();
            return;
        }
    }
}

} // namespace vexo_hal::scan_report
