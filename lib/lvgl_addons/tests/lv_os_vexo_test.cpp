// The toolkit's OS layer on the runtime: thread priorities and names, the synchronisation that
// keeps an early signal, the mutex, the refusal to delete threads, and the renderer thread
// drawing the toolkit's golden pictures unchanged.

#include "lvgl_runtime.h"
#include "runtime_fixture.h"

#include "golden.h"

#include <lvgl_private.h>

#include <core/check.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

using runtime_test::wait_until;

struct Started {
    std::atomic<bool> ran{false};
    std::atomic<int> priority{-1};
    char name[32] = {};
};

void record_thread(void* context) {
    auto* started = static_cast<Started*>(context);
    std::snprintf(started->name, sizeof(started->name), "%s", vexo_thread_get_name(vexo_thread_get_current_id()));
    started->priority = vexo_thread_get_current_priority();
    started->ran = true;
}

TEST(LvOsVexo, ThreadsRunNamedAtTheRuntimePriorityOfTheirLevel) {
    const std::pair<lv_thread_prio_t, VexoThreadPriority> cases[] = {
        {LV_THREAD_PRIO_LOWEST, VexoThreadPriorityLowest}, {LV_THREAD_PRIO_LOW, VexoThreadPriorityLow},
        {LV_THREAD_PRIO_MID, VexoThreadPriorityNormal},    {LV_THREAD_PRIO_HIGH, VexoThreadPriorityHigh},
        {LV_THREAD_PRIO_HIGHEST, VexoThreadPriorityHighest},
    };
    for (auto [prio, expected] : cases) {
        // The records outlive the test: the layer never frees a thread it started.
        auto* started = new Started;
        lvgl_test::run([&] {
            lv_thread_t thread;
            ASSERT_EQ(lv_thread_init(&thread, "lvworker", prio, record_thread, 2048, started), LV_RESULT_OK);
        });
        ASSERT_TRUE(wait_until([&] { return started->ran.load(); }));
        EXPECT_EQ(started->priority, expected) << prio;
        EXPECT_STREQ(started->name, "lvworker");
    }
}

TEST(LvOsVexo, ASignalGivenBeforeTheWaitIsKept) {
    lvgl_test::run([] {
        lv_thread_sync_t sync;
        ASSERT_EQ(lv_thread_sync_init(&sync), LV_RESULT_OK);
        lv_thread_sync_signal(&sync);
        // Returns at once: were the signal lost, this thread would wait for ever.
        EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);
        lv_thread_sync_delete(&sync);
    });
}

struct WaitContext {
    lv_thread_sync_t sync;
    std::atomic<int> woken{0};
};

int32_t waiter(void* context) {
    auto* wait = static_cast<WaitContext*>(context);
    lv_thread_sync_wait(&wait->sync);
    wait->woken++;
    lv_thread_sync_wait(&wait->sync);
    wait->woken++;
    return 0;
}

TEST(LvOsVexo, AWaitingThreadSleepsUntilEachSignal) {
    WaitContext wait;
    lv_thread_sync_init(&wait.sync);
    VexoThread* thread = vexo_thread_alloc_ex("Waiter", 8192, waiter, &wait);
    vexo_thread_start(thread);
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(wait_until([&] { return runtime_test::is_blocked(thread); }));
        EXPECT_EQ(wait.woken, round - 1);
        lvgl_test::run([&] { lv_thread_sync_signal(&wait.sync); });
        ASSERT_TRUE(wait_until([&] { return wait.woken == round; }));
    }
    vexo_thread_join(thread);
    vexo_thread_free(thread);
}

// The renderer's rhythm: one side hands work over and waits for it to be done, many times in a
// row. Each wait may be met while the waiter still watches the flag or after it went to sleep;
// a signal lost between the two would leave both sides waiting.
struct PingPong {
    lv_thread_sync_t work;
    lv_thread_sync_t done;
    std::atomic<int> served{0};
    static constexpr int kRounds = 20000;
};

int32_t server(void* context) {
    auto* p = static_cast<PingPong*>(context);
    for (int i = 0; i < PingPong::kRounds; ++i) {
        lv_thread_sync_wait(&p->work);
        p->served++;
        lv_thread_sync_signal(&p->done);
    }
    return 0;
}

int32_t client(void* context) {
    auto* p = static_cast<PingPong*>(context);
    for (int i = 0; i < PingPong::kRounds; ++i) {
        lv_thread_sync_signal(&p->work);
        lv_thread_sync_wait(&p->done);
    }
    return 0;
}

