#pragma once

// The state stream's inside, shared by its file and its tests.

#include <rate_limiter.h>

#include <cstddef>
#include <cstdint>

inline constexpr const char* kMqttStreamingTag = "MqttStreaming";
// How long a stream lasts without renewal when the request does not say.
inline constexpr uint32_t kMqttStreamingDefaultExpiryS = 60;
inline constexpr uint32_t kMqttStreamingFrameIntervalMs = 500;

// The limits of a stream request's JSON ({"message_limits": {"max_count", "interval_s"}}): both
// numbers of at least 0, rounded (the interval to milliseconds) and held to uint32_t; anything
// else, and a count of 0, is no limit ({0, 0}).
RateLimiterLimit parse_rate_limit(const void* payload, size_t size);

// A stream's lifetime in milliseconds, held to what a timer takes.
uint32_t mqtt_streaming_expiry_ms(uint32_t expiry_interval_s);
