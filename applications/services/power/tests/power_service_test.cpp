// The power service against the board's charger model and Power Delivery source: start-up,
// battery and USB events, power-off refused while USB is connected, the PD contract road with
// the follow-up to 9 V, the co-processor's reboots, and power-off into ship mode.

#include "power_service_rig.h"
#include "runtime_fixture.h"

#include <gtest/gtest.h>

#include "vexo_hal_gpio.h"

#include <core/state.h>

#include <algorithm>
#include <cmath>

namespace {

// Drives one live power service by sending control commands to the board model, then checks what
// comes back through client calls, recorded events, log lines and the published state. The tests
// share one rig, so the battery, the USB state, the log and the supply counters carry over from
// test to test; tests that change the charger or the plug put them back, and the one that cuts the
// supply stands last. The service runs in its own thread and learns of a change at an interrupt or
// a reading, so results are polled for rather than expected right after a command.
class PowerServiceTest : public ::testing::Test {
protected:
    // The suite can be set up again in the same process, as with --gtest_repeat. The first rig is
    // then kept, because its service thread still runs and its record already exists.
    static void SetUpTestSuite() {
        if(rig_ != nullptr) {
            return;
        }
        // Never deleted: the service's thread goes on publishing events to a subscription that
        // holds this pointer.
        rig_ = new PowerServiceRig(true);
        // 3709 mV at rest: 45 % from the first reading on.
        rig_->command(R"({"cmd":"usb","state":"unplug"})");
        // Both commands go out before the service starts, so its first reading finds this battery
        // and no USB.
        rig_->command(R"({"cmd":"battery","present":1,"voltage_mv":3709,"current_ma":0,"charge":50})");
        ASSERT_TRUE(rig_->start_service());
    }

    // The struct on this stack is filled from another thread, so this relies on in_thread
    // returning only after the body has run. Each call is a fresh snapshot; take one copy when
    // several fields must belong together.
    static PowerInfo info() {
        PowerInfo out{};
        in_thread([&] { power_get_info(rig_->power(), &out); });
        return out;
    }
    static PowerPdInfo pd_info() {
        PowerPdInfo out{};
        in_thread([&] { power_get_pd_info(rig_->power(), &out); });
        return out;
    }
    // Client calls come from runtime threads, as in the firmware.
    template <typename Body>
    static void in_thread(Body body) {
        // run_in_thread wants a body with a result, so the 0 is added here and callers can pass a
        // plain void lambda.
        runtime_test::run_in_thread([&] {
            body();
            return 0;
        });
    }
    // Checks every 5 ms for up to 10 s, about ten of the service's readings. The condition runs
    // many times, so it must not consume what it looks at: use saw() here, not take_events().
    template <typename Done>
    static bool eventually(Done done) {
        return PowerServiceRig::wait_for(done);
    }

