// The Wi-Fi service against the board's co-processor over the real link, in one process: the
// service, the network stack's port (flat mode), storage on the board's card, the device name and
// the USB network's record; the power service is a stand-in. One world per scenario and process
// (see link_world.h): a link failure is final.

#include "link_world.h"

#include "wifi_private.h"

#include <device_name.h>
#include <mqtt.h>
#include <network.h>
#include <power_stand_in.h>
#include <usb_network.h>

#include "board_card.h"
#include "board_control.h"
#include "coprocessor_wifi.h"
#include "vexo_hal_sdmmc.h"

#include <storage.h>
#include <storage_service_thread.h>

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace link_test;
using std::chrono::milliseconds;

void start_service(const char* name, const char* appid, size_t stack, VexoThreadCallback entry) {
    VexoThread* service = vexo_thread_alloc_service(name, stack, entry, nullptr);
    vexo_thread_set_appid(service, appid);
    vexo_thread_start(service);
}

std::string read_host(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A world with the Wi-Fi service up and the radio's control commands at hand.
struct WifiWorld {
    World world;
    BoardControl* control = nullptr;
    CoprocessorWifi* radio = nullptr;
    Wifi* wifi = nullptr;
    std::string card;

    // `saved`: the Wi-Fi settings file on the card at start (none when empty). With
    // `storage_stopped` storage stops serving once the other services are up, before Wi-Fi starts.
    explicit WifiWorld(const std::string& saved = "", bool storage_stopped = false) {
        char pattern[] = "/tmp/wifi_board_XXXXXX";
        const std::string board_dir = mkdtemp(pattern);
        card = board_dir + "/card";
        std::filesystem::create_directories(card + "/ext/apps_data/wifi");
        if(!saved.empty()) {
            std::ofstream(card + "/ext/apps_data/wifi/settings.json") << saved;
        }
        setenv(BOARD_WIRE_DIR_ENV, board_dir.c_str(), 1);
        world.board->on_board([&](BoardModel* model, BoardSerial* serial, Coprocessor* cp) {
            board_card_alloc(model, card.c_str());
            control = board_control_alloc();
            radio = coprocessor_wifi_alloc(cp, model, serial, "02:11:22:33:44:55");
            coprocessor_wifi_add_commands(radio, control);
        });
        in_firmware([] { vexo_hal_sdmmc_init(false); });
        in_firmware([] { storage_service_thread_start(); });
        power_stand_in_create();
        // The name's cloud link: a client that never connects.
        start_service("MqttSrv", "mqtt", 8192, mqtt_srv);
        start_service("DeviceNameSrv", "device_name", 2048, device_name_srv);
        in_firmware([] { network_on_system_start(); });
        start_service("USBSrv", "usb_srv", 4096, usb_srv);
        if(storage_stopped) {
            in_firmware([] {
                vexo_record_open(RECORD_DEVICE_NAME);
                vexo_record_open(RECORD_USB_NETWORK);
                storage_common_shutdown(static_cast<Storage*>(vexo_record_open(RECORD_STORAGE)));
            });
        }
        start_service("WifiSrv", "wifi", 4096, wifi_srv);
        in_firmware([&] { wifi = static_cast<Wifi*>(vexo_record_open(RECORD_WIFI)); });
    }

    // One control command on the board's thread; the reply as cJSON text.
    std::string command(const std::string& line) {
        std::string reply;
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) {
            char* text = board_control_handle_line(control, line.data(), line.size());
            reply = text;
            std::free(text);
        });
        return reply;
    }

    WifiInfo info() {
        WifiInfo value{};
        wifi_get_info(wifi, &value);
        return value;
    }

    bool reaches(WifiState state, int timeout_ms = 20000) {
        return world.wait_for([&] { return info().state == state; }, timeout_ms);
    }

    CoprocessorWifiStats radio_stats() {
        CoprocessorWifiStats stats{};
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) { stats = coprocessor_wifi_get_stats(radio); });
        return stats;
    }

    // The blocking calls run in a firmware thread, as a web server's would.
    WifiStatus scan(uint8_t max_count, uint8_t* count, WifiScanResult* results) {
        WifiStatus status = WifiStatusMax;
        in_firmware([&] { status = wifi_scan(wifi, results, count, max_count); });
        return status;
    }

    WifiStatus connect(const char* ssid, const char* passphrase, WifiSecurityMode security) {
        WifiCredentials credentials{};
        std::strncpy(credentials.ssid, ssid, sizeof credentials.ssid);
        std::strncpy(credentials.passphrase, passphrase, sizeof credentials.passphrase);
        credentials.security_mode = security;
        WifiIpConfig config{};
        config.mgmt = WifiIpManagementDynamic;
        WifiStatus status = WifiStatusMax;
        in_firmware([&] { status = wifi_connect(wifi, &credentials, &config); });
        return status;
    }

    WifiStatus run(WifiStatus (*call)(Wifi*)) {
        WifiStatus status = WifiStatusMax;
        in_firmware([&] { status = call(wifi); });
        return status;
    }

    std::string settings_file() { return read_host(card + "/ext/apps_data/wifi/settings.json"); }
};

