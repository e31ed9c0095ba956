#pragma once

// An application thread on the GUI service over stand-ins of both display services, with the
// storage client's stand-in on a scratch card (fonts and the named asset files copied onto it)
// and the input channel in the test's hands. Keys are offered as the input service publishes
// them; a probe key afterwards tells when the GUI has walked them and whether they reached the
// Bottom layer.

#include <gui.h>
#include <input.h>
#include <storage.h>

#include <core/thread.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace app_gui_harness {

// Starts the GUI once per process. `assets` are card paths ("/ext/...", "/bkp/...") copied from
// the build's asset trees.
void start(const std::vector<std::string>& assets);

Gui* gui();
Storage* storage();
// The host path of a card path.
std::string host_path(const std::string& card_path);

// Publishes `key`/`type` and waits until the GUI has walked it; true when no layer above the
// Bottom one consumed it.
bool offer(InputKey key, InputType type);

// The class names of the widgets directly under the Main layer's root of `display`.
std::vector<std::string> main_classes(GuiDisplayId display);
// The texts of the labels anywhere under the Main layer's root of `display`.
std::vector<std::string> main_texts(GuiDisplayId display);

// True when a label under the Main layer's root of `display` reads `text`.
bool shows(GuiDisplayId display, const std::string& text);

// Creates the records `names` (once per process) for services the test stands in for with its own
// functions; the application opens them and hands them only to those functions.
void create_records(const std::vector<const char*>& names);

// The line a test's stand-in of desktop_replace_current_app notes: "desktop <name> <args>", the
// arguments "(none)" when there are none.
inline std::string desktop_call(const char* name, const char* args) {
    return std::string("desktop ") + name + " " + (args != nullptr ? args : "(none)");
}

// What the test's stand-ins were asked to do, in order, from any thread.
class CallLog {
public:
    void note(const std::string& line) {
        std::lock_guard guard(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard guard(mutex_);
        return lines_;
    }
    size_t count(const std::string& line) const {
        const auto all = lines();
        return static_cast<size_t>(std::count(all.begin(), all.end(), line));
    }
    bool logged(const std::string& line) const { return count(line) != 0; }
    void clear() {
        std::lock_guard guard(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Calls `body` with the Main layer's root of `display`, under the GUI lock.
void inspect_main(GuiDisplayId display, const std::function<void(lv_obj_t* root)>& body);
// The first object under `root` (itself included) whose class is called `name`; NULL when none.
lv_obj_t* find_class(lv_obj_t* root, const char* name);

// Starts `entry` in a thread of application `appid` with `args`.
VexoThread* start_app(const char* name, const char* appid, VexoThreadCallback entry, void* args);
// Waits (up to `timeout_ms`) until the thread has stopped; true when it did.
bool wait_stopped(VexoThread* thread, uint32_t timeout_ms = 5000);

} // namespace app_gui_harness
