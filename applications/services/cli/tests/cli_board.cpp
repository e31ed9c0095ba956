// The board around the command-line service in the test process: the light sensor's bus and
// the storage card on the far side of the board wire, and the storage service on the card, so
// that the built-in commands reach the real hardware layer and services.

#include "cli_service_fixture.h"

#include "cli_test_support.h"

#include "board_bh1730.h"
#include "board_card.h"
#include "board_i2c.h"
#include "board_pump.h"
#include "board_wire.h"
#include "vexo_hal_bus.h"
#include "vexo_hal_i2c.h"
#include "vexo_hal_sdmmc.h"
#include "vexo_hal_version.h"

#include <storage.h>
#include <storage_service_thread.h>

#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace cli_test {

namespace {

BoardPump* g_pump = nullptr;
BoardI2c* g_i2c = nullptr;
BoardBh1730* g_sensor = nullptr;
std::string g_board_dir;

} // namespace

void start_board() {
    ensure_record_registry();
    char pattern[] = "/tmp/cli_service_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    g_board_dir = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(g_board_dir, ignored);
    });
    // The non-volatile memory and the OTP area live in the board folder from here on.
    setenv(BOARD_WIRE_DIR_ENV, g_board_dir.c_str(), 1);
    const std::string card_dir = g_board_dir + "/card";
    std::filesystem::create_directories(card_dir);

    vexo_hal_bus_init_early();
    vexo_hal_i2c_init_early();
    g_pump = new BoardPump;
    g_i2c = board_i2c_alloc(g_pump->model());
    ASSERT_NE(board_card_alloc(g_pump->model(), card_dir.c_str()), nullptr);
    ASSERT_TRUE(g_pump->start());
    vexo_hal_sdmmc_init(false);
    vexo_hal_version_init();

    storage_service_thread_start();
    in_thread([] {
        vexo_record_open(RECORD_STORAGE);
        vexo_record_close(RECORD_STORAGE);
    });
}

void add_light_sensor(double lux, uint32_t ir_percent) {
    g_pump->with([&](BoardModel*) {
        if(g_sensor == nullptr) g_sensor = board_bh1730_alloc(g_i2c, nullptr);
        board_bh1730_set_light(g_sensor, lux, ir_percent);
    });
}

} // namespace cli_test
