// Sound settings over a stand-in of the audio service: the volume shown for the service's, the
// entry's description, every step set and heard, the ends of the range, and the keys that leave.

#include "sound_settings.h"

#include "settings_apps_testing.h"

#include <audio.h>
#include <settings_app_descriptor.h>

#include <core/record.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace t = settings_apps_testing;
using runtime_test::wait_until;

namespace {

// Runs the real application against fake audio functions that note their calls in a shared log. A
// test sets the volume, starts the entry, presses keys and compares the log, the displayed text
// and the requests made to the desktop. The application works in threads of its own, so the volume
// is atomic and results of a key press are waited for before they are compared. Volume, log and
// requests are global; the fixture clears the last two before each test, and a test that depends
// on the volume sets it itself.
std::atomic<float> g_volume{0.5f};
// Just its address is used, as the object behind the audio record; the fake functions ignore the
// pointer.
int g_audio;

t::CallLog g_calls;

void record(const std::string& call) {
    g_calls.add(call);
}

std::vector<std::string> calls() {
    return g_calls.all();
}

} // namespace

extern "C" {

void audio_enable(Audio* audio) {
    (void)audio;
    record("enable");
}

void audio_disable(Audio* audio) {
    (void)audio;
    record("disable");
}

bool audio_play_file(Audio* audio, const char* path) {
    (void)audio;
    record(std::string("play ") + path);
    return true;
}

void audio_set_volume(Audio* audio, float volume) {
    (void)audio;
    g_volume = volume;
    // The added 0.5 rounds to the nearest percent, as a float just under 35 would otherwise be
    // logged as 34.
    record("volume " + std::to_string(static_cast<int>(volume * 100.0f + 0.5f)));
}

// Not logged, so reading the volume leaves the expected call lists unchanged.
float audio_get_volume(Audio* audio) {
    (void)audio;
    return g_volume;
}

} // extern "C"

namespace {

constexpr const char* kPlay = "play /ext/apps_assets/shared/sounds/volume_change.snd";

class SoundSettingsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        t::start({"/ext/apps_assets/sound_settings/images/speaker_front_100_8x8.image",
                  "/ext/apps_assets/sound_settings/images/speaker_front_50_8x8.image",
                  "/ext/apps_assets/sound_settings/images/speaker_front_mute_8x8.image"});
        // Creates the record only if there is none, so running the suite again in the same process
        // does not register it twice.
        if (!vexo_record_exists(RECORD_AUDIO)) {
            vexo_record_create(RECORD_AUDIO, &g_audio);
        }
    }

    void SetUp() override {
        g_calls.clear();
        t::clear_desktop_requests();
    }
};

TEST(SoundSettingsModel, TheServiceVolumeRoundsUpToAMultipleOfFive) {
    struct Case {
        float volume;
        uint8_t shown;
    };
    // The cases sit around the two roundings: 0.351 is first rounded to 35 and stays there, 0.004
    // becomes 0, while 0.006 becomes 1 percent and is then raised to 5.
    for (const Case& c : {Case{0.0f, 0}, Case{0.33f, 35}, Case{0.35f, 35}, Case{0.351f, 35}, Case{0.004f, 0},
                          Case{0.006f, 5}, Case{0.96f, 100}, Case{1.0f, 100}}) {
        EXPECT_EQ(sound_settings_model_volume(c.volume), c.shown) << c.volume;
    }
}

TEST_F(SoundSettingsTest, TheEntryShowsTheVolume) {
    g_volume = 0.33f;
    SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
    runtime_test::run_in_thread([&] { return sound_settings_entry(descriptor); });
    EXPECT_STREQ(vexo_string_get_cstr(descriptor->menu_extra), "35%");
    EXPECT_STREQ(vexo_string_get_cstr(descriptor->back_title), "Sound");
    settings_app_descriptor_free(descriptor);
    // Describing the entry must neither enable audio nor set the volume or play a sound.
    EXPECT_TRUE(calls().empty());
}

TEST_F(SoundSettingsTest, EachStepSetsTheVolumeAndPlaysAtTheNewLevel) {
    g_volume = 0.33f;
    t::RunningApp app("sound_settings", sound_settings_entry);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "35%"); }));
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "35%"));
    // The slider shows 35 for a stored 33 percent, yet the service's volume must not be changed by
    // opening the screen.
    EXPECT_EQ(calls(), std::vector<std::string>{"enable"}) << "opening changes nothing";
    t::press(InputKeyUp);
    t::press(InputKeyDown);
    t::press(InputKeyDown);
    // One enable plus a volume and a play call for each of three steps makes 7. The wait is needed
    // because the steps are handled in the application's thread after the presses.
    ASSERT_TRUE(wait_until([] { return calls().size() == 7; }));
    EXPECT_EQ(calls(), (std::vector<std::string>{"enable", "volume 40", kPlay, "volume 35", kPlay, "volume 30", kPlay}));
    EXPECT_TRUE(t::shows(GuiDisplayIdBack, "30%")) << "the back slider follows";
    ASSERT_TRUE(app.stop());
    EXPECT_EQ(calls().back(), "disable");
}

TEST_F(SoundSettingsTest, AtTheTopUpIsLeftToOthers) {
    g_volume = 1.0f;
    t::RunningApp app("sound_settings", sound_settings_entry);
    ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "100%"); }));
    // A true result means that nobody consumed the key. No step event is posted either, so the log
    // still holds just the enable.
    EXPECT_TRUE(app_gui_harness::offer(InputKeyUp, InputTypeShort)) << "not consumed at 100";
    EXPECT_TRUE(app_gui_harness::offer(InputKeyUp, InputTypeLong));
    EXPECT_EQ(calls(), std::vector<std::string>{"enable"});
    ASSERT_TRUE(app.stop());
}

TEST_F(SoundSettingsTest, OkStartAndBackLeaveToTheMenuOnThisEntry) {
    for (InputKey key : {InputKeyOk, InputKeyStart, InputKeyBack}) {
        SCOPED_TRACE(input_get_key_name(key));
        t::clear_desktop_requests();
        t::RunningApp app("sound_settings", sound_settings_entry);
        // Waits for any percentage, as this test does not set the volume and an earlier one may
        // have left it at a different level.
        ASSERT_TRUE(wait_until([] { return t::shows(GuiDisplayIdFront, "%"); }));
        EXPECT_FALSE(app_gui_harness::offer(key, InputTypeShort)) << "the application takes it";
        // The key press only posts an event, so the request to the desktop appears some time
        // later. Each key gets a newly started application and an emptied request list, and must
        // produce exactly one request.
        ASSERT_TRUE(wait_until([] { return !t::desktop_requests().empty(); }));
        EXPECT_EQ(t::desktop_requests(), std::vector<std::string>{"settings_menu sound_settings"});
        ASSERT_TRUE(app.stop());
    }
}

} // namespace
