/*
 * Simulates a chain of LED driver chips bit by bit and works out which pixels the matrix shows.
 * Serial transfers from the wire are split into clocks of one data and one latch-enable bit; the
 * data shifts through the chips, and the number of clocks with latch enable high selects the
 * command they execute. A repeat envelope applies the last whole transfer again, by copying the
 * recorded result when the chips are in the same state as before it. The supply pin and the
 * board's power together decide whether the chips hold any state at all. The picture is derived on
 * demand from the chips' grey words and the latest scan state, for the control command and the
 * getters.
 */
#include "board_led_chain.h"

#include "board_led_chain_private.h"
#include "board_log.h"

#include <cstdio>

namespace {

constexpr uint8_t kPortB = 1;
constexpr uint8_t kSupplyPin = 12; // PB12

// Each value is the number of clocks during which LE was high before it fell, so execute() takes
// the counter directly: LE high for 4 clocks is kWriteCfg1.
enum Command : uint32_t {
    kDataLatch = 1,
    kVsync = 3,
    kWriteCfg1 = 4,
    kWriteCfg2 = 6,
    kWriteCfg3 = 8,
    kWriteCfg4 = 10,
    kEnOp = 12,
    kDisOp = 13,
    kPreactive = 14,
};

// The board's wiring. Chip p (p = 0 nearest the data input) sits in column block p / 3 and
// drives colour p % 3; a grey word that arrives n-th belongs to scan line n / 16 and channel
// n % 16; channels 0..7 drive rows 15 down to 8, channels 8..15 rows 0 up to 7; scan line s is
// column s of its block.
constexpr uint32_t kBlockColumns = 24;

// Channel 0 gives row 15, 7 gives 8, 8 gives 0 and 15 gives 7.
uint32_t row_of_channel(uint32_t channel) {
    return channel < 8 ? 15 - channel : channel - 8;
}

// A repeat may stand for no more than one DMA block of the firmware's (and a Vsync byte).
constexpr size_t kMaxKeptTransfer = 0x10000;

// Puts the chips back to their initial state. Clearing `supplied` also marks a transfer in
// progress as interrupted, so end_transfer won't record its result even if the supply is back by
// then. The kept bytes survive, so a later repeat can still clock them in. The transfer and data
// latch counters run on.
void lose_supply(BoardLedChain& c) {
    c.core = {};
    c.vsyncs = 0;
    c.replay.supplied = false;
    c.replay.known = false;
}

void execute(BoardLedChain& c, uint32_t command) {
    switch (command) {
    case kDataLatch:
        ++c.data_latches;
        for (LedChip& chip : c.core.chips) {
            // One latch stores a word in every chip at once, so a full picture takes
            // kLedChainGreyWords latches. The position wraps to 0 after the last word.
            chip.grey[chip.write_position] = chip.shift;
            chip.write_position = (chip.write_position + 1) % kLedChainGreyWords;
        }
        break;
    case kVsync:
        ++c.vsyncs;
        for (LedChip& chip : c.core.chips) {
            chip.showing = true;
            // Restarts the grey sequence, so the next data latch fills word 0 whatever number of
            // latches came before.
            chip.write_position = 0;
        }
        break;
    case kWriteCfg1:
    case kWriteCfg2:
    case kWriteCfg3:
    case kWriteCfg4:
        for (LedChip& chip : c.core.chips) {
            // A configuration write counts only after kPreactive, and it uses that permission up,
            // so each register needs its own kPreactive.
            if (chip.write_enabled) {
                // Commands 4, 6, 8 and 10 map to indexes 0, 1, 2 and 3.
                chip.cfg[(command - kWriteCfg1) / 2] = chip.shift;
                chip.write_enabled = false;
            }
        }
        break;
    case kEnOp:
    case kDisOp:
        for (LedChip& chip : c.core.chips) {
            chip.output = command == kEnOp;
        }
        break;
    case kPreactive:
        for (LedChip& chip : c.core.chips) {
            chip.write_enabled = true;
        }
        break;
    default:
        break; // reads, tests and widths no command has
    }
}

// Only a falling edge executes, since the width of the pulse isn't known before. The counter
// restarts at 0 for the next pulse.
void latch_enable(BoardLedChain& c, bool high) {
    if (c.core.le && !high) {
        execute(c, c.core.le_cycles);
        c.core.le_cycles = 0;
    }
    c.core.le = high;
}

// One clock: the command of a falling LE first, then every chip shifts on the rising edge.
void clock(BoardLedChain& c, bool sdi, bool le) {
    latch_enable(c, le);
    // Runs from the far end to the input, so each chip takes its predecessor's top bit before that
    // chip shifts. In the other direction one bit could run through several chips in a single
    // clock. Words therefore travel most significant bit first, and the word sent first ends up
    // farthest from the input.
    for (uint32_t p = BOARD_LED_CHAIN_CHIPS - 1; p > 0; --p) {
        c.core.chips[p].shift = static_cast<uint16_t>((c.core.chips[p].shift << 1) | (c.core.chips[p - 1].shift >> 15));
    }
    c.core.chips[0].shift = static_cast<uint16_t>((c.core.chips[0].shift << 1) | (sdi ? 1 : 0));
    // Counted after the falling edge was handled, so the clock on which LE is low again is not
    // part of the pulse. Its data bit isn't part of the latched word either, because the command
    // ran before the shift.
    if (le) {
        ++c.core.le_cycles;
    }
}

// A byte holds four clocks, the earliest in the top two bits; of each pair the upper bit is LE and
// the lower one the data. 0x40 shifts a 1 in on the first clock with LE low, while 0x80 raises LE
// on that clock with data 0. One 16-bit word thus takes four bytes.
void clock_bytes(BoardLedChain& c, const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        for (int cycle = 0; cycle < 4; ++cycle) {
            const int shift = 6 - 2 * cycle;
            clock(c, (byte >> shift) & 1, (byte >> (shift + 1)) & 1);
        }
    }
}

