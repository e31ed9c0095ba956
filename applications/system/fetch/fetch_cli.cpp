/*
 * Carries one download from the client's callbacks to the console or a file. Head, body and error
 * lines pass through a byte stream and progress through a message queue, and follow() empties both
 * until the client is done. fetch_url() picks the callbacks: with a path the body goes straight to
 * the file and only progress and errors reach the console. The outcome is the `error` flag, read
 * once follow() has returned.
 */
#include "fetch_cli.h"

#include <toolbox/fetch/fetch_file_save.h>

#include <core/check.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/stream_buffer.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

struct Fetch {
    // Console bytes in order of arrival. When saving to a file it carries error lines only.
    VexoStreamBuffer* buffer_rx;
    FetchClient* fetch_client;
    VexoMessageQueue* status_queue;
    // Null when the response goes to the console.
    FetchFileSave* file_save;
    // Atomic because both the client's thread (error callback) and the command's thread (broken
    // pipe) set it.
    std::atomic<bool> error;
};

namespace {

constexpr const char* kTag = "Fetch";
constexpr size_t kBufferBytes = 4096;
constexpr uint32_t kStatusQueueLength = 10;
// Also the pace of the spinner: one step per empty wait, so its four signs take about 0.8 s.
constexpr VexoWait kStatusWaitMs = 200;
constexpr size_t kDrainBytes = 256;
// Totals up to this show in bytes, larger ones in whole kB: 2048 shows as "2048B", 3000 as "2kB".
constexpr size_t kBytesUnitLimit = 2048;
constexpr size_t kBarWidth = 20;
constexpr char kSpinner[] = {'|', '/', '-', '\\'};

Fetch* fetch_of(void* context) {
    vexo_check(context != nullptr);
    return static_cast<Fetch*>(context);
}

void send_all(Fetch* fetch, const void* data, size_t size) {
    vexo_stream_buffer_send(fetch->buffer_rx, data, size, VexoWaitForever);
}

void print_progress(const FetchClientStatus& status) {
    const double speed_kb = status.speed_bytes_per_sec / 1024.0;
    // A total of zero leaves no percentage to work out and would divide by zero below, so only
    // speed and amount are shown.
    if(status.total_download_size == 0) {
        std::printf("\033[42m\033[30m\rDownloaded: \033[0m%8.2fkB/s, Total: %zukB        ", speed_kb,
                    status.received_download_size / 1024);
        return;
    }
    const size_t received = status.received_download_size;
    const size_t total = status.total_download_size;
    const bool in_bytes = total <= kBytesUnitLimit;
    const char* unit = in_bytes ? "B" : "kB";
    std::printf("\033[42m\033[30m\rDownloaded: [%3d%%]\033[0m [", static_cast<int>(received * 100 / total));
    // Integer arithmetic rounds down: 512 of 2048 bytes gives 25% and 512 * 20 / 2048 = 5 filled
    // cells.
    const size_t filled = received * kBarWidth / total;
    for(size_t i = 0; i < kBarWidth; i++) std::putchar(i < filled ? '=' : ' ');
    std::printf("] %8.2f kB/s, %zu%s/%zu%s        ", speed_kb, in_bytes ? received : received / 1024, unit,
                in_bytes ? total : total / 1024, unit);
}

void print_bytes(const uint8_t* data, size_t size) {
    for(size_t i = 0; i < size; i++) {
        const uint8_t byte = data[i];
        // The escape byte 0x1B lies above the limit and passes unchanged, which the colour codes
        // of the error lines rely on.
        if(byte > 0x0F || byte == '\n' || byte == '\r') {
            std::putchar(byte);
        } else {
            std::printf(" [%02x] ", byte);
        }
    }
    std::fflush(stdout);
}

Fetch* fetch_alloc() {
    // Placement new runs the constructor of the atomic member on malloc'd memory and zeroes the
    // rest. That is why fetch_free() calls the destructor and std::free() instead of delete.
    auto* fetch = new(std::malloc(sizeof(Fetch))) Fetch{};
    fetch->buffer_rx = vexo_stream_buffer_alloc(kBufferBytes, 1);
    fetch->status_queue = vexo_message_queue_alloc(kStatusQueueLength, sizeof(FetchClientStatus));
    fetch->fetch_client = fetch_client_alloc();
    fetch_client_set_context(fetch->fetch_client, fetch);
    return fetch;
}

void fetch_free(Fetch* fetch) {
    // The client goes first, since its callbacks write into the buffer and the queue freed next.
    // The file saver is not freed here: fetch_url() does that.
    fetch_client_free(fetch->fetch_client);
    vexo_stream_buffer_free(fetch->buffer_rx);
    vexo_message_queue_free(fetch->status_queue);
    fetch->~Fetch();
    std::free(fetch);
}

// Shows what arrives until the download has ended and everything was shown.
void follow(Fetch* fetch, PipeSide* pipe) {
    bool waiting = true;
    size_t spinner = 0;
    bool stopping = false;
    // The client's state is tested before the two queues, so whatever it queued before it was
    // done, such as a last error line, is still found and printed.
    while(!fetch_client_is_processing_done(fetch->fetch_client) ||
          vexo_stream_buffer_bytes_available(fetch->buffer_rx) > 0 ||
          vexo_message_queue_get_count(fetch->status_queue) > 0) {
        // Nobody reads any more: the download is of no use to anyone, and a file cut short by
        // the stop is not kept.
        if(!stopping && pipe != nullptr && pipe_state(pipe) == PipeStateBroken) {
            // `stopping` makes this happen once. The loop goes on draining afterwards, because a
            // callback waiting for room would otherwise keep the client's thread stuck.
            stopping = true;
            fetch->error = true;
            fetch_client_forced_done(fetch->fetch_client);
        }
        FetchClientStatus status;
        // Without a path no status callback is set, so this wait times out and the pass moves on
        // to the stream.
        if(vexo_message_queue_get(fetch->status_queue, &status, kStatusWaitMs) == VexoStatusOk) {
            print_progress(status);
            std::fflush(stdout);
            waiting = false;
        } else if(vexo_stream_buffer_bytes_available(fetch->buffer_rx) == 0) {
            // The spinner turns only until the first output. `waiting` is never set again, so a
            // later pause leaves the shown text alone.
            if(waiting) {
                std::printf("\rWaiting... %c", kSpinner[spinner]);
                std::fflush(stdout);
                spinner = (spinner + 1) % sizeof(kSpinner);
            }
        } else {
            if(waiting) {
                std::printf("\r                      \r");
                waiting = false;
            }
            uint8_t data[kDrainBytes];
            size_t count = 0;
            // A zero timeout takes only what is there, in pieces of up to 256 bytes, and ends the
            // loop once the stream is empty.
            while((count = vexo_stream_buffer_receive(fetch->buffer_rx, data, sizeof(data), 0)) > 0) {
                print_bytes(data, count);
            }
        }
    }
    std::printf("\r\n");
}

} // namespace

