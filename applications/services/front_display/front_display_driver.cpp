// The driver's hardware half: the octal-SPI and its DMA, the chips' configuration, the start
// loop and the arming of frame transfers.

#include "front_display_driver.h"

#include "front_display_led_private.h"
#include "front_display_scan.h"
#include "vexo_hal_cortex.h"
#include "vexo_hal_dma.h"
#include "vexo_hal_gpio.h"
#include "vexo_hal_interrupt.h"
#include "vexo_hal_ospi.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>

#include <cstring>

// Brings up the serial link to the LED chips and moves frames over it by DMA. Init builds the
// tables, claims the hardware and sends the configuration by polling; after that, frame transfers
// finish by interrupt. A frame is encoded into spi_buf and armed in the thread, the scan's compare
// handler enables the channel, and the completion handler clears busy and may run the callback.
// The thread and both handlers meet in led_driver, through its atomic counters and the busy flag.
// Start must run after init and before real frames, because its dark transfers advance the
// counters that light the rows.
FrontDisplayDriver led_driver;

namespace {

constexpr const char* kTag = "FrontDisplayDrv";
constexpr GpioAltFn kOspiAltFn = static_cast<GpioAltFn>(10);
constexpr uint32_t kOspiPrescaler = 8; // 20 MHz DCLK
// A register write takes microseconds on the chain; the limit only catches a chain that never
// answers, so it leaves room for a loaded host whose board is slow to take the bytes.
constexpr uint32_t kRegisterWriteLimitUs = 5000000;
// A frame is 13824 bytes at four clock cycles each, 55296 cycles or about 2.8 ms at 20 MHz, so a
// period of 5 ms leaves time to wait for the scan.
constexpr uint32_t kStartFramePeriodMs = 5;
// How long arming waits for a transfer still on its way (a loaded host can hold the scan's
// interrupts back) before it takes the channel anyway.
constexpr uint32_t kArmWaitLimitMs = 500;

const GpioPin* const kOspiPins[] = {
    &gpio_front_display_sdi_ospi_d0, &gpio_front_display_le_ospi_d1, &gpio_front_display_dclk_ospi_clk};

// Interrupt context: the frame's last byte has left.
void on_transfer_complete(void*) {
    vexo_hal_gpdma_disable_it_tc(led_driver.dma_channel);
    // This is the count before the current transfer: completions one to ten see 0 to 9, the
    // eleventh sees 10 and lights the rows, and the callback runs from the twelfth on. The counter
    // then rests at 11, so it cannot overflow.
    const uint32_t count = led_driver.refresh_count.load();
    if (count < kFrontDisplayVsyncs) {
        led_driver.refresh_count.store(count + 1);
    } else if (count == kFrontDisplayVsyncs) {
        front_display_scan_output_enable(true);
        led_driver.refresh_count.store(count + 1);
    }
    // Cleared before the callback, so a thread woken by it finds the driver idle.
    led_driver.busy.store(false);
    if (count > kFrontDisplayVsyncs) {
        if (FrontDisplayDriverCallback callback = led_driver.load_done_callback.load()) {
            callback(led_driver.callback_context.load());
        }
    }
}

// Borrows the start of spi_buf as scratch space, so no frame may be in flight; init is the sole
// caller.
void send_register_write(const LedDriverRegisterWrite& write) {
    front_display_driver_build_register_write(
        led_driver.spi_buf, write.command, write.value0, write.value1, write.value2);
    const uint32_t channel = led_driver.dma_channel;
    vexo_hal_gpdma_set_block(channel, led_driver.spi_buf, kFrontDisplayRegisterWriteBytes);
    vexo_hal_gpdma_enable(channel);
    const VexoHalCortexTimer limit = vexo_hal_cortex_timer_get(kRegisterWriteLimitUs);
    while (!vexo_hal_gpdma_is_active_flag_tc(channel)) {
        if (vexo_hal_cortex_timer_is_expired(limit)) {
            vexo_crash("LED driver register write did not complete");
        }
    }
    // Left set, the flag would end the next write's polling at once, and spi_buf would be rebuilt
    // while still being sent.
    vexo_hal_gpdma_clear_flag_tc(channel);
}

// Waits (bounded) until the transfer armed last has completed, so that neither its bytes nor its
// channel change under it.
void wait_for_idle() {
    for (uint32_t waited = 0; led_driver.busy.load() && waited < kArmWaitLimitMs; ++waited) {
        vexo_delay_ms(1);
    }
    if (led_driver.busy.load()) {
        VEXO_LOG_W(kTag, "Transfer did not complete, re-arming");
        vexo_hal_gpdma_reset(led_driver.dma_channel);
    }
}

void arm() {
    const uint32_t channel = led_driver.dma_channel;
    led_driver.busy.store(true);
    // A completion flag left from an earlier transfer would raise the interrupt as soon as it is
    // enabled, and busy would drop too early.
    vexo_hal_gpdma_clear_flag_tc(channel);
    vexo_hal_gpdma_enable_it_tc(channel);
    vexo_hal_gpdma_set_block(channel, led_driver.spi_buf, FRONT_DISPLAY_SPI_BUF_SIZE);
    // Comes last because the compare handler may start the transfer from here on, so block, flag
    // and interrupt must be ready.
    front_display_scan_data_sync_enable();
}

} // namespace

