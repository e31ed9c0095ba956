// Showing and closing the timer application. The service waits for the application here, and the
// application may ask the service for its run information meanwhile: every wait below keeps
// answering the service's getters and sets its other requests aside for afterwards.

#include "kuvo_timer_private.h"

#include <kuvo.h>
#include <loader.h>

#include <core/check.h>
#include <core/event_flag.h>
#include <core/record.h>
#include <core/string.h>
#include <core/thread.h>

#include <strings.h>

namespace {

constexpr uint32_t kWaitSliceMs = 10;
// How many slices between two looks at the loader while the application is awaited.
constexpr uint32_t kLoaderCheckSlices = 10;
constexpr uint32_t kCallDone = 1;
constexpr size_t kCallStackSize = 2048;
constexpr const char* kTimerAppName = "kuvo";

struct AppCall {
    bool show;
    KuvoAppConfig config;
    VexoEventFlag* done;
};

// The application's requests return only once its thread has handled them, so they are made from
// a thread of their own while the service keeps serving. That thread also opens the record, which
// waits until an application has published it.
int32_t app_call_body(void* context) {
    auto* call = static_cast<AppCall*>(context);
    auto* app = static_cast<KuvoApp*>(vexo_record_open(RECORD_KUVO_APP));
    if(call->show) {
        kuvo_set_config(app, &call->config);
        kuvo_show_timer(app);
    } else {
        kuvo_request_exit(app);
    }
    vexo_record_close(RECORD_KUVO_APP);
    vexo_event_flag_set(call->done, kCallDone);
    return 0;
}

// Running, being started or ending: the loader names it from the start of its thread until its
// end, so its record may be missing meanwhile.
bool timer_app_in_loader() {
    auto* loader = static_cast<Loader*>(vexo_record_open("loader"));
    VexoString* name = vexo_string_alloc();
    const bool running =
        loader_get_application_name(loader, name) && strcasecmp(vexo_string_get_cstr(name), kTimerAppName) == 0;
    vexo_string_free(name);
    vexo_record_close("loader");
    return running;
}

void ask_desktop(KuvoTimer* timer) {
    auto* desktop = static_cast<Desktop*>(vexo_record_open(RECORD_DESKTOP));
    while(!desktop_replace_current_app(desktop, kTimerAppName, "timer")) {
        kuvo_timer_serve_getters(timer, kWaitSliceMs);
    }
    vexo_record_close(RECORD_DESKTOP);
}

// Runs the call and waits for it. While showing, the desktop is asked for the application once,
// when neither its record nor the loader shows one: asking while one runs or starts would replace
// that instance, and leaving it would stop the timer being shown; one that is ending is let go
// first.
void call_app(KuvoTimer* timer, AppCall* call) {
    call->done = vexo_event_flag_alloc();
    VexoThread* thread = vexo_thread_alloc_ex("KuvoTimerApp", kCallStackSize, app_call_body, call);
    vexo_thread_start(thread);
    bool asked = !call->show;
    for(uint32_t slice = 0; (vexo_event_flag_wait(call->done, kCallDone, VexoFlagWaitAny, 0) & VexoFlagError) != 0;
        slice++) {
        if(!asked && slice % kLoaderCheckSlices == 0 && !vexo_record_exists(RECORD_KUVO_APP) && !timer_app_in_loader()) {
            ask_desktop(timer);
            asked = true;
        }
        kuvo_timer_serve_getters(timer, kWaitSliceMs);
    }
    vexo_thread_join(thread);
    vexo_thread_free(thread);
    vexo_event_flag_free(call->done);
}

} // namespace

void kuvo_timer_start_app(KuvoTimer* timer, const KuvoAppConfig* config) {
    AppCall call{};
    call.show = true;
    call.config = *config;
    call_app(timer, &call);
}

void kuvo_timer_exit_app(KuvoTimer* timer) {
    if(!vexo_record_exists(RECORD_KUVO_APP)) {
        return;
    }
    // Held while the call runs, so the application cannot withdraw it under the call.
    vexo_record_open(RECORD_KUVO_APP);
    AppCall call{};
    call_app(timer, &call);
    vexo_record_close(RECORD_KUVO_APP);
}
