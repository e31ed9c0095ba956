/*
 * Replays a JSON list of LVGL calls on a simulated clock and returns what happened as a JSON array
 * of records. run() brackets the steps with begin() and end(), and step() offers each call to one
 * handler after another until one accepts it. Names in the arguments are resolved through the
 * player's maps of objects, animations, timers, fonts and the like. The callbacks given to LVGL
 * are plain functions, so they reach the running player through g_player and hand their output to
 * record(), which adds the step number. Each flush copies the draw buffer to a shadow, which the
 * pixel and frame probes read.
 */
#include "reference_player.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Set by begin() and cleared by end(). The callbacks use it without a check, so one player at a
// time may be between those two calls.
ReferencePlayer* g_player = nullptr;
// Simulated milliseconds, moved by the steps `advance`, `lv_tick_inc` and `anim_grid` and not by
// real time, so a scenario gives the same times on each run.
uint32_t g_tick = 0;

uint32_t tick_cb() { return g_tick; }

// ---------------------------------------------------------------------------------------------
// Constants as the tables write them.

struct Constant {
    const char* name;
    int64_t value;
};

// #x turns the argument into text before it is expanded, so the table keeps the spelling
// LV_SIZE_CONTENT although the value beside it is the expanded number.
#define C_(x) {#x, static_cast<int64_t>(x)}
// A name missing here makes parse_constant() fail, and num() then yields 0 without an error. A
// scenario that uses a new constant therefore needs its entry added first.
const Constant kConstants[] = {
    C_(LV_ALIGN_DEFAULT), C_(LV_ALIGN_TOP_LEFT), C_(LV_ALIGN_TOP_MID), C_(LV_ALIGN_TOP_RIGHT), C_(LV_ALIGN_BOTTOM_LEFT),
    C_(LV_ALIGN_BOTTOM_MID), C_(LV_ALIGN_BOTTOM_RIGHT), C_(LV_ALIGN_LEFT_MID), C_(LV_ALIGN_RIGHT_MID), C_(LV_ALIGN_CENTER),
    C_(LV_ALIGN_OUT_TOP_LEFT), C_(LV_ALIGN_OUT_TOP_MID), C_(LV_ALIGN_OUT_TOP_RIGHT), C_(LV_ALIGN_OUT_BOTTOM_LEFT),
    C_(LV_ALIGN_OUT_BOTTOM_MID), C_(LV_ALIGN_OUT_BOTTOM_RIGHT), C_(LV_ALIGN_OUT_LEFT_TOP), C_(LV_ALIGN_OUT_LEFT_MID),
    C_(LV_ALIGN_OUT_LEFT_BOTTOM), C_(LV_ALIGN_OUT_RIGHT_TOP), C_(LV_ALIGN_OUT_RIGHT_MID), C_(LV_ALIGN_OUT_RIGHT_BOTTOM),
    C_(LV_ANIM_OFF), C_(LV_ANIM_ON), C_(LV_ANIM_REPEAT_INFINITE), C_(LV_BLEND_MODE_NORMAL), C_(LV_BLEND_MODE_ADDITIVE),
    C_(LV_BLEND_MODE_SUBTRACTIVE), C_(LV_BLEND_MODE_MULTIPLY), C_(LV_BLEND_MODE_DIFFERENCE), C_(LV_COORD_MAX),
    C_(LV_SIZE_CONTENT), C_(LV_RADIUS_CIRCLE), C_(LV_DIR_NONE), C_(LV_DIR_LEFT), C_(LV_DIR_RIGHT), C_(LV_DIR_TOP),
    C_(LV_DIR_BOTTOM), C_(LV_DIR_HOR), C_(LV_DIR_VER), C_(LV_DIR_ALL), C_(LV_FLEX_ALIGN_START), C_(LV_FLEX_ALIGN_END),
    C_(LV_FLEX_ALIGN_CENTER), C_(LV_FLEX_ALIGN_SPACE_EVENLY), C_(LV_FLEX_ALIGN_SPACE_AROUND),
    C_(LV_FLEX_ALIGN_SPACE_BETWEEN), C_(LV_FLEX_FLOW_ROW), C_(LV_FLEX_FLOW_COLUMN), C_(LV_FLEX_FLOW_ROW_WRAP),
    C_(LV_FLEX_FLOW_ROW_REVERSE), C_(LV_FLEX_FLOW_ROW_WRAP_REVERSE), C_(LV_FLEX_FLOW_COLUMN_WRAP),
    C_(LV_FLEX_FLOW_COLUMN_REVERSE), C_(LV_FLEX_FLOW_COLUMN_WRAP_REVERSE), C_(LV_GRAD_DIR_NONE), C_(LV_GRAD_DIR_HOR),
    C_(LV_GRAD_DIR_VER), C_(LV_IMAGE_ALIGN_STRETCH), C_(LV_IMAGE_ALIGN_CENTER), C_(LV_LABEL_LONG_MODE_WRAP),
    C_(LV_LABEL_LONG_MODE_DOTS), C_(LV_LABEL_LONG_MODE_SCROLL), C_(LV_LABEL_LONG_MODE_SCROLL_CIRCULAR),
    C_(LV_LABEL_LONG_MODE_CLIP), C_(LV_LAYOUT_NONE), C_(LV_LAYOUT_FLEX), C_(LV_OBJ_FLAG_HIDDEN),
    C_(LV_OBJ_FLAG_CLICKABLE), C_(LV_OBJ_FLAG_SCROLLABLE), C_(LV_OBJ_FLAG_SCROLL_ON_FOCUS),
    C_(LV_OBJ_FLAG_EVENT_BUBBLE), C_(LV_OBJ_FLAG_FLOATING), C_(LV_OBJ_FLAG_IGNORE_LAYOUT),
    C_(LV_OBJ_FLAG_FLEX_IN_NEW_TRACK), C_(LV_PART_MAIN), C_(LV_PART_INDICATOR), C_(LV_PART_SCROLLBAR),
    C_(LV_SCROLL_SNAP_NONE), C_(LV_SCROLL_SNAP_START), C_(LV_SCROLL_SNAP_END), C_(LV_SCROLL_SNAP_CENTER),
    C_(LV_STATE_DEFAULT), C_(LV_STATE_CHECKED), C_(LV_STATE_FOCUSED), C_(LV_STATE_DISABLED), C_(LV_TEXT_ALIGN_AUTO),
    C_(LV_TEXT_ALIGN_LEFT), C_(LV_TEXT_ALIGN_CENTER), C_(LV_TEXT_ALIGN_RIGHT), C_(LV_EVENT_ALL),
    C_(LV_EVENT_CHILD_CHANGED), C_(LV_EVENT_CHILD_CREATED), C_(LV_EVENT_CHILD_DELETED), C_(LV_EVENT_DEFOCUSED),
    C_(LV_EVENT_DELETE), C_(LV_EVENT_FLUSH_FINISH), C_(LV_EVENT_FLUSH_START), C_(LV_EVENT_FOCUSED),
    C_(LV_EVENT_INVALIDATE_AREA), C_(LV_EVENT_LAYOUT_CHANGED), C_(LV_EVENT_REFR_READY), C_(LV_EVENT_REFR_START),
    C_(LV_EVENT_RENDER_READY), C_(LV_EVENT_RENDER_START), C_(LV_EVENT_SCROLL), C_(LV_EVENT_SCROLL_BEGIN),
    C_(LV_EVENT_SCROLL_END), C_(LV_EVENT_SIZE_CHANGED), C_(LV_EVENT_STYLE_CHANGED), C_(LV_EVENT_VALUE_CHANGED),
    C_(LV_COLOR_FORMAT_ARGB8888), C_(LV_COLOR_FORMAT_RGB565), C_(LV_COLOR_FORMAT_RGB888), C_(LV_COLOR_FORMAT_XRGB8888),
    C_(LV_COLOR_FORMAT_A8), C_(LV_IMAGE_ALIGN_TILE), C_(LV_IMAGE_FLAGS_PREMULTIPLIED), C_(LV_OBJ_FLAG_OVERFLOW_VISIBLE),
    C_(LV_OBJ_FLAG_SNAPPABLE), C_(LV_SCROLLBAR_MODE_OFF), C_(LV_SCROLLBAR_MODE_ON), C_(LV_SCROLLBAR_MODE_ACTIVE),
    C_(LV_SCROLLBAR_MODE_AUTO), C_(LV_SPAN_OVERFLOW_CLIP), C_(LV_SPAN_OVERFLOW_ELLIPSIS), C_(LV_STATE_EDITED),
    C_(LV_STATE_FOCUS_KEY), C_(LV_STATE_PRESSED),
};
#undef C_

