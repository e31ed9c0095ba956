// The loader service: its thread, the request queue and the handlers of every request.

#include "loader.h"
#include "loader_private.h"

#include <applications.h>
#include <vexo_hal_memory.h>
#include <vexo_hal_power.h>

#include <core/api_lock.h>
#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/message_queue.h>
#include <core/record.h>
#include <core/thread.h>

#include <cstdlib>
#include <cstring>
#include <span>

namespace {

// Runs one application at a time and serialises all requests on the service thread. A public call
// builds a LoaderMessage, and send queues it and blocks until handle has written the answer
// through the message's pointers and set the event flag. start records the new thread in
// app.thread, which also marks the loader as busy. When that thread stops, its state callback
// sends a message that makes application_closed release it and clear the mark. Only the service
// thread touches the app data, so it needs no lock.
constexpr const char* kTag = "Loader";
constexpr const char* kRecord = "loader";
constexpr size_t kStartPriority = 10;
constexpr uint32_t kApiLockDone = 1;

// A number alone in the log says nothing to a reader without the header at hand.
const char* loader_status_name(LoaderStatus status) {
    switch(status) {
    case LoaderStatusOk: return "LoaderStatusOk";
    case LoaderStatusErrorAppStarted: return "LoaderStatusErrorAppStarted";
    case LoaderStatusErrorAppNotRunning: return "LoaderStatusErrorAppNotRunning";
    case LoaderStatusErrorUnknownApp: return "LoaderStatusErrorUnknownApp";
    case LoaderStatusErrorNoSignalHandler: return "LoaderStatusErrorNoSignalHandler";
    }
    return "unknown";
}

typedef enum {
    LoaderMessageTypeStart = 0,
    LoaderMessageTypeStop = 1,
    LoaderMessageTypeAppClosed = 2,
    LoaderMessageTypeLock = 3,
    LoaderMessageTypeUnlock = 4,
    LoaderMessageTypeIsLocked = 5,
    LoaderMessageTypeGetApplicationName = 6,
    LoaderMessageTypeSendCustomSignal = 7,
    LoaderMessageTypeSetPriority = 8,
    LoaderMessageTypeGetPriority = 9,
    // Not a request: the bound that queue_ready checks a received type against.
    LoaderMessageTypeMax = 10,
} LoaderMessageType;

// Copied by value through the queue, while its pointers still refer to the caller's own variables
// and strings. They stay valid because the caller blocks in send until the request is answered.
// The type decides which union members may be read.
struct LoaderMessage {
    VexoApiLock api_lock;
    LoaderMessageType type;
    // Lets the handler, which runs on the loader thread, tell who asked; the priority check
    // depends on it.
    VexoThreadId caller;
    union {
        struct {
            const char* name;
            const char* args;
            VexoString* error_message;
        } start;
        struct {
            uint32_t signal;
            void* arg;
        } custom_signal;
        VexoString* application_name;
        // Input when setting the priority, output when getting it.
        size_t* priority;
    };
    // Where the answer goes. Getting the priority answers through the other union instead, and a
    // closed application has no answer beyond the flag.
    union {
        LoaderStatus* status_value;
        bool* bool_value;
    };
};

// State of the running application. A null thread means that none runs; args is a heap copy owned
// here.
struct LoaderAppData {
    char* args;
    VexoThread* thread;
    // Whether insomnia was entered for this application, so that closing it leaves insomnia
    // exactly as often as it was entered.
    bool insomniac;
    size_t priority;
};

} // namespace

struct Loader {
    VexoEventLoop* event_loop;
    VexoMessageQueue* queue;
    VexoPubSub* pubsub;
    LoaderAppData app;
};

