/*
 * Turns power, intercom and key events into warnings, a countdown to power off, a reboot or a
 * storage shutdown. The publisher callbacks run on other threads, so they only pack what they saw
 * into a SupervisorEvent and post it; the event loop takes events off the queue and
 * supervisor_handle_event acts on them. Two timers feed the same handler directly, while the reset
 * combo timer shuts storage down itself. Active warnings are bits in gui.current_warnings, and the
 * lowest set bit decides which one counts as shown. supervisor_alloc must come first, then the
 * start checks, then the loop.
 */
#include "supervisor.h"
#include "supervisor_private.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <vexo_hal_nvm.h>
#include <vexo_hal_power.h>

#include <cstdio>

namespace {

constexpr const char* kTag = "Supervisor";
constexpr uint32_t kCriticalTickMs = 1000;
// Counted in ticks of critical_tick_ms, so with the default of 1000 ms the power goes off about 30
// seconds after the warning starts.
constexpr size_t kCriticalTicks = 30;
constexpr uint32_t kLowWarningMs = 5000;
constexpr uint32_t kResetComboMs = 1000;
// Compared with a strict greater-than: an intercom error at exactly 30000 ms of uptime does not
// yet reboot.
constexpr uint32_t kLinkGraceMs = 30000;
constexpr uint32_t kRebootDelayMs = 100;
// Uses the same bit layout as button_mask, one bit per key number, so a single mask test tells
// whether both keys are down.
constexpr uint32_t kResetKeys = (1u << InputKeyBack) | (1u << InputKeyStart);

uint32_t kernel_uptime_ms() {
    return vexo_get_tick() * 1000u / vexo_kernel_get_tick_frequency();
}

// For events that carry nothing but their type; the other fields stay zero from the value
// initialisation.
void post_event(Supervisor* supervisor, SupervisorEventType type, bool from_user) {
    SupervisorEvent event{};
    event.type = type;
    supervisor_post(supervisor, &event, from_user);
}

// Power service's thread.
void on_power_event(const void* message, void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    switch(static_cast<const PowerEvent*>(message)->type) {
    case PowerEventBatteryLowStart:
        post_event(supervisor, SupervisorEventTypeBatteryLowStart, false);
        break;
    case PowerEventBatteryLowStop:
        post_event(supervisor, SupervisorEventTypeBatteryLowStop, false);
        break;
    case PowerEventBatteryCriticalStart:
        post_event(supervisor, SupervisorEventTypeBatteryCriticalStart, false);
        break;
    case PowerEventBatteryCriticalStop:
        post_event(supervisor, SupervisorEventTypeBatteryCriticalStop, false);
        break;
    case PowerEventBatteryNotPresent:
        post_event(supervisor, SupervisorEventTypeBatteryNotPresent, false);
        break;
    case PowerEventBatteryPresent:
        post_event(supervisor, SupervisorEventTypeBatteryPresent, false);
        break;
    default:
        break;
    }
}

// Whichever thread changes the link's status.
void on_intercom_status(const void* item, void* context) {
    SupervisorEvent event{};
    event.type = SupervisorEventTypeIntercomStatusChanged;
    // The state item is read as a single byte and then widened; reading it through an
    // IntercomStatus pointer could run past that byte where the enum is larger.
    event.intercom_status = static_cast<IntercomStatus>(*static_cast<const uint8_t*>(item));
    supervisor_post(static_cast<Supervisor*>(context), &event, false);
}

// Input service's thread: raw presses and releases, for the Back+Start combination.
void on_input_event(const void* message, void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    const auto* event = static_cast<const InputEvent*>(message);
    // The range check comes before the shifts below, since shifting by the width of the type or
    // more is undefined.
    if(event->key >= InputKeyMAX || (event->type != InputTypePress && event->type != InputTypeRelease)) return;
    // The mask is compared before and after the update so that only the edges are posted. With
    // Back held, pressing Start posts Pressed; letting go of either key posts Released, and
    // letting go of the second posts nothing. Other keys change their own bits but cause no event.
    const bool held_before = (supervisor->button_mask & kResetKeys) == kResetKeys;
    if(event->type == InputTypePress) {
        supervisor->button_mask |= 1u << event->key;
    } else {
        supervisor->button_mask &= ~(1u << event->key);
    }
    const bool held_now = (supervisor->button_mask & kResetKeys) == kResetKeys;
    if(!held_before && held_now) post_event(supervisor, SupervisorEventTypeResetComboPressed, true);
    if(held_before && !held_now) post_event(supervisor, SupervisorEventTypeResetComboReleased, true);
}

void on_queue(VexoEventLoopObject* object, void* context) {
    (void)object;
    auto* supervisor = static_cast<Supervisor*>(context);
    SupervisorEvent event{};
    // Takes one event per callback with a timeout of 0, so an empty queue returns at once and does
    // not stall the loop and its timers.
    if(vexo_message_queue_get(supervisor->queue, &event, 0) == VexoStatusOk) {
        supervisor_handle_event(supervisor, &event);
    }
}

// A low battery warning takes itself down: when the time is up, this goes through the same path as
// a real stop event. It calls the handler directly, without using a queue slot.
void on_battery_low_timer(void* context) {
    SupervisorEvent event{};
    event.type = SupervisorEventTypeBatteryLowStop;
    supervisor_handle_event(static_cast<Supervisor*>(context), &event);
}

void on_battery_critical_timer(void* context) {
    SupervisorEvent event{};
    event.type = SupervisorEventTypeTickToDie;
    supervisor_handle_event(static_cast<Supervisor*>(context), &event);
}

void on_reset_combo_timer(void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    // Fires only from the armed state, so a callback that comes after the keys were released
    // leaves storage alone. Moving to Fired is what tells the release handler that storage has to
    // be revived.
    if(supervisor->reset_combo != SupervisorResetComboArmed) return;
    supervisor->reset_combo = SupervisorResetComboFired;
    vexo_log_print_format(VexoLogLevelWarn, kTag, "Reset imminent");
    storage_common_shutdown(supervisor->storage);
}

// Picks the lowest set bit, so a smaller enum value wins: with bits 1 and 3 set the result is 1.
// Zero is handled apart because __builtin_ctz(0) is undefined; SupervisorWarningTypeCount then
// stands for no warning.
SupervisorWarningType shown_warning(const Supervisor* supervisor) {
    const uint32_t warnings = supervisor->gui.current_warnings;
    return warnings == 0 ? SupervisorWarningTypeCount
                         : static_cast<SupervisorWarningType>(__builtin_ctz(warnings));
}

void critical_tick(Supervisor* supervisor) {
    // While another warning is the one shown, the tick is skipped without counting, so the
    // countdown pauses and later goes on from the same number.
    if(shown_warning(supervisor) != SupervisorWarningTypeBatteryCritical) return;
    const size_t counter = supervisor->battery_critical_counter++;
    // The first tick has counter 0 and shows 29, the 29th has counter 28 and shows 1, the 30th
    // shows 0 and powers off. The test keeps the unsigned subtraction from wrapping on any later
    // tick.
    const size_t seconds = counter < kCriticalTicks - 1 ? kCriticalTicks - 1 - counter : 0;
    char front[64];
    char back[96];
    snprintf(front, sizeof(front), "Connect charger\nPower off in %zu sec.", seconds);
    snprintf(back, sizeof(back), "Battery critical\nPlease connect charger\nPower off in %zu sec.", seconds);
    supervisor_gui_lock(&supervisor->gui);
    supervisor_gui_show(&supervisor->gui, front, back);
    supervisor_gui_unlock(&supervisor->gui);
    // Tests the counter after its increment. The comparison is >=, and the periodic timer keeps
    // running, so if power_off fails the next tick tries again.
    if(supervisor->battery_critical_counter >= kCriticalTicks) {
        vexo_log_print_format(VexoLogLevelWarn, kTag, "Battery critical timeout reached");
        if(!power_off(supervisor->power)) {
            vexo_log_print_format(VexoLogLevelError, kTag, "Power off failed");
        }
    }
}

// Unknown changes nothing. Ok takes down a warning left by a sync error, but not one made final by
// another error. A sync error only raises the warning; any other error also makes it final and may
// reboot.
void intercom_status_changed(Supervisor* supervisor, IntercomStatus status) {
    if(status == IntercomStatusOk || status == IntercomStatusUnknown) {
        if(status == IntercomStatusOk && !supervisor->intercom_warning_final &&
           (supervisor->gui.current_warnings & (1u << SupervisorWarningTypeIntercomError)) != 0) {
            supervisor_update_warning(supervisor, SupervisorWarningTypeIntercomError, false);
        }
        return;
    }
    vexo_log_print_format(VexoLogLevelError, kTag, "Intercom error received: 0x%X", static_cast<unsigned>(status));
    // Sync errors are treated as recoverable: they skip the final flag and the reboot, so a later
    // Ok can clear the warning.
    if(status != IntercomStatusErrorSync) {
        supervisor->intercom_warning_final = true;
        // A co-processor held in its bootloader (a flash) is off the link on purpose: a reboot
        // would cut the flash, not mend the link.
        if(vexo_hal_power_is_917_in_bootloader()) {
            vexo_log_print_format(VexoLogLevelWarn, kTag, "Co-processor in its bootloader, no reboot");
        } else if(!vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug) && supervisor->uptime_ms() > kLinkGraceMs) {
            vexo_log_print_format(VexoLogLevelWarn, kTag, "Rebooting...");
            vexo_delay_ms(kRebootDelayMs);
            power_reboot(supervisor->power, PowerRebootNormal);
        }
    }
    // Reached on every error path where the reboot was skipped, and also if power_reboot returns,
    // so the fault still shows on screen.
    supervisor_update_warning(supervisor, SupervisorWarningTypeIntercomError, true);
}

} // namespace

