// The power test's texts from one reading: the charger's state and temperature flags, the log
// letters and both label layouts.

#include <power_test_figures.h>

#include <bq25798.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds a reading with fixed figures, so the cases differ only in the two flags and the status.
// 3876 and 5012 are picked up by the layout test as 3.88, rounded up, and 5.01, rounded down.
PowerInfo reading(bool charging, bool full, const Bq25798ChargerStatus& status) {
    PowerInfo info{};
    info.is_charging = charging;
    info.is_full_charged = full;
    info.charge = 57;
    info.voltage_battery = 3876.0f;
    info.voltage_usb = 5012.0f;
    info.current_battery = -250;
    info.current_usb = 1500;
    std::memcpy(info.debug.status, &status, sizeof(status));
    return info;
}

std::string first_line(const std::string& text) {
    // Without a newline find gives npos, and substr then returns the whole text.
    return text.substr(0, text.find('\n'));
}

TEST(PowerTestFigures, StateAndTemperatureFlag) {
    struct Case {
        bool charging;
        bool full;
        uint8_t chg_stat;
        uint8_t ts; // bits: 1 hot, 2 warm, 4 cool, 8 cold
        const char* line;
    };
    // The first two rows show that "Idle" wins over both the charger's status and the full flag.
    // The trailing space is part of the expected line: it stands before the flag, which is empty
    // there.
    const Case cases[] = {
        {false, false, Bq25798ChargerStatusChargeStatFast, 0, "Idle 57% "},
        {false, true, Bq25798ChargerStatusChargeStatTermination, 0, "Idle 57% "},
        {true, false, Bq25798ChargerStatusChargeStatTrickle, 0, "Tr chrg 57% "},
        {true, false, Bq25798ChargerStatusChargeStatPre, 0, "Prechrg 57% "},
        {true, false, Bq25798ChargerStatusChargeStatFast, 0, "Fast chrg 57% "},
        {true, false, Bq25798ChargerStatusChargeStatTaper, 0, "Tap chrg 57% "},
        {true, false, Bq25798ChargerStatusChargeStatTopOff, 0, "TopOff chrg 57% "},
        {true, true, Bq25798ChargerStatusChargeStatTermination, 0, "Chrgd 57% "},
        {true, false, Bq25798ChargerStatusChargeStatNot, 0, "Chrg 57% "},
        // Cold wins over everything, then cool, warm, hot.
        {false, false, 0, 0xF, "Idle 57% -"},
        {false, false, 0, 0x7, "Idle 57% C"},
        {false, false, 0, 0x3, "Idle 57% W"},
        {false, false, 0, 0x1, "Idle 57% H"},
    };
    for (const Case& c : cases) {
        Bq25798ChargerStatus status{};
        status.chg_stat = c.chg_stat & 7;
        // Spreads the row's bits over the four flags. 0x7 sets hot, warm and cool but not cold, so
        // the expected flag is "C".
        status.ts_hot_stat = c.ts & 1;
        status.ts_warm_stat = (c.ts >> 1) & 1;
        status.ts_cool_stat = (c.ts >> 2) & 1;
        status.ts_cold_stat = (c.ts >> 3) & 1;
        const power_test::Figures figures = power_test::format_figures(reading(c.charging, c.full, status), 21.5f);
        // chg_stat is a uint8_t, which a stream would print as a character; int shows its number.
        EXPECT_EQ(first_line(figures.front), c.line) << "charging " << c.charging << " stat " << int{c.chg_stat};
        EXPECT_EQ(first_line(figures.back), c.line) << "charging " << c.charging << " stat " << int{c.chg_stat};
    }
}

TEST(PowerTestFigures, BothLayouts) {
    // The empty braces give a zeroed status: no temperature flag and no log letters.
    const power_test::Figures figures = power_test::format_figures(reading(false, false, {}), 21.5f);
    EXPECT_EQ(figures.front, "Idle 57% \nB3.88V U5.01V 21.50C");
    // The sign of the current is kept: -250 becomes -0.25A, while 1500 becomes 1.50A.
    EXPECT_EQ(figures.back, "Idle 57% \n\nBAT: 3.88V -0.25A 21.50C\n\nUSB: 5.01V 1.50A");
    EXPECT_EQ(figures.log_letters, "");
}

TEST(PowerTestFigures, ChargerReportsGiveLogLetters) {
    Bq25798ChargerStatus status{};
    status.treg_stat = 1;
    status.chg_timer_stat = 1;
    // The letters follow the order of the checks in format_figures, which is r, p, t, c.
    EXPECT_EQ(power_test::format_figures(reading(true, false, status), 0).log_letters, "rc");
    // Clears the two bits set before, or "r" and "c" would show up in the second result too.
    status = {};
    status.prechg_timer_stat = 1;
    status.trichg_timer_stat = 1;
    EXPECT_EQ(power_test::format_figures(reading(true, false, status), 0).log_letters, "pt");
}

} // namespace
