// The status-lights service end to end in one process: the firmware's "StatusLightsSrv" sends
// over the real link to the board's co-processor, whose status-lights service keeps what the
// lights show; then the link fails and requests fail with it. One world per process (see
// link_world.h).

#include "link_world.h"

#include "status_lights.h"

#include "board_model.h"
#include "coprocessor_status_lights.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace link_test;

std::vector<uint8_t> last_of(const CoprocessorLights& lights) {
    return lights.has_last ? std::vector<uint8_t>(lights.last, lights.last + sizeof lights.last) : std::vector<uint8_t>{};
}

[[noreturn]] void commands_reach_the_lights() {
    World world;
    Verdict verdict;
    CoprocessorStatusLights* board_lights = nullptr;
    world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor* cp) {
        board_lights = coprocessor_status_lights_alloc(cp);
    });
    const auto lights = [&] {
        CoprocessorLights state{};
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) { state = coprocessor_status_lights_get(board_lights); });
        return state;
    };

    VexoThread* service = vexo_thread_alloc_service("StatusLightsSrv", 1024, status_lights_srv, nullptr);
    vexo_thread_set_appid(service, "status_lights");
    vexo_thread_start(service);
    StatusLights* instance = nullptr;
    in_firmware([&] { instance = static_cast<StatusLights*>(vexo_record_open(RECORD_STATUS_LIGHTS)); });
    const auto run_preset = [&](StatusLightsPreset preset, Color color) {
        StatusLightsStatus status = StatusLightsStatusError;
        in_firmware([&] { status = status_lights_run_preset(instance, preset, color); });
        return status;
    };
    const auto set_brightness = [&](uint8_t value) {
        StatusLightsStatus status = StatusLightsStatusError;
        in_firmware([&] { status = status_lights_set_brightness(instance, StatusLightsBrightness{value}); });
        return status;
    };

    // The first request may come before the link is up: it waits for it.
    verdict.check(run_preset(StatusLightsPresetStaticColor, Color{0x00, 0x00, 0xFF, 0xFF}) == StatusLightsStatusOk,
                  "static red is delivered");
    verdict.check(world.wait_for([&] { return lights().commands == 1; }), "the lights got one command");
    CoprocessorLights state = lights();
    verdict.check(last_of(state) == std::vector<uint8_t>{0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF}, "its bytes");
    verdict.check(state.preset == 1 && state.red == 0xFF && state.green == 0 && state.blue == 0 && state.alpha == 0xFF,
                  "static red shows");

    verdict.check(set_brightness(150) == StatusLightsStatusOk, "brightness is delivered");
    verdict.check(world.wait_for([&] { return lights().commands == 2; }), "the lights got it");
    state = lights();
    verdict.check(state.brightness == 100, "150 arrives as 100");
    verdict.check(last_of(state) == std::vector<uint8_t>{0x01, 100, 0, 0, 0, 0}, "its bytes");
    verdict.check(state.preset == 1 && state.red == 0xFF, "the effect stays");

    // What the firmware never sends is refused and counted, and changes nothing.
    IntercomChannel* raw = nullptr;
    in_firmware([&] { raw = intercom_channel_open(world.link.load(), IntercomChannelIdStatusLights, nullptr, nullptr); });
    const std::vector<std::vector<uint8_t>> malformed = {
        {0x00, 0x01, 0x00, 0x00, 0xFF}, {0x02, 0, 0, 0, 0, 0}, {0x01, 101, 0, 0, 0, 0}, {0x00, 5, 1, 2, 3, 4}};
    for (const auto& bytes : malformed) {
        in_firmware([&] { intercom_tx(raw, bytes.data(), bytes.size(), 1000); });
    }
    verdict.check(world.wait_for([&] { return lights().malformed == 4; }), "four refused commands");
    state = lights();
    verdict.check(state.commands == 2 && state.brightness == 100 && state.preset == 1, "and nothing changed");

    // A failed link: requests fail with it.
    world.board->on_board([](BoardModel*, BoardSerial*, Coprocessor* cp) {
        coprocessor_inject(cp, CoprocessorFaultBadCheck);
    });
    verdict.check(world.wait_status(IntercomStatusOk, 5000) != IntercomStatusOk, "the link fails");
    // The service heard of it before the status could be read.
    verdict.check(run_preset(StatusLightsPresetBlink, Color{}) == StatusLightsStatusError,
                  "a request on a failed link gives Error");
    // A co-processor reset (held) starts the lights afresh.
    world.board->on_board([](BoardModel* model, BoardSerial*, Coprocessor*) {
        board_model_set_pin(model, 0, 4, BoardWireDriveLow);
    });
    state = lights();
    verdict.check(state.commands == 0 && state.malformed == 0 && !state.has_last && state.preset == 0
                      && state.brightness == 100,
                  "reset: off, full brightness, nothing received");

    verdict.end();
}

TEST(StatusLightsBoardDeathTest, CommandsReachTheLights) {
    EXPECT_EXIT(commands_reach_the_lights(), ::testing::ExitedWithCode(0), "");
}

} // namespace