// Splits the text at '|', trims the spaces around each part and ORs the values together:
// "LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_CLICKABLE" is 1 | 2 = 3. One unknown part fails the whole
// text, and *out is then left as it was.
bool parse_constant(const std::string& text, double* out) {
    double v = 0;
    size_t start = 0;
    // The <= lets an empty part at the very end be looked at too. Empty text and a trailing bar
    // such as "LV_DIR_TOP|" both reach the lookup with "" and fail; after the last real part,
    // start is size + 1 and the loop ends.
    while(start <= text.size()) {
        size_t bar = text.find('|', start);
        if(bar == std::string::npos) bar = text.size();
        std::string part = text.substr(start, bar - start);
        while(!part.empty() && part.front() == ' ') part.erase(part.begin());
        while(!part.empty() && part.back() == ' ') part.pop_back();
        bool found = false;
        // LV_PCT takes an argument, so it cannot be a table entry. The 7 skips "LV_PCT(", and atoi
        // stops at the closing bracket: "LV_PCT(50)" gives LV_PCT(50).
        if(part.rfind("LV_PCT(", 0) == 0) {
            v = static_cast<int64_t>(v) | LV_PCT(std::atoi(part.c_str() + 7));
            found = true;
        }
        for(const Constant& c : kConstants) {
            if(!found && part == c.name) {
                // The OR needs integers while the result travels as a double, which holds whole
                // numbers exactly up to 2^53, so 32-bit flags survive the round trip.
                v = static_cast<double>(static_cast<int64_t>(v) | c.value);
                found = true;
            }
        }
        if(!found) return false;
        start = bar + 1;
    }
    *out = v;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Callbacks named in the tables.

cJSON* timed(const char* key, const std::string& name) {
    // Puts the time first and the name second, under a key that tells which callback ran. The
    // caller owns the object until it passes it to record().
    cJSON* r = cJSON_CreateObject();
    cJSON_AddNumberToObject(r, "t", g_player->tick());
    cJSON_AddStringToObject(r, key, name.c_str());
    return r;
}

void exec_log(void* var, int32_t v) {
    cJSON* r = timed("exec", g_player->name_of(var));
    cJSON_AddNumberToObject(r, "v", v);
    g_player->record(r);
}

// Does the same as exec_log but is a function of its own: LVGL tells animations on one variable
// apart by their exec callback, so a scenario can delete or look up one of two.
void exec_log2(void* var, int32_t v) {
    cJSON* r = timed("exec2", g_player->name_of(var));
    cJSON_AddNumberToObject(r, "v", v);
    g_player->record(r);
}

// LVGL runs its own copy of the animation, so the address of `a` says nothing about the name. The
// user data is copied along and points to the string that the `lv_anim_init` step stored in
// anim_names_.
const char* anim_name(const lv_anim_t* a) {
    const void* ud = a->user_data;
    return ud ? static_cast<const std::string*>(ud)->c_str() : "";
}

void custom_exec_log(lv_anim_t* a, int32_t v) {
    cJSON* r = timed("custom_exec", anim_name(a));
    cJSON_AddNumberToObject(r, "v", v);
    g_player->record(r);
}

// Separate from custom_exec_log so that lv_anim_custom_delete can pick out one of two animations
// by its callback.
void custom_exec_log2(lv_anim_t* a, int32_t v) {
    cJSON* r = timed("custom_exec2", anim_name(a));
    cJSON_AddNumberToObject(r, "v", v);
    g_player->record(r);
}

void anim_start_log(lv_anim_t* a) { g_player->record(timed("anim_start", anim_name(a))); }
void anim_completed_log(lv_anim_t* a) { g_player->record(timed("anim_completed", anim_name(a))); }
void anim_deleted_log(lv_anim_t* a) { g_player->record(timed("anim_deleted", anim_name(a))); }

// These wrappers have exactly the signature LVGL calls, with a void* first. Casting lv_obj_set_x
// itself to that type and calling it would be undefined behaviour.
void exec_set_x(void* obj, int32_t v) { lv_obj_set_x(static_cast<lv_obj_t*>(obj), v); }
void exec_set_y(void* obj, int32_t v) { lv_obj_set_y(static_cast<lv_obj_t*>(obj), v); }
void exec_set_width(void* obj, int32_t v) { lv_obj_set_width(static_cast<lv_obj_t*>(obj), v); }
void exec_set_height(void* obj, int32_t v) { lv_obj_set_height(static_cast<lv_obj_t*>(obj), v); }
// Selector 0 is the main part in the default state.
void exec_set_opa(void* obj, int32_t v) { lv_obj_set_style_opa(static_cast<lv_obj_t*>(obj), static_cast<lv_opa_t>(v), 0); }

void event_log(lv_event_t* e) { g_player->record_event(e, nullptr); }
// The event is recorded before it is stopped. Stopping the bubbling keeps it from the parents,
// while later callbacks on the same object still run.
void event_log_stop_bubbling(lv_event_t* e) {
    g_player->record_event(e, "stop_bubbling");
    lv_event_stop_bubbling(e);
}
// Unlike stopping the bubbling, this keeps the remaining callbacks of the event from running.
void event_log_stop_processing(lv_event_t* e) {
    g_player->record_event(e, "stop_processing");
    lv_event_stop_processing(e);
}
void event_log_anim_duration_0(lv_event_t* e) {
    g_player->record_event(e, "anim_duration_0");
    // There is an animation only when the scroll is animated; a scroll that jumps gives null and
    // is just logged. Duration 0 has to be set here, while LVGL is still announcing the scroll, to
    // affect it.
    lv_anim_t* a = lv_event_get_scroll_anim(e);
    if(a) lv_anim_set_duration(a, 0);
}
void display_event_log(lv_event_t* e) { g_player->record_display_event(e); }

// What a timer does to itself from inside its own callback, chosen by the callback name in the
// `lv_timer_create` step.
enum class TimerAction { None, Delete, Pause, Reset };
// Keyed by the timer's address, because one callback serves all scripted timers. It points to the
// static map in begin() and gets its entries when timers are created.
std::map<lv_timer_t*, std::pair<std::string, TimerAction>>* g_timer_info = nullptr;

// Logs the run first and then applies the timer's action. A timer without an entry is logged as
// "?" and left alone.
void timer_log(lv_timer_t* t) {
    auto it = g_timer_info->find(t);
    // Name and action are copied out of the entry, so the erase further down cannot pull them
    // away.
    const std::string name = it != g_timer_info->end() ? it->second.first : "?";
    const TimerAction action = it != g_timer_info->end() ? it->second.second : TimerAction::None;
    g_player->record(timed("timer", name));
    if(action == TimerAction::Delete) {
        // The entry goes before the timer, so the map does not keep the address of a freed timer,
        // which a later one may be given.
        g_timer_info->erase(t);
        lv_timer_delete(t);
    }
    else if(action == TimerAction::Pause) {
        lv_timer_pause(t);
    }
    else if(action == TimerAction::Reset) {
        lv_timer_reset(t);
    }
}

// Recording comes first because it copies the draw buffer; after lv_display_flush_ready LVGL may
// draw into that buffer again. Without the ready call LVGL would go on waiting for this flush.
void flush_cb(lv_display_t* disp, const lv_area_t* area, uint8_t*) {
    g_player->record_flush(disp, area);
    lv_display_flush_ready(disp);
}

// ---------------------------------------------------------------------------------------------
// The "T:" drive: stdio under the fixtures folder.

void* fs_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    // LVGL passes the path without the drive letter, so "T:a.bin" opens a.bin in the fixtures
    // folder. The player comes from the driver's user data, set in begin().
    const std::string full = static_cast<ReferencePlayer*>(drv->user_data)->data_dir() + "/fixtures/" + path;
    // Write mode truncates the file; the other modes open it for reading. A failed fopen returns
    // null, which LVGL takes as a failed open.
    return std::fopen(full.c_str(), mode == LV_FS_MODE_WR ? "wb" : "rb");
}
lv_fs_res_t fs_close(lv_fs_drv_t*, void* f) {
    std::fclose(static_cast<FILE*>(f));
    return LV_FS_RES_OK;
}
lv_fs_res_t fs_read(lv_fs_drv_t*, void* f, void* buf, uint32_t btr, uint32_t* br) {
    *br = static_cast<uint32_t>(std::fread(buf, 1, btr, static_cast<FILE*>(f)));
    // Reaching the end of the file is no error: the result is OK and *br is smaller than btr,
    // possibly 0.
    return std::ferror(static_cast<FILE*>(f)) ? LV_FS_RES_FS_ERR : LV_FS_RES_OK;
}
lv_fs_res_t fs_seek(lv_fs_drv_t*, void* f, uint32_t pos, lv_fs_whence_t whence) {
    // LVGL's whence values are mapped by name, not cast, so nothing depends on the two sets of
    // numbers being equal.
    const int w = whence == LV_FS_SEEK_SET ? SEEK_SET : whence == LV_FS_SEEK_CUR ? SEEK_CUR : SEEK_END;
    return std::fseek(static_cast<FILE*>(f), static_cast<long>(pos), w) == 0 ? LV_FS_RES_OK : LV_FS_RES_FS_ERR;
}
lv_fs_res_t fs_tell(lv_fs_drv_t*, void* f, uint32_t* pos) {
    *pos = static_cast<uint32_t>(std::ftell(static_cast<FILE*>(f)));
    return LV_FS_RES_OK;
}

