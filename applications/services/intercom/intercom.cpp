// The link service: its loop, the transmit path with its watchdog, and the receive thread.

#include "intercom_private.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <vexo_hal_nvm.h>
#include <vexo_hal_power.h>
#include <vexo_hal_serial_control.h>

#include <algorithm>
#include <array>

namespace {

// Runs the link to the co-processor around one event loop, which alone starts frames and changes
// the port once the link is up. A sender takes the single transmit slot, fills tx_frame and posts
// an event; the loop starts the transfer with a watchdog and gives the slot back on completion. A
// receive thread checks and delivers one frame at a time. Status changes come back to the loop as
// events, which start operation or stop the service. A reset of the peer parks the receive thread,
// rebuilds the port and repeats the handshake.
constexpr const char* kTag = "Intercom";
constexpr const char* kChannelTag = "IntercomChannel";
constexpr uint32_t kRxStackSize = 2048;

void set_status(Intercom* instance, IntercomStatus status) {
    // The state holds a single byte, so the enum is narrowed before its address is passed.
    const uint8_t value = status;
    vexo_state_set(instance->state, &value);
}

// Carries no status along: the loop reads the current one when it handles the event, so of two
// quick changes it may act on the later one alone.
void on_status_changed(const void*, void* context) {
    auto* instance = static_cast<Intercom*>(context);
    vexo_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventStatusChanged);
}

// Leaves the slot to the loop, which has to check first whether the completion still belongs to a
// frame in flight.
void on_tx_complete(VexoHalSerialHandle*, VexoHalSerialTxEvent event, void* context) {
    if (event == VexoHalSerialTxEventComplete) {
        vexo_event_loop_set_custom_event(static_cast<Intercom*>(context)->event_loop, IntercomCustomEventFrameSent);
    }
}

void on_rx(VexoHalSerialHandle*, uint32_t events, void* context) {
    auto* instance = static_cast<Intercom*>(context);
    if (events & VexoHalSerialRxEventData) {
        vexo_thread_flags_set(vexo_thread_get_id(instance->rx_thread), IntercomRxThreadFlagFrameReceived);
    }
}

// The port's CTS interrupt: the level changed, so the presence check looks again.
void on_cts_changed(VexoHalSerialHandle*, void* context) {
    vexo_event_loop_set_custom_event(static_cast<Intercom*>(context)->event_loop, IntercomCustomEventCtsChanged);
}

// Wakes the receive thread for every status but Ok, also for the ErrorSync of a recovery. The
// thread tells the two apart by the recovering flag, so that flag must be set before the status.
void on_rx_status(const void* item, void* context) {
    auto* instance = static_cast<Intercom*>(context);
    if (*static_cast<const uint8_t*>(item) != IntercomStatusOk) {
        vexo_thread_flags_set(vexo_thread_get_id(instance->rx_thread), IntercomRxThreadFlagErrorOccurred);
    }
}

// Callers rely on this never returning. Should the thread be resumed, the loop below still keeps
// it from running on.
void suspend_for_good() {
    vexo_thread_suspend(vexo_thread_get_current_id());
    for (;;) {
        vexo_delay_ms(VexoWaitForever - 1);
    }
}

// Runs on the receive thread. The id equal to IntercomChannelIdMax carries the link's own meta
// frames and larger ones are dropped, so the array below is indexed within its bounds. A callback
// gets a pointer into rx_frame, which the next reception overwrites: it must copy what it wants to
// keep, and as long as it runs no new reception is started.
void deliver(Intercom* instance, const IntercomFrame& frame) {
    if (frame.channel_id == IntercomChannelIdMax) {
        intercom_meta_process_frame(instance, &frame);
        return;
    }
    if (frame.channel_id > IntercomChannelIdMax) {
        // A peer that passed the handshake never sends this; acting on it could only do harm.
        VEXO_LOG_E(kChannelTag, "Frame on unknown channel %u dropped", frame.channel_id);
        return;
    }
    const IntercomChannel& channel = instance->channels[frame.channel_id];
    if (channel.rx_callback == nullptr) {
        VEXO_LOG_W(kChannelTag, "Receive callback is NOT set, but other side is sending data");
        return;
    }
    channel.rx_callback(frame.data, frame.data_size, channel.rx_callback_context);
}

