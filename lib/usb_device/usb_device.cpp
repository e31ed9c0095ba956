// The core on the controller: the interrupt moves events onto the queue, the owner's thread
// answers them.

#include "usb_device.h"

#include "usb_device_requests.h"

#include <vexo_hal_usb.h>

#include <core/check.h>
#include <core/message_queue.h>

#include <algorithm>
#include <atomic>

namespace {

// As deep as the controller's own queue: the host waits for each transfer's reply.
constexpr uint32_t kQueueDepth = 32;

} // namespace

// The state belongs to the thread that runs usb_device_task. The interrupt touches only the queue,
// and mounted is atomic so that other threads can ask for it without reading state.
struct UsbDevice {
    UsbDeviceCallbacks callbacks{};
    void* context = nullptr;
    VexoMessageQueue* queue = nullptr;
    usb_device::State state;
    std::atomic<bool> mounted{false};
};

extern "C" UsbDevice* usb_device_alloc(const UsbDeviceCallbacks* callbacks, void* context) {
    // Only the device callback is required. The others are tested for null where they are used: a
    // missing one stalls its request or, for event, drops the notice.
    vexo_check(callbacks != nullptr && callbacks->device != nullptr);
    auto* device = new UsbDevice();
    device->callbacks = *callbacks;
    device->context = context;
    device->queue = vexo_message_queue_alloc(kQueueDepth, sizeof(VexoHalUsbEvent));
    return device;
}

extern "C" void usb_device_connect(UsbDevice* device) {
    vexo_check(device != nullptr);
    vexo_hal_usb_connect(true);
}

extern "C" void usb_device_int_handler(void* context) {
    auto* device = static_cast<UsbDevice*>(context);
    VexoHalUsbEvent event;
    // Empties the controller in one interrupt. The put below waits 0 because an interrupt must not
    // block.
    while(vexo_hal_usb_take_event(&event)) {
        if(vexo_message_queue_put(device->queue, &event, 0) != VexoStatusOk && event.type == VexoHalUsbEventSetup) {
            // No room: the host sees a stall rather than waiting out its time limit.
            vexo_hal_usb_control_reply(event.tag, true, nullptr, 0);
        }
    }
}

extern "C" void usb_device_task(UsbDevice* device, uint32_t timeout_ms) {
    vexo_check(device != nullptr);
    VexoHalUsbEvent event;
    uint32_t wait = timeout_ms;
    while(vexo_message_queue_get(device->queue, &event, wait) == VexoStatusOk) {
        // Only the first get may wait. After it the loop takes what is already queued and returns
        // once the queue is empty.
        wait = 0;
        if(event.type == VexoHalUsbEventSetup) {
            const usb_device::Reply reply = usb_device::handle_setup(device->state, device->callbacks, device->context,
                                                                     event.setup, std::span(event.data, event.size));
            vexo_hal_usb_control_reply(event.tag, reply.stall, reply.data.data(), reply.data.size());
        } else {
            // Indexed by event.type, so the entries must stand in the numeric order of the
            // controller's bus events.
            static constexpr usb_device::Bus kBus[] = {usb_device::Bus::Attach, usb_device::Bus::Reset,
                                                       usb_device::Bus::Suspend, usb_device::Bus::Resume,
                                                       usb_device::Bus::Detach};
            usb_device::handle_bus(device->state, device->callbacks, device->context, kBus[event.type], event.high_speed);
        }
        // Published after the handlers return: a callback that asks usb_device_mounted during its
        // own event still gets the previous answer.
        device->mounted = device->state.configuration != 0;
    }
}

extern "C" void usb_device_string_descriptor(const char* text, uint16_t out[USB_DEVICE_STRING_UNITS_MAX]) {
    // At most 33 units come back, so the copy fits out. Units past the string's end are left as
    // they were.
    const std::vector<uint16_t> units = usb_device::string_descriptor(text);
    std::copy(units.begin(), units.end(), out);
}

extern "C" bool usb_device_mounted(const UsbDevice* device) {
    return device != nullptr && device->mounted.load();
}
