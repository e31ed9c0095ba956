// The profile slots' settings files and the saved-state file over the storage service: what a
// slot loads from a missing, broken, unset or invalid file, which loads rewrite the file, and the
// layout of both files.

#include "kuvo_timer.h"

#include "fake_hal.h"
#include "settings_fixture.h"

#include <cstring>
#include <string>

namespace {

// Plants file texts on the card, loads them through the settings and saved-state calls, and
// compares both the resulting structs and the files left behind. The fixture runs those calls as
// the timer's application, while the tests use its inherited helpers to place and inspect files.
// An unwanted rewrite shows as a changed inode, so a test notes the inode before a load and
// compares it after. The two slot paths are indexed by profile id, so their order has to match the
// enum: the Kuvo slot first, then the custom one.
const char* const kSlotFiles[] = {"/ext/apps_data/kuvo_timer/settings_kuvo.json",
                                  "/ext/apps_data/kuvo_timer/settings_custom.json"};
constexpr const char* kStateFile = "/ext/apps_data/kuvo_timer/state.json";
constexpr const char* kCardId = "0f8fad5b-d9cb-469f-a165-70867728950e";

class TimerFilesTest : public SettingsTest {
protected:
    // The timer's files live in its own application folder: called as the timer service calls.
    void as_timer(const std::function<void()>& body) {
        // The returned 0 is only a filler; real outcomes leave through variables the body captures
        // by reference. load() and save() read such a variable right after this call, so the body
        // must have finished by the time run_as() returns.
        storage_test::run_as([&] {
            body();
            return 0;
        }, "kuvo_timer");
    }
    bool load(KuvoTimerProfileId id, KuvoTimerSettings* settings) {
        bool result = false;
        as_timer([&] { result = kuvo_timer_settings_load(settings, id); });
        return result;
    }
    bool save(KuvoTimerProfileId id, const KuvoTimerSettings& settings) {
        bool result = false;
        as_timer([&] { result = kuvo_timer_settings_save(&settings, id); });
        return result;
    }
};

// A slot's file as the device writes it, with the pieces the cases vary.
std::string slot_file(const std::string& theme, const std::string& timer_config, const std::string& card_id,
                      const std::string& timestamp = "1700000000123") {
    // timer_config is pasted between quotes, since the file holds the configuration as a JSON text
    // inside JSON: callers must escape its inner quotes. The fixed smart-home flag, demo flag,
    // sort order 4 and title "Focus" differ from both slots' defaults, which is how the tests see
    // whether the file's values or the defaults were loaded.
    return R"({"version": 1, "values": {"profile": {"app_config": {"theme_name": ")" + theme +
           R"(", "is_smart_home_enabled": false, "is_show_work_only_enabled": true}, "timer_config": ")" + timer_config +
           R"(", "metadata": {"sort_order": 4, "title": "Focus", "id": ")" + card_id + R"("}, "timestamp_ms": ")" +
           timestamp + R"("}, "is_demo_mode_enabled": true}})";
}

// The raw literal keeps the backslashes, so they reach the file. Parsing the file removes them and
// leaves {"type":"SIMPLE","total_time_ms":600000}, ten minutes, to be parsed a second time.
constexpr const char* kSimpleConfig = R"({\"type\":\"SIMPLE\",\"total_time_ms\":600000})";

// Spells out the defaults per slot: 20 minutes of work, 5 of rest and 3 cycles for the Kuvo slot,
// an endless timer for the other. Both take sort order -1 and stamp 0.
void expect_slot_defaults(KuvoTimerProfileId id, const KuvoTimerSettings& settings) {
    const KuvoTimerProfile& profile = settings.profile;
    EXPECT_FALSE(settings.is_demo_mode_enabled);
    EXPECT_TRUE(profile.app_config.is_smart_home_enabled);
    EXPECT_EQ(profile.metadata.sort_order, -1);
    EXPECT_EQ(profile.timestamp_ms, 0);
    if(id == KuvoTimerProfileIdKuvo) {
        EXPECT_STREQ(profile.app_config.theme_name, "kuvo");
        EXPECT_FALSE(profile.app_config.is_show_work_only_enabled);
        // Fatal, because the interval fields below mean something only in this mode. It ends this
        // helper alone; the calling test goes on.
        ASSERT_EQ(profile.timer_config.mode, KuvoTimerModeInterval);
        EXPECT_EQ(profile.timer_config.interval.work_time_ms, 1200000u);
        EXPECT_EQ(profile.timer_config.interval.rest_time_ms, 300000u);
        EXPECT_EQ(profile.timer_config.interval.cycles_count, 3u);
        EXPECT_FALSE(profile.timer_config.interval.is_autostart_enabled);
        EXPECT_STREQ(profile.metadata.title, "KUVO");
        EXPECT_STREQ(profile.metadata.card_id, "00000000-0000-0000-0000-000000000000");
    } else {
        EXPECT_STREQ(profile.app_config.theme_name, "keep_out");
        EXPECT_TRUE(profile.app_config.is_show_work_only_enabled);
        EXPECT_EQ(profile.timer_config.mode, KuvoTimerModeInfinite);
        EXPECT_STREQ(profile.metadata.title, "ZEN");
        EXPECT_STREQ(profile.metadata.card_id, "00000000-0000-0000-0000-000000000001");
    }
}

