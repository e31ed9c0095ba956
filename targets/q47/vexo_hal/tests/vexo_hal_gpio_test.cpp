// Pins against the board's model, in one process: the test plays korvane-board on the other
// end of a socketpair with the board's own model code.

#include "vexo_hal_gpio.h"
#include "vexo_hal_resources.h"
#include "vexo_hal_bus.h"

#include "../internal/gpio.h"
#include "../internal/wire.h"
#include "board_model.h"
#include "hal_test_environment.h"

#include <core/check.h>
#include <kernel/kernel.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new HalTestEnvironment);

constexpr int kCrashed = VEXO_CRASH_EXIT_STATUS;
// Port numbers as the board model takes them; the firmware side names the same ports by the
// pointers GPIOA, GPIOB and GPIOC.
constexpr uint8_t kPortA = 0, kPortB = 1, kPortC = 2;

// The line's pending flags at each call of its callback.
struct Calls {
    // Guards `seen`, which the callback appends to while a test may be polling count().
    std::mutex mutex;
    std::vector<vexo_hal::gpio::Pending> seen;
    // Has to be set before the callback is attached, because record_call uses it to choose whose
    // flags to read.
    uint8_t line = 0;

    size_t count() {
        std::lock_guard lock(mutex);
        return seen.size();
    }
};

// The flags are read inside the callback, so each entry shows what was still pending at that call,
// including the edge being served. That is how a test tells the call for a rising edge from the
// one for a falling edge.
void record_call(void* context) {
    auto* calls = static_cast<Calls*>(context);
    std::lock_guard lock(calls->mutex);
    calls->seen.push_back(vexo_hal::gpio::exti_pending(calls->line));
}

// Passes an empty function through the kernel's interrupt call. The tests count on interrupts
// raised before it having been served when it returns, so a call count taken afterwards is
// settled.
void drain_interrupts() {
    kernel_isr_call(0, [](void*) {}, nullptr);
}

class GpioTest : public ::testing::Test {
protected:
    // Both ends of the socketpair live in this process: the model gets fds[0] and the firmware's
    // wire fds[1]. The suite shares this one connection, so pin state carries over from test to
    // test. Waiting for the board's hello keeps a test from starting before the two sides have
    // met.
    static void SetUpTestSuite() {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        model_ = board_model_alloc();
        board_model_attach(model_, fds[0]);
        vexo_hal_bus_init_early();
        vexo_hal_resources_init_early();
        vexo_hal::gpio::attach_to_wire();
        vexo_hal::wire::init_with_fd(fds[1]);
        ASSERT_TRUE(pump_until([] { return vexo_hal::wire::board_hellos() == 1; }));
    }

