#pragma once

/*
 * The rate limiter of one state-publisher transport: at most `max_packet_count` packets in every
 * window of `period_ms` milliseconds, and a pause during which nothing is sent.
 *
 * A window starts with the first send after the previous one ended. A packet counts only when the
 * send callback says it actually sent one, so asking with nothing to send costs nothing. Times are
 * milliseconds on a monotonic clock the caller chooses (the publisher uses the kernel's tick): a
 * "now" before the window's start opens a new window rather than stalling, so a clock that moves
 * back never stops the transport.
 *
 * Packets are urgent (state changes) or deferrable (a screen frame, which a newer one replaces,
 * or a heartbeat). A deferrable packet leaves room in its window for as many urgent packets as
 * the previous window carried, and one more, so that with the window shared, a state change does
 * not wait behind frames for the window's end; with no urgent traffic, frames have the whole
 * window.
 *
 * Plain data with no lock of its own: its owner serialises the calls. Pure, any thread.
 */

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A wait that never ends: nothing to wait for, or paused. */
#define RATE_LIMITER_NO_WAIT UINT32_MAX

typedef struct {
    uint32_t period_ms;
    uint32_t max_packet_count;
} RateLimiterLimit;

typedef struct {
    RateLimiterLimit limit;
    /** Start of the current window. */
    time_t last_tick_ms;
    uint32_t sent_since_last_tick;
    bool paused;
    /** Urgent packets of the current window, and of the window before when it directly preceded
     * this one: what deferrable packets keep room for. */
    uint32_t urgent_since_last_tick;
    uint32_t urgent_in_last_window;
} RateLimiter;

/** Sends one packet if there is one; true when a packet went out. */
typedef bool (*RateLimiterSendCallback)(void* context, bool heartbeat);

/** A running limiter with no packet sent: window start 0, count 0. */
RateLimiter rate_limiter_init(RateLimiterLimit limit);

/** Replaces the limit; the current window and its count stay. */
void rate_limiter_set_limit(RateLimiter* limiter, RateLimiterLimit limit);

/** Pauses or resumes; returns the previous pause flag. */
bool rate_limiter_set_paused(RateLimiter* limiter, bool paused);

/** Calls `callback(context, heartbeat)` when the limiter allows a packet now, and counts it when
 * the callback returns true. Returns RATE_LIMITER_NO_WAIT when the callback was called (or the
 * limiter is paused, in which case it was not), otherwise the milliseconds until the window ends,
 * when it will allow the next packet. */
uint32_t rate_limiter_send_if_allowed(
    RateLimiter* limiter, time_t now_ms, RateLimiterSendCallback callback, void* context, bool heartbeat);

/** The same for a deferrable packet: it goes only while the window keeps room for the urgent
 * ones (see above), and is not counted as urgent. */
uint32_t rate_limiter_send_deferrable_if_allowed(
    RateLimiter* limiter, time_t now_ms, RateLimiterSendCallback callback, void* context, bool heartbeat);

/** How long a packet would have to wait at `now_ms`: 0 when it may go now, the rest of the window
 * when the window is full, RATE_LIMITER_NO_WAIT while paused. Changes nothing. */
uint32_t rate_limiter_get_wait(const RateLimiter* limiter, time_t now_ms);

/** The same for a deferrable packet. */
uint32_t rate_limiter_get_deferrable_wait(const RateLimiter* limiter, time_t now_ms);

#ifdef __cplusplus
}
#endif
