/*
 * Runs a radio test by sending text commands to a command-line client, with the parameters picked
 * on a settings screen. The screen works through three hooks: start_test creates the client,
 * enters the test and sends the settings, stop_test ends it, and show_counters formats the
 * figures. News of changed counters goes from the client through on_cli_update to the screen. The
 * pointer cli is non-null only while a client exists.
 */
#include "wifi_per_test.h"

#include <radio_test_cli.h>
#include <radio_test_screen.h>

#include <core/kernel.h>
#include <core/log.h>

#include <cstdio>
#include <string>

#define TAG "WifiPerTest"

namespace {

constexpr uint32_t kClientSettleMs = 100;
constexpr uint32_t kStartAppWaitMs = 5000;
constexpr uint32_t kTxStopPauseMs = 1000;
constexpr uint32_t kExitPauseMs = 500;

// These values index kSettings and are also passed to the screen to read a choice, so their order
// must match the rows of that table.
enum Item : uint32_t { ModeWork, Mode, Channel, Power, Rate, ItemCount };

// The texts of these two are sent as they stand.
constexpr RadioTestChoice kModeWork[] = {{"burst", 0}, {"continuous", 1}, {"cw", 2}, {"cw_low", 3}, {"cw_high", 4}};
constexpr RadioTestChoice kRate[] = {
    {"1", 0},          {"2", 1},           {"5.5", 2},     {"11", 3},          {"6", 4},
    {"9", 5},          {"12", 6},          {"18", 7},      {"24", 8},          {"36", 9},
    {"48", 10},        {"54", 11},         {"MCS0", 12},   {"MCS1", 13},       {"MCS2", 14},
    {"MCS3", 15},      {"MCS4", 16},       {"MCS5", 17},   {"MCS6", 18},       {"MCS7", 19},
    {"MCS7_SG", 20},   {"802.11b_1", 21},  {"802.11b_5.5", 22}, {"802.11g", 23}, {"802.11n", 24},
};
constexpr RadioTestChoice kMode[] = {{"Tx", 0}, {"Rx", 1}};
constexpr RadioTestChoice kChannel[] = {{"2412", 1}, {"2417", 2},  {"2422", 3},  {"2427", 4},  {"2432", 5},
                                        {"2437", 6}, {"2442", 7},  {"2447", 8},  {"2452", 9},  {"2457", 10},
                                        {"2462", 11}, {"2467", 12}, {"2472", 13}, {"2484", 14}};
constexpr RadioTestChoice kPower[] = {{"2dBm", 2},   {"3dBm", 3},   {"4dBm", 4},   {"5dBm", 5},   {"6dBm", 6},
                                      {"7dBm", 7},   {"8dBm", 8},   {"9dBm", 9},   {"10dBm", 10}, {"11dBm", 11},
                                      {"12dBm", 12}, {"13dBm", 13}, {"14dBm", 14}, {"15dBm", 15}, {"16dBm", 16},
                                      {"17dBm", 17}, {"18dBm", 18}, {"Max Power", 127}};

// Takes the array by reference, so the length is a compile-time constant and passing a plain
// pointer does not compile.
template <size_t N>
constexpr uint32_t count(const RadioTestChoice (&)[N]) {
    return N;
}

// For Power, count(kPower) - 1 is 17, the index of "Max Power", and it keeps following the last
// entry if the table grows.
const RadioTestSetting kSettings[ItemCount] = {
    {"Mode Work", "Mode work", false, kModeWork, count(kModeWork), 0, 0, 0},
    {"Mode", "Mode", false, kMode, count(kMode), 0, 0, 0},
    {"Channel", "Channel", true, kChannel, count(kChannel), 0, 0, 0},
    {"Power", "Power", true, kPower, count(kPower), 0, 0, count(kPower) - 1},
    {"Rate", "Rate", false, kRate, count(kRate), 0, 0, 4},
};

const RadioTestCliNames kCliNames = {"WifiPerCli", "WiFi_CLI_Worker", "WiFi_CLI_event_loop"};

struct WifiPerTest {
    RadioTestScreen* screen = nullptr;
    RadioTestCli* cli = nullptr;
};

// Needs a live client, because all three figures are read from app->cli.
void show_counters(void* context) {
    auto* app = static_cast<WifiPerTest*>(context);
    // The labels take 29 characters and three 64-bit numbers at most 20 each, 89 in all, so the
    // text fits with its terminator.
    char text[96];
    std::snprintf(text, sizeof(text), "Rssi %ld\nCrcFallCnt %ld\nCrcPassCnt %ld",
                  long(radio_test_cli_get(app->cli, RadioTestCliStatRssi)),
                  long(radio_test_cli_get(app->cli, RadioTestCliStatCrcFailCnt)),
                  long(radio_test_cli_get(app->cli, RadioTestCliStatCrcPassCnt)));
    radio_test_screen_show_status(app->screen, text);
}

void on_cli_update(void* context) {
    radio_test_screen_counters_changed(static_cast<WifiPerTest*>(context)->screen);
}

// Stops the transmitter, leaves the test and only then frees the client. No reply is awaited, so
// the pauses give each command time to act, and the call blocks for about 1.5 seconds. Clearing
// the pointer lets the next start_test create a new client.
void stop_cli(WifiPerTest* app) {
    radio_test_cli_send(app->cli, "tx_stop\r\n");
    vexo_delay_ms(kTxStopPauseMs);
    radio_test_cli_send(app->cli, "exit\r\n");
    vexo_delay_ms(kExitPauseMs);
    VEXO_LOG_D(TAG, "End APP");
    radio_test_cli_free(app->cli);
    app->cli = nullptr;
}

// Power and channel go out as the number of the choice, rate and work mode as its text. With "Max
// Power", "6", "2437", "burst" and "Tx" the lines are set_power 127, set_rate 6, set_channel 6,
// set_mode burst and tx_start.
std::string start_block(WifiPerTest* app) {
    std::string block;
    block += "set_power " + std::to_string(radio_test_screen_get_value(app->screen, Power)) + "\r\n";
    block += std::string("set_rate ") + radio_test_screen_get_text(app->screen, Rate) + "\r\n";
    block += "set_channel " + std::to_string(radio_test_screen_get_value(app->screen, Channel)) + "\r\n";
    block += std::string("set_mode ") + radio_test_screen_get_text(app->screen, ModeWork) + "\r\n";
    block += radio_test_screen_get_value(app->screen, Mode) == 0 ? "tx_start\r\n" : "rx 1000\r\n";
    return block;
}

bool start_test(void* context) {
    auto* app = static_cast<WifiPerTest*>(context);
    // A client left from before is not trusted to be in the test: it is stopped and started anew.
    const bool already_running = app->cli != nullptr;
    if(!already_running) app->cli = radio_test_cli_alloc(&kCliNames, on_cli_update, app);
    bool started = false;
    if(app->cli != nullptr && !already_running) {
        vexo_delay_ms(kClientSettleMs);
        radio_test_cli_send(app->cli, "wifi_rf_test\r\n");
        started = radio_test_cli_wait_started(app->cli, kStartAppWaitMs);
    }
    // Leaves no client behind: when one exists, stop_cli shuts it down and sets the pointer back
    // to null.
    if(!started) {
        VEXO_LOG_E(TAG, "Start test failed");
        if(app->cli != nullptr) stop_cli(app);
        return false;
    }
    // Sent only after the test has reported its start. The string is a temporary, so its pointer
    // is valid only until this call returns.
    radio_test_cli_send(app->cli, start_block(app).c_str());
    VEXO_LOG_I(TAG, "Start test");
    show_counters(app);
    return true;
}

void stop_test(void* context) {
    auto* app = static_cast<WifiPerTest*>(context);
    VEXO_LOG_I(TAG, "Stop test");
    stop_cli(app);
    radio_test_screen_show_list(app->screen);
}

const RadioTestHooks kHooks = {start_test, stop_test, show_counters};

} // namespace

int32_t wifi_per_test_app(void*) {
    auto* app = new WifiPerTest();
    app->screen = radio_test_screen_alloc("WifiPerTest", TAG, kSettings, ItemCount);
    // A running test is stopped before this returns.
    radio_test_screen_run(app->screen, &kHooks, app);
    // The screen goes before app, which its hooks receive as their context.
    radio_test_screen_free(app->screen);
    delete app;
    return 0;
}
