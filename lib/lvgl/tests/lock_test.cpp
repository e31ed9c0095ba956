#include "lvgl.h"
#include "../src/lv_os_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

extern "C" int lv_c_api_check(void);

namespace {

/* Timeouts count real time: the tick comes from the steady clock. */
uint32_t real_ms() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void start() {
    lv_init();
    lv_tick_set_cb(real_ms);
}

TEST(CApi, HeadersCompileAsC) { EXPECT_TRUE(lv_c_api_check()); }

/* Hand-over between two threads without sleeping. */
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void signal() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [this] { return open; }));
    }
};

TEST(Lock, TimedTryFailsWhileAnotherThreadHoldsTheLock) {
    start();
    Gate held, release;
    std::thread holder([&] {
        lv_lock();
        held.signal();
        release.wait();
        lv_unlock();
    });
    held.wait();
    EXPECT_EQ(lv_lock_timeout(20), LV_RESULT_INVALID);
    EXPECT_EQ(lv_lock_isr(), LV_RESULT_INVALID);
    release.signal();
    /* Generous: the holder lets go as soon as it runs. */
    EXPECT_EQ(lv_lock_timeout(30000), LV_RESULT_OK);
    lv_unlock();
    holder.join();
    EXPECT_EQ(lv_lock_isr(), LV_RESULT_OK);
    lv_unlock();
    lv_deinit();
}

TEST(Lock, TimerHandlerTakesTheLockItself) {
    start();
    lv_lock();
    std::atomic<bool> ran{false};
    std::thread gui([&] {
        lv_timer_handler();
        ran = true;
    });
    /* The handler cannot run while this thread holds the lock... */
    EXPECT_FALSE(ran.load());
    lv_unlock();
    gui.join();
    EXPECT_TRUE(ran.load());
    lv_deinit();
}

void flush_later(lv_display_t* d, const lv_area_t*, uint8_t*) {
    /* The driver finishes on its own thread, as the panel services do. */
    std::thread([d] { lv_display_flush_ready(d); }).detach();
}

TEST(Lock, RefreshWaitsForAFlushFinishedOnAnotherThread) {
    start();
    lv_display_t* disp = lv_display_create(16, 8);
    static uint8_t buf[16 * 8 * 3]; /* RGB888, the native format */
    lv_display_set_buffers(disp, buf, nullptr, sizeof(buf), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(disp, flush_later);
    lv_obj_invalidate(lv_display_get_screen_active(disp));
    lv_refr_now(disp);
    lv_deinit();
}

void flush_at_once(lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); }

void count_timer_run(lv_timer_t* t) {
    static_cast<std::atomic<int>*>(lv_timer_get_user_data(t))->fetch_add(1);
}

/* The GUI thread ticks the periodic handler without the lock while other threads create widgets
 * and timers under it; a timer made that way must still run on the next tick. */
TEST(Lock, PeriodicHandlerRunsBesideWidgetsCreatedUnderTheLock) {
    start();
    lv_display_t* disp = lv_display_create(16, 8);
    static uint8_t buf[16 * 8 * 3];
    lv_display_set_buffers(disp, buf, nullptr, sizeof(buf), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(disp, flush_at_once);
    std::atomic<bool> stop{false};
    std::thread gui([&] {
        while(!stop.load()) {
            lv_timer_periodic_handler();
            std::this_thread::yield();
        }
    });
    std::atomic<int> runs{0};
    for(int i = 0; i < 200; ++i) {
        lv_lock();
        lv_obj_t* obj = lv_obj_create(lv_display_get_screen_active(disp));
        lv_obj_set_size(obj, 4, 4);
        lv_timer_t* once = lv_timer_create(count_timer_run, 0, &runs);
        lv_timer_set_repeat_count(once, 1);
        lv_unlock();
    }
    const uint32_t start_ms = real_ms();
    while(runs.load() < 200 && real_ms() - start_ms < 30000) std::this_thread::yield();
    stop = true;
    gui.join();
    EXPECT_EQ(runs.load(), 200);
    lv_deinit();
}

/* The renderer's rhythm over the synchronisation objects: work handed over, then waited for, many
 * times in a row. Each wait may end while the waiter watches without yielding, while it yields or
 * after it went to sleep, and how long it watches follows what earlier waits saw; a signal lost at
 * any of those turns would leave both sides waiting. The pauses let the waiter's watches come up
 * empty, so it yields and sleeps, then meets quick hand-overs again. A resting server (the
 * renderer between refreshes) waits on a budget of its own that shrinks as its waits come up
 * empty: it must lose no signal either. */
TEST(ThreadSync, HandOversLoseNoSignalAtAnyRhythm) {
    struct Rhythm {
        const char* name;
        int rounds;
        int pause_every;
        bool resting;
    };
    const Rhythm rhythms[] = {{"back to back", 20000, 0, false},
                              {"with pauses", 400, 8, false},
                              {"resting, back to back", 20000, 0, true},
                              {"resting, with pauses", 400, 8, true}};
    for(const Rhythm& r : rhythms) {
        lv_thread_sync_t work, done;
        ASSERT_EQ(lv_thread_sync_init(&work), LV_RESULT_OK);
        ASSERT_EQ(lv_thread_sync_init(&done), LV_RESULT_OK);
        std::atomic<int> served{0};
        lv_os::RestBudget rest;
        std::thread server([&] {
            for(int i = 0; i < r.rounds; i++) {
                if(r.resting) lv_os::sync_wait_resting(&work, rest);
                else lv_thread_sync_wait(&work);
                served++;
                lv_thread_sync_signal(&done);
            }
        });
        std::thread client([&] {
            for(int i = 1; i <= r.rounds; i++) {
                if(r.pause_every && i % r.pause_every == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                lv_thread_sync_signal(&work);
                lv_thread_sync_wait(&done);
            }
        });
        const uint32_t start_ms = real_ms();
        while(served.load() < r.rounds && real_ms() - start_ms < 60000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if(served.load() < r.rounds) {
            /* Both sides are stuck: joining them would hang the program. */
            server.detach();
            client.detach();
            FAIL() << r.name << ": " << served.load() << " of " << r.rounds << " served";
        }
        server.join();
        client.join();
        lv_thread_sync_delete(&work);
        lv_thread_sync_delete(&done);
    }
}

}  // namespace
