/*
 * Runs the reset as a fixed sequence on the calling thread: the recovery check, which alone can
 * refuse, then the pairings, the format and the installation. The check and the preparation report
 * their failures in one local string, which is copied to the caller's reason. The shipping flag is
 * set between the format and the installation and taken back if the preparation fails.
 */
#include "factory_reset.h"

#include "factory_reset_services.h"
#include "update_config.h"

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
    // A formatting error is only printed: the caller gets no result from here, and the
    // installation goes ahead.
    if(error != FSE_OK) {
        std::printf("EMMC formatting error: %s", storage_error_get_desc(error));
    } else {
        std::printf("EMMC was successfully formatted\r\n");
    }
}

void set_reason(VexoString* reason, const char* text) {
    if(reason != nullptr) {
        vexo_string_set_str(reason, text);
    }
}

} // namespace

bool factory_reset_check_recovery(VexoString* reason) {
    UpdateConfig* config = update_config_alloc();
    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    bool whole = false;
    // The order matters: the image check reads the manifest that the load filled in, so it may run
    // only after a load that returned OK. The first check to fail sets the reason and skips the
    // rest.
    if(!storage_file_exists(storage, FACTORY_RESET_RECOVERY_MANIFEST)) {
        set_reason(reason, "Recovery update not found");
    } else if(const UpdateConfigValidation validation = update_config_load(config, FACTORY_RESET_RECOVERY_MANIFEST);
              validation != UpdateConfigValidationOK) {
        set_reason(reason, update_config_validation_get_error_str(validation));
    } else if(!update_config_check_images(storage, update_config_get_manifest(config), nullptr)) {
        set_reason(reason, "Recovery image missing or damaged");
    } else {
        whole = true;
    }
    vexo_record_close(RECORD_STORAGE);
    update_config_free(config);
    return whole;
}

FactoryResetResult factory_reset_perform(Updater* updater, bool shipping_mode, VexoString* reason) {
    // A string of its own, because `reason` may be null while the text is still needed for the
    // output.
    VexoString* failure = vexo_string_alloc();
    if(!factory_reset_check_recovery(failure)) {
        std::printf("Factory reset is not possible: %s\r\n", vexo_string_get_cstr(failure));
        std::fflush(stdout);
        set_reason(reason, vexo_string_get_cstr(failure));
        vexo_string_free(failure);
        return FactoryResetRefused;
    }
    std::printf("Performing factory reset...\r\n");
    forget_pairing(kRecordBle, "BLE", factory_reset_forget_ble_pairings);
    forget_pairing(kRecordMatter, "Matter", factory_reset_matter_pairing);
    format_card();
    // Set before the installation is applied, since the device resets after that call.
    if(shipping_mode) {
        vexo_hal_nvm_set_flag(VexoHalNvmFlagRebootIntoShippingMode);
    }
    std::printf("Resetting firmware to factory default...\r\n");
    FactoryResetResult result = FactoryResetApplied;
    if(factory_reset_prepare_recovery(updater, failure)) {
        std::printf("Preparation for the installation is complete, device will reboot...\r\n");
        // Buffered text is pushed out before the apply call, as the device reset that follows
        // would lose it.
        std::fflush(stdout);
        factory_reset_apply_recovery(updater);
    } else {
        std::printf("Factory reset prepare install failed: %s\r\n", vexo_string_get_cstr(failure));
        // No reset happened: the restart that follows must show the device, not ship it.
        if(shipping_mode) {
            vexo_hal_nvm_reset_flag(VexoHalNvmFlagRebootIntoShippingMode);
        }
        set_reason(reason, vexo_string_get_cstr(failure));
        result = FactoryResetFailed;
    }
    std::fflush(stdout);
    vexo_string_free(failure);
    return result;
}
