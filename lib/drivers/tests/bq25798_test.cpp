// The charger driver against the board's charger model, in one process over the board wire.

#include "bq25798.h"

#include "vexo_hal_bus.h"
#include "vexo_hal_gpio.h"
#include "vexo_hal_resources.h"

#include "internal/gpio.h"
#include "board_bq25798.h"
#include "board_control.h"
#include "board_pump.h"
#include "hal_test_environment.h"

#include <core/check.h>
#include <kernel/kernel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

// Calls the driver's functions against a charger model that runs on a pump's loop, then compares
// what the driver returns with what the model's registers hold. The board is started once and kept
// for the whole process, and the fixture brings it back to one baseline before a test: USB out,
// battery at 3800 mV, charging enabled, flags read away. Stimulus goes in as JSON control
// commands. Results come back through register peeks, counts of supply callbacks and a count of
// falling edges on the interrupt pin. Limits written by one test stay in the registers for the
// next.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new HalTestEnvironment);

VexoHalI2cBusHandle* const h = &vexo_hal_i2c_handle_1;

// Tallies of the supply callbacks, kept separately so that a power cycle can be told from an off
// followed by an on.
struct Supply {
    int offs = 0, ons = 0, cycles = 0;
};

// Atomic because the pin's callback raises it while the test thread reads it. It is not reset
// between tests, so a test notes the value first and waits for an offset from it.
std::atomic<int> falling_edges{0};

class Bq25798Test : public ::testing::Test {
protected:
    // Once per process, whichever of the suites sharing it runs first.
    static void SetUpTestSuite() {
        // GoogleTest calls this once per suite, and the death-test alias below is a second suite
        // over the same static members. Without the guard a second board would be built and the
        // HAL initialised twice.
        if (pump_ != nullptr) {
            return;
        }
        vexo_hal_bus_init_early();
        vexo_hal_resources_init_early();
        vexo_hal_i2c_init_early();
        vexo_hal::gpio::attach_to_wire();
        pump_ = new BoardPump;
        i2c_ = board_i2c_alloc(pump_->model());
        control_ = board_control_alloc();
        // The lambdas capture nothing, so they convert to plain function pointers and get the
        // tally through their context argument. That tally is a static member, so the pointer
        // stays valid as long as the process runs.
        const BoardPowerSupply supply{
            &supply_, [](void* s, bool on) { ++(on ? static_cast<Supply*>(s)->ons : static_cast<Supply*>(s)->offs); },
            [](void* s) { ++static_cast<Supply*>(s)->cycles; }};
        charger_ = board_bq25798_alloc(pump_->model(), i2c_, control_, &supply);
        ASSERT_TRUE(pump_->start());
        // The line rests high on its pull-up and an interrupt is a low pulse, so the falling edge
        // is the one to count.
        vexo_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullUp, GpioSpeedLow);
        vexo_hal_gpio_add_int_callback(&gpio_bq25798_irq, [](void*) { falling_edges.fetch_add(1); }, nullptr);
    }

    // Gives the tests a common start whatever ran before. Charge, input and voltage limits are not
    // restored here, so a test that depends on one has to set it itself.
    void SetUp() override {
        command(R"({"cmd":"usb","state":"unplug"})");
        command(R"({"cmd":"battery","present":1,"voltage_mv":3800,"current_ma":0,"charge":50})");
        // Zeroed after the two commands, so supply changes they cause are not counted against the
        // test, and through the pump because the board's callbacks write the same counters.
        pump_->with([](BoardModel*) {
            supply_ = {};
            return 0;
        });
        ASSERT_TRUE(bq25798_charge_enable(h, true));
        // Reading the flags clears them, so those raised by the commands above do not show up in
        // the test's first read.
        uint32_t flags = 0;
        ASSERT_TRUE(bq25798_get_charger_irq_flags(h, &flags));
    }

    // Runs a control command on the board's loop; returns its reply.
    static std::string command(const std::string& line) { return pump_->control(control_, line); }

    // Registers of two bytes hold the high byte at the lower address. Both are peeked in one call
    // on the pump, so the model cannot change between them. Bytes 0x00 and 0x32 at 0x06 give 50.
    static uint16_t reg16(uint8_t reg) {
        return pump_->with([&](BoardModel*) {
            return static_cast<uint16_t>(board_bq25798_peek(charger_, reg) << 8 | board_bq25798_peek(charger_, reg + 1));
        });
    }
    static uint8_t reg8(uint8_t reg) {
        return pump_->with([&](BoardModel*) { return board_bq25798_peek(charger_, reg); });
    }

    static Supply supply() {
        return pump_->with([](BoardModel*) { return supply_; });
    }

    // Accepts more edges than asked for, so a test that must rule out an extra pulse has to
    // compare the count exactly afterwards.
    static bool edges_reach(int count) {
        return pump_->wait_for([&] {
            return falling_edges.load() >= count;
        });
    }

    // Static because GoogleTest makes a new fixture object for each test, while the board has to
    // outlive them all.
    static BoardPump* pump_;
    static BoardI2c* i2c_;
    static BoardControl* control_;
    static BoardBq25798* charger_;
    static Supply supply_;
};

