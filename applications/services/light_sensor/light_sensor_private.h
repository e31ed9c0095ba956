#pragma once

// The light sensor's window, its mapping to a level and its service record, shared by its files
// and its tests. C++ only.

#include "light_sensor.h"

#include <core/event_loop.h>
#include <core/pubsub.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#define LIGHT_SENSOR_TAG "LightSensor"
#define LIGHT_SENSOR_WINDOW 5u
#define LIGHT_SENSOR_PERIOD_MS 1000u

struct LightSensorDataConfig {
    size_t window_size;
    uint8_t light_level_max;
    float lux_min;
    float lux_max;
    bool use_logarithmic_mapping;
};

/** Written by the service thread only; the three figures the getters read are atomics. */
struct LightSensorData {
    LightSensorDataConfig config;
    float measurements[LIGHT_SENSOR_WINDOW];
    /** The slot the next sample goes to. */
    size_t measurement_index;
    std::atomic<float> lux_mean;
    std::atomic<float> lux_instant;
    std::atomic<uint8_t> light_level;
};

struct LightSensor {
    VexoEventLoop* event_loop;
    VexoEventLoopTimer* timer;
    /** The channel "light_sensor_events". */
    VexoPubSub* pubsub;
    LightSensorData data;
    /** The last level published; 10 at start, so a first sample below 10 is always published. */
    uint8_t light_level_previous;
    /** The chip answered at start. */
    bool sensor_alive;
};

/** The window full of `lux_min`, the level 0. */
void light_sensor_data_init(LightSensorData* data);
/** The level of a mean: 0 to `light_level_max`, rounded half away from zero. */
uint8_t light_sensor_data_level(const LightSensorDataConfig* config, float lux_mean);
/** Adds a sample to the window and returns the level of the new mean. */
uint8_t light_sensor_data_add(LightSensorData* data, float lux);

/** The instance on the calling thread, which then owns its loop; initialises the chip and makes
 * the instance the getters read. Opens "power" (waiting until it exists). */
LightSensor* light_sensor_alloc(void);
/** One sample: read, add, publish a changed level. On the owner thread. */
void light_sensor_sample(LightSensor* sensor);
/** Samples every second while the loop runs, until the thread is told to exit. */
void light_sensor_run(LightSensor* sensor);
/** The getters' instance goes first; the channel stays (channels live as long as the system). */
void light_sensor_free(LightSensor* sensor);
