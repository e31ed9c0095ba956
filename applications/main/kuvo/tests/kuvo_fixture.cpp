// The running system under the timer application's tests (see kuvo_fixture.h).

#include "kuvo_fixture.h"

#include "font_registry_private.h"
#include "gui_frames.h"
#include "gui_private.h"
#include "kuvo_timer_private.h"
#include "runtime_fixture.h"
#include "settings_fixture.h"

#include <korvane_asset_tree.h>
#include <back_display.h>
#include <desktop.h>
#include <front_display.h>
#include <lottie.h>
#include <matter.h>
#include <mqtt.h>
#include <status_lights.h>
#include <updater.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/thread.h>

#include <atomic>
#include <mutex>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

using runtime_test::run_in_thread;

namespace {

int g_front_srv;
int g_audio_srv;
int g_desktop;
int g_updater;
std::atomic<int> g_update_pauses{0};
std::atomic<bool> g_blanked{false};
std::atomic<int> g_audio_enabled{0};
// The service's clock stands still unless a test moves it: the service moves added time onto a
// grid from the seconds left, which a running clock would make depend on the machine's speed.
constexpr int64_t kClockStartMs = 1767225600000;
// Added to kClockStartMs at each reading of the clock; SetUp puts it back to 0.
std::atomic<int64_t> g_clock_offset_ms{0};
std::mutex g_sounds_mutex;
std::vector<std::string> g_sounds;
// The channel published as the input events record; press() sends its keys here.
VexoPubSub* g_input = nullptr;
Gui* g_gui = nullptr;
Loader* g_loader = nullptr;

// The card for the whole program: the GUI's file driver keeps the storage service it found.
struct Card : SettingsTest {
    // GoogleTest leaves TestBody pure virtual, so an empty one is needed to create the fixture
    // with new, outside a test.
    void TestBody() override {}
    void up() { SetUp(); }
    std::string host(const std::string& card_path) const { return host_path(card_path); }
    void write(const std::string& card_path, const std::string& content) const { put(card_path, content); }
    Storage* service() const { return storage; }
};
Card* g_card = nullptr;

// Paths relative to both the asset tree and the card's /ext. No sounds are listed, since
// audio_play_file only notes the path and opens nothing.
const char* const kCardFiles[] = {
    "apps_assets/shared/fonts/kuvo_regular_5.font",
    "apps_assets/shared/fonts/kuvo_regular_7.font",
    "apps_assets/shared/fonts/kuvo_bold_10.font",
    "apps_assets/shared/fonts/kuvo_regular_9.font",
    "apps_assets/shared/fonts/kuvo_regular_14.font",
    "apps_assets/kuvo/animations/particles_kuvo_41x16.anim",
    "apps_assets/kuvo/animations/particles_rest_41x16.anim",
    "apps_assets/kuvo/animations/indicator_kuvo_72x16.anim",
    "apps_assets/kuvo/lottie/progress_kuvo_41x16.json",
    "apps_assets/kuvo/lottie/progress_rest_41x16.json",
    "apps_assets/kuvo/images/indicator_kuvo_41x16.image",
    "apps_assets/kuvo/images/indicator_rest_41x16.image",
    "apps_assets/kuvo/images/pause_5x5.image",
    "apps_assets/kuvo/animations/transition_pause_72x16.anim",
    "apps_assets/kuvo/animations/transition_oval_72x16.anim",
    "apps_assets/kuvo/animations/transition_skip_72x16.anim",
    "apps_assets/kuvo/animations/arrow_red_5x5.anim",
    "apps_assets/kuvo/animations/arrow_green_5x5.anim",
    "apps_assets/kuvo/animations/finished_confetti_72x16.anim",
    "apps_assets/kuvo/images/tick_red_6x5.image",
    "apps_assets/shared/animations/wave_invitation_72x16.anim",
};

// Set by the timer thread and polled by SetUp; not null means that the service is built.
std::atomic<KuvoTimer*> g_timer_ready{nullptr};
VexoThread* g_timer_thread = nullptr;

// The service is built, run and freed on this one thread. The loop runs until TearDown sends
// VexoSignalExit, and the free follows before the thread can be joined.
int32_t serve_timer(void*) {
    KuvoTimer* timer = kuvo_timer_alloc();
    g_timer_ready = timer;
    vexo_event_loop_run(timer->event_loop);
    kuvo_timer_free(timer);
    return 0;
}

// The thread's handle is not kept, so a service started here is not joined and runs until the
// program ends. Its entry receives a null context.
void start_service(const char* name, const char* appid, VexoThreadCallback entry) {
    run_in_thread([&] {
        VexoThread* thread = vexo_thread_alloc_service(name, 8192, entry, nullptr);
        vexo_thread_set_appid(thread, appid);
        vexo_thread_start(thread);
        return 0;
    });
}

void start_system() {
    // Set before the service threads start, since setenv must not run beside a getenv in another
    // thread. The 1 replaces a value already there.
    setenv("CI", "true", 1);
    g_card = new Card();
    g_card->up();
    for (const char* file : kCardFiles) {
        const fs::path target = g_card->host(std::string("/ext/") + file);
        // copy_file does not create missing folders, and without overwrite_existing it fails on a
        // file already there.
        fs::create_directories(target.parent_path());
        fs::copy_file(fs::path(KORVANE_ASSET_TREE) / file, target, fs::copy_options::overwrite_existing);
    }
    vexo_record_create(RECORD_FONT_REGISTRY, font_registry_alloc(g_card->service()));
    vexo_record_create(FRONT_DISPLAY_RECORD, &g_front_srv);
    vexo_record_create(BACK_DISPLAY_RECORD, &g_front_srv);
    vexo_record_create(RECORD_AUDIO, &g_audio_srv);
    vexo_record_create(RECORD_DESKTOP, &g_desktop);
    vexo_record_create(RECORD_STATUS_LIGHTS, &g_desktop);
    vexo_record_create(RECORD_UPDATER, &g_updater);
    g_input = vexo_pubsub_alloc();
    vexo_record_create(RECORD_INPUT_EVENTS, g_input);

    // The services start after the card's files and the records above are in place, so they find
    // them from their first step.
    start_service("Gui", "gui", gui_srv);
    start_service("LottieSrv", "lottie", lottie_srv);
    start_service("LoaderSrv", "loader", loader_srv);
    start_service("Mqtt", "mqtt", mqtt_srv);
    start_service("Matter", "matter", matter_srv);
    run_in_thread([] {
        // These records stay open for the rest of the program, which keeps g_gui and g_loader
        // usable from later threads.
        g_gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
        g_loader = static_cast<Loader*>(vexo_record_open("loader"));
        vexo_record_open(RECORD_MQTT);
        vexo_record_open(RECORD_MATTER);
        return 0;
    });
}

} // namespace

