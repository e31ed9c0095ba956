/*
 * The toolkit's record, start and stop, time base, global lock, log lines, memory and checks.
 */

#include "lv_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

lv_global_t lv_global;

void lv_init(void) {
    if(lv_global.inited) return;
    lv_atomic_store(&lv_global.sys_tick, 0u);
    lv_atomic_store<lv_tick_get_cb_t>(&lv_global.tick_cb, nullptr);
    lv_global.delay_cb = nullptr;
    lv_global.log_cb = nullptr;
    lv_global.timer_head = nullptr;
    lv_atomic_store(&lv_global.timer_handler_running, false);
    lv_global.timer_list_changed = false;
    lv_global.timer_deleted = false;
    lv_global.periodic_last = 0;
    lv_global.periodic_wait = 0;
    lv_global.anims = {};
    lv_global.anim_list_version = 0;
    lv_global.anim_run_round = false;
    lv_global.displays = {};
    lv_global.disp_default = nullptr;
    lv_global.groups = {};
    lv_global.event_last = nullptr;
    lv_global.layout_running = false;
    lv_global.style_refresh_disabled = 0;
    LV_ASSERT(lv_mutex_init(&lv_global.lock) == LV_RESULT_OK);
    lv_global.inited = true;
    lv_anim_core_init();
}

void lv_deinit(void) {
    if(!lv_global.inited) return;
    lv_display_delete_all();
    lv_group_delete_all();
    lv_anim_core_deinit();
    lv_timer_core_deinit();
    lv_global.displays.reset();
    lv_global.groups.reset();
    lv_draw_core_deinit();
    lv_global.fs_drvs.reset();
    lv_mutex_delete(&lv_global.lock);
    lv_atomic_store<lv_tick_get_cb_t>(&lv_global.tick_cb, nullptr);
    lv_global.log_cb = nullptr;
    lv_global.inited = false;
}

bool lv_is_initialized(void) { return lv_global.inited; }

void lv_tick_inc(uint32_t tick_period) { __atomic_fetch_add(&lv_global.sys_tick, tick_period, __ATOMIC_RELAXED); }

uint32_t lv_tick_get(void) {
    lv_tick_get_cb_t cb = lv_atomic_load(&lv_global.tick_cb);
    return cb ? cb() : lv_atomic_load(&lv_global.sys_tick);
}

uint32_t lv_tick_elaps(uint32_t prev_tick) { return lv_tick_get() - prev_tick; }

void lv_tick_set_cb(lv_tick_get_cb_t cb) { lv_atomic_store(&lv_global.tick_cb, cb); }

void lv_delay_set_cb(lv_delay_cb_t cb) { lv_global.delay_cb = cb; }

void lv_delay_ms(uint32_t ms) {
    if(lv_global.delay_cb) {
        lv_global.delay_cb(ms);
        return;
    }
    uint32_t start = lv_tick_get();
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
    return lv_mutex_lock_timeout(&lv_global.lock, timeout_ms);
}

void lv_unlock(void) {
    LV_ASSERT_INIT();
    LV_ASSERT(lv_mutex_unlock(&lv_global.lock) == LV_RESULT_OK);
}

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) { lv_global.log_cb = print_cb; }

void lv_log_add(lv_log_level_t level, const char* func, const char* fmt, ...) {
    static const char* const names[] = {"Trace", "Info", "Warn", "Error", "User"};
    if(level < LV_LOG_LEVEL_WARN || level >= LV_LOG_LEVEL_NONE || !lv_global.log_cb) return;
    char msg[160];
    va_list args;
    va_start(args, fmt);
    vsnprintf(msg, sizeof(msg), fmt, args);
    va_end(args);
    char line[224];
    snprintf(line, sizeof(line), "[%s] %s: %s\n", names[level], func, msg);
    lv_global.log_cb(level, line);
}

void* lv_malloc(size_t size) {
    /* The device heap refuses zero-byte requests; a one-byte block keeps callers simple. */
    void* p = malloc(size ? size : 1);
    LV_ASSERT(p != nullptr);
    return p;
}

void* lv_malloc_zeroed(size_t size) {
    void* p = calloc(1, size ? size : 1);
    LV_ASSERT(p != nullptr);
    return p;
}

void* lv_realloc(void* p, size_t size) {
    void* q = realloc(p, size ? size : 1);
    LV_ASSERT(q != nullptr);
    return q;
}

void lv_free(void* p) { free(p); }

void lv_assert_failed(const char* what, const char* file, int line) {
    fprintf(stderr, "lvgl: check failed: %s (%s:%d)\n", what, file, line);
    fflush(stderr);
    abort();
}
