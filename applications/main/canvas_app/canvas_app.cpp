// The canvas thread: requests from the queue, widgets under the GUI lock, one-shot expiry timers.

#include "canvas_app_private.h"

#include <font_registry.h>
#include <vexo_hal_rtc.h>

#include <core/check.h>
#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

// Serves show and delete requests on one thread. A client packs deep copies into an event, queues
// it and waits on a flag; the event loop passes the event to on_event, whose handlers change the
// widgets before answer stores the result and sets the flag. The widget map, the application id
// and the timers belong to the canvas thread, and widgets are changed under the GUI lock. An empty
// canvas, a delete or a short Back press stops the loop, after which canvas_app refuses what is
// still queued, withdraws the record and frees everything.
#define TAG "Canvas"

// This is 4294967 seconds, about 49.7 days; times 1000 it still fits the timer's 32-bit interval.
uint64_t canvas_timer_max_seconds = UINT32_MAX / 1000;

namespace {

// The rows of a font's line box that none of its glyphs reaches, above and below. The text's box
// is moved by them so that the glyphs themselves, whole, meet the anchor: a box drawn past the
// display's edge would cut the glyphs whenever the font fills its box.
struct BlankRows {
    int32_t top;
    int32_t bottom;
};

// Finds the highest and lowest rows, relative to the baseline, reached by the printable ASCII
// letters and four further code points. With line_height 10, base_line 2, highest 7 and lowest -1,
// the top has 10 - 2 - 7 = 1 blank row and the bottom 2 - 1 = 1.
BlankRows blank_rows(const lv_font_t* font) {
    int32_t highest = INT32_MIN;
    int32_t lowest = INT32_MAX;
    auto measure = [&](uint32_t letter) {
        lv_font_glyph_dsc_t glyph{};
        // A missing glyph or one without height draws no rows, so it must not move the extremes.
        if (!lv_font_get_glyph_dsc(font, &glyph, letter, 0) || glyph.box_h == 0) return;
        highest = std::max<int32_t>(highest, glyph.ofs_y + glyph.box_h);
        lowest = std::min<int32_t>(lowest, glyph.ofs_y);
    };
    for (uint32_t letter = 0x21; letter <= 0x7E; ++letter) measure(letter);
    for (uint32_t letter : {0x25B6u, 0x2039u, 0x203Au, 0x221Eu}) measure(letter);
    // With nothing measured the extremes still hold their start values, and the subtraction below
    // would overflow.
    if (highest == INT32_MIN) return {0, 0};
    // Clamped at zero because a glyph may reach beyond the line box, which leaves no blank rows to
    // take back.
    return {std::max<int32_t>(0, font->line_height - font->base_line - highest),
            std::max<int32_t>(0, font->base_line + lowest)};
}

// A positive result moves the text down. With 3 blank rows on top and 1 below, bottom alignment
// gives 1, vertical centre (1 - 3) / 2 = -1, and everything else counts as top and gives -3.
int32_t nudge_of(const BlankRows& blank, AlignBitmask align) {
    if (align & AlignBitmaskBottom) return blank.bottom;
    if (align & AlignBitmaskVerCenter) return (blank.bottom - blank.top) / 2;
    return -blank.top;
}

} // namespace

// Measures the font anew at each call; text_nudge is the variant that keeps the measurements in
// the canvas.
int32_t canvas_text_nudge(const lv_font_t* font, AlignBitmask align) {
    return nudge_of(blank_rows(font), align);
}

