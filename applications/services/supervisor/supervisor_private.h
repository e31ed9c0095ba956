#pragma once

// The supervisor's state and its steps, shared by its files and its tests. Everything here runs
// on the supervisor's thread unless a comment says otherwise.

#include "supervisor.h"

#include <gui.h>
#include <input.h>
#include <intercom.h>
#include <power.h>
#include <storage.h>

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/state.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

struct Label;

// Order is priority: the lowest active type is the one shown.
typedef enum {
    SupervisorWarningTypeBatteryNotReady = 0,
    SupervisorWarningTypeBatteryCritical = 1,
    SupervisorWarningTypeStorageNoPartitions = 2,
    SupervisorWarningTypeStorageNoBackup = 3,
    SupervisorWarningTypeStorageNoExternal = 4,
    SupervisorWarningTypeBatteryLow = 5,
    SupervisorWarningTypeIntercomError = 6,
    SupervisorWarningTypeCount = 7,
} SupervisorWarningType;

typedef struct Supervisor Supervisor;
typedef void (*SupervisorOkCallback)(Supervisor* supervisor);

typedef struct {
    const char* front_text;
    const char* back_text;
    bool input_locked;
    SupervisorOkCallback ok_callback; /* NULL: Ok does nothing special */
} SupervisorWarning;

extern const SupervisorWarning supervisor_warnings[SupervisorWarningTypeCount];

typedef enum {
    SupervisorEventTypeBatteryCriticalStart = 0,
    SupervisorEventTypeBatteryCriticalStop = 1,
    SupervisorEventTypeBatteryLowStart = 2,
    SupervisorEventTypeBatteryLowStop = 3,
    SupervisorEventTypeBatteryNotPresent = 4,
    SupervisorEventTypeBatteryPresent = 5,
    SupervisorEventTypeTickToDie = 6,
    SupervisorEventTypeIntercomStatusChanged = 7,
    SupervisorEventTypeOKPressed = 8,
    SupervisorEventTypeResetComboPressed = 9,
    SupervisorEventTypeResetComboReleased = 10,
} SupervisorEventType;

typedef struct {
    SupervisorEventType type;
    IntercomStatus intercom_status; /* type 7 only */
} SupervisorEvent;

#define SUPERVISOR_QUEUE_SIZE 8

typedef struct {
    Gui* gui;
    Label* front_label; /* present only while a warning shows */
    Label* back_label;
    // Read by the System layer's callback in the GUI thread; written under the GUI lock.
    bool input_locked;
    SupervisorOkCallback ok_callback;
    uint32_t current_warnings; /* bit k: warning k is active */
} SupervisorGui;

typedef enum {
    SupervisorResetComboIdle = 0,
    SupervisorResetComboArmed = 1, /* keys held, less than a second */
    SupervisorResetComboFired = 2, /* storage shut down */
} SupervisorResetCombo;

struct Supervisor {
    VexoEventLoop* loop;
    VexoMessageQueue* queue;
    VexoEventLoopTimer* battery_low_timer;
    VexoEventLoopTimer* battery_critical_timer;
    VexoEventLoopTimer* reset_combo_timer;
    size_t battery_critical_counter;

    Power* power;
    Storage* storage;
    Intercom* intercom;
    VexoPubSub* input_events;

    // Touched only by the "input_events" publisher's thread.
    uint32_t button_mask;

    SupervisorGui gui;
    SupervisorResetCombo reset_combo;
    // Set by the System layer's callback when it posts an Ok press, cleared once an Ok press that
    // found no action is handled: an action that started ends in a reboot, so later presses are
    // consumed without queueing another.
    std::atomic<bool> ok_pending;
    // The link warning that a synchronisation error raised goes again when the link comes back
    // (a co-processor reset passes through that status); any other error is final.
    bool intercom_warning_final;

    VexoPubSubSubscription* power_subscription;
    VexoStateSub* intercom_subscription;
    VexoPubSubSubscription* input_subscription;

    // Milliseconds since start; tests put a clock of their own here.
    uint32_t (*uptime_ms)(void);
    // Timer periods (ms); tests shorten them.
    uint32_t critical_tick_ms;
    uint32_t battery_low_ms;
    uint32_t reset_combo_ms;
};

// Creates the loop (owned by the calling thread), the queue and the timers, opens the records
// "power", "gui", "storage", "intercom" and "input_events" and subscribes to all inputs.
Supervisor* supervisor_alloc(void);
// Steps 2 and 3 of the start: the battery and the partitions.
void supervisor_check_start_conditions(Supervisor* supervisor);
// Undoes supervisor_alloc (tests; the service never ends).
void supervisor_free(Supervisor* supervisor);

// Acts on one event.
void supervisor_handle_event(Supervisor* supervisor, const SupervisorEvent* event);

// Queues an event without waiting. From any thread. A full queue stops the system, except for
// events a user causes (`from_user`), which are dropped with a warning; false then.
bool supervisor_post(Supervisor* supervisor, const SupervisorEvent* event, bool from_user);

// Sets or clears a warning and shows the one of highest priority. Takes the GUI lock.
void supervisor_update_warning(Supervisor* supervisor, SupervisorWarningType type, bool add);

// The System layer's input callback (GUI thread, lock held).
bool supervisor_system_input(const InputEvent* event, void* context);

// ---- The warning's display, on the System layer of both displays ----------------------------
// (supervisor_gui.cpp; tests put a recording stand-in in its place.)

// Adds the System layer's input callback.
void supervisor_gui_attach(SupervisorGui* gui, GuiInputCallback callback, void* context);
void supervisor_gui_detach(SupervisorGui* gui, GuiInputCallback callback);
void supervisor_gui_lock(SupervisorGui* gui);
void supervisor_gui_unlock(SupervisorGui* gui);
// Under the lock: shows the texts, creating both labels when missing.
void supervisor_gui_show(SupervisorGui* gui, const char* front_text, const char* back_text);
// Under the lock: frees both labels.
void supervisor_gui_hide(SupervisorGui* gui);
// A warning's label on `root` of `display`, covering the display, text centred (under the lock).
Label* supervisor_gui_label_alloc(Widget* root, GuiDisplayId display);
