/*
 * Runs a settings application in a thread on the GUI harness and lets a test observe it from
 * outside. The application's request to the desktop lands in a recorder, while what it draws is
 * read by walking the label tree of a display. start() has to come before a RunningApp, because it
 * brings up the harness and publishes the record that the recorder's pointer check relies on. The
 * request list is shared between threads and guarded by one mutex.
 */
#include "settings_apps_testing.h"

#include <desktop.h>

#include <core/check.h>
#include <core/record.h>

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Only the address is used: it is published as the desktop record and compared in the recorder,
// never read as a Desktop.
int g_desktop;
std::mutex g_mutex;
std::vector<std::string> g_requests;

bool drawn(lv_obj_t* obj) {
    // Hiding a container hides its children without setting their own flags, so each ancestor up
    // to the root is checked.
    for (; obj != nullptr; obj = lv_obj_get_parent(obj)) {
        if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) {
            return false;
        }
    }
    return true;
}

void walk(lv_obj_t* obj, std::vector<std::string>& texts) {
    // The lists' focus cursor is a label of its own: not part of what an item says.
    if (lv_obj_has_class(obj, &lv_label_class) && drawn(obj) && std::string(lv_label_get_text(obj)) != "\u25B6") {
        texts.emplace_back(lv_label_get_text(obj));
    }
    // Depth first in child order, so the texts keep the order of the widgets and callers can
    // address lines by index.
    for (uint32_t i = 0; i < lv_obj_get_child_count(obj); ++i) {
        walk(lv_obj_get_child(obj, static_cast<int32_t>(i)), texts);
    }
}

} // namespace

extern "C" bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    vexo_check(desktop == reinterpret_cast<Desktop*>(&g_desktop));
    std::lock_guard guard(g_mutex);
    g_requests.push_back(std::string(name) + " " + (args != nullptr ? args : "(none)"));
    return true;
}

namespace settings_apps_testing {

void start(const std::vector<std::string>& assets) {
    std::vector<std::string> all = assets;
    all.emplace_back("/ext/apps_assets/settings/images/settings_back_7x7.image");
    app_gui_harness::start(all);
    if (!vexo_record_exists(RECORD_DESKTOP)) {
        vexo_record_create(RECORD_DESKTOP, &g_desktop);
    }
}

std::vector<std::string> desktop_requests() {
    std::lock_guard guard(g_mutex);
    return g_requests;
}

void clear_desktop_requests() {
    std::lock_guard guard(g_mutex);
    g_requests.clear();
}

std::vector<std::string> visible_texts(GuiDisplayId display) {
    std::vector<std::string> texts;
    app_gui_harness::inspect_main(display, [&](lv_obj_t* root) {
        lv_obj_update_layout(root);
        walk(root, texts);
    });
    return texts;
}

bool shows(GuiDisplayId display, const std::string& text) {
    for (const std::string& shown : visible_texts(display)) {
        if (shown.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

RunningApp::RunningApp(const char* appid, VexoThreadCallback entry)
    : thread_(app_gui_harness::start_app(appid, appid, entry, nullptr)) {}

RunningApp::~RunningApp() {
    // stop() clears thread_, so a test that has already stopped the application does not have it
    // joined and freed twice.
    if (thread_ != nullptr) {
        stop();
    }
}

bool RunningApp::stop() {
    const bool signalled = vexo_thread_signal(thread_, VexoSignalExit, nullptr);
    const bool stopped = app_gui_harness::wait_stopped(thread_);
    vexo_thread_join(thread_);
    // Read only after the join, when the thread can no longer change its return code, and before
    // the free, which ends the use of the handle. Both displays must have an empty Main layer.
    const bool clean = vexo_thread_get_return_code(thread_) == 0 &&
                       app_gui_harness::main_classes(GuiDisplayIdFront).empty() &&
                       app_gui_harness::main_classes(GuiDisplayIdBack).empty();
    vexo_thread_free(thread_);
    thread_ = nullptr;
    return signalled && stopped && clean;
}

void CallLog::add(const std::string& call) {
    std::lock_guard guard(mutex_);
    calls_.push_back(call);
}

std::vector<std::string> CallLog::all() {
    std::lock_guard guard(mutex_);
    return calls_;
}

void CallLog::clear() {
    std::lock_guard guard(mutex_);
    calls_.clear();
}

void press(InputKey key) {
    app_gui_harness::offer(key, InputTypeShort);
}

} // namespace settings_apps_testing
