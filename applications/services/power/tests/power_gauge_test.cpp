// The gauge: lookups in the built-in table, the band a current falls in, and calibration files
// accepted and refused.

#include "power_gauge.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct LookupCase {
    uint16_t voltage;
    int16_t current;
    uint8_t charge;
    int32_t looked_up; // mV after the charging adjustment
    int32_t band;
    bool out_of_range;
};

TEST(PowerGaugeTest, BuiltInTableLookups) {
    LogCapture log;
    const LookupCase cases[] = {
        {3709, 0, 45, 3709, 10, false},
        {3700, 0, 45, 3700, 10, false},     // 3709 is nearer than 3663
        {4200, 0, 100, 4200, 10, false},    // above the top point
        {2900, 0, 0, 2900, 10, false},      // below the bottom point
        {3709, 2, 45, 3699, 10, false},     // charging: looked up 10 mV lower
        {3709, 1, 45, 3709, 10, false},     // 1 mA is not yet charging
        {3000, -5000, 20, 3000, 0, true},   // beyond the range: the outermost curve
        {4000, 5000, 50, 4000 - 10, 20, true},
        {3034, -3000, 20, 3034, 0, false},  // the edge of the range is still in it
        {3709, 150, 40, 3699, 11, false},   // 10.5 bands round up
        {3709, -150, 45, 3709, 10, false},  // and so do 9.5 bands (halves away from zero)
        {3709, -450, 50, 3709, 9, false},   // band 9 holds 3718 mV at 50 %
        {3777, 600, 45, 3767, 12, false},   // an interpolated band (+600 mA) holds 3767 mV at 45 %
    };
    for(const LookupCase& c : cases) {
        PowerBatLookup details{};
        const uint8_t charge = power_get_battery_charge_ex(power_get_crude_calibration(), c.voltage, c.current, &details);
        EXPECT_EQ(charge, c.charge) << c.voltage << " mV " << c.current << " mA";
        EXPECT_EQ(details.voltage, c.looked_up) << c.voltage << " mV " << c.current << " mA";
        EXPECT_EQ(details.band, c.band) << c.voltage << " mV " << c.current << " mA";
        EXPECT_EQ(details.out_of_range, c.out_of_range) << c.voltage << " mV " << c.current << " mA";
    }
    EXPECT_TRUE(log.contains("3000mV, -5000mA => 20% (18%..22%), Ibkt=0 (out of range), \xCE\x94mV=34"));
    EXPECT_TRUE(log.contains("3709mV, 0mA => 45% (40%..49%), Ibkt=10, \xCE\x94mV=0"));
}

// Every measured point reads back as its own percentage, so the encoding of the table (two
// 16-bit points, signed steps, two 16-bit points) holds together.
TEST(PowerGaugeTest, MeasuredCurvesReadBackPointByPoint) {
    const struct {
        int16_t current;
        std::vector<uint16_t> points;
    } rows[] = {
        {-3000, {2643, 2738, 2849, 2956, 3034, 3094, 3141, 3190, 3239, 3288, 3336, 3384, 3419, 3472, 3512, 3560,
                    3609, 3649, 3678, 3705, 3893}},
        {-1500, {2832, 2998, 3099, 3191, 3265, 3326, 3372, 3422, 3471, 3521, 3570, 3619, 3662, 3709, 3750, 3802,
                    3852, 3892, 3916, 3937, 4063}},
        {0, {3026, 3251, 3338, 3412, 3475, 3530, 3573, 3619, 3663, 3709, 3755, 3801, 3845, 3884, 3924, 3974, 4020,
                4056, 4076, 4094, 4173}},
        // Charging bands: the lookup takes 10 mV off, so ask 10 mV higher.
        {1500, {3237, 3508, 3578, 3627, 3674, 3718, 3754, 3789, 3824, 3863, 3902, 3941, 3979, 4009, 4043, 4084,
                   4123, 4153, 4167, 4186, 4233}},
        {3000, {3443, 3747, 3797, 3817, 3843, 3869, 3895, 3914, 3935, 3960, 3990, 4018, 4042, 4063, 4087, 4114,
                   4143, 4161, 4170, 4192, 4223}},
    };
    for(const auto& row : rows) {
        for(size_t i = 0; i < row.points.size(); i++) {
            PowerBatLookup details{};
            EXPECT_EQ(power_get_battery_charge_ex(power_get_crude_calibration(), row.points[i], row.current, &details),
                i * 5)
                << row.current << " mA, point " << i;
            EXPECT_EQ(details.difference, 0) << row.current << " mA, point " << i;
        }
    }
}

// Interpolated bands lie between their measured neighbours: no point of a band is below the
// band under it or above the band over it (the curves rise with the current).
TEST(PowerGaugeTest, InterpolatedBandsLieBetweenTheirNeighbours) {
    const PowerBatCalibration* cal = power_get_crude_calibration();
    ASSERT_EQ(cal->percent_points, 21);
    ASSERT_EQ(cal->current_points, 21);
    // A voltage a little above a band's point k reads as k there; in the next band up (higher
    // voltages) the same voltage must read as k or less.
    for(int band = 0; band + 1 < 21; band++) {
        const int16_t current = static_cast<int16_t>((band - 10) * 300);
        const int16_t next_current = static_cast<int16_t>((band - 9) * 300);
        for(uint16_t mv = 2600; mv <= 4250; mv += 25) {
            const uint8_t here = power_get_battery_charge(cal, static_cast<uint16_t>(mv + (current > 1 ? 10 : 0)), current);
            const uint8_t above =
                power_get_battery_charge(cal, static_cast<uint16_t>(mv + (next_current > 1 ? 10 : 0)), next_current);
            EXPECT_LE(above, here) << "band " << band << " at " << mv << " mV";
        }
    }
}

