// First slice of the updater service: the record and its pause tokens, no update (see updater.h).

#include "updater.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>
#include <core/semaphore.h>

struct Updater {
    VexoEventLoop* event_loop;
    // Counting: each pause holds one token.
    VexoSemaphore* autoupdate_semaphore;
};

extern "C" {

int32_t updater_srv(void* context) {
    (void)context;
    auto* updater = new Updater{};
    updater->event_loop = vexo_event_loop_alloc();
    updater->autoupdate_semaphore = vexo_semaphore_alloc(UPDATER_PAUSE_TOKENS, UPDATER_PAUSE_TOKENS);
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

} // extern "C"
