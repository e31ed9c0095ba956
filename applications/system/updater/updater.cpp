// The updater service: its records, its message loop and the calls other components make.

#include "updater_private.h"

#include <version.h>
#include <vexo_hal_nvm.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <cstring>

namespace {

// The one bit used on a waiting caller's event flag: on_message sets it after the handler, and
// post sleeps on it.
constexpr uint32_t kDone = 1;

// Indexed by the numeric value of UpdaterStatus, so the order must follow the enum: value 5, the
// SHA mismatch, picks the sixth text. A new status needs its text at the same position.
const char* const kStatusTexts[] = {
    "Success",
    "Battery level too low",
    "Operation already in progress",
    "Failed to download update bundle",
    "Download aborted",
    "SHA256 checksum verification failed",
    "Failed to create staging directory",
    "Failed to open tar file",
    "Failed to unpack tar file",
    "Manifest not found",
    "Failed to validate manifest",
    "Bundle security mismatch",
    "Failed to save session config",
    "Failed to write pointer file",
    "Unknown error",
};

// Gives the message its own string, because an asynchronous caller may return and drop its buffer
// before the step runs. NULL stays NULL, so an omitted argument reaches the handler as omitted.
VexoString* copy_or_null(const char* text) {
    return text != nullptr ? vexo_string_alloc_set_str(text) : nullptr;
}

// Frees just the four texts the message owns. manifest_path_out, settings and new_settings point
// to the caller's objects and must not be released here.
void free_args(UpdaterMessageArgs* args) {
    for(VexoString* text : {args->url, args->path, args->second_path, args->sha256}) {
        if(text != nullptr) {
            vexo_string_free(text);
        }
    }
}

const char* cstr(const VexoString* text) {
    return text != nullptr ? vexo_string_get_cstr(text) : nullptr;
}

// The action each message type announces around its handler.
UpdaterUpdateAction action_of(MessageType type) {
    switch(type) {
    case MessageTypeDownload:
        return UpdaterUpdateActionDownload;
    case MessageTypeVerifyBundleSha:
        return UpdaterUpdateActionShaVerification;
    case MessageTypeUnpack:
        return UpdaterUpdateActionUnpack;
    case MessageTypeInstallationPrepare:
        return UpdaterUpdateActionInstallationPrepare;
    case MessageTypeInstallationApply:
        return UpdaterUpdateActionInstallationApply;
    // Session, check and settings messages map to None, which makes on_message run them without a
    // begin and done pair.
    default:
        return UpdaterUpdateActionNone;
    }
}

// Runs on the service thread through handle. A failed save returns before memory, observable,
// timers or subscribers are touched, so the old settings stay wholly in force.
bool set_settings(Updater* updater, const UpdaterSettingsV1* settings) {
    // Stored first: settings the next start would not find are never put in force.
    if(!updater_settings_save(settings)) {
        return false;
    }
    // The private copy and the observable are both updated before the event goes out, so a
    // subscriber that reads either one in its callback finds the new values.
    updater->settings = *settings;
    vexo_state_set(updater->settings_state, settings);
    updater_schedule_settings_changed(updater);
    const UpdaterEvent event = {UpdaterEventTypeSettingsChanged};
    vexo_pubsub_publish(updater->pubsub, &event);
    return true;
}

// Runs one message to its end on the service thread. Since the loop takes messages one by one,
// steps cannot overlap, and a long download holds back whatever is queued behind it, settings
// calls included.
UpdaterStatus handle(Updater* updater, UpdaterMessage* message) {
    UpdaterMessageArgs& args = message->args;
    switch(message->type) {
    case MessageTypeSessionStart:
        updater_publish(updater, UpdaterUpdateEventSessionStart, UpdaterUpdateActionNone, UpdaterStatusOk);
        return UpdaterStatusOk;
    case MessageTypeSessionStop:
        updater_publish(updater, UpdaterUpdateEventSessionStop, UpdaterUpdateActionNone, UpdaterStatusOk);
        return UpdaterStatusOk;
    case MessageTypeDownload:
        return updater_step_download(updater, cstr(args.url), cstr(args.path));
    case MessageTypeVerifyBundleSha:
        return updater_step_verify_sha(updater, cstr(args.path), cstr(args.sha256));
    case MessageTypeUnpack:
        return updater_step_unpack(updater, cstr(args.path), cstr(args.second_path), args.manifest_path_out);
    case MessageTypeInstallationPrepare:
        return updater_step_prepare(updater, cstr(args.path));
    case MessageTypeInstallationApply:
        return updater_step_apply(updater);
    // Returns as soon as the check is started or refused, so the caller waits for the start and
    // not for the outcome, which shows up in the check state.
    case MessageTypeCheckForUpdate:
        return updater_schedule_start_check(updater) ? UpdaterStatusOk : UpdaterStatusEngaged;
    case MessageTypeGetSettings:
        *args.settings = updater->settings;
        return UpdaterStatusOk;
    case MessageTypeSetSettings:
        return set_settings(updater, args.new_settings) ? UpdaterStatusOk : UpdaterStatusUnknownFailure;
    }
    // Every MessageType value returns from the switch, so this is reached only by a value outside
    // the enum. A new message type needs a case there, and one in action_of if it should be
    // announced.
    vexo_crash("Unknown updater message");
}

// Takes one message per call and sees it through: announce, run, announce the result, free the
// texts, wake the caller. The caller is woken last, so when a synchronous step returns, its
// ActionDone has already been published.
void on_message(VexoEventLoopObject*, void* context) {
    auto* updater = static_cast<Updater*>(context);
    UpdaterMessage message{};
    // The loop calls this when the queue has something to read, so no waiting is needed; an empty
    // queue here would mean a second reader and stops the system.
    vexo_check(vexo_message_queue_get(updater->message_queue, &message, 0) == VexoStatusOk);
    const UpdaterUpdateAction action = action_of(message.type);
    if(action != UpdaterUpdateActionNone) {
        // Engaged stands for "still running" here; the step's real status follows with ActionDone.
        updater_publish(updater, UpdaterUpdateEventActionBegin, action, UpdaterStatusEngaged);
    }
    const UpdaterStatus status = handle(updater, &message);
    if(action != UpdaterUpdateActionNone) {
        updater_publish(updater, UpdaterUpdateEventActionDone, action, status);
    }
    free_args(&message.args);
    // The status pointer is followed only when there is a flag. For an asynchronous post it points
    // into a stack frame that may be gone, so this test has to stay around the write.
    if(message.done != nullptr) {
        if(message.status != nullptr) {
            *message.status = status;
        }
        // Must come after the status is written: from here on the waiting thread may return from
        // post, which ends the life of both the status and the flag.
        vexo_event_flag_set(message.done, kDone);
    }
}

// Posts `message`; with `wait`, waits for its handler and returns its status.
UpdaterStatus post(Updater* updater, UpdaterMessage message, bool wait) {
    // What an asynchronous caller gets back, as nothing has run yet; a synchronous caller gets the
    // value on_message writes over it.
    UpdaterStatus status = UpdaterStatusEngaged;
    VexoEventFlag* done = wait ? vexo_event_flag_alloc() : nullptr;
    message.done = done;
    message.status = &status;
    vexo_check(vexo_message_queue_put(updater->message_queue, &message, VexoWaitForever) == VexoStatusOk);
    if(done != nullptr) {
        vexo_event_flag_wait(done, kDone, VexoFlagWaitAny, VexoWaitForever);
        vexo_event_flag_free(done);
    }
    return status;
}

// Shared path of the five session steps. It takes over the texts in `args`, which on_message frees
// after the step. A lock count of 0 shows that some session is open, not that this caller opened
// it, so keeping to one's own session is up to the caller.
UpdaterStatus post_step(Updater* updater, MessageType type, const UpdaterMessageArgs& args, bool wait) {
    vexo_check(updater != nullptr);
    // The steps belong to whoever holds the session.
    vexo_check(vexo_semaphore_get_count(updater->update_lock) == 0);
    return post(updater, UpdaterMessage{type, args, nullptr, nullptr}, wait);
}

// Skips a member the caller left NULL in UpdateCheckInfo; the others are overwritten.
void copy_text(VexoString* out, const VexoString* from) {
    if(out != nullptr) {
        vexo_string_set(out, from);
    }
}

} // namespace

