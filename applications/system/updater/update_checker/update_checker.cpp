// The check thread: directory file downloaded, parsed, result handed to the owner.

#include "update_checker.h"

#include <toolbox/fetch/fetch_loader.h>

#include <core/check.h>
#include <core/event_flag.h>
#include <core/log.h>
#include <core/semaphore.h>
#include <core/thread.h>

#include <atomic>
#include <string>

namespace {

constexpr const char* kTag = "UpdateChecker";
constexpr size_t kStackSize = 2048;
// Separate bits, so that one wait can cover both outcomes and the result tells which one came.
constexpr uint32_t kFlagSuccess = 1;
constexpr uint32_t kFlagFailure = 2;

} // namespace

// `run_lock` guards the rest: update_checker_run takes its single token before it writes the
// fields, and on_thread_state gives it back after the check thread has ended.
// `was_check_successful` carries the result from the one to the other.
struct UpdateChecker {
    VexoThread* thread = nullptr;
    VexoSemaphore* run_lock = nullptr;
    VexoString* url = nullptr;
    VexoString* channel_id = nullptr;
    UpdateMetadata update_metadata{};
    bool was_check_successful = false;
    UpdateCheckerDoneCallback done_callback = nullptr;
    void* done_callback_context = nullptr;
    // The loader's done callback runs in another thread; it only sets these.
    VexoEventFlag* download_done = nullptr;
    // How the last check failed ("" after a success); the check thread's, one check at a time.
    // A retried check that fails the same way is logged at debug: the first one said it.
    std::string last_failure;
};

namespace {

void on_download_done(FetchLoaderDoneStatus status, void* context) {
    auto* checker = static_cast<UpdateChecker*>(context);
    vexo_event_flag_set(checker->download_done, status == FetchLoaderDoneStatusSuccess ? kFlagSuccess : kFlagFailure);
}

// The prefix keeps download failures apart from "parse", and from the empty text that stands for
// success even when the loader names no reason.
constexpr const char* kDownloadFailure = "download: ";
constexpr const char* kParseFailure = "parse";

// Notes how this check failed; true when the previous check failed the same way.
bool failed_again(UpdateChecker* checker, const std::string& failure) {
    // After a success the stored text is empty, so the next failure counts as new. Two equal
    // download failures in a row give false, then true; a parse failure after them gives false
    // again.
    const bool again = failure == checker->last_failure;
    checker->last_failure = failure;
    return again;
}

// Runs on the check thread and blocks until the loader reports its end. The parser is reached only
// after a successful download, so a directory file left by an earlier check is not parsed in its
// place.
bool check(UpdateChecker* checker) {
    const char* url = vexo_string_get_cstr(checker->url);
    VEXO_LOG_D(kTag, "Downloading directory file from %s to %s...", url, UPDATE_CHECKER_DIRECTORY_PATH);
    FetchLoader* loader = fetch_loader_alloc();
    fetch_loader_set_done_callback(loader, on_download_done, checker);
    fetch_loader_set_known_failure(loader, checker->last_failure.c_str());
    // Must come before the run: a flag left from an earlier check would end the wait below at once
    // with the old result.
    vexo_event_flag_clear(checker->download_done, kFlagSuccess | kFlagFailure);
    bool downloaded = false;
    // When the loader does not start, the wait is skipped, because it has no time limit and would
    // hang without a done callback.
    if(fetch_loader_run(loader, url, UPDATE_CHECKER_DIRECTORY_PATH)) {
        const uint32_t flags =
            vexo_event_flag_wait(checker->download_done, kFlagSuccess | kFlagFailure, VexoFlagWaitAny, VexoWaitForever);
        downloaded = (flags & kFlagSuccess) != 0;
    }
    // The loader is busy until its done callback has returned.
    fetch_loader_forced_done(loader);
    // The reason is copied here because the loader is freed on the next line, while the text is
    // still needed for the comparison and for `last_failure`.
    const std::string failure = std::string(kDownloadFailure) + fetch_loader_get_failure(loader);
    fetch_loader_free(loader);
    if(!downloaded) {
        vexo_log_print_format(failed_again(checker, failure) ? VexoLogLevelDebug : VexoLogLevelError, kTag,
                              "Failed to download directory file from %s to %s", url, UPDATE_CHECKER_DIRECTORY_PATH);
        return false;
    }
    VEXO_LOG_D(kTag, "Parsing directory file %s...", UPDATE_CHECKER_DIRECTORY_PATH);
    if(!update_parser_metadata_parse(
           UPDATE_CHECKER_DIRECTORY_PATH, vexo_string_get_cstr(checker->channel_id), &checker->update_metadata)) {
        vexo_log_print_format(failed_again(checker, kParseFailure) ? VexoLogLevelDebug : VexoLogLevelError, kTag,
                              "Failed to parse directory file %s", UPDATE_CHECKER_DIRECTORY_PATH);
        return false;
    }
    // Forgetting the failure makes the next one log as an error again, even if it is the same as
    // before this success.
    checker->last_failure.clear();
    return true;
}

int32_t check_thread(void* context) {
    auto* checker = static_cast<UpdateChecker*>(context);
    checker->was_check_successful = check(checker);
    return 0;
}

// Runs in the thread that retires the check thread, once it has ended.
void on_thread_state(VexoThread* thread, VexoThreadState state, void* context) {
    if(state != VexoThreadStateStopped) {
        return;
    }
    auto* checker = static_cast<UpdateChecker*>(context);
    vexo_thread_free(thread);
    // Cleared before the token is released: from then on another thread may start a check and
    // store its own thread here, which a later clear would wipe out.
    checker->thread = nullptr;
    // Read before the release, because a new run sets the field back to false.
    const bool success = checker->was_check_successful;
    vexo_check(vexo_semaphore_release(checker->run_lock) == VexoStatusOk);
    if(checker->done_callback != nullptr) {
        checker->done_callback(success, &checker->update_metadata, checker->done_callback_context);
    }
    VEXO_LOG_D(kTag, "Finished checking for update");
}

} // namespace

