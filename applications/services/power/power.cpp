// The service's life: creation, start-up with the charger, the loop and the messages.

#include "power_private.h"

#include "bq25798.h"
#include "vexo_hal_gpio.h"
#include "vexo_hal_nvm.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/state.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

VexoHalI2cBusHandle* const kCharger = &vexo_hal_i2c_handle_1;

// Runs on the loop once the queue is readable, so the get uses a zero timeout and an empty queue
// here is a fatal error. The message is a local copy, but its pointers, such as `info` or
// `bool_param`, still lead to the sender's memory.
void on_message(void* object, void* context) {
    auto* power = static_cast<Power*>(context);
    PowerMessage message;
    vexo_check(vexo_message_queue_get(static_cast<VexoMessageQueue*>(object), &message, 0) == VexoStatusOk);
    power_handle_message(power, &message);
    // Set only after handling: a waiting client may read its result as soon as the flag is up.
    // Messages posted without waiting carry a null lock.
    if(message.lock != nullptr) {
        vexo_event_flag_set(message.lock, 1u);
    }
}

void on_gpio_semaphore(void*, void* context) {
    power_on_charger_interrupt(static_cast<Power*>(context));
}

// Does no more than wake the loop, since it runs in interrupt context; the charger work follows on
// the service thread. The semaphore counts to 1 at most, so several falling edges before the loop
// gets to run merge into one wake-up.
void release_semaphore(void* context) {
    vexo_semaphore_release(static_cast<VexoSemaphore*>(context));
}

// The sink reports on this thread, inside its own handler: the contract is applied at once
// rather than queued behind (and possibly blocked by) the service's own short queue.
void on_pd_report(uint32_t voltage_mv, uint32_t current_ma, void* context) {
    power_apply_usb_pd_update(static_cast<Power*>(context), voltage_mv, current_ma);
}

// The path is duplicated because the message owns its text, which is freed after handling.
// Zero-initialising the message leaves the lock null, so nobody is signalled.
void post_bat_cal(Power* power, const char* path) {
    PowerMessage message{};
    message.type = PowerMessageTypeLoadBatCal;
    message.text = strdup(path);
    vexo_message_queue_put(power->message_queue, &message, VexoWaitForever);
}

} // namespace

// Must run on the thread that later calls power_run, since the event loop belongs to its creator.
extern "C" Power* power_alloc_with_phy(PowerUsbPdPhy phy) {
    auto* power = new(malloc(sizeof(Power))) Power{};
    power->event_loop = vexo_event_loop_alloc();
    power->gpio_semaphore = vexo_semaphore_alloc(1, 0);
    power->message_queue = vexo_message_queue_alloc(4, sizeof(PowerMessage));
    vexo_event_loop_subscribe_message_queue(power->event_loop, power->message_queue, VexoEventLoopEventIn, on_message,
        power);
    // Also fills in `usb_pd_queue`, so it has to come before the subscription to that queue.
    power->usb_pd = power_usb_pd_alloc(phy, on_pd_report, power, &power->usb_pd_queue);
    vexo_event_loop_subscribe_message_queue(power->event_loop, power->usb_pd_queue, VexoEventLoopEventIn,
        power_usb_pd_msg_handler, power->usb_pd);
    vexo_event_loop_tick_set(power->event_loop, POWER_TICK_MS, power_update, power);
    power->event_pubsub = vexo_pubsub_alloc();
    power->info_state = vexo_state_alloc(sizeof(PowerInfo));

    power->input_current_limit = POWER_INPUT_CURRENT_DEFAULT_MA;
    power->charger_current_limit = POWER_CHARGE_CURRENT_DEFAULT_MA;
    power->charger_enabled = true;
    power_battery_init(&power->battery);
    // The built-in table serves until a file loads, so a lookup always has a table. Casting away
    // const is harmless to it: `is_in_flash` makes power_bat_cal_free leave it alone.
    power->bat_cal = const_cast<PowerBatCalibration*>(power_get_crude_calibration());
    // Only queued here, into an empty queue of four, so the put does not block; the file is read
    // once the loop runs.
    post_bat_cal(power, POWER_BAT_CAL_PATH);
    return power;
}