// Sizes and speed are not written here, so the figures last stored there remain beside the new
// event.
void updater_publish(Updater* updater, UpdaterUpdateEvent event, UpdaterUpdateAction action, UpdaterStatus status) {
    // Changed in place: the subscribers see it once, as a whole.
    auto* state = static_cast<UpdaterUpdateState*>(vexo_state_acquire(updater->update_state));
    state->event = event;
    state->action = action;
    state->status = status;
    vexo_state_release(updater->update_state);
}

// Returns one of its two arguments and not a copy, so the result lives only as long as that
// argument. "1.2.0" is returned as it is; "", NULL and "rc-5" give the git hash.
const char* updater_version_for_compare(const char* version, const char* githash) {
    return version == nullptr || version[0] == '\0' || version[0] == 'r' ? githash : version;
}

// Builds the service in order of dependence: records and loop first, then the settings and the
// observables made from them, and the scheduler last, when all it could reach through `updater`
// exists.
Updater* updater_alloc(void) {
    auto* updater = new Updater{};
    updater->storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    updater->power = static_cast<Power*>(vexo_record_open(POWER_RECORD));
    updater->event_loop = vexo_event_loop_alloc();
    updater->message_queue = vexo_message_queue_alloc(UPDATER_QUEUE_LENGTH, sizeof(UpdaterMessage));
    // Has to precede the settings observable, which takes its first value from here.
    updater_settings_load(&updater->settings);
    updater->settings_state = vexo_state_alloc(sizeof(UpdaterSettingsV1));
    vexo_state_set(updater->settings_state, &updater->settings);
    // Count 1 of 1 means no session is open; taking the token opens one, and post_step recognises
    // an open session by the count 0.
    updater->update_lock = vexo_semaphore_alloc(1, 1);
    UpdaterUpdateState initial{};
    initial.event = UpdaterUpdateEventNone;
    initial.action = UpdaterUpdateActionNone;
    updater->update_state = vexo_state_alloc(sizeof(UpdaterUpdateState));
    vexo_state_set(updater->update_state, &initial);
    // One channel for the process: a service freed (only tests do) leaves it to the next one.
    static VexoPubSub* pubsub = vexo_pubsub_alloc();
    updater->pubsub = pubsub;
    updater->download_loader = fetch_loader_alloc();
    // Room for a single request, so a second abort finds the queue full and is dropped.
    updater->download_queue = vexo_message_queue_alloc(1, sizeof(UpdaterDownloadRequest));
    updater->update_checker = update_checker_alloc();
    const UpdaterCheckState check = {UpdaterCheckResultNone, UpdaterCheckEventNone};
    updater->check_state = vexo_state_alloc(sizeof(UpdaterCheckState));
    vexo_state_set(updater->check_state, &check);
    updater->check_info_mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    for(VexoString** text : {&updater->check_version, &updater->check_url, &updater->check_id, &updater->check_sha256,
                             &updater->check_changelog, &updater->install_url, &updater->install_sha256}) {
        *text = vexo_string_alloc();
    }
    // Starts with all 8 tokens present, meaning nothing is paused.
    updater->autoupdate_semaphore = vexo_semaphore_alloc(UPDATER_PAUSE_TOKENS, UPDATER_PAUSE_TOKENS);
    vexo_event_loop_set_custom_event_callback(updater->event_loop, updater_on_custom_event, updater);
    vexo_event_loop_subscribe_message_queue(
        updater->event_loop, updater->message_queue, VexoEventLoopEventIn, on_message, updater);
    updater_schedule_init(updater);
    return updater;
}

