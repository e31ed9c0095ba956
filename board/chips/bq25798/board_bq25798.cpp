/*
 * Simulates a battery charger with a power path: an I2C register file whose status, fault and ADC
 * values are derived from the USB and battery state that scenarios set. update() recomputes them
 * when a read starts, when a transaction stops and after a scenario change, latching flags and
 * pulsing the interrupt line for what changed. settle_power() then decides whether the firmware
 * has supply and reports a change through the callbacks in `supply`. Shutdown, ship and reset
 * requests written by the firmware are only noted at first; on_poll() carries them out, woken by
 * next_timeout_ms().
 */
#include "board_bq25798.h"

#include "board_log.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kRegisterCount = 0x49;

// A value of 16 bits takes two addresses, high byte first, and the name stands for the first of
// them.
enum Reg : uint8_t {
    VsysMin = 0x00,
    ChargeVoltageLimit = 0x01,
    ChargeCurrentLimit = 0x03,
    InputVoltageLimit = 0x05,
    InputCurrentLimit = 0x06,
    TerminationControl = 0x09,
    ChargerControl0 = 0x0F,
    ChargerControl1 = 0x10,
    ChargerControl2 = 0x11,
    IcoCurrentLimit = 0x19,
    Status0 = 0x1B,
    Status1 = 0x1C,
    Status2 = 0x1D,
    Status3 = 0x1E,
    Status4 = 0x1F,
    Fault0 = 0x20,
    Fault1 = 0x21,
    Flag0 = 0x22,
    Flag3 = 0x25,
    Mask0 = 0x28,
    AdcControl = 0x2E,
    IbusAdc = 0x31,
    IbatAdc = 0x33,
    VbusAdc = 0x35,
    Vac1Adc = 0x37,
    Vac2Adc = 0x39,
    VbatAdc = 0x3B,
    VsysAdc = 0x3D,
    TsAdc = 0x3F,
    TdieAdc = 0x41,
    DpAdc = 0x43,
    DmAdc = 0x45,
    DpdmDriver = 0x47,
    PartInformation = 0x48,
};

// Power-on values (single cell): VSYSMIN 3.5 V, VREG 4.2 V, ICHG 1 A, VINDPM 3.6 V, IINDPM 3 A,
// watchdog 40 s, charging enabled, part number 3, revision 1.
constexpr std::array<uint8_t, kRegisterCount> kDefaults = [] {
    std::array<uint8_t, kRegisterCount> r{};
    // Registers not listed start at 0. The limits are in steps of ten: 0x01, 0xA4 at 0x01 is 420,
    // hence 4200 mV, and 0x01, 0x2C at 0x06 is 300, hence 3000 mA.
    const std::pair<uint8_t, uint8_t> values[] = {
        {0x00, 0x04}, {0x01, 0x01}, {0x02, 0xA4}, {0x03, 0x00}, {0x04, 0x64}, {0x05, 0x24}, {0x06, 0x01},
        {0x07, 0x2C}, {0x08, 0xC3}, {0x09, 0x05}, {0x0A, 0x23}, {0x0B, 0x00}, {0x0C, 0xDC}, {0x0D, 0x4B},
        {0x0E, 0x3D}, {0x0F, 0xA2}, {0x10, 0x85}, {0x11, 0x40}, {0x12, 0x00}, {0x13, 0x00}, {0x14, 0x16},
        {0x15, 0xAA}, {0x16, 0xC0}, {0x17, 0x7A}, {0x18, 0x54}, {0x2E, 0x30}, {0x48, 0x19},
    };
    for (const auto& [reg, value] : values) {
        r[reg] = value;
    }
    return r;
}();

// Settings, interrupt masks, the ADC controls and the D+/D- driver take writes; status, faults,
// flags, ADC results and the part number do not.
bool writable(uint8_t reg) {
    return reg <= 0x18 || (reg >= Mask0 && reg <= 0x30) || reg == DpdmDriver;
}