// A calibration file: header, then `curves` as given, then `extra` bytes.
std::vector<uint8_t> file_bytes(uint16_t points, uint16_t curves, const std::vector<uint8_t>& body,
    uint8_t version = 0, uint16_t range = 3000, const char* signature = "zunbcal") {
    std::vector<uint8_t> bytes(signature, signature + 7);
    bytes.push_back(version);
    for(uint16_t field : {uint16_t{5}, range, points, curves}) {
        bytes.push_back(static_cast<uint8_t>(field));
        bytes.push_back(static_cast<uint8_t>(field >> 8));
    }
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

std::vector<uint8_t> crude_curves() {
    const PowerBatCalibration* cal = power_get_crude_calibration();
    return {cal->curves, cal->curves + 21 * 25};
}

TEST(PowerGaugeTest, FileWithTheBuiltInCurvesLooksUpTheSame) {
    LogCapture log;
    std::vector<uint8_t> bytes = file_bytes(21, 21, crude_curves());
    bytes.push_back(0xEE); // bytes after the curves are ignored
    PowerBatCalibration* cal = power_bat_cal_parse("/x.bat_cal", bytes.data(), bytes.size());
    ASSERT_NE(cal, nullptr);
    EXPECT_FALSE(cal->is_in_flash);
    EXPECT_EQ(cal->tolerance, 5);
    EXPECT_TRUE(log.contains("Loaded cal: -3000mA<=I<=3000mA, Istep=285mA, %step=4%, tol=+/-5%")) << log.text();
    for(int16_t current : {-4000, -1500, 0, 2, 700, 3000}) {
        for(uint16_t mv = 2600; mv <= 4300; mv += 7) {
            EXPECT_EQ(power_get_battery_charge(cal, mv, current),
                power_get_battery_charge(power_get_crude_calibration(), mv, current));
        }
    }
    power_bat_cal_free(cal);
    power_bat_cal_free(const_cast<PowerBatCalibration*>(power_get_crude_calibration())); // left alone
    EXPECT_EQ(power_get_battery_charge(power_get_crude_calibration(), 3709, 0), 45);
}

TEST(PowerGaugeTest, SmallestTableAndTies) {
    // Four points, one curve: 3000, 3100, 3200, 3300 mV at 0, 33, 66, 100 %.
    const std::vector<uint8_t> curve = {0xB8, 0x0B, 0x1C, 0x0C, 0x80, 0x0C, 0xE4, 0x0C};
    const std::vector<uint8_t> bytes = file_bytes(4, 1, curve);
    PowerBatCalibration* cal = power_bat_cal_parse("/small", bytes.data(), bytes.size());
    ASSERT_NE(cal, nullptr);
    const struct {
        uint16_t voltage;
        int16_t current;
        uint8_t charge;
    } cases[] = {
        {3149, 0, 33},
        {3150, 0, 33},     // as near to 3100 as to 3200: the first point wins
        {3151, 0, 66},
        {3290, -20000, 100}, // one curve serves every current
        {3260, 20000, 66},   // charging: 3250, as near to 3200 as to 3300
    };
    for(const auto& c : cases) {
        EXPECT_EQ(power_get_battery_charge(cal, c.voltage, c.current), c.charge) << c.voltage << " mV";
    }
    power_bat_cal_free(cal);
}

TEST(PowerGaugeTest, FilesThatAreRefused) {
    const std::vector<uint8_t> good = file_bytes(21, 21, crude_curves());
    std::vector<uint8_t> huge_body(200 * 104, 0);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"empty", {}, "Incomplete header: /f"},
        {"short header", {good.begin(), good.begin() + 15}, "Incomplete header: /f"},
        {"signature", file_bytes(21, 21, crude_curves(), 0, 3000, "zunbcaL"), "Signature mismatch: /f"},
        {"version", file_bytes(21, 21, crude_curves(), 1), "Unsupported version: /f declares 1, we only support 0"},
        {"short curves", {good.begin(), good.end() - 1}, "Incomplete curves: /f"},
        {"header only", {good.begin(), good.begin() + 16}, "Incomplete curves: /f"},
        {"three points", file_bytes(3, 1, std::vector<uint8_t>(7, 0)), "Unusable table: /f declares 3 points, 1 curves"},
        {"one point", file_bytes(1, 1, std::vector<uint8_t>(5, 0)), "Unusable table: /f declares 1 points"},
        {"no curves", file_bytes(21, 0, {}), "Unusable table: /f declares 21 points, 0 curves"},
        {"no current range", file_bytes(4, 1, std::vector<uint8_t>(8, 0), 0, 0), "Unusable table: /f"},
        {"too large", file_bytes(100, 200, huge_body), "Table too large: /f declares 100 points, 200 curves"},
        {"largest counts", file_bytes(65535, 65535, {}), "Table too large: /f"},
    };
    for(const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(power_bat_cal_parse("/f", c.bytes.data(), c.bytes.size()), nullptr) << c.name;
        EXPECT_TRUE(log.contains(c.message)) << c.name << ": " << log.text();
        EXPECT_TRUE(log.contains("[E][PowerSoc]")) << c.name;
    }
}

} // namespace
