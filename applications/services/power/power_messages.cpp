// What clients ask of the service, and what it does to the hardware on their behalf: power-off,
// reboots, charger settings, USB PD requests, calibration files and PD contracts.

#include "power_private.h"

#include "bq25798.h"
#include "vexo_hal.h"
#include "vexo_hal_cortex.h"
#include "vexo_hal_power.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Carries out client requests, one message at a time, against the charger, the PD controller and
// the shared Power state. Answers are copied from values the service already holds, while settings
// are stored in Power first and written to the charger only if it is alive. Shutdown and reboot
// announce themselves before touching the hardware. A new PD contract refreshes the PD details and
// sets the charger's input current limit.
VexoHalI2cBusHandle* const kCharger = &vexo_hal_i2c_handle_1;
// The charger takes at most this input current limit.
constexpr uint32_t kInputCurrentMaxMa = 3300;
constexpr uint32_t kPdFollowUpMv = 9000;
constexpr uint32_t kPowerResetWaitMs = 100;

// Takes ownership of path and frees it whether or not the load works. The old calibration is
// released only once the new one is in hand, so a bad file leaves the gauge as it was.
void load_bat_cal(Power* power, char* path) {
    PowerBatCalibration* loaded = power_load_bat_calibration(path);
    free(path);
    if(loaded == nullptr) {
        return;
    }
    power_bat_cal_free(power->bat_cal);
    power->bat_cal = loaded;
}

void log_pd_info(const PowerPdInfo& info) {
    VEXO_LOG_I(POWER_TAG, "PD Capabilities: %u (default %.3fA)", info.cap_number,
        static_cast<double>(info.passive_mode_current) / 1000.0);
    for(uint8_t i = 0; i < info.cap_number; i++) {
        const PowerPdCap& cap = info.cap[i];
        // Equal limits, such as 9000 and 9000 mV, mark a fixed supply; a real range is logged as
        // PPS.
        if(cap.voltage_min == cap.voltage_max) {
            VEXO_LOG_I(POWER_TAG, "[%u] fixed %.3fV %.3fA", cap.pdo_id, cap.voltage_min / 1000.0, cap.current_max / 1000.0);
        } else {
            VEXO_LOG_I(POWER_TAG, "[%u] PPS %.3f-%.3fV %.3fA", cap.pdo_id, cap.voltage_min / 1000.0,
                cap.voltage_max / 1000.0, cap.current_max / 1000.0);
        }
    }
}

} // namespace

extern "C" bool power_shutdown_to_ship_mode(Power* power) {
    // Sent before the command because the supply may drop at any moment after it.
    power_publish(power, PowerEventShutdown);
    // The charger cuts the system's supply; until it does, the firmware runs on.
    if(power->state.charger_alive && bq25798_power_switch(kCharger, Bq25798PowerOff)) {
        return true;
    }
    // Nothing will cut the supply: the device goes on, so what stopped for it goes on too.
    VEXO_LOG_E(POWER_TAG, "Ship mode failed: charger unreachable");
    power_publish(power, PowerEventRevive);
    return false;
}

// Works in two stages: the first switch deals with the charger or the co-processor, the second
// with this processor. PowerRebootNormal passes through both, PowerRebootNormalU5 and
// PowerRebootDfuU5 act only in the second, and the two 917 modes match nothing there and return to
// the caller.
extern "C" void power_do_reboot(Power* power, PowerRebootMode mode) {
    // A reset of the co-processor alone, into its firmware or its bootloader, leaves this
    // processor running on: storage must go on serving (flashing the co-processor reads its
    // image from the card).
    if(mode != PowerRebootNormal917 && mode != PowerRebootDfu917) {
        power_publish(power, PowerEventShutdown);
    }
    switch(mode) {
    case PowerRebootHardware:
        bq25798_power_switch(kCharger, Bq25798PowerReset);
        // Gives the charger time to cut the power. Still running after the wait means the reset
        // did not happen, hence the crash.
        vexo_delay_ms(kPowerResetWaitMs);
        vexo_crash("Should never happen");
    case PowerRebootNormal:
    case PowerRebootNormal917:
        vexo_hal_power_reset_917(false);
        break;
    case PowerRebootDfu917:
        vexo_hal_power_reset_917(true);
        break;
    default:
        break;
    }
    switch(mode) {
    case PowerRebootNormal:
    case PowerRebootNormalU5:
        vexo_hal_power_reset();
    case PowerRebootDfuU5:
        vexo_hal_deinit_early();
        vexo_hal_cortex_jump(VexoHalCortexJumpDFU);
    default:
        break;
    }
}