// The order matters: loop, queue, timers and settings exist before the first subscription, because
// a publisher on another thread may post as soon as it is subscribed. Events that arrive before
// the loop runs wait in the queue.
Supervisor* supervisor_alloc(void) {
    auto* supervisor = new Supervisor{};
    supervisor->loop = vexo_event_loop_alloc();
    supervisor->queue = vexo_message_queue_alloc(SUPERVISOR_QUEUE_SIZE, sizeof(SupervisorEvent));
    supervisor->battery_low_timer = vexo_event_loop_timer_alloc(
        supervisor->loop, on_battery_low_timer, VexoEventLoopTimerTypeOnce, supervisor);
    supervisor->battery_critical_timer = vexo_event_loop_timer_alloc(
        supervisor->loop, on_battery_critical_timer, VexoEventLoopTimerTypePeriodic, supervisor);
    supervisor->reset_combo_timer = vexo_event_loop_timer_alloc(
        supervisor->loop, on_reset_combo_timer, VexoEventLoopTimerTypeOnce, supervisor);
    // The clock and the intervals are kept as fields and read at the time of use, so a caller can
    // replace them after this returns.
    supervisor->uptime_ms = kernel_uptime_ms;
    supervisor->critical_tick_ms = kCriticalTickMs;
    supervisor->battery_low_ms = kLowWarningMs;
    supervisor->reset_combo_ms = kResetComboMs;
    vexo_event_loop_subscribe_message_queue(supervisor->loop, supervisor->queue, VexoEventLoopEventIn, on_queue,
                                            supervisor);

    supervisor->power = static_cast<Power*>(vexo_record_open(POWER_RECORD));
    supervisor->gui.gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    supervisor->storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    supervisor->intercom = static_cast<Intercom*>(vexo_record_open(INTERCOM_RECORD));
    supervisor->input_events = static_cast<VexoPubSub*>(vexo_record_open(RECORD_INPUT_EVENTS));

    supervisor->power_subscription =
        vexo_pubsub_subscribe(power_get_pubsub(supervisor->power), on_power_event, supervisor);
    supervisor->intercom_subscription =
        vexo_state_subscribe(intercom_get_state(supervisor->intercom), on_intercom_status, supervisor);
    supervisor_gui_attach(&supervisor->gui, supervisor_system_input, supervisor);
    supervisor->input_subscription = vexo_pubsub_subscribe(supervisor->input_events, on_input_event, supervisor);
    return supervisor;
}