// Thirty access points: "Home" (WPA2, "secret123") first, then net01..net29.
std::string thirty_networks() {
    std::string json = R"({"cmd":"wifi_networks","networks":[{"ssid":"Home","passphrase":"secret123","security":"wpa2","rssi":-41,"channel":11,"bssid":"02:AB:00:FF:10:9C"})";
    for(int i = 1; i < 30; ++i) {
        char item[96];
        std::snprintf(item, sizeof item, R"(,{"ssid":"net%02d","security":"open","rssi":-%d})", i, 50 + i);
        json += item;
    }
    return json + "]}";
}

[[noreturn]] void requests_and_answers() {
    // A saved network with addresses that do not parse: no network to join, the file repaired.
    WifiWorld w(R"({"version":1,"values":{"credentials":{"ssid":""},"ip_config":{"management":"static",)"
                R"("ipv4":{"address":"10.0.3.300","mask":"10.0.0","gateway":"10.0.3.1"}}}})");
    Verdict verdict;
    verdict.check(w.reaches(WifiStateDisconnected), "the Init answer leaves the service Disconnected");
    verdict.check(w.world.wait_for([&] { return w.settings_file().find("\"0.0.0.0\"") != std::string::npos; }),
                  "the saved settings are loaded and repaired");
    const std::string repaired = w.settings_file();
    verdict.check(repaired.find("10.0.3.300") == std::string::npos && repaired.find("\"10.0.0\"") == std::string::npos
                      && repaired.find("\"10.0.3.1\"") != std::string::npos,
                  "an address above 255 or of three numbers is invalid, a good one kept");
    verdict.check(w.command(thirty_networks()).find("\"ok\":true") != std::string::npos, "the radio hears thirty networks");

    // Scans: the answer carries at most 28 records, and the caller gets at most what it asked for.
    WifiScanResult results[40];
    uint8_t count = 0;
    verdict.check(w.scan(40, &count, results) == WifiStatusOk && count == 28, "30 networks give 28 records");
    verdict.check(std::strcmp(results[0].ssid, "Home") == 0 && results[0].rssi == 41
                      && results[0].security_mode == WifiSecurityModeWpa2 && std::strcmp(results[27].ssid, "net27") == 0,
                  "the records as the radio heard them");
    verdict.check(w.scan(10, &count, results) == WifiStatusOk && count == 10, "max_count 10 gives 10");
    w.command(R"({"cmd":"wifi_fault","count":40})");
    std::memset(results, 0x5A, sizeof results);
    verdict.check(w.scan(40, &count, results) == WifiStatusOk && count == 28, "a count of 40 still gives 28");
    verdict.check(static_cast<uint8_t>(results[28].ssid[0]) == 0x5A, "nothing is written past the 28th record");
    w.command(R"({"cmd":"wifi_fault","fault":"ssid34"})");
    verdict.check(w.scan(5, &count, results) == WifiStatusOk && std::strlen(results[0].ssid) == 33,
                  "a 34-byte ssid is cut to 33 bytes and terminated");

    // Connect failures come from the radio and leave no connection.
    verdict.check(w.connect("Home", "wrong-pass", WifiSecurityModeWpa2) == WifiStatusAuthenticationFailed,
                  "a wrong passphrase: AuthenticationFailed");
    verdict.check(w.connect("Home", "secret123", WifiSecurityModeWpa3) == WifiStatusAuthenticationFailed,
                  "another security mode: AuthenticationFailed");
    verdict.check(w.connect("Elsewhere", "secret123", WifiSecurityModeWpa2) == WifiStatusAccessPointNotFound,
                  "an unknown ssid: AccessPointNotFound");
    verdict.check(w.info().state == WifiStateDisconnected, "still Disconnected");

    // A connection: flat mode's access point hands out 10.0.3.15.
    verdict.check(w.connect("Home", "secret123", WifiSecurityModeWpa2) == WifiStatusOk, "Connect");
    const WifiInfo connected = w.info();
    char address[WIFI_IPV4_TEXT_SIZE];
    wifi_format_ipv4(&connected.ip_config.ip4.address, address, sizeof address);
    verdict.check(connected.state == WifiStateConnected && std::strcmp(address, "10.0.3.15") == 0
                      && connected.ip_config.mgmt == WifiIpManagementDynamic && std::strcmp(connected.ssid, "Home") == 0,
                  "Connected with 10.0.3.15 from DHCP");
    // The radio reports the access point it joined; the zeros of a reset WifiInfo must not stay.
    WifiInfo joined{};
    const bool reported = w.world.wait_for([&] {
        joined = w.info();
        return joined.channel != 0;
    });
    char bssid[18];
    wifi_format_bssid(joined.bssid, bssid, sizeof bssid);
    verdict.check(reported && joined.channel == 11 && joined.rssi == -41 && std::strcmp(bssid, "02:AB:00:FF:10:9C") == 0
                      && joined.state == WifiStateConnected,
                  "the association's report gives BSSID, channel and RSSI of \"Home\"");
    const std::string saved = w.settings_file();
    verdict.check(saved.find("\"Home\"") != std::string::npos, "the network is saved");

    // The state checks: answered without link traffic.
    const uint32_t scans = w.radio_stats().requests[1];
    verdict.check(w.scan(10, &count, results) == WifiStatusScanNotPossible, "Scan while Connected: ScanNotPossible");
    verdict.check(w.radio_stats().requests[1] == scans, "and nothing went to the radio");
    verdict.check(w.connect("Home", "secret123", WifiSecurityModeWpa2) == WifiStatusAlreadyConnected,
                  "Connect while Connected: AlreadyConnected");
    verdict.check(w.run(wifi_forget) == WifiStatusError && w.settings_file() == saved,
                  "Forget while Connected: Error, the file unchanged");
    verdict.check(w.run(wifi_disconnect) == WifiStatusOk && w.info().state == WifiStateDisconnected, "Disconnect");
    verdict.check(w.run(wifi_disconnect) == WifiStatusAlreadyDisconnected, "again: AlreadyDisconnected");

    // An answer that never comes: the caller gets Timeout at 30 s; a caller behind it gets
    // Timeout after its 5 s wait for a turn; the next request works.
    w.command(R"({"cmd":"wifi_fault","answer":"none"})");
    std::atomic<WifiStatus> first{WifiStatusMax};
    std::atomic<long long> first_ms{0};
    std::thread unanswered([&] {
        const auto start = Clock::now();
        uint8_t n = 0;
        WifiScanResult r[4];
        first = w.scan(4, &n, r);
        first_ms = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    });
    verdict.check(w.world.wait_for([&] { return w.radio_stats().unanswered == 1; }), "the radio leaves the scan unanswered");
    const auto second_start = Clock::now();
    const WifiStatus second = w.scan(4, &count, results);
    const auto second_ms = std::chrono::duration_cast<milliseconds>(Clock::now() - second_start).count();
    verdict.check(second == WifiStatusTimeout && second_ms >= 4900 && second_ms < 12000,
                  "a call during a pending one: Timeout after 5000 ms");
    unanswered.join();
    verdict.check(first == WifiStatusTimeout && first_ms >= 29900 && first_ms < 40000, "no answer: Timeout at 30000 ms");
    verdict.check(w.scan(4, &count, results) == WifiStatusOk && count == 4, "the next call works");

    // A frame the link carries but no interface takes: dropped and counted, the link stays up.
    const uint32_t short_before = lwip_port_get_stats().dropped_size;
    w.command(R"({"cmd":"wifi_fault","frame":"short"})");
    verdict.check(w.world.wait_for([&] { return lwip_port_get_stats().dropped_size == short_before + 1; }),
                  "a 10-byte frame is dropped and counted");
    verdict.check(w.world.status() == IntercomStatusOk, "and the link stays up");
    verdict.end();
}