// The service's clock; the card's stand-in host keeps the real-time clock to itself.
int64_t kuvo_timer_clock_now_ms() {
    // With the offset at 301000, five minutes and a second, the service reads 1767225901000.
    return kClockStartMs + g_clock_offset_ms;
}

extern "C" {

void front_display_set_blanked(FrontDisplaySrv* srv, bool is_blanked) {
    vexo_check(srv != nullptr);
    g_blanked = is_blanked;
}

void audio_enable(Audio* audio) {
    vexo_check(audio != nullptr);
    g_audio_enabled++;
}

void audio_disable(Audio* audio) {
    vexo_check(audio != nullptr);
    g_audio_enabled--;
}

bool audio_play_file(Audio* audio, const char* path) {
    vexo_check(audio != nullptr && path != nullptr);
    std::lock_guard lock(g_sounds_mutex);
    // The path is copied, so the caller's buffer may go after the call. The answer is true whether
    // or not such a file exists.
    g_sounds.emplace_back(path);
    return true;
}

void status_lights_init(StatusLights* instance) {
    vexo_check(instance != nullptr);
}

StatusLightsStatus status_lights_run_preset(StatusLights* instance, StatusLightsPreset preset, Color color) {
    vexo_check(instance != nullptr);
    (void)preset;
    (void)color;
    return StatusLightsStatusOk;
}

// The updater's pause tokens, with its limits.
void updater_pause_autoupdates(Updater* updater) {
    vexo_check(updater != nullptr);
    // The count rises before the comparison, so the pause that takes the last token passes and the
    // next one fails the check.
    vexo_check(++g_update_pauses <= static_cast<int>(UPDATER_PAUSE_TOKENS));
}

void updater_resume_autoupdates(Updater* updater) {
    vexo_check(updater != nullptr);
    // A resume without a pause would bring the count to -1 and fail here.
    vexo_check(--g_update_pauses >= 0);
}

// The desktop replaces whatever runs, as the real one does for the timer service.
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    vexo_check(desktop != nullptr);
    // The old application may still be ending when loader_stop returns, so the new start waits
    // until the loader names none. If the stop is not answered with Ok, there is no wait. The
    // result of the wait is not used: the status of loader_start decides the answer.
    if (loader_stop(g_loader) == LoaderStatusOk) {
        runtime_test::wait_until([] {
            VexoString* running = vexo_string_alloc();
            const bool any = loader_get_application_name(g_loader, running);
            vexo_string_free(running);
            return !any;
        });
    }
    return loader_start(g_loader, name, args, nullptr) == LoaderStatusOk;
}

} // extern "C"

