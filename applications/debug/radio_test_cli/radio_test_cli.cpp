/*
 * Joins a pipe to the co-processor's shell and turns what the shell prints into counters, with two
 * threads. The event loop thread allocates the pipe, hands one side to the shell client and copies
 * arriving bytes into a stream buffer; the worker takes them out, feeds them to the line reader
 * and calls the owner's callback. Sending goes straight from the owner's thread into the pipe.
 * Shutdown is a chain: the owner sets the stop flag and joins the worker, the worker stops and
 * joins the event loop thread, and only then is the shared record freed.
 */
#include "radio_test_cli.h"

#include "radio_test_cli_lines.h"

#include <cli_intercom.h>
#include <pipe.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>
#include <core/thread.h>

#include <atomic>
#include <cstring>

namespace {

constexpr size_t kThreadStackSize = 2048;
constexpr size_t kStreamSize = 1024;
constexpr size_t kPipeSize = 1024;
// Shell text moved from the pipe to the worker at one time.
constexpr size_t kChunk = 512;
constexpr uint32_t kEventStop = 1;
// The shell client publishes its record once the link is up.
constexpr uint32_t kRecordWaitMs = 1000;
constexpr uint32_t kWorkerPollMs = 100;
// A worker that stopped reading must not hold the event loop for ever.
constexpr uint32_t kStreamSendWaitMs = 1000;
constexpr uint32_t kStartPollMs = 10;

} // namespace

struct RadioTestCli {
    const RadioTestCliNames* names = nullptr;
    RadioTestCliUpdateCallback callback = nullptr;
    void* context = nullptr;
    CliIntercom* shell = nullptr;
    VexoStreamBuffer* stream = nullptr;
    VexoSemaphore* attach_done = nullptr;
    // Written by the event loop thread before it releases attach_done and read by the owner after
    // acquiring it; the semaphore orders the two, so this need not be atomic.
    bool attached = false;
    VexoEventLoop* loop = nullptr;
    PipeSide* pipe = nullptr;
    VexoThread* worker = nullptr;
    VexoThread* event_loop_thread = nullptr;
    std::atomic<bool> stop_worker{false};
    radio_test_cli::Stats stats;
};

namespace {

// Event loop thread. Moves at most kChunk bytes a call: with 600 waiting, 512 are taken and 88
// stay in the pipe.
void on_data(PipeSide* side, void* context) {
    auto* cli = static_cast<RadioTestCli*>(context);
    char chunk[kChunk];
    size_t available = pipe_bytes_available(side);
    if(available > sizeof(chunk)) available = sizeof(chunk);
    if(available == 0) return;
    const size_t size = pipe_receive(side, chunk, available);
    vexo_stream_buffer_send(cli->stream, chunk, size, kStreamSendWaitMs);
}

void on_custom(uint32_t events, void* context) {
    if(events & kEventStop) vexo_event_loop_stop(static_cast<RadioTestCli*>(context)->loop);
}

int32_t event_loop_body(void* context) {
    auto* cli = static_cast<RadioTestCli*>(context);
    cli->loop = vexo_event_loop_alloc();
    const PipeSideBundle bundle = pipe_alloc(kPipeSize, 1);
    cli->attached = cli_intercom_spawn(cli->shell, bundle.bobs_side, true) == CliIntercomSpawnStatusOk;
    // After a failed spawn both sides still belong to this thread, so it frees both. The semaphore
    // is released here too, because radio_test_cli_alloc waits for it without a limit.
    if(!cli->attached) {
        pipe_free(bundle.bobs_side);
        pipe_free(bundle.alices_side);
        vexo_event_loop_free(cli->loop);
        cli->loop = nullptr;
        vexo_semaphore_release(cli->attach_done);
        return 0;
    }
    cli->pipe = bundle.alices_side;
    pipe_attach_to_event_loop(cli->pipe, cli->loop);
    pipe_set_callback_context(cli->pipe, cli);
    pipe_set_data_arrived_callback(cli->pipe, on_data, VexoEventLoopEvent(0));
    vexo_event_loop_set_custom_event_callback(cli->loop, on_custom, cli);
    // Released only when the pipe and both callbacks are in place, so the owner cannot send, nor
    // the worker ask for a stop, before the loop can handle it.
    vexo_semaphore_release(cli->attach_done);

    VEXO_LOG_D(cli->names->tag, "Start event loop");
    // Runs until the worker stops it, even when the shell went away: the owner may still send
    // (into a broken pipe) until it frees the client.
    vexo_event_loop_run(cli->loop);
    VEXO_LOG_D(cli->names->tag, "Stopping event loop");
    pipe_detach_from_event_loop(cli->pipe);
    // Breaking the pipe detaches it from the shell, whose client frees the far side.
    pipe_free(cli->pipe);
    cli->pipe = nullptr;
    cli_intercom_join(cli->shell);
    vexo_event_loop_free(cli->loop);
    VEXO_LOG_D(cli->names->tag, "Stop event loop");
    return 0;
}

int32_t worker_body(void* context) {
    auto* cli = static_cast<RadioTestCli*>(context);
    VEXO_LOG_I(cli->names->tag, "Start");
    radio_test_cli::LineReader reader;
    char chunk[kChunk];
    // The flag is looked at between receives, so an idle worker notices it after about
    // kWorkerPollMs at the latest.
    while(!cli->stop_worker) {
        const size_t size = vexo_stream_buffer_receive(cli->stream, chunk, sizeof(chunk), kWorkerPollMs);
        // One callback per chunk, however many lines it completed; a chunk that only continues a
        // line causes none.
        if(size > 0 && reader.feed({chunk, size}, cli->stats) > 0 && cli->callback != nullptr) {
            cli->callback(cli->context);
        }
    }
    // The loop exists here, since the worker is started only after a successful attach. Joining
    // its thread before returning lets the owner wait for the worker alone.
    vexo_event_loop_set_custom_event(cli->loop, kEventStop);
    vexo_thread_join(cli->event_loop_thread);
    VEXO_LOG_I(cli->names->tag, "Stop");
    return 0;
}

// Used by a failed alloc and by the normal free. Both threads must have ended, as they work on the
// stream and the record itself.
void free_record(RadioTestCli* cli) {
    if(cli->event_loop_thread != nullptr) vexo_thread_free(cli->event_loop_thread);
    vexo_semaphore_free(cli->attach_done);
    vexo_stream_buffer_free(cli->stream);
    vexo_record_close(RECORD_CLI_INTERCOM);
    delete cli;
}

} // namespace

