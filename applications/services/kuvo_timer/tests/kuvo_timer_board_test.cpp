// The timer's phases on the status lights end to end, in one process: the timer service (its
// files on the board's card through the storage service) drives the real status-lights service,
// which sends over the real link to the board's co-processor, whose status-lights service keeps
// what the lights show. MQTT, Matter, the desktop and the application are the unit tests' fakes.
// One world per process (see link_world.h).

#include "link_world.h"
#include "timer_fakes.h"

#include "kuvo_timer.h"
#include "status_lights.h"

#include "board_card.h"
#include "board_model.h"
#include "board_wire.h"
#include "coprocessor_status_lights.h"
#include "vexo_hal_sdmmc.h"

#include <storage_service_thread.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using namespace link_test;

constexpr int64_t kT0 = 1700000000000;

void start_service(const char* name, const char* appid, size_t stack, VexoThreadCallback entry) {
    VexoThread* service = vexo_thread_alloc_service(name, stack, entry, nullptr);
    vexo_thread_set_appid(service, appid);
    vexo_thread_start(service);
}

[[noreturn]] void phases_reach_the_lights() {
    char pattern[] = "/tmp/kuvo_timer_board_XXXXXX";
    const std::string board_dir = mkdtemp(pattern);
    const std::string card_dir = board_dir + "/card";
    std::filesystem::create_directories(card_dir);
    setenv(BOARD_WIRE_DIR_ENV, board_dir.c_str(), 1);

    World world;
    Verdict verdict;
    CoprocessorStatusLights* board_lights = nullptr;
    bool card_ok = false;
    world.board->on_board([&](BoardModel* model, BoardSerial*, Coprocessor* cp) {
        board_lights = coprocessor_status_lights_alloc(cp);
        card_ok = board_card_alloc(model, card_dir.c_str()) != nullptr;
    });
    verdict.check(card_ok, "the card is on the board");
    const auto shown = [&] {
        CoprocessorLights state{};
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) { state = coprocessor_status_lights_get(board_lights); });
        return state;
    };
    const auto shows = [&](uint8_t preset, uint8_t red, uint8_t green, uint8_t blue) {
        return world.wait_for([&] {
            const CoprocessorLights state = shown();
            return state.preset == preset && state.red == red && state.green == green && state.blue == blue;
        });
    };

    in_firmware([] { vexo_hal_sdmmc_init(false); });
    in_firmware([] { storage_service_thread_start(); });
    start_service("StatusLightsSrv", "status_lights", 1024, status_lights_srv);
    timer_fakes::set_now(kT0);
    timer_fakes::start(nullptr);
    start_service("KuvoTimer", "kuvo_timer", 2048, kuvo_timer_srv);

    KuvoTimer* timer = nullptr;
    in_firmware([&] { timer = static_cast<KuvoTimer*>(vexo_record_open(RECORD_KUVO_TIMER)); });
    const auto request = [&](void (*function)(KuvoTimer*)) { in_firmware([&] { function(timer); }); };

    KuvoTimerPreset preset{};
    std::strcpy(preset.app_config.theme_name, "kuvo");
    preset.timer_config.mode = KuvoTimerModeInterval;
    preset.timer_config.interval = {1200000, 300000, 2, true};
    in_firmware([&] {
        kuvo_timer_set_preset(timer, KuvoTimerProfileIdKuvo, &preset);
        kuvo_timer_start(timer, KuvoTimerProfileIdKuvo);
    });
    verdict.check(shows(1, 150, 0, 0), "work: red");
    request(kuvo_timer_skip);
    verdict.check(shows(1, 10, 150, 5), "rest: green");
    request(kuvo_timer_toggle);
    verdict.check(shows(0, 0, 0, 0), "paused: off");
    request(kuvo_timer_toggle);
    verdict.check(shows(1, 10, 150, 5), "resumed: green again");
    request(kuvo_timer_stop);
    verdict.check(shows(0, 0, 0, 0), "stopped: off");

    // The profile edit reached the card through the storage service.
    verdict.check(std::filesystem::exists(card_dir + "/ext/apps_data/kuvo_timer/settings_kuvo.json"), "the slot's file");
    std::error_code ignored;
    std::filesystem::remove_all(board_dir, ignored);
    verdict.end();
}

TEST(KuvoTimerBoardDeathTest, PhasesReachTheStatusLights) {
    EXPECT_EXIT(phases_reach_the_lights(), ::testing::ExitedWithCode(0), "");
}

} // namespace