BoardPump* Bq25798Test::pump_ = nullptr;
BoardI2c* Bq25798Test::i2c_ = nullptr;
BoardControl* Bq25798Test::control_ = nullptr;
BoardBq25798* Bq25798Test::charger_ = nullptr;
Supply Bq25798Test::supply_;

TEST_F(Bq25798Test, IdentifiesThePartAndWritesItsConfiguration) {
    EXPECT_TRUE(bq25798_init(h));
    ASSERT_TRUE(bq25798_set_cfg(h));
    EXPECT_EQ(reg8(0x10) & 0x07, 0) << "watchdog off";
    // A set bit masks its flag, so 0xFE leaves bit 0 alone able to pulse the line.
    EXPECT_EQ(reg8(0x28), 0xFE) << "only VBUS present unmasked";
    EXPECT_EQ(reg8(0x29), 0xFF);
    EXPECT_EQ(reg8(0x2B), 0xFF);
    EXPECT_EQ(reg8(0x2E), 0x80) << "ADC on, continuous";
    EXPECT_EQ(reg8(0x11) & 0x06, 0) << "power path idle";
    EXPECT_TRUE(reg8(0x12) & 0x10) << "PFM_FWD_DIS";
    // The mask 0xA2 picks bits 7, 5 and 1. The expected 0xA0 has the first two set and bit 1
    // clear, and the other bits are not checked.
    EXPECT_EQ(reg8(0x14) & 0xA2, 0xA0) << "SFET_PRESENT and EN_IBAT on, EN_EXTILIM off";
    EXPECT_EQ(reg8(0x17), 0x72);
    EXPECT_EQ(reg8(0x18), 0x34);
    EXPECT_EQ(reg16(0x06), 50) << "500 mA input limit";
    // Called after the configuration was written, so a reset that touched the registers would lose
    // the 0xFE checked next.
    bq25798_reset(h);
    EXPECT_EQ(reg8(0x28), 0xFE) << "the reset step leaves the registers alone";
}