extern "C" {

void fetch_client_callback_header(uint8_t* data, size_t size, void* context) {
    send_all(fetch_of(context), data, size);
}

void fetch_client_callback_raw_data(uint8_t* data, size_t size, void* context) {
    send_all(fetch_of(context), data, size);
}

void fetch_client_callback_file_write_data(uint8_t* data, size_t size, void* context) {
    Fetch* fetch = fetch_of(context);
    // fetch_url() installs this callback only after the file is open, so a null here is a
    // programming error.
    vexo_check(fetch->file_save != nullptr);
    if(size == 0) {
        VEXO_LOG_W(kTag, "No data received for file write");
        return;
    }
    if(!fetch_file_save_write(fetch->file_save, data, size)) {
        // The file would have a hole: the download ends as a failure.
        fetch_client_callback_error(fetch_file_save_get_error(fetch->file_save), fetch);
        fetch_client_forced_done(fetch->fetch_client);
    }
}

void fetch_client_callback_status(FetchClientStatus status, void* context) {
    vexo_message_queue_put(fetch_of(context)->status_queue, &status, VexoWaitForever);
}

void fetch_client_callback_error(const char* text, void* context) {
    Fetch* fetch = fetch_of(context);
    VexoString* line = vexo_string_alloc_printf("\033[31mError: \033[0m%s\r\n", text);
    // Sent through the same stream as the data, so the line shows after the bytes that came before
    // it.
    send_all(fetch, vexo_string_get_cstr(line), vexo_string_size(line));
    vexo_string_free(line);
    fetch->error = true;
}

void fetch_command_print_usage(void) {
    std::printf("Usage:\r\n");
    std::printf("\tfetch <url> [path]\t : url - http[s]://example.com[:port], path - /ext or /bkp /local file path to "
                "save response\r\n");
}

bool fetch_url(PipeSide* pipe, VexoString* url, VexoString* args, void* context) {
    (void)context;
    if(vexo_string_search_str(url, "://", 0) == VEXO_STRING_FAILURE) {
        VexoString* full = vexo_string_alloc_printf("http://%s", vexo_string_get_cstr(url));
        vexo_string_set(url, full);
        vexo_string_free(full);
    }
    VexoString* path = vexo_string_alloc();
    // fetch_command() has already taken the address off `args`, so the next word, if there is one,
    // is the path.
    const bool to_file = args_read_string_and_trim(args, path);
    Fetch* fetch = fetch_alloc();

    if(to_file) {
        // Opened before the client runs, so a path that cannot be opened fails without any
        // download.
        fetch->file_save = fetch_file_save_alloc(path);
        if(fetch->file_save == nullptr) {
            std::printf("\033[31mError: Failed to open file %s\r\n\033[0m", vexo_string_get_cstr(path));
            fetch_free(fetch);
            vexo_string_free(path);
            return false;
        }
        // No header callback is set here, which keeps the response head out of the file.
        fetch_client_set_callback_raw_data(fetch->fetch_client, fetch_client_callback_file_write_data);
        fetch_client_set_callback_status(fetch->fetch_client, fetch_client_callback_status);
    } else {
        fetch_client_set_callback_raw_data(fetch->fetch_client, fetch_client_callback_raw_data);
        fetch_client_set_callback_header(fetch->fetch_client, fetch_client_callback_header);
    }
    fetch_client_set_callback_error(fetch->fetch_client, fetch_client_callback_error);

    fetch_client_run(fetch->fetch_client, url);
    // Has to follow the start directly: the callbacks block once the buffer or the queue is full,
    // and only this loop empties them.
    follow(fetch, pipe);

    const bool ok = !fetch->error;
    if(to_file) {
        if(!ok) {
            // Removing needs the saver, so it comes before the free below.
            fetch_file_save_remove(fetch->file_save);
            std::printf("\33[31mError: Failed to save file to %s\r\n\33[0m", vexo_string_get_cstr(path));
        } else {
            std::printf("\033[32mFile successfully saved to %s\r\n\033[0m", vexo_string_get_cstr(path));
        }
        fetch_file_save_free(fetch->file_save);
    }
    fetch_free(fetch);
    vexo_string_free(path);
    return ok;
}

void fetch_command(PipeSide* pipe, VexoString* args, void* context) {
    VexoString* url = vexo_string_alloc();
    if(!args_read_string_and_trim(args, url)) {
        fetch_command_print_usage();
    } else {
        // The result is not needed here: fetch_url() has already shown any error on the console.
        fetch_url(pipe, url, args, context);
    }
    vexo_string_free(url);
}

} // extern "C"
