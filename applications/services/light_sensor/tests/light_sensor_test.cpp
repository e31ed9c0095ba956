// The light sensor: the level of a mean on the logarithmic scale, the five-sample window, and
// the service's samples against a chip whose answers the test sets: what is published, what the
// getters read, a failed read and a sensor that never answered.

#include "light_sensor_private.h"

#include "vexo_hal_light_sensor.h"

#include "log_capture.h"
#include "runtime_fixture.h"

#include <power.h>

#include <core/record.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

// The chip as the test wants it.
std::atomic<bool> g_chip_answers{true};
// Makes the read stub report failure while it still delivers a value.
std::atomic<bool> g_read_fails{false};
std::atomic<float> g_lux{0.0f};

} // namespace

extern "C" {

// Stands in for the chip driver. light_sensor_alloc calls the init, so g_chip_answers has to be
// set before the instance is made.
bool vexo_hal_light_sensor_init(VexoHalI2cBusHandle*) {
    return g_chip_answers.load();
}

bool vexo_hal_light_sensor_read_lux(VexoHalI2cBusHandle*, float* lux) {
    *lux = g_lux.load();
    // The lux value has been written even when this returns false, so a service that ignored the
    // result would put it into the window and fail the test.
    return !g_read_fails.load();
}

// The counts 600 and 840 are only markers that show which channel was asked for.
bool vexo_hal_light_sensor_read_raw(VexoHalI2cBusHandle*, VexoHalLightSensorLightWavelength wavelength, uint16_t* data) {
    *data = wavelength == VexoHalLightSensorLightWavelength600nm ? 600 : 840;
    return true;
}

} // extern "C"

namespace {

TEST(LightSensorDataTest, TheLevelOfAMeanIsLogarithmicFromTenToTenThousandLux) {
    LightSensorData data;
    light_sensor_data_init(&data);
    // Values outside 10 to 10000 lux are clamped to the ends. In between, 20 lux gives 10 *
    // log10(2) / 3 = 1.003, so 1, and 100 lux gives 3.33, so 3.
    const struct {
        float lux;
        uint8_t level;
    } cases[] = {
        {0.0f, 0}, {5.0f, 0}, {10.0f, 0}, {20.0f, 1}, {100.0f, 3}, {500.0f, 6},
        {1000.0f, 7}, {5000.0f, 9}, {10000.0f, 10}, {250000.0f, 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(light_sensor_data_level(&data.config, c.lux), c.level) << c.lux << " lux";
    }
}

TEST(LightSensorDataTest, TheMeanCoversTheLastFiveSamplesStartingFromTenLux) {
    LightSensorData data;
    light_sensor_data_init(&data);
    EXPECT_FLOAT_EQ(data.lux_mean, 10.0f);
    EXPECT_EQ(data.light_level, 0);
    // Five samples of 1000 lux fill the window; a sixth of 10 replaces the oldest.
    const struct {
        // The window starts as five tens, so the first mean is (1000 + 4 * 10) / 5 = 208 and each
        // further 1000 adds 198. The last step puts 10 in place of a 1000: 4010 / 5 = 802.
        float lux;
        float mean;
        uint8_t level;
    } steps[] = {
        {1000.0f, 208.0f, 4}, {1000.0f, 406.0f, 5}, {1000.0f, 604.0f, 6}, {1000.0f, 802.0f, 6},
        {1000.0f, 1000.0f, 7}, {10.0f, 802.0f, 6},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(light_sensor_data_add(&data, s.lux), s.level);
        EXPECT_FLOAT_EQ(data.lux_mean, s.mean);
        EXPECT_FLOAT_EQ(data.lux_instant, s.lux);
        EXPECT_EQ(data.light_level, s.level);
    }
}

class LightSensorServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The static initialiser runs once per process, so the registry and the power record are
        // not created again if the suite is set up twice. The record must exist before any
        // instance is made, because light_sensor_alloc waits for it.
        static bool registry = [] {
            vexo_record_init();
            static int power_stand_in;
            vexo_record_create(POWER_RECORD, &power_stand_in);
            return true;
        }();
        (void)registry;
    }

    // The chip settings are globals that outlive a test, so each test resets them. published_
    // needs no reset here, as every test gets a new fixture object.
    void SetUp() override {
        g_chip_answers = true;
        g_read_fails = false;
        g_lux = 0.0f;
    }

