// The window of samples and the level of its mean.

#include "light_sensor_private.h"

#include <core/log.h>

#include <algorithm>
#include <cmath>

// Keeps a ring of recent lux samples and maps their mean to a level on a scale set by the config.
// light_sensor_data_init must run first, because the other two functions take the ring length,
// divisor and bounds from that config. Each added sample overwrites the oldest slot, the ring is
// averaged, and the mean goes through light_sensor_data_level.
void light_sensor_data_init(LightSensorData* data) {
    data->config = {LIGHT_SENSOR_WINDOW, 10, 10.0f, 10000.0f, true};
    std::fill(std::begin(data->measurements), std::end(data->measurements), data->config.lux_min);
    data->measurement_index = 0;
    data->lux_mean = data->config.lux_min;
    data->lux_instant = data->config.lux_min;
    data->light_level = 0;
}

uint8_t light_sensor_data_level(const LightSensorDataConfig* config, float lux_mean) {
    // Clamping to lux_min, which is 10, keeps the argument of the logarithm positive even for 0
    // lux.
    const float x = std::clamp(lux_mean, config->lux_min, config->lux_max);
    const float max = config->light_level_max;
    float value = 0.0f;
    if (config->use_logarithmic_mapping) {
        // The position of x between the bounds in log space, scaled to max: 500 lux gives 10 *
        // ln(50) / ln(1000) = 5.66, which rounds to level 6.
        value = max * (std::log(x) - std::log(config->lux_min)) / (std::log(config->lux_max) - std::log(config->lux_min));
    } else {
        value = (x - config->lux_min) / (config->lux_max - config->lux_min) * max;
    }
    const auto level = static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, max)));
    VEXO_LOG_T(LIGHT_SENSOR_TAG, "Light mapping: lux=%.2f -> level=%d (mode=%s)", static_cast<double>(x), level,
               config->use_logarithmic_mapping ? "logarithmic" : "linear");
    return level;
}

uint8_t light_sensor_data_add(LightSensorData* data, float lux) {
    data->lux_instant = lux;
    data->measurements[data->measurement_index] = lux;
    data->measurement_index = (data->measurement_index + 1) % data->config.window_size;
    // Summing the whole window anew keeps float rounding errors from building up over time.
    float sum = 0.0f;
    for (size_t i = 0; i < data->config.window_size; ++i) {
        sum += data->measurements[i];
    }
    const float mean = sum / static_cast<float>(data->config.window_size);
    data->lux_mean = mean;
    const uint8_t level = light_sensor_data_level(&data->config, mean);
    data->light_level = level;
    VEXO_LOG_T(LIGHT_SENSOR_TAG, "new Lux: %.2f. New sum: %.2f. New mean: %.2f. level: %d", static_cast<double>(lux),
               static_cast<double>(sum), static_cast<double>(mean), level);
    return level;
}