extern "C" {

UpdateChecker* update_checker_alloc(void) {
    auto* checker = new UpdateChecker();
    // One token, available from the start: a count of 1 means idle, 0 means a check runs. The
    // token is taken in the caller's thread and given back in on_thread_state, which a semaphore
    // allows.
    checker->run_lock = vexo_semaphore_alloc(1, 1);
    checker->url = vexo_string_alloc();
    checker->channel_id = vexo_string_alloc();
    checker->download_done = vexo_event_flag_alloc();
    // The order follows the struct: id, version, url, sha256, changelog. All five are allocated,
    // so the parser fills each of them.
    checker->update_metadata = {vexo_string_alloc(), vexo_string_alloc(), vexo_string_alloc(), vexo_string_alloc(),
                                vexo_string_alloc()};
    return checker;
}

void update_checker_free(UpdateChecker* checker) {
    vexo_check(checker != nullptr && update_checker_is_idle(checker));
    vexo_semaphore_free(checker->run_lock);
    vexo_string_free(checker->url);
    vexo_string_free(checker->channel_id);
    vexo_event_flag_free(checker->download_done);
    for(VexoString* text : {checker->update_metadata.id, checker->update_metadata.version, checker->update_metadata.url,
                            checker->update_metadata.sha256, checker->update_metadata.changelog}) {
        vexo_string_free(text);
    }
    delete checker;
}

void update_checker_set_done_callback(UpdateChecker* checker, UpdateCheckerDoneCallback callback, void* context) {
    // Requiring an idle checker keeps a running check from seeing the new callback with the old
    // context.
    vexo_check(checker != nullptr && update_checker_is_idle(checker));
    checker->done_callback = callback;
    checker->done_callback_context = context;
}

bool update_checker_is_idle(UpdateChecker* checker) {
    return vexo_semaphore_get_count(checker->run_lock) == 1;
}

bool update_checker_run(UpdateChecker* checker, const char* url, const char* channel_id) {
    vexo_check(checker != nullptr && url != nullptr && channel_id != nullptr);
    VEXO_LOG_D(kTag, "Beginning checking for update...");
    // With a timeout of 0 a second caller is turned away at once instead of queueing. From here on
    // this call owns the fields below.
    if(vexo_semaphore_acquire(checker->run_lock, 0) != VexoStatusOk) {
        VEXO_LOG_W(kTag, "Active update check is running, aborting");
        return false;
    }
    vexo_string_set_str(checker->url, url);
    vexo_string_set_str(checker->channel_id, channel_id);
    for(VexoString* text : {checker->update_metadata.id, checker->update_metadata.version, checker->update_metadata.url,
                            checker->update_metadata.sha256, checker->update_metadata.changelog}) {
        // The done callback also runs after a failed check; without this it would be handed the
        // texts of an earlier update.
        vexo_string_reset(text);
    }
    checker->was_check_successful = false;
    checker->thread = vexo_thread_alloc_ex("UpdateChecker", kStackSize, check_thread, checker);
    // Callback and context are set before the start, since a short check could otherwise end
    // unnoticed and leave the token taken.
    vexo_thread_set_state_callback(checker->thread, on_thread_state);
    vexo_thread_set_state_context(checker->thread, checker);
    vexo_thread_start(checker->thread);
    return true;
}

} // extern "C"