// Handles one frame per round: start the reception, wait, check, deliver. The reception is started
// again only after delivery, because there is a single receive buffer.
int32_t rx_thread(void* context) {
    auto* instance = static_cast<Intercom*>(context);
    vexo_hal_serial_set_rx_callback(instance->serial, on_rx, instance);
    for (;;) {
        vexo_hal_serial_dma_rx_start(
            instance->serial, reinterpret_cast<uint8_t*>(&instance->rx_frame), sizeof instance->rx_frame);
        const uint32_t flags = vexo_thread_flags_wait(
            IntercomRxThreadFlagFrameReceived | IntercomRxThreadFlagErrorOccurred, VexoFlagWaitAny, VexoWaitForever);
        vexo_check((flags & VexoFlagError) == 0);
        // Checked before the frame flag, so a frame that arrived together with an error is not
        // delivered.
        if (flags & IntercomRxThreadFlagErrorOccurred) {
            if (!instance->recovering.load()) {
                suspend_for_good();
            }
            // The service thread takes the port apart and brings the link up again.
            vexo_semaphore_release(instance->rx_parked);
            // The port must not be touched from here until Resume, which recover sends after it
            // has initialised the DMA again.
            vexo_thread_flags_wait(IntercomRxThreadFlagResume, VexoFlagWaitAny, VexoWaitForever);
            continue;
        }
        // Without a valid frame there is no telling where the next one starts. The status written
        // here makes the loop stop the service as well.
        if (!intercom_frame_is_valid(&instance->rx_frame)) {
            set_status(instance, IntercomStatusErrorFraming);
            intercom_dump_frame(&instance->rx_frame);
            suspend_for_good();
        }
        deliver(instance, instance->rx_frame);
    }
}

void start_presence_sampling(Intercom* instance);

// Runs once, when the first handshake has succeeded. The port's DMA is ready before the receive
// thread starts, and the thread exists before the status subscription that looks up its id.
void begin_operation(Intercom* instance) {
    vexo_hal_serial_set_tx_callback(instance->serial, on_tx_complete, instance);
    vexo_hal_serial_dma_init(instance->serial);
    instance->rx_thread = vexo_thread_alloc_ex("IntercomRxSrv", kRxStackSize, rx_thread, instance);
    vexo_state_subscribe(instance->state, on_rx_status, instance);
    vexo_thread_start(instance->rx_thread);
    intercom_meta_start_heartbeat(instance);
    // The slot was created taken, so no frame could leave before this point. The check holds
    // because nobody else has given it back.
    vexo_check(vexo_semaphore_release(instance->tx_semaphore) == VexoStatusOk);
    // The level may have changed before the port reported changes to the loop: look once.
    start_presence_sampling(instance);
}

// Shared by the first start and by recovery, so both leave the port with the same settings and its
// CTS callback in place.
void configure_port(Intercom* instance) {
    vexo_hal_serial_init(instance->serial, INTERCOM_BAUD_RATE);
    vexo_hal_serial_set_config(instance->serial, VexoHalSerialConfigDataBits8, VexoHalSerialConfigParityNone,
                               VexoHalSerialConfigStopBits1);
    vexo_hal_serial_set_hw_flow_control(instance->serial, VexoHalSerialHwFlowControlRtsCts);
    vexo_hal_serial_set_cts_callback(instance->serial, on_cts_changed, instance);
}

