/*
 * Simulates a light sensor as a register file behind an I2C address, with readings computed from
 * the light a scenario sets. The start of a read calls refresh(), which fills or clears the data
 * registers, and on_read() then copies bytes out from the register pointer on. A write opens with
 * a command byte that moves the pointer or runs a special command; the bytes after it go through
 * write_register(). No timer runs: whether a measurement is finished follows from the time since
 * `started` when a read begins.
 */
#include "board_bh1730.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kRegisterCount = 0x18;
enum Reg : uint8_t {
    Control = 0x00,
    Timing = 0x01,
    Gain = 0x07,
    Id = 0x12,
    Data0Low = 0x14,
    Data1High = 0x17,
};
constexpr uint8_t kPower = 0x01, kAdcEn = 0x02, kAdcValid = 0x10, kAdcIntr = 0x20;
// Bit 7 marks a command byte, bits 5 and 6 together a special command, and the low five bits hold
// the register or the special number: 0x94 points at register 0x14, 0xE4 is the software reset.
constexpr uint8_t kCommandBit = 0x80, kSpecial = 0x60, kSpecialMask = 0x1F;
constexpr uint8_t kSpecialInterruptReset = 0x01, kSpecialSoftwareReset = 0x04;

constexpr std::array<uint8_t, kRegisterCount> kDefaults = [] {
    std::array<uint8_t, kRegisterCount> r{};
    r[Timing] = 0xDA;
    r[0x05] = 0xFF;
    r[0x06] = 0xFF;
    r[Id] = 0x71; // part 7, revision 1
    return r;
}();

// The sensor's piecewise response: for a share of infrared, lux = (a x DATA0 - b x DATA1) at
// 102.6 ms and gain 1.
struct Piece {
    double below, a, b;
};
// Must stay sorted by `below`, as refresh() takes the first piece whose bound lies above the
// ratio: 0.20 uses the first, exactly 0.26 the second.
constexpr Piece kPieces[] = {{0.26, 1.290, 2.733}, {0.55, 0.795, 0.859}, {1.09, 0.510, 0.345}, {2.13, 0.276, 0.130}};

} // namespace

struct BoardBh1730 {
    std::array<uint8_t, kRegisterCount> regs = kDefaults;
    uint8_t pointer = 0;
    bool addressed = false;
    Clock::time_point started{};
    double lux = 100.0;
    uint32_t ir_percent = 20;
};

namespace {

double integration_ms(const BoardBh1730& s) {
    // The register counts up towards 256 in steps of about 2.7 ms: the default 0xDA leaves 38
    // steps, or 102.6 ms, and 0 gives the longest time, about 691 ms.
    return 2.8e-3 * 964.0 * (256 - s.regs[Timing]);
}

double gain(const BoardBh1730& s) {
    static constexpr double kGains[] = {1, 2, 64, 128};
    return kGains[s.regs[Gain] & 0x03];
}

bool measuring(const BoardBh1730& s) {
    return (s.regs[Control] & (kPower | kAdcEn)) == (kPower | kAdcEn);
}

// Fills the data registers when a measurement has finished since the ADC started.
void refresh(BoardBh1730& s) {
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - s.started).count();
    if (!measuring(s) || elapsed < integration_ms(s)) {
        s.regs[Control] &= static_cast<uint8_t>(~kAdcValid);
        // The data registers are the last four of the file, so filling to its end clears just
        // them.
        std::fill(s.regs.begin() + Data0Low, s.regs.end(), 0);
        return;
    }
    const double ratio = s.ir_percent / 100.0;
    // Counts per lux at this gain and integration time, through the piece of the response that
    // the infrared share falls in; past the last piece (or where it reaches zero) the sensor's
    // formula yields no lux whatever the counts, so they are scaled as if by one.
    double per_lux = gain(s) * (integration_ms(s) / 102.6);
    for (const Piece& piece : kPieces) {
        if (ratio < piece.below) {
            // At 100 lux, 20 % infrared, gain 1 and default timing the response is 1.290 - 2.733 x
            // 0.20 = 0.743, so DATA0 becomes 134 and DATA1 27; the formula turns these back into
            // about 99 lux, the rest being rounding.
            const double response = piece.a - piece.b * ratio;
            per_lux = response > 0 ? per_lux / response : per_lux;
            break;
        }
    }
    const double data0 = s.lux * per_lux;
    // Bright light at high gain saturates at 65535 instead of wrapping round to a small count.
    const auto clamp = [](double v) { return static_cast<uint16_t>(std::clamp(std::lround(v), 0L, 65535L)); };
    const uint16_t d0 = clamp(data0), d1 = clamp(data0 * ratio);
    s.regs[Control] |= kAdcValid;
    s.regs[Data0Low] = static_cast<uint8_t>(d0 & 0xFF);
    s.regs[Data0Low + 1] = static_cast<uint8_t>(d0 >> 8);
    s.regs[Data0Low + 2] = static_cast<uint8_t>(d1 & 0xFF);
    s.regs[Data1High] = static_cast<uint8_t>(d1 >> 8);
}

