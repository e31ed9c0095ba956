// Built-in commands about the device itself: device_info and light_sensor.

#include "cli_service_private.h"

#include <sl_info.h>

#include <core/record.h>
#include <vexo_hal_i2c.h>
#include <vexo_hal_info.h>
#include <vexo_hal_light_sensor.h>

#include <cstdio>

namespace {

// Answers two commands by printing to stdout. The identity report is a run of key and value lines:
// one helper prints the fixed name, then serves as the callback to which the hardware info and the
// co-processor info hand their properties. The sensor command reads two raw values and a computed
// one over I2C and prints them only when the whole set was read.
constexpr const char* kDeviceName = "KUVO Bar";

void print_property(const char* key, const char* value, bool last, void* context) {
    std::printf("%-30s: %s\r\n", key, value);
}

} // namespace

extern "C" {

void cli_command_device_info(PipeSide* pipe, VexoString* args, void* context) {
    print_property("name", kDeviceName, false, nullptr);
    vexo_hal_info_get(print_property, '_', nullptr);
    // Before its start-up hook has run there is no list to wait for: the co-processor has not
    // reported.
    bool reported = false;
    if(vexo_record_exists(RECORD_SL_INFO)) {
        auto* info = static_cast<SlInfo*>(vexo_record_open(RECORD_SL_INFO));
        reported = sl_info_get_values(info, print_property, nullptr) == SlInfoStatusOk;
        vexo_record_close(RECORD_SL_INFO);
    }
    // Printed in both cases, so a client can tell a short list from a complete one: "error" stands
    // for a missing record as well as for a failed query.
    print_property("sl_intercom_status", reported ? "ok" : "error", true, nullptr);
}

void cli_command_light_sensor(PipeSide* pipe, VexoString* args, void* context) {
    VexoHalI2cBusHandle* handle = &vexo_hal_i2c_handle_1;
    uint16_t data0 = 0;
    uint16_t data1 = 0;
    float lux = 0.0f;
    if(vexo_hal_light_sensor_read_raw(handle, VexoHalLightSensorLightWavelength600nm, &data0) &&
       vexo_hal_light_sensor_read_raw(handle, VexoHalLightSensorLightWavelength840nm, &data1) &&
       vexo_hal_light_sensor_read_lux(handle, &lux)) {
        std::printf("data0: %d\r\n", data0);
        std::printf("data1: %d\r\n", data1);
        std::printf("lux  : %.2f\r\n", static_cast<double>(lux));
    } else {
        std::printf("Error: Can't reach sensor via I2C.");
    }
}

} // extern "C"