struct SlotCase {
    const char* name;
    const char* content;  // nullptr: no file
};

// The strings that kUnsetCases points into. They are static and defined above that table, so they
// are built before their c_str() is taken and stay alive while the tests run.
const std::string kNoMode = slot_file("kuvo", "{}", kCardId);
const std::string kEmptyTheme = slot_file("", kSimpleConfig, kCardId);
// Reads as a complete interval configuration whose one flaw is the cycle count of 0. The whole
// slot is still expected to fall back, title and card id included, not just the count.
const std::string kZeroCycles = slot_file(
    "kuvo", R"({\"type\":\"INTERVAL\",\"interval_work_ms\":1200000,\"interval_rest_ms\":300000,\"interval_work_cycles_count\":0,\"is_autostart_enabled\":true})",
    kCardId);
const std::string kEmptyId = slot_file("kuvo", kSimpleConfig, "");

class UnsetSlot : public TimerFilesTest, public ::testing::WithParamInterface<std::tuple<SlotCase, KuvoTimerProfileId>> {};

// Each of the six cases runs for both slots, twelve tests in all. A load is expected to succeed
// even with no usable file, since the defaults stand in for it.
TEST_P(UnsetSlot, TakesTheSlotDefaultsAndWritesThemAtOnce) {
    const auto& [c, id] = GetParam();
    if(c.content != nullptr) {
        put(kSlotFiles[id], c.content);
    }
    KuvoTimerSettings settings{};
    ASSERT_TRUE(load(id, &settings));
    expect_slot_defaults(id, settings);
    // A repair may rewrite the file twice, and the second copy may get the first's inode back.
    ASSERT_NE(get(kSlotFiles[id]), c.content != nullptr ? c.content : "<missing>") << "the defaults were not written";

    // What was written loads as it is.
    const std::string written = get(kSlotFiles[id]);
    // Taken after the first load, once any repair is done. The second load finds a good file, so
    // neither inode nor text may change; otherwise each load would write the card again.
    const ino_t rewritten = inode(kSlotFiles[id]);
    KuvoTimerSettings again{};
    ASSERT_TRUE(load(id, &again));
    expect_slot_defaults(id, again);
    EXPECT_EQ(inode(kSlotFiles[id]), rewritten);
    EXPECT_EQ(get(kSlotFiles[id]), written);
}

const SlotCase kUnsetCases[] = {
    {"missing", nullptr},
    {"garbled", "{\"version\": 1, \"values\": {\"profile\""},
    {"no_mode", kNoMode.c_str()},
    {"empty_theme", kEmptyTheme.c_str()},
    {"empty_card_id", kEmptyId.c_str()},
    {"interval_of_zero_cycles", kZeroCycles.c_str()},
};

INSTANTIATE_TEST_SUITE_P(Files, UnsetSlot,
    ::testing::Combine(::testing::ValuesIn(kUnsetCases), ::testing::Values(KuvoTimerProfileIdKuvo, KuvoTimerProfileIdCustom)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + kuvo_timer_profile_id_name(std::get<1>(info.param));
    });

TEST_F(TimerFilesTest, ValidFileLoadsUnchangedAndIsNotRewritten) {
    const std::string text = slot_file("keep_out", kSimpleConfig, kCardId);
    put(kSlotFiles[KuvoTimerProfileIdCustom], text);
    // The text alone would not show a rewrite that produced the same bytes; the inode does,
    // because a save puts a new file in place.
    const ino_t before = inode(kSlotFiles[KuvoTimerProfileIdCustom]);
    KuvoTimerSettings settings{};
    ASSERT_TRUE(load(KuvoTimerProfileIdCustom, &settings));
    EXPECT_EQ(inode(kSlotFiles[KuvoTimerProfileIdCustom]), before);
    EXPECT_EQ(get(kSlotFiles[KuvoTimerProfileIdCustom]), text);

    const KuvoTimerProfile& profile = settings.profile;
    EXPECT_STREQ(profile.app_config.theme_name, "keep_out");
    EXPECT_FALSE(profile.app_config.is_smart_home_enabled);
    EXPECT_TRUE(profile.app_config.is_show_work_only_enabled);
    ASSERT_EQ(profile.timer_config.mode, KuvoTimerModeSimple);
    EXPECT_EQ(profile.timer_config.simple.total_time_ms, 600000u);
    EXPECT_EQ(profile.metadata.sort_order, 4);
    EXPECT_STREQ(profile.metadata.title, "Focus");
    EXPECT_STREQ(profile.metadata.card_id, kCardId);
    EXPECT_EQ(profile.timestamp_ms, 1700000000123);
    EXPECT_TRUE(settings.is_demo_mode_enabled);
    EXPECT_FALSE(host_exists("ext/apps_data/kuvo_timer/settings_kuvo.json")) << "the other slot was touched";
}