// Snapshots the chips and counters before the first clock, so that end_transfer can store the
// outcome as a state and two differences. Must run before any byte is clocked.
void begin_transfer(BoardLedChain& c) {
    LedChainReplay& r = c.replay;
    r.in_transfer = true;
    r.supplied = c.supply;
    r.before = c.core;
    r.data_latches_before = c.data_latches;
    r.vsyncs_before = c.vsyncs;
}

// The clock stops: a command still under LE takes effect, and the transfer is what a repeat of it
// will do to chips in the state it found them in.
void end_transfer(BoardLedChain& c) {
    LedChainReplay& r = c.replay;
    r.in_transfer = false;
    if (c.supply) {
        // Without this, a transfer that ends with LE high would run its command only at the next
        // transfer, and clocks of both would add up to one pulse.
        latch_enable(c, false);
        ++c.transfers;
    }
    // The result is reusable only if the supply was on from start to end. `supplied` covers the
    // start and any loss in between, and c.supply the end.
    r.known = r.supplied && c.supply;
    if (r.known) {
        r.after = c.core;
        // Kept as differences because the counters go on rising while the chip state may return to
        // the same value: 16 latches in this transfer add 16 at each copied repeat.
        r.data_latches = c.data_latches - r.data_latches_before;
        r.vsyncs = c.vsyncs - r.vsyncs_before;
    }
}

// A transfer may arrive in several envelopes. The first one opens it and the one with the END flag
// closes it; bytes are clocked as they arrive, so the chips change before the end.
void on_dual_spi(BoardLedChain& c, const BoardWireEnvelope& envelope) {
    BoardWireDualSpiData data{};
    if (!board_wire_decode_dual_spi_data(&envelope, &data)) {
        return;
    }
    LedChainReplay& r = c.replay;
    if (!r.in_transfer) {
        begin_transfer(c);
        r.pending.clear();
        r.too_long = false;
    }
    // The bytes are kept with the supply off too: a repeat stands for what went over the wire.
    r.too_long = r.too_long || r.pending.size() + data.size > kMaxKeptTransfer;
    if (!r.too_long) {
        r.pending.insert(r.pending.end(), data.data, data.data + data.size);
    }
    if (c.supply) {
        clock_bytes(c, data.data, data.size);
    }
    if (data.flags & BOARD_WIRE_DUAL_SPI_FLAG_END) {
        // The repeatable transfer is replaced only when a new one is complete. The swap also hands
        // the old buffer to `pending`, whose capacity is then reused.
        r.bytes.swap(r.pending);
        r.pending.clear();
        if (r.too_long) {
            // An overlong transfer still reached the chips, but it can't be repeated: empty
            // `bytes` makes on_repeat refuse.
            r.bytes.clear();
        }
        end_transfer(c);
    }
}

