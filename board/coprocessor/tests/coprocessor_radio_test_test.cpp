// The model shell's test commands apart from the link: the crypto checks compute real answers, and
// the radio tests take the lines within their ranges, refuse the others and report while running.

#include "coprocessor_crypto_checks.h"
#include "coprocessor_radio_test.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using coprocessor::RadioTest;
using coprocessor::RadioTestKind;

TEST(CoprocessorCryptoChecks, EveryCheckPassesAndUnknownNamesFail) {
    for(const char* name : {"aes", "ecdsa", "sha", "hmac", "csr", "mbedtls_edsa"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(coprocessor::crypto_check_known(name));
        EXPECT_TRUE(coprocessor::crypto_check_run(name));
    }
    // An unknown name makes crypto_check_run return false just as a failed check would, so only
    // crypto_check_known tells the two apart.
    EXPECT_FALSE(coprocessor::crypto_check_known("md5"));
    EXPECT_FALSE(coprocessor::crypto_check_run("md5"));
}

TEST(CoprocessorRadioTest, LinesWithinAndOutsideTheirRanges) {
    // Most rows sit on either side of a limit, such as BLE channels 39 and 40. Some settings are
    // not one plain range: tx_power takes 127 but not 11, and set_rate takes 5.5 but not 7. The
    // Wi-Fi rx needs a count, whereas the BLE test further down starts with a bare rx.
    const struct {
        RadioTestKind kind;
        const char* line;
        bool refused;
    } cases[] = {
        {RadioTestKind::Ble, "channel 0", false},      {RadioTestKind::Ble, "channel 39", false},
        {RadioTestKind::Ble, "channel 40", true},      {RadioTestKind::Ble, "phy_rate 4", true},
        {RadioTestKind::Ble, "payload_len 0", true},   {RadioTestKind::Ble, "payload_len 255", false},
        {RadioTestKind::Ble, "payload_type 8", true},  {RadioTestKind::Ble, "mode 2", false},
        {RadioTestKind::Ble, "hopping 3", true},       {RadioTestKind::Ble, "tx_power 127", false},
        {RadioTestKind::Ble, "tx_power 11", true},     {RadioTestKind::Ble, "channel x", true},
        {RadioTestKind::Ble, "bogus 1", true},         {RadioTestKind::Wifi, "set_power 2", false},
        {RadioTestKind::Wifi, "set_power 1", true},    {RadioTestKind::Wifi, "set_rate 5.5", false},
        {RadioTestKind::Wifi, "set_rate 7", true},     {RadioTestKind::Wifi, "set_channel 14", false},
        {RadioTestKind::Wifi, "set_channel 15", true}, {RadioTestKind::Wifi, "set_mode cw_low", false},
        {RadioTestKind::Wifi, "set_mode cw2", true},   {RadioTestKind::Wifi, "rx 1000", false},
        {RadioTestKind::Wifi, "rx", true},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A new test for each row keeps one line's settings from affecting the next.
        RadioTest test;
        test.enter(c.kind);
        const std::string output = test.run_line(c.line);
        // An accepted line prints nothing, so output of any kind means a refusal. The line is
        // recorded in both cases.
        EXPECT_EQ(!output.empty(), c.refused) << output;
        EXPECT_EQ(test.lines().back(), c.line);
    }
}

TEST(CoprocessorRadioTest, EnterStartReportStopExit) {
    RadioTest test;
    EXPECT_EQ(test.enter(RadioTestKind::Ble), "\r\nble_per_test start_app: 1\r\n");
    test.set_report_ms(100);
    // A timeout of -1 means there is no report to wait for.
    EXPECT_EQ(test.next_timeout_ms(0), -1) << "nothing to report before a start";
    test.run_line("tx");
    EXPECT_TRUE(test.running() && test.transmitting());
    EXPECT_EQ(test.poll(1000), "") << "the first poll sets the clock";
    // Only 50 ms have passed since the clock was set at 1000; the report is due at 1100, after the
    // full 100 ms.
    EXPECT_EQ(test.poll(1050), "");
    EXPECT_EQ(test.poll(1100), "\r\nble_per_test tx_dones: 10\r\n");
    test.run_line("stop");
    EXPECT_EQ(test.poll(5000), "");
    test.run_line("rx");
    // The result is dropped because this poll only sets the clock for the new run, which makes
    // 6100 the first time a report is due.
    test.poll(6000);
    EXPECT_EQ(test.poll(6100),
              "\r\nble_per_test crc_pass_cnt: 9\r\nble_per_test crc_fail_cnt: 1\r\nble_per_test rssi: -42\r\n");
    test.run_line("exit");
    EXPECT_FALSE(test.active());

    // With this set, enter leaves out its start_app text but still makes the test active. The
    // lines recorded in the earlier session are gone as well.
    test.set_no_start_app(true);
    EXPECT_EQ(test.enter(RadioTestKind::Wifi), "");
    EXPECT_TRUE(test.active());
    EXPECT_TRUE(test.lines().empty());
}

} // namespace
