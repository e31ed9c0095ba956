#pragma once

/*
 * The radio tests of the co-processor's shell: "ble_per_test" (Bluetooth LE) and "wifi_rf_test"
 * (Wi-Fi). Entering one prints "<word> start_app: 1" (unless held back for a test); the test then
 * takes its settings line by line, each checked against its range, and a start ("tx"/"rx" or
 * "tx_start"/"rx N") until "stop" or "tx_stop"; "exit" leaves it. Every line taken is kept, in
 * order, for the board's control command. While running it may report counters every
 * `report_ms`: "tx_dones:" when sending, "crc_pass_cnt:", "crc_fail_cnt:" and "rssi:" when
 * receiving, each after the test's word, as the firmware reads them.
 *
 * Text in, text out: the shell prints what it returns. Owned by the board's loop thread.
 */

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace coprocessor {

enum class RadioTestKind { None, Ble, Wifi };

class RadioTest {
public:
    static const char* word(RadioTestKind kind);

    /** Enters `kind` afresh (lines forgotten); returns what it prints. */
    std::string enter(RadioTestKind kind);
    /** Runs one line of the test; returns what it prints. After "exit" active() is false. */
    std::string run_line(std::string_view line);
    /** Output due at `now_ms` (empty when none). */
    std::string poll(int64_t now_ms);
    /** Milliseconds until poll has something, or -1. */
    int next_timeout_ms(int64_t now_ms) const;
    /** Leaves the test without a word (the shell ended). */
    void leave();

    bool active() const { return kind_ != RadioTestKind::None; }
    RadioTestKind kind() const { return kind_; }
    bool running() const { return running_; }
    bool transmitting() const { return transmitting_; }
    const std::vector<std::string>& lines() const { return lines_; }

    /** Held back: entering prints no "start_app:". */
    void set_no_start_app(bool no_start_app) { no_start_app_ = no_start_app; }
    bool no_start_app() const { return no_start_app_; }
    /** 0 for no reports. */
    void set_report_ms(uint32_t report_ms) { report_ms_ = report_ms; }
    uint32_t report_ms() const { return report_ms_; }

private:
    std::string run_ble(std::string_view name, std::string_view value);
    std::string run_wifi(std::string_view name, std::string_view value);
    std::string start(bool transmitting);
    std::string stop();

    RadioTestKind kind_ = RadioTestKind::None;
    bool running_ = false;
    bool transmitting_ = false;
    bool no_start_app_ = false;
    uint32_t report_ms_ = 0;
    int64_t next_report_ms_ = -1;
    std::vector<std::string> lines_;
};

} // namespace coprocessor