void on_repeat(BoardLedChain& c, const BoardWireEnvelope& envelope) {
    uint32_t size = 0;
    if (!board_wire_decode_dual_spi_repeat(&envelope, &size)) {
        return;
    }
    LedChainReplay& r = c.replay;
    // A repeat names only a size, so it is accepted just when no transfer is open and the size
    // matches the kept bytes.
    if (r.in_transfer || r.bytes.empty() || size != r.bytes.size()) {
        // Logged once for the life of the chain, since on_hello doesn't reset this mark; a
        // firmware that goes on sending such repeats would otherwise flood the log.
        if (!c.repeat_refused) {
            board_log("led_chain: a repeat of a %u-byte transfer, but the last whole transfer had %zu bytes: ignored",
                size, r.in_transfer ? 0 : r.bytes.size());
            c.repeat_refused = true;
        }
        return;
    }
    if (!c.supply) {
        return;
    }
    // The same bytes clocked into the same chip state give the same result, so the recorded state
    // can be copied. The comparison has to cover the whole core, including shift registers and
    // write positions, as any of them changes the outcome.
    if (r.known && c.core == r.before) {
        c.core = r.after;
        c.data_latches += r.data_latches;
        c.vsyncs += r.vsyncs;
        ++c.transfers;
        return;
    }
    // Clocks the bytes for real and records a new before and after. If the transfer leaves the
    // chips as it found them, the next repeat takes the short path above.
    begin_transfer(c);
    clock_bytes(c, r.bytes.data(), r.bytes.size());
    end_transfer(c);
}

void on_envelope(void* context, BoardModel*, const BoardWireEnvelope* envelope) {
    auto& c = *static_cast<BoardLedChain*>(context);
    if (envelope->kind == BoardWireKindDualSpiData) {
        on_dual_spi(c, *envelope);
        return;
    }
    if (envelope->kind == BoardWireKindDualSpiRepeat) {
        on_repeat(c, *envelope);
        return;
    }
    BoardWireScanState scan{};
    // A scan state replaces the flags and the whole table, and nothing is merged with the previous
    // one.
    if (board_wire_decode_scan_state(envelope, &scan)) {
        c.scan_flags = scan.flags;
        std::copy(scan.table, scan.table + BOARD_LED_CHAIN_LINES, c.scan_table.begin());
    }
}

// A new image starts with its timers stopped, and repeats only what it sent itself.
void on_hello(void* context, BoardModel*) {
    auto& c = *static_cast<BoardLedChain*>(context);
    // With the flags at 0 the matrix reads as dark, but the chips keep registers and grey words,
    // since a restarted firmware alone doesn't cut their supply.
    c.scan_flags = 0;
    c.scan_table = {};
    // Also drops a half-received transfer, so the first data of the new image opens a fresh one.
    c.replay = {};
}

// The chips are supplied only while PB12 is high and the board is powered. Only a change has an
// effect, and switching on needs no work because the loss before it already reset the chips.
void update_supply(BoardLedChain& c) {
    const bool supply = c.supply_pin && c.powered;
    if (supply == c.supply) {
        return;
    }
    c.supply = supply;
    if (!supply) {
        lose_supply(c);
    }
}

void on_pin(void* context, BoardModel*, uint8_t port, uint8_t pin, bool level) {
    auto& c = *static_cast<BoardLedChain*>(context);
    if (port == kPortB && pin == kSupplyPin) {
        c.supply_pin = level;
        update_supply(c);
    }
}

// Indexed by the same number that is cast to BoardLedChainColour, so the order must follow that
// enum.
const char* kColourNames[] = {"red", "green", "blue"};

// The three chips of one colour normally hold equal settings, so a register is given as one value
// when they agree. Otherwise all three appear in block order, as in 0x0010/0x0010/0x0000, which
// shows the block that differs.
void add_registers(cJSON* reply, const BoardLedChainState& state) {
    cJSON* registers = cJSON_AddObjectToObject(reply, "registers");
    for (uint32_t colour = 0; colour < 3; ++colour) {
        cJSON* entry = cJSON_AddObjectToObject(registers, kColourNames[colour]);
        for (uint32_t r = 0; r < 4; ++r) {
            char name[8];
            std::snprintf(name, sizeof name, "cfg%u", r + 1);
            const uint16_t first = state.cfg[board_led_chain_chip(0, static_cast<BoardLedChainColour>(colour))][r];
            bool same = true;
            for (uint32_t block = 1; block < 3; ++block) {
                same = same && state.cfg[board_led_chain_chip(block, static_cast<BoardLedChainColour>(colour))][r] == first;
            }
            char text[48];
            if (same) {
                std::snprintf(text, sizeof text, "0x%04X", first);
            } else {
                std::snprintf(text, sizeof text, "0x%04X/0x%04X/0x%04X", first,
                    state.cfg[board_led_chain_chip(1, static_cast<BoardLedChainColour>(colour))][r],
                    state.cfg[board_led_chain_chip(2, static_cast<BoardLedChainColour>(colour))][r]);
            }
            cJSON_AddStringToObject(entry, name, text);
        }
    }
}

