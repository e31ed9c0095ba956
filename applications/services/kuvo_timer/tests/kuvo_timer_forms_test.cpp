// The profile, timer-configuration and snapshot JSON forms: exact texts both ways for every mode
// and type, the texts the readers refuse and the values the validity checks refuse, and texts cut
// at character boundaries.

#include "kuvo_timer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes profiles and snapshots as JSON and reads them back, comparing whole texts and the fields
// that matter. One set of builders makes the structs and another assembles the texts from raw
// pieces, so a case states little more than what differs from a good baseline. The round-trip
// suites run writer, reader and validity check over one case; the refusal suites tell apart texts
// that the reader rejects from values that it accepts and the validity check then refuses. The
// last tests cover defaults for absent settings and texts at their length limits.
constexpr const char* kCardId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Takes ownership of the text and frees it, so the writers' results must come from malloc(). Null
// becomes "<null>", since a std::string cannot be built from a null pointer; the comparison then
// fails readably. free() accepts the null.
std::string take(char* text) {
    std::string copy = text != nullptr ? text : "<null>";
    std::free(text);
    return copy;
}

// Decodes from a copy without a terminator, as network payloads arrive, so that a read past the
// length shows under AddressSanitizer.
bool decode_profile(const std::string& text, KuvoTimerProfile* out) {
    // Sized to the text exactly. For the "empty" case the length is 0 and data() may be null,
    // which the reader has to survive and refuse.
    std::vector<char> bytes(text.begin(), text.end());
    return kuvo_timer_profile_deserialize(out, bytes.data(), bytes.size());
}

bool decode_snapshot(const std::string& text, KuvoTimerSnapshot* out) {
    std::vector<char> bytes(text.begin(), text.end());
    return kuvo_timer_snapshot_deserialize(out, bytes.data(), bytes.size());
}

// Mind the order: smart home comes before work-only here, but the written text has
// show_work_phase_only first. app("kuvo", true, false) therefore ends as
// "show_work_phase_only":false,"trigger_smart_home":true. strcpy() does not check the length, so
// the theme must fit its field.
KuvoAppConfig app(const char* theme, bool smart_home, bool work_only) {
    KuvoAppConfig config{};
    std::strcpy(config.theme_name, theme);
    config.is_smart_home_enabled = smart_home;
    config.is_show_work_only_enabled = work_only;
    return config;
}

// Durations are in milliseconds: interval(1200000, 300000, 3, false) is 20 minutes of work and 5
// of rest over 3 cycles.
KuvoTimerConfig interval(uint32_t work, uint32_t rest, uint32_t cycles, bool autostart) {
    KuvoTimerConfig config{};
    config.mode = KuvoTimerModeInterval;
    config.interval = {work, rest, cycles, autostart};
    return config;
}

KuvoTimerConfig simple(uint32_t total) {
    KuvoTimerConfig config{};
    config.mode = KuvoTimerModeSimple;
    config.simple.total_time_ms = total;
    return config;
}

KuvoTimerConfig infinite() {
    // Relies on the infinite mode being the enum's zero value; the "infinite" profile case, which
    // expects type INFINITE, would fail if another mode took that place.
    return KuvoTimerConfig{};
}

KuvoTimerProfile profile(KuvoTimerConfig timer, KuvoAppConfig app_config, int32_t sort_order, const char* title,
                         int64_t timestamp) {
    KuvoTimerProfile result{};
    result.app_config = app_config;
    result.timer_config = timer;
    result.metadata.sort_order = sort_order;
    std::strcpy(result.metadata.title, title);
    std::strcpy(result.metadata.card_id, kCardId);
    result.timestamp_ms = timestamp;
    return result;
}