    // Runs the board's side until `done` holds or 10 s passed.
    template <typename Done>
    static bool pump_until(Done done) {
        // The condition is checked before the deadline, so one that already holds returns true
        // without touching the socket.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            // POLLOUT is asked for only when the model has something to send. A socket is writable
            // nearly all the time, so asking always would make poll return at once and the loop
            // spin.
            pollfd p{board_model_fd(model_), static_cast<short>(POLLIN | (board_model_wants_write(model_) ? POLLOUT : 0)),
                     0};
            // The 5 ms limit lets `done` be checked again even without traffic, as it may depend
            // on the firmware's side alone.
            if (poll(&p, 1, 5) == 1) {
                if (p.revents & POLLIN) {
                    EXPECT_TRUE(board_model_on_readable(model_));
                }
                if (p.revents & POLLOUT) {
                    EXPECT_TRUE(board_model_on_writable(model_));
                }
            }
        }
        return true;
    }

    // Changes the pin in the model and sends the change at once, without a pump. It returns before
    // the firmware has necessarily taken it in, so callers wait with latched(), calls_reach() or
    // pump_until() before they judge the effect.
    static void board_drives(uint8_t port, uint8_t pin, uint8_t drive) {
        board_model_set_pin(model_, port, pin, drive);
        ASSERT_TRUE(board_model_on_writable(model_));
    }

    // Configures an interrupt pin with its callback and waits until the board knows its pull.
    static void interrupt_pin(const GpioPin& pin, GpioMode mode, GpioPull pull, Calls& calls) {
        // The line number goes in first, since an edge may call record_call as soon as the
        // callback is added.
        calls.line = vexo_hal_gpio_get_pin_num(&pin);
        vexo_hal_gpio_init(&pin, mode, pull, GpioSpeedLow);
        vexo_hal_gpio_add_int_callback(&pin, record_call, &calls);
        const uint8_t port = pin.port == GPIOC ? kPortC : pin.port == GPIOB ? kPortB : kPortA;
        // Until the board knows the pull, releasing the pin would not give the level the tests
        // expect, for example low with a pull-down.
        ASSERT_TRUE(pump_until([&] { return board_sees(port, calls.line).firmware_pull == pull; }));
    }

    // Waits until the line's handler has been called `count` times in all.
    static bool calls_reach(Calls& calls, size_t count) {
        // Interrupts are drained on every round, so edges that came in with the last round are
        // counted before the check. The count runs from the creation of `calls`, and more calls
        // than asked for also pass; tests that need an exact number compare it afterwards.
        return pump_until([&] {
            drain_interrupts();
            return calls.count() >= count;
        });
    }

    // Waits (interrupts held off by the caller) until the wire has latched the edges.
    static bool latched(uint8_t line, bool rising, bool falling) {
        // Only polls the flags and does not pump: board_drives() has already sent the bytes.
        // Interrupts must be held off, otherwise the handler could clear a flag between two looks
        // and the wait would run into its 10 s limit.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const vexo_hal::gpio::Pending pending = vexo_hal::gpio::exti_pending(line);
            // An edge that was not asked for is ignored: latched(9, true, false) is satisfied by a
            // rising edge whatever the falling flag says.
            if ((!rising || pending.rising) && (!falling || pending.falling)) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    static BoardModelPin board_sees(uint8_t port, uint8_t pin) {
        BoardModelPin state{};
        board_model_get_pin(model_, port, pin, &state);
        return state;
    }

    static BoardModel* model_;
};

BoardModel* GpioTest::model_ = nullptr;

TEST_F(GpioTest, AShortPulseFromTheBoardCallsTheCallbackTwiceRisingFirst) {
    const GpioPin pin = gpio_bq25798_irq; // PC6
    Calls calls;
    interrupt_pin(pin, GpioModeInterruptRiseFall, GpioPullDown, calls);

    // Interrupts held off while both edges arrive, as when a pulse is shorter than the handler's
    // latency.
    kernel_critical_enter();
    // With the pull-down, driving high and then releasing makes one rising and one falling edge.
    board_drives(kPortC, 6, BoardWireDriveHigh);
    board_drives(kPortC, 6, BoardWireDriveRelease);
    EXPECT_TRUE(latched(6, true, true));
    // Both edges are latched by now, yet the critical section has kept the handler from running.
    EXPECT_EQ(calls.count(), 0u);
    kernel_critical_exit();
    drain_interrupts();

    // One callback call serves one edge, so two latched edges make two calls. The assertion stops
    // the test here if there are fewer, because the lines below index both entries.
    ASSERT_EQ(calls.count(), 2u);
    EXPECT_TRUE(calls.seen[0].rising) << "the first call serves the rising edge";
    EXPECT_FALSE(calls.seen[1].rising);
    EXPECT_TRUE(calls.seen[1].falling) << "the second the falling one";
    EXPECT_FALSE(vexo_hal_gpio_read(&pin));

    // A slower pulse: the handler runs between the edges; still two calls.
    board_drives(kPortC, 6, BoardWireDriveHigh);
    // The third call in all: two came from the short pulse above. Waiting for it puts the handler
    // between the two edges of this pulse.
    ASSERT_TRUE(calls_reach(calls, 3));
    EXPECT_TRUE(vexo_hal_gpio_read(&pin));
    board_drives(kPortC, 6, BoardWireDriveRelease);
    ASSERT_TRUE(calls_reach(calls, 4));
    // calls_reach() accepts four or more; this rules out a fifth.
    EXPECT_EQ(calls.count(), 4u);
    EXPECT_FALSE(vexo_hal_gpio_read(&pin));
}

