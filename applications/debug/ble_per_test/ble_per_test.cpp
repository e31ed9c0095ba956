/*
 * Drives a radio test on another processor by sending text commands to its shell. The screen
 * object holds the chosen settings and calls the three hooks; start_test attaches the shell client
 * on first use, then turns the settings into one block of command lines. Counters come back
 * through the client: on_cli_update tells the screen they changed, and show_counters formats them.
 * The client stays attached between runs, so a null cli pointer means that the next start must
 * enter the test first.
 */
#include "ble_per_test.h"

#include <power.h>
#include <radio_test_cli.h>
#include <radio_test_screen.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <array>
#include <cstdio>
#include <string>

#define TAG "BlePerTest"

namespace {

constexpr uint32_t kClientSettleMs = 100;
constexpr uint32_t kStartAppWaitMs = 5000;
constexpr uint32_t kCommandPauseMs = 500;

// Used as the index into kSettings and as the item number when a value is read, so the order here
// and the order of the rows there must stay the same.
enum Item : uint32_t { ModeWork, Mode, Hopping, Channel, TxPower, PayloadLength, PayloadType, Rate, ItemCount };

constexpr RadioTestChoice kModeWork[] = {{"Burst", 0}, {"Continuous", 1}, {"Carrier", 2}};
constexpr RadioTestChoice kMode[] = {{"Tx", 0}, {"Rx", 1}};
constexpr RadioTestChoice kHopping[] = {{"No hopping", 0}, {"Fixed hopping", 1}, {"Random hopping", 2}};
constexpr RadioTestChoice kPower[] = {{"1dBm", 1}, {"2dBm", 2}, {"3dBm", 3}, {"4dBm", 4},  {"5dBm", 5},  {"6dBm", 6},
                                      {"7dBm", 7}, {"8dBm", 8}, {"9dBm", 9}, {"10dBm", 10}, {"Max Power", 127}};
constexpr RadioTestChoice kPayloadType[] = {{"PRBS9", 0},    {"11110000", 1}, {"10101010", 2}, {"PRBS15", 3},
                                            {"11111111", 4}, {"00000000", 5}, {"00001111", 6}, {"01010101", 7}};
constexpr RadioTestChoice kRate[] = {{"1Mbps", 0}, {"2Mbps", 1}, {"125Kbps", 2}, {"500Kbps", 3}};

// "2402" to "2480", every 2 MHz.
constexpr size_t kChannelCount = 40;
const std::array<RadioTestChoice, kChannelCount> kChannels = [] {
    // Static because the returned choices point into these buffers after the lambda has ended.
    // Five characters hold four digits and the terminator.
    static std::array<std::array<char, 5>, kChannelCount> texts{};
    std::array<RadioTestChoice, kChannelCount> channels{};
    for(size_t i = 0; i < kChannelCount; i++) {
        std::snprintf(texts[i].data(), texts[i].size(), "%u", unsigned(2402 + 2 * i));
        // The text is the frequency and the value the channel number: "2440" goes with 19, since
        // 2402 + 2 * 19 = 2440.
        channels[i] = {texts[i].data(), int32_t(i)};
    }
    return channels;
}();

// Taking the array by reference lets the compiler deduce its length; a plain pointer would not
// compile.
template <size_t N>
constexpr uint32_t count(const RadioTestChoice (&)[N]) {
    return N;
}

// One row per Item, in that order. Payload Length has no list of choices, hence its null pointer
// and count of 0.
const RadioTestSetting kSettings[ItemCount] = {
    {"Mode Work", "Mode work", true, kModeWork, count(kModeWork), 0, 0, 0},
    {"Mode", "Mode", false, kMode, count(kMode), 0, 0, 0},
    {"Hopping", "Hopping", true, kHopping, count(kHopping), 0, 0, 0},
    {"Channel", "Channel", true, kChannels.data(), kChannelCount, 0, 0, 0},
    {"Power", "Power", true, kPower, count(kPower), 0, 0, 10},
    {"Payload Length", "Payload length", false, nullptr, 0, 1, 255, 32},
    {"Payload Type", "Payload type", true, kPayloadType, count(kPayloadType), 0, 0, 0},
    {"Rate", "Rate", true, kRate, count(kRate), 0, 0, 1},
};

const RadioTestCliNames kCliNames = {"BlePerCli", "BLE_CLI_Worker", "BLE_CLI_event_loop"};

struct BlePerTest {
    RadioTestScreen* screen = nullptr;
    RadioTestCli* cli = nullptr;
};

void show_counters(void* context) {
    auto* app = static_cast<BlePerTest*>(context);
    // Large enough even for 64-bit values: 38 characters of labels and line breaks plus four
    // numbers of up to 20 make 118.
    char text[128];
    std::snprintf(text, sizeof(text), "TxDones %ld\nRssi %ld\nCrcFallCnt %ld\nCrcPassCnt %ld",
                  long(radio_test_cli_get(app->cli, RadioTestCliStatTxDones)),
                  long(radio_test_cli_get(app->cli, RadioTestCliStatRssi)),
                  long(radio_test_cli_get(app->cli, RadioTestCliStatCrcFailCnt)),
                  long(radio_test_cli_get(app->cli, RadioTestCliStatCrcPassCnt)));
    radio_test_screen_show_status(app->screen, text);
}

void on_cli_update(void* context) {
    radio_test_screen_counters_changed(static_cast<BlePerTest*>(context)->screen);
}

// Clearing the pointer matters as much as freeing: start_test and the exit path both decide by it.
void free_cli(BlePerTest* app) {
    radio_test_cli_free(app->cli);
    app->cli = nullptr;
}

// Attaches to the shell and enters its test; false, with nothing left attached, when that fails.
bool init_test(BlePerTest* app) {
    app->cli = radio_test_cli_alloc(&kCliNames, on_cli_update, app);
    if(app->cli == nullptr) {
        VEXO_LOG_E(TAG, "Init test failed");
        return false;
    }
    vexo_delay_ms(kClientSettleMs);
    radio_test_cli_send(app->cli, "ble_per_test\r\n");
    // Blocks the caller for up to 5 seconds until the shell reports the test as started.
    if(!radio_test_cli_wait_started(app->cli, kStartAppWaitMs)) {
        VEXO_LOG_E(TAG, "Init test failed");
        // Has to be sent before free_cli, while there is still a client to send through.
        radio_test_cli_send(app->cli, "stop\r\n");
        // Freed, so the next start enters the test again rather than trusting a shell that never did.
        free_cli(app);
        return false;
    }
    VEXO_LOG_I(TAG, "Init test");
    return true;
}

bool start_test(void* context) {
    auto* app = static_cast<BlePerTest*>(context);
    if(app->cli == nullptr) {
        if(!init_test(app)) return false;
    } else {
        VEXO_LOG_I(TAG, "Start test");
    }
    // Cleared before the commands go out, so that nothing counted in the new run is wiped.
    radio_test_cli_clear(app->cli);
    std::string block;
    const auto line = [&](const char* name, uint32_t item) {
        // A payload length of 32 becomes "payload_len 32" and a line end.
        block += std::string(name) + " " + std::to_string(radio_test_screen_get_value(app->screen, item)) + "\r\n";
    };
    line("channel", Channel);
    line("phy_rate", Rate);
    line("payload_len", PayloadLength);
    line("payload_type", PayloadType);
    // The shell's "mode" takes the Mode Work setting; the setting called Mode picks the closing tx
    // or rx below.
    line("mode", ModeWork);
    line("hopping", Hopping);
    line("tx_power", TxPower);
    // Placed after the settings so that they precede it in the block.
    block += radio_test_screen_get_value(app->screen, Mode) == 0 ? "tx\r\n" : "rx\r\n";
    radio_test_cli_send(app->cli, block.c_str());
    show_counters(app);
    return true;
}

// Keeps the client attached, so the next start skips init_test. The pause holds back the return to
// the list for half a second.
void stop_test(void* context) {
    auto* app = static_cast<BlePerTest*>(context);
    VEXO_LOG_I(TAG, "Stop test");
    radio_test_cli_send(app->cli, "stop\r\n");
    vexo_delay_ms(kCommandPauseMs);
    radio_test_screen_show_list(app->screen);
}

const RadioTestHooks kHooks = {start_test, stop_test, show_counters};

} // namespace

int32_t ble_per_test_app(void*) {
    auto* app = new BlePerTest();
    app->screen = radio_test_screen_alloc("BlePerTest", TAG, kSettings, ItemCount);
    radio_test_screen_run(app->screen, &kHooks, app);

    VEXO_LOG_I(TAG, "Exit test");
    // Null when no test was started or when the last attempt to enter one failed; then there is no
    // shell to leave.
    if(app->cli != nullptr) {
        // The run is stopped before the shell's test is left, and each command gets its pause
        // before the client is freed.
        radio_test_cli_send(app->cli, "stop\r\n");
        vexo_delay_ms(kCommandPauseMs);
        radio_test_cli_send(app->cli, "exit\r\n");
        vexo_delay_ms(kCommandPauseMs);
        VEXO_LOG_D(TAG, "End APP");
        free_cli(app);
    }
    // Freed after the client, whose update callback uses the screen.
    radio_test_screen_free(app->screen);
    delete app;
    auto* power = static_cast<Power*>(vexo_record_open(POWER_RECORD));
    power_reboot(power, PowerRebootNormal);
    vexo_record_close(POWER_RECORD);
    return 0;
}
