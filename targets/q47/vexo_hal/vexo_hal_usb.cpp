/*
 * Plays the USB controller's device side over the board wire. Bus and setup envelopes are decoded
 * into events, queued under a mutex and announced by raising the USBHS interrupt, whose handler
 * drains them with vexo_hal_usb_take_event. Soft connect and control replies go the other way,
 * encoded and sent at once without the queue. vexo_hal_usb_init installs the envelope handlers, so
 * nothing reaches the queue before it has run.
 */
#include "vexo_hal_usb.h"

#include "vexo_hal_bus.h"
#include "vexo_hal_gpio.h"

#include "internal/interrupt.h"
#include "internal/wire.h"

#include <core/check.h>
#include <core/log.h>

#include <cstring>
#include <deque>
#include <mutex>

namespace {

constexpr const char* kTag = "VexoHalUsb";

// The controller's state as the host keeps it.
struct UsbController {
    bool phy_enabled;
    bool supply_valid;
    bool vbus_sensing;
    bool b_session_valid;
    bool soft_disconnect;
};

UsbController usb{};

// Events the host caused, for the interrupt. The host waits for each control transfer's reply,
// so few pile up; a flood of bus events beyond this is cut, as a controller's would overrun.
constexpr size_t kEventsMax = 32;

// The wire's reader pushes and the interrupt handler pops, so the queue is touched only with the
// mutex held.
struct Events {
    std::mutex mutex;
    std::deque<VexoHalUsbEvent> queue;
};

Events events;

// The lock ends before the interrupt is raised, so a handler that runs at once can take the event
// without waiting on this mutex. With 32 events queued the new one is dropped, the older ones stay
// and no interrupt is raised.
void queue_event(const VexoHalUsbEvent& event) {
    {
        std::lock_guard guard(events.mutex);
        if (events.queue.size() >= kEventsMax) {
            return;
        }
        events.queue.push_back(event);
    }
    vexo_hal::interrupt::raise(VexoHalInterruptIdUSBHS);
}

void on_bus(const BoardWireEnvelope& envelope) {
    uint8_t kind = 0;
    uint8_t speed = 0;
    if (!board_wire_decode_usb_bus(&envelope, &kind, &speed)) {
        return;
    }
    VexoHalUsbEvent event{};
    // The wire's number becomes the event type unchanged, so both numberings must agree: kind 1
    // arrives as a reset.
    event.type = static_cast<VexoHalUsbEventType>(kind);
    event.high_speed = speed == BoardWireUsbHighSpeed;
    queue_event(event);
}

void on_setup(const BoardWireEnvelope& envelope) {
    BoardWireUsbSetup setup{};
    if (!board_wire_decode_usb_setup(&envelope, &setup)) {
        return;
    }
    // The bound must come before the memcpy below, since event.data holds 256 bytes; it also keeps
    // the size within 16 bits.
    if (setup.size > VEXO_HAL_USB_SETUP_DATA_MAX) {
        vexo_hal_usb_control_reply(setup.tag, true, nullptr, 0);
        return;
    }
    VexoHalUsbEvent event{};
    event.type = VexoHalUsbEventSetup;
    event.tag = setup.tag;
    std::memcpy(event.setup, setup.setup, sizeof event.setup);
    event.size = static_cast<uint16_t>(setup.size);
    std::memcpy(event.data, setup.data, setup.size);
    queue_event(event);
}

void send_connect(bool connected) {
    uint8_t bytes[16];
    const size_t size = board_wire_encode_usb_connect(bytes, sizeof bytes, connected);
    vexo_check(size != 0);
    vexo_hal::wire::send(bytes, size);
}

} // namespace

extern "C" {

bool vexo_hal_usb_init(void) {
    vexo_hal_bus_enable(VexoHalBusUSBPHY);
    vexo_hal_bus_enable(VexoHalBusOTG_HS);
    usb.phy_enabled = true;
    vexo_hal_gpio_init_ex(&gpio_usb_dm, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10OTG_HS);
    vexo_hal_gpio_init_ex(&gpio_usb_dp, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10OTG_HS);
    usb.supply_valid = true;
    // The boosters, the core reset and the idle waits complete at once on the host; the steps
    // that could fail on the device have nothing to wait for here.
    usb.vbus_sensing = false;
    usb.b_session_valid = true;
    usb.soft_disconnect = true;
    vexo_hal::wire::set_handler(BoardWireKindUsbBus, on_bus);
    vexo_hal::wire::set_handler(BoardWireKindUsbSetup, on_setup);
    // Sent after both handlers are set, so whatever the board does in response finds them in
    // place.
    send_connect(false);
    VEXO_LOG_I(kTag, "Init OK");
    return true;
}

void vexo_hal_usb_set_irq(VexoHalInterruptISR isr, void* context) {
    vexo_hal_interrupt_set_isr_ex(VexoHalInterruptIdUSBHS, VexoHalInterruptPriorityNormal, isr, context);
}

bool vexo_hal_usb_take_event(VexoHalUsbEvent* event) {
    vexo_check(event != nullptr);
    std::lock_guard guard(events.mutex);
    if (events.queue.empty()) {
        return false;
    }
    *event = events.queue.front();
    events.queue.pop_front();
    return true;
}

void vexo_hal_usb_connect(bool connected) {
    usb.soft_disconnect = !connected;
    send_connect(connected);
}

void vexo_hal_usb_control_reply(uint16_t tag, bool stall, const uint8_t* data, size_t size) {
    // One static buffer serves all callers, so the mutex is held until send has returned. A stall
    // discards data and size, whatever the caller passed.
    static uint8_t bytes[BOARD_WIRE_HEADER_SIZE + 4 + BOARD_WIRE_USB_DATA_MAX];
    static std::mutex mutex;
    std::lock_guard guard(mutex);
    const BoardWireUsbReply reply{tag, stall, stall ? nullptr : data, stall ? 0 : size};
    const size_t encoded = board_wire_encode_usb_reply(bytes, sizeof bytes, &reply);
    vexo_check(encoded != 0);
    vexo_hal::wire::send(bytes, encoded);
}

} // extern "C"
