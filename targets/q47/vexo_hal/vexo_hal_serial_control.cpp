/*
 * Hands each serial port to one owner at a time and lends the configured log port to the system
 * log while nobody owns it. A single control thread does this work: public calls build a message
 * on their own stack, queue a pointer to it and sleep until the thread has filled in the answer.
 * Because port ownership and log attachment change only on that thread, they need no lock.
 * Acquiring the log port takes it from the log, and releasing it gives it back. Initialisation
 * must come first, and the control thread must not make these queued calls itself, as it would
 * wait for its own answer.
 */
#include "vexo_hal_serial_control.h"

#include "internal/log_outlet.h"
#include "internal/wire.h"

#include <core/check.h>
#include <core/event_flag.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/thread.h>

#include <atomic>

namespace {

constexpr uint32_t kStackSize = 768;
// Counts pointers to messages. When the queue is full, callers block until there is room, while
// the log's wake-up gives up at once.
constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kDone = 1;

typedef enum {
    VexoHalSerialControlMessageTypeStop = 0,
    VexoHalSerialControlMessageTypeAcquire = 1,
    VexoHalSerialControlMessageTypeRelease = 2,
    VexoHalSerialControlMessageTypeQuery = 3,
    VexoHalSerialControlMessageTypeLogging = 4,
} VexoHalSerialControlMessageType;

struct LoggingConfig {
    VexoHalSerialId id;
    uint32_t baud_rate;
};

// One request and its answer. Acquire takes an id and returns a handle, Query takes an id and
// returns in_use, Release takes a handle, and Logging takes the port and rate; the last two return
// nothing.
struct VexoHalSerialControlMessage {
    VexoHalSerialControlMessageType type;
    VexoEventFlag* api_lock;
    union {
        VexoHalSerialId id;
        VexoHalSerialHandle* handle;
        LoggingConfig logging;
    } input;
    union {
        VexoHalSerialHandle* handle;
        bool in_use;
    } output;
};

struct VexoHalSerialControl {
    VexoHalSerialHandle handles[VexoHalSerialIdMax];
    VexoMessageQueue* queue;
    VexoThread* thread;
    VexoHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    VexoLogHandler log_handler;
    // The port the log is using now, or null. Its in_use stays false, which is what lets an
    // acquire take the port away from the log.
    VexoHalSerialHandle* log_serial;
};

std::atomic<VexoHalSerialControl*> serial_control{nullptr};
// An empty message: the thread wakes and moves held log lines on. A full queue wakes it anyway.
void wake_for_log(void* context) {
    auto* control = static_cast<VexoHalSerialControl*>(context);
    VexoHalSerialControlMessage* none = nullptr;
    vexo_message_queue_put(control->queue, &none, 0);
}

// Works from the outside in: the log handler goes first, then the outlet, then the port, so that
// no new line is routed to a port that has been shut down.
void logging_detach(VexoHalSerialControl* control) {
    if (control->log_serial == nullptr) {
        return;
    }
    vexo_log_remove_handler(control->log_handler);
    vexo_hal::log_outlet::detach();
    vexo_hal_serial_deinit(control->log_serial);
    control->log_serial = nullptr;
}

void logging_attach(VexoHalSerialControl* control, VexoHalSerialHandle* handle) {
    // Needed even when the port stays the same, as in a change of baud rate, because
    // vexo_hal_serial_init stops the system on a port that is already initialised.
    logging_detach(control);
    vexo_hal_serial_init(handle, control->log_config_serial_baud_rate);
    vexo_hal::log_outlet::attach(handle, wake_for_log, control);
    control->log_handler = {vexo_hal::log_outlet::write, handle};
    vexo_log_add_handler(control->log_handler);
    control->log_serial = handle;
    // With a board on the wire the log port is the log's way out; the start-up's standard-error
    // handler would print every line a second time on the same terminal.
    if (vexo_hal::wire::connected()) {
        vexo_log_remove_handler({vexo_log_stderr_handler, nullptr});
    }
}

void logging_update(VexoHalSerialControl* control) {
    const VexoHalSerialId id = control->log_config_serial_id;
    // VexoHalSerialIdMax means no log port. If the chosen port has an owner, the log leaves its
    // old port and starts on the new one when handle_release runs for it.
    if (id < VexoHalSerialIdMax && !control->handles[id].in_use) {
        logging_attach(control, &control->handles[id]);
    } else {
        logging_detach(control);
    }
}

void handle_acquire(VexoHalSerialControl* control, VexoHalSerialControlMessage& message) {
    VexoHalSerialHandle& handle = control->handles[message.input.id];
    if (handle.in_use) {
        message.output.handle = nullptr;
        return;
    }
    // The log has to let go before the handle is given out, so that the new owner finds the port
    // uninitialised and can call init on it.
    if (control->log_serial == &handle) {
        logging_detach(control);
    }
    handle.in_use = true;
    message.output.handle = &handle;
}

void handle_release(VexoHalSerialControl* control, VexoHalSerialControlMessage& message) {
    VexoHalSerialHandle* handle = message.input.handle;
    vexo_check(handle->in_use);
    vexo_hal_serial_deinit(handle);
    // Cleared before logging_update, which attaches the log only to a port that is not in use.
    handle->in_use = false;
    if (handle->id == control->log_config_serial_id) {
        logging_update(control);
    }
}

int32_t control_thread(void* context) {
    auto* control = static_cast<VexoHalSerialControl*>(context);
    bool running = true;
    // After a Stop the loop keeps going until the queue is empty, so that callers already queued
    // still get their answer.
    while (running || vexo_message_queue_get_count(control->queue) > 0) {
        // The queue carries the caller's message, which waits on its stack for the answer.
        // Between messages it moves on the log lines that wait for the port's credit.
        VexoHalSerialControlMessage* pointer = nullptr;
        const VexoStatus status = vexo_message_queue_get(control->queue, &pointer, vexo_hal::log_outlet::pump());
        if (status == VexoStatusErrorTimeout || status == VexoStatusErrorResource) {
            // Going round again calls pump() once more, which moves held log lines and sets the
            // next waiting time.
            continue;
        }
        vexo_check(status == VexoStatusOk);
        if (pointer == nullptr) {
            continue;
        }
        VexoHalSerialControlMessage& message = *pointer;
        vexo_check(message.type <= VexoHalSerialControlMessageTypeLogging);
        switch (message.type) {
        case VexoHalSerialControlMessageTypeStop:
            running = false;
            break;
        case VexoHalSerialControlMessageTypeAcquire:
            handle_acquire(control, message);
            break;
        case VexoHalSerialControlMessageTypeRelease:
            handle_release(control, message);
            break;
        case VexoHalSerialControlMessageTypeQuery:
            message.output.in_use = control->handles[message.input.id].in_use;
            break;
        case VexoHalSerialControlMessageTypeLogging:
            control->log_config_serial_id = message.input.logging.id;
            control->log_config_serial_baud_rate = message.input.logging.baud_rate;
            logging_update(control);
            break;
        }
        // The message must not be touched after this: its caller may wake, return and give up the
        // stack it lies on.
        vexo_event_flag_set(message.api_lock, kDone);
    }
    return 0;
}

// Blocks without a time limit until the control thread has handled the message, which keeps the
// message alive on the caller's stack for as long as the thread uses it. Each call has its own
// event flag, so callers waiting at the same time cannot take each other's answer.
void post(VexoHalSerialControlMessage& message) {
    VexoHalSerialControl* control = serial_control.load();
    vexo_check(control != nullptr);
    message.api_lock = vexo_event_flag_alloc();
    VexoHalSerialControlMessage* pointer = &message;
    vexo_check(vexo_message_queue_put(control->queue, &pointer, VexoWaitForever) == VexoStatusOk);
    vexo_event_flag_wait(message.api_lock, kDone, VexoFlagWaitAny, VexoWaitForever);
    vexo_event_flag_free(message.api_lock);
}

} // namespace

