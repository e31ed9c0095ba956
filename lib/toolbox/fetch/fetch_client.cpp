/*
 * Runs one download at a time on a thread of its own and reports through callbacks.
 * fetch_client_run takes the processing semaphore, resets the run's state and starts
 * download_thread, which drives the transfer functions until the transfer ends or times out. When
 * the thread has stopped, its state callback frees it and returns the semaphore, which makes the
 * client idle again. The other semaphore, done_poll_semaphore, tells the loop that the transfer is
 * finished.
 */
#include "fetch_client.h"

#include "fetch_client_private.h"

#include <network.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/record.h>

#include <cstdlib>
#include <new>

namespace {

using namespace fetch_client_internal;

constexpr const char* kThreadName = "FetchClient";
constexpr size_t kThreadStack = 8192;
constexpr const char* kNetworkRecord = "network";

// The signed difference survives the tick counter's wrap: with the deadline at 0x10 and the tick
// at 0xFFFFFFF0 it is -32, so 32 ticks remain.
bool deadline_passed(const FetchClient* client) {
    return static_cast<int32_t>(vexo_get_tick() - client->activity_deadline) >= 0;
}

// The tick may pass the deadline after deadline_passed was checked, so a negative rest becomes 0
// instead of a huge unsigned wait.
uint32_t until_deadline(const FetchClient* client) {
    const int32_t left = static_cast<int32_t>(client->activity_deadline - vexo_get_tick());
    return left <= 0 ? 0 : static_cast<uint32_t>(left);
}

int32_t download_thread(void* context) {
    auto* client = static_cast<FetchClient*>(context);
    // Takes the count present since allocation, so that the loop's acquire succeeds only after a
    // release. A later run waits here until the semaphore has been given back.
    vexo_check(vexo_semaphore_acquire(client->done_poll_semaphore, VexoWaitForever) == VexoStatusOk);
    vexo_record_open(kNetworkRecord);
    network_init_current_thread(nullptr);

    arm_deadline(client);
    if(transfer_start(client)) {
        for(;;) {
            // Tested before the deadline, so a transfer that finishes at the last moment is not
            // reported as timed out.
            if(vexo_semaphore_acquire(client->done_poll_semaphore, 0) == VexoStatusOk) break;
            if(deadline_passed(client)) {
                report_error(client, "Inactivity timeout");
                break;
            }
            if(client->exit) {
                // Abandoning does not leave the loop by itself; the semaphore or the deadline
                // does, so this call can be repeated while exit is set.
                transfer_abandon(client);
                continue;
            }
            const uint32_t wait_ms = until_deadline(client);
            transfer_poll(client, wait_ms < kPollMs ? wait_ms : kPollMs);
            vexo_thread_yield();
        }
    }
    transfer_end(client);

    network_deinit_current_thread(nullptr);
    vexo_record_close(kNetworkRecord);
    return 0;
}

// Runs on "Init" once the thread has stopped. The client may be freed as soon as the processing
// semaphore is back, so nothing touches it afterwards.
void download_thread_state(VexoThread* thread, VexoThreadState state, void* context) {
    if(state != VexoThreadStateStopped) return;
    auto* client = static_cast<FetchClient*>(context);
    VexoSemaphore* processing = client->is_processing_semaphore;
    client->thread = nullptr;
    vexo_thread_free(thread);
    vexo_semaphore_release(processing);
}

} // namespace

namespace fetch_client_internal {

void report_error(FetchClient* client, const char* text) {
    if(client->error_callback != nullptr) client->error_callback(text, client->context);
}

void arm_deadline(FetchClient* client) {
    client->activity_deadline = vexo_get_tick() + kInactivityMs;
}

} // namespace fetch_client_internal

extern "C" {

FetchClient* fetch_client_alloc(void) {
    // Constructed in malloc memory, which is why fetch_client_free calls the destructor by hand
    // and then std::free.
    auto* client = new(std::malloc(sizeof(FetchClient))) FetchClient{};
    client->done_poll_semaphore = vexo_semaphore_alloc(1, 1);
    client->is_processing_semaphore = vexo_semaphore_alloc(1, 1);
    client->url = vexo_string_alloc();
    return client;
}

void fetch_client_free(FetchClient* client) {
    vexo_check(client != nullptr);
    vexo_check(fetch_client_is_processing_done(client));
    vexo_semaphore_free(client->done_poll_semaphore);
    vexo_semaphore_free(client->is_processing_semaphore);
    vexo_string_free(client->url);
    client->~FetchClient();
    std::free(client);
}

void fetch_client_set_context(FetchClient* client, void* context) {
    vexo_check(client != nullptr);
    client->context = context;
}

void fetch_client_set_callback_raw_data(FetchClient* client, FetchClientCallbackRawData callback) {
    vexo_check(client != nullptr);
    client->raw_data_callback = callback;
}

void fetch_client_set_callback_header(FetchClient* client, FetchClientCallbackHeader callback) {
    vexo_check(client != nullptr);
    client->header_callback = callback;
}

void fetch_client_set_callback_error(FetchClient* client, FetchClientCallbackError callback) {
    vexo_check(client != nullptr);
    client->error_callback = callback;
}

void fetch_client_set_callback_status(FetchClient* client, FetchClientCallbackStatus callback) {
    vexo_check(client != nullptr);
    client->status_callback = callback;
}

void fetch_client_run(FetchClient* client, VexoString* url) {
    vexo_check(client != nullptr && url != nullptr);
    // A zero wait: starting a second run while one is active fails the check instead of queuing.
    vexo_check(vexo_semaphore_acquire(client->is_processing_semaphore, 0) == VexoStatusOk);
    vexo_string_set(client->url, url);
    client->exit = false;
    client->status = FetchClientStatus{};
    client->delta_received_bytes = 0;
    client->count_receive_packets = 0;
    client->thread = vexo_thread_alloc_ex(kThreadName, kThreadStack, download_thread, client);
    // Set before the start, or a quick thread could stop unnoticed and the processing semaphore
    // would never come back.
    vexo_thread_set_state_callback(client->thread, download_thread_state);
    vexo_thread_set_state_context(client->thread, client);
    vexo_thread_start(client->thread);
}

bool fetch_client_is_processing_done(FetchClient* client) {
    vexo_check(client != nullptr);
    return vexo_semaphore_get_count(client->is_processing_semaphore) == 1;
}

void fetch_client_forced_done(FetchClient* client) {
    vexo_check(client != nullptr);
    if(fetch_client_is_processing_done(client)) return;
    // The flag goes first so that the loop finds it set once transfer_wake has been called.
    // Nothing here waits for the end; fetch_client_is_processing_done tells when it has come.
    client->exit = true;
    transfer_wake(client);
}

} // extern "C"
