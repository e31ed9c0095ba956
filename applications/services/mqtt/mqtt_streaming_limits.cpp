// What a stream request asks for: its rate limit and its lifetime.

#include "mqtt_streaming_private.h"

#include <cjson/cJSON.h>

#include <cmath>

namespace {

// Request values are doubles of any size; past uint32_t's range the conversion is undefined.
uint32_t clamp_rounded(double value) {
    const double rounded = std::round(value);
    return rounded >= static_cast<double>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(rounded);
}

} // namespace

RateLimiterLimit parse_rate_limit(const void* payload, size_t size) {
    RateLimiterLimit limit{0, 0};
    cJSON* root = cJSON_ParseWithLength(static_cast<const char*>(payload), size);
    const cJSON* limits = cJSON_GetObjectItemCaseSensitive(root, "message_limits");
    const cJSON* count = cJSON_GetObjectItemCaseSensitive(limits, "max_count");
    const cJSON* interval = cJSON_GetObjectItemCaseSensitive(limits, "interval_s");
    if(cJSON_IsNumber(count) && cJSON_IsNumber(interval) && count->valuedouble >= 0 && interval->valuedouble >= 0) {
        limit.max_packet_count = clamp_rounded(count->valuedouble);
        limit.period_ms = limit.max_packet_count == 0 ? 0 : clamp_rounded(interval->valuedouble * 1000.0);
    }
    cJSON_Delete(root);
    return limit;
}

uint32_t mqtt_streaming_expiry_ms(uint32_t expiry_interval_s) {
    const uint64_t ms = static_cast<uint64_t>(expiry_interval_s) * 1000u;
    return ms >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