[[noreturn]] void link_failure_during_connect() {
    WifiWorld w;
    Verdict verdict;
    verdict.check(w.reaches(WifiStateDisconnected), "Disconnected after Init");
    w.command(R"({"cmd":"wifi_networks","ssid":"Home","passphrase":"secret123","security":"wpa2"})");
    w.command(R"({"cmd":"wifi_fault","answer":"none"})");
    std::atomic<WifiStatus> result{WifiStatusMax};
    std::atomic<long long> after_fault_ms{-1};
    std::atomic<bool> faulted{false};
    Clock::time_point fault_at;
    std::thread caller([&] {
        result = w.connect("Home", "secret123", WifiSecurityModeWpa2);
        if(faulted) {
            after_fault_ms = std::chrono::duration_cast<milliseconds>(Clock::now() - fault_at).count();
        }
    });
    verdict.check(w.world.wait_for([&] { return w.radio_stats().unanswered == 1; }), "the Connect waits for its answer");
    fault_at = Clock::now();
    faulted = true;
    w.world.board->on_board([](BoardModel*, BoardSerial*, Coprocessor* cp) { coprocessor_inject(cp, CoprocessorFaultBadCheck); });
    caller.join();
    verdict.check(result == WifiStatusError, "the link's failure ends the Connect with Error");
    verdict.check(after_fault_ms >= 0 && after_fault_ms < 5000, "at once, not at the answer's timeout");
    verdict.check(w.reaches(WifiStateUnknown, 5000), "the state is Unknown");
    verdict.end();
}