// Compares field by field, as bytes past a text's terminator or in padding may differ between
// equal profiles. The interval and simple values are looked at only when the expected mode uses
// them, and the infinite mode has none.
void expect_same(const KuvoTimerProfile& expected, const KuvoTimerProfile& actual) {
    EXPECT_STREQ(expected.app_config.theme_name, actual.app_config.theme_name);
    EXPECT_EQ(expected.app_config.is_smart_home_enabled, actual.app_config.is_smart_home_enabled);
    EXPECT_EQ(expected.app_config.is_show_work_only_enabled, actual.app_config.is_show_work_only_enabled);
    EXPECT_EQ(expected.timer_config.mode, actual.timer_config.mode);
    if(expected.timer_config.mode == KuvoTimerModeInterval) {
        EXPECT_EQ(expected.timer_config.interval.work_time_ms, actual.timer_config.interval.work_time_ms);
        EXPECT_EQ(expected.timer_config.interval.rest_time_ms, actual.timer_config.interval.rest_time_ms);
        EXPECT_EQ(expected.timer_config.interval.cycles_count, actual.timer_config.interval.cycles_count);
        EXPECT_EQ(expected.timer_config.interval.is_autostart_enabled, actual.timer_config.interval.is_autostart_enabled);
    } else if(expected.timer_config.mode == KuvoTimerModeSimple) {
        EXPECT_EQ(expected.timer_config.simple.total_time_ms, actual.timer_config.simple.total_time_ms);
    }
    EXPECT_EQ(expected.metadata.sort_order, actual.metadata.sort_order);
    EXPECT_STREQ(expected.metadata.title, actual.metadata.title);
    EXPECT_STREQ(expected.metadata.card_id, actual.metadata.card_id);
    EXPECT_EQ(expected.timestamp_ms, actual.timestamp_ms);
}

// ---- Round trips ------------------------------------------------------------------------------

struct ProfileCase {
    const char* name;
    KuvoTimerProfile profile;
    std::string text;
};

class ProfileForm : public ::testing::TestWithParam<ProfileCase> {};

// The reader is given the expected text, not the writer's output, so a key misspelt alike in both
// cannot pass unseen. The exact match also fixes key order and the absence of spaces.
TEST_P(ProfileForm, WritesTheExactTextAndReadsItBack) {
    const ProfileCase& c = GetParam();
    EXPECT_EQ(take(kuvo_timer_profile_serialize(&c.profile)), c.text);
    KuvoTimerProfile decoded{};
    ASSERT_TRUE(decode_profile(c.text, &decoded));
    expect_same(c.profile, decoded);
    EXPECT_TRUE(kuvo_timer_profile_is_valid(&decoded));
}

// The edges each mode brings: a sort order of -1, the longest simple timer (86400000 ms, 24 hours)
// with quotes that need escaping in the title, and empty texts with zero numbers. The last must
// pass the validity check too, so an empty theme is valid in a profile even though a slot's file
// holding one is replaced by defaults.
INSTANTIATE_TEST_SUITE_P(Modes, ProfileForm, ::testing::Values(
    ProfileCase{"interval", profile(interval(1200000, 300000, 3, false), app("kuvo", true, false), -1, "KUVO", 1700000000123),
        R"({"sort_order":-1,"title":"KUVO","id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
        R"("timer_settings":{"type":"INTERVAL","interval_work_ms":1200000,"interval_rest_ms":300000,)"
        R"("interval_work_cycles_count":3,"is_autostart_enabled":false},)"
        R"("kuvo_bar_settings":{"theme":"kuvo","show_work_phase_only":false,"trigger_smart_home":true},)"
        R"("profile_timestamp_ms":1700000000123})"},
    ProfileCase{"simple", profile(simple(86400000), app("keep_out", false, true), 7, "Deep \"work\"", 5),
        R"({"sort_order":7,"title":"Deep \"work\"","id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
        R"("timer_settings":{"type":"SIMPLE","total_time_ms":86400000},)"
        R"("kuvo_bar_settings":{"theme":"keep_out","show_work_phase_only":true,"trigger_smart_home":false},)"
        R"("profile_timestamp_ms":5})"},
    ProfileCase{"infinite", profile(infinite(), app("", false, false), 0, "", 0),
        R"({"sort_order":0,"title":"","id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
        R"("timer_settings":{"type":"INFINITE"},)"
        R"("kuvo_bar_settings":{"theme":"","show_work_phase_only":false,"trigger_smart_home":false},)"
        R"("profile_timestamp_ms":0})"}),
    [](const auto& info) { return std::string(info.param.name); });