namespace {

constexpr uint32_t kApiLockDone = 1;
// When eight requests are waiting, a further client blocks in request until the canvas thread
// takes one out.
constexpr uint32_t kQueueSize = 8;

// After a refusal priority_announced stays false, so the next call asks the loader again even for
// the same priority.
void set_priority(CanvasApp* canvas, size_t priority) {
    if (canvas->priority_announced && canvas->priority == priority) return;
    canvas->priority = priority;
    canvas->priority_announced = loader_set_priority(canvas->loader, priority);
    if (!canvas->priority_announced) {
        VEXO_LOG_W(TAG, "Loader refused priority %zu", priority);
    }
}

// The flag goes up before the loop is told to stop, so a request taken out in between is already
// refused. on_input calls this from the GUI thread, which is why the flag is atomic.
void stop(CanvasApp* canvas) {
    canvas->stopping = true;
    vexo_event_loop_stop(canvas->event_loop);
}

// Under the GUI lock.
void destroy_widget_parts(CanvasWidget& widget) {
    switch (widget.type) {
    case CanvasElementTypeImage:
        image_free(widget.image);
        break;
    case CanvasElementTypeAnimPlayer:
        anim_player_free(widget.anim_player);
        break;
    case CanvasElementTypeText:
        label_free(widget.text);
        break;
    case CanvasElementTypeCountdown:
        countdown_free(widget.countdown);
        break;
    }
}

// The timer goes before its context, because on_timeout reads the context. Calling this for a
// widget without a timer does no harm: the pointers are null and deleting null does nothing.
void free_timer(CanvasWidget& widget) {
    if (widget.timeout_timer != nullptr) {
        vexo_event_loop_timer_free(widget.timeout_timer);
        widget.timeout_timer = nullptr;
    }
    delete widget.timeout_context;
    widget.timeout_context = nullptr;
    widget.timeout_rest_s = 0;
}

// Takes the GUI lock itself, unlike destroy_widget_parts, which expects it held. The map entry
// stays behind with a dangling part pointer, so the caller has to erase it at once.
void destroy_widget(CanvasApp* canvas, CanvasWidget& widget) {
    free_timer(widget);
    gui_lock(canvas->gui);
    destroy_widget_parts(widget);
    gui_unlock(canvas->gui);
}

// The mirror is visible exactly while no element in the map uses the back display, an empty map
// included. Call it after the map has changed, since it looks at nothing else.
void update_mirror(CanvasApp* canvas) {
    const bool back_used = std::any_of(canvas->widgets.begin(), canvas->widgets.end(),
                                       [](const auto& entry) { return entry.second.display == GuiDisplayIdBack; });
    gui_lock(canvas->gui);
    widget_set_visible(display_mirror_get_base(canvas->display_mirror), !back_used);
    gui_unlock(canvas->gui);
}

void clear_all(CanvasApp* canvas) {
    for (auto& [id, widget] : canvas->widgets) destroy_widget(canvas, widget);
    canvas->widgets.clear();
}

// Serves a long limit in pieces: 5000000 seconds become a first run of 4294967 with 705033 left in
// timeout_rest_s. The cut also keeps the product with 1000 within 32 bits.
void arm_timer(CanvasWidget& widget, uint64_t seconds) {
    const uint64_t now = std::min(seconds, canvas_timer_max_seconds);
    widget.timeout_rest_s = seconds - now;
    vexo_event_loop_timer_start(widget.timeout_timer, static_cast<uint32_t>(now * 1000));
}

void on_timeout(void* context) {
    auto* timeout = static_cast<CanvasTimeoutContext*>(context);
    CanvasApp* canvas = timeout->canvas;
    auto found = canvas->widgets.find(timeout->id);
    // Whoever removes an entry frees its timer first, so a timer that fires must still find its
    // element.
    vexo_check(found != canvas->widgets.end());
    CanvasWidget& widget = found->second;
    if (widget.timeout_rest_s > 0) {
        arm_timer(widget, widget.timeout_rest_s);
        return;
    }
    // This frees the timer being served and deletes its context, so timeout must not be read from
    // here on; canvas and found were taken out of it earlier.
    destroy_widget(canvas, widget);
    canvas->widgets.erase(found);
    update_mirror(canvas);
    if (canvas->widgets.empty()) stop(canvas);
}

// The position in this table indexes the font arrays in CanvasApp, which have four places; a
// further font needs them enlarged too.
constexpr const char* kCanvasFonts[] = {CANVAS_FONT_REGULAR_5, CANVAS_FONT_REGULAR_7, CANVAS_FONT_CONDENSED_7,
                                         CANVAS_FONT_BOLD_10};

// The font's place in kCanvasFonts, or -1.
int canvas_font_index(const char* path) {
    for (size_t i = 0; i < std::size(kCanvasFonts); ++i) {
        if (strcmp(path, kCanvasFonts[i]) == 0) return static_cast<int>(i);
    }
    return -1;
}

bool is_canvas_font(const char* path) {
    return canvas_font_index(path) >= 0;
}

// The font must be one of kCanvasFonts, as index is used unchecked; canvas_element_update rejects
// others beforehand. Walking the glyphs happens once per font, and later calls read the stored
// rows.
int32_t text_nudge(CanvasApp* canvas, const char* font_path, AlignBitmask align) {
    const int index = canvas_font_index(font_path);
    if (!canvas->font_measured[index]) {
        // The label holds the font already: this only counts it once more in the registry.
        const lv_font_t* font = font_registry_load_font(canvas->font_registry, font_path);
        const BlankRows blank = blank_rows(font);
        font_registry_unload_font(canvas->font_registry, font);
        canvas->font_blank_top[index] = blank.top;
        canvas->font_blank_bottom[index] = blank.bottom;
        canvas->font_measured[index] = true;
    }
    return nudge_of({canvas->font_blank_top[index], canvas->font_blank_bottom[index]}, align);
}

// Fills the union member that widget.type selects, so the type has to be set first. The callers
// hold the GUI lock.
Widget* create_part(CanvasWidget& widget, Widget* root) {
    switch (widget.type) {
    case CanvasElementTypeImage:
        widget.image = image_alloc(root);
        return image_get_base(widget.image);
    case CanvasElementTypeAnimPlayer:
        widget.anim_player = anim_player_alloc(root);
        return anim_player_get_base(widget.anim_player);
    case CanvasElementTypeText:
        widget.text = label_alloc(root);
        return label_get_base(widget.text);
    case CanvasElementTypeCountdown:
        widget.countdown = countdown_alloc(root);
        return countdown_get_base(widget.countdown);
    }
    vexo_crash("Canvas: unknown element type");
}

Widget* base_of(CanvasWidget& widget) {
    switch (widget.type) {
    case CanvasElementTypeImage:
        return image_get_base(widget.image);
    case CanvasElementTypeAnimPlayer:
        return anim_player_get_base(widget.anim_player);
    case CanvasElementTypeText:
        return label_get_base(widget.text);
    case CanvasElementTypeCountdown:
        return countdown_get_base(widget.countdown);
    }
    vexo_crash("Canvas: unknown element type");
}

// Under the GUI lock.
void apply_settings(CanvasWidget& widget, const CanvasElement* element) {
    switch (element->type) {
    case CanvasElementTypeImage:
        image_set_source_no_cache(widget.image, vexo_string_get_cstr(element->image.file_path));
        break;
    case CanvasElementTypeAnimPlayer:
        // The section is chosen only after the source has been accepted; if the file is refused,
        // the request still goes on.
        if (anim_player_set_source(widget.anim_player, vexo_string_get_cstr(element->anim_player.file_path))
            && element->anim_player.section != nullptr) {
            anim_player_set_section(widget.anim_player, element->anim_player.flags,
                                    vexo_string_get_cstr(element->anim_player.section));
        }
        break;
    case CanvasElementTypeText: {
        Label* label = widget.text;
        label_set_text(label, element->text.text_str);
        label_set_font(label, element->text.font_path);
        label_set_text_color(label, element->text.color);
        // The label may come from an earlier request, so both branches set the width, and both
        // branches below set the long content mode. Otherwise a former fixed width or scrolling
        // would persist.
        if (element->text.width > 0) {
            widget_set_width(label_get_base(label), static_cast<int32_t>(element->text.width));
        } else {
            widget_set_width_content(label_get_base(label));
        }
        if (element->text.scroll_rate_cpm > 0) {
            label_set_long_content_mode(
                label, LabelLongContentModeScrollCircular,
                label_calculate_scroll_duration(label, static_cast<uint32_t>(element->text.scroll_rate_cpm)));
        } else {
            label_set_long_content_mode(label, LabelLongContentModeClip, 0);
        }
        break;
    }
    case CanvasElementTypeCountdown:
        countdown_set_text_color(widget.countdown, element->countdown.color);
        countdown_begin(widget.countdown, element->countdown.timestamp, element->countdown.direction,
                        element->countdown.hours);
        break;
    }
}

// Under the GUI lock.
void place(CanvasApp* canvas, CanvasWidget& widget, const CanvasElement* element, Widget* root) {
    const AlignBitmask bits = widget_align_to_bitmask(element->align);
    // The anchor is in display pixels; the toolkit measures right and bottom alignments from the
    // parent's far edge. The parent is the Main root, narrower than the back display.
    int32_t x = element->x;
    int32_t y = element->y;
    // On a root 72 pixels wide, an anchor at x = 70 becomes -2 for right alignment and 34 for
    // centre; left alignment keeps 70. The vertical axis below works alike with the height.
    if (bits & AlignBitmaskRight) {
        x -= widget_get_width(root);
    } else if (bits & AlignBitmaskHorCenter) {
        x -= widget_get_width(root) / 2;
    }
    if (bits & AlignBitmaskBottom) {
        y -= widget_get_height(root);
    } else if (bits & AlignBitmaskVerCenter) {
        y -= widget_get_height(root) / 2;
    }
    if (element->type == CanvasElementTypeText) {
        y += text_nudge(canvas, element->text.font_path, bits);
    }
    Widget* base = base_of(widget);
    widget_set_align(base, element->align);
    widget_set_pos(base, x, y);
}

// Adds the element or updates the one with the same id. A malformed element (no id, unknown
// display, type or font) stops at a check or crash, while a change of type or two competing limits
// only return false and leave the existing widget as it was.
bool canvas_element_update(CanvasApp* canvas, const CanvasElement* element) {
    vexo_check(element->id != nullptr);
    vexo_check(element->display < GuiDisplayIdMax);
    vexo_check(element->type <= CanvasElementTypeCountdown);
    if (element->type == CanvasElementTypeText) {
        vexo_check(element->text.text_str != nullptr && element->text.font_path != nullptr);
        if (!is_canvas_font(element->text.font_path)) vexo_crash("Canvas: unknown font");
    }
    auto found = canvas->widgets.find(element->id);
    // Refusing a new type keeps the widget's union member in step with its type.
    if (found != canvas->widgets.end() && found->second.type != element->type) {
        VEXO_LOG_E(TAG, "Element %s changes its type", element->id);
        return false;
    }

    uint64_t limit_s = 0;
    // A negative display_until also counts as given here, so together with a timeout it is
    // refused; on its own it means no limit.
    if (element->timeout > 0 && element->display_until != 0) {
        VEXO_LOG_E(TAG, "Element %s has both a timeout and an end time", element->id);
        return false;
    } else if (element->timeout > 0) {
        limit_s = element->timeout;
    } else if (element->display_until >= 1) {
        // With an end time of 1000 and a clock at 940 the limit is 60 seconds. At 1000 the rest is
        // 0 and the element has expired: a shown one is removed, a new one is not created, and the
        // request still succeeds.
        const int64_t rest = element->display_until - static_cast<int64_t>(vexo_hal_rtc_get_timestamp());
        if (rest <= 0) {
            if (found != canvas->widgets.end()) {
                destroy_widget(canvas, found->second);
                canvas->widgets.erase(found);
            }
            return true;
        }
        limit_s = static_cast<uint64_t>(rest);
    }

    const bool known = found != canvas->widgets.end();
    // A working copy of the record, written back to the map at the end. Do not return in between:
    // once a part has been remade for another display, the map's record points to the freed one.
    CanvasWidget widget = known ? found->second : CanvasWidget{};
    Widget* root = gui_layer_get_root_widget(gui_get_layer(canvas->gui, GuiLayerIdMain), element->display);
    gui_lock(canvas->gui);
    if (known && widget.display != element->display) {
        // The toolkit cannot move an object between displays: the part is made anew there.
        destroy_widget_parts(widget);
        create_part(widget, root);
    } else if (!known) {
        widget.type = element->type;
        create_part(widget, root);
    }
    widget.display = element->display;
    apply_settings(widget, element);
    // Comes after apply_settings because text_nudge counts on the label already holding its font.
    place(canvas, widget, element, root);
    gui_unlock(canvas->gui);

    // A repeated show starts the limit afresh on the existing timer. An update without a limit
    // drops the timer, so the element then stays until it is removed.
    if (limit_s > 0) {
        if (widget.timeout_timer == nullptr) {
            // The context keeps its own copy of the id, since the element is freed with the
            // request.
            widget.timeout_context = new CanvasTimeoutContext{canvas, element->id};
            widget.timeout_timer = vexo_event_loop_timer_alloc(canvas->event_loop, on_timeout,
                                                               VexoEventLoopTimerTypeOnce, widget.timeout_context);
        }
        arm_timer(widget, limit_s);
    } else {
        free_timer(widget);
    }
    canvas->widgets[element->id] = widget;
    return true;
}

bool canvas_update_all(CanvasApp* canvas, const CanvasElementsArray* elements) {
    for (size_t i = 0; i < canvas_elements_array_size(elements); ++i) {
        if (!canvas_element_update(canvas, canvas_elements_array_get(elements, i))) return false;
    }
    return true;
}

// The first show adopts the application id, and another id clears the former application's
// widgets. The id is duplicated because answer frees the one in the event.
bool handle_show(CanvasApp* canvas, const CanvasAppQueueEvent& event) {
    if (canvas->app_id == nullptr) {
        canvas->app_id = strdup(event.app_id);
    } else if (strcmp(canvas->app_id, event.app_id) != 0) {
        clear_all(canvas);
        free(canvas->app_id);
        canvas->app_id = strdup(event.app_id);
    }
    // Points to the client's own parameter, which stays valid because the client is blocked until
    // answer.
    set_priority(canvas, *event.priority);
    const bool result = canvas_update_all(canvas, event.elements);
    // Done after a failure too, since elements applied before the failing one remain. An empty
    // array, or one whose elements have all expired, can leave nothing to show and so ends the
    // application.
    update_mirror(canvas);
    if (canvas->widgets.empty()) stop(canvas);
    return result;
}

// A missing id on either side counts as a match: before the first show the canvas has none, so a
// delete under any name is accepted and ends the application.
bool handle_delete(CanvasApp* canvas, const CanvasAppQueueEvent& event) {
    if (event.app_id != nullptr && canvas->app_id != nullptr && strcmp(event.app_id, canvas->app_id) != 0) {
        return false;
    }
    clear_all(canvas);
    update_mirror(canvas);
    stop(canvas);
    set_priority(canvas, 0);
    return true;
}

// Setting the flag must come last: the client then wakes, frees the lock and leaves the stack
// frame that result points into.
void answer(CanvasAppQueueEvent& event, bool result) {
    free(event.app_id);
    if (event.elements != nullptr) canvas_elements_array_free(event.elements);
    *event.result = result;
    vexo_event_flag_set(event.lock, kApiLockDone);
}

void on_event(VexoEventLoopObject* object, void* context) {
    (void)object;
    auto* canvas = static_cast<CanvasApp*>(context);
    CanvasAppQueueEvent event{};
    // Takes one message without waiting, relying on the loop to call this when one is there.
    vexo_check(vexo_message_queue_get(canvas->event_queue, &event, 0) == VexoStatusOk);
    bool result = false;
    if (!canvas->stopping) {
        result = event.type == CanvasAppQueueEventTypeShow ? handle_show(canvas, event) : handle_delete(canvas, event);
    }
    answer(event, result);
}

// Whatever clients queued after the loop stopped is answered, so none of them waits for ever.
void refuse_queued(CanvasApp* canvas) {
    CanvasAppQueueEvent event{};
    while (vexo_message_queue_get(canvas->event_queue, &event, 0) == VexoStatusOk) answer(event, false);
}

// In the GUI thread with its lock held: only stops the loop.
bool on_input(const InputEvent* event, void* context) {
    auto* canvas = static_cast<CanvasApp*>(context);
    if (event->type == InputTypeShort && event->key == InputKeyBack) {
        // The widget map belongs to the canvas thread, so removing the widgets is left to
        // canvas_app_free.
        stop(canvas);
        return true;
    }
    return false;
}

CanvasApp* canvas_app_alloc() {
    auto* canvas = new CanvasApp{};
    canvas->event_loop = vexo_event_loop_alloc();
    canvas->event_queue = vexo_message_queue_alloc(kQueueSize, sizeof(CanvasAppQueueEvent));
    vexo_event_loop_subscribe_message_queue(canvas->event_loop, canvas->event_queue, VexoEventLoopEventIn, on_event,
                                            canvas);
    canvas->gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    canvas->loader = static_cast<Loader*>(vexo_record_open("loader"));
    canvas->font_registry = static_cast<FontRegistry*>(vexo_record_open(RECORD_FONT_REGISTRY));
    GuiLayer* main_layer = gui_get_layer(canvas->gui, GuiLayerIdMain);
    gui_lock(canvas->gui);
    gui_layer_add_input_callback(main_layer, on_input, canvas);
    canvas->display_mirror = display_mirror_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdBack));
    gui_unlock(canvas->gui);
    // priority_announced starts false, so this reaches the loader although the priority is already
    // 0.
    set_priority(canvas, 0);
    return canvas;
}