TEST_F(GpioTest, OnlyTheConfiguredEdgesCount) {
    const GpioPin pin = gpio_front_display_scan_sdi; // PC1
    Calls calls;
    interrupt_pin(pin, GpioModeInterruptFall, GpioPullUp, calls);
    EXPECT_TRUE(vexo_hal_gpio_read(&pin)) << "pulled up";
    // Low and then released against the pull-up: a falling edge, then a rising one that must not
    // be counted.
    board_drives(kPortC, 1, BoardWireDriveLow);
    board_drives(kPortC, 1, BoardWireDriveRelease);
    ASSERT_TRUE(calls_reach(calls, 1));
    // A high level proves that the release has reached the firmware. Without this wait a count of
    // 1 could just mean that the rising edge was still on its way.
    ASSERT_TRUE(pump_until([&] { return vexo_hal_gpio_read(&pin); }));
    drain_interrupts();
    EXPECT_EQ(calls.count(), 1u) << "the rising edge does not count";
}

TEST_F(GpioTest, WhatTheFirmwareDrivesReachesTheBoard) {
    // The level is written before the pin becomes an output, so it starts out high and does not
    // pass through low first.
    vexo_hal_gpio_write(&gpio_917_rst, true);
    vexo_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
    ASSERT_TRUE(pump_until([] { return board_sees(kPortA, 4).firmware_drive == BoardWireDriveHigh; }));
    EXPECT_TRUE(vexo_hal_gpio_read(&gpio_917_rst));
    vexo_hal_gpio_write(&gpio_917_rst, false);
    ASSERT_TRUE(pump_until([] { return board_sees(kPortA, 4).firmware_drive == BoardWireDriveLow; }));
    EXPECT_FALSE(board_sees(kPortA, 4).level);

    // An open-drain line: released high by its pull, pulled low by either side.
    const GpioPin& line = gpio_front_display_power_en; // PB12
    // Writing true to an open-drain output releases the line, so the board sees no drive from the
    // firmware and the high level comes from the pull-up.
    vexo_hal_gpio_write(&line, true);
    vexo_hal_gpio_init(&line, GpioModeOutputOpenDrain, GpioPullUp, GpioSpeedLow);
    ASSERT_TRUE(pump_until([] { return board_sees(kPortB, 12).firmware_pull == BoardWirePullUp; }));
    EXPECT_EQ(board_sees(kPortB, 12).firmware_drive, BoardWireDriveRelease);
    EXPECT_TRUE(vexo_hal_gpio_read(&line));
    board_drives(kPortB, 12, BoardWireDriveLow);
    ASSERT_TRUE(pump_until([&] { return !vexo_hal_gpio_read(&line); }));
    board_drives(kPortB, 12, BoardWireDriveRelease);
    ASSERT_TRUE(pump_until([&] { return vexo_hal_gpio_read(&line); }));
    // MisuseStopsTheSystem below configures this same pin again, so the open-drain set-up is ended
    // here.
    vexo_hal_gpio_init_simple(&line, GpioModeAnalog);
}

TEST_F(GpioTest, ReconfiguringAnInterruptPinAsAnOutputDropsItsInterrupt) {
    const GpioPin pin = gpio_sd_card_d1; // PC9
    Calls calls;
    interrupt_pin(pin, GpioModeInterruptRise, GpioPullNo, calls);
    kernel_critical_enter();
    // The edge arrives while interrupts are held off, so it is still pending when the pin is
    // reconfigured. Otherwise the callback would have served it already and there would be nothing
    // to drop.
    board_drives(kPortC, 9, BoardWireDriveHigh);
    ASSERT_TRUE(latched(9, true, false));
    vexo_hal_gpio_init_simple(&pin, GpioModeOutputPushPull);
    EXPECT_FALSE(vexo_hal::gpio::exti_pending(9).rising) << "pending flags cleared";
    kernel_critical_exit();
    drain_interrupts();
    // A flag that survived the reconfiguration would have called the callback as soon as the
    // critical section ended.
    EXPECT_EQ(calls.count(), 0u);

    // The second half looks at the trigger and not the pending flag: as a plain input the pin gets
    // a fresh rising edge, and the old callback must stay silent.
    board_drives(kPortC, 9, BoardWireDriveRelease);
    vexo_hal_gpio_init_simple(&pin, GpioModeInput);
    board_drives(kPortC, 9, BoardWireDriveHigh);
    // Seeing the level first makes sure the edge has arrived before the calls are counted.
    ASSERT_TRUE(pump_until([&] { return vexo_hal_gpio_read(&pin); }));
    drain_interrupts();
    EXPECT_EQ(calls.count(), 0u) << "no trigger is left on the line";
}

