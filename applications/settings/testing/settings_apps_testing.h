#pragma once

// A settings application under test: started in its own thread on the applications' GUI harness,
// with a recorder in place of the desktop, and read back as the texts each display shows.

#include "app_gui_harness.h"
#include "runtime_fixture.h"

#include <core/thread.h>

#include <mutex>
#include <string>
#include <vector>

namespace settings_apps_testing {

// The harness with the shared fonts, the navigation bar's image and `assets`; the recording
// desktop's record. Once per process.
void start(const std::vector<std::string>& assets);

// Requests to the desktop so far, as "name args" ("(none)" for no argument); cleared by clear().
std::vector<std::string> desktop_requests();
void clear_desktop_requests();

// The texts of the labels under the Main layer of `display` that are drawn: neither they nor a
// parent hidden. The lists' focus cursor is left out.
std::vector<std::string> visible_texts(GuiDisplayId display);
// True when one of them contains `text`.
bool shows(GuiDisplayId display, const std::string& text);

// The application's thread, started with a NULL argument and stopped with the exit signal.
class RunningApp {
public:
    RunningApp(const char* appid, VexoThreadCallback entry);
    ~RunningApp();
    // Sends the exit signal and waits until the thread has ended; true when it ended with 0 and
    // left nothing on the Main layer.
    bool stop();
    VexoThread* thread() { return thread_; }

private:
    VexoThread* thread_;
};

// What stand-ins of services were asked, in order, from any thread.
class CallLog {
public:
    void add(const std::string& call);
    std::vector<std::string> all();
    void clear();

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Offers a short press of `key` (what the GUI does with a click) and waits until it was walked.
void press(InputKey key);

} // namespace settings_apps_testing
