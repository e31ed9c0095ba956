// The state stream: while a central is connected, every encoded device state the publisher hands
// this transport goes over "HM10 Tx" in packets of 237 bytes, each acknowledged before the next.
//
// The transport is paused from the moment a state is handed over until it is sent: the publisher
// then keeps the newest value of every kind meanwhile and sends them on resume, so a state that
// waits is never replaced and no kind is lost while acknowledgements are slow.

#include "ble_private.h"

#include <state_publisher.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#define TAG "BleStream"

namespace {

constexpr size_t kPacketSize = 237;
constexpr size_t kPacketHeader = 6;
constexpr size_t kPacketData = kPacketSize - kPacketHeader;
constexpr uint32_t kAckWaitMs = 250;
constexpr uint32_t kLockMs = 100;
constexpr uint32_t kFrameIntervalMs = 1000;
constexpr RateLimiterLimit kLimit = {1000, 1};
constexpr uint32_t kEventSend = 1u << 1;

} // namespace

struct BleStreaming {
    std::atomic<bool> run{false};
    std::array<uint8_t, kPacketSize> send_buf{};
    VexoMutex* lock = nullptr;
    VexoSemaphore* wait_tx = nullptr;
    // Set once the publisher returned it, which may be after its first call of on_state.
    std::atomic<StatePublisherTransportHandle> handle{STATE_PUBLISHER_NO_TRANSPORT};
    std::atomic<VexoEventLoop*> event_loop{nullptr};
    VexoThread* thread = nullptr;
    SharedByteArray* data = nullptr; // the state waiting to be sent
    Ble* ble = nullptr;
    StatePublisher* publisher = nullptr;
    // The stream's thread's: a dropped state has been said since the last one that went out whole.
    // A central that takes no values drops every state; that is said once.
    bool drop_said = false;
};