void updater_run(Updater* updater) {
    vexo_event_loop_run(updater->event_loop);
}

// Takes things down from the users to what they use: timers and the queue subscription before the
// loop, the loop before its queue, the records last. The pubsub is left out on purpose, as it
// outlives the service.
void updater_free(Updater* updater) {
    // These two checks stop the system if a check still runs or a session is open, since either
    // could still use what is freed below.
    vexo_check(update_checker_is_idle(updater->update_checker));
    vexo_check(vexo_semaphore_get_count(updater->update_lock) == 1);
    vexo_event_loop_timer_free(updater->check_timer);
    vexo_event_loop_timer_free(updater->autoupdate_timer);
    vexo_event_loop_unsubscribe(updater->event_loop, updater->message_queue);
    vexo_event_loop_free(updater->event_loop);
    vexo_message_queue_free(updater->message_queue);
    update_checker_free(updater->update_checker);
    fetch_loader_free(updater->download_loader);
    vexo_message_queue_free(updater->download_queue);
    vexo_state_free(updater->update_state);
    vexo_state_free(updater->check_state);
    vexo_state_free(updater->settings_state);
    vexo_mutex_free(updater->check_info_mutex);
    for(VexoString* text : {updater->check_version, updater->check_url, updater->check_id, updater->check_sha256,
                            updater->check_changelog, updater->install_url, updater->install_sha256}) {
        vexo_string_free(text);
    }
    vexo_semaphore_free(updater->update_lock);
    vexo_semaphore_free(updater->autoupdate_semaphore);
    vexo_record_close(POWER_RECORD);
    vexo_record_close(RECORD_STORAGE);
    delete updater;
}

