// The card as the storage tests fake it: transfers cost nothing, so the figures are the
// service's own.

#include "storage_benchmark_card.h"

#include "../tests/fake_hal.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace {

constexpr uint32_t kBackupSectors = 0x80000;
constexpr uint32_t kExtSectors = 0x400000; // 2 GiB

} // namespace

void storage_benchmark_start_card(const std::string& card_dir) {
    std::filesystem::create_directories(card_dir + "/ext");
    std::filesystem::create_directories(card_dir + "/bkp");
    std::ofstream(card_dir + "/card.json")
        << R"({"partitions": [{"sectors": )" << kBackupSectors << R"(, "fs_type": "exfat", "label": ""},)"
        << R"({"sectors": )" << kExtSectors << R"(, "fs_type": "exfat", "label": ""}]})";
    fake_sdmmc_reset(true, kBackupSectors + kExtSectors);
}
