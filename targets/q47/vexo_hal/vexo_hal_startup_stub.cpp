// Start-up's stand-in for the hardware layer: the boot record, the early and late bring-up around
// it, and the reset. The hardware layer replaces this file and the headers beside it.

#include "vexo_hal.h"
#include "vexo_hal_nvm.h"
#include "vexo_hal_power.h"

#include <core/check.h>
#include <core/log.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kTag = "VexoHalNvm";
constexpr uint32_t kMagic = 0xB00B0005u;
constexpr uint32_t kVersion = 1;

struct NvmData {
    uint32_t magic;
    uint32_t version;
    uint32_t flags;
    uint8_t boot_mode;
    uint8_t padding[3];
    uint32_t fault_data;
    uint32_t switch_pos;
};
static_assert(sizeof(NvmData) == 24);

// Backup RAM that does not survive the process: every start finds it invalid and rebuilds it.
NvmData g_nvm;
bool g_nvm_was_reset = false;

void nvm_reset() {
    g_nvm = NvmData{};
    g_nvm.magic = kMagic;
    g_nvm.version = kVersion;
    g_nvm.boot_mode = VexoHalNvmBootModeNormal;
    g_nvm_was_reset = true;
}

} // namespace

extern "C" {

void vexo_hal_init_early(void) {
    if(g_nvm.magic != kMagic || g_nvm.version != kVersion) {
        nvm_reset();
    }
    vexo_log_set_level(vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug) ? VexoLogLevelDebug : VexoLogLevelDefault);
}

void vexo_hal_init(void) {
    if(g_nvm_was_reset) {
        VEXO_LOG_W(kTag, "Data was reset");
    }
    VEXO_LOG_I(kTag, "Init OK");
}

bool vexo_hal_nvm_is_flag_set(VexoHalNvmFlag flag) {
    vexo_check(flag < VexoHalNvmFlagCount);
    return (g_nvm.flags & (1u << flag)) != 0;
}

VexoHalNvmBootMode vexo_hal_nvm_get_boot_mode(void) {
    return static_cast<VexoHalNvmBootMode>(g_nvm.boot_mode);
}

void vexo_hal_nvm_set_boot_mode(VexoHalNvmBootMode mode) {
    g_nvm.boot_mode = static_cast<uint8_t>(mode);
}

void platform_boot_to_update(void) {
    // No update stage can be staged yet: return, and `main` resets into a normal start.
}

void vexo_hal_power_reset(void) {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The kernel keeps the arguments as NUL-terminated texts one after the other.
    std::vector<char*> argv;
    for(size_t start = 0; start < cmdline.size();) {
        argv.push_back(const_cast<char*>(cmdline.c_str() + start));
        start += std::char_traits<char>::length(cmdline.c_str() + start) + 1;
    }
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    vexo_crash("Reset failed");
}

} // extern "C"