constexpr uint8_t kRegRst = 1u << 6;
constexpr uint8_t kEnChg = 1u << 5;
constexpr uint8_t kEnHiz = 1u << 2;
constexpr uint8_t kWdRst = 1u << 3;
constexpr uint8_t kAdcEn = 1u << 7;
// When set, a shutdown or ship request skips the 10 s delay.
constexpr uint8_t kSdrvDly = 1u << 0;
constexpr int kSdrvShift = 1;
constexpr uint8_t kSdrvMask = 0x03u << kSdrvShift;
constexpr uint8_t kSdrvShutdown = 1, kSdrvShip = 2, kSdrvReset = 3;

constexpr uint8_t kIntPort = 2, kIntPin = 6; // PC6
constexpr uint16_t kVsysMinMv = 3500;
constexpr uint16_t kSystemLoadMa = 150;
constexpr auto kSdrvDelay = std::chrono::seconds(10);

// The derived state behind the status, fault and ADC registers.
struct Derived {
    uint8_t status[5];
    uint8_t fault[2];
};

} // namespace

struct BoardBq25798 {
    BoardModel* model;
    BoardPowerSupply supply{};
    // Also serves as the memory of the last derived state: update() finds changes by comparing
    // against the status and fault bytes in here.
    std::array<uint8_t, kRegisterCount> regs = kDefaults;
    uint8_t pointer = 0;
    bool addressed = false; // the first written byte of a transaction is the register address

    bool usb = false;
    uint16_t vbus_mv = 5000;
    BoardBq25798Battery battery{true, 3800, 0, 50};

    bool powered = true;
    // False: the charger does not acknowledge its address (a fault injected by a scenario).
    bool answering = true;
    // A shutdown or ship request waiting for its delay or for the adapter to go.
    uint8_t pending_sdrv = 0;
    Clock::time_point sdrv_due{};
    bool cycle_due = false;
};

