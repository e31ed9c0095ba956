#include "factory_reset.h"

#include "factory_reset_services.h"

#include <storage.h>
#include <vexo_hal_nvm.h>

#include <core/record.h>

#include <cstdio>

namespace {

constexpr const char* kRecordBle = "ble";
constexpr const char* kRecordMatter = "matter";

void forget_pairing(const char* record, const char* name, bool (*forget)()) {
    std::printf("Resetting %s pairing...\r\n", name);
    // The records are looked up, never waited for: a reset must not hang on a service that is
    // not running.
    if(vexo_record_exists(record) && forget()) {
        std::printf("%s pairing reset done\r\n", name);
    } else {
        std::printf("%s not ready, skipping\r\n", name);
    }
}

void format_card() {
    std::printf("Formatting EMMC...\r\n");
    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    const FS_Error error = storage_sd_format(storage, "/ext");
    vexo_record_close(RECORD_STORAGE);
    if(error != FSE_OK) {
        std::printf("EMMC formatting error: %s", storage_error_get_desc(error));
    } else {
        std::printf("EMMC was successfully formatted\r\n");
    }
}

} // namespace

void factory_reset_perform(Updater* updater, bool shipping_mode) {
    std::printf("Performing factory reset...\r\n");
    forget_pairing(kRecordBle, "BLE", factory_reset_forget_ble_pairings);
    forget_pairing(kRecordMatter, "Matter", factory_reset_matter_pairing);
    format_card();
    if(shipping_mode) {
        vexo_hal_nvm_set_flag(VexoHalNvmFlagRebootIntoShippingMode);
    }
    std::printf("Resetting firmware to factory default...\r\n");
    VexoString* failure = vexo_string_alloc();
    if(factory_reset_prepare_recovery(updater, failure)) {
        std::printf("Preparation for the installation is complete, device will reboot...\r\n");
        std::fflush(stdout);
        factory_reset_apply_recovery(updater);
    } else {
        std::printf("Factory reset prepare install failed: %s\r\n", vexo_string_get_cstr(failure));
    }
    std::fflush(stdout);
    vexo_string_free(failure);
}
