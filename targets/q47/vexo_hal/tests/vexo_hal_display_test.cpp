// The front display's power line against the board's pins, and the USB controller's bring-up
// with its interrupt.

#include "vexo_hal_display.h"
#include "vexo_hal_usb.h"

#include "vexo_hal_bus.h"
#include "vexo_hal_resources.h"

#include "board_pump.h"
#include "hal_test_environment.h"
#include "internal/gpio.h"
#include "internal/interrupt.h"

#include <kernel/kernel.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Registered during static initialisation, so logging and crash handling are set up before the
// first test; the test framework owns the object.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new HalTestEnvironment);

constexpr uint8_t kPortB = 1, kLine = 12;

std::atomic<int> edges{0};

// Goes through the kernel's interrupt entry with an empty handler, so that raised interrupts are
// served before a count is checked.
void drain_interrupts() {
    kernel_isr_call(0, [](void*) {}, nullptr);
}

TEST(DisplayPowerTest, TheLineIsDrivenReleasedReadAndWatched) {
    vexo_hal_bus_init_early();
    vexo_hal_resources_init_early();
    vexo_hal::gpio::attach_to_wire();
    // Static and not deleted, because the firmware's wire starts once per process and keeps its
    // other end here.
    static BoardPump* const pump = new BoardPump;
    ASSERT_TRUE(pump->start());
    // Pin changes cross a socket to the board's thread, so this waits for them. The condition
    // already runs under the pump's lock; calling `with` inside it would deadlock.
    const auto board_sees = [&](uint8_t drive, bool level) {
        return pump->wait_for([&] {
            BoardModelPin pin{};
            board_model_get_pin(pump->model(), kPortB, kLine, &pin);
            return pin.firmware_drive == drive && pin.firmware_pull == BoardWirePullUp && pin.level == level;
        });
    };

    vexo_hal_display_power_pin_init();
    vexo_hal_display_power_pin_attach_callback([](void*) { edges.fetch_add(1); }, nullptr);
    EXPECT_TRUE(board_sees(BoardWireDriveRelease, true)) << "released: the pull-up keeps the supply on";
    EXPECT_TRUE(vexo_hal_display_power_pin_read());

    vexo_hal_display_power_disable();
    EXPECT_TRUE(board_sees(BoardWireDriveLow, false));
    EXPECT_FALSE(vexo_hal_display_power_pin_read());
    vexo_hal_display_power_enable();
    EXPECT_TRUE(board_sees(BoardWireDriveRelease, true));
    drain_interrupts();
    // One falling edge from the disable and one rising edge from the enable.
    EXPECT_EQ(edges.load(), 2) << "its own changes raise both edges";

    // The supply pulled down from the board's side is seen; an edge while the interrupt is
    // disabled stays pending and is served when it is enabled again.
    pump->with([](BoardModel* model) { return board_model_set_pin(model, kPortB, kLine, BoardWireDriveLow); });
    ASSERT_TRUE(pump->wait_for([] { return !vexo_hal_display_power_pin_read(); }));
    drain_interrupts();
    EXPECT_EQ(edges.load(), 3);
    vexo_hal_display_power_pin_interrupt_disable();
    pump->with([](BoardModel* model) { return board_model_set_pin(model, kPortB, kLine, BoardWireDriveRelease); });
    // Waiting for the level proves that the edge has arrived; otherwise the unchanged count below
    // could just mean that it was still on its way.
    ASSERT_TRUE(pump->wait_for([] { return vexo_hal_display_power_pin_read(); }));
    drain_interrupts();
    EXPECT_EQ(edges.load(), 3) << "not while disabled";
    vexo_hal_display_power_pin_interrupt_enable();
    drain_interrupts();
    EXPECT_EQ(edges.load(), 4) << "but once enabled";
}

TEST(UsbTest, ComesUpWithItsInterruptInstalled) {
    ASSERT_TRUE(vexo_hal_usb_init());
    EXPECT_TRUE(vexo_hal_bus_is_enabled(VexoHalBusOTG_HS));
    EXPECT_TRUE(vexo_hal_bus_is_enabled(VexoHalBusUSBPHY));
    // Static because the installed handler keeps this pointer after the test returns.
    static std::atomic<int> calls{0};
    vexo_hal_usb_set_irq([](void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }, &calls);
    vexo_hal::interrupt::raise(VexoHalInterruptIdUSBHS);
    drain_interrupts();
    EXPECT_EQ(calls.load(), 1);
}

} // namespace
