/*
 * Checks what a display redraws, when it does so and what reaches its flush callback. Invalidating
 * objects and letting a refresh period pass makes the display render and call flush(), which finds
 * the FlushLog through the display's user data and appends to it; two event callbacks count render
 * starts and finished refreshes in the same log. Tests clear the log once the drawing caused by
 * their setup is over, so that it holds just the refresh under test.
 */
#include "lv_test_fixture.h"

#include <vector>

namespace {

// The three vectors run in parallel: entry i of each describes the same flush.
struct FlushLog {
    std::vector<lv_area_t> areas;
    std::vector<uint8_t*> maps;
    std::vector<bool> last;
    int renders = 0;
    int refreshes = 0;
};

FlushLog* log_of(lv_display_t* d) { return static_cast<FlushLog*>(lv_display_get_user_data(d)); }

void flush(lv_display_t* d, const lv_area_t* area, uint8_t* px_map) {
    FlushLog* log = log_of(d);
    log->areas.push_back(*area);
    log->maps.push_back(px_map);
    log->last.push_back(lv_display_flush_is_last(d));
    // Nothing is transferred here, so the flush is reported finished at once; without this call
    // the display would go on waiting for it.
    lv_display_flush_ready(d);
}

void count_render(lv_event_t* e) { static_cast<FlushLog*>(lv_event_get_user_data(e))->renders++; }

void count_refresh(lv_event_t* e) { static_cast<FlushLog*>(lv_event_get_user_data(e))->refreshes++; }

bool same(const lv_area_t& a, const lv_area_t& b) { return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2; }

class DisplayTest : public LvTest {
protected:
    void SetUp() override {
        LvTest::SetUp();
        // The user data goes in before the flush callback, which dereferences it without a null
        // check.
        lv_display_set_user_data(disp, &log);
        lv_display_set_flush_cb(disp, flush);
        lv_display_set_buffers(disp, buffer, nullptr, sizeof(buffer), LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_display_add_event_cb(disp, count_render, LV_EVENT_RENDER_START, &log);
        lv_display_add_event_cb(disp, count_refresh, LV_EVENT_REFR_READY, &log);
        // Lets the first drawing of the new screen happen now. Assigning an empty log afterwards
        // resets the contents but keeps the address that the display and the event callbacks hold.
        run_for(LV_DEF_REFR_PERIOD);
        log = {};
    }
    FlushLog log;
    // Room for the whole 160 x 80 screen at 3 bytes per pixel, 38400 bytes, as direct and full
    // mode need. It is a member because the display keeps using it after SetUp() returns.
    uint8_t buffer[160 * 80 * 3] = {};
};

TEST_F(DisplayTest, EachDisplayHasItsScreenAndLayers) {
    lv_display_t* back = lv_display_create(72, 16);
    EXPECT_EQ(lv_display_get_default(), disp);
    /* Newest first. */
    EXPECT_EQ(lv_display_get_next(nullptr), back);
    EXPECT_EQ(lv_display_get_next(back), disp);
    EXPECT_EQ(lv_display_get_next(disp), nullptr);
    EXPECT_EQ(lv_screen_active(), screen);

    lv_obj_t* roots[2][4];
    lv_display_t* displays[2] = {disp, back};
    for(int d = 0; d < 2; d++) {
        roots[d][0] = lv_display_get_screen_active(displays[d]);
        roots[d][1] = lv_display_get_layer_top(displays[d]);
        roots[d][2] = lv_display_get_layer_sys(displays[d]);
        roots[d][3] = lv_display_get_layer_bottom(displays[d]);
        for(lv_obj_t* r : roots[d]) {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(lv_obj_get_parent(r), nullptr);
            EXPECT_EQ(lv_obj_get_display(r), displays[d]);
            // Sizes are settled by the layout pass, so it has to run before they are read.
            lv_obj_update_layout(r);
            EXPECT_EQ(lv_obj_get_width(r), lv_display_get_horizontal_resolution(displays[d]));
            EXPECT_EQ(lv_obj_get_height(r), lv_display_get_vertical_resolution(displays[d]));
        }
    }
    EXPECT_NE(roots[0][0], roots[1][0]);
    EXPECT_EQ(lv_layer_top(), roots[0][1]);
    // An object with a parent belongs to the parent's display, although disp is the default at
    // this point.
    EXPECT_EQ(lv_obj_get_display(lv_obj_create(roots[1][2])), back);

    /* A new screen goes to the default display, and becomes active when loaded. */
    lv_display_set_default(back);
    lv_obj_t* scr = lv_obj_create(nullptr);
    EXPECT_EQ(lv_obj_get_display(scr), back);
    lv_screen_load(scr);
    EXPECT_EQ(lv_display_get_screen_active(back), scr);
    // Makes disp the default again first, so that the display deleted next is not the default one.
    lv_display_set_default(disp);

    lv_display_delete(back);
    EXPECT_EQ(lv_display_get_next(nullptr), disp);
}

TEST_F(DisplayTest, InvalidatedAreasAreRenderedThenFlushed) {
    lv_obj_t* a = box(screen, 20, 20, 10, 10);
    lv_obj_t* b = box(lv_display_get_layer_top(disp), 5, 5, 100, 50);
    run_for(LV_DEF_REFR_PERIOD);
    // Creating the boxes invalidated their areas too; that refresh is over and is dropped here.
    log = {};
    lv_obj_invalidate(a);
    lv_obj_invalidate(b);
    run_for(LV_DEF_REFR_PERIOD);
    ASSERT_EQ(log.areas.size(), 2u);
    // Corners are inclusive: 20 px from 10 end at 29. Either order of the two areas is accepted.
    EXPECT_TRUE(same(log.areas[0], lv_area_t{10, 10, 29, 29}) || same(log.areas[1], lv_area_t{10, 10, 29, 29}));
    EXPECT_TRUE(same(log.areas[0], lv_area_t{100, 50, 104, 54}) || same(log.areas[1], lv_area_t{100, 50, 104, 54}));
    EXPECT_EQ(log.renders, 1);
    // In direct mode the buffer holds the whole screen, so the map is its start even for an area
    // that begins elsewhere.
    EXPECT_EQ(log.maps[0], buffer);
    // Two areas share one render and one refresh, and only the final flush is marked as last.
    EXPECT_EQ(log.last, (std::vector<bool>{false, true}));
    EXPECT_EQ(log.refreshes, 1);
}

TEST_F(DisplayTest, AnIdleDisplayNeitherRendersNorFlushes) {
    box(screen, 20, 20, 10, 10);
    /* The new object's layout asks for one more refresh after the first. */
    run_for(2 * LV_DEF_REFR_PERIOD);
    log = {};
    /* A second of handler calls, a millisecond apart, with nothing invalid. */
    run_for(1000);
    EXPECT_EQ(log.renders, 0);
    EXPECT_TRUE(log.areas.empty());
    EXPECT_EQ(log.refreshes, 0);
    /* The refresh timer sleeps until something is invalidated. */
    EXPECT_TRUE(lv_timer_get_paused(lv_display_get_refr_timer(disp)));
    lv_obj_invalidate(screen);
    run_for(LV_DEF_REFR_PERIOD);
    EXPECT_EQ(log.renders, 1);
}

TEST_F(DisplayTest, OverlappingAreasAreJoinedAndHiddenObjectsCostNothing) {
    lv_obj_t* a = box(screen, 20, 20, 10, 10);
    lv_obj_t* b = box(screen, 20, 20, 12, 12);
    run_for(LV_DEF_REFR_PERIOD);
    log = {};
    lv_obj_invalidate(a);
    lv_obj_invalidate(b);
    run_for(LV_DEF_REFR_PERIOD);
    ASSERT_EQ(log.areas.size(), 1u);
    // The boxes span 10 to 29 and 12 to 31 on both axes; their union is 10 to 31.
    EXPECT_TRUE(same(log.areas[0], lv_area_t{10, 10, 31, 31}));

    log = {};
    lv_obj_t* hidden = box(screen, 5, 5, 60, 60);
    lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
    run_for(LV_DEF_REFR_PERIOD);
    // Drops whatever creating the box caused, so that only the move of the hidden box is measured.
    log.areas.clear();
    lv_obj_set_pos(hidden, 70, 70);
    run_for(LV_DEF_REFR_PERIOD);
    EXPECT_TRUE(log.areas.empty());

    /* A moved object redraws where it was and where it is. */
    lv_obj_set_pos(a, 100, 10);
    run_for(LV_DEF_REFR_PERIOD);
    // The old place, 10 to 29, and the new one, 100 to 119, lie apart and are not joined.
    ASSERT_EQ(log.areas.size(), 2u);
}

TEST_F(DisplayTest, FullModeFlushesTheWholeScreenAndDisabledInvalidationNothing) {
    lv_display_set_buffers(disp, buffer, nullptr, sizeof(buffer), LV_DISPLAY_RENDER_MODE_FULL);
    box(screen, 2, 2);
    run_for(LV_DEF_REFR_PERIOD);
    ASSERT_EQ(log.areas.size(), 1u);
    EXPECT_TRUE(same(log.areas[0], lv_area_t{0, 0, 159, 79}));

    lv_display_enable_invalidation(disp, false);
    box(screen, 2, 2, 5, 5);
    run_for(LV_DEF_REFR_PERIOD);
    // The count is still the one from the full refresh above, as the log is not cleared in
    // between.
    EXPECT_EQ(log.areas.size(), 1u);
    lv_display_enable_invalidation(disp, true);
    lv_obj_invalidate(screen);
    // Refreshes at once, without waiting for the timer's period.
    lv_refr_now(disp);
    EXPECT_EQ(log.areas.size(), 2u);
}

TEST_F(DisplayTest, RemovedDisplayCallbacksStopRunning) {
    FlushLog other;
    lv_display_add_event_cb(disp, count_refresh, LV_EVENT_REFR_READY, &other);
    lv_obj_invalidate(screen);
    run_for(LV_DEF_REFR_PERIOD);
    EXPECT_EQ(other.refreshes, 1);
    // The same function is registered twice, so the user data picks the registration to remove;
    // the one for log goes on and reaches 2. As other is a local, its registration must not
    // outlive this body.
    EXPECT_EQ(lv_display_remove_event_cb_with_user_data(disp, count_refresh, &other), 1u);
    lv_obj_invalidate(screen);
    run_for(LV_DEF_REFR_PERIOD);
    EXPECT_EQ(other.refreshes, 1);
    EXPECT_EQ(log.refreshes, 2);
}

}  // namespace
