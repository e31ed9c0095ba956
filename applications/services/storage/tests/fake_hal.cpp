/*
 * Stands in for the SD host and the clock with a handful of atomics; no data is moved, and a block
 * transfer merely succeeds or fails. Initialising copies the card's presence into the alive flag,
 * and both reads and writes go through transfer(), which clears that flag when it fails.
 */
#include "fake_hal.h"

#include "vexo_hal_rtc.h"
#include "vexo_hal_sdmmc.h"

#include <atomic>
#include <cstring>
#include <ctime>

namespace {

std::atomic<bool> g_present{true};
std::atomic<bool> g_alive{false};
std::atomic<uint32_t> g_sectors{0};
// Blocks that may still be written before the injected fault; -1 means that none is armed.
std::atomic<long long> g_fail_after{-1};
std::atomic<uint32_t> g_inits{0};

// A transfer to a card that is gone, or past the injected write fault, fails and leaves the card
// not alive, as the host does.
bool transfer(uint32_t count, bool write) {
    if (!g_alive || !g_present) {
        g_alive = false;
        return false;
    }
    if (write && g_fail_after >= 0) {
        // With 5 armed, a write of 3 leaves 2 and the next write of 3 fails as a whole. A count of
        // 0 is still armed, so the next block fails. The fault fires once, and writes work again
        // after a new initialisation.
        if (static_cast<long long>(count) > g_fail_after) {
            g_fail_after = -1;
            g_alive = false;
            return false;
        }
        g_fail_after -= count;
    }
    return true;
}

} // namespace

void fake_sdmmc_reset(bool present, uint32_t sectors) {
    g_present = present;
    g_alive = false;
    g_sectors = sectors;
    g_fail_after = -1;
    g_inits = 0;
}

void fake_sdmmc_set_present(bool present) {
    // The alive flag is not touched, so a removed card still reports alive until a transfer fails.
    g_present = present;
}

void fake_sdmmc_fail_write_after(long long blocks) {
    g_fail_after = blocks < 0 ? -1 : blocks;
}

uint32_t fake_sdmmc_inits() {
    return g_inits;
}

extern "C" {

void vexo_hal_sdmmc_init(bool) {}

bool vexo_hal_sdmmc_init_card(void) {
    g_inits++;
    g_alive = g_present.load();
    return g_alive;
}

bool vexo_hal_sdmmc_read_blocks(uint8_t*, uint32_t, uint32_t count, size_t) {
    return transfer(count, false);
}

bool vexo_hal_sdmmc_write_blocks(const uint8_t*, uint32_t, uint32_t count, size_t) {
    return transfer(count, true);
}

bool vexo_hal_sdmmc_get_card_info(VexoHalSdInfo* info) {
    *info = VexoHalSdInfo{};
    info->logical_block_count = g_sectors;
    info->logical_block_size = 512;
    info->type = VexoHalSdTypeMMCHighCapacity;
    info->manufacturer_id = 0x15;
    std::strcpy(info->oem_id, "KV");
    std::strcpy(info->product_name, "KVC16");
    info->product_revision_major = 1;
    info->product_revision_minor = 2;
    info->product_serial_number = 0xC0FFEE;
    info->manufacturing_month = 7;
    info->manufacturing_year = 2024;
    return true;
}

bool vexo_hal_sd_alive(void) {
    return g_alive;
}

bool vexo_hal_sd_transfer_assured(bool write) {
    // An armed fault makes every write unassured, even one that would still fit in the remaining
    // count.
    return g_alive && g_present && !(write && g_fail_after >= 0);
}

uint32_t vexo_hal_rtc_get_timestamp(void) {
    return static_cast<uint32_t>(std::time(nullptr));
}

} // extern "C"