// The mask keeps the text at six digits, which with the terminator takes 7 of the 8 bytes: 0x80
// becomes "000080".
std::string hex(uint32_t rgb) {
    char buf[8];
    std::snprintf(buf, sizeof(buf), "%06x", rgb & 0xFFFFFF);
    return buf;
}

}  // namespace

// png_dir_ is built from the member, not from the parameter, which has been moved from by then.
// That requires data_dir_ to be declared before png_dir_ in the class.
ReferencePlayer::ReferencePlayer(std::string data_dir) : data_dir_(std::move(data_dir)), png_dir_(data_dir_ + "/png") {}

// Frees records that nobody took; cJSON_Delete accepts null, for a player that was never started.
ReferencePlayer::~ReferencePlayer() { cJSON_Delete(records_); }

// Resets the clock, the step, the error and the records, so one player can run scenario after
// scenario. Each call needs an end() before the next, because LVGL is initialised here and torn
// down there.
void ReferencePlayer::begin() {
    g_player = this;
    g_tick = 0;
    tick_ = 0;
    step_ = 0;
    log_flush_ = false;
    error_.clear();
    recording_ = true;
    // Records left from an earlier run are dropped, not added to.
    cJSON_Delete(records_);
    records_ = cJSON_CreateArray();
    // Static, so the pointer in g_timer_info stays valid between scenarios; the clear removes old
    // timer addresses.
    static std::map<lv_timer_t*, std::pair<std::string, TimerAction>> timer_info;
    timer_info.clear();
    g_timer_info = &timer_info;
    lv_init();
    // Follows lv_init, which sets up LVGL's global state. From here on LVGL reads the time from
    // g_tick.
    lv_tick_set_cb(tick_cb);
    lv_fs_drv_init(&fs_drv_);
    fs_drv_.letter = 'T';
    fs_drv_.open_cb = fs_open;
    fs_drv_.close_cb = fs_close;
    fs_drv_.read_cb = fs_read;
    fs_drv_.seek_cb = fs_seek;
    fs_drv_.tell_cb = fs_tell;
    fs_drv_.user_data = this;
    // LVGL keeps the pointer it is given here, so the driver is a member and not a local variable.
    // Fonts and images named "T:..." are read through it.
    lv_fs_drv_register(&fs_drv_);
}

void ReferencePlayer::end() {
    /* The reference ran each scenario in a process of its own, never deinitialised: what the
     * teardown reports is not part of it. */
    recording_ = false;
    // Comes before the releases below: the objects still refer to fonts, styles, image descriptors
    // and pixel buffers until LVGL has deleted them. The deletion also fires callbacks that use
    // g_player, so that is cleared at the very end.
    lv_deinit();
    for(auto& f : fonts_) lv_binfont_destroy(f.second);
    fonts_.clear();
    displays_.clear();
    objects_.clear();
    ints_.clear();
    anims_.clear();
    anim_names_.clear();
    timelines_.clear();
    timers_.clear();
    groups_.clear();
    // The vector holds plain pointers, so each buffer is destroyed by hand before the list is
    // cleared.
    for(lv_draw_buf_t* b : draw_bufs_) lv_draw_buf_destroy(b);
    draw_bufs_.clear();
    // A style owns memory allocated by LVGL that its destructor does not free, hence the reset
    // before the map lets go of it.
    for(auto& st : styles_) lv_style_reset(st.second.get());
    styles_.clear();
    spans_.clear();
    image_dscs_.clear();
    buffers_.clear();
    grads_.clear();
    static_texts_.clear();
    layer_.reset();
    g_timer_info->clear();
    g_player = nullptr;
}

// Hands the array over to the caller, who must free it with cJSON_Delete. An empty array takes its
// place, so records_ stays usable.
cJSON* ReferencePlayer::take_records() {
    cJSON* r = records_;
    records_ = cJSON_CreateArray();
    return r;
}

// Stops at the first step that fails and still returns the records made up to then. Whether all
// steps ran shows in error_, which end() leaves in place. The caller owns the result.
cJSON* ReferencePlayer::run(const cJSON* scenario) {
    begin();
    const cJSON* steps = cJSON_GetObjectItemCaseSensitive(scenario, "steps");
    int index = 0;
    const cJSON* s;
    // A scenario without "steps" gives null, over which the macro loops zero times; the result is
    // then an empty array.
    cJSON_ArrayForEach(s, steps) {
        if(!step(s, index)) break;
        index++;
    }
    end();
    return take_records();
}

// Takes ownership of rec in both cases. Outside a recording it is just freed, which silences the
// events that lv_deinit sets off in end().
void ReferencePlayer::record(cJSON* rec) {
    if(!recording_) {
        cJSON_Delete(rec);
        return;
    }
    /* The step comes first, as the tables write it. */
    cJSON* r = cJSON_CreateObject();
    cJSON_AddNumberToObject(r, "step", step_);
    cJSON* item = rec->child;
    while(item) {
        // Detaching an item clears its links, so the next one has to be read beforehand.
        cJSON* next = item->next;
        cJSON_AddItemToObject(r, item->string, cJSON_DetachItemViaPointer(rec, item));
        item = next;
    }
    cJSON_Delete(rec);
    cJSON_AddItemToArray(records_, r);
}

// The reverse of object() and var(), tried from the most specific to the least. A name given by
// the scenario wins over "scr", and the default display's active screen is "scr" even if its
// display has a name too. Other displays' screens get the prefix, as in "scr_front".
std::string ReferencePlayer::name_of(const void* p) const {
    for(const auto& o : objects_) {
        if(o.second == p) return o.first;
    }
    for(const auto& i : ints_) {
        if(i.second.get() == p) return i.first;
    }
    if(p == lv_screen_active()) return "scr";
    for(const auto& d : displays_) {
        if(p == d->disp) return d->name;
        if(p == lv_display_get_screen_active(d->disp)) return "scr_" + d->name;
    }
    if(p == lv_layer_top()) return "top";
    return "?";
}

// "obj" is the object whose callback runs and "target" the one the event was sent to; they differ
// once an event has bubbled up to a parent. `action` names what the callback does to the event, or
// is null for plain logging.
void ReferencePlayer::record_event(lv_event_t* e, const char* action) {
    const lv_event_code_t code = lv_event_get_code(e);
    auto* cur = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    auto* target = static_cast<lv_obj_t*>(lv_event_get_target(e));
    cJSON* r = cJSON_CreateObject();
    cJSON_AddNumberToObject(r, "t", tick_);
    cJSON_AddStringToObject(r, "ev", lv_event_code_get_name(code));
    cJSON_AddStringToObject(r, "obj", name_of(cur).c_str());
    cJSON_AddStringToObject(r, "target", name_of(target).c_str());
    if(code == LV_EVENT_SCROLL_BEGIN) cJSON_AddBoolToObject(r, "anim", lv_event_get_scroll_anim(e) != nullptr);
    // The offsets are read while the event is being handled, so each record shows the position at
    // that moment and not the final one.
    if(code == LV_EVENT_SCROLL_BEGIN || code == LV_EVENT_SCROLL || code == LV_EVENT_SCROLL_END) {
        cJSON_AddNumberToObject(r, "scroll_x", lv_obj_get_scroll_x(cur));
        cJSON_AddNumberToObject(r, "scroll_y", lv_obj_get_scroll_y(cur));
    }
    if(code == LV_EVENT_FOCUSED || code == LV_EVENT_DEFOCUSED) cJSON_AddNumberToObject(r, "state", lv_obj_get_state(cur));
    if(action) cJSON_AddStringToObject(r, "action", action);
    record(r);
}

void ReferencePlayer::record_display_event(lv_event_t* e) {
    cJSON* r = cJSON_CreateObject();
    cJSON_AddNumberToObject(r, "t", tick_);
    cJSON_AddStringToObject(r, "disp", name_of(lv_event_get_current_target(e)).c_str());
    cJSON_AddStringToObject(r, "ev", lv_event_code_get_name(lv_event_get_code(e)));
    record(r);
}

// Counts the flush and copies the buffer even when flush logging is off, since `flush_count` and
// the pixel probes depend on both. Logging decides just whether a record is written.
void ReferencePlayer::record_flush(lv_display_t* disp, const lv_area_t* area) {
    Display* d = display_rec(disp);
    if(!d) return;
    d->flushes++;
    // Copies the whole buffer and not just the area: in both render modes the buffer spans the
    // full screen, so what lies outside the area is still the picture shown.
    d->shadow = d->buf;
    if(!log_flush_) return;
    cJSON* r = cJSON_CreateObject();
    cJSON_AddNumberToObject(r, "t", tick_);
    cJSON_AddStringToObject(r, "flush", d->name.c_str());
    // Inclusive corners, not a width and height: a full flush of the front display is 0, 0, 71,
    // 15.
    const int a[4] = {area->x1, area->y1, area->x2, area->y2};
    cJSON_AddItemToObject(r, "area", cJSON_CreateIntArray(a, 4));
    record(r);
}

