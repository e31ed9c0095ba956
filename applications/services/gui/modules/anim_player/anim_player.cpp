// AnimPlayer: an animation file decoded frame by frame into a canvas on a toolkit timer.

#include "anim_player_private.h"

#include <core/check.h>

#include <core/record.h>

#include <cstdlib>
#include <cstring>

namespace {

// The canvas's pixels changed in place: the toolkit's decoded copy goes and the canvas redraws.
void canvas_changed(lv_obj_t* canvas) {
    lv_draw_buf_t* buf = lv_canvas_get_draw_buf(canvas);
    // A canvas has no draw buffer until a source has been loaded into it. The cache finds pictures
    // by their source, which stays the same here although its pixels changed.
    if (buf != nullptr) {
        lv_image_cache_drop(buf);
    }
    lv_obj_invalidate(canvas);
}

AnimPlayer* as_player(lv_obj_t* obj) {
    return reinterpret_cast<AnimPlayer*>(obj);
}

// Decodes one frame per timer run, redraws if the pixels changed, pauses at the end of a range and
// reports last. By then an error has already dropped the file, so a callback that calls
// anim_player_start gets false.
void on_tick(lv_timer_t* timer) {
    AnimPlayer* player = static_cast<AnimPlayer*>(lv_timer_get_user_data(timer));
    if (player->file == nullptr) {
        lv_timer_pause(timer);
        return;
    }
    const AnimFileFrameInfo info = anim_file_frame(player->file);
    if (info.flags & AnimFileFrameFlagError) {
        // The reader would fail the same way at every tick: the file goes (the reader has said
        // why, once), the last good picture stays, and the path is not tried again until
        // another is set.
        lv_timer_pause(timer);
        anim_file_free(player->file);
        player->file = nullptr;
        // No frame has filled canvas_buf yet, so the load-error picture takes its place as the
        // canvas's source.
        if (!player->has_frame) {
            lv_image_set_src(player->canvas, &lv_image_load_error);
        }
    } else {
        player->has_frame = true;
    }
    // A picture held for several ticks (or a range of one picture, looped) is decoded once: a
    // redraw of the same pixels would only send the display the same frame again.
    if (!(info.flags & (AnimFileFrameFlagError | AnimFileFrameFlagNoChange))) {
        canvas_changed(player->canvas);
    }
    // The file stays loaded and its last picture stays on the canvas, so anim_player_start can
    // still resume the timer.
    if (info.flags & AnimFileFrameFlagFinished) {
        lv_timer_pause(timer);
    }
    if (player->frame_cb != nullptr) {
        player->frame_cb(player, &info, player->frame_cb_context);
    }
}

// The toolkit zeroes a new instance, so path, file, buffer and callback start out null. The timer
// is paused at once because there is no file to tick yet; loading one replaces its period of 0.
void constructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    AnimPlayer* player = as_player(obj);
    player->canvas = lv_canvas_create(obj);
    player->storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    player->timer = lv_timer_create(on_tick, 0, player);
    lv_timer_pause(player->timer);
}

// Leaves canvas_buf alone, because the canvas still points at it: the next successful load or the
// destructor frees it.
void unload(AnimPlayer* player) {
    free(player->file_path);
    player->file_path = nullptr;
    lv_timer_pause(player->timer);
    if (player->file != nullptr) {
        anim_file_free(player->file);
        player->file = nullptr;
    }
}

// The order matters: unload pauses the timer, so it comes before the timer's deletion, and it
// frees the file before the storage record that the file was opened through is closed.
void destructor(const lv_obj_class_t* cls, lv_obj_t* obj) {
    (void)cls;
    AnimPlayer* player = as_player(obj);
    unload(player);
    lv_timer_delete(player->timer);
    player->timer = nullptr;
    free(player->canvas_buf);
    player->canvas_buf = nullptr;
    vexo_record_close(RECORD_STORAGE);
}

} // namespace

const lv_obj_class_t anim_player_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = constructor,
    .destructor_cb = destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-anim-play",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(AnimPlayer),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

AnimPlayer* anim_player_alloc(Widget* parent) {
    return widget_create<AnimPlayer>(&anim_player_class, parent);
}

void anim_player_free(AnimPlayer* player) {
    vexo_check(player != nullptr);
    lv_obj_delete(&player->base.base);
}

Widget* anim_player_get_base(AnimPlayer* player) {
    vexo_check(player != nullptr);
    return &player->base;
}

bool anim_player_set_source(AnimPlayer* player, const char* path) {
    vexo_check(player != nullptr);
    if (path != nullptr && player->file_path != nullptr && std::strcmp(path, player->file_path) == 0) {
        return player->file != nullptr;
    }
    unload(player);
    if (path == nullptr) {
        return false;
    }
    // Recorded before the open, so that a failed load is remembered: the same path then returns
    // false above without another attempt, until a different path or null replaces it.
    player->file_path = strdup(path);
    player->has_frame = false;
    player->file = anim_file_alloc(player->storage, path);
    if (player->file == nullptr) {
        lv_image_set_src(player->canvas, &lv_image_load_error);
        return false;
    }
    const AnimFileInfo info = anim_file_info(player->file);
    free(player->canvas_buf);
    player->canvas_buf = static_cast<uint8_t*>(malloc(info.out_buffer_size));
    anim_file_set_out_buf(player->file, player->canvas_buf);
    // Also takes the place of a load-error picture left by an earlier failure. Until this call the
    // canvas may still refer to the buffer freed above, so nothing may draw in between.
    lv_canvas_set_buffer(player->canvas, player->canvas_buf, static_cast<int32_t>(info.width),
                         static_cast<int32_t>(info.height), LV_COLOR_FORMAT_RGB888);
    anim_file_set_section(player->file, AnimFilePlayFlagLoop, "default");
    // Whole milliseconds, rounded down: 30 fps gives 33 and 8 fps gives 125. A rate of 0 skips the
    // division and leaves the timer due whenever the toolkit runs its timers.
    lv_timer_set_period(player->timer, info.fps == 0 ? 0 : static_cast<uint32_t>(1000 / info.fps));
    anim_player_start(player);
    return true;
}

bool anim_player_set_section(AnimPlayer* player, AnimFilePlayFlag flags, const char* name) {
    vexo_check(player != nullptr && name != nullptr);
    return player->file != nullptr && anim_file_set_section(player->file, flags, name);
}

bool anim_player_start(AnimPlayer* player) {
    vexo_check(player != nullptr);
    if (player->file == nullptr) {
        return false;
    }
    lv_timer_resume(player->timer);
    // Resuming alone would wait out the rest of the period, up to a second at 1 fps. Marking the
    // timer ready makes a frame due at the next timer run.
    lv_timer_ready(player->timer);
    return true;
}

bool anim_player_pause(AnimPlayer* player) {
    vexo_check(player != nullptr);
    if (player->file == nullptr) {
        return false;
    }
    lv_timer_pause(player->timer);
    return true;
}

void anim_player_set_frame_callback(AnimPlayer* player, AnimPlayerFrameCallback callback, void* context) {
    vexo_check(player != nullptr);
    player->frame_cb = callback;
    player->frame_cb_context = context;
}
