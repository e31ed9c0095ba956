// When the updater checks and installs by itself: the check timer, the automatic install inside
// its nightly window, and the "UpdateInstall" thread that runs an install from an address.

#include "updater_private.h"

#include <time_service.h>
#include <vexo_hal_nvm.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

namespace {

// Two timers on the updater's event loop drive this code: a one-shot timer starts a check, and a
// periodic one tries an automatic install. The check thread stores what it found under
// check_info_mutex, publishes the outcome in check_state and posts a custom event, whose handler
// arms the check timer again. The periodic tick reads that state, opens a session and passes a
// copy of the address and digest to a new install thread. That thread downloads, verifies,
// unpacks, prepares and applies in this order, and ends the session itself.
constexpr size_t kInstallStackSize = 2048;

void set_check_state(Updater* updater, UpdaterCheckResult result, UpdaterCheckEvent event) {
    const UpdaterCheckState state = {result, event};
    vexo_state_set(updater->check_state, &state);
}

UpdaterCheckState check_state(Updater* updater) {
    UpdaterCheckState state{};
    vexo_state_get(updater->check_state, &state);
    return state;
}

// In the check thread, at its end.
void on_check_done(bool success, const UpdateMetadata* metadata, void* context) {
    auto* updater = static_cast<Updater*>(context);
    UpdaterCheckResult result = UpdaterCheckResultFailure;
    if(success) {
        // The strings change under one lock, and the tick copies address and digest under the same
        // lock, so it cannot pair the address of one release with the digest of another.
        vexo_check(vexo_mutex_acquire(updater->check_info_mutex, VexoWaitForever) == VexoStatusOk);
        vexo_string_set(updater->check_version, metadata->version);
        vexo_string_set(updater->check_url, metadata->url);
        vexo_string_set(updater->check_id, metadata->id);
        vexo_string_set(updater->check_sha256, metadata->sha256);
        vexo_string_set(updater->check_changelog, metadata->changelog);
        // Any difference from the running version counts as available; the two are not ordered, so
        // an older version on the server counts too.
        result = vexo_string_equal_str(metadata->version, updater_get_active_version()) ? UpdaterCheckResultNotAvailable
                                                                                        : UpdaterCheckResultAvailable;
        vexo_mutex_release(updater->check_info_mutex);
    }
    // Published after the strings are stored, so a reader that sees Available with Stop finds them
    // in place. A failed check leaves the strings of the last good one.
    set_check_state(updater, result, UpdaterCheckEventStop);
    vexo_event_loop_set_custom_event(
        updater->event_loop, success ? UPDATER_EVENT_CHECK_SUCCESS : UPDATER_EVENT_CHECK_FAILURE);
}

void on_check_timer(void* context) {
    // The loop's own thread: the check starts here as a CheckForUpdate message would start it.
    updater_schedule_start_check(static_cast<Updater*>(context));
}

int32_t local_minute_of_day() {
    // The time service comes up before the updater and keeps its record.
    if(!vexo_record_exists(RECORD_TIME)) {
        // Stands for an unknown time; updater_autoupdate_in_window refuses negative minutes, so
        // nothing installs without a clock.
        return -1;
    }
    auto* time = static_cast<Time*>(vexo_record_open(RECORD_TIME));
    const LocalTime now = time_get_local_time(time);
    vexo_record_close(RECORD_TIME);
    // 02:30 gives 2 * 60 + 30 = 150.
    return now.dt.time.hour * 60 + now.dt.time.minute;
}

} // namespace