// A not-started snapshot keeps its card id and pause flag zeroed and paused is ignored, because
// its text carries neither key.
KuvoTimerSnapshot snapshot_of(KuvoTimerSnapshotType type, bool paused, int64_t timestamp) {
    KuvoTimerSnapshot snapshot{};
    snapshot.type = type;
    if(type != KuvoTimerSnapshotTypeNotStarted) {
        std::strcpy(snapshot.common.card_id, kCardId);
        snapshot.common.is_paused = paused;
    }
    snapshot.app_config = app("kuvo", true, false);
    snapshot.timestamp_ms = timestamp;
    return snapshot;
}

KuvoTimerSnapshot simple_snapshot(uint32_t left) {
    KuvoTimerSnapshot snapshot = snapshot_of(KuvoTimerSnapshotTypeSimple, false, 1700000000000);
    snapshot.simple.time_left_ms = left;
    return snapshot;
}

// Takes a whole configuration but copies only its interval part, so config has to come from
// interval().
KuvoTimerSnapshot interval_snapshot(uint32_t index, uint32_t total, uint32_t left, KuvoTimerConfig config, bool paused) {
    KuvoTimerSnapshot snapshot = snapshot_of(KuvoTimerSnapshotTypeInterval, paused, 1700000000000);
    snapshot.interval.state = {index, total, left};
    snapshot.interval.config = config.interval;
    return snapshot;
}

// The type check is fatal, since the fields worth comparing below depend on it. A not-started
// snapshot ends early: its text has no card id or pause flag to bring back.
void expect_same(const KuvoTimerSnapshot& expected, const KuvoTimerSnapshot& actual) {
    ASSERT_EQ(expected.type, actual.type);
    EXPECT_EQ(expected.timestamp_ms, actual.timestamp_ms);
    EXPECT_STREQ(expected.app_config.theme_name, actual.app_config.theme_name);
    EXPECT_EQ(expected.app_config.is_smart_home_enabled, actual.app_config.is_smart_home_enabled);
    EXPECT_EQ(expected.app_config.is_show_work_only_enabled, actual.app_config.is_show_work_only_enabled);
    if(expected.type == KuvoTimerSnapshotTypeNotStarted) {
        return;
    }
    EXPECT_STREQ(expected.common.card_id, actual.common.card_id);
    EXPECT_EQ(expected.common.is_paused, actual.common.is_paused);
    if(expected.type == KuvoTimerSnapshotTypeSimple) {
        EXPECT_EQ(expected.simple.time_left_ms, actual.simple.time_left_ms);
    }
    if(expected.type == KuvoTimerSnapshotTypeInterval) {
        const KuvoTimerSnapshotInterval& e = expected.interval;
        const KuvoTimerSnapshotInterval& a = actual.interval;
        EXPECT_EQ(e.state.index, a.state.index);
        EXPECT_EQ(e.state.time_total_ms, a.state.time_total_ms);
        EXPECT_EQ(e.state.time_left_ms, a.state.time_left_ms);
        EXPECT_EQ(e.config.work_time_ms, a.config.work_time_ms);
        EXPECT_EQ(e.config.rest_time_ms, a.config.rest_time_ms);
        EXPECT_EQ(e.config.cycles_count, a.config.cycles_count);
        EXPECT_EQ(e.config.is_autostart_enabled, a.config.is_autostart_enabled);
    }
}

struct SnapshotCase {
    const char* name;
    KuvoTimerSnapshot snapshot;
    std::string text;
};

class SnapshotForm : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(SnapshotForm, WritesTheExactTextAndReadsItBack) {
    const SnapshotCase& c = GetParam();
    EXPECT_EQ(take(kuvo_timer_snapshot_serialize(&c.snapshot)), c.text);
    KuvoTimerSnapshot decoded{};
    ASSERT_TRUE(decode_snapshot(c.text, &decoded));
    expect_same(c.snapshot, decoded);
    EXPECT_TRUE(kuvo_timer_snapshot_is_valid(&decoded));
}