TEST_F(Bq25798Test, LimitsAreWrittenInTensAndChecked) {
    // One setter call and the register pair it must fill. The register counts in tens of mA or mV
    // and the remainder is dropped: 1239 mA becomes 123.
    struct Case {
        const char* name;
        bool (*set)(VexoHalI2cBusHandle*, uint16_t);
        uint16_t value;
        uint8_t reg;
        uint16_t expected;
    };
    // The maxima here are the last accepted values; the death test tries the next step of ten. The
    // second row for a register expects a different number from the first, so a write that had no
    // effect would be noticed.
    const Case cases[] = {
        {"charge current at its maximum", bq25798_set_charge_current_limit, 5000, 0x03, 500},
        {"charge current rounded down", bq25798_set_charge_current_limit, 1239, 0x03, 123},
        {"input current at its maximum", bq25798_set_input_current_limit, 3300, 0x06, 330},
        {"input current", bq25798_set_input_current_limit, 500, 0x06, 50},
        {"charge voltage at its maximum", bq25798_set_charge_voltage_limit, 4200, 0x01, 420},
        {"charge voltage", bq25798_set_charge_voltage_limit, 4100, 0x01, 410},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.set(h, c.value));
        EXPECT_EQ(reg16(c.reg), c.expected);
    }
}

using Bq25798DeathTest = Bq25798Test;

// EXPECT_EXIT runs its statement in a child process, so the crash leaves this process and its
// board as they were. The child must end with the crash status and print the check's message.
TEST_F(Bq25798DeathTest, LimitsAboveTheirMaximumStopTheSystem) {
    const auto crashed = ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS);
    EXPECT_EXIT(bq25798_set_charge_current_limit(h, 5010), crashed, "vexo_check failed");
    EXPECT_EXIT(bq25798_set_input_current_limit(h, 3310), crashed, "vexo_check failed");
    EXPECT_EXIT(bq25798_set_charge_voltage_limit(h, 4210), crashed, "vexo_check failed");
    // The power path setting is read elsewhere here with the mask 0x06, which is two bits wide, so
    // 4 is the first value that would not fit.
    EXPECT_EXIT(bq25798_power_switch(h, static_cast<Bq25798PowerSwitch>(4)), crashed, "vexo_check failed");
}

