// The client side: each call posts a message to the service and, unless it says otherwise, waits
// until the service thread has handled it.

#include "power_private.h"

#include <core/check.h>
#include <core/event_flag.h>
#include <core/message_queue.h>

#include <cmath>
#include <cstring>

namespace {

// Each call makes its own event flag, so clients waiting at the same time do not wake each other.
// Because it waits until the message is handled, the message may point at variables on the
// caller's stack. On the service thread it would wait for itself forever.
void call(Power* power, PowerMessage& message) {
    vexo_check(power != nullptr);
    VexoEventFlag* lock = vexo_event_flag_alloc();
    message.lock = lock;
    vexo_message_queue_put(power->message_queue, &message, VexoWaitForever);
    vexo_event_flag_wait(lock, 1u, VexoFlagWaitAny, VexoWaitForever);
    vexo_event_flag_free(lock);
}

// A null lock marks a message nobody waits for. This returns before the message is handled, so it
// must not carry pointers to the caller's locals.
void post(Power* power, PowerMessage& message) {
    vexo_check(power != nullptr);
    message.lock = nullptr;
    vexo_message_queue_put(power->message_queue, &message, VexoWaitForever);
}

// The thermistor: 10 kOhm at 25 degrees, B = 3380, in the charger's reference divider.
constexpr double kDividerLow = 5230.0;
// Precomputed reciprocals: 1 / 31600 ohm here, then 1 / 3380 for B and 1 / 298.15 K for 25
// degrees.
constexpr double kDividerHighConductance = 3.164557e-5;
constexpr double kInverseB = 2.95858e-4;
constexpr double kInverseT25 = 0.0033540165;
constexpr double kR25 = 10000.0;
constexpr double kKelvin = 273.15;

} // namespace

extern "C" void power_get_info(Power* power, PowerInfo* info) {
    PowerMessage message{};
    message.type = PowerMessageTypeGetInfo;
    message.info = info;
    call(power, message);
}

extern "C" void power_get_pd_info(Power* power, PowerPdInfo* info) {
    PowerMessage message{};
    message.type = PowerMessageTypePdGetInfo;
    message.pd_info = info;
    call(power, message);
}

extern "C" bool power_is_usb_connected(Power* power) {
    bool connected = false;
    PowerMessage message{};
    message.type = PowerMessageTypeIsUsbConnected;
    message.bool_param = &connected;
    call(power, message);
    return connected;
}

extern "C" bool power_is_battery_ready(Power* power) {
    bool ready = false;
    PowerMessage message{};
    message.type = PowerMessageTypeIsBatteryReady;
    message.bool_param = &ready;
    call(power, message);
    return ready;
}

extern "C" void power_charge_enable(Power* power, bool enable) {
    PowerMessage message{};
    message.type = PowerMessageTypeChargeEnable;
    // The same pointer field that brings answers back elsewhere carries the input here; the
    // parameter outlives the wait.
    message.bool_param = &enable;
    call(power, message);
}

extern "C" void power_set_charge_current(Power* power, uint32_t current_ma) {
    int32_t value = static_cast<int32_t>(current_ma);
    PowerMessage message{};
    message.type = PowerMessageTypeSetChargeCurrent;
    message.int_param = &value;
    call(power, message);
}

extern "C" void power_set_pd_mode(Power* power, uint32_t voltage_mv) {
    PowerMessage message{};
    message.type = PowerMessageTypePdRequest;
    message.pd_mode = {voltage_mv, 0};
    call(power, message);
}

// The USB check is a waiting call, so this blocks briefly even though the request itself is only
// posted.
extern "C" bool power_off(Power* power) {
    if(power_is_usb_connected(power)) {
        return false;
    }
    PowerMessage message{};
    message.type = PowerMessageTypeOff;
    post(power, message);
    return true;
}

extern "C" void power_reboot(Power* power, PowerRebootMode mode) {
    PowerMessage message{};
    message.type = PowerMessageTypeReboot;
    message.reboot_mode = mode;
    call(power, message);
}

extern "C" void power_load_bat_cal(Power* power, const char* path) {
    vexo_check(path != nullptr);
    PowerMessage message{};
    message.type = PowerMessageTypeLoadBatCal;
    // Copied because the caller's string may be gone before the service reads it. The copy travels
    // with the message and is not freed on this side.
    message.text = strdup(path);
    post(power, message);
}

// Posted, since it runs on the service thread, where waiting for the service would not end.
extern "C" void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    PowerMessage message{};
    message.type = PowerMessageTypeUsbPdUpdate;
    message.pd_mode = {voltage_mv, current_ma};
    post(power, message);
}

extern "C" float power_get_temperature_battery_celsius(float percent) {
    const double x = 1.0 - percent / 100.0;
    // The first term is the conductance of the thermistor and its parallel resistor together;
    // subtracting the resistor's leaves the thermistor. A reading of 59.2 percent gives about 10
    // kOhm, the logarithm is then near 0 and the result about 25 degrees.
    const double resistance = 1.0 / (x / ((1.0 - x) * kDividerLow) - kDividerHighConductance);
    return static_cast<float>(1.0 / (std::log(resistance / kR25) * kInverseB + kInverseT25) - kKelvin);
}
