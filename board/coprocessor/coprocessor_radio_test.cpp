/*
 * Plays the radio tests as text alone: a line goes in, the text to print comes out, and no radio
 * work is done. run_line keeps the line, splits it at the first space and hands it to the
 * Bluetooth or the Wi-Fi command set. Settings are checked but not stored, so the reported figures
 * do not depend on them. next_timeout_ms and poll work as a pair on the caller's clock: one says
 * how long to wait, the other yields the report.
 */
#include "coprocessor_radio_test.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>

namespace coprocessor {
namespace {

// The lines the control command shows; older ones are dropped so a chatty peer cannot grow it.
constexpr size_t kLinesKept = 64;

// Figures a receiving test reports each time; a sending one reports this many packets done.
constexpr int kTxDonesPerReport = 10;
constexpr int kCrcPassPerReport = 9;
constexpr int kCrcFailPerReport = 1;
constexpr int kRssi = -42;

// The whole text must be one decimal number: from_chars stops at the first character it cannot
// use, so "12x" leaves end short and fails, as do an empty text, a leading space or plus sign, and
// a number too big for long.
bool parse_number(std::string_view text, long& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool in_range(std::string_view text, long low, long high) {
    long value = 0;
    return parse_number(text, value) && value >= low && value <= high;
}

bool one_of(std::string_view text, std::initializer_list<std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

// 127 is taken besides the range and compared as text, so "127" passes and "0127" does not.
bool power_ok(std::string_view text, long low, long high) {
    return in_range(text, low, high) || text == "127";
}

std::string invalid(std::string_view name, std::string_view value) {
    return "\r\ninvalid value for " + std::string(name) + ": " + std::string(value);
}

} // namespace

const char* RadioTest::word(RadioTestKind kind) {
    switch(kind) {
    case RadioTestKind::Ble:
        return "ble_per_test";
    case RadioTestKind::Wifi:
        return "wifi_rf_test";
    case RadioTestKind::None:
        break;
    }
    return "";
}

std::string RadioTest::enter(RadioTestKind kind) {
    kind_ = kind;
    running_ = false;
    transmitting_ = false;
    lines_.clear();
    if(no_start_app_) return {};
    return "\r\n" + std::string(word(kind)) + " start_app: 1\r\n";
}

// lines_ and transmitting_ stay as they were, so the control command can still show what the last
// test took.
void RadioTest::leave() {
    kind_ = RadioTestKind::None;
    running_ = false;
}

std::string RadioTest::run_line(std::string_view line) {
    if(lines_.size() == kLinesKept) lines_.erase(lines_.begin());
    lines_.emplace_back(line);
    const size_t space = line.find(' ');
    const std::string_view name = line.substr(0, space);
    const std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if(name == "exit") {
        leave();
        return {};
    }
    return kind_ == RadioTestKind::Ble ? run_ble(name, value) : run_wifi(name, value);
}

std::string RadioTest::run_ble(std::string_view name, std::string_view value) {
    struct Range {
        std::string_view name;
        long low;
        long high;
    };
    constexpr Range kRanges[] = {
        {"channel", 0, 39}, {"phy_rate", 0, 3}, {"payload_len", 1, 255}, {"payload_type", 0, 7},
        {"mode", 0, 2},     {"hopping", 0, 2},
    };
    if(name == "tx" || name == "rx") return start(name == "tx");
    if(name == "stop") return stop();
    if(name == "tx_power") return power_ok(value, 1, 10) ? std::string() : invalid(name, value);
    for(const Range& range : kRanges) {
        if(range.name == name) return in_range(value, range.low, range.high) ? std::string() : invalid(name, value);
    }
    return "\r\nunknown command: " + std::string(name);
}

std::string RadioTest::run_wifi(std::string_view name, std::string_view value) {
    if(name == "tx_start") return start(true);
    // The count is checked and then dropped: it sets no end to the reception.
    if(name == "rx") return in_range(value, 1, 1000000) ? start(false) : invalid(name, value);
    if(name == "tx_stop") return stop();
    bool ok = false;
    if(name == "set_power") {
        ok = power_ok(value, 2, 18);
    } else if(name == "set_channel") {
        ok = in_range(value, 1, 14);
    } else if(name == "set_mode") {
        ok = one_of(value, {"burst", "continuous", "cw", "cw_low", "cw_high"});
    } else if(name == "set_rate") {
        ok = one_of(value, {"1", "2", "5.5", "11", "6", "9", "12", "18", "24", "36", "48", "54", "MCS0", "MCS1", "MCS2",
                            "MCS3", "MCS4", "MCS5", "MCS6", "MCS7", "MCS7_SG", "802.11b_1", "802.11b_5.5", "802.11g",
                            "802.11n"});
    } else {
        return "\r\nunknown command: " + std::string(name);
    }
    return ok ? std::string() : invalid(name, value);
}

std::string RadioTest::start(bool transmitting) {
    running_ = true;
    transmitting_ = transmitting;
    // -1 marks a deadline not yet set: next_timeout_ms then answers 0, and the next poll puts the
    // first report one period ahead without printing.
    next_report_ms_ = -1;
    return {};
}

std::string RadioTest::stop() {
    running_ = false;
    return {};
}

int RadioTest::next_timeout_ms(int64_t now_ms) const {
    if(!running_ || report_ms_ == 0) return -1;
    if(next_report_ms_ < 0) return 0;
    // A deadline already past gives 0: due at 5000 and asked at 5200 is -200, clamped to 0.
    return int(std::clamp<int64_t>(next_report_ms_ - now_ms, 0, report_ms_));
}

std::string RadioTest::poll(int64_t now_ms) {
    if(!running_ || report_ms_ == 0) return {};
    if(next_report_ms_ < 0) {
        next_report_ms_ = now_ms + report_ms_;
        return {};
    }
    if(now_ms < next_report_ms_) return {};
    // Counted from this call and not from the old deadline, so a late poll brings one report and
    // no burst: due at 1000 and polled at 1700 with a period of 500, the next is due at 2200.
    next_report_ms_ = now_ms + report_ms_;
    const std::string prefix = "\r\n" + std::string(word(kind_)) + " ";
    if(transmitting_) return prefix + "tx_dones: " + std::to_string(kTxDonesPerReport) + "\r\n";
    return prefix + "crc_pass_cnt: " + std::to_string(kCrcPassPerReport) + prefix + "crc_fail_cnt: " +
           std::to_string(kCrcFailPerReport) + prefix + "rssi: " + std::to_string(kRssi) + "\r\n";
}

} // namespace coprocessor