// Takes things down in the order of their dependence: widgets with their timers before the event
// loop, the input callback before the canvas it points to, and the subscription before the queue.
void canvas_app_free(CanvasApp* canvas) {
    refuse_queued(canvas);
    clear_all(canvas);
    gui_lock(canvas->gui);
    gui_layer_remove_input_callback(gui_get_layer(canvas->gui, GuiLayerIdMain), on_input);
    display_mirror_free(canvas->display_mirror);
    gui_unlock(canvas->gui);
    vexo_record_close(RECORD_FONT_REGISTRY);
    vexo_record_close("loader");
    vexo_record_close(RECORD_GUI);
    vexo_event_loop_unsubscribe(canvas->event_loop, canvas->event_queue);
    vexo_message_queue_free(canvas->event_queue);
    vexo_event_loop_free(canvas->event_loop);
    free(canvas->app_id);
    delete canvas;
}

// Queueing the event hands its app_id and elements to the canvas thread, whose answer frees them,
// so they must not be touched afterwards. The result and the lock stay here, and the lock is freed
// once the wait is over. Called on the canvas thread, this would wait for itself.
bool request(CanvasApp* canvas, CanvasAppQueueEvent& event) {
    bool result = false;
    event.result = &result;
    event.lock = vexo_event_flag_alloc();
    vexo_check(vexo_message_queue_put(canvas->event_queue, &event, VexoWaitForever) == VexoStatusOk);
    vexo_event_flag_wait(event.lock, kApiLockDone, VexoFlagWaitAny, VexoWaitForever);
    vexo_event_flag_free(event.lock);
    return result;
}

} // namespace