bool front_command(const cJSON* request, cJSON* reply, void* context) {
    auto& c = *static_cast<BoardLedChain*>(context);
    const char* name = board_control_get_string(request, "file");
    // A missing name is allowed and leaves the choice to the default file; a name that is present
    // but not a string is an error.
    if (name == nullptr && cJSON_HasObjectItem(request, "file")) {
        return board_control_fail(reply, "\"file\" must be a string");
    }
    long long raw = 0;
    if (cJSON_GetObjectItemCaseSensitive(request, "raw") != nullptr &&
        (!board_control_get_int(request, "raw", &raw) || raw < 0 || raw > 1)) {
        return board_control_fail(reply, "\"raw\" must be 0 or 1");
    }
    struct Capture {
        const BoardLedChain* chain;
        bool raw;
    } capture{&c, raw == 1};
    // A lambda without captures converts to the plain function pointer the capture helper takes,
    // so the chain and the raw flag travel through the context pointer.
    const auto write = [](const char* path, void* context) {
        const auto* what = static_cast<const Capture*>(context);
        return board_led_chain_write_png(what->chain, path, what->raw);
    };
    char path[4096];
    if (!board_control_capture(reply, c.dir.c_str(), name, BOARD_LED_CHAIN_PNG, ".png", write, &capture, path, sizeof path)) {
        return false;
    }
    // Read only after the image was written, so a failed capture returns without these fields.
    BoardLedChainState state{};
    board_led_chain_get_state(&c, &state);
    cJSON_AddStringToObject(reply, "png", path);
    cJSON_AddBoolToObject(reply, "supply_on", state.supply_on);
    add_registers(reply, state);
    uint32_t enabled = 0;
    for (bool output : state.output_enabled) {
        enabled += output ? 1 : 0;
    }
    cJSON_AddNumberToObject(reply, "outputs_enabled", enabled);
    cJSON_AddNumberToObject(reply, "transfers", state.transfers);
    cJSON_AddNumberToObject(reply, "vsyncs", state.vsyncs);
    cJSON_AddBoolToObject(reply, "grey_clock", (state.scan_flags & BOARD_WIRE_SCAN_GREY_CLOCK) != 0);
    cJSON_AddNumberToObject(reply, "lines_lit", state.lines_lit);
    return true;
}

} // namespace

// Works out which scan lines the table really selects at the right moment. Nothing is lit unless
// timer, latch and feed all run. A line selected out of turn stays dark here, and a table with one
// wrong byte loses just the line that byte should have selected.
std::array<bool, BOARD_LED_CHAIN_LINES> led_chain_lit_lines(const BoardLedChain& c) {
    std::array<bool, BOARD_LED_CHAIN_LINES> lit{};
    constexpr uint8_t kScanning = BOARD_WIRE_SCAN_TIMER | BOARD_WIRE_SCAN_LATCH | BOARD_WIRE_SCAN_FEED;
    if ((c.scan_flags & kScanning) != kScanning) {
        return lit;
    }
    for (uint32_t step = 0; step < BOARD_LED_CHAIN_LINES; ++step) {
        const uint8_t byte = c.scan_table[step];
        // Three decoders, each enabled by its own bit, share a 3-bit address on bits 4, 3, 2
        // (least significant first); a byte that enables none, or several, selects nothing.
        const uint8_t enables = byte & 0x43;
        if (enables != 0x01 && enables != 0x02 && enables != 0x40) {
            continue;
        }
        const uint32_t decoder = enables == 0x01 ? 0 : enables == 0x02 ? 1 : 2;
        const uint32_t address = ((byte >> 4) & 1) | (((byte >> 3) & 1) << 1) | (((byte >> 2) & 1) << 2);
        const uint32_t line = decoder * 8 + address;
        // The byte fed during a step is latched at its end and selects the line of the next one.
        if (line == (step + 1) % BOARD_LED_CHAIN_LINES) {
            lit[line] = true;
        }
    }
    return lit;
}