void updater_autoupdate_tick(Updater* updater) {
    VEXO_LOG_D(UPDATER_SVC_TAG, "Autoupdate: starting check...");
    // A count below the full number of tokens means that somebody holds one, and a single held
    // token is enough to pause.
    if(vexo_semaphore_get_count(updater->autoupdate_semaphore) < UPDATER_PAUSE_TOKENS) {
        VEXO_LOG_D(UPDATER_SVC_TAG, "Autoupdate: skipped, on pause");
        return;
    }
    if(vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug)) {
        VEXO_LOG_D(UPDATER_SVC_TAG, "Autoupdate: skipped, debug is enabled");
        return;
    }
    const int32_t now = local_minute_of_day();
    if(!updater_autoupdate_in_window(
           updater->settings.autoupdate_interval_start, updater->settings.autoupdate_interval_end, now)) {
        VEXO_LOG_D(UPDATER_SVC_TAG, "Autoupdate: skipped, outside time window (%02d:%02d)", static_cast<int>(now / 60),
                   static_cast<int>(now % 60));
        return;
    }
    const UpdaterCheckState state = check_state(updater);
    if(state.result != UpdaterCheckResultAvailable) {
        VEXO_LOG_D(UPDATER_SVC_TAG, "Autoupdate: skipped, no update available");
        return;
    }
    // Available alone is not enough: updater_schedule_start_check keeps the old result while a new
    // check runs, and that check may be about to replace the address and digest.
    if(state.event != UpdaterCheckEventStop) {
        VEXO_LOG_D(UPDATER_SVC_TAG, "Autoupdate: skipped, check for update is running");
        return;
    }
    // Comes after the other conditions because a started session has to be stopped again, and from
    // here on only the install thread does that.
    const UpdaterStatus status = updater_session_start(updater);
    if(status != UpdaterStatusOk) {
        VEXO_LOG_W(UPDATER_SVC_TAG, "Autoupdate: failed to start (%s)", updater_get_status_string(status));
        return;
    }
    vexo_check(vexo_mutex_acquire(updater->check_info_mutex, VexoWaitForever) == VexoStatusOk);
    VexoString* url = vexo_string_alloc_set(updater->check_url);
    VexoString* sha256 = vexo_string_alloc_set(updater->check_sha256);
    vexo_mutex_release(updater->check_info_mutex);
    updater_install_thread_start(updater, vexo_string_get_cstr(url), vexo_string_get_cstr(sha256), true);
    vexo_string_free(url);
    vexo_string_free(sha256);
    VEXO_LOG_I(UPDATER_SVC_TAG, "Autoupdate: installation started");
}

namespace {

void on_autoupdate_timer(void* context) {
    updater_autoupdate_tick(static_cast<Updater*>(context));
}

// The timer is a one-shot, so it must be armed again after each check.
void start_check_timer(Updater* updater, uint32_t period) {
    updater->check_period = period;
    vexo_event_loop_timer_start(updater->check_timer, period);
}

bool install_paused(Updater* updater) {
    return vexo_semaphore_get_count(updater->autoupdate_semaphore) < UPDATER_PAUSE_TOKENS;
}

// A step runs only if the one before it returned Ok; after a failure the rest are skipped and
// control falls through to the session stop.
int32_t install_thread(void* context) {
    auto* updater = static_cast<Updater*>(context);
    const char* url = vexo_string_get_cstr(updater->install_url);
    // A bundle from an address is installed only after its digest checked.
    const char* sha256 = vexo_string_empty(updater->install_sha256) ? nullptr : vexo_string_get_cstr(updater->install_sha256);
    UpdaterStatus status = updater_download(updater, url, nullptr, true);
    if(status == UpdaterStatusOk) {
        status = updater_verify_bundle_sha(updater, nullptr, sha256, true);
    }
    if(status == UpdaterStatusOk) {
        status = updater_unpack(updater, nullptr, nullptr, nullptr, true);
    }
    if(status == UpdaterStatusOk) {
        status = updater_installation_prepare(updater, nullptr, true);
    }
    if(status == UpdaterStatusOk) {
        // The pause is tested a second time because the user may have paused during the download
        // or unpacking. An install that was not automatic goes ahead regardless.
        if(updater->install_is_autoupdate && install_paused(updater)) {
            VEXO_LOG_I(UPDATER_SVC_TAG, "Autoupdate: installation aborted, paused by user");
        } else {
            updater_installation_apply(updater, true);
        }
    }
    updater_session_stop(updater);
    return 0;
}

void on_install_thread_state(VexoThread* thread, VexoThreadState state, void*) {
    if(state == VexoThreadStateStopped) {
        // The thread object is freed here once it has stopped, so whoever starts it must not keep
        // or join the pointer.
        vexo_thread_free(thread);
    }
}

} // namespace

