/*
 * Turns the power service's two snapshots into a flat sequence of named properties, passing each
 * value with its key parts and format to property_value_out. Both functions only read the
 * snapshot, and the fixed order of calls is the output order. They share one convention: `last` in
 * the context is false until just before the final property and true for that one, so a sink can
 * tell where the sequence ends. A property added at the end therefore has to take over that flag.
 */
#include "power_cli_properties.h"

#include <cstdio>

namespace {

struct FaultBit {
    const char* name;
    uint8_t reg; // 0: the first fault register, 1: the second
    uint8_t bit;
};

// Table order is output order. Bits 3, 1 and 0 of the second register have no entry and show up
// only in "fault_raw".
constexpr FaultBit kFaultBits[] = {
    {"IBAT_REG", 0, 7},
    {"VBUS_OVP", 0, 6},
    {"VBAT_OVP", 0, 5},
    {"IBUS_OCP", 0, 4},
    {"IBAT_OCP", 0, 3},
    {"CONV_OCP", 0, 2},
    {"VAC2_OVP", 0, 1},
    {"VAC1_OVP", 0, 0},
    {"VSYS_SHORT", 1, 7},
    {"VSYS_OVP", 1, 6},
    {"OTG_OVP", 1, 5},
    {"OTG_UVP", 1, 4},
    {"THERM_SHUT", 1, 2},
};

} // namespace

extern "C" void power_cli_info_properties(const PowerInfo* info, PropertyValueContext* ctx) {
    // Full wins over charging, so a snapshot with both flags set reads "charged".
    const char* state = info->is_full_charged ? "charged" : info->is_charging ? "charging" : "discharging";
    ctx->last = false;
    property_value_out(ctx, nullptr, 1, "state", state);
    // The number after the format counts the key parts that follow, here "BAT" and "level"; the
    // value comes after them. Values are cast because variable arguments must match the format
    // exactly and the fixed-width types need not be plain int.
    property_value_out(ctx, "%u%%", 2, "BAT", "level", static_cast<unsigned>(info->charge));
    property_value_out(ctx, "%.0f mV", 2, "BAT", "voltage", static_cast<double>(info->voltage_battery));
    property_value_out(ctx, "%d mA", 2, "BAT", "current", static_cast<int>(info->current_battery));
    property_value_out(ctx, "%.1fC", 2, "BAT", "NTC", static_cast<double>(info->temperature_battery));
    property_value_out(ctx, "%.0f mV", 2, "USB", "voltage", static_cast<double>(info->voltage_usb));
    property_value_out(ctx, "%u mA", 2, "USB", "current", static_cast<unsigned>(info->current_usb));
    property_value_out(ctx, "%u mA", 2, "USB", "current_limit", static_cast<unsigned>(info->charge_ilim_usb));
    property_value_out(ctx, "%u", 2, "charger", "enabled", static_cast<unsigned>(info->charge_enabled));
    property_value_out(ctx, "%u mA", 2, "charger", "current_limit", static_cast<unsigned>(info->charge_ilim_battery));
    property_value_out(ctx, "%.1fC", 2, "charger", "temperature", static_cast<double>(info->temperature_charger));
    const uint8_t* s = info->debug.status;
    property_value_out(ctx, "%02X, %02X, %02X, %02X, %02X", 2, "charger", "status_raw", s[0], s[1], s[2], s[3], s[4]);
    const uint8_t* f = info->debug.fault;
    property_value_out(ctx, "%02X, %02X", 2, "charger", "fault_raw", f[0], f[1]);
    for(const FaultBit& fault : kFaultBits) {
        // Compares addresses with the table's final element, so the flag stays right when entries
        // are added or removed.
        ctx->last = &fault == &kFaultBits[sizeof(kFaultBits) / sizeof(kFaultBits[0]) - 1];
        // With a second fault register of 0x04, THERM_SHUT gives (0x04 >> 2) & 1 = 1 and the other
        // entries of that register give 0.
        property_value_out(ctx, "%u", 3, "charger", "fault", fault.name, (f[fault.reg] >> fault.bit) & 1u);
    }
}

extern "C" void power_cli_pd_info_properties(const PowerPdInfo* info, PropertyValueContext* ctx) {
    ctx->last = false;
    property_value_out(ctx, "%u", 2, "PD", "cc_line", static_cast<unsigned>(info->cc_line));
    property_value_out(ctx, "%u mA", 2, "PD", "passive_current_limit", static_cast<unsigned>(info->passive_mode_current));
    property_value_out(ctx, "%u mV", 2, "PD", "voltage", static_cast<unsigned>(info->voltage_set));
    property_value_out(ctx, "%u mA", 2, "PD", "current", static_cast<unsigned>(info->current_max));
    property_value_out(ctx, "%u", 2, "PD", "mode_id", static_cast<unsigned>(info->cap_id));
    // Keeps the loop inside `cap`: a cap_number of 9 is still printed as 9, but only 7 entries are
    // listed.
    const unsigned count = info->cap_number < POWER_PD_CAP_COUNT ? info->cap_number : POWER_PD_CAP_COUNT;
    // Without capabilities the number itself is the final property.
    ctx->last = count == 0;
    property_value_out(ctx, "%u", 2, "PD", "capabilities_number", static_cast<unsigned>(info->cap_number));
    for(unsigned i = 0; i < count; i++) {
        const PowerPdCap& cap = info->cap[i];
        char name[16];
        // Named after the position in the source's list, not the index here, so the names can have
        // gaps.
        snprintf(name, sizeof name, "cap_%u", static_cast<unsigned>(cap.pdo_id));
        ctx->last = i + 1 == count;
        // Equal limits mark a fixed supply: 9000, 9000 and 3000 print as "FIX 9000 mV 3000 mA".
        if(cap.voltage_min == cap.voltage_max) {
            property_value_out(ctx, "FIX %u mV %u mA", 2, "PD", name, static_cast<unsigned>(cap.voltage_min),
                static_cast<unsigned>(cap.current_max));
        } else {
            property_value_out(ctx, "PPS %u-%u mV %u mA", 2, "PD", name, static_cast<unsigned>(cap.voltage_min),
                static_cast<unsigned>(cap.voltage_max), static_cast<unsigned>(cap.current_max));
        }
    }
}