namespace {

uint16_t reg16(const BoardBq25798& c, uint8_t reg) {
    return static_cast<uint16_t>((c.regs[reg] << 8) | c.regs[reg + 1]);
}

// Negative values end up in two's complement: a discharge of -500 mA is stored as 0xFE, 0x0C.
void set16(BoardBq25798& c, uint8_t reg, int value) {
    const auto v = static_cast<uint16_t>(value);
    c.regs[reg] = static_cast<uint8_t>(v >> 8);
    c.regs[reg + 1] = static_cast<uint8_t>(v & 0xFF);
}

// The default ChargerControl0 of 0xA2 has the enable bit set and high impedance off, so charging
// starts as soon as an adapter and a battery are there.
bool charging(const BoardBq25798& c) {
    return c.usb && c.battery.present && (c.regs[ChargerControl0] & kEnChg) && !(c.regs[ChargerControl0] & kEnHiz);
}

uint8_t charge_stage(const BoardBq25798& c) {
    const uint16_t vreg = static_cast<uint16_t>((reg16(c, ChargeVoltageLimit) & 0x7FF) * 10);
    if (!charging(c)) {
        return 0;
    }
    // A full battery is tested before the voltages, so 100 % reports termination even at a low
    // voltage.
    if (c.battery.charge_pct >= 100) {
        return 7; // termination done
    }
    if (c.battery.voltage_mv < 2200) {
        return 1; // trickle
    }
    if (c.battery.voltage_mv < 3000) {
        return 2; // pre-charge
    }
    // The taper begins 50 mV below the charge voltage: with the 4200 mV limit, 4149 mV is still
    // fast charge and 4150 mV is taper.
    return c.battery.voltage_mv + 50 >= vreg ? 4 : 3; // taper (constant voltage) or fast
}

uint16_t input_limit_ma(const BoardBq25798& c) {
    return static_cast<uint16_t>((reg16(c, InputCurrentLimit) & 0x1FF) * 10);
}

uint16_t vsys_mv(const BoardBq25798& c) {
    const uint16_t vbat = c.battery.present ? c.battery.voltage_mv : 0;
    // With an adapter the system rail does not drop below 3500 mV even with an empty or missing
    // battery; without one it is the battery's voltage, or 0.
    return c.usb ? std::max<uint16_t>(kVsysMinMv, vbat) : vbat;
}

// Input current the adapter delivers: the system's load and the battery's charge, through the
// converter, no more than the input limit.
uint32_t ibus_wanted_ma(const BoardBq25798& c) {
    // A scenario may set the adapter to 0 mV, which would otherwise divide by zero below.
    if (!c.usb || c.vbus_mv == 0) {
        return 0;
    }
    // A discharging battery has a negative current and must count as 0, as the cast to unsigned
    // would turn it into a huge load.
    const uint32_t charge_mw = charging(c) ? static_cast<uint32_t>(std::max<int>(0, c.battery.current_ma)) * c.battery.voltage_mv : 0;
    // The products are mA times mV, so dividing by mV gives mA: 1000 mA into a 3800 mV battery
    // plus the 150 mA load, from 5000 mV, makes (3800000 + 570000) / 5000 = 874 mA.
    return (charge_mw + uint32_t{kSystemLoadMa} * vsys_mv(c)) / c.vbus_mv;
}

// Changes nothing in the charger, which lets update() hold the result against the old registers
// before storing it.
Derived derive(const BoardBq25798& c) {
    Derived d{};
    const bool power_good = c.usb && c.vbus_mv >= 3600 && c.vbus_mv <= 24000;
    // Compares the demand before it is limited; refresh_adc() reports the limited current, so the
    // ADC alone would not show that the limit is active.
    const bool iindpm = c.usb && ibus_wanted_ma(c) > input_limit_ma(c);
    d.status[0] = static_cast<uint8_t>((c.usb ? 0x01 : 0) | (c.usb ? 0x02 : 0) | (power_good ? 0x08 : 0) | (iindpm ? 0x80 : 0));
    const uint8_t vbus_stat = c.usb ? 1 : 0; // a standard downstream port
    d.status[1] = static_cast<uint8_t>((charge_stage(c) << 5) | (vbus_stat << 1) | (c.usb ? 0x01 : 0));
    d.status[2] = c.battery.present ? 0x01 : 0x00;
    const bool vsys_reg = c.usb && c.battery.present && c.battery.voltage_mv < kVsysMinMv;
    d.status[3] = vsys_reg ? 0x10 : 0x00;
    d.status[4] = 0;
    const uint16_t vreg = static_cast<uint16_t>((reg16(c, ChargeVoltageLimit) & 0x7FF) * 10);
    // The threshold is 4 % above the charge voltage: 4368 mV for the default 4200 mV.
    const bool vbat_ovp = c.battery.present && c.battery.voltage_mv > vreg + vreg / 25;
    const bool vbus_ovp = c.usb && c.vbus_mv > 26000;
    d.fault[0] = static_cast<uint8_t>((vbus_ovp ? 0x41 : 0) | (vbat_ovp ? 0x20 : 0));
    d.fault[1] = 0;
    return d;
}

void refresh_adc(BoardBq25798& c) {
    // The ADC is off by default, so its results read 0 until the firmware switches it on.
    if (!(c.regs[AdcControl] & kAdcEn)) {
        return; // the last conversion stays
    }
    const uint16_t vbus = c.usb ? c.vbus_mv : 0;
    set16(c, IbusAdc, std::min<uint32_t>(ibus_wanted_ma(c), input_limit_ma(c)));
    set16(c, IbatAdc, c.battery.present ? c.battery.current_ma : 0);
    set16(c, VbusAdc, vbus);
    set16(c, Vac1Adc, vbus);
    set16(c, Vac2Adc, 0);
    set16(c, VbatAdc, c.battery.present ? c.battery.voltage_mv : 0);
    set16(c, VsysAdc, vsys_mv(c));
    set16(c, TsAdc, 512);  // 50 % of REGN: a thermistor at room temperature
    set16(c, TdieAdc, 50); // 25 °C in 0.5 °C steps
    set16(c, DpAdc, 0);
    set16(c, DmAdc, 0);
}

void pulse_interrupt(BoardBq25798& c) {
    // The charger's open-drain INT pulls low for 256 µs; two levels back to back carry both
    // edges however quickly they follow each other.
    board_model_set_pin(c.model, kIntPort, kIntPin, BoardWireDriveLow);
    board_model_set_pin(c.model, kIntPort, kIntPin, BoardWireDriveHigh);
}

// Recomputes status and faults, raises the flags of what changed and pulses the interrupt line
// when an unmasked one rose.
void update(BoardBq25798& c) {
    // Has to be read out before the copies below overwrite it, or no change would ever be found.
    const Derived before{{c.regs[Status0], c.regs[Status1], c.regs[Status2], c.regs[Status3], c.regs[Status4]},
                         {c.regs[Fault0], c.regs[Fault1]}};
    const Derived now = derive(c);
    std::copy(std::begin(now.status), std::end(now.status), c.regs.begin() + Status0);
    std::copy(std::begin(now.fault), std::end(now.fault), c.regs.begin() + Fault0);
    refresh_adc(c);
    uint8_t raised[4] = {};
    // Flag 0 mirrors status 0 bit for bit (its bit 4, poor source, has no status).
    raised[0] = static_cast<uint8_t>((before.status[0] ^ now.status[0]) & 0xEF);
    // Bit 0 is the adapter, bits 1 to 4 the source type, bits 5 to 7 the charge stage. Plugging in
    // 5 V with the default battery takes status 1 from 0x00 to 0x63 and so raises 0x91 in flag 1.
    const uint8_t s1 = before.status[1] ^ now.status[1];
    raised[1] = static_cast<uint8_t>(((s1 & 0x01) ? 0x01 : 0) | ((s1 & 0x1E) ? 0x10 : 0) | ((s1 & 0xE0) ? 0x80 : 0)
                                     | (((before.status[2] ^ now.status[2]) & 0x01) ? 0x02 : 0));
    raised[2] = static_cast<uint8_t>(((before.status[3] ^ now.status[3]) & 0x10) ? 0x10 : 0);
    bool interrupt = false;
    for (int i = 0; i < 4; ++i) {
        // Flags pile up until on_read() clears them, but the interrupt looks at the newly raised
        // ones alone, so a flag still waiting to be read does not pulse again. A set mask bit
        // silences the line, not the flag.
        c.regs[Flag0 + i] |= raised[i];
        interrupt = interrupt || (raised[i] & ~c.regs[Mask0 + i]) != 0;
    }
    if (interrupt) {
        pulse_interrupt(c);
    }
}

void set_power(BoardBq25798& c, bool on) {
    // The supply callback therefore runs on real changes only, however often settle_power() is
    // called.
    if (c.powered == on) {
        return;
    }
    c.powered = on;
    board_log("charger: system power %s", on ? "on" : "off");
    if (c.supply.set_power != nullptr) {
        c.supply.set_power(c.supply.context, on);
    }
}

// What the board's supply follows: the battery or the adapter, unless the power path is off.
void settle_power(BoardBq25798& c) {
    // With an adapter plugged in the request stays pending; if its delay has run out by then,
    // unplugging cuts the power at once.
    if (c.pending_sdrv != 0 && !c.usb && c.sdrv_due <= Clock::now()) {
        board_log("charger: %s", c.pending_sdrv == kSdrvShip ? "ship mode" : "shutdown mode");
        c.pending_sdrv = 0;
        c.regs[ChargerControl2] &= static_cast<uint8_t>(~kSdrvMask);
        set_power(c, false);
        return;
    }
    if (c.usb) {
        set_power(c, true); // an adapter also ends ship and shutdown mode
    } else if (!c.battery.present) {
        // With a battery and no adapter neither branch applies and the supply stays as it is. That
        // keeps the board off after ship or shutdown mode instead of switching it on again at the
        // next poll.
        set_power(c, false);
    }
}

void power_path_written(BoardBq25798& c) {
    const uint8_t value = c.regs[ChargerControl2];
    const uint8_t mode = static_cast<uint8_t>((value & kSdrvMask) >> kSdrvShift);
    if (mode == kSdrvReset) {
        // The mode clears itself, so the firmware reads 0 back and a later write of other bits
        // does not ask for the reset again.
        c.regs[ChargerControl2] &= static_cast<uint8_t>(~kSdrvMask);
        c.cycle_due = true; // after the write's reply went out
    } else if (mode == kSdrvShutdown || mode == kSdrvShip) {
        c.pending_sdrv = mode;
        // Each write of a shutdown or ship mode starts the delay afresh; a write with the mode at
        // 0 cancels the request.
        c.sdrv_due = Clock::now() + ((value & kSdrvDly) ? Clock::duration::zero() : Clock::duration(kSdrvDelay));
    } else {
        c.pending_sdrv = 0;
    }
}

void write_register(BoardBq25798& c, uint8_t reg, uint8_t value) {
    if (!writable(reg)) {
        return;
    }
    if (reg == TerminationControl && (value & kRegRst)) {
        const auto keep = c.regs;
        c.regs = kDefaults;
        // Status, fault and flag registers (0x1B to 0x25) survive a register reset. Zeroed status
        // would look like a change to the next update() and raise false flags, and flags not yet
        // read would be lost.
        std::copy(keep.begin() + Status0, keep.begin() + Flag0 + 4, c.regs.begin() + Status0);
        c.pending_sdrv = 0;
        return;
    }
    if (reg == ChargerControl1) {
        value &= static_cast<uint8_t>(~kWdRst); // self-clearing
    }
    c.regs[reg] = value;
    if (reg == ChargerControl2) {
        power_path_written(c);
    }
}

// ---- I2C device ----

bool on_start(void* context, bool read, bool) {
    auto& c = *static_cast<BoardBq25798*>(context);
    if (!c.answering) {
        return false;
    }
    c.addressed = read; // a read continues at the pointer; a write names the register first
    // Brings the registers up to date before the first byte goes out, so a read shows the present
    // state and includes flags raised just now.
    if (read) {
        update(c);
    }
    return true;
}

size_t on_write(void* context, const uint8_t* data, size_t size) {
    auto& c = *static_cast<BoardBq25798*>(context);
    for (size_t i = 0; i < size; ++i) {
        if (!c.addressed) {
            c.pointer = data[i];
            c.addressed = true;
        } else {
            // The pointer is a byte and can run past the last register; such bytes are
            // acknowledged but go nowhere.
            if (c.pointer < kRegisterCount) {
                write_register(c, c.pointer, data[i]);
            }
            ++c.pointer;
        }
    }
    return size;
}

void on_read(void* context, uint8_t* out, size_t size) {
    auto& c = *static_cast<BoardBq25798*>(context);
    for (size_t i = 0; i < size; ++i) {
        const uint8_t reg = c.pointer++;
        out[i] = reg < kRegisterCount ? c.regs[reg] : 0;
        // Flags clear on read, one register at a time: reading flag 0 alone leaves the others
        // latched. The byte is copied out first, so the reader still gets it.
        if (reg >= Flag0 && reg <= Flag3) {
            c.regs[reg] = 0;
        }
    }
}

void on_stop(void* context) {
    auto& c = *static_cast<BoardBq25798*>(context);
    // Settings written in this transaction, such as charge enable or the input limit, take effect
    // on status and interrupt here, after the last byte and not between the two halves of a 16-bit
    // value.
    update(c);
}

// ---- Board device: timing of the power path ----

void no_envelope(void*, BoardModel*, const BoardWireEnvelope*) {}

int next_timeout_ms(void* context) {
    auto& c = *static_cast<BoardBq25798*>(context);
    if (c.cycle_due) {
        return 0;
    }
    // No deadline while the adapter is in, since its removal calls settle_power() anyway.
    if (c.pending_sdrv == 0 || c.usb) {
        return -1;
    }
    // Rounded up, so that a remainder of 0.4 ms waits 1 ms; rounding down would give 0 and make
    // the loop spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.sdrv_due - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

void on_poll(void* context, BoardModel*) {
    auto& c = *static_cast<BoardBq25798*>(context);
    if (c.cycle_due) {
        // Cleared before the callback, so one request makes one power cycle. A board that is
        // already off has nothing to cycle, and the request is dropped.
        c.cycle_due = false;
        board_log("charger: system power reset");
        if (c.powered && c.supply.power_cycle != nullptr) {
            c.supply.power_cycle(c.supply.context);
        }
    }
    settle_power(c);
}

// ---- Control commands ----

bool usb_command(const cJSON* request, cJSON* reply, void* context) {
    auto& c = *static_cast<BoardBq25798*>(context);
    const char* state = board_control_get_string(request, "state");
    const std::string wanted = state != nullptr ? state : "";
    if (wanted != "plug" && wanted != "unplug") {
        return board_control_fail(reply, "\"state\" must be \"plug\" or \"unplug\"");
    }
    // Left out, the voltage stays as last set, also across an unplug.
    long long mv = c.vbus_mv;
    if (cJSON_HasObjectItem(request, "vbus_mv") && (!board_control_get_int(request, "vbus_mv", &mv) || mv < 0 || mv > 30000)) {
        return board_control_fail(reply, "\"vbus_mv\" must be 0 to 30000");
    }
    board_bq25798_set_usb(&c, wanted == "plug", static_cast<uint16_t>(mv));
    cJSON_AddBoolToObject(reply, "usb", c.usb);
    cJSON_AddBoolToObject(reply, "powered", c.powered);
    return true;
}

bool battery_command(const cJSON* request, cJSON* reply, void* context) {
    auto& c = *static_cast<BoardBq25798*>(context);
    BoardBq25798Battery battery = c.battery;
    struct Field {
        const char* name;
        long long min, max;
    };
    const Field fields[] = {{"voltage_mv", 0, 5000}, {"current_ma", -5000, 5000}, {"charge", 0, 100}, {"present", 0, 1}};
    // Same order as `fields`, and the indices are used again when the battery is put together.
    // Starting from the current values keeps omitted fields, and a refused one returns before
    // anything has changed.
    long long values[4] = {battery.voltage_mv, battery.current_ma, battery.charge_pct, battery.present ? 1 : 0};
    for (size_t i = 0; i < 4; ++i) {
        if (cJSON_HasObjectItem(request, fields[i].name)
            && (!board_control_get_int(request, fields[i].name, &values[i]) || values[i] < fields[i].min
                || values[i] > fields[i].max)) {
            return board_control_fail(reply, "\"%s\" must be %lld to %lld", fields[i].name, fields[i].min, fields[i].max);
        }
    }
    battery = {values[3] != 0, static_cast<uint16_t>(values[0]), static_cast<int16_t>(values[1]), static_cast<uint8_t>(values[2])};
    board_bq25798_set_battery(&c, &battery);
    cJSON_AddBoolToObject(reply, "present", c.battery.present);
    cJSON_AddNumberToObject(reply, "voltage_mv", c.battery.voltage_mv);
    cJSON_AddNumberToObject(reply, "current_ma", c.battery.current_ma);
    cJSON_AddNumberToObject(reply, "charge", c.battery.charge_pct);
    cJSON_AddNumberToObject(reply, "charge_stage", charge_stage(c));
    cJSON_AddBoolToObject(reply, "powered", c.powered);
    return true;
}

bool charger_command(const cJSON* request, cJSON* reply, void* context) {
    auto& c = *static_cast<BoardBq25798*>(context);
    long long answer = c.answering ? 1 : 0;
    if (cJSON_HasObjectItem(request, "answer") && (!board_control_get_int(request, "answer", &answer) || answer < 0 || answer > 1)) {
        return board_control_fail(reply, "\"answer\" must be 0 or 1");
    }
    // Affects the bus alone: status, power path and scenario commands go on working while the
    // address is not acknowledged.
    c.answering = answer == 1;
    cJSON_AddBoolToObject(reply, "answer", c.answering);
    return true;
}

} // namespace

extern "C" {

bool board_bq25798_usb_plugged(const BoardBq25798* charger) {
    return charger != nullptr && charger->usb;
}

BoardBq25798* board_bq25798_alloc(BoardModel* model, BoardI2c* i2c, BoardControl* control, const BoardPowerSupply* supply) {
    auto* c = new BoardBq25798{model};
    if (supply != nullptr) {
        c->supply = *supply;
    }
    // Standing in for the board's pull-up on the open-drain interrupt line.
    board_model_set_pin(model, kIntPort, kIntPin, BoardWireDriveHigh);
    update(*c);
    // The first update() compares against zeroed status, so the battery present from the start
    // raises a flag; it is dropped here so the firmware does not take it for an event.
    std::fill(c->regs.begin() + Flag0, c->regs.begin() + Flag0 + 4, 0);
    const BoardI2cDevice device{c, on_start, on_write, on_read, on_stop};
    board_i2c_add_device(i2c, 0, BOARD_BQ25798_ADDRESS, &device);
    const BoardModelDevice timing{"bq25798", c, no_envelope, nullptr, nullptr, nullptr, next_timeout_ms, on_poll};
    board_model_add_device(model, &timing, nullptr, 0);
    if (control != nullptr) {
        const BoardControlCommand rows[] = {
            {"usb", "state=plug|unplug [vbus_mv=5000]", "plugs or unplugs USB at the charger's input", usb_command, c},
            {"battery", "[voltage_mv=3800] [current_ma=0] [charge=0..100] [present=0|1]",
             "sets the battery the charger sees (present=0 removes it)", battery_command, c},
            {"charger", "[answer=0|1]", "the charger answers on its bus (1) or stops answering (0)", charger_command, c},
        };
        for (const BoardControlCommand& row : rows) {
            board_control_add_command(control, &row);
        }
    }
    return c;
}

void board_bq25798_free(BoardBq25798* charger) {
    delete charger;
}

void board_bq25798_set_usb(BoardBq25798* charger, bool plugged, uint16_t vbus_mv) {
    // Taken before `usb` is overwritten. Setting a new voltage on an adapter already plugged in is
    // not a new plug, so adapter_plugged stays quiet.
    const bool plugged_in = plugged && !charger->usb;
    charger->usb = plugged;
    charger->vbus_mv = vbus_mv;
    update(*charger);
    // Runs before the adapter callback, so the supply is already on when the plug is announced.
    settle_power(*charger);
    if (plugged_in && charger->supply.adapter_plugged != nullptr) {
        charger->supply.adapter_plugged(charger->supply.context);
    }
}

void board_bq25798_set_battery(BoardBq25798* charger, const BoardBq25798Battery* battery) {
    const bool returned = battery->present && !charger->battery.present;
    charger->battery = *battery;
    update(*charger);
    // Only a battery coming back from absent restores power; changing the voltage or charge of one
    // in place must not end ship mode.
    if (returned && !charger->powered && charger->pending_sdrv == 0) {
        set_power(*charger, true);
    }
    settle_power(*charger);
}

uint8_t board_bq25798_peek(BoardBq25798* charger, uint8_t reg) {
    // Unlike a bus read this clears no flags, but it can still latch new ones and pulse the
    // interrupt line.
    update(*charger);
    return reg < kRegisterCount ? charger->regs[reg] : 0;
}

} // extern "C"