ReferencePlayer::Display* ReferencePlayer::display_rec(lv_display_t* disp) {
    for(auto& d : displays_) {
        if(d->disp == disp) return d.get();
    }
    return nullptr;
}

const ReferencePlayer::Display* ReferencePlayer::display_rec(lv_display_t* disp) const {
    for(const auto& d : displays_) {
        if(d->disp == disp) return d.get();
    }
    return nullptr;
}

lv_display_t* ReferencePlayer::display(const std::string& name) const {
    for(const auto& d : displays_) {
        if(d->name == name) return d->disp;
    }
    return nullptr;
}

// disp must come from a `display` step of the running scenario, because the lookup result is used
// without a check. The reference is valid until end().
const std::vector<uint8_t>& ReferencePlayer::shadow(lv_display_t* disp) const { return display_rec(disp)->shadow; }

// Gives null for a name it does not know. The fixed names come before the objects of the scenario,
// so an object stored as "scr" or "top" cannot be reached here.
lv_obj_t* ReferencePlayer::object(const std::string& name) const {
    if(name == "scr") return lv_screen_active();
    if(name == "top") return lv_layer_top();
    // The two layer names must be tested before the "scr_" prefix, or "scr_layer_bottom" would be
    // looked up as the screen of a display called "layer_bottom".
    if(name == "scr_layer_bottom") return lv_layer_bottom();
    if(name == "scr_layer_sys") return lv_layer_sys();
    if(name.rfind("scr_", 0) == 0) {
        lv_display_t* d = display(name.substr(4));
        return d ? lv_display_get_screen_active(d) : nullptr;
    }
    auto it = objects_.find(name);
    return it == objects_.end() ? nullptr : it->second;
}

// Reads an argument as a number: a JSON number as it is, true as 1 and false as 0, a string
// through the constants table. A missing argument or an unknown name counts as 0, so optional
// trailing arguments can be left out.
double ReferencePlayer::num(const cJSON* args, int i) const {
    const cJSON* a = cJSON_GetArrayItem(args, i);
    if(cJSON_IsNumber(a)) return a->valuedouble;
    if(cJSON_IsBool(a)) return cJSON_IsTrue(a) ? 1 : 0;
    double v = 0;
    if(cJSON_IsString(a) && parse_constant(a->valuestring, &v)) return v;
    return 0;
}

// A missing argument or one that is not a string gives "", so callers need no null check.
std::string ReferencePlayer::str(const cJSON* args, int i) const {
    const cJSON* a = cJSON_GetArrayItem(args, i);
    return cJSON_IsString(a) ? a->valuestring : "";
}

lv_obj_t* ReferencePlayer::obj(const cJSON* args, int i) const { return object(str(args, i)); }

// Finds what an animation acts on: null for "NULL", an object if one has that name, else an
// integer created on first use. An object therefore has to be created before its name is used
// here, or the name is bound to an integer.
void* ReferencePlayer::var(const cJSON* args, int i) {
    const std::string name = str(args, i);
    if(name == "NULL") return nullptr;
    if(lv_obj_t* o = object(name)) return o;
    // LVGL identifies the animated variable by its address. Each integer has its own heap
    // allocation, so the address holds however many more are added, and name_of() can find it
    // again.
    auto& slot = ints_[name];
    if(!slot) slot = std::make_unique<int32_t>(0);
    return slot.get();
}

// Returns the descriptor of that name and creates a zeroed one on first use. lv_anim_start copies
// the descriptor, so a scenario may change it and start it again without touching the running
// animation.
lv_anim_t* ReferencePlayer::anim(const cJSON* args, int i) {
    const std::string name = str(args, i);
    auto& slot = anims_[name];
    if(!slot) slot = std::make_unique<lv_anim_t>();
    return slot.get();
}

// The text is read as hex red, green, blue, with or without a leading 0x: "FF8000" is red 255,
// green 128, blue 0. Text that is no number gives black.
lv_color_t ReferencePlayer::color(const cJSON* args, int i) const {
    return lv_color_hex(static_cast<uint32_t>(std::strtoul(str(args, i).c_str(), nullptr, 16)));
}

// Null for a name that no font was stored under.
const lv_font_t* ReferencePlayer::font(const cJSON* args, int i) const {
    auto it = fonts_.find(str(args, i));
    return it == fonts_.end() ? nullptr : it->second;
}

// The step parameter is not used: record() writes step_, which step() has set to the same index.
void ReferencePlayer::ret(int step, double v) {
    (void)step;
    cJSON* r = cJSON_CreateObject();
    cJSON_AddNumberToObject(r, "ret", v);
    record(r);
}

void ReferencePlayer::ret_str(int step, const char* s) {
    (void)step;
    cJSON* r = cJSON_CreateObject();
    // Null becomes a JSON null, so "no text" stays distinct from the empty string.
    if(s) cJSON_AddStringToObject(r, "ret", s);
    else cJSON_AddNullToObject(r, "ret");
    record(r);
}

// Reads the last flushed frame, not the buffer being drawn. L8 gives the grey value. RGB888 is
// stored blue first, so bytes 10, 20, 30 (hex) give 0x302010. x and y must lie inside the display;
// the callers see to that.
uint32_t ReferencePlayer::pixel_u32(const Display& d, int32_t x, int32_t y) const {
    const int32_t w = lv_display_get_horizontal_resolution(d.disp);
    if(lv_display_get_color_format(d.disp) == LV_COLOR_FORMAT_L8) return d.shadow[static_cast<size_t>(y * w + x)];
    const uint8_t* p = &d.shadow[static_cast<size_t>((y * w + x) * 3)];
    return static_cast<uint32_t>(p[2] << 16 | p[1] << 8 | p[0]);
}

// A grey pixel becomes a number such as 128, a colour pixel a six-digit string such as "302010".
cJSON* ReferencePlayer::pixel_json(const Display& d, int32_t x, int32_t y) const {
    const uint32_t v = pixel_u32(d, x, y);
    if(lv_display_get_color_format(d.disp) == LV_COLOR_FORMAT_L8) return cJSON_CreateNumber(v);
    return cJSON_CreateString(hex(v).c_str());
}

// Each step must have a "call" string. The handlers run from left to right until one returns true,
// so each has to return false, without side effects that matter, for a call it does not know.
bool ReferencePlayer::step(const cJSON* s, int index) {
    step_ = index;
    const std::string call = cJSON_GetObjectItemCaseSensitive(s, "call")->valuestring;
    const cJSON* args = cJSON_GetObjectItemCaseSensitive(s, "args");
    const cJSON* as = cJSON_GetObjectItemCaseSensitive(s, "as");
    if(probe(call, args, index) || call_extra(call, args, as, index) || call_obj(call, args, as, index) ||
       call_anim(call, args, as, index) || call_other(call, args, as, index))
        return true;
    // A handler may refuse a call it knows and set its own message, as a font that fails to load
    // does; that message is kept and not overwritten by the general one.
    if(error_.empty()) error_ = "step " + std::to_string(index) + ": unknown call " + call;
    return false;
}