extern "C" bool canvas_show_elements(CanvasApp* canvas, const char* app_id, size_t priority,
                                     const CanvasElementsArray* elements) {
    vexo_check(canvas != nullptr && app_id != nullptr && elements != nullptr);
    CanvasAppQueueEvent event{};
    event.type = CanvasAppQueueEventTypeShow;
    event.app_id = strdup(app_id);
    event.priority = &priority;
    event.elements = canvas_elements_array_alloc();
    for (size_t i = 0; i < canvas_elements_array_size(elements); ++i) {
        // Needs no initial value: the clone overwrites it whole, and the push moves its strings
        // into the event's array and zeroes it.
        CanvasElement copy;
        canvas_element_clone(&copy, canvas_elements_array_get(elements, i));
        canvas_elements_array_push_back_move(event.elements, &copy);
    }
    return request(canvas, event);
}

extern "C" bool canvas_delete_elements(CanvasApp* canvas, const char* app_id) {
    vexo_check(canvas != nullptr);
    CanvasAppQueueEvent event{};
    event.type = CanvasAppQueueEventTypeDelete;
    event.app_id = app_id == nullptr ? nullptr : strdup(app_id);
    return request(canvas, event);
}

extern "C" int32_t canvas_app(void* args) {
    (void)args;
    CanvasApp* canvas = canvas_app_alloc();
    // Published once the canvas is complete, so a client that finds the record can queue requests
    // at once.
    vexo_record_create(RECORD_CANVAS, canvas);
    vexo_event_loop_run(canvas->event_loop);
    // A loop stopped from outside has not passed through stop, so the flag is raised here as well.
    canvas->stopping = true;
    // Until the record can be withdrawn, clients may still queue requests and block on them.
    // Refusing those in each pass lets the clients return.
    while (!vexo_record_destroy(RECORD_CANVAS)) {
        refuse_queued(canvas);
        vexo_delay_ms(1);
    }
    canvas_app_free(canvas);
    return 0;
}
