#pragma once

// One driver call's hold on the I2C bus: acquired on construction, released on destruction, with
// the register accesses the chip drivers share. Private to the drivers.

#include "vexo_hal_i2c.h"

#include <core/check.h>

namespace drivers {

class I2cSession {
public:
    I2cSession(VexoHalI2cBusHandle* handle, uint8_t address, uint32_t timeout_ms)
        : handle_(handle), address_(address), timeout_ms_(timeout_ms) {
        vexo_check(handle_ != nullptr);
        vexo_hal_i2c_acquire(handle_);
    }
    ~I2cSession() { vexo_hal_i2c_release(handle_); }
    I2cSession(const I2cSession&) = delete;
    I2cSession& operator=(const I2cSession&) = delete;

    bool read(uint8_t reg, uint8_t* data, size_t size) {
        return vexo_hal_i2c_read_mem(handle_, address_, reg, data, size, timeout_ms_);
    }
    bool write(uint8_t reg, uint8_t value) {
        return vexo_hal_i2c_write_reg_8(handle_, address_, reg, value, timeout_ms_);
    }
    bool write_16(uint8_t reg, uint16_t value) {
        return vexo_hal_i2c_write_reg_16(handle_, address_, reg, value, timeout_ms_);
    }
    // Read-modify-write: the bits of `clear` off, then those of `set` on.
    bool update(uint8_t reg, uint8_t clear, uint8_t set) {
        uint8_t value = 0;
        return read(reg, &value, 1) && write(reg, static_cast<uint8_t>((value & ~clear) | set));
    }

private:
    VexoHalI2cBusHandle* handle_;
    uint8_t address_;
    uint32_t timeout_ms_;
};

} // namespace drivers