RadioTestCli* radio_test_cli_alloc(const RadioTestCliNames* names, RadioTestCliUpdateCallback callback, void* context) {
    auto* shell = static_cast<CliIntercom*>(vexo_record_open_timeout(RECORD_CLI_INTERCOM, kRecordWaitMs));
    if(shell == nullptr) return nullptr;
    auto* cli = new RadioTestCli();
    cli->names = names;
    cli->callback = callback;
    cli->context = context;
    cli->shell = shell;
    cli->stream = vexo_stream_buffer_alloc(kStreamSize, 1);
    cli->attach_done = vexo_semaphore_alloc(1, 0);
    cli->event_loop_thread = vexo_thread_alloc_ex(names->event_loop_name, kThreadStackSize, event_loop_body, cli);
    vexo_thread_start(cli->event_loop_thread);
    vexo_semaphore_acquire(cli->attach_done, VexoWaitForever);
    if(!cli->attached) {
        vexo_thread_join(cli->event_loop_thread);
        free_record(cli);
        return nullptr;
    }
    cli->worker = vexo_thread_alloc_ex(names->worker_name, kThreadStackSize, worker_body, cli);
    vexo_thread_start(cli->worker);
    return cli;
}

void radio_test_cli_free(RadioTestCli* cli) {
    cli->stop_worker = true;
    vexo_thread_join(cli->worker);
    vexo_thread_free(cli->worker);
    free_record(cli);
}

bool radio_test_cli_send(RadioTestCli* cli, const char* text) {
    const size_t length = std::strlen(text);
    return pipe_state(cli->pipe) == PipeStateOpen && pipe_send(cli->pipe, text, length) == length;
}

// Reads one atomic, so it may run while the worker counts; two calls are not a snapshot of one
// moment. `stat` is used as an index unchecked and must be below RadioTestCliStatCount.
int32_t radio_test_cli_get(RadioTestCli* cli, RadioTestCliStat stat) {
    return cli->stats.values[stat];
}

void radio_test_cli_clear(RadioTestCli* cli) {
    cli->stats.clear();
}

bool radio_test_cli_wait_started(RadioTestCli* cli, uint32_t timeout_ms) {
    // Time is counted in sleeps, not read from a clock. A timeout of 25 sleeps at 0, 10 and 20 and
    // gives up at 30; a timeout of 0 checks once without sleeping.
    for(uint32_t waited = 0; radio_test_cli_get(cli, RadioTestCliStatStartApp) == 0; waited += kStartPollMs) {
        if(waited >= timeout_ms) return false;
        vexo_delay_ms(kStartPollMs);
    }
    return true;
}