// Only raises warnings, never clears them. The battery warning shares its bit with the NotPresent
// and Present events, so a later Present event takes it down. For storage exactly one of the three
// warnings is raised: both missing gives NoPartitions, not NoBackup plus NoExternal.
void supervisor_check_start_conditions(Supervisor* supervisor) {
    if(!power_is_battery_ready(supervisor->power)) {
        supervisor_update_warning(supervisor, SupervisorWarningTypeBatteryNotReady, true);
    }
    const bool backup_ok = storage_sd_status(supervisor->storage, "/bkp") == FSE_OK;
    const bool external_ok = storage_sd_status(supervisor->storage, "/ext") == FSE_OK;
    if(!backup_ok && !external_ok) {
        vexo_log_print_format(VexoLogLevelError, kTag, "No partitions found");
        supervisor_update_warning(supervisor, SupervisorWarningTypeStorageNoPartitions, true);
    } else if(!backup_ok) {
        vexo_log_print_format(VexoLogLevelError, kTag, "Backup partition not found");
        supervisor_update_warning(supervisor, SupervisorWarningTypeStorageNoBackup, true);
    } else if(!external_ok) {
        vexo_log_print_format(VexoLogLevelError, kTag, "External partition not found");
        supervisor_update_warning(supervisor, SupervisorWarningTypeStorageNoExternal, true);
    } else {
        vexo_log_print_format(VexoLogLevelInfo, kTag, "All partitions are OK");
    }
}