// Beside the service's entry, so that every firmware with the service has it: storage finds it
// through a weak reference, which alone would not bring it into the link.
extern "C" VexoPubSub* power_get_pubsub(Power* power) {
    vexo_check(power != nullptr);
    return power->event_pubsub;
}

// The event lives on this stack frame, so a subscriber must copy what it wants to keep.
extern "C" void power_publish(Power* power, PowerEventType type) {
    const PowerEvent event = {static_cast<uint8_t>(type)};
    vexo_pubsub_publish(power->event_pubsub, &event);
}

extern "C" void power_start(Power* power) {
    VEXO_LOG_I(POWER_TAG, "Configuring interrupt source");
    // Subscribed before the pin's interrupt is set up, so the first edge already has a handler.
    vexo_event_loop_subscribe_semaphore(power->event_loop, power->gpio_semaphore, VexoEventLoopEventIn,
        on_gpio_semaphore, power);
    vexo_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
    vexo_hal_gpio_add_int_callback(&gpio_bq25798_irq, release_semaphore, power->gpio_semaphore);

    VEXO_LOG_I(POWER_TAG, "Initializing charger");
    power->state.charger_alive = bq25798_init(kCharger);
    if(power->state.charger_alive) {
        VEXO_LOG_I(POWER_TAG, "Charger is ready");
        bq25798_reset(kCharger);
        bq25798_set_cfg(kCharger);
    } else {
        VEXO_LOG_E(POWER_TAG, "Charger is absent");
    }

    // Without a charger nothing can be read: no battery, no USB as far as the service knows.
    Bq25798ChargerStatus status{};
    // With no charger the read is skipped and `read` is false, which makes both flags below false
    // whatever `status` holds.
    const bool read = power->state.charger_alive && bq25798_get_charger_status(kCharger, &status);
    power->state.usb_connected = read && status.vbus_present;
    power->state.battery_ready = read && status.vbat_present_stat;
    // Goes out before power_run creates the record, so clients that find the service through the
    // record miss it and have to ask with power_is_battery_ready.
    if(power->state.battery_ready) {
        power_publish(power, PowerEventBatteryPresent);
        VEXO_LOG_I(POWER_TAG, "Battery is present");
    } else {
        power_publish(power, PowerEventBatteryNotPresent);
        VEXO_LOG_I(POWER_TAG, "Battery is not present");
    }

    power->state.pd_initialized = false;
    if(power->state.charger_alive) {
        // Written after the reset and the general configuration, so that neither can override
        // these limits.
        bq25798_set_charge_current_limit(kCharger, static_cast<uint16_t>(power->charger_current_limit));
        bq25798_set_charge_voltage_limit(kCharger, POWER_CHARGE_VOLTAGE_MV);
    }

    if(vexo_hal_nvm_is_flag_set(VexoHalNvmFlagRebootIntoShippingMode)) {
        // Cleared before acting on it; otherwise every later boot would head for shipping mode
        // again.
        vexo_hal_nvm_reset_flag(VexoHalNvmFlagRebootIntoShippingMode);
        power->shipping_mode_wait = true;
        // A failed status read also counts as no USB, so shipping mode is then tried at once. If
        // the charger does not take the command, the call returns and start-up carries on.
        if(power->state.usb_connected) {
            VEXO_LOG_I(POWER_TAG, "Awaiting for USB to be disconnected to enter shipping mode...");
        } else {
            VEXO_LOG_I(POWER_TAG, "Entering shipping mode...");
            power_shutdown_to_ship_mode(power);
        }
    }
}

extern "C" void power_run(Power* power) {
    power_start(power);
    // Published only after power_start, so a client that opens the record finds the charger and
    // battery flags already set.
    vexo_record_create(POWER_RECORD, power);
    VEXO_LOG_I(POWER_TAG, "Running event loop");
    for(;;) {
        vexo_event_loop_run(power->event_loop);
    }
}

extern "C" int32_t power_srv_app(void* arg) {
    (void)arg;
    Power* power = power_alloc_with_phy(power_usb_pd_phy_hardware());
    power_run(power);
    return 0;
}
