/*
 * Builds the radio tests' screen and runs a test's keys as a small state machine. The key
 * callback, in the GUI thread, turns keys into event bits; the owner's thread handles them inside
 * radio_test_screen_run and calls the start, stop and show_counters hooks. Both threads share the
 * state, which also decides whether other keys are consumed. Widgets are touched under the GUI
 * lock, but the screen does not hold it around the hooks, so these can call the functions here
 * that take it.
 */
#include "radio_test_screen.h"

#include <gui.h>
#include <image.h>
#include <label.h>
#include <var_item_list.h>

#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>

#include <atomic>
#include <vector>

namespace {

constexpr const char* kFrontImage = "/ext/apps_assets/debug/images/lab_test_front_display_72x16.image";

constexpr uint32_t kEventBack = 1u << 0;
constexpr uint32_t kEventStart = 1u << 1;
constexpr uint32_t kEventCounters = 1u << 2;

// Loading and Stopping last as long as the start and stop hooks run; on_input treats both like
// Running.
enum class State { Stop, Loading, Running, Stopping };

} // namespace

struct RadioTestScreen;

namespace {

// Its address is the callback context of its list entry, so it must not move while the list
// exists.
struct Item {
    RadioTestScreen* screen;
    const RadioTestSetting* setting;
    VarItem* var_item;
    // The selector's entries; the list copies the texts.
    std::vector<VarItemKeyValue> entries;
};

} // namespace

struct RadioTestScreen {
    const char* tag = nullptr;
    Gui* gui = nullptr;
    GuiLayer* main_layer = nullptr;
    VexoEventLoop* loop = nullptr;
    // Read by the key callback in the GUI thread.
    std::atomic<State> state{State::Stop};
    const RadioTestHooks* hooks = nullptr;
    void* context = nullptr;
    VarItemList* list = nullptr;
    Label* status = nullptr;
    Label* title = nullptr;
    Image* front = nullptr;
    std::vector<Item> items;
};

namespace {

// Call with the GUI lock held. A selector's value is an index into the choices; null marks an item
// that is a plain number.
const RadioTestChoice* chosen(const Item& item) {
    const int32_t index = var_item_get_value(item.var_item);
    return item.setting->choice_count == 0 ? nullptr : &item.setting->choices[index];
}

// GUI thread, lock held.
void on_change(VarItem*, void* context) {
    auto* item = static_cast<Item*>(context);
    const RadioTestSetting& setting = *item->setting;
    const RadioTestChoice* choice = chosen(*item);
    if(choice == nullptr) {
        VEXO_LOG_I(item->screen->tag, "%s set: %ld", setting.log_name, long(var_item_get_value(item->var_item)));
        return;
    }
    VEXO_LOG_I(item->screen->tag, "%s set: %s", setting.log_name, choice->text);
    if(setting.log_value) VEXO_LOG_I(item->screen->tag, "%s value: %ld", setting.log_name, long(choice->value));
}

// GUI thread, lock held; runs after the list had the event.
bool on_input(const InputEvent* event, void* context) {
    auto* screen = static_cast<RadioTestScreen*>(context);
    // Both keys are taken whatever the state; on_event decides what they mean from the state it
    // finds when it runs.
    if(event->type == InputTypeShort && event->key == InputKeyBack) {
        vexo_event_loop_set_custom_event(screen->loop, kEventBack);
        return true;
    }
    if(event->type == InputTypeLong && event->key == InputKeyStart) {
        vexo_event_loop_set_custom_event(screen->loop, kEventStart);
        return true;
    }
    return screen->state != State::Stop;
}

// Stopping is set before the hook, so the GUI thread goes on consuming keys until the hook has
// returned and the state is Stop.
void stop_test(RadioTestScreen* screen) {
    screen->state = State::Stopping;
    screen->hooks->stop(screen->context);
    screen->state = State::Stop;
}

void on_event(uint32_t events, void* context) {
    auto* screen = static_cast<RadioTestScreen*>(context);
    // Only Stop or Running is found here: the hooks run to their end inside this callback, which
    // settles the state before it returns.
    const bool running = screen->state == State::Running;
    // Back wins when both bits arrive together, so a running test is stopped and not started again
    // in the same call.
    if(events & kEventBack) {
        if(!running) {
            vexo_event_loop_stop(screen->loop);
            return;
        }
        stop_test(screen);
    } else if(events & kEventStart) {
        if(running) {
            stop_test(screen);
        } else {
            screen->state = State::Loading;
            screen->state = screen->hooks->start(screen->context) ? State::Running : State::Stop;
        }
    }
    // Reads the state anew, since the branches above may have changed it: counters that arrive
    // together with a stop are dropped, those that arrive with a successful start are shown.
    if((events & kEventCounters) && screen->state == State::Running) screen->hooks->show_counters(screen->context);
}

void add_item(RadioTestScreen* screen, Item& item) {
    const RadioTestSetting& setting = *item.setting;
    if(setting.choice_count == 0) {
        item.var_item = var_item_list_add_spinbox(screen->list, setting.label, nullptr, setting.min, setting.max, 1,
                                                  on_change, &item);
    } else {
        for(uint32_t i = 0; i < setting.choice_count; i++) {
            item.entries.push_back({const_cast<char*>(setting.choices[i].text), setting.choices[i].value});
        }
        // The pointer is taken after the last push_back, because a growing vector moves its
        // entries.
        item.var_item = var_item_list_add_selector_key_value(screen->list, setting.label, nullptr, item.entries.data(),
                                                             setting.choice_count, on_change, &item);
    }
    // One field serves both kinds: an initial of 2 is the third choice of a selector, but the
    // number 2 in a spinbox.
    var_item_set_value(item.var_item, setting.initial);
}

} // namespace