// Undoes the allocation in a safe order: event sources are cut first, so nothing posts into a
// queue about to go, and while their records are still open. The queue leaves the loop before it
// is freed, and the timers go before the loop that owns them.
void supervisor_free(Supervisor* supervisor) {
    vexo_pubsub_unsubscribe(supervisor->input_events, supervisor->input_subscription);
    supervisor_gui_detach(&supervisor->gui, supervisor_system_input);
    vexo_state_unsubscribe(supervisor->intercom_subscription);
    vexo_pubsub_unsubscribe(power_get_pubsub(supervisor->power), supervisor->power_subscription);
    supervisor_gui_lock(&supervisor->gui);
    supervisor_gui_hide(&supervisor->gui);
    supervisor_gui_unlock(&supervisor->gui);
    vexo_record_close(RECORD_INPUT_EVENTS);
    vexo_record_close(INTERCOM_RECORD);
    vexo_record_close(RECORD_STORAGE);
    vexo_record_close(RECORD_GUI);
    vexo_record_close(POWER_RECORD);
    vexo_event_loop_unsubscribe(supervisor->loop, supervisor->queue);
    vexo_event_loop_timer_free(supervisor->battery_low_timer);
    vexo_event_loop_timer_free(supervisor->battery_critical_timer);
    vexo_event_loop_timer_free(supervisor->reset_combo_timer);
    vexo_event_loop_free(supervisor->loop);
    vexo_message_queue_free(supervisor->queue);
    delete supervisor;
}

// Does not wait for room, so a publisher's thread is not held up. A lost battery or intercom event
// would leave the warnings out of step with the device, hence the crash; a key event is dropped
// with a log line. False is therefore returned only for user events.
bool supervisor_post(Supervisor* supervisor, const SupervisorEvent* event, bool from_user) {
    if(vexo_message_queue_put(supervisor->queue, event, 0) == VexoStatusOk) return true;
    if(!from_user) vexo_crash("Supervisor queue full");
    vexo_log_print_format(VexoLogLevelWarn, kTag, "Queue full: event %d dropped", static_cast<int>(event->type));
    return false;
}

bool supervisor_system_input(const InputEvent* event, void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    SupervisorGui* gui = &supervisor->gui;
    if(event->key == InputKeyOk && event->type == InputTypePress && gui->ok_callback != nullptr) {
        // The exchange lets one OK through at a time: further presses find the flag set and post
        // nothing, yet are still reported as handled. A failed post gives the flag back, or OK
        // would stay dead.
        if(!supervisor->ok_pending.exchange(true)) {
            SupervisorEvent ok{};
            ok.type = SupervisorEventTypeOKPressed;
            if(!supervisor_post(supervisor, &ok, true)) supervisor->ok_pending = false;
        }
        return true;
    }
    return gui->input_locked;
}