TEST_F(Bq25798Test, StatusAndReadingsFollowTheBatteryAndTheInput) {
    // The taper and charged rows are judged against this voltage. The limits test leaves 4100
    // behind, and 4180 mV would then lie above the limit instead of just under it.
    ASSERT_TRUE(bq25798_set_charge_voltage_limit(h, 4200));
    ASSERT_TRUE(bq25798_set_input_current_limit(h, 3000));
    struct Case {
        const char* name;
        const char* usb;
        const char* battery;
        uint8_t vbus_present, power_good, vbus_stat, chg_stat, vbat_present;
        uint16_t usb_v, bat_v;
        int16_t bat_i;
    };
    // At the same input the battery voltage moves the charge stage: 2000 mV is trickle, 2800
    // pre-charge, 3700 fast and 4180 taper, while 4200 with no current is termination. Battery
    // current is signed, negative while the battery is discharging.
    const Case cases[] = {
        {"on battery", R"({"cmd":"usb","state":"unplug"})", R"({"cmd":"battery","voltage_mv":3800,"current_ma":-300})",
         0, 0, 0, Bq25798ChargerStatusChargeStatNot, 1, 0, 3800, -300},
        {"fast charge", R"({"cmd":"usb","state":"plug","vbus_mv":5000})",
         R"({"cmd":"battery","voltage_mv":3700,"current_ma":1000,"charge":40})", 1, 1, 1,
         Bq25798ChargerStatusChargeStatFast, 1, 5000, 3700, 1000},
        {"trickle", R"({"cmd":"usb","state":"plug"})", R"({"cmd":"battery","voltage_mv":2000,"current_ma":100})", 1, 1, 1,
         Bq25798ChargerStatusChargeStatTrickle, 1, 5000, 2000, 100},
        {"pre-charge", R"({"cmd":"usb","state":"plug"})", R"({"cmd":"battery","voltage_mv":2800,"current_ma":200})", 1, 1,
         1, Bq25798ChargerStatusChargeStatPre, 1, 5000, 2800, 200},
        {"taper near the charge voltage", R"({"cmd":"usb","state":"plug"})",
         R"({"cmd":"battery","voltage_mv":4180,"current_ma":300,"charge":95})", 1, 1, 1,
         Bq25798ChargerStatusChargeStatTaper, 1, 5000, 4180, 300},
        {"charged", R"({"cmd":"usb","state":"plug"})", R"({"cmd":"battery","voltage_mv":4200,"current_ma":0,"charge":100})",
         1, 1, 1, Bq25798ChargerStatusChargeStatTermination, 1, 5000, 4200, 0},
        {"without battery", R"({"cmd":"usb","state":"plug","vbus_mv":9000})", R"({"cmd":"battery","present":0})", 1, 1, 1,
         Bq25798ChargerStatusChargeStatNot, 0, 9000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last row takes the battery out and the others do not mention its presence, so
        // putting it back first keeps the rows independent of their order.
        command(R"({"cmd":"battery","present":1})");
        // A refused command would leave the previous row's state in place, so the replies are
        // checked before any reading.
        ASSERT_NE(command(c.usb).find("\"ok\":true"), std::string::npos);
        ASSERT_NE(command(c.battery).find("\"ok\":true"), std::string::npos);
        Bq25798ChargerStatus status{};
        ASSERT_TRUE(bq25798_get_charger_status(h, &status));
        EXPECT_EQ(status.vbus_present, c.vbus_present);
        EXPECT_EQ(status.ac1_present, c.vbus_present);
        EXPECT_EQ(status.power_good, c.power_good);
        EXPECT_EQ(status.vbus_stat, c.vbus_stat);
        EXPECT_EQ(status.chg_stat, c.chg_stat);
        EXPECT_EQ(status.vbat_present_stat, c.vbat_present);
        Bq25798AdcValues adc{};
        ASSERT_TRUE(bq25798_get_adc_values(h, &adc));
        EXPECT_EQ(adc.usb_v, c.usb_v);
        EXPECT_EQ(adc.bat_v, c.bat_v);
        EXPECT_EQ(adc.bat_i, c.bat_i);
        // The rows carry no system voltage of their own; it just has to be no lower than the
        // battery's.
        EXPECT_GE(adc.sys_v, c.bat_v);
        EXPECT_NEAR(adc.temp_charger, 25.0f, 0.01f);
        EXPECT_NEAR(adc.temp_bat_pct, 50.0f, 0.1f);
    }
    // USB is still plugged from the last row, and this battery would fast charge as in the second
    // row. The disabled switch is therefore what makes the status read as not charging.
    command(R"({"cmd":"battery","present":1,"voltage_mv":3700,"charge":40})");
    ASSERT_TRUE(bq25798_charge_enable(h, false));
    EXPECT_FALSE(bq25798_is_charge_enabled(h));
    Bq25798ChargerStatus status{};
    ASSERT_TRUE(bq25798_get_charger_status(h, &status));
    EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatNot) << "charging switched off";
    ASSERT_TRUE(bq25798_charge_enable(h, true));
    EXPECT_TRUE(bq25798_is_charge_enabled(h));
}

