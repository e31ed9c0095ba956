// Without a charger on the bus the service logs the absence, never reads the charger again and
// keeps answering its clients.

#include "power_service_rig.h"
#include "runtime_fixture.h"

#include <gtest/gtest.h>

namespace {

TEST(PowerServiceAbsentTest, RunsOnAndReportsTheAbsence) {
    // The service never stops, so its surroundings live as long as the process.
    static PowerServiceRig& rig = *new PowerServiceRig(false);
    ASSERT_TRUE(rig.start_service());
    EXPECT_TRUE(rig.log().contains("[E][Power] \033[0mCharger is absent"));
    EXPECT_TRUE(rig.log().contains("Battery is not present"));
    // Several readings' worth of time: the service neither stops nor tries the bus again.
    rig.log().clear();
    PowerServiceRig::wait_for([] { return false; }, std::chrono::milliseconds(2500));
    EXPECT_FALSE(rig.log().contains("bq25798"));
    EXPECT_FALSE(rig.log().contains("CRASH"));
    runtime_test::run_in_thread([&] {
        PowerInfo info{};
        power_get_info(rig.power(), &info);
        EXPECT_EQ(info.charge, 0);
        EXPECT_FALSE(power_is_battery_ready(rig.power()));
        EXPECT_FALSE(power_is_usb_connected(rig.power()));
        EXPECT_TRUE(power_off(rig.power()));
        return 0;
    });
    EXPECT_TRUE(PowerServiceRig::wait_for([&] { return rig.log().contains("Ship mode failed: charger unreachable"); }));
}

} // namespace