bool updater_autoupdate_in_window(int32_t start, int32_t end, int32_t now) {
    if(now < 0) {
        return false;
    }
    // The window runs over midnight: with start 1380 (23:00) and end 120 (02:00), minutes 1400 and
    // 60 are inside and 600 is outside.
    if(end < start) {
        return now >= start || now < end;
    }
    // The end is exclusive: for 120 to 300, minute 120 is inside and 300 is not. Equal start and
    // end make an empty window, so no automatic install happens.
    return now >= start && now < end;
}

void updater_schedule_init(Updater* updater) {
    update_checker_set_done_callback(updater->update_checker, on_check_done, updater);
    updater->check_timer =
        vexo_event_loop_timer_alloc(updater->event_loop, on_check_timer, VexoEventLoopTimerTypeOnce, updater);
    updater->autoupdate_timer =
        vexo_event_loop_timer_alloc(updater->event_loop, on_autoupdate_timer, VexoEventLoopTimerTypePeriodic, updater);
    start_check_timer(updater, static_cast<uint32_t>(updater->settings.check_startup_interval));
    if(updater->settings.autoupdate_enabled) {
        vexo_event_loop_timer_start(updater->autoupdate_timer, UPDATER_AUTOUPDATE_PERIOD_MS);
    }
}

void updater_schedule_settings_changed(Updater* updater) {
    // Any settings change drops the wait in progress and begins again with the startup interval,
    // even if hours of the longer interval were left.
    start_check_timer(updater, static_cast<uint32_t>(updater->settings.check_startup_interval));
    if(updater->settings.autoupdate_enabled) {
        vexo_event_loop_timer_start(updater->autoupdate_timer, UPDATER_AUTOUPDATE_PERIOD_MS);
    } else {
        vexo_event_loop_timer_stop(updater->autoupdate_timer);
    }
}

bool updater_schedule_start_check(Updater* updater) {
    // The state says Start before the thread can say Stop.
    const UpdaterCheckState before = check_state(updater);
    if(!update_checker_is_idle(updater->update_checker)) {
        return false;
    }
    set_check_state(updater, before.result, UpdaterCheckEventStart);
    if(!update_checker_run(updater->update_checker, updater->settings.check_url, updater->settings.check_channel_id)) {
        // No thread was started, so no done callback will write Stop; without this the state would
        // stay at Start and the tick would keep skipping.
        set_check_state(updater, before.result, before.event);
        return false;
    }
    return true;
}

void updater_on_custom_event(uint32_t events, void* context) {
    auto* updater = static_cast<Updater*>(context);
    // If both bits arrive in one call, success wins and the regular interval applies.
    if(events & UPDATER_EVENT_CHECK_SUCCESS) {
        start_check_timer(updater, static_cast<uint32_t>(updater->settings.check_interval));
    } else if(events & UPDATER_EVENT_CHECK_FAILURE) {
        // Again after the period it last had.
        vexo_event_loop_timer_restart(updater->check_timer);
    }
}

void updater_install_thread_start(Updater* updater, const char* url, const char* sha256, bool is_autoupdate) {
    // The strings are set before the thread starts because it reads them through pointers; they
    // must not change until it ends. A null digest is stored as empty and turned back into null
    // there.
    vexo_string_set_str(updater->install_url, url);
    vexo_string_set_str(updater->install_sha256, sha256 != nullptr ? sha256 : "");
    updater->install_is_autoupdate = is_autoupdate;
    VexoThread* thread = vexo_thread_alloc_ex("UpdateInstall", kInstallStackSize, install_thread, updater);
    // Set before the start, so that even a thread that ends at once is freed.
    vexo_thread_set_state_callback(thread, on_install_thread_state);
    vexo_thread_start(thread);
}