extern "C" {

void vexo_hal_serial_control_init(void) {
    vexo_check(serial_control.load() == nullptr);
    auto* control = new VexoHalSerialControl{};
    for (uint32_t i = 0; i < VexoHalSerialIdMax; ++i) {
        control->handles[i] = {static_cast<VexoHalSerialId>(i), false};
    }
    control->queue = vexo_message_queue_alloc(kQueueLength, sizeof(VexoHalSerialControlMessage*));
    control->log_config_serial_id = VexoHalSerialIdMax;
    control->thread = vexo_thread_alloc_ex("SerialControlDriver", kStackSize, control_thread, control);
    vexo_thread_set_priority(control->thread, VexoThreadPriorityHighest);
    // Stored before the logging call below, which would otherwise find no control and return
    // without doing anything.
    serial_control.store(control);
    vexo_thread_start(control->thread);
    vexo_hal_serial_control_set_logging_config(VEXO_HAL_SERIAL_LOG_ID, VEXO_HAL_SERIAL_LOG_BAUD_RATE);
}

// Returns null when the port already has an owner; it does not wait for a release. The port comes
// back uninitialised.
VexoHalSerialHandle* vexo_hal_serial_control_acquire(VexoHalSerialId serial_id) {
    vexo_check(serial_id < VexoHalSerialIdMax);
    VexoHalSerialControlMessage message{};
    message.type = VexoHalSerialControlMessageTypeAcquire;
    message.input.id = serial_id;
    post(message);
    return message.output.handle;
}

void vexo_hal_serial_control_release(VexoHalSerialHandle* handle) {
    vexo_check(handle != nullptr && handle->id < VexoHalSerialIdMax);
    VexoHalSerialControlMessage message{};
    message.type = VexoHalSerialControlMessageTypeRelease;
    message.input.handle = handle;
    post(message);
}

void vexo_hal_serial_control_set_logging_config(VexoHalSerialId serial_id, uint32_t baud_rate) {
    vexo_check(serial_id <= VexoHalSerialIdMax);
    // The rate is checked even when serial_id is VexoHalSerialIdMax, so turning the log port off
    // still takes a rate within the limits.
    vexo_check(baud_rate >= VEXO_HAL_SERIAL_LOG_BAUD_MIN && baud_rate <= VEXO_HAL_SERIAL_LOG_BAUD_MAX);
    if (serial_control.load() == nullptr) {
        return;
    }
    if (serial_id < VexoHalSerialIdMax) {
        // The support check needs a handle but reads only its id, so a temporary one does and the
        // control thread's own handles stay untouched.
        const VexoHalSerialHandle probe{serial_id, false};
        vexo_check(vexo_hal_serial_is_baud_rate_supported(const_cast<VexoHalSerialHandle*>(&probe), baud_rate));
    }
    VexoHalSerialControlMessage message{};
    message.type = VexoHalSerialControlMessageTypeLogging;
    message.input.logging = {serial_id, baud_rate};
    post(message);
}

// Reads the outlet's count directly, without a message, so it does not wait for the control
// thread.
uint32_t vexo_hal_serial_control_get_log_dropped(void) {
    return vexo_hal::log_outlet::dropped_bytes();
}

} // extern "C"