    static PowerServiceRig* rig_;
};

PowerServiceRig* PowerServiceTest::rig_ = nullptr;

TEST_F(PowerServiceTest, StartsOnTheChargerAndFollowsTheBattery) {
    for(const char* line : {"Configuring interrupt source", "Initializing charger", "Charger is ready",
            "Battery is present", "Running event loop"}) {
        EXPECT_TRUE(eventually([line] { return rig_->log().contains(line); })) << line;
    }
    // The 45 % follows from the 3709 mV; the command's own charge field says 50.
    EXPECT_TRUE(eventually([] { return info().charge == 45; }));
    const PowerInfo now = info();
    EXPECT_NEAR(now.voltage_battery, 3709.0f, 1.0f);
    EXPECT_FALSE(now.is_charging);
    EXPECT_EQ(now.charge_ilim_battery, 1500u);
    // The USB limit while no Power Delivery contract exists; the contract test below sees it rise
    // to 2000.
    EXPECT_EQ(now.charge_ilim_usb, 500u);
    EXPECT_TRUE(now.charge_enabled);
    EXPECT_NEAR(now.temperature_charger, 25.0f, 0.01f);
    EXPECT_NEAR(now.temperature_battery, 50.0f, 0.1f);

    // Emptied first, since a BatteryPresent recorded at start-up would satisfy the second wait
    // below at once.
    rig_->take_events();
    rig_->command(R"({"cmd":"battery","present":0})");
    EXPECT_TRUE(eventually([] { return rig_->saw(PowerEventBatteryNotPresent); }));
    // Starts at the opposite of the expected answer, so only the call can make it false.
    bool ready = true;
    in_thread([&] { ready = power_is_battery_ready(rig_->power()); });
    EXPECT_FALSE(ready);
    rig_->command(R"({"cmd":"battery","present":1,"voltage_mv":3709,"current_ma":0,"charge":50})");
    EXPECT_TRUE(eventually([] { return rig_->saw(PowerEventBatteryPresent); }));
    EXPECT_TRUE(eventually([] { return rig_->log().contains("Battery is ready"); }));
}

TEST_F(PowerServiceTest, UsbEventsAndPowerOffRefusedWhileConnected) {
    rig_->take_events();
    rig_->command(R"({"cmd":"usb","state":"plug","vbus_mv":5000})");
    EXPECT_TRUE(eventually([] { return rig_->saw(PowerEventUsbConnectionStateUpdate); }));
    bool connected = false;
    bool off = true;
    in_thread([&] {
        connected = power_is_usb_connected(rig_->power());
        off = power_off(rig_->power());
    });
    EXPECT_TRUE(connected);
    EXPECT_FALSE(off);
    // Two readings later nothing was announced and the board still has power.
    const uint32_t offs = rig_->supply().offs.load();
    // The condition never holds, so this is a plain wait of 2200 ms: two one-second readings and
    // some margin.
    PowerServiceRig::wait_for([] { return false; }, std::chrono::milliseconds(2200));
    EXPECT_FALSE(rig_->saw(PowerEventShutdown));
    EXPECT_EQ(rig_->supply().offs.load(), offs);

    // Plugging and unplugging send the same event type. The plug's event has to go, or the next
    // wait would end before the unplug was noticed; the direction is then asked with a call.
    rig_->take_events();
    rig_->command(R"({"cmd":"usb","state":"unplug"})");
    EXPECT_TRUE(eventually([] { return rig_->saw(PowerEventUsbConnectionStateUpdate); }));
    in_thread([&] { connected = power_is_usb_connected(rig_->power()); });
    EXPECT_FALSE(connected);
}

TEST_F(PowerServiceTest, PowerDeliveryStartsInFastChargeAndFollowsUpToNineVolts) {
    ASSERT_TRUE(rig_->on_board([] {
        BoardPdSourceObject objects[BOARD_PD_SOURCE_MAX_OBJECTS];
        size_t count = 0;
        return board_pd_source_parse_objects("fixed:5000:3000,fixed:9000:2000,pps:3300:11000:3000", objects, &count) &&
               board_pd_source_set_objects(rig_->source(), objects, count) &&
               board_pd_source_attach(rig_->source(), 1, 3000);
    }));
    rig_->take_events();
    rig_->command(R"({"cmd":"usb","state":"plug","vbus_mv":5000})");
    rig_->command(R"({"cmd":"battery","present":1,"voltage_mv":3700,"current_ma":1000,"charge":50})");
    EXPECT_TRUE(eventually([] { return info().is_charging; }));
    // Nothing in this test has asked for 9 V; the service requests it by itself.
    EXPECT_TRUE(eventually([] { return pd_info().voltage_set == 9000; }));
    EXPECT_TRUE(eventually([] { return rig_->log().contains("Initializing USB PD"); }));
    const PowerPdInfo pd = pd_info();
    EXPECT_EQ(pd.current_max, 2000u);
    EXPECT_EQ(pd.cap_number, 3);
    EXPECT_EQ(pd.cc_line, 1);
    // cap_id is a position counted from 1, while cap[] below is indexed from 0: position 2 is the
    // 9 V object with its 2000 mA, and cap[2] is the programmable one at position 3.
    EXPECT_EQ(pd.cap_id, 2);
    EXPECT_EQ(pd.passive_mode_current, 3000u);
    EXPECT_EQ(pd.cap[2].voltage_min, 3300u);
    EXPECT_EQ(pd.cap[2].voltage_max, 11000u);
    EXPECT_TRUE(eventually([] { return rig_->log().contains("USB PD Mode: 9.000V 2.000A"); }));
    EXPECT_TRUE(eventually([] { return rig_->log().contains("[3] PPS 3.300-11.000V 3.000A"); }));
    // The input limit follows the contract, from 500 up to the 2000 mA of the 9 V object.
    EXPECT_TRUE(eventually([] { return info().charge_ilim_usb == 2000; }));
    BoardPdSourceStatus status{};
    rig_->on_board([&] {
        board_pd_source_get_status(rig_->source(), &status);
        return 0;
    });
    // Asked of the source as well, so both ends are known to hold the same contract.
    EXPECT_EQ(status.contract_voltage, 9000u);

    // No fixed object offers 7 V, but the programmable range of 3300 to 11000 mV covers it, so the
    // current rises from 2000 to 3000 mA.
    in_thread([] { power_set_pd_mode(rig_->power(), 7000); });
    EXPECT_TRUE(eventually([] { return pd_info().voltage_set == 7000; }));
    EXPECT_EQ(pd_info().current_max, 3000u);

    // Puts the board back for the tests that follow: source detached, battery at rest, USB
    // unplugged.
    rig_->on_board([] {
        board_pd_source_detach(rig_->source());
        return 0;
    });
    EXPECT_TRUE(eventually([] { return pd_info().cc_line == 0; }));
    rig_->command(R"({"cmd":"battery","present":1,"voltage_mv":3709,"current_ma":0,"charge":50})");
    rig_->command(R"({"cmd":"usb","state":"unplug"})");
}

// A reader that must not wait for the service (the web server) gets the figures a call would
// give, and follows the charger from one reading to the next.
TEST_F(PowerServiceTest, PublishedReadingAgreesWithTheCallAndFollowsTheCharger) {
    // Reads the state directly on the test's thread, without the client call that info() makes.
    const auto published = [] {
        PowerInfo out{};
        vexo_state_get(power_get_info_state(rig_->power()), &out);
        return out;
    };
    struct Step {
        const char* battery;
        int32_t current_ma;
    };
    // The battery rests at 0 mA beforehand, so -420 has to come first: a first step of 0 would be
    // met by the old reading. Going back to 0 then shows that the state keeps following.
    for(const Step& step : {Step{R"({"cmd":"battery","present":1,"voltage_mv":3709,"current_ma":-420,"charge":50})", -420},
                            Step{R"({"cmd":"battery","present":1,"voltage_mv":3709,"current_ma":0,"charge":50})", 0}}) {
        rig_->command(step.battery);
        // Once the new current is published the inputs stand still, so the two snapshots below
        // agree even if a reading falls between them.
        ASSERT_TRUE(eventually([&] { return published().current_battery == step.current_ma; })) << step.battery;
        const PowerInfo called = info();
        const PowerInfo now = published();
        EXPECT_EQ(now.current_battery, called.current_battery);
        EXPECT_EQ(now.charge, called.charge);
        EXPECT_EQ(now.is_charging, called.is_charging);
        EXPECT_EQ(now.is_full_charged, called.is_full_charged);
        EXPECT_NEAR(now.voltage_battery, called.voltage_battery, 1.0f);
        EXPECT_EQ(now.voltage_usb, called.voltage_usb);
        EXPECT_EQ(now.charge_ilim_battery, called.charge_ilim_battery);
    }
}

// Either reset of the co-processor alone leaves this processor running: nothing stops for it.
TEST_F(PowerServiceTest, CoprocessorRebootsReturnWithoutShutdown) {
    rig_->take_events();
    in_thread([] { power_reboot(rig_->power(), PowerRebootNormal917); });
    in_thread([] { power_reboot(rig_->power(), PowerRebootDfu917); });
    // Asked a second time so that this reset is also tried right after itself.
    in_thread([] { power_reboot(rig_->power(), PowerRebootDfu917); });
    EXPECT_FALSE(rig_->saw(PowerEventShutdown));
}

// The charger's interrupt may be handled after the once-a-second reading has seen the bus
// change; the change is announced all the same, once.
TEST_F(PowerServiceTest, UsbChangeSeenFirstByTheReadingIsAnnounced) {
    // With the interrupt callback off, only the periodic reading can notice the plug.
    in_thread([] { vexo_hal_gpio_disable_int_callback(&gpio_bq25798_irq); });
    rig_->take_events();
    rig_->command(R"({"cmd":"usb","state":"plug","vbus_mv":5000})");
    EXPECT_TRUE(eventually([] { return rig_->saw(PowerEventUsbConnectionStateUpdate); }));
    // Enabled again before the unplug, which both the interrupt and the reading may now see.
    in_thread([] { vexo_hal_gpio_enable_int_callback(&gpio_bq25798_irq); });
    rig_->command(R"({"cmd":"usb","state":"unplug"})");
    EXPECT_TRUE(eventually([] {
        bool connected = true;
        in_thread([&] { connected = power_is_usb_connected(rig_->power()); });
        return !connected;
    }));
    // Waits out one more reading, in which a repeated announcement would show up.
    PowerServiceRig::wait_for([] { return false; }, std::chrono::milliseconds(1200));
    const auto events = rig_->take_events();
    // One for the plug and one for the unplug; a third would mean a change was announced twice.
    EXPECT_EQ(std::count(events.begin(), events.end(), PowerEventUsbConnectionStateUpdate), 2);
}

// A charger that does not take the ship-mode command leaves the device running: what stopped for
// the Shutdown is revived, and the failure is logged.
TEST_F(PowerServiceTest, PowerOffWithAnUnreachableChargerRevives) {
    rig_->command(R"({"cmd":"usb","state":"unplug"})");
    // The model is unplugged at once but the service learns of it later, and until then it would
    // refuse power_off.
    EXPECT_TRUE(eventually([] {
        bool connected = true;
        in_thread([&] { connected = power_is_usb_connected(rig_->power()); });
        return !connected;
    }));
    // Silenced only after the unplug was seen, because the service needs the charger's answers to
    // see it.
    rig_->command(R"({"cmd":"charger","answer":0})");
    rig_->take_events();
    const int offs = rig_->supply().offs.load();
    bool off = false;
    in_thread([&] { off = power_off(rig_->power()); });
    // True means the request was accepted; the ship-mode failure comes later and shows as the
    // Revive event.
    EXPECT_TRUE(off);
    EXPECT_TRUE(eventually([] { return rig_->saw(PowerEventRevive); }));
    const auto events = rig_->take_events();
    const auto shutdown = std::find(events.begin(), events.end(), PowerEventShutdown);
    EXPECT_NE(shutdown, events.end());
    // Events are kept in order of arrival, so comparing positions proves that Shutdown came first.
    EXPECT_LT(shutdown, std::find(events.begin(), events.end(), PowerEventRevive));
    EXPECT_TRUE(rig_->log().contains("Ship mode failed: charger unreachable"));
    EXPECT_EQ(rig_->supply().offs.load(), offs);
    // The next power-off needs a charger that answers.
    rig_->command(R"({"cmd":"charger","answer":1})");
}

TEST_F(PowerServiceTest, BatteryTemperatureFromTheThermistorReading) {
    // At 25 degrees the thermistor has its nominal 10 kOhm, which the divider turns into 59.22 %
    // of the reference; a lower reading is a warmer thermistor.
    EXPECT_NEAR(power_get_temperature_battery_celsius(59.22f), 25.0f, 0.05f);
    // 50 % lies below the nominal 59.22 %, so the result must lie above 25 degrees.
    EXPECT_NEAR(power_get_temperature_battery_celsius(50.0f), 37.8f, 0.1f);
    EXPECT_LT(power_get_temperature_battery_celsius(70.0f), power_get_temperature_battery_celsius(60.0f));
}

// Last: the board loses its supply.
TEST_F(PowerServiceTest, PowerOffWithoutUsbAnnouncesShutdownAndEntersShipMode) {
    rig_->command(R"({"cmd":"usb","state":"unplug"})");
    EXPECT_TRUE(eventually([] {
        bool connected = true;
        in_thread([&] { connected = power_is_usb_connected(rig_->power()); });
        return !connected;
    }));
    rig_->take_events();
    // Earlier tests share this counter, so the cut is measured as one more than its present value.
    const int offs = rig_->supply().offs.load();
    bool off = false;
    in_thread([&] { off = power_off(rig_->power()); });
    EXPECT_TRUE(off);
    EXPECT_TRUE(eventually([] { return rig_->saw(PowerEventShutdown); }));
    EXPECT_TRUE(eventually([&] { return rig_->supply().offs.load() == offs + 1; }));
}

} // namespace