TEST_F(TimerFilesTest, SavedSlotKeepsTheConfigurationAndStampAsTexts) {
    KuvoTimerSettings settings{};
    ASSERT_TRUE(load(KuvoTimerProfileIdKuvo, &settings));
    settings.profile.timer_config.interval.is_autostart_enabled = true;
    settings.profile.timestamp_ms = 1700000000123;
    settings.is_demo_mode_enabled = true;
    ASSERT_TRUE(save(KuvoTimerProfileIdKuvo, settings));

    Document file(document(kSlotFiles[KuvoTimerProfileIdKuvo]));
    const cJSON* profile = cJSON_GetObjectItem(file.get("values"), "profile");
    // cJSON_GetStringValue() gives null for anything but a JSON string, so a match also proves
    // that the configuration is stored as text and not as a nested object. The stamp below is held
    // to the same.
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(profile, "timer_config")),
                 R"({"type":"INTERVAL","interval_work_ms":1200000,"interval_rest_ms":300000,)"
                 R"("interval_work_cycles_count":3,"is_autostart_enabled":true})");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(profile, "timestamp_ms")), "1700000000123");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetObjectItem(profile, "metadata"), "id")),
                 "00000000-0000-0000-0000-000000000000");

    KuvoTimerSettings again{};
    ASSERT_TRUE(load(KuvoTimerProfileIdKuvo, &again));
    EXPECT_TRUE(again.profile.timer_config.interval.is_autostart_enabled);
    EXPECT_EQ(again.profile.timestamp_ms, 1700000000123);
    EXPECT_TRUE(again.is_demo_mode_enabled);
}

TEST_F(TimerFilesTest, BrokenStampTextFallsBackToZeroAlone) {
    // In order: negative, digits followed by other characters, no digits, and 2^64, one past the
    // largest unsigned 64-bit value. Each loads as stamp 0 while the title stays "Focus", so only
    // the stamp is dropped and the slot is not treated as unset.
    for(const char* stamp : {"-5", "17e3", "", "18446744073709551616"}) {
        SCOPED_TRACE(stamp);
        put(kSlotFiles[0], slot_file("kuvo", kSimpleConfig, kCardId, stamp));
        KuvoTimerSettings settings{};
        ASSERT_TRUE(load(KuvoTimerProfileIdKuvo, &settings));
        EXPECT_EQ(settings.profile.timestamp_ms, 0);
        EXPECT_STREQ(settings.profile.metadata.title, "Focus") << "a broken stamp took the whole slot";
    }
}

// ---- Saved state --------------------------------------------------------------------------------

TEST_F(TimerFilesTest, SavedStateNestsTheSnapshotFormTwiceAndReadsItBack) {
    KuvoTimerSavedState state{};
    state.snapshot.type = KuvoTimerSnapshotTypeInterval;
    std::strcpy(state.snapshot.interval.common.card_id, kCardId);
    state.snapshot.interval.common.is_paused = true;
    state.snapshot.interval.state = {2, 1200000, 600000};
    state.snapshot.interval.config = {1200000, 300000, 3, true};
    std::strcpy(state.snapshot.app_config.theme_name, "keep_out");
    state.snapshot.timestamp_ms = 1700000000456;
    bool saved = false;
    as_timer([&] { saved = kuvo_timer_saved_state_save(&state); });
    ASSERT_TRUE(saved);

    Document file(document(kStateFile));
    EXPECT_EQ(cJSON_GetNumberValue(file.get("version")), 1);
    // The path to the type is values, snapshot, snapshot, type: the outer object pairs the inner
    // one with its stamp. Unlike a slot's stamp, this one is a JSON number; 1700000000456 is well
    // below 2^53, so the comparison as a double is exact.
    const cJSON* raw = cJSON_GetObjectItem(file.get("values"), "snapshot");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetObjectItem(raw, "snapshot"), "type")), "INTERVAL");
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(raw, "snapshot_timestamp_ms")), 1700000000456.0);

    KuvoTimerSavedState loaded{};
    as_timer([&] { EXPECT_TRUE(kuvo_timer_saved_state_load(&loaded)); });
    EXPECT_EQ(loaded.snapshot.type, KuvoTimerSnapshotTypeInterval);
    EXPECT_STREQ(loaded.snapshot.interval.common.card_id, kCardId);
    EXPECT_TRUE(loaded.snapshot.interval.common.is_paused);
    EXPECT_EQ(loaded.snapshot.interval.state.index, 2u);
    EXPECT_EQ(loaded.snapshot.interval.state.time_left_ms, 600000u);
    EXPECT_EQ(loaded.snapshot.interval.config.cycles_count, 3u);
    EXPECT_STREQ(loaded.snapshot.app_config.theme_name, "keep_out");
    EXPECT_EQ(loaded.snapshot.timestamp_ms, 1700000000456);
}