TEST_F(Bq25798Test, FlagsClearWhenReadAndOnlyUnmaskedOnesPulseTheInterruptLine) {
    ASSERT_TRUE(bq25798_set_cfg(h));
    // Taken before plugging in. The plug raises three flags, yet the count of two at the end
    // allows it a single pulse.
    const int before = falling_edges.load();
    ASSERT_NE(command(R"({"cmd":"usb","state":"plug"})").find("\"ok\":true"), std::string::npos);
    ASSERT_TRUE(edges_reach(before + 1)) << "the firmware sees the line fall";
    uint32_t flags = 0;
    ASSERT_TRUE(bq25798_get_charger_irq_flags(h, &flags));
    EXPECT_TRUE(flags & Bq25798ChargerFlagVbusPresent);
    EXPECT_TRUE(flags & Bq25798ChargerFlagPowerGood);
    EXPECT_TRUE(flags & Bq25798ChargerFlagChargeStatus);
    ASSERT_TRUE(bq25798_get_charger_irq_flags(h, &flags));
    EXPECT_EQ(flags, 0u) << "reading cleared them";

    // A new charge stage raises a masked flag only: no pulse.
    command(R"({"cmd":"battery","voltage_mv":4190,"charge":90})");
    ASSERT_TRUE(bq25798_get_charger_irq_flags(h, &flags));
    // Compared for equality, since the previous read left no flags: the new stage must raise this
    // one and nothing else.
    EXPECT_EQ(flags, static_cast<uint32_t>(Bq25798ChargerFlagChargeStatus));
    command(R"({"cmd":"usb","state":"unplug"})");
    ASSERT_TRUE(edges_reach(before + 2)) << "VBUS going away is unmasked too";
    kernel_isr_call(0, [](void*) {}, nullptr);
    // The wait above would also pass with a surplus edge. Had the masked charge flag pulsed, the
    // count would be before + 3.
    EXPECT_EQ(falling_edges.load(), before + 2);
    // Its two levels travel one after the other: the rise may reach the firmware after the fall
    // has been counted.
    EXPECT_TRUE(pump_->wait_for([] { return vexo_hal_gpio_read(&gpio_bq25798_irq); }))
        << "the line is released after the pulse";
}

TEST_F(Bq25798Test, ThePowerPathEndsAndRestoresTheSupply) {
    // Ship mode on battery: the supply goes at once and comes back with USB.
    ASSERT_TRUE(bq25798_power_switch(h, Bq25798PowerOff));
    // The driver's request reaches the board on its own time, so this waits, whereas the effects
    // of a control command are checked as soon as its reply is back.
    ASSERT_TRUE(pump_->wait_for([] { return supply_.offs == 1; }));
    command(R"({"cmd":"usb","state":"plug"})");
    EXPECT_EQ(supply().ons, 1);
    EXPECT_EQ(reg8(0x11) & 0x06, 0) << "back to idle";

    // Ship mode with USB in waits for the adapter to go.
    ASSERT_TRUE(bq25798_power_switch(h, Bq25798PowerShutdown));
    // An unrelated change while shutdown is pending: the supply must stay on until the adapter
    // itself goes.
    command(R"({"cmd":"battery","voltage_mv":3900})");
    EXPECT_EQ(supply().offs, 1);
    command(R"({"cmd":"usb","state":"unplug"})");
    EXPECT_EQ(supply().offs, 2);
    // Brings the supply back for the second time, which the final count of three ons includes.
    command(R"({"cmd":"usb","state":"plug"})");

    ASSERT_TRUE(bq25798_power_switch(h, Bq25798PowerReset));
    ASSERT_TRUE(pump_->wait_for([] { return supply_.cycles == 1; }));
    EXPECT_EQ(supply().offs, 2) << "a power reset is a cycle, not an off";

    // Without battery and without USB nothing powers the system.
    command(R"({"cmd":"battery","present":0})");
    EXPECT_EQ(supply().offs, 2);
    command(R"({"cmd":"usb","state":"unplug"})");
    EXPECT_EQ(supply().offs, 3);
    command(R"({"cmd":"battery","present":1})");
    // The three ons are the two USB plugs after ship mode and this return of the battery.
    EXPECT_EQ(supply().ons, 3);
}

TEST_F(Bq25798Test, CommandsRefuseValuesOutOfRange) {
    // Each line has a single bad value. The charge of 101 is just past the 100 that the charged
    // row uses successfully.
    const char* const refused[] = {
        R"({"cmd":"usb","state":"maybe"})",
        R"({"cmd":"usb","state":"plug","vbus_mv":40000})",
        R"({"cmd":"battery","voltage_mv":-1})",
        R"({"cmd":"battery","charge":101})",
        R"({"cmd":"battery","present":2})",
    };
    for (const char* line : refused) {
        SCOPED_TRACE(line);
        EXPECT_NE(command(line).find("\"ok\":false"), std::string::npos);
    }
}

} // namespace