void on_peer_reset(bool to_bootloader, void* context) {
    auto* instance = static_cast<Intercom*>(context);
    if (instance->bringing_up.load()) {
        return;
    }
    // Stored before the event is posted, because recover reads it when the loop gets there.
    instance->peer_in_bootloader.store(to_bootloader);
    vexo_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventPeerReset);
}

// The flag mirrors the timer, which makes a second stop do nothing and lets a later start through.
void stop_presence_sampling(Intercom* instance) {
    if (instance->presence_sampling) {
        instance->presence_sampling = false;
        vexo_event_loop_timer_stop(instance->presence_timer);
    }
}

void forget_presence_loss(Intercom* instance) {
    instance->presence_lost = false;
    instance->absent_samples = 0;
    instance->present_samples = 0;
    stop_presence_sampling(instance);
}

void recover(Intercom* instance);

// A presence lost and found again is a reset the co-processor went through by itself. A lost
// presence alone changes nothing: a co-processor that stops taking frames is the transmit
// watchdog's to report. Sampling runs only from a change of CTS until its level has settled, so
// a quiet link costs no wake-ups.
void presence_tick(void* context) {
    auto* instance = static_cast<Intercom*>(context);
    // A failed link is not brought back by a returning peer, so there is nothing left to watch.
    if (instance->failed.load()) {
        stop_presence_sampling(instance);
        return;
    }
    const bool high = vexo_hal_serial_get_pin_state(instance->serial, VexoHalSerialPinCts);
    if (!instance->presence_lost) {
        // A high level means absent. Only an unbroken run counts: high, high, low leaves 0, so
        // short pulses of flow control are not taken for a loss.
        instance->absent_samples = high ? instance->absent_samples + 1 : 0;
        if (instance->absent_samples >= INTERCOM_PRESENCE_LOST_SAMPLES) {
            instance->presence_lost = true;
            instance->present_samples = 0;
            VEXO_LOG_W(kTag, "Presence of the other side lost");
        } else if (!high) {
            // The level is low again before the loss was established. Once it is established, the
            // timer keeps running to look for the return.
            stop_presence_sampling(instance);
        }
        return;
    }
    bool detected = false;
    instance->present_samples = intercom_presence_step(instance->present_samples, !high, &detected);
    if (detected) {
        forget_presence_loss(instance);
        // This way of noticing a reset says nothing about a bootloader, so a value left by an
        // earlier reset is cleared; otherwise recover would stop short of the handshake.
        instance->peer_in_bootloader.store(false);
        recover(instance);
    } else if (high && instance->present_samples == 0) {
        // Still away: the next change of CTS starts the count again.
        stop_presence_sampling(instance);
    }
}

void start_presence_sampling(Intercom* instance) {
    if (!instance->presence_sampling && instance->operating && !instance->failed.load()) {
        instance->presence_sampling = true;
        vexo_event_loop_timer_start(instance->presence_timer, INTERCOM_PRESENCE_SAMPLE_MS);
    }
}

