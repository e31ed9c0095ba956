/*
 * Turns one power reading into the label texts and log letters, without drawing or logging
 * anything. format_figures restores the charger status from its raw bytes, takes the state word
 * and temperature flag from the helpers, and sets them beside the scaled figures.
 */
#include "power_test_figures.h"

#include <bq25798.h>

#include <cstdio>
#include <cstring>

namespace power_test {

namespace {

const char* state_text(const PowerInfo& info, const Bq25798ChargerStatus& status) {
    // The service's own flag comes first: when it says not charging, the charger's status field is
    // ignored.
    if (!info.is_charging) return "Idle";
    switch (status.chg_stat) {
    case Bq25798ChargerStatusChargeStatTrickle:
        return "Tr chrg";
    case Bq25798ChargerStatusChargeStatPre:
        return "Prechrg";
    case Bq25798ChargerStatusChargeStatFast:
        return "Fast chrg";
    case Bq25798ChargerStatusChargeStatTaper:
        return "Tap chrg";
    case Bq25798ChargerStatusChargeStatTopOff:
        return "TopOff chrg";
    default:
        return info.is_full_charged ? "Chrgd" : "Chrg";
    }
}

const char* temperature_flag(const Bq25798ChargerStatus& status) {
    // Several bits may be set at once, and the first match wins: warm and hot together give "W".
    if (status.ts_cold_stat) return "-";
    if (status.ts_cool_stat) return "C";
    if (status.ts_warm_stat) return "W";
    if (status.ts_hot_stat) return "H";
    return "";
}

} // namespace

Figures format_figures(const PowerInfo& info, float battery_celsius) {
    static_assert(sizeof(Bq25798ChargerStatus) == sizeof(info.debug.status));
    Bq25798ChargerStatus status;
    // Copying the bytes avoids reading the array through a pointer of another type; the assertion
    // above keeps both sizes equal.
    std::memcpy(&status, info.debug.status, sizeof(status));

    const char* state = state_text(info, status);
    const char* flag = temperature_flag(status);
    // Scales thousandths to whole units: 3876 becomes 3.876 and prints as 3.88.
    const double battery_v = info.voltage_battery / 1000.0;
    const double usb_v = info.voltage_usb / 1000.0;
    char text[160];
    Figures figures;
    std::snprintf(text, sizeof(text), "%s %u%% %s%s\nB%.2fV U%.2fV %.2fC", state, unsigned{info.charge}, flag, "",
                  battery_v, usb_v, static_cast<double>(battery_celsius));
    figures.front = text;
    std::snprintf(text, sizeof(text), "%s %u%% %s%s\n\nBAT: %.2fV %.2fA %.2fC\n\nUSB: %.2fV %.2fA", state,
                  unsigned{info.charge}, flag, "", battery_v, info.current_battery / 1000.0,
                  static_cast<double>(battery_celsius), usb_v, info.current_usb / 1000.0);
    figures.back = text;
    if (status.treg_stat) figures.log_letters += 'r';
    if (status.prechg_timer_stat) figures.log_letters += 'p';
    if (status.trichg_timer_stat) figures.log_letters += 't';
    if (status.chg_timer_stat) figures.log_letters += 'c';
    return figures;
}

} // namespace power_test