// Called from the queue callback and from the battery timers, all driven by the supervisor's loop.
// An unknown type is a programming error and crashes.
void supervisor_handle_event(Supervisor* supervisor, const SupervisorEvent* event) {
    switch(event->type) {
    case SupervisorEventTypeBatteryCriticalStart:
        vexo_log_print_format(VexoLogLevelWarn, kTag, "Battery critical warning received");
        supervisor_update_warning(supervisor, SupervisorWarningTypeBatteryCritical, true);
        vexo_event_loop_timer_start(supervisor->battery_critical_timer, supervisor->critical_tick_ms);
        // A repeated start also lands here, so the countdown begins again from 29.
        supervisor->battery_critical_counter = 0;
        break;
    case SupervisorEventTypeBatteryCriticalStop:
        vexo_log_print_format(VexoLogLevelInfo, kTag, "Clearing battery critical warning");
        vexo_event_loop_timer_stop(supervisor->battery_critical_timer);
        supervisor_update_warning(supervisor, SupervisorWarningTypeBatteryCritical, false);
        break;
    case SupervisorEventTypeBatteryLowStart:
        vexo_log_print_format(VexoLogLevelWarn, kTag, "Battery low warning received");
        supervisor_update_warning(supervisor, SupervisorWarningTypeBatteryLow, true);
        // Restarted by each new low battery event, so the warning stays up for the full interval
        // after the latest one.
        vexo_event_loop_timer_start(supervisor->battery_low_timer, supervisor->battery_low_ms);
        break;
    case SupervisorEventTypeBatteryLowStop:
        vexo_log_print_format(VexoLogLevelInfo, kTag, "Clearing battery low warning");
        vexo_event_loop_timer_stop(supervisor->battery_low_timer);
        supervisor_update_warning(supervisor, SupervisorWarningTypeBatteryLow, false);
        break;
    case SupervisorEventTypeBatteryNotPresent:
        vexo_log_print_format(VexoLogLevelWarn, kTag, "Battery not present warning received");
        supervisor_update_warning(supervisor, SupervisorWarningTypeBatteryNotReady, true);
        break;
    case SupervisorEventTypeBatteryPresent:
        vexo_log_print_format(VexoLogLevelInfo, kTag, "Battery present event received");
        supervisor_update_warning(supervisor, SupervisorWarningTypeBatteryNotReady, false);
        break;
    case SupervisorEventTypeTickToDie:
        critical_tick(supervisor);
        break;
    case SupervisorEventTypeIntercomStatusChanged:
        intercom_status_changed(supervisor, event->intercom_status);
        break;
    case SupervisorEventTypeOKPressed: {
        vexo_log_print_format(VexoLogLevelInfo, kTag, "OK pressed event received");
        supervisor_gui_lock(&supervisor->gui);
        // The callback is copied under the lock and called after it is released, so the action
        // does not run with the GUI lock held. It can be null if the warning went away between the
        // press and this event; then the pending flag is cleared here so that the next OK gets
        // through.
        const SupervisorOkCallback action = supervisor->gui.ok_callback;
        supervisor_gui_unlock(&supervisor->gui);
        if(action != nullptr) {
            action(supervisor);
        } else {
            supervisor->ok_pending = false;
        }
        break;
    }
    case SupervisorEventTypeResetComboPressed:
        vexo_log_print_format(VexoLogLevelInfo, kTag, "Reset combo pressed event received");
        // Pressed again while storage is already shut down: it stays down until the release.
        if(supervisor->reset_combo == SupervisorResetComboIdle) {
            supervisor->reset_combo = SupervisorResetComboArmed;
            vexo_event_loop_timer_start(supervisor->reset_combo_timer, supervisor->reset_combo_ms);
        }
        break;
    case SupervisorEventTypeResetComboReleased:
        vexo_log_print_format(VexoLogLevelInfo, kTag, "Reset combo released event received");
        // Released before the interval is over, only the timer has to be stopped, as storage was
        // not touched. After it, storage is already down and must be revived. Both cases end in
        // Idle, ready for the next press.
        if(supervisor->reset_combo == SupervisorResetComboArmed) {
            vexo_event_loop_timer_stop(supervisor->reset_combo_timer);
        } else if(supervisor->reset_combo == SupervisorResetComboFired) {
            vexo_log_print_format(VexoLogLevelInfo, kTag, "False alarm, reset cancelled");
            storage_common_revive(supervisor->storage);
        }
        supervisor->reset_combo = SupervisorResetComboIdle;
        break;
    default:
        vexo_crash("Supervisor: unknown event");
    }
}

extern "C" int32_t supervisor_start(void* context) {
    (void)context;
    Supervisor* supervisor = supervisor_alloc();
    supervisor_check_start_conditions(supervisor);
    // Runs the loop again should it ever return, so the service thread does not end and the
    // supervisor is not freed here.
    for(;;) vexo_event_loop_run(supervisor->loop);
}