TEST_F(TimerFilesTest, UnreadableSavedStateGivesANotStartedSnapshotAtZero) {
    // The missing-file case has to come first: each pass ends with a state file written by the
    // load, and nothing here removes it.
    for(const char* content : {static_cast<const char*>(nullptr), "{",
                               R"({"version": 1, "values": {"snapshot": {"snapshot": {"type": "PAUSED"}, "snapshot_timestamp_ms": 9}}})"}) {
        SCOPED_TRACE(content != nullptr ? content : "missing");
        if(content != nullptr) {
            put(kStateFile, content);
        }
        KuvoTimerSavedState state{};
        // 77 makes an output left untouched visible, just as the 9 in the third text would show a
        // stamp kept from a refused snapshot. Both must end as 0.
        state.snapshot.timestamp_ms = 77;
        as_timer([&] { EXPECT_TRUE(kuvo_timer_saved_state_load(&state)); });
        EXPECT_EQ(state.snapshot.type, KuvoTimerSnapshotTypeNotStarted);
        EXPECT_EQ(state.snapshot.timestamp_ms, 0);
        EXPECT_STREQ(state.snapshot.common.card_id, "00000000-0000-0000-0000-000000000000");
        EXPECT_STREQ(state.snapshot.app_config.theme_name, "");
        Document file(document(kStateFile));
        EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(
                         cJSON_GetObjectItem(cJSON_GetObjectItem(file.get("values"), "snapshot"), "snapshot"), "type")),
                     "NOT_STARTED");
    }
}

// ---- A failing card ---------------------------------------------------------------------------

// A save that the card fails part-way (as "korvane-ctl card fail_write=0" makes it) leaves the file
// it replaces readable once the card serves again; a load then must not fall back to defaults.
TEST_F(TimerFilesTest, ASaveTheCardFailsLeavesThePreviousFileReadable) {
    KuvoTimerSettings settings{};
    ASSERT_TRUE(load(KuvoTimerProfileIdKuvo, &settings));
    settings.profile.timestamp_ms = 1700000000123;
    ASSERT_TRUE(save(KuvoTimerProfileIdKuvo, settings));
    KuvoTimerSavedState state{};
    state.snapshot.type = KuvoTimerSnapshotTypeNotStarted;
    state.snapshot.timestamp_ms = 1700000000456;
    bool saved = false;
    as_timer([&] { saved = kuvo_timer_saved_state_save(&state); });
    ASSERT_TRUE(saved);

    // From here three results are told apart by the stamp: 1700000000123 or 1700000000456 is the
    // kept file, 1800000000000 would be the save that failed, and 0 would be the defaults.
    fake_sdmmc_fail_write_after(0);
    settings.profile.timestamp_ms = 1800000000000;
    EXPECT_FALSE(save(KuvoTimerProfileIdKuvo, settings));
    fake_sdmmc_fail_write_after(0);
    state.snapshot.timestamp_ms = 1800000000000;
    // saved is still true from the first save, so false can only come from this one.
    as_timer([&] { saved = kuvo_timer_saved_state_save(&state); });
    EXPECT_FALSE(saved);

    // The card is brought up again by a later request, at most once a second.
    ASSERT_TRUE(storage_test::wait_until([&] {
        // Loading before a stat succeeds would exercise the card that is down, not the files it
        // kept.
        FS_Error error = FSE_OK;
        as_timer([&] { error = storage_common_stat(storage, kStateFile, nullptr); });
        return error == FSE_OK;
    }));
    KuvoTimerSettings again{};
    ASSERT_TRUE(load(KuvoTimerProfileIdKuvo, &again));
    EXPECT_EQ(again.profile.timestamp_ms, 1700000000123);
    KuvoTimerSavedState loaded{};
    as_timer([&] { EXPECT_TRUE(kuvo_timer_saved_state_load(&loaded)); });
    EXPECT_EQ(loaded.snapshot.timestamp_ms, 1700000000456);
}

} // namespace
