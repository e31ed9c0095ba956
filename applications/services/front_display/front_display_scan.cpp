// The row scan: scan timer, grey clock, shift-register feed, and the start of armed frame
// transfers at a table wrap.

#include "front_display_scan.h"

#include "front_display_led_private.h"
#include "vexo_hal_dma.h"
#include "vexo_hal_gpio.h"
#include "vexo_hal_interrupt.h"
#include "vexo_hal_spi2.h"
#include "vexo_hal_tim.h"

#include <core/check.h>
#include <core/kernel.h>

#include <cstring>

FrontDisplayScan led_scan;

namespace {

constexpr GpioAltFn kTim5AltFn = static_cast<GpioAltFn>(2);
constexpr GpioAltFn kTim8AltFn = static_cast<GpioAltFn>(3);
constexpr GpioAltFn kSpi2AltFn = static_cast<GpioAltFn>(5);

// The shift registers select one scan line per step; the byte fed during a step takes effect with
// the latch at its end.
constexpr uint8_t kLitTable[FRONT_DISPLAY_SCAN_LINES] = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01,
};

// 160 MHz / 16 = 10 MHz, 180 counts: an 18 us step; the compare at 170 starts frame transfers and
// the latch pulse fills the step's last 4 counts.
constexpr VexoHalTimBase kScanTimer{15, 179, 0, false};
constexpr VexoHalTimOc kTransferCompare{VexoHalTimOcModeToggle, 170, false};
constexpr VexoHalTimOc kLatch{VexoHalTimOcModePwm1, 176, true};
// 160 MHz / 10 = 16 MHz, 2 counts: 8 MHz, 138 pulses (17.25 us) after each scan-timer update.
constexpr VexoHalTimBase kGreyClock{9, 1, 137, true};
constexpr VexoHalTimOc kGreyClockPulse{VexoHalTimOcModePwm1, 1, true};

constexpr VexoHalSpiBusCfg kShiftRegisterFeed{VexoHalSpiModeMaster, VexoHalSpiTransferDirSimplexTx, 8,
    VexoHalSpiClkPolarityLow, VexoHalSpiClkPhaseFirstEdge, VexoHalSpiNssSoft, 8, VexoHalSpiBitOrderMsbFirst,
    VexoHalSpiCrcDisable, 0};

// Interrupt context: the DMA has fed the whole table once more.
void on_table_wrap(void*) {
    vexo_hal_gpdma_clear_flag_tc(led_scan.dma_channel);
    if (led_scan.data_sync.exchange(false)) {
        vexo_hal_tim_clear_flag_cc(VexoHalTim5, VexoHalTimChannel1);
        vexo_hal_tim_enable_it_cc(VexoHalTim5, VexoHalTimChannel1);
    }
}

// Interrupt context: count 170 of a scan step after a wrap with a transfer armed.
void on_scan_compare(void*) {
    front_display_driver_on_scan_compare();
    vexo_hal_tim_disable_it_cc(VexoHalTim5, VexoHalTimChannel1);
}

void scan_timer_init() {
    vexo_hal_tim_init(VexoHalTim5, &kScanTimer);
    vexo_hal_tim_set_trgo_update(VexoHalTim5, true);
    vexo_hal_tim_oc_config(VexoHalTim5, VexoHalTimChannel1, &kTransferCompare);
    vexo_hal_tim_oc_config(VexoHalTim5, VexoHalTimChannel2, &kLatch);
    vexo_hal_tim_cc_enable(VexoHalTim5, VexoHalTimChannel2, false);
    vexo_hal_gpio_init_ex(
        &gpio_front_display_scan_latch, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, kTim5AltFn);
    vexo_hal_tim_set_isr(VexoHalTim5, VexoHalInterruptPriorityHighest, on_scan_compare, nullptr);
}