extern "C" {

int32_t updater_srv(void*) {
    Updater* updater = updater_alloc();
    // Published only after updater_alloc has finished, so whoever opens the record gets a complete
    // service. Messages posted before the loop runs simply wait in the queue.
    vexo_record_create(RECORD_UPDATER, updater);
    // The entry must not return, so the loop is entered again should it ever stop.
    for(;;) {
        updater_run(updater);
    }
}

// With the limit of 40, a charge of 40 passes at once, while 39 passes only with both the debug
// flag and USB power. USB is asked about only when the flag is set.
UpdaterStatus updater_get_allowance_status(Updater* updater) {
    vexo_check(updater != nullptr);
    PowerInfo info{};
    power_get_info(updater->power, &info);
    if(info.charge >= UPDATER_MIN_CHARGE) {
        return UpdaterStatusOk;
    }
    if(vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug) && power_is_usb_connected(updater->power)) {
        return UpdaterStatusOk;
    }
    return UpdaterStatusBatteryLow;
}

// The allowance is tested before the lock is taken, so a refusal has nothing to give back, and a
// low battery is reported even while another session is open. The NULL check is made inside the
// allowance call.
UpdaterStatus updater_session_start(Updater* updater) {
    const UpdaterStatus allowance = updater_get_allowance_status(updater);
    if(allowance != UpdaterStatusOk) {
        return allowance;
    }
    // Does not wait: a session held elsewhere is reported at once as Engaged.
    if(vexo_semaphore_acquire(updater->update_lock, 0) != VexoStatusOk) {
        return UpdaterStatusEngaged;
    }
    post(updater, UpdaterMessage{MessageTypeSessionStart, {}, nullptr, nullptr}, false);
    return UpdaterStatusOk;
}

// The stop message is queued before the lock is released. The other way round, a new session could
// queue its start first, and subscribers would see the old session's stop after it.
void updater_session_stop(Updater* updater) {
    vexo_check(updater != nullptr);
    post(updater, UpdaterMessage{MessageTypeSessionStop, {}, nullptr, nullptr}, false);
    // Fails when no session was open, because the count would go above its limit of 1.
    vexo_check(vexo_semaphore_release(updater->update_lock) == VexoStatusOk);
}

UpdaterStatus updater_download(Updater* updater, const char* url, const char* path, bool do_wait) {
    vexo_check(url != nullptr);
    UpdaterMessageArgs args{};
    args.url = copy_or_null(url);
    args.path = copy_or_null(path != nullptr ? path : UPDATER_DEFAULT_BUNDLE_PATH);
    return post_step(updater, MessageTypeDownload, args, do_wait);
}

UpdaterStatus updater_verify_bundle_sha(Updater* updater, const char* tar_path, const char* sha256, bool do_wait) {
    UpdaterMessageArgs args{};
    args.path = copy_or_null(tar_path != nullptr ? tar_path : UPDATER_DEFAULT_BUNDLE_PATH);
    // May be NULL; the step then receives NULL and not an empty text.
    args.sha256 = copy_or_null(sha256);
    return post_step(updater, MessageTypeVerifyBundleSha, args, do_wait);
}

UpdaterStatus updater_unpack(
    Updater* updater, const char* tar_path, const char* staging_path, VexoString* manifest_path, bool do_wait) {
    UpdaterMessageArgs args{};
    args.path = copy_or_null(tar_path != nullptr ? tar_path : UPDATER_DEFAULT_BUNDLE_PATH);
    args.second_path = copy_or_null(staging_path != nullptr ? staging_path : UPDATER_DEFAULT_STAGING_PATH);
    // Passed on without a copy, since the handler writes the result into the caller's own string.
    args.manifest_path_out = manifest_path;
    return post_step(updater, MessageTypeUnpack, args, do_wait);
}

UpdaterStatus updater_installation_prepare(Updater* updater, const char* manifest_path, bool do_wait) {
    UpdaterMessageArgs args{};
    args.path = copy_or_null(manifest_path != nullptr ? manifest_path : UPDATER_DEFAULT_MANIFEST_PATH);
    return post_step(updater, MessageTypeInstallationPrepare, args, do_wait);
}

UpdaterStatus updater_installation_apply(Updater* updater, bool do_wait) {
    return post_step(updater, MessageTypeInstallationApply, {}, do_wait);
}

