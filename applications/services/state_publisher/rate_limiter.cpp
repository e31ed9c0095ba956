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

} // namespace

extern "C" {

RateLimiter rate_limiter_init(RateLimiterLimit limit) {
    return RateLimiter{limit, 0, 0, false};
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
    vexo_check(limiter != nullptr && callback != nullptr);
    if(limiter->paused) return RATE_LIMITER_NO_WAIT;
    if(window_over(*limiter, now_ms)) {
        limiter->last_tick_ms = now_ms;
        limiter->sent_since_last_tick = 0;
    } else if(limiter->sent_since_last_tick >= limiter->limit.max_packet_count) {
        return rest_of_window(*limiter, now_ms);
    }
    if(callback(context, heartbeat)) limiter->sent_since_last_tick++;
    return RATE_LIMITER_NO_WAIT;
}

uint32_t rate_limiter_get_wait(const RateLimiter* limiter, time_t now_ms) {
    vexo_check(limiter != nullptr);
    if(limiter->paused) return RATE_LIMITER_NO_WAIT;
    if(window_over(*limiter, now_ms) || limiter->sent_since_last_tick < limiter->limit.max_packet_count) return 0;
    return rest_of_window(*limiter, now_ms);
}

} // extern "C"