// Storage stopped before a reboot is announced (as the reset key combination stops it) holds the
// service's loop in the read of its saved network after Init: the announcement must still end,
// or the reset it precedes never comes.
[[noreturn]] void shutdown_while_reading_settings() {
    WifiWorld w("", true);
    Verdict verdict;
    verdict.check(w.reaches(WifiStateDisconnected), "Init is answered while storage is stopped");
    std::atomic<bool> announced{false};
    std::thread([&] {
        power_stand_in_publish(kPowerEventShutdownType);
        announced = true;
    }).detach();
    verdict.check(w.world.wait_for([&] { return announced.load(); }, 20000), "the Shutdown announcement ends");
    if(announced) {
        power_stand_in_publish(kPowerEventReviveType);
        verdict.check(w.run(wifi_disconnect) == WifiStatusAlreadyDisconnected,
                      "once storage serves again the service answers as before");
    }
    verdict.end();
}

TEST(WifiBoardDeathTest, RequestsAndAnswers) {
    EXPECT_EXIT(requests_and_answers(), ::testing::ExitedWithCode(0), "");
}

TEST(WifiBoardDeathTest, LinkFailureDuringConnect) {
    EXPECT_EXIT(link_failure_during_connect(), ::testing::ExitedWithCode(0), "");
}

TEST(WifiBoardDeathTest, ShutdownWhileReadingSettings) {
    EXPECT_EXIT(shutdown_while_reading_settings(), ::testing::ExitedWithCode(0), "");
}

} // namespace
