/*
 * The toolkit's record, start and stop, time base, global lock, log lines and checks.
 */

#include "lv_internal.h"

#include <cstdarg>
#include <cstdlib>

lv_global_t lv_global;

void lv_init(void) {
    if(lv_global.inited) return;
    // Everything in the record starts afresh, including the tick, delay and log callbacks, so
    // these have to be registered after lv_init. A repeated call returns above and leaves them
    // alone.
    lv_global = lv_global_t{};
    LV_ASSERT(lv_mutex_init(&lv_global.lock) == LV_RESULT_OK);
    lv_global.style_refr = true;
    // Set before the parts below start, so that LV_ASSERT_INIT already holds while they do.
    lv_global.inited = true;
    lv_timer_core_init();
    lv_anim_core_init();
    lv_image_decoder_init();
    lv_draw_init();
}

void lv_deinit(void) {
    if(!lv_global.inited) return;
    // Displays go first because deleting one deletes its objects and its refresh timer, which
    // needs the timer core still running.
    lv_display_delete_all();
    lv_group_delete_all();
    lv_anim_core_deinit();
    lv_timer_core_deinit();
    lv_draw_deinit();
    lv_image_decoder_deinit();
    lv_fs_deinit();
    lv_global.displays.reset();
    lv_global.groups.reset();
    // The mutex lives inside the record, so it is deleted before the record is overwritten.
    lv_mutex_delete(&lv_global.lock);
    lv_global = lv_global_t{};
}

bool lv_is_initialized(void) { return lv_global.inited; }

// The addition is atomic, so ticks may come from another thread than the readers. Relaxed order is
// enough because no other data is published through the counter.
void lv_tick_inc(uint32_t tick_period) { __atomic_fetch_add(&lv_global.sys_tick, tick_period, __ATOMIC_RELAXED); }

uint32_t lv_tick_get(void) {
    lv_tick_get_cb_t cb = lv_atomic_load(&lv_global.tick_cb);
    return cb ? cb() : lv_atomic_load(&lv_global.sys_tick);
}

// Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 gives 0x20,
// which is 32 ms.
uint32_t lv_tick_elaps(uint32_t prev_tick) { return lv_tick_get() - prev_tick; }

void lv_tick_set_cb(lv_tick_get_cb_t cb) { lv_atomic_store(&lv_global.tick_cb, cb); }

void lv_delay_set_cb(lv_delay_cb_t cb) { lv_global.delay_cb = cb; }

void lv_delay_ms(uint32_t ms) {
    if(lv_global.delay_cb) {
        lv_global.delay_cb(ms);
        return;
    }
    const uint32_t start = lv_tick_get();
    // Without a delay callback this spins, so the tick has to advance from elsewhere, by the tick
    // callback or by lv_tick_inc in another context.
    while(lv_tick_elaps(start) < ms) {
    }
}

void lv_lock(void) {
    LV_ASSERT_INIT();
    LV_ASSERT(lv_mutex_lock(&lv_global.lock) == LV_RESULT_OK);
}

lv_result_t lv_lock_isr(void) {
    LV_ASSERT_INIT();
    return lv_mutex_lock_isr(&lv_global.lock);
}

lv_result_t lv_lock_timeout(uint32_t timeout_ms) {
    LV_ASSERT_INIT();
    const uint32_t start = lv_tick_get();
    for(;;) {
        // The first try comes before the time check, so a timeout of 0 still makes one attempt.
        // After that it tries again about every millisecond until the time is up.
        if(lv_mutex_lock_isr(&lv_global.lock) == LV_RESULT_OK) return LV_RESULT_OK;
        if(lv_tick_elaps(start) >= timeout_ms) return LV_RESULT_INVALID;
        lv_delay_ms(1);
    }
}

void lv_unlock(void) {
    LV_ASSERT_INIT();
    LV_ASSERT(lv_mutex_unlock(&lv_global.lock) == LV_RESULT_OK);
}

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) { lv_global.log_cb = print_cb; }

void lv_log_add(lv_log_level_t level, const char* func, const char* fmt, ...) {
    static const char* const names[] = {"Trace", "Info", "Warn", "Error", "User"};
    // Trace and Info are dropped here, and the upper bound also keeps `level` a valid index into
    // `names`.
    if(level < LV_LOG_LEVEL_WARN || level >= LV_LOG_LEVEL_NONE || !lv_global.log_cb) return;
    char msg[160];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(msg, sizeof(msg), fmt, args);
    va_end(args);
    char line[224];
    std::snprintf(line, sizeof(line), "[%s] %s: %s\n", names[level], func, msg);
    lv_global.log_cb(level, line);
}

void lv_assert_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "lvgl: check failed: %s (%s:%d)\n", what, file, line);
    // Flushed by hand because abort() need not write out buffered output.
    std::fflush(stderr);
    std::abort();
}
