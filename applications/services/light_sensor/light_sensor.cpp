// The service thread: the chip, the sampling timer, the channel and the getters' instance.

#include "light_sensor_private.h"

#include "vexo_hal_i2c.h"
#include "vexo_hal_light_sensor.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <power.h>

#include <cstdlib>
#include <new>

namespace {

// Lets the getters work without a handle. Set by light_sensor_alloc() and cleared by
// light_sensor_free(); only the pointer is atomic, not the data behind it.
std::atomic<LightSensor*> g_instance{nullptr};

// Calling a getter before the service has allocated its instance fails the check.
LightSensor& instance() {
    LightSensor* sensor = g_instance.load();
    vexo_check(sensor != nullptr);
    return *sensor;
}

void on_timer(void* context) {
    light_sensor_sample(static_cast<LightSensor*>(context));
}

} // namespace

LightSensor* light_sensor_alloc(void) {
    // Waits until the power service is up: it brings up the charger that shares the I2C bus.
    vexo_record_open(POWER_RECORD);
    auto* sensor = new (malloc(sizeof(LightSensor))) LightSensor{};
    light_sensor_data_init(&sensor->data);
    // Starting from the maximum level means the first sample publishes an event unless it is at
    // that level itself.
    sensor->light_level_previous = sensor->data.config.light_level_max;
    sensor->event_loop = vexo_event_loop_alloc();
    sensor->timer = vexo_event_loop_timer_alloc(sensor->event_loop, on_timer, VexoEventLoopTimerTypePeriodic, sensor);
    sensor->pubsub = vexo_pubsub_alloc();
    // A failed start of the chip is not fatal: the timer then stays off and the getters return the
    // initial data.
    sensor->sensor_alive = vexo_hal_light_sensor_init(&vexo_hal_i2c_handle_1);
    if (!sensor->sensor_alive) {
        VEXO_LOG_E(LIGHT_SENSOR_TAG, "Failed to initialize light sensor");
    }
    // Set last, so a getter cannot reach a partly built instance.
    g_instance = sensor;
    return sensor;
}

void light_sensor_sample(LightSensor* sensor) {
    if (!sensor->sensor_alive) {
        return;
    }
    float lux = 0.0f;
    // After a failed read the stored values and the previous level stay as they were, and the next
    // period tries again.
    if (!vexo_hal_light_sensor_read_lux(&vexo_hal_i2c_handle_1, &lux)) {
        VEXO_LOG_E(LIGHT_SENSOR_TAG, "Failed to read light sensor");
        return;
    }
    VEXO_LOG_T(LIGHT_SENSOR_TAG, "Light sensor: %.2f lux", static_cast<double>(lux));
    const uint8_t level = light_sensor_data_add(&sensor->data, lux);
    // Subscribers hear of changes, not samples: levels 3, 3, 4 after a previous 3 publish one
    // event, for the 4.
    if (level != sensor->light_level_previous) {
        VEXO_LOG_D(LIGHT_SENSOR_TAG, "Light level changed: %u -> %u", sensor->light_level_previous, level);
        const LightSensorEvent event{LightSensorEventTypeLightLevelChanged, {level}};
        vexo_pubsub_publish(sensor->pubsub, &event);
        sensor->light_level_previous = level;
    }
}

// Returns when the event loop ends, with the timer stopped, so it can be called again on the same
// instance.
void light_sensor_run(LightSensor* sensor) {
    if (sensor->sensor_alive) {
        vexo_event_loop_timer_start(sensor->timer, LIGHT_SENSOR_PERIOD_MS);
    }
    vexo_event_loop_run(sensor->event_loop);
    vexo_event_loop_timer_stop(sensor->timer);
}

void light_sensor_free(LightSensor* sensor) {
    // Cleared first, so a later getter fails its check instead of reading freed memory.
    g_instance = nullptr;
    vexo_event_loop_timer_free(sensor->timer);
    vexo_event_loop_free(sensor->event_loop);
    vexo_record_close(POWER_RECORD);
    // The object was built by placement new in malloc() memory, so it is destroyed and freed in
    // two steps.
    sensor->~LightSensor();
    free(sensor);
}

extern "C" {

float light_sensor_get_lux(void) {
    return instance().data.lux_mean;
}

float light_sensor_get_lux_instant(void) {
    return instance().data.lux_instant;
}

LightSensorLevel light_sensor_get_light_level(void) {
    return {instance().data.light_level};
}

// Reads the chip on the caller's thread instead of returning sampled data. An unknown wavelength
// gives false and leaves `raw` untouched.
bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* raw) {
    vexo_check(raw != nullptr);
    switch (wavelength) {
    case LightSensorLightWavelength600nm:
        return vexo_hal_light_sensor_read_raw(&vexo_hal_i2c_handle_1, VexoHalLightSensorLightWavelength600nm, raw);
    case LightSensorLightWavelength840nm:
        return vexo_hal_light_sensor_read_raw(&vexo_hal_i2c_handle_1, VexoHalLightSensorLightWavelength840nm, raw);
    }
    return false;
}

int32_t light_sensor_srv(void* context) {
    (void)context;
    LightSensor* sensor = light_sensor_alloc();
    // Published after the allocation, so whoever opens the record can also use the getters.
    vexo_record_create(RECORD_LIGHT_SENSOR_EVENTS, sensor->pubsub);
    for (;;) {
        light_sensor_run(sensor);
    }
}

} // extern "C"
