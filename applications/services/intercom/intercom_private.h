#pragma once

// The link's internals, shared by its files and its tests.

#include "intercom.h"

#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/semaphore.h>
#include <core/state.h>
#include <core/thread.h>
#include <vexo_hal_serial.h>

#include <atomic>
#include <stddef.h>
#include <stdint.h>

#define INTERCOM_FRAME_SIZE 1024u
#define INTERCOM_FRAME_DATA_SIZE 1019u
#define INTERCOM_TX_TIMEOUT_MS 1000u
#define INTERCOM_SYNC_BUDGET_MS 2000u
#define INTERCOM_PRESENCE_THRESHOLD 9
#define INTERCOM_HEARTBEAT_PERIOD_MS 5000u
/** Once the link is up CTS is sampled this often from a change of its level until it settles
 * (low while present, high while absent); high for INTERCOM_PRESENCE_LOST_SAMPLES samples in a
 * row is a lost presence (flow control never holds it that long). */
#define INTERCOM_PRESENCE_SAMPLE_MS 10u
#define INTERCOM_PRESENCE_LOST_SAMPLES 3
#define INTERCOM_BAUD_RATE 11250000u

typedef struct __attribute__((packed)) {
    uint8_t channel_id;
    uint16_t data_size;
    uint8_t data[INTERCOM_FRAME_DATA_SIZE];
    uint16_t check;
} IntercomFrame;

static_assert(sizeof(IntercomFrame) == INTERCOM_FRAME_SIZE, "a frame is 1024 bytes on the wire");

typedef enum {
    IntercomMetaFrameTypeChannelReady = 0,
    IntercomMetaFrameTypeHeartbeat = 1,
    IntercomMetaFrameTypeMax = 2,
} IntercomMetaFrameType;

typedef struct __attribute__((packed)) {
    uint8_t type;
    uint8_t channel_id;
} IntercomMetaFrame;

#define IntercomChannelFlagReady 1u

#define IntercomCustomEventStatusChanged 1u
#define IntercomCustomEventFrameSent 2u
#define IntercomCustomEventDataAvailable 4u
#define IntercomCustomEventPeerReset 8u
#define IntercomCustomEventCtsChanged 16u

#define IntercomRxThreadFlagFrameReceived 1u
#define IntercomRxThreadFlagErrorOccurred 2u
#define IntercomRxThreadFlagResume 4u

#define IntercomHeartbeatFlagAnnounce 1u

struct IntercomChannel {
    Intercom* owner;
    VexoEventFlag* flags;
    IntercomRxCallback rx_callback;
    void* rx_callback_context;
};

struct Intercom {
    VexoEventLoop* event_loop;
    VexoSemaphore* tx_semaphore;
    VexoEventLoopTimer* tx_timer;
    VexoHalSerialHandle* serial;
    VexoState* state;
    IntercomChannel channels[IntercomChannelIdMax];
    IntercomFrame tx_frame;
    IntercomFrame rx_frame;
    // Set once the link failed: whoever then takes the transmit slot passes it on and gives up,
    // so no sender waits for a slot that will never come back.
    std::atomic<bool> failed;
    VexoThread* rx_thread;
    VexoThread* heartbeat_thread;
    // A reset of the co-processor after the link came up takes it through bring-up again; the
    // status shows ErrorSync meanwhile, and stays there until the next reset if that fails.
    std::atomic<bool> recovering;
    std::atomic<bool> bringing_up; // the bring-up's own reset is no news
    std::atomic<bool> peer_in_bootloader;
    bool operating;        // receive and heartbeat threads started; service thread only
    bool frame_in_flight;  // handed to the DMA, its completion not yet seen; service thread only
    VexoSemaphore* rx_parked;
    // A co-processor that resets by itself shows it only on the flow-control line: its RTS
    // (our CTS) goes away and comes back. Service thread only.
    VexoEventLoopTimer* presence_timer;
    bool presence_sampling;
    int absent_samples;
    int present_samples;
    bool presence_lost;
    std::atomic<uint16_t> opened; // channels announced by this side, re-announced after a reset
};

/** Log names of the channels, by id. */
extern const char* const intercom_channel_names[IntercomChannelIdMax];

/** The 16-bit check over the channel id, both size bytes and the counted payload. */
uint16_t intercom_frame_get_checksum(const IntercomFrame* frame);
/** Fills the frame: id, min(size, 1019) bytes, zeros after them, the check. Returns the count. */
size_t intercom_build_frame(IntercomFrame* frame, uint8_t channel_id, const void* data, size_t data_size);
/** Size below 1020 and the stored check matches. */
bool intercom_frame_is_valid(const IntercomFrame* frame);
/** The dump of a corrupt frame for the log: header, size and check; the payload only when
 * `with_payload` (the debug flag) and never for the crypto-backup and TLS-crypto channels.
 * Writes into `out` (at least 4096 bytes) and returns the length. */
size_t intercom_format_frame_dump(const IntercomFrame* frame, bool with_payload, char* out, size_t capacity);
void intercom_dump_frame(const IntercomFrame* frame);

/** The presence counter's next value for one CTS sample (low = present); `detected` when the
 * sum went above the threshold. */
int intercom_presence_step(int counter, bool cts_low, bool* detected);
/** Reset, presence and handshake; true when the link may start counting frames. */
bool intercom_startup_sequence(Intercom* instance);
bool intercom_sync_serial(VexoHalSerialHandle* serial);

/** Takes the transmit slot within `timeout_ticks`, builds the frame and asks the service to
 * send it. Returns the bytes taken, 0 when the slot did not come (or the link failed). */
size_t intercom_tx_internal(
    Intercom* instance, uint8_t channel_id, const void* data, size_t data_size, uint32_t timeout_ticks);

bool intercom_meta_send_frame(Intercom* instance, const IntercomMetaFrame* frame);
bool intercom_meta_activate_channel(Intercom* instance, IntercomChannelId channel_id);
bool intercom_meta_send_heartbeat(Intercom* instance);
void intercom_meta_process_frame(Intercom* instance, const IntercomFrame* frame);
void intercom_meta_start_heartbeat(Intercom* instance);

IntercomStatus intercom_get_status(const Intercom* instance);
