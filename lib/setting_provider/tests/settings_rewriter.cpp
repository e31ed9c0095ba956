// Rewrites one settings file in a loop through the storage service, for the test that kills it
// at random moments: `settings_rewriter <board folder> provider|json`. The card lives in
// <board folder>/card and survives the process. The file alternates between two contents of
// different sizes; "ready" goes to standard output once the first one is in place, then one "+"
// after each rewrite, so the test can aim its kills at either content however slow the machine.

#include "../../../applications/services/storage/tests/fake_hal.h"
#include "board_wire.h"
#include "kill_test_contents.h"

#include <runtime_start.h>
#include <setting_provider.h>
#include <storage.h>
#include <storage_service_thread.h>
#include <toolbox/json_config.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <kernel/kernel.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr uint32_t kExtSectors = 0x20000;

bool g_json_mode = false;

const SettingProviderStringInterface payload_interface = {nullptr, "", KILL_TEST_PAYLOAD_MAX};
const SettingProviderSetting payload_setting = {KILL_TEST_KEY, &payload_interface, nullptr, 0, SettingProviderSettingTypeString};

bool rewrite(const std::string& payload) {
    if(g_json_mode) {
        return json_config_write_single_str(KILL_TEST_PATH, KILL_TEST_KEY, payload.c_str()) == JsonConfigStatusOk;
    }
    SettingProvider* provider = setting_provider_alloc(KILL_TEST_PATH, 1, nullptr, 0);
    const bool saved = setting_provider_save(provider, &payload_setting, payload.c_str());
    setting_provider_free(provider);
    return saved;
}

int32_t rewriter_body(void*) {
    Storage* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    storage_simply_mkdir(storage, KILL_TEST_DIR);
    vexo_record_close(RECORD_STORAGE);
    const std::string payloads[] = {kill_test_payload(0), kill_test_payload(1)};
    if(!rewrite(payloads[0])) {
        _exit(1);
    }
    static const char kReady[] = "ready\n";
    if(write(STDOUT_FILENO, kReady, sizeof(kReady) - 1) != sizeof(kReady) - 1) {
        _exit(1);
    }
    for(unsigned round = 1;; round++) {
        if(!rewrite(payloads[round % 2]) || write(STDOUT_FILENO, "+", 1) != 1) {
            _exit(1);
        }
    }
}

void prepare_card(const std::string& board_dir) {
    setenv(BOARD_WIRE_DIR_ENV, board_dir.c_str(), 1);
    std::filesystem::create_directories(board_dir + "/card/ext");
    std::filesystem::create_directories(board_dir + "/card/bkp");
    if(!std::filesystem::exists(board_dir + "/card/card.json")) {
        std::ofstream(board_dir + "/card/card.json")
            << R"({"partitions": [{"sectors": 524288, "fs_type": "exfat", "label": ""},)"
            << R"({"sectors": )" << kExtSectors << R"(, "fs_type": "exfat", "label": ""}]})";
    }
    fake_sdmmc_reset(true, 0x80000 + kExtSectors);
}

} // namespace

int main(int argc, char** argv) {
    if(argc != 3 || (std::strcmp(argv[2], "provider") != 0 && std::strcmp(argv[2], "json") != 0)) {
        return 2;
    }
    g_json_mode = std::strcmp(argv[2], "json") == 0;
    prepare_card(argv[1]);
    runtime_test::start_runtime();
    vexo_record_init();
    storage_service_thread_start();
    VexoThread* rewriter = vexo_thread_alloc_ex("Rewriter", 16384, rewriter_body, nullptr);
    vexo_thread_start(rewriter);
    // The test ends this process with SIGKILL; until then the threads run.
    while(true) {
        pause();
    }
}