// The interval case is phase 3 of a 3-cycle timer. Phases alternate from work at 0, so 3 is the
// second rest: its total equals the 300000 ms rest length, and 120000 left means 180000 have
// passed. The not-started case shows that a stamp of 0 is valid.
INSTANTIATE_TEST_SUITE_P(Types, SnapshotForm, ::testing::Values(
    SnapshotCase{"not_started", snapshot_of(KuvoTimerSnapshotTypeNotStarted, false, 0),
        R"({"snapshot":{"type":"NOT_STARTED",)"
        R"("kuvo_bar_settings":{"theme":"kuvo","show_work_phase_only":false,"trigger_smart_home":true}},)"
        R"("snapshot_timestamp_ms":0})"},
    SnapshotCase{"infinite", snapshot_of(KuvoTimerSnapshotTypeInfinite, true, 1700000000001),
        R"({"snapshot":{"type":"INFINITE","card_id":"0f8fad5b-d9cb-469f-a165-70867728950e","is_paused":true,)"
        R"("kuvo_bar_settings":{"theme":"kuvo","show_work_phase_only":false,"trigger_smart_home":true}},)"
        R"("snapshot_timestamp_ms":1700000000001})"},
    SnapshotCase{"simple", simple_snapshot(299000),
        R"({"snapshot":{"type":"SIMPLE","card_id":"0f8fad5b-d9cb-469f-a165-70867728950e","is_paused":false,)"
        R"("time_left_ms":299000,)"
        R"("kuvo_bar_settings":{"theme":"kuvo","show_work_phase_only":false,"trigger_smart_home":true}},)"
        R"("snapshot_timestamp_ms":1700000000000})"},
    SnapshotCase{"interval", interval_snapshot(3, 300000, 120000, interval(1200000, 300000, 3, true), true),
        R"({"snapshot":{"type":"INTERVAL","card_id":"0f8fad5b-d9cb-469f-a165-70867728950e","is_paused":true,)"
        R"("current_interval":3,"current_interval_time_total_ms":300000,"current_interval_time_left_ms":120000,)"
        R"("interval_settings":{"type":"INTERVAL","interval_work_ms":1200000,"interval_rest_ms":300000,)"
        R"("interval_work_cycles_count":3,"is_autostart_enabled":true},)"
        R"("kuvo_bar_settings":{"theme":"kuvo","show_work_phase_only":false,"trigger_smart_home":true}},)"
        R"("snapshot_timestamp_ms":1700000000000})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimerConfigForm, NoModeIsAnEmptyObjectThatDoesNotReadBack) {
    KuvoTimerConfig none{};
    none.mode = KuvoTimerModeMax;
    cJSON* object = cJSON_CreateObject();
    // Writing a configuration without a mode succeeds and adds nothing. Reading the same object
    // must fail for want of a type; the files' tests expect a slot that holds {} to load its
    // defaults.
    ASSERT_TRUE(kuvo_timer_common_serialize_timer_mode(&none, object));
    EXPECT_EQ(take(cJSON_PrintUnformatted(object)), "{}");
    // Starts as a mode other than the zero value or KuvoTimerModeMax, so that a partial write or a
    // reset would show.
    KuvoTimerConfig decoded = simple(1);
    EXPECT_FALSE(kuvo_timer_common_deserialize_timer_mode(&decoded, object));
    EXPECT_EQ(decoded.mode, KuvoTimerModeSimple) << "a refused read wrote its output";
    cJSON_Delete(object);
}

// ---- Refusals ---------------------------------------------------------------------------------

enum class Outcome { Valid, Invalid, Undecodable };

// Valid passes the reader and the validity check, Invalid is read but then refused by the check,
// and Undecodable is refused by the reader itself. The difference is which function must enforce a
// rule.
struct Refusal {
    const char* name;
    bool is_snapshot;
    std::string text;
    Outcome outcome;
};

// The id is quoted here, while timer goes in raw and may be an object or, for a wrong type, a
// string. A profile's id may be too short and still decode: 35 characters reach the validity check
// and fail there. The reader refuses 37 characters outright instead of cutting them, as it would a
// long title or theme.
std::string profile_text(const std::string& id, const std::string& timer, const std::string& rest = "") {
    return R"({"sort_order":1,"title":"T","id":")" + id + R"(","timer_settings":)" + timer +
           R"(,"kuvo_bar_settings":{"theme":"kuvo","show_work_phase_only":false,"trigger_smart_home":true})" + rest +
           R"(,"profile_timestamp_ms":1})";
}

// Numbers are passed as text, so a case can hold values that no uint32_t could. Fractions are cut
// toward zero: 3.99 cycles become 3 and pass. -0.5 is refused by the reader rather than cut to 0.
// 4294967296 is 2^32, one past the largest 32-bit value, and 1e400 exceeds what a double can hold.
std::string interval_settings(const std::string& work, const std::string& cycles) {
    return R"({"type":"INTERVAL","interval_work_ms":)" + work + R"(,"interval_rest_ms":300000,"interval_work_cycles_count":)" +
           cycles + R"(,"is_autostart_enabled":false})";
}

// body comes without its braces and the stamp goes in raw, so a case can pass "1" in quotes to try
// a text where a number belongs.
std::string snapshot_text(const std::string& body, const std::string& timestamp = "1") {
    return R"({"snapshot":{)" + body + R"(},"snapshot_timestamp_ms":)" + timestamp + "}";
}

std::string interval_body(const std::string& index, const std::string& total, const std::string& left,
                          const std::string& cycles = "35", const std::string& id = kCardId) {
    return R"("type":"INTERVAL","card_id":")" + id + R"(","is_paused":false,"current_interval":)" + index +
           R"(,"current_interval_time_total_ms":)" + total + R"(,"current_interval_time_left_ms":)" + left +
           R"(,"interval_settings":)" + interval_settings("1200000", cycles);
}

std::string simple_body(const std::string& id, const std::string& left) {
    return R"("type":"SIMPLE","card_id":")" + id + R"(","is_paused":false,"time_left_ms":)" + left;
}

const std::string kInterval = interval_settings("1200000", "3");

class Refusals : public ::testing::TestWithParam<Refusal> {};

// The validity check runs only on a struct the reader accepted; a refused one counts as not valid.
// Both expectations follow from the outcome: Invalid, for one, wants decoded true and valid false.
TEST_P(Refusals, ReaderAndValidityAgree) {
    const Refusal& c = GetParam();
    bool decoded = false;
    bool valid = false;
    if(c.is_snapshot) {
        KuvoTimerSnapshot snapshot{};
        decoded = decode_snapshot(c.text, &snapshot);
        valid = decoded && kuvo_timer_snapshot_is_valid(&snapshot);
    } else {
        KuvoTimerProfile out{};
        decoded = decode_profile(c.text, &out);
        valid = decoded && kuvo_timer_profile_is_valid(&out);
    }
    EXPECT_EQ(decoded, c.outcome != Outcome::Undecodable);
    EXPECT_EQ(valid, c.outcome == Outcome::Valid);
}

// Limits are probed from outside: 1 and 36 cycles, 86400001 ms for a simple timer. 2147483648 is
// 2^31, one past a signed 32-bit sort order, and 1e19 exceeds the signed 64-bit maximum of about
// 9.22e18. Several texts leave out kuvo_bar_settings altogether; a profile may do that, so their
// refusal comes from the one bad value. A settings object that is present but has no theme is
// refused. The text must also be one complete object: " x" after it, or an end after 40 bytes,
// makes it undecodable.
INSTANTIATE_TEST_SUITE_P(Profiles, Refusals, ::testing::Values(
    Refusal{"baseline", false, profile_text(kCardId, kInterval), Outcome::Valid},
    Refusal{"upper_case_hex_id", false, profile_text("0F8FAD5B-D9CB-469F-A165-70867728950E", kInterval), Outcome::Valid},
    Refusal{"fraction_truncates", false, profile_text(kCardId, interval_settings("1200000.9", "3.99")), Outcome::Valid},
    Refusal{"cycles_36", false, profile_text(kCardId, interval_settings("1200000", "36")), Outcome::Invalid},
    Refusal{"cycles_1", false, profile_text(kCardId, interval_settings("1200000", "1")), Outcome::Invalid},
    Refusal{"work_4_minutes", false, profile_text(kCardId, interval_settings("240000", "3")), Outcome::Invalid},
    Refusal{"simple_over_a_day", false, profile_text(kCardId, R"({"type":"SIMPLE","total_time_ms":86400001})"), Outcome::Invalid},
    Refusal{"id_35", false, profile_text("00000000-0000-0000-0000-00000000000", kInterval), Outcome::Invalid},
    Refusal{"id_misplaced_dash", false, profile_text("00000000-0000-0000-00000-00000000000", kInterval), Outcome::Invalid},
    Refusal{"id_not_hex", false, profile_text("0g8fad5b-d9cb-469f-a165-70867728950e", kInterval), Outcome::Invalid},
    Refusal{"id_37_not_cut", false, profile_text(std::string(kCardId) + "0", kInterval), Outcome::Undecodable},
    Refusal{"negative_length", false, profile_text(kCardId, interval_settings("-1", "3")), Outcome::Undecodable},
    Refusal{"negative_fraction", false, profile_text(kCardId, interval_settings("1200000", "-0.5")), Outcome::Undecodable},
    Refusal{"length_past_32_bits", false, profile_text(kCardId, interval_settings("4294967296", "3")), Outcome::Undecodable},
    Refusal{"length_not_finite", false, profile_text(kCardId, interval_settings("1e400", "3")), Outcome::Undecodable},
    Refusal{"sort_order_past_32_bits", false,
            R"({"sort_order":2147483648,"title":"T","id":")" + std::string(kCardId) + R"(","timer_settings":{"type":"INFINITE"},"profile_timestamp_ms":1})",
            Outcome::Undecodable},
    Refusal{"timestamp_past_64_bits", false,
            R"({"sort_order":1,"title":"T","id":")" + std::string(kCardId) + R"(","timer_settings":{"type":"INFINITE"},"profile_timestamp_ms":1e19})",
            Outcome::Undecodable},
    Refusal{"mode_in_lower_case", false, profile_text(kCardId, R"({"type":"infinite"})"), Outcome::Undecodable},
    Refusal{"mode_missing_key", false, profile_text(kCardId, R"({"type":"SIMPLE"})"), Outcome::Undecodable},
    Refusal{"autostart_as_number", false,
            profile_text(kCardId, R"({"type":"INTERVAL","interval_work_ms":1200000,"interval_rest_ms":300000,"interval_work_cycles_count":3,"is_autostart_enabled":0})"),
            Outcome::Undecodable},
    Refusal{"timer_settings_as_text", false, profile_text(kCardId, R"("INFINITE")"), Outcome::Undecodable},
    Refusal{"title_as_number", false,
            R"({"sort_order":1,"title":5,"id":")" + std::string(kCardId) + R"(","timer_settings":{"type":"INFINITE"},"profile_timestamp_ms":1})",
            Outcome::Undecodable},
    Refusal{"app_config_as_text", false,
            R"({"sort_order":1,"title":"T","id":")" + std::string(kCardId) + R"(","timer_settings":{"type":"INFINITE"},"kuvo_bar_settings":"kuvo","profile_timestamp_ms":1})",
            Outcome::Undecodable},
    Refusal{"app_config_without_theme", false,
            R"({"sort_order":1,"title":"T","id":")" + std::string(kCardId) + R"(","timer_settings":{"type":"INFINITE"},"kuvo_bar_settings":{"show_work_phase_only":false,"trigger_smart_home":true},"profile_timestamp_ms":1})",
            Outcome::Undecodable},
    Refusal{"not_an_object", false, R"([{"sort_order":1}])", Outcome::Undecodable},
    Refusal{"empty", false, "", Outcome::Undecodable},
    Refusal{"trailing_text", false, profile_text(kCardId, kInterval) + " x", Outcome::Undecodable},
    Refusal{"truncated", false, profile_text(kCardId, kInterval).substr(0, 40), Outcome::Undecodable}),
    [](const auto& info) { return std::string(info.param.name); });

// A timer of n cycles has n work phases with n - 1 rests between them, so indexes run from 0 to 2n
// - 2: 68 is the last for 35 cycles and 4 for 3, while 69 and 5 are refused. In
// interval_left_above_8_hours the time left, 28800001, stays below the total, so only the 28800000
// ms limit is broken. The total is not held to the configured phase length: index 68 is a work
// phase, yet 300000 passes against 1200000. A 35-character id, merely invalid in a profile, is
// undecodable here.
INSTANTIATE_TEST_SUITE_P(Snapshots, Refusals, ::testing::Values(
    Refusal{"interval_baseline", true, snapshot_text(interval_body("68", "300000", "120000")), Outcome::Valid},
    Refusal{"interval_index_69", true, snapshot_text(interval_body("69", "300000", "120000")), Outcome::Invalid},
    Refusal{"interval_index_past_own_cycles", true, snapshot_text(interval_body("5", "300000", "120000", "3")), Outcome::Invalid},
    Refusal{"interval_last_index_of_own_cycles", true, snapshot_text(interval_body("4", "300000", "120000", "3")), Outcome::Valid},
    Refusal{"interval_left_above_total", true, snapshot_text(interval_body("1", "300000", "300001")), Outcome::Invalid},
    Refusal{"interval_left_above_8_hours", true, snapshot_text(interval_body("1", "28800002", "28800001")), Outcome::Invalid},
    Refusal{"interval_bad_config", true, snapshot_text(interval_body("0", "300000", "1", "1")), Outcome::Invalid},
    Refusal{"interval_negative_left", true, snapshot_text(interval_body("1", "300000", "-1")), Outcome::Undecodable},
    Refusal{"interval_index_past_32_bits", true, snapshot_text(interval_body("4294967296", "300000", "1")), Outcome::Undecodable},
    Refusal{"interval_without_settings", true,
            snapshot_text(R"("type":"INTERVAL","card_id":")" + std::string(kCardId) +
                          R"(","is_paused":false,"current_interval":0,"current_interval_time_total_ms":1,"current_interval_time_left_ms":1)"),
            Outcome::Undecodable},
    Refusal{"simple_baseline", true, snapshot_text(simple_body(kCardId, "86400000")), Outcome::Valid},
    Refusal{"simple_over_a_day", true, snapshot_text(simple_body(kCardId, "86400001")), Outcome::Invalid},
    Refusal{"simple_id_35", true, snapshot_text(simple_body("00000000-0000-0000-0000-00000000000", "1000")), Outcome::Undecodable},
    Refusal{"simple_id_37", true, snapshot_text(simple_body(std::string(kCardId) + "0", "1000")), Outcome::Undecodable},
    Refusal{"simple_left_as_text", true, snapshot_text(simple_body(kCardId, R"("1000")")), Outcome::Undecodable},
    Refusal{"infinite_id_not_hex", true,
            snapshot_text(R"("type":"INFINITE","card_id":"0f8fad5b-d9cb-469f-a165-70867728950z","is_paused":false)"),
            Outcome::Invalid},
    Refusal{"infinite_paused_as_number", true,
            snapshot_text(R"("type":"INFINITE","card_id":")" + std::string(kCardId) + R"(","is_paused":1)"), Outcome::Undecodable},
    Refusal{"not_started_needs_no_id", true, snapshot_text(R"("type":"NOT_STARTED")"), Outcome::Valid},
    Refusal{"unknown_type", true, snapshot_text(R"("type":"PAUSED")"), Outcome::Undecodable},
    Refusal{"timestamp_missing", true, R"({"snapshot":{"type":"NOT_STARTED"}})", Outcome::Undecodable},
    Refusal{"timestamp_as_text", true, snapshot_text(R"("type":"NOT_STARTED")", R"("1")"), Outcome::Undecodable},
    Refusal{"snapshot_as_array", true, R"({"snapshot":[],"snapshot_timestamp_ms":1})", Outcome::Undecodable},
    Refusal{"not_an_object", true, "42", Outcome::Undecodable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MissingAppConfig, SnapshotTakesTheDefaultThemeAndProfileAnEmptyOne) {
    KuvoTimerSnapshot snapshot{};
    // Absent, null, and an object lacking the two flags. The last has theme "x", which must not
    // survive: the settings are taken whole or replaced whole. Each piece starts with its own
    // comma because it is appended after the body's last value.
    for(const char* settings : {"", R"(,"kuvo_bar_settings":null)", R"(,"kuvo_bar_settings":{"theme":"x"})"}) {
        SCOPED_TRACE(settings);
        ASSERT_TRUE(decode_snapshot(snapshot_text(simple_body(kCardId, "1000") + settings), &snapshot));
        EXPECT_STREQ(snapshot.app_config.theme_name, "kuvo");
        EXPECT_TRUE(snapshot.app_config.is_smart_home_enabled);
        EXPECT_FALSE(snapshot.app_config.is_show_work_only_enabled);
    }

    // An incomplete object is left out here because a profile refuses it, as
    // app_config_without_theme shows. The null piece ends with a comma, since it goes in the
    // middle of the object.
    for(const char* settings : {"", R"("kuvo_bar_settings":null,)"}) {
        SCOPED_TRACE(settings);
        KuvoTimerProfile out{};
        // Filled beforehand, so that the empty theme and false flags checked below prove the
        // reader cleared them and did not just skip the missing key.
        out.app_config = app("kuvo", true, true);
        const std::string text = R"({"sort_order":1,"title":"T","id":")" + std::string(kCardId) +
                                 R"(","timer_settings":{"type":"INFINITE"},)" + settings + R"("profile_timestamp_ms":1})";
        ASSERT_TRUE(decode_profile(text, &out));
        EXPECT_STREQ(out.app_config.theme_name, "");
        EXPECT_FALSE(out.app_config.is_smart_home_enabled);
        EXPECT_FALSE(out.app_config.is_show_work_only_enabled);
    }
}

