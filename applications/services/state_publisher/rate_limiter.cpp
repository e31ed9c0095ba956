// Windows of a fixed length that each allow a number of packets.

#include "rate_limiter.h"

#include <core/check.h>

#include <algorithm>
#include <cstdint>

namespace {

// Whether `now_ms` lies outside the current window: past its end, or before its start (the clock
// moved back, or the window was never opened).
bool window_over(const RateLimiter& limiter, time_t now_ms) {
    const int64_t elapsed = int64_t(now_ms) - int64_t(limiter.last_tick_ms);
    return elapsed < 0 || elapsed >= int64_t(limiter.limit.period_ms);
}

// Never RATE_LIMITER_NO_WAIT: a window of 2^32 - 1 ms still ends.
uint32_t rest_of_window(const RateLimiter& limiter, time_t now_ms) {
    const int64_t rest = int64_t(limiter.last_tick_ms) + int64_t(limiter.limit.period_ms) - int64_t(now_ms);
    return uint32_t(std::clamp<int64_t>(rest, 0, int64_t(RATE_LIMITER_NO_WAIT) - 1));
}

// Room a deferrable packet leaves in the window: the urgent packets the last window carried and
// one more (one extra state change within a window is the common jitter of a steady rate), and
// never the whole window, so that a frame still goes out once in every window.
uint32_t urgent_reserve(const RateLimiter& limiter) {
    if(limiter.urgent_in_last_window == 0 || limiter.limit.max_packet_count <= 1) return 0;
    return std::min(limiter.urgent_in_last_window + 1, limiter.limit.max_packet_count - 1);
}

// The count a packet must find below to go: the whole window, or less the reserve.
uint32_t allowed_count(const RateLimiter& limiter, bool deferrable) {
    return limiter.limit.max_packet_count - (deferrable ? urgent_reserve(limiter) : 0);
}

void open_window(RateLimiter& limiter, time_t now_ms) {
    const int64_t elapsed = int64_t(now_ms) - int64_t(limiter.last_tick_ms);
    const bool follows = elapsed >= 0 && elapsed < 2 * int64_t(limiter.limit.period_ms);
    limiter.urgent_in_last_window = follows ? limiter.urgent_since_last_tick : 0;
    limiter.urgent_since_last_tick = 0;
    limiter.last_tick_ms = now_ms;
    limiter.sent_since_last_tick = 0;
}

uint32_t send_if_allowed(RateLimiter* limiter, time_t now_ms, RateLimiterSendCallback callback, void* context,
                         bool heartbeat, bool deferrable) {
    vexo_check(limiter != nullptr && callback != nullptr);
    if(limiter->paused) return RATE_LIMITER_NO_WAIT;
    if(window_over(*limiter, now_ms)) {
        open_window(*limiter, now_ms);
    } else if(limiter->sent_since_last_tick >= allowed_count(*limiter, deferrable)) {
        return rest_of_window(*limiter, now_ms);
    }
    if(callback(context, heartbeat)) {
        limiter->sent_since_last_tick++;
        if(!deferrable) limiter->urgent_since_last_tick++;
    }
    return RATE_LIMITER_NO_WAIT;
}

uint32_t get_wait(const RateLimiter* limiter, time_t now_ms, bool deferrable) {
    vexo_check(limiter != nullptr);
    if(limiter->paused) return RATE_LIMITER_NO_WAIT;
    if(window_over(*limiter, now_ms) || limiter->sent_since_last_tick < allowed_count(*limiter, deferrable)) return 0;
    return rest_of_window(*limiter, now_ms);
}

} // namespace

extern "C" {

RateLimiter rate_limiter_init(RateLimiterLimit limit) {
    return RateLimiter{limit, 0, 0, false, 0, 0};
}

void rate_limiter_set_limit(RateLimiter* limiter, RateLimiterLimit limit) {
    vexo_check(limiter != nullptr);
    limiter->limit = limit;
}

bool rate_limiter_set_paused(RateLimiter* limiter, bool paused) {
    vexo_check(limiter != nullptr);
    const bool previous = limiter->paused;
    limiter->paused = paused;
    return previous;
}

uint32_t rate_limiter_send_if_allowed(
    RateLimiter* limiter, time_t now_ms, RateLimiterSendCallback callback, void* context, bool heartbeat) {
    return send_if_allowed(limiter, now_ms, callback, context, heartbeat, false);
}

uint32_t rate_limiter_send_deferrable_if_allowed(
    RateLimiter* limiter, time_t now_ms, RateLimiterSendCallback callback, void* context, bool heartbeat) {
    return send_if_allowed(limiter, now_ms, callback, context, heartbeat, true);
}

uint32_t rate_limiter_get_wait(const RateLimiter* limiter, time_t now_ms) {
    return get_wait(limiter, now_ms, false);
}

uint32_t rate_limiter_get_deferrable_wait(const RateLimiter* limiter, time_t now_ms) {
    return get_wait(limiter, now_ms, true);
}

} // extern "C"
