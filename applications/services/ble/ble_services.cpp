// The five GATT services whose values this side owns, and what each does at Init and Run.

#include "ble_private.h"

#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/pubsub.h>
#include <device_name.h>

#include <cstring>

#define TAG_EVENTS "BleDeviceEvents"

namespace {

/* ---- Device information ---- */

constexpr BleCharacteristicDescriptor kDeviceInfoChars[] = {
    {0, 0, 0, "Serial Number"},
    {1, 0, 0, "Hardware Revision"},
    {2, 0, 0, "Software Revision"},
};

// Carries the target service and the running result through get_device_info, whose callback
// receives a single context pointer.
struct InfoFill {
    BleServiceObject* service;
    bool ok;
};

// Matches the pairs by key, so the order in which the environment reports them does not matter and
// unknown keys are ignored. A key that is never reported leaves its value unset without failing
// Init. `fill` lives on this stack frame, so the callback must not be called after get_device_info
// has returned.
bool device_info_init(BleServiceObject* service) {
    InfoFill fill{service, true};
    const BleEnvironment* env = ble_service_get_host(service)->environment;
    env->get_device_info(
        [](const char* key, const char* value, bool, void* context) {
            auto* fill = static_cast<InfoFill*>(context);
            // The position of a key is the index of its characteristic, so this list must keep the
            // order of kDeviceInfoChars: the third key fills index 2, "Software Revision".
            static constexpr const char* kKeys[] = {"u5_hardware_uid", "u5_firmware_target", "u5_firmware_commit"};
            for (uint16_t i = 0; i < 3; ++i) {
                if (std::strcmp(key, kKeys[i]) == 0) {
                    // The write stands before `&& fill->ok` so that it still happens after an
                    // earlier one failed; the other order would skip the remaining values. One
                    // failure keeps the result false.
                    fill->ok = ble_service_set_value(fill->service, i, value, std::strlen(value)) && fill->ok;
                }
            }
        },
        &fill, env->context);
    return fill.ok;
}

/* ---- Battery ---- */

constexpr BleCharacteristicDescriptor kBatteryChars[] = {
    {0, 1, 0, "Battery Level"},
    {1, 3, 0, "Battery Status"},
};

// The last values that the service accepted, with -1 for none yet. No 16-bit state equals -1, so
// the first update tries to write the status.
struct BatteryContext {
    int last_level = -1;
    int last_state = -1;
    VexoPubSubSubscription* subscription = nullptr;
};

// The power state in the bit layout of the standard battery level status characteristic.
uint16_t power_state(bool charging) {
    // Charging gives 0x4A3 (0x1 + 0x2 + 0x20 + 0x80 + 0x400), not charging 0x4C1 (0x1 + 0x40 +
    // 0x80 + 0x400).
    uint16_t state = 1u;                           // battery present
    state |= (charging ? 1u : 0u) << 1;            // wired external source
    state |= (charging ? 1u : 2u) << 5;            // charging, or discharging while active
    state |= 1u << 7;                              // charge level good
    state |= 2u << 9;                              // charging type
    return state;
}

// Both the last step of Init and the whole of Run. It takes one power reading and writes only what
// differs from the context. A refused write leaves the remembered value as it was, so the next Run
// tries again; that is why the result is true even then.
bool battery_update(BleServiceObject* service) {
    auto* ctx = static_cast<BatteryContext*>(ble_service_get_context(service));
    const BleEnvironment* env = ble_service_get_host(service)->environment;
    const BlePowerReading power = env->get_power(env->context);
    if (power.charge != ctx->last_level && ble_service_set_value(service, 0, &power.charge, 1)) {
        ctx->last_level = power.charge;
    }
    const uint16_t state = power_state(power.charging);
    // A zero byte, then the state with its low byte first: 0x4A3 goes out as 00 A3 04.
    const uint8_t status[3] = {0, static_cast<uint8_t>(state), static_cast<uint8_t>(state >> 8)};
    if (state != ctx->last_state && ble_service_set_value(service, 1, status, sizeof status)) {
        ctx->last_state = state;
    }
    return true;
}

bool battery_init(BleServiceObject* service) {
    // A context that is already there comes from an earlier Init. It is kept, so the power events
    // are subscribed to once, and only the values are refreshed.
    if (ble_service_get_context(service) == nullptr) {
        auto* ctx = new BatteryContext();
        ble_service_set_context(service, ctx);
        const BleEnvironment* env = ble_service_get_host(service)->environment;
        if (env->power_events != nullptr) {
            // The subscriber just queues a Run and ignores the message; battery_update then reads
            // the power afresh.
            ctx->subscription = vexo_pubsub_subscribe(
                env->power_events, [](const void*, void* context) {
                    ble_service_queue_run(static_cast<BleServiceObject*>(context));
                }, service);
        }
    }
    return battery_update(service);
}

/* ---- The two UARTs ---- */

constexpr BleCharacteristicDescriptor kNordicUartChars[] = {
    {0, 237, 0, "Uart Rx"},
    {1, 237, 0, "Uart Tx"},
    {2, 4, 0, "Uart Cnt"},
};

constexpr BleCharacteristicDescriptor kHm10UartChars[] = {
    {0, 237, 0, "HM10 Rx"},
    {1, 237, 0, "HM10 Tx"},
};

/* ---- Device events ---- */

constexpr BleCharacteristicDescriptor kDeviceEventsChars[] = {
    {0, 4, 0, "Event Flags"},
};

constexpr uint32_t kEventAckMs = 500;
constexpr uint32_t kEventFlagNameChange = 1u << 0;

// Flags move from `shadow` (raised, not yet sent) to `sent` (written, not yet acknowledged). An
// acknowledgement clears `sent`, a timeout moves it back. `awaiting` keeps a single write in
// flight, and `run_queued` keeps a second Run from being queued while one is pending.
struct EventsContext {
    uint32_t shadow = 0;
    uint32_t sent = 0;
    bool awaiting = false;
    bool run_queued = false;
    VexoEventLoopTimer* timer = nullptr;
    VexoPubSubSubscription* subscription = nullptr;
};

void events_restore(void* context) {
    auto* service = static_cast<BleServiceObject*>(context);
    auto* ctx = static_cast<EventsContext*>(ble_service_get_context(service));
    ble_service_lock(service);
    // Merged, not assigned: flags raised while the write was in flight are already in `shadow` and
    // would be lost otherwise.
    ctx->shadow |= ctx->sent;
    ctx->sent = 0;
    ctx->awaiting = false;
    VEXO_LOG_W(TAG_EVENTS, "Events restored");
    // The restored bits go out again rather than waiting for the next change.
    ctx->run_queued = ble_service_queue_run(service);
    ble_service_unlock(service);
}

void events_acknowledged(size_t, const uint8_t*, void* context) {
    auto* service = static_cast<BleServiceObject*>(context);
    auto* ctx = static_cast<EventsContext*>(ble_service_get_context(service));
    // The timer is stopped first, or events_restore would later report delivered flags as unsent.
    vexo_event_loop_timer_stop(ctx->timer);
    ctx->sent = 0;
    ctx->awaiting = false;
    // Flags raised during the wait queued no Run of their own, so they are sent from here.
    if (ctx->shadow != 0 && !ctx->run_queued) {
        ctx->run_queued = ble_service_queue_run(service);
    }
}

void events_on_name(const void* message, void* context) {
    const auto* event = static_cast<const DeviceNameEvent*>(message);
    if (event->type != DeviceNameEventTypeNameChanged) {
        return;
    }
    auto* service = static_cast<BleServiceObject*>(context);
    auto* ctx = static_cast<EventsContext*>(ble_service_get_context(service));
    ble_service_lock(service);
    ctx->shadow |= kEventFlagNameChange;
    // While a write is in flight the flag is only noted, since both the acknowledgement and the
    // timeout queue the next Run.
    if (!ctx->awaiting && !ctx->run_queued) {
        ctx->run_queued = ble_service_queue_run(service);
    }
    ble_service_unlock(service);
}

bool events_init(BleServiceObject* service) {
    if (ble_service_get_context(service) != nullptr) {
        return true;
    }
    auto* ctx = new EventsContext();
    // The context is set before the timer, the callback and the subscription exist, because their
    // handlers fetch it from the service without a null check.
    ble_service_set_context(service, ctx);
    const BleServiceHost* host = ble_service_get_host(service);
    ctx->timer = vexo_event_loop_timer_alloc(host->event_loop, events_restore, VexoEventLoopTimerTypeOnce, service);
    // Called under the service lock, from the acknowledgement's decoding.
    ble_service_set_transmission_done_callback(service, 0, events_acknowledged, service);
    if (host->environment->name_changes != nullptr) {
        ctx->subscription = vexo_pubsub_subscribe(host->environment->name_changes, events_on_name, service);
    }
    return true;
}

bool events_run(BleServiceObject* service) {
    auto* ctx = static_cast<EventsContext*>(ble_service_get_context(service));
    // Cleared before the early return, so that a flag raised later can queue a Run again even if
    // this one sends nothing.
    ctx->run_queued = false;
    if (ctx->shadow == 0 || ctx->awaiting) {
        return true;
    }
    const uint32_t bits = ctx->shadow;
    const uint8_t value[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                              static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
    if (!ble_service_set_value(service, 0, value, sizeof value)) {
        return true; // the bits stay for the Run after the acknowledgement
    }
    // Reached only once the write was accepted; the timer then bounds the wait for its
    // acknowledgement.
    ctx->sent = bits;
    ctx->shadow = 0;
    ctx->awaiting = true;
    vexo_event_loop_timer_start(ctx->timer, vexo_ms_to_ticks(kEventAckMs));
    return true;
}

// The number after the index is the length of the characteristics array and must be changed along
// with it. With no Run function, these values are written at Init alone.
constexpr BleServiceDescriptor kDeviceInfo = {BleServiceIndexDeviceInfo, 3, BleServiceInitMethodRemote,
                                              kDeviceInfoChars, "Device Information", device_info_init, nullptr};
constexpr BleServiceDescriptor kBattery = {BleServiceIndexBattery, 2, BleServiceInitMethodLocal, kBatteryChars,
                                           "Battery Service", battery_init, battery_update};
constexpr BleServiceDescriptor kNordicUart = {BleServiceIndexNordicUart, 3, BleServiceInitMethodRemote,
                                              kNordicUartChars, "Nordic UART", nullptr, nullptr};
constexpr BleServiceDescriptor kHm10Uart = {BleServiceIndexHm10Uart, 2, BleServiceInitMethodRemote, kHm10UartChars,
                                            "HM10 UART", nullptr, nullptr};
constexpr BleServiceDescriptor kDeviceEvents = {BleServiceIndexDeviceEvents, 1, BleServiceInitMethodRemote,
                                                kDeviceEventsChars, "Device Events", events_init, events_run};

} // namespace

// An index added to the enum without an entry here still compiles and leaves a null pointer at the
// end of the table.
const BleServiceDescriptor* const ble_service_descriptors[BleServiceIndexCount] = {
    &kDeviceInfo, &kBattery, &kNordicUart, &kHm10Uart, &kDeviceEvents,
};
