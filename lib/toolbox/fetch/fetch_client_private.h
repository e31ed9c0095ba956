#pragma once

// The client's record and the seam between its thread (fetch_client.cpp) and the transfer over
// libcurl (fetch_client_transfer.cpp). Not for use outside the client's own files.

#include "fetch_ca_bundle.h"
#include "fetch_client.h"

#include <core/semaphore.h>
#include <core/thread.h>

#include <curl/curl.h>

#include <atomic>
#include <mutex>

struct FetchClient {
    VexoThread* thread;
    // Taken by the download thread at its start; given back by whoever ends the transfer.
    VexoSemaphore* done_poll_semaphore;
    // Binary; taken from fetch_client_run until the thread has ended.
    VexoSemaphore* is_processing_semaphore;
    VexoString* url;
    FetchClientStatus status;
    // Ticks at the last status report (the speed's stretch) and when the body began.
    uint32_t started_raw_ticks;
    uint32_t started_download_ticks;
    size_t delta_received_bytes;
    uint32_t count_receive_packets;
    // The inactivity deadline, in ticks.
    uint32_t activity_deadline;
    std::atomic<bool> exit;

    // The transfer; the lock guards the multi handle against the wake-up of a forced stop.
    std::mutex transfer_lock;
    CURLM* mgr;
    CURL* connection;
    // The card's certificates for an https transfer, parsed before it starts.
    FetchCaBundle* ca_bundle;
    // The response head as it arrives (kHeadMaxBytes, allocated for the transfer).
    char* head;
    size_t head_size;
    bool raw_mode;
    long http_status;
    // The error the transfer's own callbacks met (a head too large), reported at its end.
    const char* local_error;
    char error_buffer[256];

    FetchClientCallbackRawData raw_data_callback;
    FetchClientCallbackHeader header_callback;
    FetchClientCallbackError error_callback;
    FetchClientCallbackStatus status_callback;
    void* context;
};

namespace fetch_client_internal {

constexpr uint32_t kInactivityMs = 5000;
constexpr uint32_t kPollMs = 1000;

void report_error(FetchClient* client, const char* text);
void arm_deadline(FetchClient* client);

// Sets up the transfer of client->url. False when it cannot even start (the reason went to the
// error callback); the caller still calls transfer_end.
bool transfer_start(FetchClient* client);
// Drives the transfer for up to `wait_ms`; when it ends, reports and gives back the done
// semaphore.
void transfer_poll(FetchClient* client, uint32_t wait_ms);
// A forced stop: the report a closing connection makes, then the done semaphore.
void transfer_abandon(FetchClient* client);
// Closes the connection and frees what the transfer holds.
void transfer_end(FetchClient* client);
// Wakes transfer_poll from another thread.
void transfer_wake(FetchClient* client);

} // namespace fetch_client_internal