// The co-processor starts afresh after a reset: it waits for the handshake, knows no channel
// and counts frames from zero. Until the link is up again nothing may leave: this thread is the
// only one that hands frames to the port, and it is busy here.
void recover(Intercom* instance) {
    const IntercomStatus status = intercom_get_status(instance);
    // True when an earlier recovery is still waiting for the peer. The port is then already
    // rebuilt and the receive thread parked, so those steps are skipped: a second wait for
    // rx_parked would never end.
    const bool again = instance->recovering.load() && status == IntercomStatusErrorSync;
    if (instance->failed.load() || !instance->operating || (status != IntercomStatusOk && !again)) {
        return;
    }
    VEXO_LOG_W(kTag, "The other side was reset: bringing the link up again");
    // The lost frame will not complete, and its watchdog would otherwise report a timeout during
    // the recovery.
    vexo_event_loop_timer_stop(instance->tx_timer);
    if (!again) {
        // Has to come before the status. The receive thread and the loop both take ErrorSync
        // without this flag for a final failure.
        instance->recovering.store(true);
        set_status(instance, IntercomStatusErrorSync);
        // Waits until the receive thread has let go of the port, since the code below takes it
        // apart.
        vexo_check(vexo_semaphore_acquire(instance->rx_parked, VexoWaitForever) == VexoStatusOk);
        for (IntercomChannel& channel : instance->channels) {
            // Makes new calls of intercom_tx wait until their channel is ready again with the
            // restarted peer.
            vexo_event_flag_clear(channel.flags, IntercomChannelFlagReady);
        }
        // A frame that was leaving is lost with the peer's state; the port starts polled again.
        vexo_hal_serial_deinit(instance->serial);
        configure_port(instance);
    }
    if (instance->peer_in_bootloader.load()) {
        VEXO_LOG_W(kTag, "The other side runs its bootloader: the link waits for its next reset");
        // Leaves recovering set and the status at ErrorSync, as a failed handshake does below. The
        // next reset then continues from here as a repeated recovery.
        return;
    }
    if (!intercom_sync_serial(instance->serial)) {
        VEXO_LOG_E(kTag, "The other side did not come back: the link waits for its next reset");
        return;
    }
    // The callbacks are set again and the DMA is initialised only after the handshake, which uses
    // the port without them.
    vexo_hal_serial_set_tx_callback(instance->serial, on_tx_complete, instance);
    vexo_hal_serial_set_rx_callback(instance->serial, on_rx, instance);
    vexo_hal_serial_dma_init(instance->serial);
    instance->recovering.store(false);
    forget_presence_loss(instance);
    // The frame lost in the reset gets no completion that counts, so its slot is given back here;
    // otherwise senders would wait for it for good.
    if (instance->frame_in_flight) {
        instance->frame_in_flight = false;
        vexo_semaphore_release(instance->tx_semaphore);
    }
    set_status(instance, IntercomStatusOk);
    // Sent last but one, when the port is ready, because the receive thread starts a reception at
    // once.
    vexo_thread_flags_set(vexo_thread_get_id(instance->rx_thread), IntercomRxThreadFlagResume);
    vexo_thread_flags_set(vexo_thread_get_id(instance->heartbeat_thread), IntercomHeartbeatFlagAnnounce);
}

void fail(Intercom* instance, const char* reason) {
    VEXO_LOG_E(kTag, "%s", reason);
    VEXO_LOG_E(kTag, "Unrecoverable error encountered. Suspending service...");
    // Set before the slot is released, so that the sender woken by it sees the failure instead of
    // building a frame.
    instance->failed.store(true);
    // Wakes the first sender waiting for the slot; each passes it on (intercom_tx_internal).
    vexo_semaphore_release(instance->tx_semaphore);
    suspend_for_good();
}