RadioTestScreen* radio_test_screen_alloc(const char* title, const char* tag, const RadioTestSetting* settings,
                                         uint32_t count) {
    auto* screen = new RadioTestScreen();
    screen->tag = tag;
    screen->loop = vexo_event_loop_alloc();
    vexo_event_loop_set_custom_event_callback(screen->loop, on_event, screen);
    screen->gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    screen->main_layer = gui_get_layer(screen->gui, GuiLayerIdMain);
    // Reserved before any item points into it.
    screen->items.reserve(count);
    for(uint32_t i = 0; i < count; i++) screen->items.push_back({screen, &settings[i], nullptr, {}});

    // The lock is held over the whole build, so the GUI thread does not meet a half-made screen.
    // The input callback comes last, when all it uses exists.
    gui_lock(screen->gui);
    Widget* back = gui_layer_get_root_widget(screen->main_layer, GuiDisplayIdBack);
    screen->list = var_item_list_alloc(back);
    Widget* list_base = var_item_list_get_base(screen->list);
    widget_set_pos(list_base, 0, 15);
    widget_set_height(list_base, 65);
    for(Item& item : screen->items) add_item(screen, item);

    // Hidden at first, as it overlaps the list: the list covers y 15 to 80, the label 20 to 70.
    screen->status = label_alloc(back);
    widget_set_pos(label_get_base(screen->status), 0, 20);
    widget_set_height(label_get_base(screen->status), 50);
    widget_set_visible(label_get_base(screen->status), false);

    Widget* top = gui_layer_get_root_widget(gui_get_layer(screen->gui, GuiLayerIdTop), GuiDisplayIdBack);
    screen->title = label_alloc(top);
    label_set_text(screen->title, title);
    widget_set_pos(label_get_base(screen->title), 10, 0);

    screen->front = image_alloc(gui_layer_get_root_widget(screen->main_layer, GuiDisplayIdFront));
    widget_set_align(image_get_base(screen->front), AlignCenter);
    image_set_source(screen->front, kFrontImage);
    gui_layer_add_input_callback(screen->main_layer, on_input, screen);
    gui_unlock(screen->gui);
    return screen;
}

// Call after radio_test_screen_run has returned. The input callback is removed first and under the
// lock, so that no key reaches the loop or the screen once they are freed.
void radio_test_screen_free(RadioTestScreen* screen) {
    gui_lock(screen->gui);
    gui_layer_remove_input_callback(screen->main_layer, on_input);
    var_item_list_free(screen->list);
    label_free(screen->status);
    label_free(screen->title);
    image_free(screen->front);
    gui_unlock(screen->gui);
    vexo_record_close(RECORD_GUI);
    vexo_event_loop_free(screen->loop);
    delete screen;
}

void radio_test_screen_run(RadioTestScreen* screen, const RadioTestHooks* hooks, void* context) {
    screen->hooks = hooks;
    screen->context = context;
    vexo_event_loop_run(screen->loop);
    // on_event ends the loop only when no test runs; this covers a loop that ended in another way.
    if(screen->state == State::Running) stop_test(screen);
}

// Takes no lock and touches no widget, it just raises a bit. Several calls before the loop wakes
// share that bit and may lead to a single show_counters.
void radio_test_screen_counters_changed(RadioTestScreen* screen) {
    vexo_event_loop_set_custom_event(screen->loop, kEventCounters);
}

int32_t radio_test_screen_get_value(RadioTestScreen* screen, uint32_t item) {
    gui_lock(screen->gui);
    const Item& entry = screen->items.at(item);
    const RadioTestChoice* choice = chosen(entry);
    const int32_t value = choice != nullptr ? choice->value : var_item_get_value(entry.var_item);
    gui_unlock(screen->gui);
    return value;
}

// The text belongs to the caller's settings, not to the list, so it stays valid after the unlock
// for as long as the settings do.
const char* radio_test_screen_get_text(RadioTestScreen* screen, uint32_t item) {
    gui_lock(screen->gui);
    const RadioTestChoice* choice = chosen(screen->items.at(item));
    gui_unlock(screen->gui);
    return choice != nullptr ? choice->text : nullptr;
}

// The text is set before the label appears, and the swap with the list happens under one lock, so
// neither old text nor both widgets at once get drawn.
void radio_test_screen_show_status(RadioTestScreen* screen, const char* text) {
    gui_lock(screen->gui);
    label_set_text(screen->status, text);
    widget_set_visible(var_item_list_get_base(screen->list), false);
    widget_set_visible(label_get_base(screen->status), true);
    gui_unlock(screen->gui);
}

void radio_test_screen_show_list(RadioTestScreen* screen) {
    gui_lock(screen->gui);
    widget_set_visible(label_get_base(screen->status), false);
    widget_set_visible(var_item_list_get_base(screen->list), true);
    gui_unlock(screen->gui);
}