namespace {

// The tables in the order the loader searches them.
std::span<const KorvaneInternalApplication> table(size_t index) {
    switch(index) {
    case 0: return {KORVANE_SETTINGS_APPS, KORVANE_SETTINGS_APPS_COUNT};
    case 1: return {KORVANE_SYSTEM_APPS, KORVANE_SYSTEM_APPS_COUNT};
    case 2: return {KORVANE_DEBUG_APPS, KORVANE_DEBUG_APPS_COUNT};
    // Any index from 3 up gives the main table, so a search has to stop after index 3 by itself.
    default: return {KORVANE_APPS, KORVANE_APPS_COUNT};
    }
}


void send(Loader* loader, LoaderMessage& message) {
    vexo_check(loader != nullptr);
    // Taken here because this still runs on the requesting thread; in the handler the current
    // thread would be the loader.
    message.caller = vexo_thread_get_current_id();
    // Each request has a flag of its own, so an answer wakes only the thread that asked. Both
    // fields must be filled before the put, which copies the message.
    message.api_lock = vexo_event_flag_alloc();
    vexo_check(vexo_message_queue_put(loader->queue, &message, VexoWaitForever) == VexoStatusOk);
    // Blocks without a time limit. On the loader thread this would never return, since that thread
    // is the one that sets the flag.
    vexo_event_flag_wait(message.api_lock, kApiLockDone, VexoFlagWaitAny, VexoWaitForever);
    vexo_event_flag_free(message.api_lock);
}

void publish(Loader* loader, LoaderEventType type) {
    const LoaderEvent event = {type};
    vexo_pubsub_publish(loader->pubsub, &event);
}

// The application thread has been retired ("Init"'s scrub loop runs this): the loader releases
// it before the retirement goes on.
void application_state_changed(VexoThread* thread, VexoThreadState state, void* context) {
    // Other state changes, such as the thread starting, need no work from the loader.
    if(state != VexoThreadStateStopped) return;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeAppClosed;
    send(static_cast<Loader*>(context), message);
}

// Runs on the loader thread, either for a request or for the autorun application. error_message
// receives a text on success as well as on failure.
LoaderStatus start(Loader* loader, const char* name, const char* args, VexoString* error_message) {
    VexoString* text = vexo_string_alloc();
    LoaderStatus status = LoaderStatusOk;
    const KorvaneInternalApplication* row = nullptr;
    // Tested before the name is looked up, so an unknown name also gives
    // LoaderStatusErrorAppStarted while an application runs.
    if(loader->app.thread != nullptr) {
        status = LoaderStatusErrorAppStarted;
        vexo_string_printf(text, "Loader is locked, please close the \"%s\" first",
                           vexo_thread_get_name(vexo_thread_get_id(loader->app.thread)));
    } else if((row = loader_find_application(name)) == nullptr) {
        status = LoaderStatusErrorUnknownApp;
        vexo_string_printf(text, "Application \"%s\" not found", name);
    } else {
        VEXO_LOG_I(kTag, "Starting %s", row->name);
        // Subscribers run inside this call, before the application's thread and argument copy are
        // allocated.
        publish(loader, LoaderEventTypeApplicationBeforeLoad);
        vexo_check(loader->app.args == nullptr);
        // The caller's string is only sure to last until the request is answered, while the
        // application may use its arguments for its whole life. Null and empty both leave args
        // null.
        if(args != nullptr && args[0] != '\0') loader->app.args = strdup(args);
        VexoThread* thread = vexo_thread_alloc_ex(row->name, row->stack_size, row->app, loader->app.args);
        loader->app.priority = kStartPriority;
        vexo_thread_set_appid(thread, row->appid);
        // Set explicitly both ways, so the trace state of the new thread follows the current
        // tracking mode.
        if(vexo_hal_memory_get_heap_track_mode() != VexoHalMemoryHeapTrackModeNone) {
            vexo_thread_enable_heap_trace(thread);
        } else {
            vexo_thread_disable_heap_trace(thread);
        }
        // Applications not flagged as insomnia safe keep the system awake from here until
        // application_closed.
        if(!(row->flags & KorvaneInternalApplicationFlagInsomniaSafe)) {
            vexo_hal_power_insomnia_enter();
            loader->app.insomniac = true;
        }
        // The callback and its context have to be in place before the thread starts, as a short
        // application could otherwise stop unnoticed and leave the loader busy for good.
        vexo_thread_set_state_callback(thread, application_state_changed);
        vexo_thread_set_state_context(thread, loader);
        loader->app.thread = thread;
        vexo_thread_start(thread);
        vexo_string_set_str(text, "App started");
    }

    if(status != LoaderStatusOk) {
        if(error_message != nullptr) {
            vexo_string_set(error_message, text);
            VEXO_LOG_E(kTag, "Status [%d]: %s", status, vexo_string_get_cstr(text));
        } else {
            // Without a caller's string the log gets the status name instead of the detailed text.
            VEXO_LOG_E(kTag, "Status [%d]: %s", status, loader_status_name(status));
        }
    } else if(error_message != nullptr) {
        vexo_string_set(error_message, text);
    }
    vexo_string_free(text);
    return status;
}

// Undoes what start set up. The order matters: the thread is joined before its return code is read
// and its arguments are freed, and the thread object is freed only after both.
void application_closed(Loader* loader) {
    VexoThread* thread = loader->app.thread;
    vexo_check(thread != nullptr);
    vexo_thread_join(thread);
    VEXO_LOG_I(kTag, "App returned: %li", static_cast<long>(vexo_thread_get_return_code(thread)));
    // Null when the application was started without arguments, which free accepts.
    std::free(loader->app.args);
    loader->app.args = nullptr;
    if(loader->app.insomniac) {
        vexo_hal_power_insomnia_exit();
        loader->app.insomniac = false;
    }
    vexo_thread_free(thread);
    loader->app.thread = nullptr;
    loader->app.priority = 0;
    VEXO_LOG_I(kTag, "Application stopped. Free heap: %zu", memmgr_get_free_heap());
    // Sent last, when the application's resources are released and app.thread is null again.
    publish(loader, LoaderEventTypeApplicationStopped);
}

// Compares application ids rather than threads, so a helper thread carrying the same id counts as
// the application. app.thread must not be null; the handler checks that first.
bool same_application(Loader* loader, VexoThreadId caller) {
    return std::strcmp(vexo_thread_get_appid(caller), vexo_thread_get_appid(vexo_thread_get_id(loader->app.thread))) == 0;
}

void handle(Loader* loader, LoaderMessage& message) {
    // Stays valid for the whole request, because starting and closing applications happen on this
    // same thread.
    VexoThread* running = loader->app.thread;
    switch(message.type) {
    case LoaderMessageTypeStart:
        *message.status_value = start(loader, message.start.name, message.start.args, message.start.error_message);
        break;
    case LoaderMessageTypeStop:
        // The signal only asks the application to exit. app.thread stays set until the closing
        // message arrives, so a start right after a successful stop can still be refused.
        if(running == nullptr) {
            *message.status_value = LoaderStatusErrorAppNotRunning;
        } else {
            *message.status_value = vexo_thread_signal(running, VexoSignalExit, nullptr)
                                        ? LoaderStatusOk
                                        : LoaderStatusErrorNoSignalHandler;
        }
        break;
    case LoaderMessageTypeAppClosed:
        application_closed(loader);
        break;
    case LoaderMessageTypeGetApplicationName:
        *message.bool_value = running != nullptr;
        if(running != nullptr) {
            // The name is copied into the caller's string, so it outlives the application's
            // thread.
            vexo_string_set_str(message.application_name, vexo_thread_get_name(vexo_thread_get_id(running)));
        }
        break;
    case LoaderMessageTypeSendCustomSignal:
        *message.bool_value = running != nullptr &&
                              vexo_thread_signal(running, message.custom_signal.signal, message.custom_signal.arg);
        break;
    case LoaderMessageTypeSetPriority:
        *message.bool_value = running != nullptr && same_application(loader, message.caller);
        // A refused request leaves the value alone: if a thread with another id asks for 20 after
        // a fresh start, it gets false and the priority stays 10.
        if(*message.bool_value) loader->app.priority = *message.priority;
        break;
    case LoaderMessageTypeGetPriority:
        *message.priority = running != nullptr ? loader->app.priority : 0;
        break;
    default:
        vexo_crash("Loader: unknown message");
    }
    // Has to be the last step. It wakes the caller, which frees the flag and may return, after
    // which the pointers in the message lead to variables that no longer exist.
    vexo_event_flag_set(message.api_lock, kApiLockDone);
}

void queue_ready(VexoEventLoopObject* object, void* context) {
    auto* loader = static_cast<Loader*>(context);
    LoaderMessage message;
    // Takes one message per call and does not wait; an empty queue at this point stops the system.
    vexo_check(vexo_message_queue_get(loader->queue, &message, 0) == VexoStatusOk);
    vexo_check(message.type < LoaderMessageTypeMax);
    handle(loader, message);
}

} // namespace