// Several events may arrive in one call and are handled in this order. A completion is settled
// before a new frame starts, so stopping the timer cannot hit the new frame's watchdog.
void on_custom_event(uint32_t events, void* context) {
    auto* instance = static_cast<Intercom*>(context);
    if (events & IntercomCustomEventStatusChanged) {
        switch (intercom_get_status(instance)) {
        case IntercomStatusUnknown:
            // Writing the result changes the status, which posts another event; a later pass then
            // starts operation or fails.
            set_status(instance, intercom_startup_sequence(instance) ? IntercomStatusOk : IntercomStatusErrorSync);
            break;
        case IntercomStatusOk:
            // Ok comes after the first start and again after each recovery, but the receive thread
            // and the heartbeat may be started only once.
            if (!instance->operating) {
                instance->operating = true;
                begin_operation(instance);
            }
            break;
        case IntercomStatusErrorSync:
            if (!instance->recovering.load()) {
                fail(instance, "Failed to sync with the other side");
            }
            break;
        case IntercomStatusErrorFraming:
            fail(instance, "Corrupt frame received");
            break;
        case IntercomStatusErrorTimeout:
            fail(instance, "Other side is not responding");
            break;
        default:
            vexo_crash("Invalid IntercomStatus value");
        }
    }
    // A completion that the port reported before a peer reset took it apart is stale: the slot
    // of the frame lost with the peer's state comes back when the link does.
    if ((events & IntercomCustomEventFrameSent) && instance->frame_in_flight && !instance->recovering.load()) {
        instance->frame_in_flight = false;
        vexo_event_loop_timer_stop(instance->tx_timer);
        vexo_semaphore_release(instance->tx_semaphore);
    }
    if (events & IntercomCustomEventDataAvailable) {
        if (instance->recovering.load()) {
            // The port waits, taken apart, for the other side (in its bootloader for a flash, or
            // gone): a meta frame that took the slot meanwhile is lost as one in flight is, and
            // the channels are announced again once the other side is back.
            vexo_semaphore_release(instance->tx_semaphore);
        } else {
            instance->frame_in_flight = true;
            // If no completion arrives in time, for instance because the peer holds back the flow,
            // the timer sets ErrorTimeout and a later pass stops the service.
            vexo_event_loop_timer_start(instance->tx_timer, INTERCOM_TX_TIMEOUT_MS);
            vexo_hal_serial_dma_tx(instance->serial, reinterpret_cast<const uint8_t*>(&instance->tx_frame),
                                   sizeof instance->tx_frame);
        }
    }
    if (events & IntercomCustomEventPeerReset) {
        recover(instance);
    }
    if (events & IntercomCustomEventCtsChanged) {
        start_presence_sampling(instance);
    }
}

void intercom_tx_timer_callback(void* context) {
    set_status(static_cast<Intercom*>(context), IntercomStatusErrorTimeout);
}

} // namespace

