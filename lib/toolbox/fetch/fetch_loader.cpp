/*
 * Downloads one URL into one file at a time, with a loader thread that runs a client in a second
 * thread. The client's thread writes the body to the file itself and passes progress through
 * status_queue and error texts through state_msg. The loader thread drains both, calls the owner's
 * status and state callbacks, then keeps or removes the file. When it has stopped,
 * loader_thread_state reports the result and makes the loader idle, which a new run or the free
 * requires. A forced stop comes from outside, and client_lock keeps it clear of a client being
 * started or freed.
 */
#include "fetch_loader.h"

#include <toolbox/fetch/fetch_file_save.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>
#include <core/thread.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

// Has members with constructors (mutex, strings, atomics), so the malloc'ed memory needs placement
// new in fetch_loader_alloc and an explicit destructor call in fetch_loader_free.
struct FetchLoader {
    VexoThread* thread;
    // Binary; taken from fetch_loader_run until the done callback has returned.
    VexoSemaphore* is_processing_semaphore;
    VexoString* url;
    VexoString* path;
    // Guards fetch_client, download_over and the decision to start the client against a forced
    // stop.
    std::mutex client_lock;
    // Null until a client is started and again before it is freed, so a non-null pointer read
    // under the lock is a live client.
    FetchClient* fetch_client;
    // Set once the run's outcome no longer changes: a stop asked later has nothing to stop.
    bool download_over;
    // Needs no lock: the loader thread creates it before the client starts and frees it after the
    // client has ended, and in between the client's thread writes through it.
    FetchFileSave* file_save;
    VexoMessageQueue* status_queue;
    VexoStreamBuffer* state_msg;
    // Set in the client's or the loader's thread. A forced stop sets stop_requested instead, which
    // keeps an abort distinct from a failure.
    std::atomic<bool> error;
    std::atomic<bool> stop_requested;
    // The owner's; read by the loader thread while a run is busy.
    std::string known_failure;
    // The loader thread's while a run is busy: this run's error texts, and whether each of them
    // was known.
    std::string failure;
    bool failure_known;

    FetchLoaderCallbackStatus status_callback;
    void* status_context;
    FetchLoaderCallbackState state_callback;
    void* state_context;
    FetchLoaderCallbackDone done_callback;
    void* done_context;
};