    // Runs `body` with a fresh instance on a thread of its own, collecting what it publishes.
    template <typename Body>
    void with_sensor(Body body) {
        // Everything from alloc to free happens on this one thread, because the instance's event
        // loop belongs to the thread that made it. The subscription is in place before the body
        // takes its first sample, so no level is missed, and it ends before the instance is freed.
        runtime_test::run_in_thread([&] {
            LightSensor* sensor = light_sensor_alloc();
            VexoPubSubSubscription* subscription = vexo_pubsub_subscribe(sensor->pubsub, [](const void* message, void* context) {
                const auto* event = static_cast<const LightSensorEvent*>(message);
                EXPECT_EQ(event->type, LightSensorEventTypeLightLevelChanged);
                static_cast<std::vector<uint8_t>*>(context)->push_back(event->light_level.val);
            }, &published_);
            body(sensor);
            vexo_pubsub_unsubscribe(sensor->pubsub, subscription);
            light_sensor_free(sensor);
            return 0;
        });
    }

    // Takes one sample directly, without running the loop or waiting for its timer.
    void sample(LightSensor* sensor, float lux) {
        g_lux = lux;
        light_sensor_sample(sensor);
    }

    std::vector<uint8_t> published_;
};

TEST_F(LightSensorServiceTest, OnlyChangesOfTheLevelArePublishedTheFirstOneBelowTenAlways) {
    with_sensor([&](LightSensor* sensor) {
        sample(sensor, 1000.0f); // mean 208: 4
        sample(sensor, 1000.0f); // 406: 5
        sample(sensor, 100.0f);  // 424: 5, unchanged
        // (1000 + 1000 + 100 + 10 + 10) / 5 = 424, which maps to 5.42 and so stays at level 5.
        EXPECT_FLOAT_EQ(light_sensor_get_lux(), 424.0f);
        EXPECT_FLOAT_EQ(light_sensor_get_lux_instant(), 100.0f);
        EXPECT_EQ(light_sensor_get_light_level().val, 5);
    });
    EXPECT_EQ(published_, (std::vector<uint8_t>{4, 5}));

    // Both instances report into the same vector. The second one starts with a fresh window of
    // tens, so nothing of the first run affects its mean.
    published_.clear();
    with_sensor([&](LightSensor* sensor) {
        sample(sensor, 100000.0f); // mean 20008: 10, the level assumed at start
    });
    EXPECT_TRUE(published_.empty());
}

TEST_F(LightSensorServiceTest, AFailedReadSkipsOneSample) {
    LogCapture log;
    with_sensor([&](LightSensor* sensor) {
        g_read_fails = true;
        sample(sensor, 1000.0f);
        EXPECT_FLOAT_EQ(light_sensor_get_lux(), 10.0f);
        g_read_fails = false;
        sample(sensor, 1000.0f);
        // 208 is the mean of one 1000 and four tens. Had the failed read been added too, this
        // would be 406.
        EXPECT_FLOAT_EQ(light_sensor_get_lux(), 208.0f);
    });
    EXPECT_TRUE(log.contains("Failed to read light sensor"));
    EXPECT_EQ(published_, (std::vector<uint8_t>{4}));
}

TEST_F(LightSensorServiceTest, ASensorThatDoesNotAnswerAtStartIsNeverSampled) {
    LogCapture log;
    // Set before with_sensor, since the chip is initialised while the instance is allocated.
    g_chip_answers = false;
    with_sensor([&](LightSensor* sensor) {
        sample(sensor, 1000.0f);
        EXPECT_EQ(light_sensor_get_light_level().val, 0);
        // 10 is the figure set by light_sensor_data_init; a sample taken in spite of the dead chip
        // would have made it 1000.
        EXPECT_FLOAT_EQ(light_sensor_get_lux_instant(), 10.0f);
    });
    EXPECT_TRUE(log.contains("Failed to initialize light sensor"));
    EXPECT_TRUE(published_.empty());
}

TEST_F(LightSensorServiceTest, RawDataComesFromTheChannelAsked) {
    with_sensor([&](LightSensor*) {
        uint16_t raw = 0;
        EXPECT_TRUE(light_sensor_get_raw_data(LightSensorLightWavelength600nm, &raw));
        EXPECT_EQ(raw, 600);
        EXPECT_TRUE(light_sensor_get_raw_data(LightSensorLightWavelength840nm, &raw));
        EXPECT_EQ(raw, 840);
        // The stub answers true for any wavelength, so the false has to come from the service's
        // own check of the value.
        EXPECT_FALSE(light_sensor_get_raw_data(static_cast<LightSensorLightWavelength>(2), &raw));
    });
}

} // namespace
