// First slice of the updater service: the record and its pause tokens, no update (see updater.h).

#include "updater.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>
#include <core/semaphore.h>

#include <initializer_list>

struct Updater {
    VexoEventLoop* event_loop;
    // Counting: each pause holds one token.
    VexoSemaphore* autoupdate_semaphore;
    VexoState* update_state;
    VexoState* check_state;
    VexoPubSub* pubsub;
    UpdaterSettingsV1 settings;
};

namespace {

// The update server is configured nowhere yet: its default address resolves nowhere.
constexpr UpdaterSettingsV1 kDefaultSettings = {
    "https://update.invalid/kuvobar-firmware/directory.json", "release", 600000, 18000000, true, 120, 300};

} // namespace

extern "C" {

int32_t updater_srv(void* context) {
    (void)context;
    auto* updater = new Updater{};
    updater->event_loop = vexo_event_loop_alloc();
    updater->autoupdate_semaphore = vexo_semaphore_alloc(UPDATER_PAUSE_TOKENS, UPDATER_PAUSE_TOKENS);
    updater->update_state = vexo_state_alloc(sizeof(UpdaterUpdateState));
    UpdaterUpdateState update_state{};
    update_state.event = UpdaterUpdateEventNone;
    update_state.action = UpdaterUpdateActionNone;
    vexo_state_set(updater->update_state, &update_state);
    updater->check_state = vexo_state_alloc(sizeof(UpdaterCheckState));
    const UpdaterCheckState check_state{UpdaterCheckResultNone, UpdaterCheckEventNone};
    vexo_state_set(updater->check_state, &check_state);
    updater->pubsub = vexo_pubsub_alloc();
    updater->settings = kDefaultSettings;
    vexo_record_create(RECORD_UPDATER, updater);
    VEXO_LOG_I("UpdaterSvc", "No updates on this build");
    for(;;) {
        vexo_event_loop_run(updater->event_loop);
    }
}

void updater_pause_autoupdates(Updater* updater) {
    vexo_check(updater != nullptr);
    vexo_check(vexo_semaphore_acquire(updater->autoupdate_semaphore, 0) == VexoStatusOk);
}

void updater_resume_autoupdates(Updater* updater) {
    vexo_check(updater != nullptr);
    vexo_check(vexo_semaphore_release(updater->autoupdate_semaphore) == VexoStatusOk);
}

VexoState* updater_get_update_state(Updater* updater) {
    vexo_check(updater != nullptr);
    return updater->update_state;
}

VexoState* updater_get_check_state(Updater* updater) {
    vexo_check(updater != nullptr);
    return updater->check_state;
}

VexoPubSub* updater_get_pubsub(Updater* updater) {
    vexo_check(updater != nullptr);
    return updater->pubsub;
}

void updater_get_settings(Updater* updater, UpdaterSettingsV1* settings) {
    vexo_check(updater != nullptr && settings != nullptr);
    // Nothing changes them in this slice.
    *settings = updater->settings;
}

void updater_get_check_info(Updater* updater, UpdateCheckInfo* info) {
    vexo_check(updater != nullptr && info != nullptr);
    for(VexoString* text : {info->version, info->url, info->id, info->sha256, info->changelog}) {
        if(text != nullptr) vexo_string_reset(text);
    }
}

} // extern "C"