namespace {

constexpr const char* kTag = "FetchLoader";
constexpr const char* kThreadName = "FetchLoader";
constexpr size_t kThreadStack = 2048;
// When this many reports wait, client_status blocks, and the download pauses until the loader
// thread takes one.
constexpr uint32_t kStatusQueueLength = 10;
constexpr size_t kStateBufferBytes = 512;
constexpr size_t kStatePieceBytes = 128;
constexpr VexoWait kStatusWaitMs = 200;
constexpr uint32_t kStopStepMs = 100;
constexpr uint32_t kStopLimitMs = 5000;

// This only reads the count. fetch_loader_run acquires the semaphore instead, so two callers
// cannot both start a run.
bool is_idle(FetchLoader* loader) {
    return vexo_semaphore_get_count(loader->is_processing_semaphore) == 1;
}

// Makes "HTTP status 404" into the line "Error: HTTP status 404\r\n", 24 bytes. The send waits for
// room, which only the loader thread makes by draining, so this must not be called from the loader
// thread.
void post_error(FetchLoader* loader, const char* text) {
    VexoString* line = vexo_string_alloc_printf("Error: %s\r\n", text);
    vexo_stream_buffer_send(loader->state_msg, vexo_string_get_cstr(line), vexo_string_size(line), VexoWaitForever);
    vexo_string_free(line);
    loader->error = true;
}

// The client's callbacks, in the client's thread.
void client_status(FetchClientStatus status, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    vexo_message_queue_put(loader->status_queue, &status, VexoWaitForever);
}

void client_error(const char* text, void* context) {
    post_error(static_cast<FetchLoader*>(context), text);
}

void client_raw_data(uint8_t* data, size_t size, void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    // fetch_file_save_write stops the system on a size of 0, so an empty piece is dropped here.
    if(size == 0) {
        VEXO_LOG_W(kTag, "No data received for file write");
        return;
    }
    if(!fetch_file_save_write(loader->file_save, data, size)) {
        // A file with a hole in it is worth nothing: the download ends here.
        post_error(loader, fetch_file_save_get_error(loader->file_save));
        // Stops the client without setting stop_requested, so the run ends as a failure and not as
        // an abort. The client adds no error of its own after a forced stop.
        fetch_client_forced_done(loader->fetch_client);
    }
}

void pass_status(FetchLoader* loader) {
    FetchClientStatus status;
    // This wait also paces the loop in download: with no report coming, error texts are looked at
    // about every 200 ms.
    if(vexo_message_queue_get(loader->status_queue, &status, kStatusWaitMs) != VexoStatusOk) return;
    VEXO_LOG_D(kTag, "Status: %d/%d %ld", static_cast<int>(status.received_download_size),
               static_cast<int>(status.total_download_size), static_cast<long>(status.speed_bytes_per_sec));
    if(loader->status_callback != nullptr) loader->status_callback(&status, loader->status_context);
}

// Empties the buffer without waiting. A piece is whatever has arrived, up to 128 bytes, so it may
// hold several error lines or only part of one.
void pass_state(FetchLoader* loader) {
    char piece[kStatePieceBytes + 1];
    size_t length = 0;
    while((length = vexo_stream_buffer_receive(loader->state_msg, piece, kStatePieceBytes, 0)) > 0) {
        piece[length] = '\0';
        size_t shown = length;
        while(shown > 0 && (piece[shown - 1] == '\n' || piece[shown - 1] == '\r')) shown--;
        // The piece counts as known when its text, without the line end, occurs anywhere in
        // known_failure: "Error: HTTP status 404" matches if the owner passed the failure text of
        // an earlier run with that error.
        const bool known = !loader->known_failure.empty() &&
                           loader->known_failure.find(std::string_view(piece, shown)) != std::string::npos;
        // The first piece sets the flag and each later one can only clear it, so a single unknown
        // piece makes the whole failure unknown. This must come before the append, because an
        // empty `failure` marks the first piece.
        loader->failure_known = (loader->failure.empty() || loader->failure_known) && known;
        loader->failure.append(piece, length);
        vexo_log_print_format(known ? VexoLogLevelDebug : VexoLogLevelError, kTag, "Error: %.*s",
                              static_cast<int>(shown), piece);
        if(loader->state_callback != nullptr) loader->state_callback(piece, loader->state_context);
    }
}

// Fixes the outcome: after this, a forced stop no longer sets stop_requested, so later readers of
// that flag agree on the result.
void finish_download(FetchLoader* loader) {
    std::lock_guard guard(loader->client_lock);
    loader->fetch_client = nullptr;
    loader->download_over = true;
}

FetchClient* start_client(FetchLoader* loader) {
    std::lock_guard guard(loader->client_lock);
    // Checked under the same lock that fetch_loader_forced_done holds while it sets the flag: a
    // stop either comes first and no client is made, or finds the client and stops it.
    if(loader->stop_requested) return nullptr;
    FetchClient* client = fetch_client_alloc();
    fetch_client_set_context(client, loader);
    fetch_client_set_callback_status(client, client_status);
    fetch_client_set_callback_error(client, client_error);
    fetch_client_set_callback_raw_data(client, client_raw_data);
    // Must be set before the run, since client_raw_data uses it from the client's thread as soon
    // as a write fails.
    loader->fetch_client = client;
    fetch_client_run(client, loader->url);
    return client;
}

void download(FetchLoader* loader) {
    FetchClient* client = start_client(loader);
    if(client == nullptr) {
        finish_download(loader);
        return;
    }
    // The client is asked first: once it is done no callback can add anything, so finding both
    // queues empty afterwards is final. Leaving earlier would lose the last error or report.
    while(!fetch_client_is_processing_done(client) || vexo_stream_buffer_bytes_available(loader->state_msg) > 0 ||
          vexo_message_queue_get_count(loader->status_queue) > 0) {
        pass_status(loader);
        pass_state(loader);
    }
    // Clears the shared pointer before the free, so a forced stop cannot reach a freed client.
    finish_download(loader);
    fetch_client_free(client);
}

int32_t loader_thread(void* context) {
    auto* loader = static_cast<FetchLoader*>(context);
    VEXO_LOG_D(kTag, "Start");
    // Goes directly to the callback and not through state_msg, so it neither enters `failure` nor
    // counts as an error.
    if(loader->state_callback != nullptr) loader->state_callback("Connecting to server...", loader->state_context);

    loader->file_save = fetch_file_save_alloc(loader->path);
    if(loader->file_save == nullptr) {
        VEXO_LOG_E(kTag, "Failed to open file %s", vexo_string_get_cstr(loader->path));
        loader->error = true;
        // No client was started, but the run's outcome is still fixed here, so a later stop does
        // not turn this failure into an abort.
        finish_download(loader);
    } else {
        download(loader);
        // An error can follow a fully written body: for a 404 the client delivers the error page
        // first and reports the status afterwards, so the file then holds that page and is
        // removed.
        if(loader->error || loader->stop_requested) {
            fetch_file_save_remove(loader->file_save);
            const bool known = !loader->failure.empty() && loader->failure_known;
            vexo_log_print_format(known ? VexoLogLevelDebug : VexoLogLevelError, kTag, "Error occurred during download");
        } else {
            VEXO_LOG_I(kTag, "File download complete to %s", vexo_string_get_cstr(loader->path));
        }
        fetch_file_save_free(loader->file_save);
        loader->file_save = nullptr;
    }
    VEXO_LOG_D(kTag, "Stopping thread");
    return 0;
}

// On "Init", once the thread has stopped. The loader stays busy until its done callback has
// returned, so an owner that waits for idle never frees what that callback still uses.
void loader_thread_state(VexoThread* thread, VexoThreadState state, void* context) {
    if(state != VexoThreadStateStopped) return;
    auto* loader = static_cast<FetchLoader*>(context);
    VEXO_LOG_D(kTag, "Stop");
    loader->thread = nullptr;
    vexo_thread_free(thread);
    // A stop outranks an error: a run that met both is reported as aborted.
    const FetchLoaderDoneStatus result = loader->stop_requested ? FetchLoaderDoneStatusAbort
                                         : loader->error        ? FetchLoaderDoneStatusFailure
                                                                : FetchLoaderDoneStatusSuccess;
    if(loader->done_callback != nullptr) loader->done_callback(result, loader->done_context);
    // Has to be the last use of the loader, because an owner waiting for idle may free it at once.
    vexo_semaphore_release(loader->is_processing_semaphore);
}

} // namespace

