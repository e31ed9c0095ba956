// The battery's filters and states, reading by reading: the state table, the thresholds' gap, the
// voltage filter's and the charge filter's step responses, and the events in their order.

#include "power_battery.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

class PowerBatteryTest : public ::testing::Test {
protected:
    void SetUp() override { power_battery_init(&battery_); }

    static void record(PowerEventType event, void* context) {
        static_cast<std::vector<PowerEventType>*>(context)->push_back(event);
    }

    std::vector<PowerEventType> read(uint16_t voltage, int32_t current, bool charging) {
        std::vector<PowerEventType> events;
        const PowerBatteryReading reading = {voltage, current, charging};
        power_battery_filter(&battery_, power_get_crude_calibration(), &reading, record, &events);
        return events;
    }

    std::vector<PowerEventType> settle_state() {
        std::vector<PowerEventType> events;
        power_battery_update_state(&battery_, record, &events);
        return events;
    }

    PowerBattery battery_{};
};

using Events = std::vector<PowerEventType>;

TEST_F(PowerBatteryTest, StateTable) {
    const struct {
        PowerBatteryState from;
        uint8_t charge;
        bool charging;
        PowerBatteryState to;
    } cases[] = {
        {PowerBatteryStateNormal, 12, false, PowerBatteryStateNormal},
        {PowerBatteryStateNormal, 11, false, PowerBatteryStateLow},
        {PowerBatteryStateNormal, 2, false, PowerBatteryStateLow},
        {PowerBatteryStateNormal, 1, false, PowerBatteryStateCritical},
        {PowerBatteryStateNormal, 0, false, PowerBatteryStateCritical},
        {PowerBatteryStateNormal, 0, true, PowerBatteryStateNormal},
        {PowerBatteryStateLow, 19, false, PowerBatteryStateNormal},
        {PowerBatteryStateLow, 18, false, PowerBatteryStateLow},
        {PowerBatteryStateLow, 2, false, PowerBatteryStateLow},
        {PowerBatteryStateLow, 1, false, PowerBatteryStateCritical},
        {PowerBatteryStateLow, 5, true, PowerBatteryStateNormal},
        {PowerBatteryStateCritical, 19, false, PowerBatteryStateNormal},
        {PowerBatteryStateCritical, 18, false, PowerBatteryStateLow},
        {PowerBatteryStateCritical, 9, false, PowerBatteryStateLow},
        {PowerBatteryStateCritical, 8, false, PowerBatteryStateCritical},
        {PowerBatteryStateCritical, 0, false, PowerBatteryStateCritical},
        {PowerBatteryStateCritical, 0, true, PowerBatteryStateNormal},
    };
    const PowerEventType starts[] = {
        PowerEventBatteryNormalStart, PowerEventBatteryLowStart, PowerEventBatteryCriticalStart};
    const PowerEventType stops[] = {
        PowerEventBatteryNormalStop, PowerEventBatteryLowStop, PowerEventBatteryCriticalStop};
    for(const auto& c : cases) {
        battery_.state = c.from;
        battery_.charge = c.charge;
        battery_.is_charging = c.charging;
        const Events events = settle_state();
        EXPECT_EQ(battery_.state, c.to) << power_battery_state_name(c.from) << " at " << int(c.charge);
        const Events expected = c.from == c.to ? Events{} : Events{stops[c.from], starts[c.to]};
        EXPECT_EQ(events, expected) << power_battery_state_name(c.from) << " at " << int(c.charge);
    }
}

TEST_F(PowerBatteryTest, FallingAndRisingThroughTheThresholdsWithALogLine) {
    LogCapture log;
    const struct {
        uint8_t charge;
        Events events;
    } steps[] = {
        {13, {}},
        {12, {}},
        {11, {PowerEventBatteryNormalStop, PowerEventBatteryLowStart}},
        {15, {}},
        {18, {}},
        {19, {PowerEventBatteryLowStop, PowerEventBatteryNormalStart}},
    };
    for(const auto& step : steps) {
        battery_.charge = step.charge;
        EXPECT_EQ(settle_state(), step.events) << int(step.charge);
    }
    EXPECT_TRUE(log.contains("[D][Power] \033[0mBattery state transition: Normal -> Low")) << log.text();
    EXPECT_TRUE(log.contains("Battery state transition: Low -> Normal"));
}