namespace {

void put16(uint8_t* at, size_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void send_state(BleStreaming* s, const uint8_t* bytes, size_t n) {
    const size_t count = (n + kPacketData - 1) / kPacketData;
    size_t num = 0;
    for (size_t at = 0; at < n && s->run; at += kPacketData, ++num) {
        const size_t size = std::min(n - at, kPacketData);
        put16(&s->send_buf[0], num);
        put16(&s->send_buf[2], count);
        put16(&s->send_buf[4], size);
        std::memcpy(&s->send_buf[kPacketHeader], bytes + at, size);
        // An acknowledgement of a packet given up earlier must not stand for this one.
        vexo_semaphore_acquire(s->wait_tx, 0);
        const bool written = ble_uart_tx_data(s->ble, BleUartChannelHM10, s->send_buf.data(), kPacketSize);
        std::fill(s->send_buf.begin() + kPacketHeader, s->send_buf.end(), 0);
        if (!written || vexo_semaphore_acquire(s->wait_tx, vexo_ms_to_ticks(kAckWaitMs)) != VexoStatusOk) {
            vexo_log_print_format(s->drop_said ? VexoLogLevelDebug : VexoLogLevelWarn, TAG,
                                  "Packet %zu of %zu not acknowledged, rest of the state dropped", num, count);
            s->drop_said = true;
            return;
        }
    }
    s->drop_said = false;
}

// Publisher's thread, with its transport lock held: keep the state, pause, wake the stream.
void on_state(SharedByteArray* message, void* context) {
    auto* s = static_cast<BleStreaming*>(context);
    if (vexo_mutex_acquire(s->lock, vexo_ms_to_ticks(kLockMs)) != VexoStatusOk) {
        VEXO_LOG_W(TAG, "Stream busy, state skipped");
        return;
    }
    shared_byte_array_unref(s->data);
    s->data = shared_byte_array_ref(message);
    vexo_mutex_release(s->lock);
    if (const StatePublisherTransportHandle handle = s->handle; handle != STATE_PUBLISHER_NO_TRANSPORT) {
        state_publisher_set_paused(s->publisher, handle, true);
    }
    vexo_event_loop_set_custom_event(s->event_loop.load(), kEventSend);
}

void on_events(uint32_t events, void* context) {
    auto* s = static_cast<BleStreaming*>(context);
    if ((events & kEventSend) == 0) {
        return;
    }
    vexo_mutex_acquire(s->lock, VexoWaitForever);
    SharedByteArray* state = s->data;
    s->data = nullptr;
    vexo_mutex_release(s->lock);
    if (state != nullptr) {
        send_state(s, shared_byte_array_get_data(state), shared_byte_array_get_size(state));
        shared_byte_array_unref(state);
    }
    // Outside `lock`: resuming takes the publisher's transport lock, which its thread holds while
    // it calls on_state.
    state_publisher_set_paused(s->publisher, s->handle, false);
}

void on_ack(size_t, const uint8_t*, void* context) {
    vexo_semaphore_release(static_cast<BleStreaming*>(context)->wait_tx);
}

int32_t stream_thread(void* context) {
    auto* s = static_cast<BleStreaming*>(context);
    // A central may connect before the publisher is up: it is waited for in short steps, so
    // that a stop meanwhile never waits long.
    while (s->run && s->publisher == nullptr) {
        s->publisher = static_cast<StatePublisher*>(vexo_record_open_timeout(RECORD_STATE_PUBLISHER, kLockMs));
    }
    if (s->publisher == nullptr) {
        return 0;
    }
    VexoEventLoop* loop = vexo_event_loop_alloc();
    vexo_event_loop_set_custom_event_callback(loop, on_events, s);
    ble_uart_set_tx_done_callback(s->ble, BleUartChannelHM10, on_ack, s);
    s->event_loop = loop;
    s->handle = state_publisher_add_transport(s->publisher, StatePublisherTransportClassBLE, kFrameIntervalMs, kLimit,
                                              on_state, s);
    // A stop that came before the loop was there cleared `run` first.
    if (s->run) {
        vexo_event_loop_run(loop);
    }
    state_publisher_del_transport(s->publisher, s->handle);
    s->handle = STATE_PUBLISHER_NO_TRANSPORT;
    ble_uart_set_tx_done_callback(s->ble, BleUartChannelHM10, nullptr, nullptr);
    s->event_loop = nullptr;
    vexo_event_loop_free(loop);
    shared_byte_array_unref(s->data);
    s->data = nullptr;
    vexo_record_close(RECORD_STATE_PUBLISHER);
    s->publisher = nullptr;
    return 0;
}

void start(BleStreaming* s) {
    vexo_mutex_acquire(s->lock, VexoWaitForever);
    const bool running = s->run.exchange(true);
    vexo_mutex_release(s->lock);
    if (running) {
        return;
    }
    VEXO_LOG_D(TAG, "Stream start");
    s->thread = vexo_thread_alloc_ex("BleStream", 1024, stream_thread, s);
    vexo_thread_start(s->thread);
}

// Never with `lock` held while waiting: the thread's last step takes the publisher's lock, whose
// holder may be waiting for `lock`.
void stop(BleStreaming* s) {
    vexo_mutex_acquire(s->lock, VexoWaitForever);
    const bool running = s->run.exchange(false);
    vexo_mutex_release(s->lock);
    if (!running) {
        return;
    }
    if (VexoEventLoop* loop = s->event_loop.load(); loop != nullptr) {
        vexo_event_loop_stop(loop);
    }
    // A packet that waits for its acknowledgement waits no more: the acknowledgement would come
    // through this very thread, which now waits for the stream.
    vexo_semaphore_release(s->wait_tx);
    vexo_thread_join(s->thread);
    vexo_thread_free(s->thread);
    s->thread = nullptr;
    VEXO_LOG_D(TAG, "Stream stopped");
}

} // namespace

BleStreaming* ble_streaming_alloc(Ble* ble) {
    auto* s = new BleStreaming();
    s->ble = ble;
    s->lock = vexo_mutex_alloc(VexoMutexTypeNormal);
    s->wait_tx = vexo_semaphore_alloc(1, 0);
    return s;
}

void ble_streaming_update(BleStreaming* streaming, BleServiceStatus status) {
    vexo_check(streaming != nullptr && status < BleServiceStatusCount);
    if (status == BleServiceStatusConnected) {
        start(streaming);
    } else {
        stop(streaming);
    }
}
