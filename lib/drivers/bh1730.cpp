/*
 * Reads a two-channel light sensor over I2C and turns the counts into lux. bh1730_init has to
 * succeed before readings mean anything, because the conversion assumes the integration time and
 * gain it writes. The conversion itself touches no hardware and can be used on stored counts.
 */
#include "bh1730.h"

#include "bh1730_private.h"
#include "i2c_session.h"

#include <core/check.h>

namespace {

constexpr uint32_t kTimeoutMs = 50;
// Register access: the command bit with the register's address.
constexpr uint8_t kCommand = 0x80;
constexpr uint8_t kControl = kCommand | 0x00;
constexpr uint8_t kTiming = kCommand | 0x01;
constexpr uint8_t kGain = kCommand | 0x07;
constexpr uint8_t kData0 = kCommand | 0x14;
constexpr uint8_t kData1 = kCommand | 0x16;

constexpr uint8_t kPowerAndAdc = 0x03;
// Gives 256 - 218 = 38 cycles, about 102.57 ms, so the scaling in the lux formula is almost 1. The
// register and the formula share this constant and stay in step.
constexpr uint8_t kItime = 218;
constexpr uint8_t kGainX1 = 0x00;
// 2.8 µs x 964 x (256 - ITIME), in ms: the integration time the formula's 102.6 ms is scaled to.
constexpr float kIntegrationMs = 2.8e-3f * 964.0f * (256 - kItime);

class Bus : public drivers::I2cSession {
public:
    explicit Bus(VexoHalI2cBusHandle* handle) : I2cSession(handle, BH1730_I2C_ADDRESS, kTimeoutMs) {}
};

// The low byte comes first: 0x34, 0x12 gives 0x1234. On failure `data` is left untouched.
bool read_word(VexoHalI2cBusHandle* handle, uint8_t reg, uint16_t* data) {
    vexo_check(data != nullptr);
    uint8_t bytes[2];
    if (!Bus(handle).read(reg, bytes, sizeof bytes)) {
        return false;
    }
    *data = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    return true;
}

} // namespace

extern "C" {

bool bh1730_init(VexoHalI2cBusHandle* handle) {
    Bus bus(handle);
    // Stops at the first failed write, so false can leave the sensor partly configured.
    return bus.write(kControl, kPowerAndAdc) && bus.write(kTiming, kItime) && bus.write(kGain, kGainX1);
}

bool bh1730_read_raw_data0(VexoHalI2cBusHandle* handle, uint16_t* data) {
    return read_word(handle, kData0, data);
}

bool bh1730_read_raw_data1(VexoHalI2cBusHandle* handle, uint16_t* data) {
    return read_word(handle, kData1, data);
}

float bh1730_lux_from_channels(uint16_t data0, uint16_t data1) {
    // Guards the division below.
    if (data0 == 0) {
        return 0.0f;
    }
    const float d0 = data0, d1 = data1;
    const float ratio = d1 / d0;
    float lux = 0.0f;
    // Each range of the ratio has its own line: counts 1000 and 400 give 0.4, so 795 - 343.6 =
    // 451.4 before scaling. From 2.13 up no branch applies and lux stays 0.
    if (ratio < 0.26f) {
        lux = 1.290f * d0 - 2.733f * d1;
    } else if (ratio < 0.55f) {
        lux = 0.795f * d0 - 0.859f * d1;
    } else if (ratio < 1.09f) {
        lux = 0.510f * d0 - 0.345f * d1;
    } else if (ratio < 2.13f) {
        lux = 0.276f * d0 - 0.130f * d1;
    }
    // Just below a ratio of 2.13 the last piece dips under zero; no light is less than none.
    return lux > 0.0f ? lux * 102.6f / kIntegrationMs : 0.0f;
}

bool bh1730_read_lux(VexoHalI2cBusHandle* handle, float* lux) {
    vexo_check(lux != nullptr);
    uint8_t bytes[4];
    // One read covers both channels, as the second one's registers directly follow the first's.
    if (!Bus(handle).read(kData0, bytes, sizeof bytes)) {
        return false;
    }
    *lux = bh1730_lux_from_channels(static_cast<uint16_t>(bytes[0] | bytes[1] << 8),
                                    static_cast<uint16_t>(bytes[2] | bytes[3] << 8));
    return true;
}

} // extern "C"