extern "C" void power_apply_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    VEXO_LOG_I(POWER_TAG, "USB PD Mode: %.3fV %.3fA", voltage_mv / 1000.0, current_ma / 1000.0);
    PowerUsbPdCapability caps{};
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    PowerPdInfo& info = power->pd_info;
    info.voltage_set = voltage_mv;
    info.current_max = current_ma;
    info.cc_line = caps.cc_line;
    info.cap_id = caps.cap_id_current;
    info.passive_mode_current = caps.passive_mode_current;
    info.cap_number = caps.cap_number;
    for(size_t i = 0; i < POWER_PD_CAP_COUNT; i++) {
        info.cap[i] = {caps.cap[i].voltage_min, caps.cap[i].voltage_max, caps.cap[i].current_max, caps.cap[i].pdo_id};
    }
    log_pd_info(info);
    // Asks for 9 V only while the contract is exactly 5 V and the source offers more than one
    // capability. The update that reports 9000 mV fails this test, so it does not ask again.
    if(voltage_mv == 5000 && caps.cap_number > 1 && power->state.pd_initialized) {
        power_usb_pd_request_power(power->usb_pd, kPdFollowUpMv, 0);
    }
    // A 5000 mA contract is stored as 3300, a 1500 mA one unchanged. The value is kept even
    // without a charger, as power_update reports it and power_on_charger_interrupt writes it again
    // when the bus appears.
    power->input_current_limit = std::min(current_ma, kInputCurrentMaxMa);
    if(power->state.charger_alive) {
        bq25798_set_input_current_limit(kCharger, static_cast<uint16_t>(power->input_current_limit));
    }
}

// The type decides which union member is valid. Answers go straight through the sender's pointers,
// so these must stay valid until the message has been handled.
extern "C" void power_handle_message(Power* power, PowerMessage* message) {
    switch(message->type) {
    case PowerMessageTypeOff:
        power_shutdown_to_ship_mode(power);
        break;
    case PowerMessageTypeReboot:
        power_do_reboot(power, message->reboot_mode);
        break;
    case PowerMessageTypeGetInfo:
        vexo_check(message->info != nullptr);
        *message->info = power->info;
        break;
    case PowerMessageTypeIsUsbConnected:
        vexo_check(message->bool_param != nullptr);
        *message->bool_param = power->state.usb_connected;
        break;
    case PowerMessageTypeIsBatteryReady:
        vexo_check(message->bool_param != nullptr);
        *message->bool_param = power->state.battery_ready;
        break;
    case PowerMessageTypeChargeEnable:
        vexo_check(message->bool_param != nullptr);
        // Here bool_param is an input, unlike in the two queries above. The stored value lasts
        // until the next successful power_update, which replaces it with what the charger reports.
        power->charger_enabled = *message->bool_param;
        if(power->state.charger_alive) {
            bq25798_charge_enable(kCharger, power->charger_enabled);
        }
        break;
    case PowerMessageTypeSetChargeCurrent:
        vexo_check(message->int_param != nullptr);
        power->charger_current_limit = static_cast<uint32_t>(*message->int_param);
        if(power->state.charger_alive) {
            bq25798_set_charge_current_limit(kCharger, static_cast<uint16_t>(power->charger_current_limit));
        }
        break;
    case PowerMessageTypePdGetInfo:
        vexo_check(message->pd_info != nullptr);
        *message->pd_info = power->pd_info;
        break;
    case PowerMessageTypePdRequest:
        // Dropped without an error unless a battery is present and PD has been started.
        if(power->state.battery_ready && power->state.pd_initialized) {
            power_usb_pd_request_power(power->usb_pd, message->pd_mode.voltage, 0);
        }
        break;
    case PowerMessageTypeLoadBatCal:
        vexo_check(message->text != nullptr);
        load_bat_cal(power, message->text);
        break;
    case PowerMessageTypeUsbPdUpdate:
        power_apply_usb_pd_update(power, message->pd_mode.voltage, message->pd_mode.current);
        break;
    default:
        vexo_crash("Unknown power message");
    }
}