void grey_clock_init() {
    vexo_hal_tim_init(VexoHalTim8, &kGreyClock);
    vexo_hal_tim_oc_config(VexoHalTim8, VexoHalTimChannel4, &kGreyClockPulse);
    vexo_hal_tim_cc_enable(VexoHalTim8, VexoHalTimChannel4, true);
    vexo_hal_tim_set_trigger_from_tim5(VexoHalTim8, true);
    vexo_hal_tim_enable_outputs(VexoHalTim8, true);
    vexo_hal_gpio_init_ex(
        &gpio_front_display_gclk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, kTim8AltFn);
}

void feed_init() {
    vexo_hal_spi2_init(&kShiftRegisterFeed);
    vexo_hal_gpio_init_ex(
        &gpio_front_display_scan_sdi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, kSpi2AltFn);
    vexo_hal_gpio_init_ex(
        &gpio_front_display_scan_clk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, kSpi2AltFn);
    vexo_hal_spi2_enable();
    vexo_hal_spi2_write_data8(kFrontDisplayScanOff);
}

void feed_dma_init() {
    if (!vexo_hal_dma_allocate_gpdma_channel(&led_scan.dma_channel)) {
        vexo_crash("No DMA channel for the row scan");
    }
    const VexoHalGpdmaConfig dma{
        VexoHalGpdmaRequestSpi2Tx, VexoHalGpdmaTriggerTim5Trgo, VexoHalGpdmaPriorityHigh, true};
    vexo_hal_gpdma_config(led_scan.dma_channel, &dma);
    led_scan.dma_link_node = {led_scan.scan_order_table, FRONT_DISPLAY_SCAN_LINES, &led_scan.dma_link_node};
    vexo_hal_gpdma_set_linked_list(led_scan.dma_channel, &led_scan.dma_link_node);
    vexo_hal_interrupt_set_isr_ex(vexo_hal_dma_get_gpdma_interrupt_id(led_scan.dma_channel),
        VexoHalInterruptPriorityKamiSama, on_table_wrap, nullptr);
    vexo_hal_gpdma_enable_it_tc(led_scan.dma_channel);
    vexo_hal_gpdma_enable(led_scan.dma_channel);
}

void pin_to_input(const GpioPin* pin) {
    vexo_hal_gpio_init_simple(pin, GpioModeInput);
}

} // namespace

extern "C" {

void front_display_scan_init(void) {
    led_scan.dma_link_node = {};
    led_scan.dma_channel = 0;
    led_scan.data_sync.store(false);
    std::memset(led_scan.scan_order_table, kFrontDisplayScanOff, sizeof led_scan.scan_order_table);
    scan_timer_init();
    grey_clock_init();
    feed_init();
    feed_dma_init();
}

void front_display_scan_deinit(void) {
    vexo_hal_gpdma_reset(led_scan.dma_channel);
    vexo_hal_dma_free_gpdma_channel(led_scan.dma_channel);
    vexo_hal_spi2_deinit();
    pin_to_input(&gpio_front_display_scan_sdi);
    pin_to_input(&gpio_front_display_scan_clk);
    vexo_hal_tim_deinit(VexoHalTim8);
    pin_to_input(&gpio_front_display_gclk);
    vexo_hal_tim_set_isr(VexoHalTim5, VexoHalInterruptPriorityHighest, nullptr, nullptr);
    vexo_hal_tim_deinit(VexoHalTim5);
    pin_to_input(&gpio_front_display_scan_latch);
    led_scan.data_sync.store(false);
}

void front_display_scan_start(void) {
    vexo_hal_tim_counter_enable(VexoHalTim5);
}

void front_display_scan_output_enable(bool enable) {
    // The DMA reads the table while it changes; the critical section keeps the change whole.
    const __VexoCriticalInfo critical = __vexo_critical_enter();
    if (enable) {
        std::memcpy(led_scan.scan_order_table, kLitTable, sizeof kLitTable);
    } else {
        std::memset(led_scan.scan_order_table, kFrontDisplayScanOff, sizeof led_scan.scan_order_table);
    }
    __vexo_critical_exit(critical);
}

void front_display_scan_data_sync_enable(void) {
    led_scan.data_sync.store(true);
}

} // extern "C"