extern "C" {

// Builds the instance and publishes its record last, so that whoever finds the record gets a
// complete object. No frame moves yet: the slot starts taken and the channels are not ready.
Intercom* intercom_alloc(void) {
    auto* instance = new Intercom{};
    instance->event_loop = vexo_event_loop_alloc();
    instance->tx_semaphore = vexo_semaphore_alloc(1, 0);
    instance->tx_timer = vexo_event_loop_timer_alloc(
        instance->event_loop, intercom_tx_timer_callback, VexoEventLoopTimerTypeOnce, instance);
    instance->serial = vexo_hal_serial_control_acquire(VexoHalSerialIdUsart1);
    vexo_check(instance->serial != nullptr);
    instance->state = vexo_state_alloc(sizeof(uint8_t));
    // Starts empty, so recover really waits until the receive thread reports itself parked.
    instance->rx_parked = vexo_semaphore_alloc(1, 0);
    instance->presence_timer = vexo_event_loop_timer_alloc(
        instance->event_loop, presence_tick, VexoEventLoopTimerTypePeriodic, instance);
    vexo_event_loop_set_custom_event_callback(instance->event_loop, on_custom_event, instance);
    configure_port(instance);
    vexo_hal_power_set_reset_917_callback(on_peer_reset, instance);
    for (IntercomChannel& channel : instance->channels) {
        channel = {instance, vexo_event_flag_alloc(), nullptr, nullptr};
    }
    set_status(instance, IntercomStatusUnknown);
    vexo_state_subscribe(instance->state, on_status_changed, instance);
    vexo_record_create(INTERCOM_RECORD, instance);
    return instance;
}

// The loop is not meant to end; a return would leave senders waiting without anybody to serve
// them, so it stops the system.
void intercom_run(Intercom* instance) {
    vexo_event_loop_run(instance->event_loop);
    vexo_crash("Intercom loop returned");
}

int32_t intercom_srv(void* context) {
    (void)context;
    intercom_run(intercom_alloc());
    return 0;
}

VexoState* intercom_get_state(const Intercom* instance) {
    vexo_check(instance != nullptr);
    return instance->state;
}

IntercomChannel* intercom_channel_open(
    Intercom* instance, IntercomChannelId channel_id, IntercomRxCallback callback, void* context) {
    vexo_check(instance != nullptr);
    vexo_check(static_cast<unsigned>(channel_id) < IntercomChannelIdMax);
    IntercomChannel* channel = &instance->channels[channel_id];
    // Callback and context are stored before the channel is activated, because the peer may send
    // as soon as it is.
    channel->rx_callback = callback;
    channel->rx_callback_context = context;
    // One bit for each channel, for example 0x0004 for channel 2. The atomic update keeps opens
    // from several threads from losing each other's bits.
    instance->opened.fetch_or(static_cast<uint16_t>(1u << channel_id));
    intercom_meta_activate_channel(instance, channel_id);
    return channel;
}

// Splits the data into frames and returns how many bytes went into them. That is no receipt: a
// frame lost in a peer reset still counts. The timeout covers the whole call, both the wait for
// the channel and the wait for each slot.
size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t timeout) {
    vexo_check(channel != nullptr && data != nullptr && data_size > 0);
    const uint32_t start = vexo_get_tick();
    const auto left = [&]() -> uint32_t {
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ticks, so a timeout of 100 leaves 68.
        const uint32_t elapsed = vexo_get_tick() - start;
        return elapsed >= timeout ? 0 : timeout - elapsed;
    };
    // The flag is left set, because it stands for the state of the channel and not for one
    // sender's turn.
    const uint32_t ready = vexo_event_flag_wait(channel->flags, IntercomChannelFlagReady, VexoFlagNoClear, timeout);
    if ((ready & VexoFlagError) != 0) {
        return 0;
    }
    Intercom* instance = channel->owner;
    // The handle points into the instance's channel array, so its distance from the start is the
    // channel id.
    const auto channel_id = static_cast<uint8_t>(channel - instance->channels);
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t taken = 0;
    while (taken < data_size) {
        const size_t n = intercom_tx_internal(instance, channel_id, bytes + taken, data_size - taken, left());
        // Nothing taken means that the time ran out or the link failed; what earlier frames took
        // is still returned.
        if (n == 0) {
            break;
        }
        taken += n;
    }
    if (taken < data_size && instance->failed.load()) {
        // A failed link gives the slot away at once; the caller still sees its full timeout.
        if (const uint32_t rest = left(); rest > 0) {
            vexo_delay_ms(rest);
        }
    }
    return taken;
}

} // extern "C"

// Whoever holds the slot owns tx_frame, so the frame needs no other lock. On success the slot is
// kept: the loop gives it back after the transfer, or when a recovery drops the frame.
size_t intercom_tx_internal(
    Intercom* instance, uint8_t channel_id, const void* data, size_t data_size, uint32_t timeout_ticks) {
    if (vexo_semaphore_acquire(instance->tx_semaphore, timeout_ticks) != VexoStatusOk) {
        return 0;
    }
    if (instance->failed.load()) {
        // Passes the slot on, so that one release in fail wakes all waiting senders one after
        // another.
        vexo_semaphore_release(instance->tx_semaphore);
        return 0;
    }
    const size_t count = intercom_build_frame(&instance->tx_frame, channel_id, data, data_size);
    vexo_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventDataAvailable);
    return count;
}

IntercomStatus intercom_get_status(const Intercom* instance) {
    uint8_t value = IntercomStatusUnknown;
    vexo_state_get(instance->state, &value);
    return static_cast<IntercomStatus>(value);
}

void intercom_dump_frame(const IntercomFrame* frame) {
    // Static to keep 4096 bytes off the small stack of the receive thread. Calls must not overlap,
    // as they would share the buffer.
    static char text[4096];
    intercom_format_frame_dump(frame, vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug), text, sizeof text);
    vexo_log_puts(text);
}
