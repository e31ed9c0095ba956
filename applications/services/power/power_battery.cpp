#include "power_battery.h"

#include <core/log.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* kTag = "Power";
// Below this the stored voltage is no battery voltage at all (none yet, or no battery): a new
// reading replaces it rather than being averaged with it.
constexpr float kVoltageFloorMv = 2500.0f;
constexpr float kVoltageWeight = 0.1f;
constexpr float kChargeWeight = 0.05f;

// The state thresholds have a gap between falling (11, 1) and rising (18, 8) so that a charge
// wobbling around a threshold does not toggle the state every second.
constexpr uint8_t kCriticalAtOrBelow = 1;
constexpr uint8_t kLowAtOrBelow = 11;
constexpr uint8_t kNormalAbove = 18;
constexpr uint8_t kCriticalStaysAtOrBelow = 8;

PowerEventType start_event(PowerBatteryState state) {
    switch(state) {
    case PowerBatteryStateLow:
        return PowerEventBatteryLowStart;
    case PowerBatteryStateCritical:
        return PowerEventBatteryCriticalStart;
    case PowerBatteryStateNormal:
        break;
    }
    return PowerEventBatteryNormalStart;
}

PowerEventType stop_event(PowerBatteryState state) {
    return static_cast<PowerEventType>(start_event(state) + 1);
}

PowerBatteryState next_state(PowerBatteryState state, uint8_t charge, bool is_charging) {
    if(is_charging) {
        return PowerBatteryStateNormal;
    }
    switch(state) {
    case PowerBatteryStateNormal:
        if(charge <= kCriticalAtOrBelow) {
            return PowerBatteryStateCritical;
        }
        return charge <= kLowAtOrBelow ? PowerBatteryStateLow : state;
    case PowerBatteryStateLow:
        if(charge > kNormalAbove) {
            return PowerBatteryStateNormal;
        }
        return charge <= kCriticalAtOrBelow ? PowerBatteryStateCritical : state;
    case PowerBatteryStateCritical:
        if(charge > kNormalAbove) {
            return PowerBatteryStateNormal;
        }
        return charge > kCriticalStaysAtOrBelow ? PowerBatteryStateLow : state;
    }
    return state;
}

} // namespace

extern "C" const char* power_battery_state_name(PowerBatteryState state) {
    switch(state) {
    case PowerBatteryStateNormal:
        return "Normal";
    case PowerBatteryStateLow:
        return "Low";
    case PowerBatteryStateCritical:
        return "Critical";
    }
    return "Unknown";
}

extern "C" void power_battery_init(PowerBattery* battery) {
    *battery = PowerBattery{};
    battery->charge_last = -1.0f;
    battery->state = PowerBatteryStateNormal;
}

extern "C" void power_battery_filter(PowerBattery* battery, const PowerBatCalibration* calibration,
    const PowerBatteryReading* reading, PowerBatteryEventCallback callback, void* context) {
    if(battery->voltage < kVoltageFloorMv) {
        battery->voltage = reading->voltage;
    } else {
        battery->voltage = (1.0f - kVoltageWeight) * battery->voltage + kVoltageWeight * reading->voltage;
    }

    if(reading->is_charging != battery->is_charging) {
        battery->is_charging = reading->is_charging;
        callback(PowerEventChargingStateUpdate, context);
    }

    const auto current = static_cast<int16_t>(std::clamp<int32_t>(reading->current, INT16_MIN, INT16_MAX));
    const float raw = power_get_battery_charge(calibration, reading->voltage, current);
    // The charge only moves the way the current drives it, so a voltage that sags under load or
    // rises under charge does not walk the estimate backwards.
    const bool first = battery->charge_last < 0.0f;
    if(first) {
        battery->charge_last = raw;
    } else if(reading->current > 0 ? raw > battery->charge_last : raw <= battery->charge_last) {
        battery->charge_last = (1.0f - kChargeWeight) * battery->charge_last + kChargeWeight * raw;
    }
    const auto rounded = static_cast<uint8_t>(std::round(battery->charge_last));
    // The first reading is told even when it rounds to the 0 the battery starts with: until then
    // the charge was not known at all.
    if(first || rounded != battery->charge) {
        battery->charge = rounded;
        callback(PowerEventChargeAmountUpdate, context);
    }
}

extern "C" void power_battery_update_state(PowerBattery* battery, PowerBatteryEventCallback callback, void* context) {
    const PowerBatteryState next = next_state(battery->state, battery->charge, battery->is_charging);
    if(next == battery->state) {
        return;
    }
    VEXO_LOG_D(kTag, "Battery state transition: %s -> %s", power_battery_state_name(battery->state),
        power_battery_state_name(next));
    const PowerBatteryState previous = battery->state;
    battery->state = next;
    callback(stop_event(previous), context);
    callback(start_event(next), context);
}
