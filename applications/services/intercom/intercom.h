#pragma once

/*
 * The co-processor link: eleven logical channels multiplexed over one serial port (USART1,
 * 11,250,000 baud, RTS/CTS) in fixed 1024-byte frames, each with a 16-bit check, plus the
 * link's bring-up (co-processor reset, presence on the flow-control line, commit-text echo),
 * ChannelReady announcements and a heartbeat every 5000 ms.
 *
 * The service thread "IntercomSrv" owns the link and starts every transmission; "IntercomRxSrv"
 * receives frames and runs every channel callback; "IntercomHeartbeatSrv" sends the heartbeat.
 * Clients open the record "intercom", open their channel and send from any thread. Payloads are
 * the channel users' business: this module neither interprets nor reassembles them.
 *
 * Once the link fails (bring-up, a corrupt frame, a frame that could not leave within 1000 ms)
 * it stays failed until the next boot; clients watch the status through intercom_get_state.
 */

#include <core/state.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INTERCOM_RECORD "intercom"

typedef enum {
    IntercomChannelIdInput = 0,
    IntercomChannelIdWifiControl = 1,
    IntercomChannelIdWifiData = 2,
    IntercomChannelIdStatusLights = 3,
    IntercomChannelIdCli = 4,
    IntercomChannelIdBle = 5,
    IntercomChannelIdCryptoBackup = 6,
    IntercomChannelIdTlsCrypto = 7,
    IntercomChannelIdMatter = 8,
    IntercomChannelIdSlInfo = 9,
    IntercomChannelIdDebug = 10,
    /** Count of channels; on the wire it marks a meta frame. */
    IntercomChannelIdMax = 11,
} IntercomChannelId;

/** One byte, the value of the link's observable state. The error values are final. */
typedef enum {
    IntercomStatusOk = 0,
    IntercomStatusUnknown = 1,
    IntercomStatusErrorSync = 2,
    IntercomStatusErrorFraming = 3,
    IntercomStatusErrorTimeout = 4,
} IntercomStatus;

typedef struct Intercom Intercom;
typedef struct IntercomChannel IntercomChannel;

/** One frame's payload (0..1019 bytes), on the receive thread; `data` is valid only during the
 * call. Must be short: the next frame is received only after it returns. */
typedef void (*IntercomRxCallback)(const void* data, size_t data_size, void* context);

/** The service's entry: creates the link, publishes the record and runs for ever. */
int32_t intercom_srv(void* context);

/** Creates the link on the calling thread (which then runs its loop): acquires USART1, starts
 * the bring-up and publishes the record "intercom". */
Intercom* intercom_alloc(void);
/** Runs the link's loop on the thread that created it; returns never. */
void intercom_run(Intercom* instance);

/** Stores the callback (replacing an earlier one) and announces the channel to the
 * co-processor. Blocks while the link status is Unknown; once the link has failed it returns
 * at once without announcing. An id above 10 stops the system. Any thread. */
IntercomChannel* intercom_channel_open(
    Intercom* instance, IntercomChannelId channel_id, IntercomRxCallback callback, void* context);

/** Sends `data` in frames of at most 1019 bytes once the co-processor announced the channel,
 * within `timeout` milliseconds in all. Returns the bytes taken: fewer than `data_size` means
 * the deadline passed (0 when the channel was never announced). Frames of other senders may
 * come between the frames of one call. Null arguments or size 0 stop the system. Any thread. */
size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t timeout);

/** The link's status as a one-byte IntercomStatus state; owned by the link. */
VexoState* intercom_get_state(const Intercom* instance);

#ifdef __cplusplus
}
#endif
