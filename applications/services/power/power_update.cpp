// What the service does on its own: the once-a-second reading of the charger and the charger's
// interrupt.

#include "power_private.h"

#include "bq25798.h"

#include <core/log.h>
#include <core/semaphore.h>
#include <core/state.h>

#include <cstring>

namespace {

// Keeps the service's picture of the charger current, by a reading each second and by the
// charger's interrupt. A reading goes through the battery filter with the loaded calibration into
// PowerInfo, which is then set as the shared info state. Both paths compare the bus state with the
// same usb_connected flag, so one change gives one event. The first reading that shows the battery
// past pre-charge also starts USB PD.
VexoHalI2cBusHandle* const kCharger = &vexo_hal_i2c_handle_1;

struct Readings {
    Bq25798ChargerStatus status;
    Bq25798ChargerFault fault;
    Bq25798AdcValues adc;
    bool charge_enabled;
};

// Stops at the first failed read, and the caller then discards the whole set. The last call
// returns the setting itself, not success, so the comma expression forces true: charging being
// disabled must not count as a failed read.
bool read_charger(Readings* out) {
    return bq25798_get_charger_status(kCharger, &out->status) && bq25798_get_charger_fault(kCharger, &out->fault) &&
           bq25798_get_adc_values(kCharger, &out->adc) && ((out->charge_enabled = bq25798_is_charge_enabled(kCharger)), true);
}

// Termination falls to the default: a full battery is no longer charging, although may_start_pd
// accepts that state.
bool is_charging(uint8_t charge_state) {
    switch(charge_state) {
    case Bq25798ChargerStatusChargeStatTrickle:
    case Bq25798ChargerStatusChargeStatPre:
    case Bq25798ChargerStatusChargeStatFast:
    case Bq25798ChargerStatusChargeStatTaper:
    case Bq25798ChargerStatusChargeStatTopOff:
        return true;
    default:
        return false;
    }
}

// USB PD waits until the charger has left trickle and pre-charge: a deeply discharged battery
// must not be asked to carry the contract changes.
bool may_start_pd(uint8_t charge_state) {
    return charge_state == Bq25798ChargerStatusChargeStatFast || charge_state == Bq25798ChargerStatusChargeStatTaper ||
           charge_state == Bq25798ChargerStatusChargeStatTopOff ||
           charge_state == Bq25798ChargerStatusChargeStatTermination;
}

// Adapts power_publish to the callback shape of the battery code, which hands back the Power
// pointer as context.
void publish_event(PowerEventType event, void* context) {
    power_publish(static_cast<Power*>(context), event);
}

struct FlagName {
    uint32_t flag;
    const char* name;
};

// Used only for the debug log. Several flags can be set in one interrupt, so each entry is tested
// by its own mask.
constexpr FlagName kFlagNames[] = {
    {Bq25798ChargerFlagVbusPresent, "Vbus present"},
    {Bq25798ChargerFlagAC1Present, "AC1 present"},
    {Bq25798ChargerFlagAC2Present, "AC2 present"},
    {Bq25798ChargerFlagPowerGood, "Power good"},
    {Bq25798ChargerFlagPoorSrc, "Poor source"},
    {Bq25798ChargerFlagWd, "Watchdog"},
    {Bq25798ChargerFlagVindpmVotg, "VINDPM/VOTG"},
    {Bq25798ChargerFlagIindpmIotg, "IINDPM/IOTG"},
    {Bq25798ChargerFlagBC12Done, "BC1.2 done"},
    {Bq25798ChargerFlagVbatPresent, "Vbat present"},
    {Bq25798ChargerFlagThermReg, "Thermal regulation"},
    {Bq25798ChargerFlagVbusStatus, "Vbus status"},
    {Bq25798ChargerFlagICOStatus, "ICO status"},
    {Bq25798ChargerFlagChargeStatus, "Charge status"},
    {Bq25798ChargerFlagTopOffTmr, "Top-off timer"},
    {Bq25798ChargerFlagPreChgTmr, "Pre-charge timer"},
    {Bq25798ChargerFlagTrickleChgTmr, "Trickle charge timer"},
    {Bq25798ChargerFlagFastChgTmr, "Fast charge timer"},
    {Bq25798ChargerFlagVsysMinReg, "VSYSMIN regulation"},
    {Bq25798ChargerFlagAdcDone, "ADC done"},
    {Bq25798ChargerFlagDpDmDone, "D+/D- done"},
    {Bq25798ChargerFlagTsHot, "TS hot"},
    {Bq25798ChargerFlagTsWarm, "TS warm"},
    {Bq25798ChargerFlagTsCool, "TS cool"},
    {Bq25798ChargerFlagTsCold, "TS cold"},
    {Bq25798ChargerFlagVbatOtgLow, "Vbat too low for OTG"},
};

} // namespace

