// The light sensor: its formula alone, then the driver (through the hardware layer's names)
// against the board's sensor model, in one process over the board wire.

#include "bh1730.h"
#include "bh1730_private.h"

#include "vexo_hal_bus.h"
#include "vexo_hal_light_sensor.h"

#include "board_bh1730.h"
#include "board_control.h"
#include "board_pump.h"
#include "hal_test_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// The constant exists to register the environment before main runs; GoogleTest owns the object and
// deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new HalTestEnvironment);

VexoHalI2cBusHandle* const h = &vexo_hal_i2c_handle_1;

TEST(Bh1730Formula, LuxFromTheChannels) {
    // About 1.0003, the small correction for integration time that the formula applies.
    constexpr double kScale = 102.6 / 102.5696;
    struct Case {
        const char* name;
        uint16_t data0, data1;
        double lux;
    };
    // The ratio DATA1/DATA0 picks the pair of factors. At 0.2 it is 1.290 * 1000 - 2.733 * 200 =
    // 743.4, scaled to 743.62. Ratios 1.5 and 2.0 share a pair, which at 2129 gives 276 - 276.77,
    // so the result must be held at zero.
    const Case cases[] = {
        {"no visible light", 0, 500, 0.0},
        {"ratio 0.2", 1000, 200, (1290 - 546.6) * kScale},
        {"ratio 0.4", 1000, 400, (795 - 343.6) * kScale},
        {"ratio 0.8", 1000, 800, (510 - 276) * kScale},
        {"ratio 1.5", 1000, 1500, (276 - 195) * kScale},
        {"ratio 2.0", 1000, 2000, (276 - 260) * kScale},
        {"ratio just below 2.13, where the formula dips under zero", 1000, 2129, 0.0},
        {"ratio 2.13", 1000, 2130, 0.0},
        {"mostly infrared", 100, 5000, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(bh1730_lux_from_channels(c.data0, c.data1), c.lux, 0.05);
    }
    // A plain number, independent of kScale: the unscaled 743.4 would miss it by 0.2 and fail.
    EXPECT_NEAR(bh1730_lux_from_channels(1000, 200), 743.6, 0.05);
}

class Bh1730Test : public ::testing::Test {
protected:
    // Brings up the bus layers first, then attaches the sensor model, and starts the pump last,
    // when everything it serves exists.
    static void SetUpTestSuite() {
        vexo_hal_bus_init_early();
        vexo_hal_i2c_init_early();
        pump_ = new BoardPump;
        i2c_ = board_i2c_alloc(pump_->model());
        control_ = board_control_alloc();
        sensor_ = board_bh1730_alloc(i2c_, control_);
        ASSERT_TRUE(pump_->start());
    }

    // The scenario command; returns its reply.
    static std::string light(const std::string& arguments) {
        return pump_->control(control_, R"({"cmd":"light",)" + arguments + "}");
    }
    // Returns void because ASSERT_NE needs it; a failure leaves this helper but not the calling
    // test.
    static void light(double lux, uint32_t ir_percent) {
        const std::string reply =
            light("\"lux\":" + std::to_string(lux) + ",\"ir_percent\":" + std::to_string(ir_percent));
        ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
    }

    static BoardPump* pump_;
    static BoardI2c* i2c_;
    static BoardBh1730* sensor_;
    static BoardControl* control_;
};

BoardPump* Bh1730Test::pump_ = nullptr;
BoardI2c* Bh1730Test::i2c_ = nullptr;
BoardBh1730* Bh1730Test::sensor_ = nullptr;
BoardControl* Bh1730Test::control_ = nullptr;

TEST_F(Bh1730Test, ReadsTheLightOnceAnIntegrationTimeHasPassed) {
    light(500, 20);
    // Starts at -1 so that a zero afterwards proves the call wrote the output; data0 starts at 1
    // for the same reason.
    float lux = -1;
    ASSERT_TRUE(vexo_hal_light_sensor_read_lux(h, &lux));
    EXPECT_EQ(lux, 0.0f) << "powered off: no valid data";

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(vexo_hal_light_sensor_init(h));
    uint16_t data0 = 1;
    ASSERT_TRUE(vexo_hal_light_sensor_read_raw(h, VexoHalLightSensorLightWavelength600nm, &data0));
    // On a slow machine the integration may be over by now, so the check is skipped instead of
    // failing by chance.
    if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(100)) {
        EXPECT_EQ(data0, 0) << "the first integration has not ended";
    }

    // Counted from before the init call, so its duration comes out of the 7 ms or so left beyond
    // the 102.6 ms integration.
    std::this_thread::sleep_until(started + std::chrono::milliseconds(110));
    struct Case {
        double lux;
        uint32_t ir_percent;
    };
    // The first four infrared shares each use a different pair of factors in the formula; the last
    // case is darkness.
    const Case cases[] = {{500, 20}, {12.5, 40}, {3000, 80}, {250, 150}, {0, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lux);
        light(c.lux, c.ir_percent);
        ASSERT_TRUE(vexo_hal_light_sensor_read_lux(h, &lux));
        // One percent plus 1 lux: 500 may be off by 6. The fixed part covers whole-number channel
        // counts and the dark case, where a percentage alone would allow nothing.
        EXPECT_NEAR(lux, c.lux, c.lux * 0.01 + 1.0);
        uint16_t d0 = 0, d1 = 0;
        ASSERT_TRUE(bh1730_read_raw_data0(h, &d0));
        ASSERT_TRUE(bh1730_read_raw_data1(h, &d1));
        uint16_t raw = 0;
        ASSERT_TRUE(vexo_hal_light_sensor_read_raw(h, VexoHalLightSensorLightWavelength840nm, &raw));
        EXPECT_EQ(raw, d1);
        EXPECT_NEAR(bh1730_lux_from_channels(d0, d1), lux, 0.01) << "one read of both channels agrees with two";
        // In darkness d0 can be 0, which would make the ratio meaningless.
        if (c.lux > 0) {
            EXPECT_NEAR(static_cast<double>(d1) / d0, c.ir_percent / 100.0, 0.01);
        }
    }
    uint16_t raw = 0;
    // A value outside the enumeration must be refused with false, not stop the system.
    EXPECT_FALSE(vexo_hal_light_sensor_read_raw(h, static_cast<VexoHalLightSensorLightWavelength>(2), &raw));
}

// Covers a negative number, text, a number with a trailing letter and values too large. It uses
// the overload that returns the reply, as the other one insists on success.
TEST_F(Bh1730Test, TheLightCommandRefusesValuesOutOfRange) {
    for (const char* arguments : {R"("lux":-1)", R"("lux":"bright")", R"("lux":"12.5x")", R"("lux":200001)",
                                  R"("ir_percent":301)"}) {
        SCOPED_TRACE(arguments);
        EXPECT_NE(light(arguments).find("\"ok\":false"), std::string::npos);
    }
    // A quoted number is accepted, and the reply must give it back unquoted.
    EXPECT_NE(light(R"("lux":"12.5")").find(R"("lux":12.5)"), std::string::npos) << "a number from a command line";
}

} // namespace