extern "C" {

FetchLoader* fetch_loader_alloc(void) {
    auto* loader = new(std::malloc(sizeof(FetchLoader))) FetchLoader{};
    loader->is_processing_semaphore = vexo_semaphore_alloc(1, 1);
    loader->url = vexo_string_alloc();
    loader->path = vexo_string_alloc();
    loader->status_queue = vexo_message_queue_alloc(kStatusQueueLength, sizeof(FetchClientStatus));
    loader->state_msg = vexo_stream_buffer_alloc(kStateBufferBytes, 1);
    return loader;
}

void fetch_loader_free(FetchLoader* loader) {
    vexo_check(loader != nullptr);
    vexo_check(is_idle(loader));
    vexo_semaphore_free(loader->is_processing_semaphore);
    vexo_string_free(loader->url);
    vexo_string_free(loader->path);
    vexo_message_queue_free(loader->status_queue);
    vexo_stream_buffer_free(loader->state_msg);
    loader->~FetchLoader();
    std::free(loader);
}

void fetch_loader_set_status_callback(FetchLoader* loader, FetchLoaderCallbackStatus callback, void* context) {
    vexo_check(loader != nullptr);
    loader->status_callback = callback;
    loader->status_context = context;
}

void fetch_loader_set_state_callback(FetchLoader* loader, FetchLoaderCallbackState callback, void* context) {
    vexo_check(loader != nullptr);
    loader->state_callback = callback;
    loader->state_context = context;
}

void fetch_loader_set_done_callback(FetchLoader* loader, FetchLoaderCallbackDone callback, void* context) {
    vexo_check(loader != nullptr);
    loader->done_callback = callback;
    loader->done_context = context;
}

void fetch_loader_set_known_failure(FetchLoader* loader, const char* failure) {
    vexo_check(loader != nullptr && is_idle(loader));
    // Kept across runs until it is set again; null or "" means that no failure is known.
    loader->known_failure = failure != nullptr ? failure : "";
}

const char* fetch_loader_get_failure(FetchLoader* loader) {
    vexo_check(loader != nullptr && is_idle(loader));
    // Points into the loader's own string, which the next fetch_loader_run clears.
    return loader->failure.c_str();
}

bool fetch_loader_run(FetchLoader* loader, const char* url, const char* path) {
    vexo_check(loader != nullptr && url != nullptr && path != nullptr);
    // Tries without waiting, so a second run during a busy one returns false and leaves the first
    // untouched.
    if(vexo_semaphore_acquire(loader->is_processing_semaphore, 0) != VexoStatusOk) {
        VEXO_LOG_W(kTag, "Fetch loader is already running");
        return false;
    }
    vexo_string_set_str(loader->url, url);
    vexo_string_set_str(loader->path, path);
    // From here to the thread's start no other thread works on the run, so the flags, texts and
    // queues of the last one are cleared now; a leftover error would fail the new download.
    loader->error = false;
    loader->stop_requested = false;
    loader->download_over = false;
    loader->failure.clear();
    loader->failure_known = false;
    vexo_message_queue_reset(loader->status_queue);
    vexo_stream_buffer_reset(loader->state_msg);
    loader->thread = vexo_thread_alloc_ex(kThreadName, kThreadStack, loader_thread, loader);
    vexo_thread_set_state_callback(loader->thread, loader_thread_state);
    vexo_thread_set_state_context(loader->thread, loader);
    vexo_thread_start(loader->thread);
    return true;
}

// Blocks until the done callback has returned, so it must not be called from the loader's own
// callbacks: the run could not finish while they wait here.
void fetch_loader_forced_done(FetchLoader* loader) {
    vexo_check(loader != nullptr);
    if(is_idle(loader)) return;
    {
        std::lock_guard guard(loader->client_lock);
        FetchClient* client = loader->fetch_client;
        const bool client_finished = client != nullptr && fetch_client_is_processing_done(client);
        // If the client has already ended, or the outcome is fixed, the stop changes nothing and
        // the run keeps its success or failure; the call then just waits for idle.
        if(!loader->download_over && !client_finished) {
            if(client != nullptr) fetch_client_forced_done(client);
            VEXO_LOG_I(kTag, "Waiting for fetch client to stop...");
            loader->stop_requested = true;
        }
    }
    for(uint32_t waited = 0; !is_idle(loader); waited += kStopStepMs) {
        // Logged once, after 50 steps of 100 ms; the wait itself goes on until the loader is idle.
        if(waited == kStopLimitMs) VEXO_LOG_E(kTag, "Timeout waiting for fetch loader to stop");
        VEXO_LOG_D(kTag, "Waiting stop...");
        vexo_delay_ms(kStopStepMs);
    }
}

} // extern "C"