TEST_F(GpioTest, DisablingALineClearsWhatIsPending) {
    const GpioPin pin = gpio_sd_card_d3; // PC11
    Calls calls;
    interrupt_pin(pin, GpioModeInterruptRiseFall, GpioPullUp, calls);
    board_drives(kPortC, 11, BoardWireDriveLow);
    ASSERT_TRUE(calls_reach(calls, 1));
    // Had the triggers been set first, the pull-up raising the line would have latched a rising
    // edge and made a second call.
    EXPECT_EQ(calls.count(), 1u) << "the pull-up set before the triggers made no edge";
    vexo_hal_gpio_disable_int_callback(&pin);
    board_drives(kPortC, 11, BoardWireDriveRelease);
    ASSERT_TRUE(pump_until([&] { return vexo_hal_gpio_read(&pin); }));
    EXPECT_TRUE(vexo_hal::gpio::exti_pending(11).rising) << "an edge is latched while the line is masked";
    // Disabling an already masked line still clears its flags. Without this step, enabling the
    // line again would deliver the stale rising edge.
    vexo_hal_gpio_disable_int_callback(&pin);
    EXPECT_FALSE(vexo_hal::gpio::exti_pending(11).rising);
    vexo_hal_gpio_enable_int_callback(&pin);
    drain_interrupts();
    EXPECT_EQ(calls.count(), 1u) << "the edge that came while masked is gone";
    board_drives(kPortC, 11, BoardWireDriveLow);
    // The total goes from 1 to 2, which shows that the callback survived being disabled and
    // enabled.
    ASSERT_TRUE(calls_reach(calls, 2));
    EXPECT_TRUE(calls.seen[1].falling);
}

TEST_F(GpioTest, MisuseStopsTheSystem) {
    // A pin must name exactly one bit of its port; this one names two and `no_bit` below names
    // none.
    const GpioPin two_bits = {GPIOA, static_cast<uint16_t>(GPIO_PIN(1) | GPIO_PIN(2))};
    EXPECT_EXIT(vexo_hal_gpio_init_simple(&two_bits, GpioModeInput), ::testing::ExitedWithCode(kCrashed),
                "vexo_check failed");
    const GpioPin no_bit = {GPIOA, 0};
    EXPECT_EXIT(vexo_hal_gpio_read(&no_bit), ::testing::ExitedWithCode(kCrashed), "vexo_check failed");
    // The address of an ordinary variable stands in for a port pointer that is none of the real
    // ports.
    static int nowhere = 0;
    const GpioPin foreign = {reinterpret_cast<GpioPort*>(&nowhere), GPIO_PIN(1)};
    EXPECT_EXIT(vexo_hal_gpio_write(&foreign, true), ::testing::ExitedWithCode(kCrashed), "vexo_check failed");
    // vexo_hal_gpio_init has no parameter for the number of the alternate function, so it refuses
    // the alternate function modes.
    EXPECT_EXIT(vexo_hal_gpio_init(&gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow),
                ::testing::ExitedWithCode(kCrashed), "vexo_check failed");
    EXPECT_EXIT(
        {
            static Calls calls;
            vexo_hal_gpio_init(&gpio_front_display_power_en, GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow);
            vexo_hal_gpio_add_int_callback(&gpio_front_display_power_en, record_call, &calls);
            vexo_hal_gpio_init(&gpio_usb_dp, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
            vexo_hal_gpio_add_int_callback(&gpio_usb_dp, record_call, &calls);
        },
        ::testing::ExitedWithCode(kCrashed), "vexo_check failed");
}

} // namespace
