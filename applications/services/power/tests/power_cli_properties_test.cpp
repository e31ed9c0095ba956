// The "power" command's snapshots: every key in the command's order with its value text.

#include "power_cli_properties.h"

#include <core/string.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

// Records what the property writers emit, so a test can fill a snapshot struct, run the writer
// through collect and compare the result as one ordered list. A missing, extra, renamed or
// reordered key then fails the comparison. Keys and values are copied into strings here, so they
// outlive the buffers that collect frees.
struct Sink {
    Lines lines;
    int lasts = 0;
    bool last_was_final = false;
    static void out(const char* key, const char* value, bool last, void* context) {
        auto* sink = static_cast<Sink*>(context);
        sink->lines.emplace_back(key, value);
        // The count and the flag work together: lasts == 1 with last_was_final true means the end
        // was marked once, and on the final line.
        sink->lasts += last ? 1 : 0;
        sink->last_was_final = last;
    }
};

// The context points at the local sink and at two strings freed right after the call, so fill must
// finish its output before it returns and must not keep the pointer.
template <typename Fill>
Sink collect(Fill fill) {
    Sink sink;
    PropertyValueContext ctx{vexo_string_alloc(), vexo_string_alloc(), Sink::out, '.', false, &sink};
    fill(&ctx);
    vexo_string_free(ctx.key);
    vexo_string_free(ctx.value);
    return sink;
}

TEST(PowerCliPropertiesTest, InfoInTheCommandsOrder) {
    PowerInfo info{};
    info.is_charging = true;
    info.charge = 87;
    // 4012.6 is expected as 4013 and 5100.4 below as 5100, so voltages are rounded to the nearest
    // millivolt, not cut off.
    info.voltage_battery = 4012.6f;
    // Negative although is_charging is set: the state word follows the flag, not the sign of the
    // current.
    info.current_battery = -120;
    // 51.25 is exact in binary, so one decimal is a true tie; the expected 51.2 takes the even
    // digit.
    info.temperature_battery = 51.25f;
    info.voltage_usb = 5100.4f;
    info.current_usb = 430;
    info.charge_ilim_usb = 2000;
    info.charge_enabled = true;
    info.charge_ilim_battery = 1500;
    info.temperature_charger = 31.5f;
    // The last two bytes have five bits set between them, matching the five fault lines expected
    // as 1.
    info.debug = {{0x09, 0x63, 0x01, 0x00, 0xAB}, {0x81, 0x94}};
    const Sink sink = collect([&](PropertyValueContext* ctx) { power_cli_info_properties(&info, ctx); });
    const Lines expected = {
        {"state", "charging"},
        {"BAT.level", "87%"},
        {"BAT.voltage", "4013 mV"},
        {"BAT.current", "-120 mA"},
        {"BAT.NTC", "51.2C"},
        {"USB.voltage", "5100 mV"},
        {"USB.current", "430 mA"},
        {"USB.current_limit", "2000 mA"},
        {"charger.enabled", "1"},
        {"charger.current_limit", "1500 mA"},
        {"charger.temperature", "31.5C"},
        {"charger.status_raw", "09, 63, 01, 00, AB"},
        {"charger.fault_raw", "81, 94"},
        {"charger.fault.IBAT_REG", "1"},
        {"charger.fault.VBUS_OVP", "0"},
        {"charger.fault.VBAT_OVP", "0"},
        {"charger.fault.IBUS_OCP", "0"},
        {"charger.fault.IBAT_OCP", "0"},
        {"charger.fault.CONV_OCP", "0"},
        {"charger.fault.VAC2_OVP", "0"},
        {"charger.fault.VAC1_OVP", "1"},
        {"charger.fault.VSYS_SHORT", "1"},
        {"charger.fault.VSYS_OVP", "0"},
        {"charger.fault.OTG_OVP", "0"},
        {"charger.fault.OTG_UVP", "1"},
        {"charger.fault.THERM_SHUT", "1"},
    };
    EXPECT_EQ(sink.lines, expected);
    EXPECT_EQ(sink.lasts, 1);
    EXPECT_TRUE(sink.last_was_final);
}

TEST(PowerCliPropertiesTest, StateWords) {
    // The last case shows that full wins over charging: it reads "charged" even with the charging
    // flag off.
    const struct {
        bool charging;
        bool full;
        const char* state;
    } cases[] = {{false, false, "discharging"}, {true, false, "charging"}, {true, true, "charged"}, {false, true, "charged"}};
    for(const auto& c : cases) {
        PowerInfo info{};
        info.is_charging = c.charging;
        info.is_full_charged = c.full;
        const Sink sink = collect([&](PropertyValueContext* ctx) { power_cli_info_properties(&info, ctx); });
        EXPECT_EQ(sink.lines.front(), (std::pair<std::string, std::string>{"state", c.state}));
    }
}

TEST(PowerCliPropertiesTest, PdInfoWithFixedAndProgrammableSupplies) {
    PowerPdInfo info{};
    info.cc_line = 2;
    info.passive_mode_current = 3000;
    info.voltage_set = 9000;
    info.current_max = 2000;
    info.cap_id = 2;
    info.cap_number = 3;
    // Equal minimum and maximum voltages print as FIX with one voltage; the differing pair in
    // cap[2] prints as a PPS range.
    info.cap[0] = {5000, 5000, 3000, 1};
    info.cap[1] = {9000, 9000, 2000, 2};
    // The key number comes from the entry's last field, not its index, so index 2 is expected as
    // PD.cap_4.
    info.cap[2] = {3300, 11000, 3000, 4}; // the third object was one the sink skips
    const Sink sink = collect([&](PropertyValueContext* ctx) { power_cli_pd_info_properties(&info, ctx); });
    const Lines expected = {
        {"PD.cc_line", "2"},
        {"PD.passive_current_limit", "3000 mA"},
        {"PD.voltage", "9000 mV"},
        {"PD.current", "2000 mA"},
        {"PD.mode_id", "2"},
        {"PD.capabilities_number", "3"},
        {"PD.cap_1", "FIX 5000 mV 3000 mA"},
        {"PD.cap_2", "FIX 9000 mV 2000 mA"},
        {"PD.cap_4", "PPS 3300-11000 mV 3000 mA"},
    };
    EXPECT_EQ(sink.lines, expected);
    EXPECT_EQ(sink.lasts, 1);
    EXPECT_TRUE(sink.last_was_final);

    const PowerPdInfo none{};
    const Sink empty = collect([&](PropertyValueContext* ctx) { power_cli_pd_info_properties(&none, ctx); });
    // With cap_number 0 only the six fixed lines remain, so the end mark has to fall on the
    // capabilities count instead of on a capability.
    EXPECT_EQ(empty.lines.size(), 6u);
    EXPECT_TRUE(empty.last_was_final);
}

} // namespace