// Handles the steps that set up displays, move the clock or look at the result. Apart from
// `lv_tick_inc` their names are not LVGL functions, so they are implemented here.
bool ReferencePlayer::probe(const std::string& call, const cJSON* args, int index) {
    if(call == "display") {
        auto d = std::make_unique<Display>();
        d->name = str(args, 0);
        // The name picks the geometry: "front" is 72 by 16 in colour, 3456 bytes; other names give
        // 160 by 80 in grey, 12800 bytes.
        const bool front = d->name == "front";
        const int32_t w = front ? 72 : 160;
        const int32_t h = front ? 16 : 80;
        const lv_color_format_t cf = front ? LV_COLOR_FORMAT_RGB888 : LV_COLOR_FORMAT_L8;
        d->buf.assign(static_cast<size_t>(w * h * (front ? 3 : 1)), 0);
        // Gives the shadow its full size before the first flush, so a probe that comes early reads
        // zeros and stays in range.
        d->shadow = d->buf;
        d->disp = lv_display_create(w, h);
        lv_display_set_color_format(d->disp, cf);
        // LVGL draws straight into d->buf, which must therefore not be resized later. The record
        // is held by a unique_ptr, so growing displays_ moves the pointer and not the record. Text
        // other than "full" selects direct mode.
        lv_display_set_buffers(d->disp, d->buf.data(), nullptr, static_cast<uint32_t>(d->buf.size()),
                               str(args, 1) == "full" ? LV_DISPLAY_RENDER_MODE_FULL : LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_display_set_flush_cb(d->disp, flush_cb);
        displays_.push_back(std::move(d));
        return true;
    }
    if(call == "advance") {
        const int32_t ms = inum(args, 0);
        const int32_t st = inum(args, 1);
        /* A time shorter than a whole number of steps still ends with a step: LVGL's records of
         * `advance(1, 16)` after a text change show the new text drawn. */
        const int32_t steps = (ms + st - 1) / st;
        for(int32_t i = 0; i < steps; i++) {
            // The clock moves before the handler runs, so timers due at the new time fire in this
            // same step. tick_ follows g_tick, so records carry the new time.
            g_tick += static_cast<uint32_t>(st);
            tick_ = g_tick;
            lv_timer_handler();
        }
        return true;
    }
    // Moves the clock without running timers; whatever has come due waits for the next handler
    // call.
    if(call == "lv_tick_inc") {
        g_tick += static_cast<uint32_t>(inum(args, 0));
        tick_ = g_tick;
        return true;
    }
    // Steps the animations alone, with no timers and no drawing. Unlike `advance` it rounds down:
    // 100 ms in steps of 16 gives 6 steps and ends 96 ms later.
    if(call == "anim_grid") {
        const int32_t ms = inum(args, 0);
        const int32_t st = inum(args, 1);
        for(int32_t i = 0; i < ms / st; i++) {
            g_tick += static_cast<uint32_t>(st);
            tick_ = g_tick;
            lv_anim_refr_now();
        }
        return true;
    }
    if(call == "coords") {
        cJSON* c = cJSON_CreateObject();
        const auto add = [&](const std::string& name, lv_obj_t* o) {
            lv_area_t a;
            lv_obj_get_coords(o, &a);
            // Position and size, not two corners: an object covering x 10 to 19 reports 10 and a
            // width of 10.
            const int v[4] = {a.x1, a.y1, lv_area_get_width(&a), lv_area_get_height(&a)};
            cJSON_AddItemToObject(c, name.c_str(), cJSON_CreateIntArray(v, 4));
        };
        if(cJSON_GetArraySize(args) > 0) {
            for(int i = 0; i < cJSON_GetArraySize(args); i++) add(str(args, i), obj(args, i));
        }
        else {
            for(const auto& o : objects_) {
                // The map keeps the pointers of objects that LVGL has deleted since, for example
                // along with their parent. The check compares addresses with the live object tree,
                // so such entries are left out.
                if(lv_obj_is_valid(o.second)) add(o.first, o.second);
            }
        }
        cJSON* r = cJSON_CreateObject();
        cJSON_AddItemToObject(r, "coords", c);
        record(r);
        return true;
    }
    if(call == "scroll_xy") {
        lv_obj_t* o = obj(args, 0);
        const int v[2] = {lv_obj_get_scroll_x(o), lv_obj_get_scroll_y(o)};
        cJSON* r = cJSON_CreateObject();
        cJSON_AddItemToObject(r, "scroll", cJSON_CreateIntArray(v, 2));
        record(r);
        return true;
    }
    if(call == "label_lines") {
        lv_obj_t* o = obj(args, 0);
        const int32_t line_space = lv_obj_get_style_text_line_space(o, LV_PART_MAIN);
        // n lines take n * height + (n - 1) * space, so one more space makes the division exact.
        // With height 10 and space 2, three lines are 34 high, and (34 + 2) / (10 + 2) = 3. The
        // font must be the one the label uses.
        const int32_t lines = (lv_obj_get_content_height(o) + line_space) /
                              (lv_font_get_line_height(font(args, 1)) + line_space);
        cJSON* r = cJSON_CreateObject();
        cJSON_AddNumberToObject(r, "lines", lines);
        record(r);
        return true;
    }
    if(call == "pixel" || call == "pixels") {
        const Display* d = display_rec(display(str(args, 0)));
        const int32_t x = inum(args, 1);
        const int32_t y = inum(args, 2);
        cJSON* r = cJSON_CreateObject();
        // `pixel` gives one value as [x, y, value]. `pixels` takes a width and a height as well
        // and gives a list of rows from the top down, so the whole block must lie on the display.
        if(call == "pixel") {
            cJSON* px = cJSON_CreateArray();
            cJSON_AddItemToArray(px, cJSON_CreateNumber(x));
            cJSON_AddItemToArray(px, cJSON_CreateNumber(y));
            cJSON_AddItemToArray(px, pixel_json(*d, x, y));
            cJSON_AddItemToObject(r, "px", px);
        }
        else {
            cJSON* p = cJSON_CreateObject();
            cJSON_AddNumberToObject(p, "x", x);
            cJSON_AddNumberToObject(p, "y", y);
            cJSON* rows = cJSON_CreateArray();
            for(int32_t j = 0; j < inum(args, 4); j++) {
                cJSON* row = cJSON_CreateArray();
                for(int32_t i = 0; i < inum(args, 3); i++) cJSON_AddItemToArray(row, pixel_json(*d, x + i, y + j));
                cJSON_AddItemToArray(rows, row);
            }
            cJSON_AddItemToObject(p, "rows", rows);
            cJSON_AddItemToObject(r, "pixels", p);
        }
        record(r);
        return true;
    }
    // Both scan the object's rectangle in the flushed frame. `ink` gives the smallest box around
    // its non-zero pixels, `colmax` the brightest value of each column. Whatever else is drawn
    // inside the rectangle counts as well, so the scenario needs a black background there.
    if(call == "ink" || call == "colmax") {
        lv_obj_t* o = obj(args, 0);
        const Display* d = display_rec(lv_obj_get_display(o));
        const int32_t dw = lv_display_get_horizontal_resolution(d->disp);
        const int32_t dh = lv_display_get_vertical_resolution(d->disp);
        const bool grey = lv_display_get_color_format(d->disp) == LV_COLOR_FORMAT_L8;
        lv_area_t a;
        lv_obj_get_coords(o, &a);
        // Off the display counts as black, so an object may hang over the edge without a read
        // outside the shadow. In colour the strongest channel counts: 0x102030 gives 0x30.
        const auto channel_max = [&](int32_t x, int32_t y) -> uint32_t {
            if(x < 0 || y < 0 || x >= dw || y >= dh) return 0;
            const uint32_t v = pixel_u32(*d, x, y);
            if(grey) return v;
            return std::max(std::max(v >> 16, (v >> 8) & 0xFFu), v & 0xFFu);
        };
        cJSON* r = cJSON_CreateObject();
        if(call == "ink") {
            // Starts inside out, so the first lit pixel sets all four sides through min and max.
            lv_area_t box = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
            for(int32_t y = a.y1; y <= a.y2; y++) {
                for(int32_t x = a.x1; x <= a.x2; x++) {
                    if(channel_max(x, y) == 0) continue;
                    box.x1 = std::min(box.x1, x);
                    box.y1 = std::min(box.y1, y);
                    box.x2 = std::max(box.x2, x);
                    box.y2 = std::max(box.y2, y);
                }
            }
            // x1 still at its starting value means that no pixel was lit, which is reported as
            // null and not as an empty box.
            if(box.x1 == INT32_MAX) {
                cJSON_AddNullToObject(r, "ink");
            }
            else {
                const int v[4] = {box.x1, box.y1, box.x2, box.y2};
                cJSON_AddItemToObject(r, "ink", cJSON_CreateIntArray(v, 4));
            }
        }
        else {
            cJSON* cols = cJSON_CreateArray();
            // One entry for each column of the object, so the position in the list is relative to
            // its left edge; columns off the display give 0.
            for(int32_t x = a.x1; x <= a.x2; x++) {
                uint32_t m = 0;
                for(int32_t y = a.y1; y <= a.y2; y++) m = std::max(m, channel_max(x, y));
                cJSON_AddItemToArray(cols, cJSON_CreateNumber(m));
            }
            cJSON_AddItemToObject(r, "colmax", cols);
        }
        record(r);
        return true;
    }
    if(call == "frame") {
        lv_display_t* disp = display(str(args, 0));
        const std::string name = str(args, 1);
        cJSON* r = cJSON_CreateObject();
        cJSON_AddStringToObject(r, "frame", str(args, 0).c_str());
        cJSON_AddStringToObject(r, "name", name.c_str());
        // Compares with the PNG of that name. The step succeeds either way: a difference shows as
        // "frame_mismatch" in the record, and its absence means the frame matched.
        const std::string msg = compare_frame(display_rec(disp)->shadow, disp, png_dir_ + "/" + name + ".png");
        if(!msg.empty()) cJSON_AddStringToObject(r, "frame_mismatch", msg.c_str());
        if(const char* out = std::getenv("LV_REPLAY_OUT")) {
            /* The frame as drawn, to look at. */
            const std::string path = std::string(out) + "/" + name + ".png";
            lv_display_write_png(disp, path.c_str());
        }
        record(r);
        return true;
    }
    if(call == "flush_count") {
        cJSON* r = cJSON_CreateObject();
        // Counts from the creation of the display, whether or not flushes are logged.
        cJSON_AddNumberToObject(r, "flushes", display_rec(display(str(args, 0)))->flushes);
        record(r);
        return true;
    }
    if(call == "log_flush") {
        log_flush_ = inum(args, 0) != 0;
        return true;
    }
    (void)index;
    return false;
}

// Handles objects, labels, bars and images. Setters leave no record; getters write theirs through
// ret() or ret_str().
bool ReferencePlayer::call_obj(const std::string& call, const cJSON* args, const cJSON* as, int index) {
    const std::string as_name = cJSON_IsString(as) ? as->valuestring : "";
    if(call == "lv_obj_create" || call == "lv_label_create" || call == "lv_bar_create" || call == "lv_image_create") {
        lv_obj_t* parent = obj(args, 0);
        lv_obj_t* o = call == "lv_obj_create"     ? lv_obj_create(parent)
                      : call == "lv_label_create" ? lv_label_create(parent)
                      : call == "lv_bar_create"   ? lv_bar_create(parent)
                                                  : lv_image_create(parent);
        // Later steps find the object under its "as" name. Using a name again rebinds it and
        // leaves the earlier object alive but without a name.
        objects_[as_name] = o;
        return true;
    }
    if(call.rfind("lv_obj_set_style_", 0) == 0) {
        lv_obj_t* o = obj(args, 0);
        const std::string prop = call.substr(std::strlen("lv_obj_set_style_"));
        // A selector combines a part and a state, written as names joined by '|', which num() ORs
        // into one value.
        const auto sel = [&](int i) { return static_cast<lv_style_selector_t>(num(args, i)); };
        if(prop == "size") {
            lv_obj_set_style_size(o, inum(args, 1), inum(args, 2), sel(3));
            return true;
        }
        if(prop == "pad_all") {
            lv_obj_set_style_pad_all(o, inum(args, 1), sel(2));
            return true;
        }
        return false; /* the other properties: call_style */
    }
    // Looked up before the call is known. For a call meant for call_anim or call_other this is
    // just null or an unused object, and the chain below ends in false.
    lv_obj_t* o = cJSON_GetArraySize(args) > 0 ? obj(args, 0) : nullptr;
    if(call == "lv_obj_set_size") lv_obj_set_size(o, inum(args, 1), inum(args, 2));
    else if(call == "lv_obj_set_pos") lv_obj_set_pos(o, inum(args, 1), inum(args, 2));
    else if(call == "lv_obj_set_x") lv_obj_set_x(o, inum(args, 1));
    else if(call == "lv_obj_set_y") lv_obj_set_y(o, inum(args, 1));
    else if(call == "lv_obj_set_width") lv_obj_set_width(o, inum(args, 1));
    else if(call == "lv_obj_set_height") lv_obj_set_height(o, inum(args, 1));
    else if(call == "lv_obj_set_content_width") lv_obj_set_content_width(o, inum(args, 1));
    else if(call == "lv_obj_set_content_height") lv_obj_set_content_height(o, inum(args, 1));
    else if(call == "lv_obj_set_flex_flow") lv_obj_set_flex_flow(o, static_cast<lv_flex_flow_t>(inum(args, 1)));
    else if(call == "lv_obj_set_flex_align")
        lv_obj_set_flex_align(o, static_cast<lv_flex_align_t>(inum(args, 1)), static_cast<lv_flex_align_t>(inum(args, 2)),
                              static_cast<lv_flex_align_t>(inum(args, 3)));
    else if(call == "lv_obj_set_layout") lv_obj_set_layout(o, static_cast<uint32_t>(inum(args, 1)));
    else if(call == "lv_obj_update_layout") lv_obj_update_layout(o);
    else if(call == "lv_obj_align") lv_obj_align(o, static_cast<lv_align_t>(inum(args, 1)), inum(args, 2), inum(args, 3));
    else if(call == "lv_obj_align_to")
        lv_obj_align_to(o, obj(args, 1), static_cast<lv_align_t>(inum(args, 2)), inum(args, 3), inum(args, 4));
    else if(call == "lv_obj_add_flag") lv_obj_add_flag(o, static_cast<lv_obj_flag_t>(num(args, 1)));
    else if(call == "lv_obj_remove_flag") lv_obj_remove_flag(o, static_cast<lv_obj_flag_t>(num(args, 1)));
    else if(call == "lv_obj_add_state") lv_obj_add_state(o, static_cast<lv_state_t>(num(args, 1)));
    else if(call == "lv_obj_clean") lv_obj_clean(o);
    else if(call == "lv_obj_delete") lv_obj_delete(o);
    else if(call == "lv_obj_invalidate") lv_obj_invalidate(o);
    else if(call == "lv_obj_set_parent") lv_obj_set_parent(o, obj(args, 1));
    else if(call == "lv_obj_set_scroll_dir") lv_obj_set_scroll_dir(o, static_cast<lv_dir_t>(inum(args, 1)));
    else if(call == "lv_obj_set_scroll_snap_y") lv_obj_set_scroll_snap_y(o, static_cast<lv_scroll_snap_t>(inum(args, 1)));
    else if(call == "lv_obj_scroll_by")
        lv_obj_scroll_by(o, inum(args, 1), inum(args, 2), static_cast<lv_anim_enable_t>(inum(args, 3)));
    else if(call == "lv_obj_scroll_by_bounded")
        lv_obj_scroll_by_bounded(o, inum(args, 1), inum(args, 2), static_cast<lv_anim_enable_t>(inum(args, 3)));
    else if(call == "lv_obj_scroll_to_y") lv_obj_scroll_to_y(o, inum(args, 1), static_cast<lv_anim_enable_t>(inum(args, 2)));
    else if(call == "lv_obj_scroll_to_view") lv_obj_scroll_to_view(o, static_cast<lv_anim_enable_t>(inum(args, 1)));
    else if(call == "lv_obj_scroll_to_view_recursive")
        lv_obj_scroll_to_view_recursive(o, static_cast<lv_anim_enable_t>(inum(args, 1)));
    else if(call == "lv_obj_update_snap") lv_obj_update_snap(o, static_cast<lv_anim_enable_t>(inum(args, 1)));
    else if(call == "lv_obj_get_scroll_top") ret(index, lv_obj_get_scroll_top(o));
    else if(call == "lv_obj_get_scroll_bottom") ret(index, lv_obj_get_scroll_bottom(o));
    else if(call == "lv_obj_get_content_width") ret(index, lv_obj_get_content_width(o));
    else if(call == "lv_obj_get_content_height") ret(index, lv_obj_get_content_height(o));
    else if(call == "lv_obj_get_state") ret(index, lv_obj_get_state(o));
    else if(call == "lv_obj_is_scrolling") ret(index, lv_obj_is_scrolling(o) ? 1 : 0);
    else if(call == "lv_obj_send_event")
        ret(index, lv_obj_send_event(o, static_cast<lv_event_code_t>(inum(args, 1)), nullptr));
    else if(call == "lv_obj_add_event_cb") {
        const std::string cb = str(args, 2);
        lv_event_cb_t fn = cb == "log"                   ? event_log
                           : cb == "log_stop_bubbling"   ? event_log_stop_bubbling
                           : cb == "log_stop_processing" ? event_log_stop_processing
                           : cb == "log_anim_duration_0" ? event_log_anim_duration_0
                                                         : nullptr;
        // An unknown callback name is refused rather than skipped; otherwise the scenario would
        // run on and lack the records it expects.
        if(!fn) return false;
        lv_obj_add_event_cb(o, fn, static_cast<lv_event_code_t>(inum(args, 1)), nullptr);
    }
    else if(call == "lv_label_set_text") lv_label_set_text(o, str(args, 1).c_str());
    else if(call == "lv_label_set_long_mode") lv_label_set_long_mode(o, static_cast<lv_label_long_mode_t>(inum(args, 1)));
    else if(call == "lv_label_set_recolor") lv_label_set_recolor(o, inum(args, 1) != 0);
    else if(call == "lv_label_get_text") ret_str(index, lv_label_get_text(o));
    else if(call == "lv_bar_set_value") lv_bar_set_value(o, inum(args, 1), static_cast<lv_anim_enable_t>(inum(args, 2)));
    else if(call == "lv_bar_set_range") lv_bar_set_range(o, inum(args, 1), inum(args, 2));
    else if(call == "lv_bar_get_value") ret(index, lv_bar_get_value(o));
    else if(call == "lv_image_set_src") lv_image_set_src(o, ("T:" + str(args, 1)).c_str());
    else if(call == "lv_image_set_scale") lv_image_set_scale(o, static_cast<uint32_t>(inum(args, 1)));
    else if(call == "lv_image_set_inner_align") lv_image_set_inner_align(o, static_cast<lv_image_align_t>(inum(args, 1)));
    else if(call == "lv_image_get_src_width") ret(index, lv_image_get_src_width(o));
    else if(call == "lv_image_get_src_height") ret(index, lv_image_get_src_height(o));
    else return false;
    return true;
}

bool ReferencePlayer::call_anim(const std::string& call, const cJSON* args, const cJSON* as, int index) {
    (void)as;
    // Timeline calls start with "lv_anim_" as well, so they are let through to call_other before
    // the first argument is taken for an animation.
    if(call.rfind("lv_anim_", 0) != 0 || call.rfind("lv_anim_timeline", 0) == 0) return false;
    if(call == "lv_anim_count_running") {
        ret(index, lv_anim_count_running());
        return true;
    }
    if(call == "lv_anim_delete_all") {
        lv_anim_delete_all();
        return true;
    }
    // Other names, "NULL" among them, give null. In lv_anim_delete and lv_anim_get a null callback
    // matches whatever animates the variable.
    const auto exec_of = [&](int i) -> lv_anim_exec_xcb_t {
        const std::string cb = str(args, i);
        if(cb == "log") return exec_log;
        if(cb == "log2") return exec_log2;
        if(cb == "lv_obj_set_x") return exec_set_x;
        if(cb == "lv_obj_set_y") return exec_set_y;
        if(cb == "lv_obj_set_width") return exec_set_width;
        if(cb == "lv_obj_set_height") return exec_set_height;
        if(cb == "set_opa") return exec_set_opa;
        return nullptr;
    };
    if(call == "lv_anim_delete") {
        // Recorded as 1 when something was deleted, else 0.
        ret(index, lv_anim_delete(var(args, 0), exec_of(1)) ? 1 : 0);
        return true;
    }
    if(call == "lv_anim_get") {
        ret(index, lv_anim_get(var(args, 0), exec_of(1)) ? 1 : 0);
        return true;
    }
    // From here on the first argument names a descriptor. anim() makes one if it is missing, but
    // zeroed and without LVGL's defaults, so a scenario has to call lv_anim_init before the
    // setters.
    lv_anim_t* a = anim(args, 0);
    if(call == "lv_anim_init") {
        lv_anim_init(a);
        const std::string name = str(args, 0);
        auto& n = anim_names_[name];
        // The string sits in its own allocation, so the pointer in the user data, which running
        // copies share, holds until end(). Initialising the same name again reuses it.
        if(!n) n = std::make_unique<std::string>(name);
        // Must follow lv_anim_init, which wipes the whole descriptor including the user data.
        // Without it the callbacks would log an empty name.
        lv_anim_set_user_data(a, n.get());
    }
    else if(call == "lv_anim_set_var") lv_anim_set_var(a, var(args, 1));
    else if(call == "lv_anim_set_exec_cb") lv_anim_set_exec_cb(a, exec_of(1));
    else if(call == "lv_anim_set_custom_exec_cb")
        lv_anim_set_custom_exec_cb(a, str(args, 1) == "log2" ? custom_exec_log2 : custom_exec_log);
    else if(call == "lv_anim_set_values") lv_anim_set_values(a, inum(args, 1), inum(args, 2));
    else if(call == "lv_anim_set_duration") lv_anim_set_duration(a, static_cast<uint32_t>(inum(args, 1)));
    else if(call == "lv_anim_set_delay") lv_anim_set_delay(a, static_cast<uint32_t>(inum(args, 1)));
    else if(call == "lv_anim_set_early_apply") lv_anim_set_early_apply(a, inum(args, 1) != 0);
    else if(call == "lv_anim_set_repeat_count") lv_anim_set_repeat_count(a, static_cast<uint32_t>(num(args, 1)));
    else if(call == "lv_anim_set_repeat_delay") lv_anim_set_repeat_delay(a, static_cast<uint32_t>(inum(args, 1)));
    else if(call == "lv_anim_set_reverse_delay") lv_anim_set_reverse_delay(a, static_cast<uint32_t>(inum(args, 1)));
    else if(call == "lv_anim_set_reverse_duration") lv_anim_set_reverse_duration(a, static_cast<uint32_t>(inum(args, 1)));
    else if(call == "lv_anim_set_bezier3_param")
        lv_anim_set_bezier3_param(a, static_cast<int16_t>(inum(args, 1)), static_cast<int16_t>(inum(args, 2)),
                                  static_cast<int16_t>(inum(args, 3)), static_cast<int16_t>(inum(args, 4)));
    else if(call == "lv_anim_set_start_cb") lv_anim_set_start_cb(a, anim_start_log);
    else if(call == "lv_anim_set_completed_cb") lv_anim_set_completed_cb(a, anim_completed_log);
    else if(call == "lv_anim_set_deleted_cb") lv_anim_set_deleted_cb(a, anim_deleted_log);
    else if(call == "lv_anim_set_path_cb") {
        const std::string p = str(args, 1);
        lv_anim_path_cb_t cb = p == "lv_anim_path_linear"          ? lv_anim_path_linear
                               : p == "lv_anim_path_ease_in"       ? lv_anim_path_ease_in
                               : p == "lv_anim_path_ease_out"      ? lv_anim_path_ease_out
                               : p == "lv_anim_path_ease_in_out"   ? lv_anim_path_ease_in_out
                               : p == "lv_anim_path_overshoot"     ? lv_anim_path_overshoot
                               : p == "lv_anim_path_bounce"        ? lv_anim_path_bounce
                               : p == "lv_anim_path_step"          ? lv_anim_path_step
                               : p == "lv_anim_path_custom_bezier3" ? lv_anim_path_custom_bezier3
                                                                    : nullptr;
        // A misspelt path fails the step; falling back to a default curve would show up merely as
        // odd values later on.
        if(!cb) return false;
        lv_anim_set_path_cb(a, cb);
    }
    else if(call == "lv_anim_start") lv_anim_start(a);
    else if(call == "lv_anim_get_playtime") ret(index, lv_anim_get_playtime(a));
    else if(call == "lv_anim_custom_delete")
        ret(index, lv_anim_custom_delete(a, str(args, 1) == "log2" ? custom_exec_log2 : custom_exec_log) ? 1 : 0);
    else return false;
    return true;
}

// Last in the row of handlers: timelines, timers, groups, display events, fonts, text measuring
// and the bezier function. A call that gets past it is reported as unknown by step().
bool ReferencePlayer::call_other(const std::string& call, const cJSON* args, const cJSON* as, int index) {
    (void)as;
    if(call.rfind("lv_anim_timeline", 0) == 0) {
        const std::string name = str(args, 0);
        if(call == "lv_anim_timeline_create") {
            timelines_[name] = lv_anim_timeline_create();
            return true;
        }
        // The timeline must come from an earlier `lv_anim_timeline_create` step; for an unknown
        // name the map adds a null entry.
        lv_anim_timeline_t* tl = timelines_[name];
        if(call == "lv_anim_timeline_add") lv_anim_timeline_add(tl, static_cast<uint32_t>(inum(args, 1)), anim(args, 2));
        else if(call == "lv_anim_timeline_start") ret(index, lv_anim_timeline_start(tl));
        else if(call == "lv_anim_timeline_pause") lv_anim_timeline_pause(tl);
        else if(call == "lv_anim_timeline_delete") {
            lv_anim_timeline_delete(tl);
            // The name is dropped together with the timeline, so the map does not hold on to a
            // freed pointer.
            timelines_.erase(name);
        }
        else if(call == "lv_anim_timeline_get_playtime") ret(index, lv_anim_timeline_get_playtime(tl));
        else if(call == "lv_anim_timeline_get_progress") ret(index, lv_anim_timeline_get_progress(tl));
        else if(call == "lv_anim_timeline_get_reverse") ret(index, lv_anim_timeline_get_reverse(tl) ? 1 : 0);
        else if(call == "lv_anim_timeline_set_delay") lv_anim_timeline_set_delay(tl, static_cast<uint32_t>(inum(args, 1)));
        else if(call == "lv_anim_timeline_set_progress") lv_anim_timeline_set_progress(tl, static_cast<uint16_t>(inum(args, 1)));
        else if(call == "lv_anim_timeline_set_repeat_count")
            lv_anim_timeline_set_repeat_count(tl, static_cast<uint32_t>(num(args, 1)));
        else if(call == "lv_anim_timeline_set_repeat_delay")
            lv_anim_timeline_set_repeat_delay(tl, static_cast<uint32_t>(inum(args, 1)));
        else if(call == "lv_anim_timeline_set_reverse") lv_anim_timeline_set_reverse(tl, inum(args, 1) != 0);
        else return false;
        return true;
    }
    if(call.rfind("lv_timer_", 0) == 0) {
        if(call == "lv_timer_handler") {
            // Runs the due timers without moving the clock and records what the handler returns,
            // the time until it wants to be called next.
            ret(index, lv_timer_handler());
            return true;
        }
        if(call == "lv_timer_periodic_handler") {
            lv_timer_periodic_handler();
            return true;
        }
        const std::string name = str(args, 0);
        if(call == "lv_timer_create") {
            const std::string cb = str(args, 2);
            // All scripted timers share timer_log. The entry made just below gives it the name and
            // the action, and since no timer runs in between, the entry is there at the first
            // call.
            lv_timer_t* t = lv_timer_create(timer_log, static_cast<uint32_t>(inum(args, 1)), nullptr);
            timers_[name] = t;
            (*g_timer_info)[t] = {name, cb == "log_delete" ? TimerAction::Delete
                                        : cb == "log_pause"  ? TimerAction::Pause
                                        : cb == "log_reset"  ? TimerAction::Reset
                                                             : TimerAction::None};
            return true;
        }
        lv_timer_t* t = timers_[name];
        if(call == "lv_timer_delete") {
            // Same order as in timer_log: first the entry, then the timer it is keyed by.
            g_timer_info->erase(t);
            lv_timer_delete(t);
        }
        else if(call == "lv_timer_pause") lv_timer_pause(t);
        else if(call == "lv_timer_resume") lv_timer_resume(t);
        else if(call == "lv_timer_ready") lv_timer_ready(t);
        else if(call == "lv_timer_reset") lv_timer_reset(t);
        else if(call == "lv_timer_get_paused") ret(index, lv_timer_get_paused(t) ? 1 : 0);
        else if(call == "lv_timer_set_auto_delete") lv_timer_set_auto_delete(t, inum(args, 1) != 0);
        else if(call == "lv_timer_set_period") lv_timer_set_period(t, static_cast<uint32_t>(inum(args, 1)));
        else if(call == "lv_timer_set_repeat_count") lv_timer_set_repeat_count(t, inum(args, 1));
        else return false;
        return true;
    }
    if(call.rfind("lv_group_", 0) == 0) {
        // These two take an object as their first argument, not a group, so they come before the
        // group lookup, which would add an entry under the object's name.
        if(call == "lv_group_focus_obj") {
            lv_group_focus_obj(obj(args, 0));
            return true;
        }
        if(call == "lv_group_remove_obj") {
            lv_group_remove_obj(obj(args, 0));
            return true;
        }
        const std::string name = str(args, 0);
        if(call == "lv_group_create") {
            groups_[name] = lv_group_create();
            return true;
        }
        lv_group_t* g = groups_[name];
        if(call == "lv_group_add_obj") lv_group_add_obj(g, obj(args, 1));
        else if(call == "lv_group_focus_next") lv_group_focus_next(g);
        else if(call == "lv_group_focus_prev") lv_group_focus_prev(g);
        else if(call == "lv_group_focus_freeze") lv_group_focus_freeze(g, inum(args, 1) != 0);
        else if(call == "lv_group_set_editing") lv_group_set_editing(g, inum(args, 1) != 0);
        else if(call == "lv_group_set_wrap") lv_group_set_wrap(g, inum(args, 1) != 0);
        else if(call == "lv_group_get_editing") ret(index, lv_group_get_editing(g) ? 1 : 0);
        else if(call == "lv_group_get_focused") {
            lv_obj_t* f = lv_group_get_focused(g);
            // A group without focus is recorded as null. The temporary string from name_of() lives
            // until the call has returned, by which time cJSON has copied it.
            ret_str(index, f ? name_of(f).c_str() : nullptr);
        }
        else return false;
        return true;
    }
    if(call == "lv_display_add_event_cb") {
        lv_display_add_event_cb(display(str(args, 0)), display_event_log, static_cast<lv_event_code_t>(inum(args, 1)), nullptr);
        return true;
    }
    if(call == "lv_refr_now") {
        // A null display makes LVGL refresh all displays; the text "NULL" asks for that.
        lv_refr_now(str(args, 0) == "NULL" ? nullptr : display(str(args, 0)));
        return true;
    }
    if(call == "lv_binfont_create") {
        // Read through the "T:" drive, so the path is relative to the fixtures folder.
        lv_font_t* f = lv_binfont_create(("T:" + str(args, 1)).c_str());
        if(!f) {
            // Set before returning false, so that step() reports the font and not an unknown call.
            error_ = "cannot load font " + str(args, 1);
            return false;
        }
        // The player owns the font from here on; end() destroys it after the objects that use it
        // are gone.
        fonts_[str(args, 0)] = f;
        return true;
    }
    if(call == "lv_font_get_line_height") {
        ret(index, lv_font_get_line_height(font(args, 0)));
        return true;
    }
    if(call == "lv_font_get_glyph_width") {
        uint32_t i = 0;
        const std::string a = str(args, 1);
        const std::string b = str(args, 2);
        const uint32_t letter = lv_text_encoded_next(a.c_str(), &i);
        // The decoder moves i past the letter it has read, so it must go back to 0 for the second
        // string.
        i = 0;
        // The following letter matters because kerning may change the width. An empty string
        // decodes to 0, meaning that no letter follows.
        const uint32_t next = lv_text_encoded_next(b.c_str(), &i);
        ret(index, lv_font_get_glyph_width(font(args, 0), letter, next));
        return true;
    }
    if(call == "lv_text_get_size") {
        lv_point_t size;
        // The three numbers are letter space, line space and the width at which lines wrap, in
        // that order.
        lv_text_get_size(&size, str(args, 0).c_str(), font(args, 1), inum(args, 2), inum(args, 3), inum(args, 4),
                         LV_TEXT_FLAG_NONE);
        const int v[2] = {size.x, size.y};
        cJSON* r = cJSON_CreateObject();
        cJSON_AddItemToObject(r, "size", cJSON_CreateIntArray(v, 2));
        record(r);
        return true;
    }
    if(call == "lv_cubic_bezier") {
        const std::string range = str(args, 0);
        int from = 0;
        int to = 0;
        int stepv = 1;
        // The range is "from:to:step" with both ends included: "0:1024:256" gives 0, 256, 512, 768
        // and 1024. Without a third number the step stays 1; it must be above 0 for the loop to
        // end.
        std::sscanf(range.c_str(), "%d:%d:%d", &from, &to, &stepv);
        cJSON* values = cJSON_CreateArray();
        for(int x = from; x <= to; x += stepv) {
            cJSON_AddItemToArray(values, cJSON_CreateNumber(lv_cubic_bezier(x, inum(args, 1), inum(args, 2), inum(args, 3), inum(args, 4))));
        }
        cJSON* r = cJSON_CreateObject();
        cJSON_AddItemToObject(r, "bezier", values);
        record(r);
        return true;
    }
    return false;
}

// Returns "" when the frame matches well enough, otherwise a message saying why not. An unreadable
// PNG or a different size counts as a mismatch, so a missing reference cannot pass. The frame must
// be tightly packed in the display's own format.
std::string ReferencePlayer::compare_frame(const std::vector<uint8_t>& frame, lv_display_t* disp, const std::string& png_path) {
    const bool grey = lv_display_get_color_format(disp) == LV_COLOR_FORMAT_L8;
    const int32_t w = lv_display_get_horizontal_resolution(disp);
    const int32_t h = lv_display_get_vertical_resolution(disp);
    png_image img;
    // libpng requires its private pointer in this struct to be null before the first call.
    std::memset(&img, 0, sizeof(img));
    img.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_file(&img, png_path.c_str())) return "cannot read " + png_path;
    // Set between the two libpng calls: the first has stored the file's own format, and the second
    // converts to the one asked for here. PNG_IMAGE_SIZE depends on it too, so the buffer is sized
    // afterwards.
    img.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    std::vector<uint8_t> ref(PNG_IMAGE_SIZE(img));
    if(!png_image_finish_read(&img, nullptr, ref.data(), 0, nullptr)) return "cannot decode " + png_path;
    // Must come before the loops, which index both pictures by the display's width and height.
    if(static_cast<int32_t>(img.width) != w || static_cast<int32_t>(img.height) != h) return "size differs";
    const int ch = grey ? 1 : 3;
    int32_t off = 0;
    int32_t max_diff = 0;
    int32_t first_x = -1;
    int32_t first_y = -1;
    for(int32_t y = 0; y < h; y++) {
        for(int32_t x = 0; x < w; x++) {
            int32_t d = 0;
            for(int c = 0; c < ch; c++) {
                /* The frame is blue first (RGB888 pixels), the PNG red first. */
                const int32_t mine = frame[static_cast<size_t>((y * w + x) * ch + (grey ? 0 : 2 - c))];
                d = std::max(d, std::abs(mine - static_cast<int32_t>(ref[static_cast<size_t>((y * w + x) * ch + c)])));
            }
            // d is the largest difference over the channels, so a pixel counts once however many
            // channels differ. Differences of 1 and 2 are tolerated as rounding.
            if(d > 2) {
                off++;
                // Rows are scanned from the top, so this keeps the topmost differing pixel, and
                // the leftmost one in its row.
                if(first_x < 0) {
                    first_x = x;
                    first_y = y;
                }
            }
            max_diff = std::max(max_diff, d);
        }
    }
    // Fails when more than one pixel in a hundred is off, or when a single one is far off. At 160
    // by 80 that allows 128 pixels and fails at 129; at 72 by 16 it allows 11 and fails at 12. A
    // difference of 48 still passes, 49 fails by itself.
    if(off * 100 > w * h || max_diff > 48) {
        char msg[160];
        std::snprintf(msg, sizeof(msg), "%d of %d pixels off by more than 2 (first at %d,%d), largest difference %d",
                      off, w * h, first_x, first_y, max_diff);
        return msg;
    }
    return "";
}
