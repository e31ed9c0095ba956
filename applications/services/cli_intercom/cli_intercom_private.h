#pragma once

// The shell client's internals, shared by its file and its tests.

#include "cli_intercom.h"

#include <intercom.h>

#include <cli.h>
#include <core/api_lock.h>
#include <core/event_loop.h>
#include <core/mutex.h>
#include <core/semaphore.h>
#include <core/state.h>
#include <core/stream_buffer.h>
#include <core/thread.h>

#include <atomic>
#include <stdint.h>

#define CLI_INTERCOM_TAG "CliIntercom"
#define CLI_INTERCOM_QUEUE_LENGTH 4u
#define CLI_INTERCOM_RX_STREAM_SIZE 4096u
#define CLI_INTERCOM_TEXT_MAX 63u
#define CLI_INTERCOM_TO_PIPE_MAX 126u
#define CLI_INTERCOM_SPAWN_TIMEOUT_MS 100u
#define CLI_INTERCOM_DISCONNECT_TIMEOUT_MS 100u
#define CLI_INTERCOM_DATA_TIMEOUT_MS 2000u
/** Longest the link's receive thread waits for room for the shell's output. */
#define CLI_INTERCOM_RX_WAIT_MS 1000u
#define CLI_INTERCOM_TX_WAKE_MS 100u
#define CLI_INTERCOM_TX_STACK_SIZE 1024u
/** Custom event of the loop: the attached pipe's owner finished sending and all of it was sent. */
#define CLI_INTERCOM_EVENT_INPUT_ENDED 1u

/** Bits 7-6 of the status byte; bits 5-0 hold the payload length. */
typedef enum {
    CliIntercomMessageTypeSpawn = 0,
    CliIntercomMessageTypeDisconnect = 1,
    CliIntercomMessageTypeData = 2,
} CliIntercomMessageType;

typedef enum {
    CliIntercomInternalEventTypeProtocolSpawn = 0,
    CliIntercomInternalEventTypeProtocolDisconnect = 1,
    CliIntercomInternalEventTypeApiSpawn = 2,
    CliIntercomInternalEventTypeApiJoin = 3,
    CliIntercomInternalEventTypeIntercomDesync = 4,
} CliIntercomInternalEventType;

typedef struct {
    CliIntercomInternalEventType type;
    VexoApiLock api_lock;
    PipeSide* pipe;
    CliIntercomSpawnStatus* spawn_status;
    bool close_pipe_on_detach;
} CliIntercomInternalEvent;

/** What the client counted instead of acting on it; any thread reads them. */
typedef struct {
    uint32_t output_without_pipe;  /* Data messages while no pipe was attached */
    uint32_t output_dropped;       /* Data messages that found no room in time */
    uint32_t malformed;            /* length against status byte, type 3, payload on Spawn or Disconnect, empty Data */
    uint32_t peer_spawns;          /* Spawns the co-processor sent (not supported) */
    uint32_t idle_disconnects;     /* Disconnects while no pipe was attached */
    uint32_t events_dropped;       /* protocol and desync events that found the queue full */
} CliIntercomCounters;

struct CliIntercom {
    IntercomChannel* intercom_ch;
    CliRegistry* registry;
    VexoMessageQueue* msg_queue;
    VexoStreamBuffer* intercom_rx_stream;
    VexoEventLoop* event_loop;
    PipeSide* own_pipe;
    bool close_pipe_on_detach;
    VexoThread* tx_thread;
    VexoSemaphore* tx_data_available;
    std::atomic<bool> tx_shutdown;
    VexoEventFlag* join_lock;

    Intercom* intercom;
    VexoStateSub* link_subscription;
    // The receive thread's view of the attachment: it checks and writes the stream buffer under
    // the mutex, so a detach never leaves output of the old attachment behind for the next.
    VexoMutex* rx_mutex;
    bool rx_attached;
    bool rx_stalled;     // a wait for room ran out; no more waiting until room is there again
    bool rx_stall_logged;
    std::atomic<uint32_t> output_without_pipe;
    std::atomic<uint32_t> output_dropped;
    std::atomic<uint32_t> malformed;
    std::atomic<uint32_t> peer_spawns;
    std::atomic<uint32_t> idle_disconnects;
    std::atomic<uint32_t> events_dropped;
};

/** Creates the client on the calling thread (which then runs its loop): opens "cli", "intercom"
 * and the shell channel (waiting for the link), publishes "cli_intercom". */
CliIntercom* cli_intercom_alloc(void);
/** Runs the client's loop on the thread that created it; returns never. */
void cli_intercom_run(CliIntercom* instance);
CliIntercomCounters cli_intercom_get_counters(CliIntercom* instance);