extern "C" {

BoardLedChain* board_led_chain_alloc(BoardModel* model, BoardControl* control, const char* board_dir) {
    auto* c = new BoardLedChain;
    c->dir = board_dir != nullptr ? board_dir : ".";
    const BoardModelDevice device{"led_chain", c, on_envelope, on_hello, on_pin, nullptr, nullptr, nullptr};
    const uint8_t kinds[] = {BoardWireKindDualSpiData, BoardWireKindScanState, BoardWireKindDualSpiRepeat};
    if (!board_model_add_device(model, &device, kinds, 3)) {
        delete c;
        return nullptr;
    }
    BoardModelPin pin{};
    // Takes over the level PB12 already has, so the chips start supplied if the pin is high and
    // needn't wait for an on_pin call.
    if (board_model_get_pin(model, kPortB, kSupplyPin, &pin)) {
        c->supply_pin = pin.level;
        c->supply = pin.level;
    }
    // The command holds the chain as its context, so the chain must stay alive as long as the
    // command can be run.
    if (control != nullptr) {
        const BoardControlCommand row{"front", "[file=front.png] [raw=1]",
            "the front LED matrix: supply, chip registers, transfers, scan; what it shows as a PNG in the board folder",
            front_command, c};
        board_control_add_command(control, &row);
    }
    return c;
}

void board_led_chain_set_powered(BoardLedChain* chain, bool powered) {
    chain->powered = powered;
    update_supply(*chain);
}

void board_led_chain_free(BoardLedChain* chain) {
    delete chain;
}

// Inverse of the p / 3 and p % 3 split used for the pixels: block 2 with colour 1 is chip 7.
uint32_t board_led_chain_chip(uint32_t block, BoardLedChainColour colour) {
    return block * 3 + static_cast<uint32_t>(colour);
}

void board_led_chain_get_state(const BoardLedChain* chain, BoardLedChainState* state) {
    const BoardLedChain& c = *chain;
    *state = {};
    state->supply_on = c.supply;
    for (uint32_t p = 0; p < BOARD_LED_CHAIN_CHIPS; ++p) {
        for (uint32_t r = 0; r < 4; ++r) {
            state->cfg[p][r] = c.core.chips[p].cfg[r];
        }
        state->output_enabled[p] = c.core.chips[p].output;
        state->showing[p] = c.core.chips[p].showing;
    }
    state->transfers = c.transfers;
    state->vsyncs = c.vsyncs;
    state->data_latches = c.data_latches;
    state->scan_flags = c.scan_flags;
    // Adds onto the zero that the reset of the struct at the top provides.
    for (bool lit : led_chain_lit_lines(c)) {
        state->lines_lit += lit ? 1 : 0;
    }
}

// `out` must hold width * height * 3 values, row by row with the three colours of a pixel side by
// side. It is blanked first, so whatever is skipped below reads as black: no supply, no grey
// clock, a chip with outputs off or without a Vsync so far, or an unlit line.
void board_led_chain_get_pixels(const BoardLedChain* chain, uint16_t* out) {
    const BoardLedChain& c = *chain;
    std::fill(out, out + BOARD_LED_CHAIN_WIDTH * BOARD_LED_CHAIN_HEIGHT * 3, uint16_t{0});
    if (!c.supply || !(c.scan_flags & BOARD_WIRE_SCAN_GREY_CLOCK)) {
        return;
    }
    const auto lit = led_chain_lit_lines(c);
    for (uint32_t p = 0; p < BOARD_LED_CHAIN_CHIPS; ++p) {
        const LedChip& chip = c.core.chips[p];
        if (!chip.output || !chip.showing) {
            continue;
        }
        for (uint32_t n = 0; n < kLedChainGreyWords; ++n) {
            const uint32_t line = n / 16;
            if (!lit[line]) {
                continue;
            }
            const uint32_t x = (p / 3) * kBlockColumns + line;
            const uint32_t y = row_of_channel(n % 16);
            out[(y * BOARD_LED_CHAIN_WIDTH + x) * 3 + p % 3] = chip.grey[n];
        }
    }
}

} // extern "C"