TEST(TextLimits, LongTitlesAndThemesAreCutBetweenCharacters) {
    struct Case {
        std::string title;
        std::string theme;
        std::string kept_title;
        std::string kept_theme;
    };
    const std::string e_acute = "\xC3\xA9";
    const std::string euro = "\xE2\x82\xAC";
    // The limits are 128 bytes for a title and 64 for a theme. 126 + 2 and 61 + 3 just fit. 127 +
    // 2 = 129 and 62 + 3 = 65 are one over, so the last character goes and 127 and 62 bytes
    // remain; plain letters are cut at the limit itself.
    const Case cases[] = {
        // Exactly at the limits: kept whole.
        {std::string(126, 't') + e_acute, std::string(61, 'h') + euro, std::string(126, 't') + e_acute,
         std::string(61, 'h') + euro},
        // One byte over: the character that does not fit goes whole.
        {std::string(127, 't') + e_acute, std::string(62, 'h') + euro, std::string(127, 't'), std::string(62, 'h')},
        {std::string(200, 't'), std::string(100, 'h'), std::string(128, 't'), std::string(64, 'h')},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.kept_title.size());
        const std::string text = R"({"sort_order":1,"title":")" + c.title + R"(","id":")" + kCardId +
                                 R"(","timer_settings":{"type":"INFINITE"},"kuvo_bar_settings":{"theme":")" + c.theme +
                                 R"(","show_work_phase_only":false,"trigger_smart_home":true},"profile_timestamp_ms":1})";
        KuvoTimerProfile out{};
        ASSERT_TRUE(decode_profile(text, &out));
        // Comparing the array as a C string also shows that the cut text was terminated.
        EXPECT_EQ(out.metadata.title, c.kept_title);
        EXPECT_EQ(out.app_config.theme_name, c.kept_theme);
    }
}

TEST(TextLimits, UnterminatedFieldsGoOutAsWholeCharacters) {
    KuvoTimerProfile value = profile(infinite(), app("", true, false), 0, "", 1);
    // Fills the field to its last byte, leaving no terminator, so the writer has to stop at the
    // field's size; a plain C-string read would run on into whatever follows.
    std::memset(value.metadata.title, 't', sizeof(value.metadata.title));
    // Puts the two-byte character at offsets 127 and 128, across the 128-byte limit. Keeping its
    // first byte alone would be broken UTF-8, so 127 letters are expected back. The theme is all
    // single bytes and keeps its full 64.
    std::memcpy(value.metadata.title + 127, "\xC3\xA9", 2);
    std::memset(value.app_config.theme_name, 'h', sizeof(value.app_config.theme_name));
    KuvoTimerProfile decoded{};
    ASSERT_TRUE(decode_profile(take(kuvo_timer_profile_serialize(&value)), &decoded));
    EXPECT_EQ(decoded.metadata.title, std::string(127, 't'));
    EXPECT_EQ(decoded.app_config.theme_name, std::string(64, 'h'));
}

} // namespace