// Goes around the message queue, because the service thread is busy inside the download and would
// read a message only after it had ended.
void updater_abort_download(Updater* updater) {
    vexo_check(updater != nullptr);
    const UpdaterDownloadRequest request = {UpdaterDownloadRequestAbort, FetchLoaderDoneStatusAbort};
    // A request already waiting says the same.
    vexo_message_queue_put(updater->download_queue, &request, 0);
}

// Does not open the session itself: the caller starts it, and the install thread stops it, so the
// caller must not stop it too. The final false marks the install as not automatic.
void updater_install_from_url(Updater* updater, const char* url, const char* sha256) {
    vexo_check(updater != nullptr && url != nullptr);
    vexo_check(vexo_semaphore_get_count(updater->update_lock) == 0);
    updater_install_thread_start(updater, url, sha256, false);
}

UpdaterStatus updater_check_for_update(Updater* updater) {
    vexo_check(updater != nullptr);
    return post(updater, UpdaterMessage{MessageTypeCheckForUpdate, {}, nullptr, nullptr}, true);
}

VexoState* updater_get_check_state(Updater* updater) {
    vexo_check(updater != nullptr);
    return updater->check_state;
}

VexoState* updater_get_settings_state(Updater* updater) {
    vexo_check(updater != nullptr);
    return updater->settings_state;
}

VexoState* updater_get_update_state(Updater* updater) {
    vexo_check(updater != nullptr);
    return updater->update_state;
}

// The texts are copied under one hold of the mutex, so a writer that takes the same mutex cannot
// slip in between and pair one update's version with another's address. The strings in `info` stay
// the caller's.
void updater_get_check_info(Updater* updater, UpdateCheckInfo* info) {
    vexo_check(updater != nullptr && info != nullptr);
    vexo_check(vexo_mutex_acquire(updater->check_info_mutex, VexoWaitForever) == VexoStatusOk);
    copy_text(info->version, updater->check_version);
    copy_text(info->url, updater->check_url);
    copy_text(info->id, updater->check_id);
    copy_text(info->sha256, updater->check_sha256);
    copy_text(info->changelog, updater->check_changelog);
    vexo_mutex_release(updater->check_info_mutex);
}

// The service thread copies its settings straight into the caller's struct. That can be a local
// variable, because post returns only after the copy is made.
void updater_get_settings(Updater* updater, UpdaterSettingsV1* settings) {
    vexo_check(updater != nullptr && settings != nullptr);
    UpdaterMessageArgs args{};
    args.settings = settings;
    post(updater, UpdaterMessage{MessageTypeGetSettings, args, nullptr, nullptr}, true);
}

// The settings are passed by pointer and not copied into the message; the wait keeps them valid
// until the handler is done. Any status but Ok becomes false.
bool updater_set_settings(Updater* updater, const UpdaterSettingsV1* settings) {
    vexo_check(updater != nullptr && settings != nullptr);
    UpdaterMessageArgs args{};
    args.new_settings = settings;
    return post(updater, UpdaterMessage{MessageTypeSetSettings, args, nullptr, nullptr}, true) == UpdaterStatusOk;
}

VexoPubSub* updater_get_pubsub(Updater* updater) {
    vexo_check(updater != nullptr);
    return updater->pubsub;
}

// Never blocks: with 8 pauses held, a ninth stops the system instead of waiting. Each call needs
// one matching resume.
void updater_pause_autoupdates(Updater* updater) {
    vexo_check(updater != nullptr);
    vexo_check(vexo_semaphore_acquire(updater->autoupdate_semaphore, 0) == VexoStatusOk);
}

void updater_resume_autoupdates(Updater* updater) {
    vexo_check(updater != nullptr);
    vexo_check(vexo_semaphore_release(updater->autoupdate_semaphore) == VexoStatusOk);
}

const char* updater_get_status_string(UpdaterStatus status) {
    // A negative value turns into a very large index, so the single upper bound covers both ends:
    // 14 gives "Unknown error", while 15 and -1 give "Unknown error code".
    const auto index = static_cast<size_t>(status);
    return index < sizeof kStatusTexts / sizeof kStatusTexts[0] ? kStatusTexts[index] : "Unknown error code";
}

// Uses the same rule as the comparison with a found version, so the version shown and the version
// compared cannot differ.
const char* updater_get_active_version(void) {
    const Version* version = version_get();
    return updater_version_for_compare(version_get_version(version), version_get_githash(version));
}

} // extern "C"