TEST_F(PowerBatteryTest, StateNamesIncludeUnknown) {
    EXPECT_STREQ(power_battery_state_name(PowerBatteryStateCritical), "Critical");
    EXPECT_STREQ(power_battery_state_name(static_cast<PowerBatteryState>(7)), "Unknown");
}

TEST_F(PowerBatteryTest, VoltageStepResponse) {
    // Readings below 2500 mV (no battery, or the first one) are taken as they come.
    read(0, 0, false);
    EXPECT_FLOAT_EQ(battery_.voltage, 0.0f);
    read(2000, 0, false);
    EXPECT_FLOAT_EQ(battery_.voltage, 2000.0f);
    read(3700, 0, false);
    EXPECT_FLOAT_EQ(battery_.voltage, 3700.0f);
    // Then a step to 4000 mV closes a tenth of the gap each second.
    for(int n = 1; n <= 30; n++) {
        read(4000, 0, false);
        EXPECT_NEAR(battery_.voltage, 4000.0 - 300.0 * std::pow(0.9, n), 0.05) << n;
    }
    // And a drop to nothing does not pull it below the floor at once.
    read(0, 0, false);
    EXPECT_NEAR(battery_.voltage, 0.9 * (4000.0 - 300.0 * std::pow(0.9, 30)), 0.05);
}

TEST_F(PowerBatteryTest, TheFirstReadingIsToldEvenAtZeroPercent) {
    // The charge starts at 0 before any reading; an empty battery's first reading is still news.
    EXPECT_EQ(read(3000, 0, false), Events{PowerEventChargeAmountUpdate});
    EXPECT_EQ(battery_.charge, 0);
    EXPECT_EQ(read(3000, 0, false), Events{});
}

TEST_F(PowerBatteryTest, ChargeStepResponseFollowsOnlyTheCurrentsDirection) {
    // 3709 mV at rest is 45 %; the first reading is taken as it is.
    EXPECT_EQ(read(3709, 0, false), Events{PowerEventChargeAmountUpdate});
    EXPECT_FLOAT_EQ(battery_.charge_last, 45.0f);
    EXPECT_EQ(battery_.charge, 45);

    // Charging at 1500 mA with 3979 mV looks up 60 %: a twentieth of the gap each second.
    Events seen;
    for(int n = 1; n <= 40; n++) {
        const Events events = read(3979, 1500, true);
        seen.insert(seen.end(), events.begin(), events.end());
        const double expected = 60.0 - 15.0 * std::pow(0.95, n);
        EXPECT_NEAR(battery_.charge_last, expected, 0.01) << n;
        EXPECT_EQ(battery_.charge, static_cast<uint8_t>(std::lround(expected))) << n;
    }
    // The charging flag changed once; the rounded charge went 45 -> 58 through every whole value.
    EXPECT_EQ(seen.front(), PowerEventChargingStateUpdate);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), PowerEventChargeAmountUpdate), 58 - 45);
    EXPECT_EQ(battery_.charge, 58);

    const float held = battery_.charge_last;
    // While charging a lower raw charge (20 % at 3485 mV) is ignored ...
    EXPECT_EQ(read(3485, 1500, true), Events{});
    EXPECT_FLOAT_EQ(battery_.charge_last, held);
    // ... and while discharging a higher one (100 %) is too; only the charging flag changes.
    EXPECT_EQ(read(4200, -100, false), Events{PowerEventChargingStateUpdate});
    EXPECT_FLOAT_EQ(battery_.charge_last, held);
    // At 0 mA a lower raw charge pulls the value down.
    read(3475, 0, false);
    EXPECT_NEAR(battery_.charge_last, 0.95 * held + 0.05 * 20, 0.001);
}

TEST_F(PowerBatteryTest, ChargingRaisesTheStateToNormalAtTheNextEvaluation) {
    battery_.state = PowerBatteryStateCritical;
    read(3026, 0, false); // 0 %
    EXPECT_EQ(settle_state(), Events{});
    EXPECT_EQ(read(3036, 500, true), Events{PowerEventChargingStateUpdate});
    EXPECT_EQ(settle_state(), (Events{PowerEventBatteryCriticalStop, PowerEventBatteryNormalStart}));
}

} // namespace