// The order matters: the filter must run before PowerInfo is filled, since voltage and charge come
// from its result, and the battery state is updated last, after the new info has been set.
extern "C" void power_update(void* context) {
    auto* power = static_cast<Power*>(context);
    // A charger that was absent at start stays unread; the service runs on without it.
    if(!power->state.charger_alive) {
        return;
    }
    Readings r{};
    if(!read_charger(&r)) {
        // A device fault, not a broken invariant: keep the last values and try again next second.
        if(!power->charger_read_failing) {
            VEXO_LOG_E(POWER_TAG, "Charger read failed, keeping the last values");
            power->charger_read_failing = true;
        }
        return;
    }
    if(power->charger_read_failing) {
        VEXO_LOG_I(POWER_TAG, "Charger read recovered");
        power->charger_read_failing = false;
    }
    // The sizes are those of the destination, so the charger's structs must be at least as large
    // as the debug arrays.
    memcpy(power->info.debug.status, &r.status, sizeof(power->info.debug.status));
    memcpy(power->info.debug.fault, &r.fault, sizeof(power->info.debug.fault));
    // The charger's own setting wins over the last request, so a change made by the chip shows up
    // in the info.
    power->charger_enabled = r.charge_enabled;

    // A pending request for shipping mode is held until a reading shows the bus without power.
    if(power->shipping_mode_wait && !r.status.vbus_present) {
        VEXO_LOG_I(POWER_TAG, "Entering shipping mode...");
        // Once: a charger that refuses is reported, not asked again every second.
        power->shipping_mode_wait = false;
        power_shutdown_to_ship_mode(power);
    }

    const bool battery = r.status.vbat_present_stat;
    // Events mark changes only. A battery that stays present matches neither branch, and the flag
    // is updated before the event goes out.
    if(battery && !power->state.battery_ready) {
        power->state.battery_ready = true;
        power_publish(power, PowerEventBatteryPresent);
        VEXO_LOG_I(POWER_TAG, "Battery is ready");
    } else if(!battery && power->state.battery_ready) {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        VEXO_LOG_I(POWER_TAG, "Battery is not present");
    }
    // Whichever of this reading and the charger's interrupt sees a change of the bus first
    // announces it; the other then finds nothing changed.
    if(r.status.vbus_present != power->state.usb_connected) {
        power->state.usb_connected = r.status.vbus_present;
        power_publish(power, PowerEventUsbConnectionStateUpdate);
    }

    const PowerBatteryReading reading = {r.adc.bat_v, r.adc.bat_i, is_charging(r.status.chg_stat)};
    // Events raised while filtering come back through publish_event, with power as their context.
    power_battery_filter(&power->battery, power->bat_cal, &reading, publish_event, power);

    PowerInfo& info = power->info;
    info.voltage_battery = power->battery.voltage;
    info.charge = power->battery.charge;
    // Full means that the charger has ended the charge, not that the gauge reads 100 percent.
    info.is_full_charged = r.status.chg_stat == Bq25798ChargerStatusChargeStatTermination;
    info.current_battery = r.adc.bat_i;
    info.current_usb = r.adc.usb_i;
    info.voltage_usb = r.adc.usb_v;
    info.temperature_charger = r.adc.temp_charger;
    info.temperature_battery = r.adc.temp_bat_pct;
    info.is_charging = power->battery.is_charging;
    // Both limits are the values the service has stored, not ones read back from the charger.
    info.charge_ilim_usb = power->input_current_limit;
    info.charge_ilim_battery = power->charger_current_limit;
    info.charge_enabled = power->charger_enabled;
    vexo_state_set(power->info_state, &info);

    if(may_start_pd(r.status.chg_stat) && !power->state.pd_initialized) {
        VEXO_LOG_I(POWER_TAG, "Initializing USB PD");
        // Besides preventing a second start, this flag lets power_handle_message pass on PD
        // requests and power_apply_usb_pd_update ask for 9 V.
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }

    power_battery_update_state(&power->battery, publish_event, power);
}

extern "C" void power_on_charger_interrupt(Power* power) {
    // Taken without waiting and before the charger check, so the signal is used up even when there
    // is no charger to read.
    vexo_semaphore_acquire(power->gpio_semaphore, 0);
    if(!power->state.charger_alive) {
        return;
    }
    uint32_t flags = 0;
    Bq25798ChargerStatus status{};
    if(!bq25798_get_charger_irq_flags(kCharger, &flags) || !bq25798_get_charger_status(kCharger, &status)) {
        VEXO_LOG_E(POWER_TAG, "Charger interrupt: read failed");
        return;
    }
    VEXO_LOG_D(POWER_TAG, "Charger Interrupt flags: %08lX", static_cast<unsigned long>(flags));
    for(const FlagName& name : kFlagNames) {
        if((flags & name.flag) != 0) {
            VEXO_LOG_D(POWER_TAG, "\t%s", name.name);
        }
    }
    // The flag says only that the bus changed; whether power is there now comes from the status
    // read after it.
    if((flags & Bq25798ChargerFlagVbusPresent) != 0) {
        const bool present = status.vbus_present;
        if(present) {
            // Written each time the bus appears, even if power_update has already announced the
            // connection, so the stored limit applies to the new supply.
            bq25798_set_input_current_limit(kCharger, static_cast<uint16_t>(power->input_current_limit));
        }
        if(present != power->state.usb_connected) {
            power->state.usb_connected = present;
            power_publish(power, PowerEventUsbConnectionStateUpdate);
        }
    }
    // Runs after every successful read, whichever flags were set, to keep on the measurements that
    // power_update reads.
    bq25798_adc_enable(kCharger, true);
}