TEST(LvOsVexo, BackToBackHandOversLoseNoSignal) {
    PingPong p;
    lv_thread_sync_init(&p.work);
    lv_thread_sync_init(&p.done);
    VexoThread* threads[] = {vexo_thread_alloc_ex("Server", 8192, server, &p),
                             vexo_thread_alloc_ex("Client", 8192, client, &p)};
    for (VexoThread* t : threads) vexo_thread_start(t);
    // Both sides stuck are left behind: joining them would hang the program.
    ASSERT_TRUE(wait_until([&] { return p.served == PingPong::kRounds; }, 60000)) << p.served;
    for (VexoThread* t : threads) {
        vexo_thread_join(t);
        vexo_thread_free(t);
    }
}

TEST(LvOsVexo, AHeldMutexIsNotTakenAtOnceByAnotherThread) {
    lv_mutex_t mutex;
    lvgl_test::run([&] {
        ASSERT_EQ(lv_mutex_init(&mutex), LV_RESULT_OK);
        ASSERT_EQ(lv_mutex_lock(&mutex), LV_RESULT_OK);
        lvgl_test::run([&] { EXPECT_EQ(lv_mutex_lock_isr(&mutex), LV_RESULT_INVALID); });
        ASSERT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_OK);
        lvgl_test::run([&] {
            EXPECT_EQ(lv_mutex_lock_isr(&mutex), LV_RESULT_OK);
            lv_mutex_unlock(&mutex);
        });
        lv_mutex_delete(&mutex);
    });
}

TEST(LvOsVexoDeathTest, DeletingAThreadStopsTheSystem) {
    EXPECT_EXIT(lvgl_test::run([] {
                    lv_thread_t thread{};
                    lv_thread_delete(&thread);
                }),
                ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "VexoOsal: Cannot delete threads");
}

// Two of the toolkit's golden scenes on a 64 x 32 RGB888 display, rendered by "swdraw".
TEST(LvOsVexo, TheRendererThreadDrawsTheToolkitsGoldensUnchanged) {
    lvgl_test::start();
    lvgl_test::run([] {
        std::vector<uint8_t> buffer(64 * 32 * 3, 0xEE);
        lv_lock();
        lv_display_t* display = lv_display_create(64, 32);
        lv_display_set_color_format(display, LV_COLOR_FORMAT_RGB888);
        lv_display_set_buffers(display, buffer.data(), nullptr, buffer.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_display_set_flush_cb(display, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
        lv_obj_t* screen = lv_display_get_screen_active(display);
        lv_obj_set_style_bg_color(screen, lv_color_black(), 0);
        lv_obj_set_style_bg_opa(screen, LV_OPA_COVER, 0);
        auto filled = [&](int32_t w, int32_t h, int32_t x, int32_t y, uint32_t rgb) {
            lv_obj_t* o = lv_obj_create(screen);
            lv_obj_set_size(o, w, h);
            lv_obj_set_pos(o, x, y);
            lv_obj_set_style_bg_color(o, lv_color_hex(rgb), 0);
            lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
            return o;
        };
        lv_obj_set_style_radius(filled(28, 24, 2, 4, 0xFF8000), 6, 0);
        lv_obj_set_style_radius(filled(24, 24, 36, 4, 0x00A0FF), LV_RADIUS_CIRCLE, 0);
        lv_refr_now(display);
        EXPECT_EQ(lv_test_golden(display, "radius"), "");

        lv_obj_clean(screen);
        lv_obj_t* v = filled(30, 32, 0, 0, 0xFF0000);
        lv_obj_set_style_bg_grad_color(v, lv_color_hex(0x0000FF), 0);
        lv_obj_set_style_bg_grad_dir(v, LV_GRAD_DIR_VER, 0);
        lv_obj_t* h = filled(32, 32, 32, 0, 0x00FF00);
        lv_obj_set_style_bg_grad_color(h, lv_color_hex(0xFF00FF), 0);
        lv_obj_set_style_bg_grad_dir(h, LV_GRAD_DIR_HOR, 0);
        lv_obj_set_style_bg_main_stop(h, 64, 0);
        lv_obj_set_style_bg_grad_stop(h, 192, 0);
        lv_obj_set_style_bg_grad_opa(h, LV_OPA_30, 0);
        lv_refr_now(display);
        EXPECT_EQ(lv_test_golden(display, "gradient"), "");
        lv_display_delete(display);
        lv_unlock();
    });
}

} // namespace