// The first match wins, so a settings row hides a row with the same name or id in a later table.
// It reads no loader state, so it can be called without a request to the loader thread.
const KorvaneInternalApplication* loader_find_application(const char* name) {
    // Four is the number of tables that table() tells apart.
    for(size_t t = 0; t < 4; t++) {
        for(const KorvaneInternalApplication& row : table(t)) {
            if(std::strcmp(row.name, name) == 0 || std::strcmp(row.appid, name) == 0) return &row;
        }
    }
    return nullptr;
}

extern "C" {

LoaderStatus loader_start(Loader* loader, const char* name, const char* args, VexoString* error_message) {
    vexo_check(name != nullptr);
    LoaderStatus status = LoaderStatusOk;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeStart;
    // Only the pointers are passed on. The loader thread reads the strings and fills error_message
    // before send returns.
    message.start = {name, args, error_message};
    message.status_value = &status;
    send(loader, message);
    return status;
}

LoaderStatus loader_stop(Loader* loader) {
    LoaderStatus status = LoaderStatusOk;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeStop;
    message.status_value = &status;
    send(loader, message);
    return status;
}

bool loader_get_application_name(Loader* loader, VexoString* name) {
    vexo_check(name != nullptr);
    bool result = false;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeGetApplicationName;
    message.application_name = name;
    message.bool_value = &result;
    send(loader, message);
    return result;
}

bool loader_send_signal(Loader* loader, uint32_t signal, void* arg) {
    bool result = false;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeSendCustomSignal;
    message.custom_signal = {signal, arg};
    message.bool_value = &result;
    send(loader, message);
    return result;
}

bool loader_set_priority(Loader* loader, size_t priority) {
    bool result = false;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeSetPriority;
    // Points to this function's own parameter, which lasts until the request is answered.
    message.priority = &priority;
    message.bool_value = &result;
    send(loader, message);
    return result;
}

size_t loader_get_priority(Loader* loader) {
    size_t priority = 0;
    LoaderMessage message = {};
    message.type = LoaderMessageTypeGetPriority;
    message.priority = &priority;
    send(loader, message);
    return priority;
}

VexoPubSub* loader_get_pubsub(Loader* loader) {
    vexo_check(loader != nullptr);
    // Needs no request: the channel is set before the loader's record is created and is not
    // replaced afterwards.
    return loader->pubsub;
}

int32_t loader_srv(void* context) {
    // The parentheses zero the members, so app.thread and app.args start as null, as start
    // requires.
    auto* loader = new Loader();
    loader->event_loop = vexo_event_loop_alloc();
    // Holds one waiting request; further callers block in the put until the loader takes it.
    loader->queue = vexo_message_queue_alloc(1, sizeof(LoaderMessage));
    loader->pubsub = vexo_pubsub_alloc();
    vexo_event_loop_subscribe_message_queue(loader->event_loop, loader->queue, VexoEventLoopEventIn, queue_ready,
                                            loader);
    // Created once the queue, channel and subscription are ready, because a client can post a
    // request as soon as it has the handle.
    vexo_record_create(kRecord, loader);

    if(KORVANE_AUTORUN_APP_NAME[0] != '\0') {
        VEXO_LOG_I(kTag, "Starting autorun app: %s", KORVANE_AUTORUN_APP_NAME);
        // Called directly, since send would wait for an answer that only this thread can give.
        // With no error string, a failure shows up only in the log.
        start(loader, KORVANE_AUTORUN_APP_NAME, nullptr, nullptr);
    }
    // A signal to the service only stops one run of the loop; the loader serves for ever.
    for(;;) vexo_event_loop_run(loader->event_loop);
}

} // extern "C"