void front_display_driver_on_scan_compare() {
    const uint32_t vsyncs = led_driver.vsync_count.load();
    if (vsyncs < kFrontDisplayVsyncs) {
        // The Vsync byte goes out before the channel is enabled, so it precedes the frame's data
        // on the wire.
        vexo_hal_ospi1_write_data8(kFrontDisplayVsyncByte);
        led_driver.vsync_count.store(vsyncs + 1);
    }
    vexo_hal_gpdma_enable(led_driver.dma_channel);
}

extern "C" {

void front_display_driver_init(uint8_t initial_brightness) {
    std::memset(led_driver.spi_buf, 0, sizeof led_driver.spi_buf);
    std::memset(led_driver.gamma_lut, 0, sizeof led_driver.gamma_lut);
    std::memset(led_driver.index_lut, 0, sizeof led_driver.index_lut);
    led_driver.dma_channel = 0;
    led_driver.refresh_count.store(0);
    led_driver.vsync_count.store(0);
    led_driver.busy.store(false);
    led_driver.load_done_callback.store(nullptr);
    led_driver.callback_context.store(nullptr);
    front_display_driver_build_index_lut(led_driver.index_lut);
    front_display_driver_build_gamma_lut(led_driver.gamma_lut, led_driver.word_lut, initial_brightness);

    const VexoHalOspiConfig ospi{kOspiPrescaler, 2, true};
    vexo_hal_ospi1_init(&ospi);
    for (const GpioPin* pin : kOspiPins) {
        vexo_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, kOspiAltFn);
    }
    if (!vexo_hal_dma_allocate_gpdma_channel(&led_driver.dma_channel)) {
        vexo_crash("No DMA channel for the LED driver");
    }
    const VexoHalGpdmaConfig dma{
        VexoHalGpdmaRequestOctospi1, VexoHalGpdmaTriggerNone, VexoHalGpdmaPriorityHigh, true};
    vexo_hal_gpdma_config(led_driver.dma_channel, &dma);
    // The handler stays quiet during the configuration writes below, since the completion
    // interrupt is enabled only in arm.
    vexo_hal_interrupt_set_isr_ex(vexo_hal_dma_get_gpdma_interrupt_id(led_driver.dma_channel),
        VexoHalInterruptPriorityHighest, on_transfer_complete, nullptr);

    const LedDriverRegisterWrite* configuration = front_display_driver_configuration();
    for (uint32_t i = 0; i < kLedDriverConfigurationWrites; ++i) {
        send_register_write(configuration[i]);
    }
}

void front_display_driver_deinit(void) {
    // The channel is stopped before it is freed, so its next owner does not inherit a running
    // transfer.
    vexo_hal_gpdma_reset(led_driver.dma_channel);
    vexo_hal_dma_free_gpdma_channel(led_driver.dma_channel);
    led_driver.busy.store(false);
    vexo_hal_ospi1_deinit();
    for (const GpioPin* pin : kOspiPins) {
        vexo_hal_gpio_init_simple(pin, GpioModeInput);
    }
}

void front_display_driver_set_update_callback(FrontDisplayDriverCallback callback, void* context) {
    // Context first: a handler that sees the callback replace null then also sees its context.
    led_driver.callback_context.store(context);
    led_driver.load_done_callback.store(callback);
}

void front_display_driver_start(void) {
    static const uint8_t kDark[FRONT_DISPLAY_FRAME_SIZE] = {};
    front_display_driver_encode(kDark, led_driver.index_lut, led_driver.word_lut, led_driver.spi_buf);
    uint32_t count = 0;
    do {
        vexo_delay_ms(kStartFramePeriodMs);
        wait_for_idle();
        arm();
        // Read after arming, so the loop normally ends on its eleventh pass, with ten transfers
        // complete and the eleventh possibly still under way.
        count = led_driver.refresh_count.load();
    } while (count < kFrontDisplayVsyncs);
}

void front_display_driver_send_frame(const uint8_t* frame) {
    vexo_check(frame != nullptr);
    // The wait must precede encoding, because the DMA reads spi_buf in place and a running
    // transfer would send a mix of two frames.
    wait_for_idle();
    front_display_driver_encode(frame, led_driver.index_lut, led_driver.word_lut, led_driver.spi_buf);
    arm();
}

void front_display_driver_set_brightness(uint8_t brightness) {
    front_display_driver_build_gamma_lut(led_driver.gamma_lut, led_driver.word_lut, brightness);
}

} // extern "C"
