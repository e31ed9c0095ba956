/*
 * Every call here is a short conversation with the charger inside one Bus object, whose lifetime
 * is the hold on the I2C bus. Calls with one access use a temporary that lets go at the end of the
 * statement, while set_cfg and get_adc_values keep a named Bus so that no other bus user gets
 * between their transfers. Set-up goes from bq25798_init through bq25798_set_cfg to the limits and
 * the charge enable. Multi-byte registers are big-endian, and readings reach the caller's
 * structure only after their transfer has succeeded.
 */
#include "bq25798.h"

#include "i2c_session.h"

#include <core/check.h>
#include <core/log.h>

#include <cstring>

namespace {

constexpr const char* kTag = "bq25798";
constexpr uint32_t kTimeoutMs = 50;

constexpr uint8_t kRegChargeVoltageLimit = 0x01;
constexpr uint8_t kRegChargeCurrentLimit = 0x03;
constexpr uint8_t kRegInputCurrentLimit = 0x06;
constexpr uint8_t kRegTerminationControl = 0x09;
constexpr uint8_t kRegChargerControl0 = 0x0F;
constexpr uint8_t kRegChargerControl1 = 0x10;
constexpr uint8_t kRegChargerControl2 = 0x11;
constexpr uint8_t kRegChargerControl3 = 0x12;
constexpr uint8_t kRegChargerControl5 = 0x14;
constexpr uint8_t kRegNtcControl0 = 0x17;
constexpr uint8_t kRegNtcControl1 = 0x18;
constexpr uint8_t kRegChargerStatus0 = 0x1B;
constexpr uint8_t kRegFaultStatus0 = 0x20;
constexpr uint8_t kRegChargerFlag0 = 0x22;
constexpr uint8_t kRegChargerMask0 = 0x28;
constexpr uint8_t kRegAdcControl = 0x2E;
constexpr uint8_t kRegIbusAdc = 0x31;
constexpr uint8_t kRegVbatAdc = 0x3B;
constexpr uint8_t kRegPartInformation = 0x48;

constexpr uint8_t kEnChg = 1u << 5;
constexpr uint8_t kWdRst = 1u << 3;
constexpr uint8_t kWatchdogMask = 0x07;
constexpr uint8_t kPfmFwdDis = 1u << 4;
constexpr uint8_t kSfetPresent = 1u << 7;
constexpr uint8_t kEnIbat = 1u << 5;
constexpr uint8_t kEnExtilim = 1u << 1;
constexpr uint8_t kSdrvCtrlShift = 1;
constexpr uint8_t kSdrvCtrlMask = 0x03u << kSdrvCtrlShift;
constexpr uint8_t kSdrvDly = 1u << 0;
constexpr uint8_t kAdcOn = 0x80;

class Bus : public drivers::I2cSession {
public:
    explicit Bus(VexoHalI2cBusHandle* handle) : I2cSession(handle, BQ25798_I2C_ADDRESS, kTimeoutMs) {}
};

// High byte first: 0x01, 0xF4 gives 500. Signed readings are cast to int16_t by the caller.
uint16_t be16(const uint8_t* bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

} // namespace

extern "C" {

bool bq25798_init(VexoHalI2cBusHandle* handle) {
    uint8_t part = 0;
    const bool ret = Bus(handle).read(kRegPartInformation, &part, 1);
    // Part number in bits 5..3, revision in bits 2..0: 0x19 gives pn 3, rev 1. The log line comes
    // before the verdict, so a failed read is logged too.
    const unsigned pn = (part >> 3) & 0x07;
    VEXO_LOG_I(kTag, "ret: %u pn: %u rev: %u", ret ? 1u : 0u, pn, part & 0x07u);
    return ret && pn == 3;
}

void bq25798_reset(VexoHalI2cBusHandle* handle) {
    // Only read: setting its register-reset bit would drop the charger back to its own defaults
    // between here and the configuration that follows.
    uint8_t value = 0;
    (void)Bus(handle).read(kRegTerminationControl, &value, 1);
}

bool bq25798_set_cfg(VexoHalI2cBusHandle* handle) {
    Bus bus(handle);
    // The watchdog goes first, because its expiry would put settings written after it back to
    // defaults. In the masks a set bit silences a source, so 0xFE leaves just bit 0 alive. Writing
    // 0 to the whole of control 2 also returns the power switch field to Bq25798PowerIdle. The
    // input limit is in 10 mA units, so 500 mA is sent as 50.
    return bus.update(kRegChargerControl1, kWatchdogMask, kWdRst) && bus.write(kRegChargerMask0, 0xFE)
        && bus.write(kRegChargerMask0 + 1, 0xFF) && bus.write(kRegChargerMask0 + 2, 0xFF)
        && bus.write(kRegChargerMask0 + 3, 0xFF) && bus.write(kRegAdcControl, kAdcOn)
        && bus.write(kRegChargerControl2, 0x00) && bus.update(kRegChargerControl3, 0, kPfmFwdDis)
        && bus.update(kRegChargerControl5, kEnExtilim, kEnIbat | kSfetPresent) && bus.write(kRegNtcControl0, 0x72)
        && bus.write(kRegNtcControl1, 0x34) && bus.write_16(kRegInputCurrentLimit, 500 / 10);
}

bool bq25798_set_input_current_limit(VexoHalI2cBusHandle* handle, uint16_t ma) {
    vexo_check(ma <= 3300);
    // Division rounds down, so the limit set is never above the one asked for: 1239 mA becomes
    // 123, that is 1230 mA.
    return Bus(handle).write_16(kRegInputCurrentLimit, static_cast<uint16_t>(ma / 10));
}

bool bq25798_set_charge_current_limit(VexoHalI2cBusHandle* handle, uint16_t ma) {
    vexo_check(ma <= 5000);
    // The range check keeps the value at 500 or less, so the 9-bit mask cuts nothing off.
    return Bus(handle).write_16(kRegChargeCurrentLimit, static_cast<uint16_t>((ma / 10) & 0x1FF));
}

bool bq25798_set_charge_voltage_limit(VexoHalI2cBusHandle* handle, uint16_t mv) {
    vexo_check(mv <= 4200);
    return Bus(handle).write_16(kRegChargeVoltageLimit, static_cast<uint16_t>((mv / 10) & 0x7FF));
}

bool bq25798_adc_enable(VexoHalI2cBusHandle* handle, bool enable) {
    // Writes the whole register; enabling restores exactly the value bq25798_set_cfg put there.
    return Bus(handle).write(kRegAdcControl, enable ? kAdcOn : 0x00);
}

bool bq25798_get_charger_status(VexoHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    // The structure is an image of five consecutive registers, so a field added or resized must
    // keep this size. For example, a second byte of 0x66 gives vbus_stat 3 (bits 4..1) and
    // chg_stat 3 (bits 7..5).
    static_assert(sizeof(Bq25798ChargerStatus) == 5);
    vexo_check(status != nullptr);
    uint8_t bytes[sizeof *status];
    if (!Bus(handle).read(kRegChargerStatus0, bytes, sizeof bytes)) {
        return false;
    }
    std::memcpy(status, bytes, sizeof bytes);
    return true;
}

bool bq25798_get_charger_fault(VexoHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    static_assert(sizeof(Bq25798ChargerFault) == 2);
    vexo_check(fault != nullptr);
    uint8_t bytes[sizeof *fault];
    if (!Bus(handle).read(kRegFaultStatus0, bytes, sizeof bytes)) {
        return false;
    }
    std::memcpy(fault, bytes, sizeof bytes);
    return true;
}

// The first register lands in the lowest byte: 0x01, 0x80, 0, 0 gives 0x8001, VbusPresent and
// ChargeStatus. As the read clears the flags, the caller must handle every bit it gets; a second
// call won't return them again.
bool bq25798_get_charger_irq_flags(VexoHalI2cBusHandle* handle, uint32_t* flags) {
    vexo_check(flags != nullptr);
    uint8_t bytes[4];
    if (!Bus(handle).read(kRegChargerFlag0, bytes, sizeof bytes)) {
        return false;
    }
    *flags = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8
        | static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

bool bq25798_get_adc_values(VexoHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    vexo_check(values != nullptr);
    // Two block reads, 0x31..0x36 and 0x3B..0x42, skip the registers between that nobody here
    // needs.
    Bus bus(handle);
    uint8_t first[6];
    if (!bus.read(kRegIbusAdc, first, sizeof first)) {
        return false;
    }
    values->usb_i = be16(first);
    // Two's complement: 0xFF38 is -200 mA, the battery discharging.
    values->bat_i = static_cast<int16_t>(be16(first + 2));
    values->usb_v = be16(first + 4);
    uint8_t second[8];
    if (!bus.read(kRegVbatAdc, second, sizeof second)) {
        return false;
    }
    values->bat_v = be16(second);
    values->sys_v = be16(second + 2);
    // One step is 100/1024 %, so a raw 512 is 50 %.
    values->temp_bat_pct = static_cast<float>(be16(second + 4)) * 0.0976563f;
    // Half a degree per step, signed: 50 is 25 °C and 0xFFF6 is -5 °C.
    values->temp_charger = static_cast<float>(static_cast<int16_t>(be16(second + 6))) * 0.5f;
    return true;
}

bool bq25798_charge_enable(VexoHalI2cBusHandle* handle, bool enable) {
    return Bus(handle).update(kRegChargerControl0, kEnChg, enable ? kEnChg : 0);
}

bool bq25798_is_charge_enabled(VexoHalI2cBusHandle* handle) {
    uint8_t value = 0;
    return Bus(handle).read(kRegChargerControl0, &value, 1) && (value & kEnChg) != 0;
}

bool bq25798_power_switch(VexoHalI2cBusHandle* handle, Bq25798PowerSwitch mode) {
    // The cast turns a negative mode into a huge number, so one comparison rejects both ends.
    vexo_check(static_cast<unsigned>(mode) <= Bq25798PowerReset);
    // The old mode's bits must go first, or they would mix with the new ones. Bq25798PowerOff
    // writes (2 << 1) | 1 = 0x05 into the low three bits; the lowest bit is what skips the delay.
    return Bus(handle).update(
        kRegChargerControl2, kSdrvCtrlMask, static_cast<uint8_t>(kSdrvDly | (mode << kSdrvCtrlShift)));
}

} // extern "C"