void write_register(BoardBh1730& s, uint8_t reg, uint8_t value) {
    // Identification and data registers are read-only: the byte is dropped, but on_write() still
    // acknowledges it and moves the pointer on.
    if (reg >= kRegisterCount || reg == Id || reg >= Data0Low) {
        return;
    }
    // Taken before the store, so that only a change from off to on restarts the integration;
    // writing Control again with the ADC running leaves it alone.
    const bool was_measuring = measuring(s);
    if (reg == Control) {
        // The valid bit belongs to refresh(), so the firmware's value for it is replaced by the
        // current one.
        value = static_cast<uint8_t>((value & ~kAdcValid) | (s.regs[Control] & kAdcValid));
    }
    s.regs[reg] = value;
    // A new measurement starts when the ADC is switched on or its timing changes.
    if ((measuring(s) && !was_measuring) || (reg == Timing && measuring(s))) {
        s.started = Clock::now();
    }
}

bool on_start(void* context, bool read, bool) {
    auto& s = *static_cast<BoardBh1730*>(context);
    s.addressed = read;
    // Refreshing once here gives all bytes of a longer read the same measurement.
    if (read) {
        refresh(s);
    }
    return true;
}

size_t on_write(void* context, const uint8_t* data, size_t size) {
    auto& s = *static_cast<BoardBh1730*>(context);
    for (size_t i = 0; i < size; ++i) {
        if (s.addressed) {
            write_register(s, s.pointer++, data[i]);
            continue;
        }
        if (!(data[i] & kCommandBit)) {
            return i; // the sensor does not acknowledge a byte without its command bit
        }
        s.addressed = true;
        if ((data[i] & kSpecial) == kSpecial) {
            const uint8_t special = data[i] & kSpecialMask;
            if (special == kSpecialInterruptReset) {
                s.regs[Control] &= static_cast<uint8_t>(~kAdcIntr);
            } else if (special == kSpecialSoftwareReset) {
                // Control returns to 0, which stops the ADC; the scenario's light and the register
                // pointer stay as they were.
                s.regs = kDefaults;
            }
        } else {
            // Five bits reach 0x1F, past the last register 0x17; there writes are dropped and
            // reads give 0.
            s.pointer = data[i] & kSpecialMask;
        }
    }
    return size;
}

void on_read(void* context, uint8_t* out, size_t size) {
    auto& s = *static_cast<BoardBh1730*>(context);
    for (size_t i = 0; i < size; ++i) {
        out[i] = s.pointer < kRegisterCount ? s.regs[s.pointer] : 0;
        ++s.pointer;
    }
}

bool light_command(const cJSON* request, cJSON* reply, void* context) {
    auto& s = *static_cast<BoardBh1730*>(context);
    // A number, or a string holding one ("12.5" from a command line).
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(request, "lux");
    double lux = s.lux;
    if (item != nullptr) {
        char* end = nullptr;
        const char* text = cJSON_GetStringValue(item);
        // Any other JSON type becomes -1 and fails the range check, whose negated form also
        // refuses the NaN that strtod() accepts as text.
        lux = cJSON_IsNumber(item) ? item->valuedouble : text != nullptr ? std::strtod(text, &end) : -1;
        if ((text != nullptr && (end == text || *end != '\0')) || !(lux >= 0 && lux <= 100000)) {
            return board_control_fail(reply, "\"lux\" must be a number from 0 to 100000");
        }
    }
    long long ir = s.ir_percent;
    if (cJSON_HasObjectItem(request, "ir_percent") && (!board_control_get_int(request, "ir_percent", &ir) || ir < 0 || ir > 300)) {
        return board_control_fail(reply, "\"ir_percent\" must be 0 to 300");
    }
    board_bh1730_set_light(&s, lux, static_cast<uint32_t>(ir));
    cJSON_AddNumberToObject(reply, "lux", s.lux);
    cJSON_AddNumberToObject(reply, "ir_percent", s.ir_percent);
    cJSON_AddBoolToObject(reply, "measuring", measuring(s));
    return true;
}

} // namespace

extern "C" {

BoardBh1730* board_bh1730_alloc(BoardI2c* i2c, BoardControl* control) {
    auto* s = new BoardBh1730;
    const BoardI2cDevice device{s, on_start, on_write, on_read, nullptr};
    board_i2c_add_device(i2c, 0, BOARD_BH1730_ADDRESS, &device);
    if (control != nullptr) {
        const BoardControlCommand row{"light", "lux=100 [ir_percent=20]",
                                      "sets the light at the sensor (infrared as a share of the visible channel)",
                                      light_command, s};
        board_control_add_command(control, &row);
    }
    return s;
}

void board_bh1730_free(BoardBh1730* sensor) {
    delete sensor;
}

void board_bh1730_set_light(BoardBh1730* sensor, double lux, uint32_t ir_percent) {
    // The integration is not restarted: once one has finished, the next read already shows the new
    // light.
    sensor->lux = lux;
    sensor->ir_percent = ir_percent;
}

} // extern "C"