namespace kuvo_test {

void KuvoAppTest::SetUpTestSuite() {
    // GoogleTest calls this for each suite built on the fixture; g_gui, set at the end of
    // start_system, keeps the system from being built twice.
    if (g_gui == nullptr) start_system();
}

void KuvoAppTest::SetUp() {
    // The files go before the timer thread starts, so the new service cannot load presets saved by
    // the previous test.
    fs::remove_all(g_card->host("/ext/apps_data/kuvo_timer"));
    fs::remove_all(g_card->host("/ext/apps_assets/kuvo/themes"));
    // Left over from the last test, this pointer would name a freed service and end the wait below
    // at once.
    g_timer_ready = nullptr;
    g_clock_offset_ms = 0;
    {
        std::lock_guard lock(g_sounds_mutex);
        g_sounds.clear();
    }
    run_in_thread([] {
        g_timer_thread = vexo_thread_alloc_ex("KuvoTimer", 16384, serve_timer, nullptr);
        vexo_thread_set_appid(g_timer_thread, "kuvo_timer");
        vexo_thread_start(g_timer_thread);
        return 0;
    });
    ASSERT_TRUE(runtime_test::wait_until([] { return g_timer_ready.load() != nullptr; }));
    timer = g_timer_ready;
}

void KuvoAppTest::TearDown() {
    // A test may stop early with the clock held, so it is let go before the application has to
    // end.
    gui_frames::release_clock(g_gui);
    run_in_thread([] {
        // The status is ignored because the application may have ended already.
        loader_stop(g_loader);
        return 0;
    });
    // The application gives back its audio enable and pause tokens as it ends, so the counts are
    // read after it has gone.
    EXPECT_TRUE(wait_app_gone());
    EXPECT_EQ(g_audio_enabled.load(), 0);
    EXPECT_EQ(g_update_pauses.load(), 0);
    run_in_thread([] {
        // The timer service goes after the application, which is its client. The join must come
        // before the free, as the thread is still running its loop when signalled.
        vexo_thread_signal(g_timer_thread, VexoSignalExit, nullptr);
        vexo_thread_join(g_timer_thread);
        vexo_thread_free(g_timer_thread);
        return 0;
    });
    g_blanked = false;
}

void KuvoAppTest::start_app(const char* args) {
    run_in_thread([&] {
        EXPECT_EQ(loader_start(g_loader, "kuvo", args, nullptr), LoaderStatusOk);
        return 0;
    });
    // loader_start can return before the application has published its record. A failed ASSERT
    // leaves this helper alone; the calling test goes on.
    ASSERT_TRUE(runtime_test::wait_until([] { return vexo_record_exists(RECORD_KUVO_APP); }));
}

bool KuvoAppTest::app_running() {
    bool result = false;
    run_in_thread([&] {
        VexoString* name = vexo_string_alloc();
        // The loader's answer tells whether an application runs; the name itself is not needed.
        result = loader_get_application_name(g_loader, name);
        vexo_string_free(name);
        return 0;
    });
    return result;
}

bool KuvoAppTest::wait_app_gone() {
    return runtime_test::wait_until([this] { return !app_running(); }, 10000);
}

void KuvoAppTest::in_gui(const std::function<void(KuvoApp*)>& body) {
    client([&](KuvoApp* kuvo) {
        // The lock is taken on the client thread. A body must not call in_gui or front_shows: they
        // would wait for this lock on a second thread while the first waits for them.
        gui_lock(g_gui);
        body(kuvo);
        gui_unlock(g_gui);
    });
}

namespace {

// Under the GUI lock.
bool window_shows(KuvoApp* kuvo, const lv_obj_class_t* cls) {
    auto* window = reinterpret_cast<lv_obj_t*>(kuvo->front_window);
    for (uint32_t i = 0; i < lv_obj_get_child_count(window); ++i) {
        // Direct children alone are searched, and lv_obj_has_class also accepts a class derived
        // from cls.
        if (lv_obj_has_class(lv_obj_get_child(window, static_cast<int32_t>(i)), cls)) return true;
    }
    return false;
}

} // namespace

bool KuvoAppTest::front_shows(const lv_obj_class_t* cls) {
    bool found = false;
    in_gui([&](KuvoApp* kuvo) { found = window_shows(kuvo, cls); });
    return found;
}

bool KuvoAppTest::wait_front_shows(const lv_obj_class_t* cls) {
    // Each poll takes and releases the GUI lock, which lets the application change its widgets in
    // between.
    return runtime_test::wait_until([&] { return front_shows(cls); });
}

namespace {

void collect_texts(lv_obj_t* obj, std::vector<std::string>& texts, bool shown_only) {
    // A hidden object ends the descent, so labels below it are left out even if they are not
    // hidden themselves.
    if (shown_only && lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    // The text is copied under the lock, since the label may change or be deleted afterwards. An
    // object's own text comes before those of its children.
    if (lv_obj_has_class(obj, &lv_label_class)) texts.emplace_back(lv_label_get_text(obj));
    for (uint32_t i = 0; i < lv_obj_get_child_count(obj); ++i) {
        collect_texts(lv_obj_get_child(obj, static_cast<int32_t>(i)), texts, shown_only);
    }
}

} // namespace

std::vector<std::string> KuvoAppTest::front_texts(bool shown_only) {
    std::vector<std::string> texts;
    in_gui([&](KuvoApp* kuvo) { collect_texts(reinterpret_cast<lv_obj_t*>(kuvo->front_window), texts, shown_only); });
    return texts;
}

KuvoAppTest::BackState KuvoAppTest::back_state() {
    BackState state{};
    // One lock covers the three readings, so they describe the same moment. back_items counts
    // direct children, hidden ones too.
    in_gui([&](KuvoApp* kuvo) {
        state.nav_bar = widget_is_visible(nav_bar_get_base(kuvo->nav_bar));
        state.card = widget_is_visible(mirror_card_get_base(kuvo->timer_card));
        state.back_items = lv_obj_get_child_count(reinterpret_cast<lv_obj_t*>(kuvo->back_window));
    });
    return state;
}

void KuvoAppTest::set_preset(KuvoTimerProfileId id, const KuvoTimerConfig& config) {
    call_timer([&](KuvoTimer* service) {
        KuvoTimerPreset preset{};
        // The stored preset is read first so that its fields other than the timer configuration
        // are kept.
        kuvo_timer_get_preset(service, id, &preset);
        preset.timer_config = config;
        kuvo_timer_set_preset(service, id, &preset);
    });
}

KuvoTimerRunInfo KuvoAppTest::run_info() {
    KuvoTimerRunInfo info{};
    call_timer([&](KuvoTimer* service) { kuvo_timer_get_run_info(service, &info); });
    return info;
}

void KuvoAppTest::call_timer(const std::function<void(KuvoTimer*)>& body) {
    run_in_thread([&] {
        auto* service = static_cast<KuvoTimer*>(vexo_record_open(RECORD_KUVO_TIMER));
        body(service);
        vexo_record_close(RECORD_KUVO_TIMER);
        return 0;
    }, "Client");
}

size_t KuvoAppTest::priority() {
    size_t result = 0;
    run_in_thread([&] {
        result = loader_get_priority(g_loader);
        return 0;
    });
    return result;
}

bool KuvoAppTest::front_blanked() {
    return g_blanked;
}

int KuvoAppTest::audio_enabled() {
    return g_audio_enabled;
}

int KuvoAppTest::update_pauses() {
    return g_update_pauses;
}

void KuvoAppTest::put_theme(const std::string& name, const std::string& file) {
    const std::string dir = std::string(KUVO_THEME_DIR) + "/" + name;
    // For "sunset" and the default file, the settings read {"bg_path":
    // "<KUVO_THEME_DIR>/sunset/bg.png"}. Both names enter the JSON unescaped, so they must hold no
    // quotes or backslashes.
    g_card->write(dir + "/" + KUVO_THEME_CONFIG_NAME, R"({"bg_path": ")" + dir + "/" + file + R"("})");
    // The content is the same word whatever the file's name, so the file exists but does not
    // decode as a picture.
    g_card->write(dir + "/" + file, "data");
}

bool KuvoAppTest::wait_phase_resumed() {
    // A phase ending by time leaves the last snapshot as it was, so only one taken now is the
    // resume's.
    return runtime_test::wait_until([this] {
        const KuvoTimerSnapshot taken = snapshot();
        // Equality works because the clock stands still. After a start at 1767225600000 and an
        // advance of 301000, the old snapshot differs from the present time until the resume takes
        // a new one.
        return taken.timestamp_ms == kuvo_timer_clock_now_ms() && !taken.common.is_paused;
    });
}

void KuvoAppTest::hold_gui_clock() {
    gui_frames::hold_clock(g_gui);
}

bool KuvoAppTest::advance_gui_clock(uint32_t ms) {
    return gui_frames::advance(g_gui, ms);
}

void KuvoAppTest::release_gui_clock() {
    gui_frames::release_clock(g_gui);
}

std::string KuvoAppTest::golden(const std::string& name) {
    return gui_frames::golden(g_gui, name);
}

bool KuvoAppTest::wait_scene_entered(const lv_obj_class_t* cls) {
    // Widget and animation are checked under one lock. With a null callback, lv_anim_get finds an
    // animation of the overlay whatever property it drives.
    return runtime_test::wait_until([&] {
        bool entered = false;
        in_gui([&](KuvoApp* kuvo) {
            // The scene starts its transition last, once its widgets stand.
            entered = window_shows(kuvo, cls) && lv_anim_get(kuvo->transition_overlay, nullptr) != nullptr;
        });
        return entered;
    });
}

std::vector<std::string> KuvoAppTest::sounds() {
    std::lock_guard lock(g_sounds_mutex);
    return g_sounds;
}

KuvoTimerSnapshot KuvoAppTest::snapshot() {
    KuvoTimerSnapshot result{};
    call_timer([&](KuvoTimer* service) { kuvo_timer_get_snapshot(service, &result); });
    return result;
}

void KuvoAppTest::advance(int64_t ms) {
    // Moves add up: two of 301000 leave the clock 602000 past its start until the next SetUp.
    g_clock_offset_ms += ms;
}

void press(InputKey key) {
    run_in_thread([key] {
        // This returns once the event is published, not once the application has acted on it, so
        // tests wait for the effect.
        const InputEvent event{key, InputTypeShort, 0, 1};
        vexo_pubsub_publish(g_input, &event);
        return 0;
    });
}

void client(const std::function<void(KuvoApp*)>& body) {
    run_in_thread([&] {
        // The application waits for its clients to close this record before it ends, so a body
        // that does not return would hold it up.
        auto* kuvo = static_cast<KuvoApp*>(vexo_record_open(RECORD_KUVO_APP));
        body(kuvo);
        vexo_record_close(RECORD_KUVO_APP);
        return 0;
    }, "Client");
}

KuvoTimerConfig simple_config(uint32_t minutes) {
    KuvoTimerConfig config{};
    config.mode = KuvoTimerModeSimple;
    // 20 minutes become 1200000 ms. The product is 32 bits wide and wraps above 71582 minutes.
    config.simple.total_time_ms = minutes * 60000;
    return config;
}

KuvoTimerConfig interval_config(uint32_t work_minutes, uint32_t rest_minutes, uint32_t cycles) {
    KuvoTimerConfig config{};
    config.mode = KuvoTimerModeInterval;
    // Minutes become milliseconds, so 5, 5 and 3 give 300000, 300000 and 3 cycles. With the last
    // field false, the run waits for Start between phases.
    config.interval = {work_minutes * 60000, rest_minutes * 60000, cycles, false};
    return config;
}

} // namespace kuvo_test
