// The installation steps, each run by the service thread for a message: download, SHA-256,
// unpack, prepare, apply.

#include "updater_private.h"

#include <updater_rps.h>

#include <toolbox/digest.h>
#include <toolbox/path.h>
#include <toolbox/storage_composite.h>
#include <toolbox/tar/tar_archive.h>
#include <toolbox/update/sl_rps_version.h>
#include <toolbox/update/update_config.h>
#include <toolbox/json_file.h>
#include <vexo_hal_nvm.h>
#include <vexo_hal_power.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <memory>

// Each step does one stage of an install and reports an UpdaterStatus, so its caller can stop at
// the first failure. The download step waits on a queue while the loader works in its own thread;
// the unpack step fills a fresh staging directory and hands back the manifest's path; the prepare
// step checks that manifest and its images before it writes the two files that describe the
// session. Applying sets the boot mode and resets through the pointer below, which other code can
// replace.
void (*updater_reset)(void) = vexo_hal_power_reset;

namespace {

constexpr uint32_t kApplyDelayMs = 100;
constexpr uint32_t kLargestCluster = 131072;

// The loader's callbacks run in its own thread; they only publish and wake the step.
void on_download_status(const FetchLoaderStatus* status, void* context) {
    auto* updater = static_cast<Updater*>(context);
    auto* state = static_cast<UpdaterUpdateState*>(vexo_state_acquire(updater->update_state));
    // The state is edited in place between acquire and release, so fields not written here, such
    // as the detail text, keep their values.
    state->event = UpdaterUpdateEventActionProgress;
    state->total_size = status->total_download_size;
    state->received_size = status->received_download_size;
    state->speed_bytes_per_sec = status->speed_bytes_per_sec;
    vexo_state_release(updater->update_state);
}

void on_download_state(const char* text, void* context) {
    auto* updater = static_cast<Updater*>(context);
    auto* state = static_cast<UpdaterUpdateState*>(vexo_state_acquire(updater->update_state));
    state->event = UpdaterUpdateEventDetailChange;
    std::strncpy(state->detail, text, UPDATER_DETAIL_SIZE - 1);
    // strncpy adds no terminator when the text fills the space it is given, so the last byte is
    // set by hand and longer text is cut.
    state->detail[UPDATER_DETAIL_SIZE - 1] = '\0';
    vexo_state_release(updater->update_state);
}

void on_download_done(FetchLoaderDoneStatus status, void* context) {
    auto* updater = static_cast<Updater*>(context);
    // Stored before the message is queued: a step woken by the message tests this value, and if it
    // still read -1 the step would go back to waiting with nothing left to wake it.
    updater->download_result = static_cast<int>(status);
    const UpdaterDownloadRequest request = {UpdaterDownloadRequestResult, status};
    // A full queue holds an abort, after which the step finds the result here.
    vexo_message_queue_put(updater->download_queue, &request, 0);
}

// Whether the radio stack at `path` differs from the installed one (or either is unknown).
bool radio_stack_differs(Updater* updater, const char* path) {
    VexoString* installed = vexo_string_alloc();
    // Stays true unless both versions were read and are equal, so an unknown version or unreadable
    // image leads to the radio stack being written rather than skipped.
    bool differs = true;
    if(update_checker_sl_info("sl_nwp_firmware", installed)) {
        File* file = storage_file_alloc(updater->storage);
        UpdaterRpsFwVersion version{};
        UpdaterRpsExtFwVersion ext{};
        if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)
           && updater_rps_read_version(file, &version, &ext)) {
            // The image's version is spread over two records: patch and the three ids come from
            // the extended one, the rest from the basic one. Formatted as text, they can be
            // compared with the installed version string.
            const SlRpsNwpVersion nwp = {version.major, version.minor, ext.patch,   version.build,
                                         version.security, ext.rom_id, ext.chip_id, ext.customer_id};
            VexoString* image = vexo_string_alloc();
            sl_rps_format_nwp_version(image, &nwp);
            differs = !vexo_string_equal(image, installed);
            vexo_string_free(image);
        }
        storage_file_close(file);
        storage_file_free(file);
    }
    vexo_string_free(installed);
    return differs;
}

// An empty path is how a manifest says that it does not bring this image.
bool names(const UpdateManifest* manifest, UpdateManifestPath which) {
    return vexo_string_get_cstr(updater_manifest_get_path(manifest, which))[0] != '\0';
}

bool write_session_config(Updater* updater, const UpdateManifest* manifest) {
    // Owns the whole JSON tree, including the items added below, and frees it on return whether or
    // not the write succeeds.
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> session(cJSON_CreateObject(), cJSON_Delete);
    const char* radio = vexo_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPath917Radio));
    cJSON_AddBoolToObject(session.get(), "do_update_u5_firmware", names(manifest, UpdateManifestPathDfu));
    cJSON_AddBoolToObject(session.get(), "do_update_917_firmware", names(manifest, UpdateManifestPath917));
    // This flag needs more than a named image. The path is tested first, so no file is opened for
    // a bundle without a radio stack.
    cJSON_AddBoolToObject(
        session.get(), "do_update_917_radio_stack", radio[0] != '\0' && radio_stack_differs(updater, radio));
    cJSON_AddBoolToObject(session.get(), "do_update_resources", names(manifest, UpdateManifestPathResources));
    return json_file_write(updater->storage, UPDATER_SESSION_CONFIG_PATH, session.get()) == JsonFileWriteOk;
}

UpdaterStatus check_security(const UpdateManifest* manifest) {
    VEXO_LOG_D(UPDATER_TAG, "Checking security flags...");
    uint32_t device = 0;
    if(!updater_device_security_flags(&device)) {
        VEXO_LOG_W(UPDATER_TAG, "SL info not ready, skipping security check");
        return UpdaterStatusOk;
    }
    // Only the low four bits count, the ones updater_device_security_flags can set. They must
    // match exactly: a manifest with 0x3 is refused on a device with 0x1, and the other way round.
    const uint32_t wanted = updater_manifest_get_security_flags(manifest) & 0xFu;
    if(wanted != (device & 0xFu)) {
        VEXO_LOG_E(UPDATER_TAG, "Security mismatch: manifest=0x%lx, device=0x%lx", static_cast<unsigned long>(wanted),
                   static_cast<unsigned long>(device));
        return UpdaterStatusInstallationPrepareSecurityMismatch;
    }
    VEXO_LOG_D(UPDATER_TAG, "Security flags OK (0x%lx)", static_cast<unsigned long>(device));
    return UpdaterStatusOk;
}

UpdaterStatus prepare(Updater* updater, UpdateConfig* config, const char* manifest_path) {
    VEXO_LOG_D(UPDATER_TAG, "Checking for manifest...");
    if(!storage_file_exists(updater->storage, manifest_path)) {
        VEXO_LOG_E(UPDATER_TAG, "Manifest file not found: %s", manifest_path);
        return UpdaterStatusInstallationPrepareManifestNotFound;
    }
    VEXO_LOG_D(UPDATER_TAG, "Loading manifest configuration...");
    const UpdateConfigValidation validation = update_config_load(config, manifest_path);
    if(validation != UpdateConfigValidationOK) {
        VEXO_LOG_E(UPDATER_TAG, "Failed to load updater configuration: %s",
                   update_config_validation_get_error_str(validation));
        return UpdaterStatusInstallationPrepareManifestInvalid;
    }
    // Used only while config is alive; updater_step_prepare frees config after this function has
    // returned.
    const UpdateManifest* manifest = update_config_get_manifest(config);
    // The update stage must never find an image missing or damaged once the device has reset.
    if(!update_config_check_images(updater->storage, manifest, nullptr)) {
        return UpdaterStatusInstallationPrepareManifestInvalid;
    }
    const UpdaterStatus security = check_security(manifest);
    if(security != UpdaterStatusOk) {
        return security;
    }
    VEXO_LOG_D(UPDATER_TAG, "Setting up session config...");
    // Nothing has been written up to this point, so a bundle refused by the checks above leaves no
    // session config behind.
    if(!write_session_config(updater, manifest)) {
        VEXO_LOG_E(UPDATER_TAG, "Failed to set up session config");
        return UpdaterStatusInstallationPrepareSessionConfigSetupFailure;
    }
    VEXO_LOG_D(UPDATER_TAG, "Setting up pointer file...");
    // Written last, so the pointer names a manifest only after its checks have passed and its
    // session config exists.
    if(!update_config_write_pointer_file(updater->storage, manifest_path)) {
        VEXO_LOG_E(UPDATER_TAG, "Failed to set up pointer file");
        // Takes the session config back, so that a failed prepare does not leave one without its
        // pointer file.
        storage_common_remove(updater->storage, UPDATER_SESSION_CONFIG_PATH);
        return UpdaterStatusInstallationPreparePointerSetupFailure;
    }
    VEXO_LOG_D(UPDATER_TAG, "Update bundle prepared for installation successfully");
    return UpdaterStatusOk;
}

// Refuses, before anything is written, a bundle whose contents would not leave the card the room
// its settings need: a bundle of a few kilobytes may declare gigabytes.
bool unpack_fits(Updater* updater, TarArchive* archive, const char* staging) {
    uint64_t free_bytes = 0;
    // If the free space cannot be read, the bundle is refused rather than unpacked on a guess.
    if(storage_common_fs_info(updater->storage, staging, nullptr, &free_bytes, nullptr) != FSE_OK) {
        VEXO_LOG_E(UPDATER_TAG, "Cannot read the free space of %s", staging);
        return false;
    }
    // Unknown clusters count as the largest a card of this kind gets.
    uint32_t cluster_bytes = kLargestCluster;
    SDInfo info{};
    // The cluster size is counted in sectors, so 64 sectors of 512 bytes make 32768 bytes. A zero
    // in either would make the cluster size zero, so the largest size is kept instead.
    if(storage_sd_info(updater->storage, staging, &info) == FSE_OK && info.cluster_size > 0 && info.sector_size > 0) {
        cluster_bytes = static_cast<uint32_t>(info.cluster_size) * info.sector_size;
    }
    const uint64_t budget = updater_unpack_budget(free_bytes, cluster_bytes);
    uint64_t needed = 0;
    if(!tar_archive_get_unpack_size(archive, cluster_bytes, budget, &needed)) {
        return false;
    }
    // A bundle that needs exactly the budget still fits, because the reserve has already been
    // taken off.
    if(needed > budget) {
        VEXO_LOG_E(UPDATER_TAG, "Update bundle needs more than %llu bytes, %llu free",
                   static_cast<unsigned long long>(budget), static_cast<unsigned long long>(free_bytes));
        return false;
    }
    return true;
}

} // namespace

bool updater_device_security_flags(uint32_t* flags) {
    struct Mapping {
        const char* key;
        const char* value;
        bool set_when_equal;
        uint32_t bit;
    };
    // A row with set_when_equal false turns the test round: bit 4 is set when sl_nwp_encrypt is
    // anything but "none". With both signatures "true", NWP encryption "none" and M4 encryption
    // "true", the result is 1 + 2 + 8 = 0xB.
    static constexpr Mapping kMappings[] = {
        {"sl_nwp_signature", "true", true, 1},
        {"sl_m4_signature", "true", true, 2},
        {"sl_nwp_encrypt", "none", false, 4},
        {"sl_m4_encrypt", "true", true, 8},
    };
    VexoString* value = vexo_string_alloc();
    // The list is complete or not at all: one key tells.
    bool ready = update_checker_sl_info(kMappings[0].key, value);
    uint32_t result = 0;
    for(const Mapping& mapping : kMappings) {
        // A key that is not found leaves its bit clear, also in the reversed row, since the
        // comparison runs only on a value that was read.
        if(update_checker_sl_info(mapping.key, value)) {
            ready = true;
            if(vexo_string_equal_str(value, mapping.value) == mapping.set_when_equal) {
                result |= mapping.bit;
            }
        }
    }
    vexo_string_free(value);
    *flags = result;
    // The flags are written either way: when this returns false no key was found and they are 0,
    // which looks like a device with nothing set, so callers must test the return value.
    return ready;
}

uint64_t updater_unpack_budget(uint64_t free_bytes, uint32_t cluster_bytes) {
    // Widened before multiplying, because the product may not fit in 32 bits.
    const uint64_t clusters = static_cast<uint64_t>(cluster_bytes) * UPDATER_UNPACK_RESERVE_CLUSTERS;
    const uint64_t reserve = clusters > UPDATER_UNPACK_RESERVE_BYTES ? clusters : UPDATER_UNPACK_RESERVE_BYTES;
    // The subtraction is unsigned: with 5 MiB free and a reserve of 8 MiB it would wrap to a huge
    // budget, so 0 is returned instead.
    return free_bytes > reserve ? free_bytes - reserve : 0;
}

UpdaterStatus updater_step_download(Updater* updater, const char* url, const char* path) {
    VEXO_LOG_D(UPDATER_TAG, "Downloading update bundle from %s into %s", url, path);
    UpdaterDownloadRequest request{};
    // Empties the queue first; an abort left over from an earlier download would otherwise stop
    // this one.
    while(vexo_message_queue_get(updater->download_queue, &request, 0) == VexoStatusOk) {
    }
    FetchLoader* loader = updater->download_loader;
    // Negative means no result yet. It has to be reset before the loader runs, since the done
    // callback comes from another thread and may store its result at any time after that.
    updater->download_result = -1;
    fetch_loader_set_status_callback(loader, on_download_status, updater);
    fetch_loader_set_state_callback(loader, on_download_state, updater);
    fetch_loader_set_done_callback(loader, on_download_done, updater);
    if(!fetch_loader_run(loader, url, path)) {
        VEXO_LOG_E(UPDATER_TAG, "Update bundle download caused unknown failure");
        return UpdaterStatusUnknownFailure;
    }
    // The loop ends on the stored result, not on the type of message, so an abort and a normal end
    // leave it the same way.
    while(updater->download_result < 0) {
        vexo_check(vexo_message_queue_get(updater->download_queue, &request, VexoWaitForever) == VexoStatusOk);
        if(request.type == UpdaterDownloadRequestAbort) {
            // Returns once the loader is idle, its result set.
            fetch_loader_forced_done(loader);
        }
    }
    // The loader is idle only once its done callback has returned.
    fetch_loader_forced_done(loader);
    // A value outside these cases falls through to the unknown failure below.
    switch(static_cast<FetchLoaderDoneStatus>(updater->download_result.load())) {
    case FetchLoaderDoneStatusSuccess:
        VEXO_LOG_D(UPDATER_TAG, "Update bundle downloaded successfully");
        return UpdaterStatusOk;
    case FetchLoaderDoneStatusFailure:
        VEXO_LOG_E(UPDATER_TAG, "Failed to download update bundle from %s into %s", url, path);
        return UpdaterStatusDownloadFailure;
    case FetchLoaderDoneStatusAbort:
        VEXO_LOG_W(UPDATER_TAG, "Update bundle download aborted");
        return UpdaterStatusDownloadAbort;
    }
    VEXO_LOG_E(UPDATER_TAG, "Update bundle download caused unknown failure");
    return UpdaterStatusUnknownFailure;
}

UpdaterStatus updater_step_verify_sha(Updater* updater, const char* path, const char* sha256) {
    VEXO_LOG_D(UPDATER_TAG, "Verifying SHA256 checksum of %s", path);
    VexoString* digest = vexo_string_alloc();
    File* file = storage_file_alloc(updater->storage);
    const bool read = sha256_string_calc_file(file, path, digest, nullptr);
    storage_file_free(file);
    // A file that cannot be read and a missing expected digest both count as a mismatch, so the
    // step passes only when two digests were really compared.
    const bool match = read && sha256 != nullptr && vexo_string_equal_str(digest, sha256);
    vexo_string_free(digest);
    if(!match) {
        VEXO_LOG_E(UPDATER_TAG, "SHA256 checksum verification failed for %s", path);
        return UpdaterStatusShaMismatch;
    }
    VEXO_LOG_D(UPDATER_TAG, "SHA256 checksum verified successfully");
    return UpdaterStatusOk;
}

UpdaterStatus updater_step_unpack(Updater* updater, const char* tar_path, const char* staging, VexoString* manifest_out) {
    VEXO_LOG_D(UPDATER_TAG, "Unpacking update bundle from %s into %s", tar_path, staging);
    // Files left from an earlier bundle must not mix with the new ones. Removing them here also
    // gives their space back before unpack_fits measures what is free.
    if(storage_dir_exists(updater->storage, staging)) {
        VEXO_LOG_D(UPDATER_TAG, "Cleaning up staging directory recursively...");
        storage_simply_remove_recursive(updater->storage, staging);
    }
    VEXO_LOG_D(UPDATER_TAG, "Creating staging directory...");
    VexoString* folder = vexo_string_alloc_set_str(staging);
    const FS_Error created = path_recursive_create_dir(updater->storage, folder);
    vexo_string_free(folder);
    if(created != FSE_OK) {
        VEXO_LOG_E(UPDATER_TAG, "Failed to create staging directory %s", staging);
        return UpdaterStatusUnpackCreateStagingDirectoryFailure;
    }
    TarArchive* archive = tar_archive_alloc(updater->storage);
    UpdaterStatus status = UpdaterStatusOk;
    // The order of the tests matters: the size is checked after the archive opens and before
    // anything is extracted. A bundle that does not fit reports the same status as a failed
    // extraction.
    if(!tar_archive_open(archive, tar_path, TarOpenModeReadAuto)) {
        VEXO_LOG_E(UPDATER_TAG, "Failed to open %s as .tar archive", tar_path);
        status = UpdaterStatusUnpackArchiveOpenFailure;
    } else if(!unpack_fits(updater, archive, staging) || !tar_archive_unpack_to(archive, staging, nullptr)) {
        VEXO_LOG_E(UPDATER_TAG, "Failed to unpack %s contents into %s", tar_path, staging);
        status = UpdaterStatusUnpackArchiveUnpackFailure;
    }
    tar_archive_free(archive);
    if(status == UpdaterStatusOk) {
        // The caller may pass null if it does not need the path. On failure the string is left as
        // it was.
        if(manifest_out != nullptr) {
            vexo_string_printf(manifest_out, "%s/update.json", staging);
        }
        VEXO_LOG_D(UPDATER_TAG, "Update bundle unpacked successfully");
    }
    return status;
}

UpdaterStatus updater_step_prepare(Updater* updater, const char* manifest_path) {
    VEXO_LOG_D(UPDATER_TAG, "Preparing update bundle for installation using manifest %s", manifest_path);
    // Allocated and freed here, so the many early returns in prepare need no cleanup of their own.
    UpdateConfig* config = update_config_alloc();
    const UpdaterStatus status = prepare(updater, config, manifest_path);
    update_config_free(config);
    return status;
}

UpdaterStatus updater_step_apply(Updater*) {
    // Must come before the reset, as the mode is what makes the next boot enter the update.
    vexo_hal_nvm_set_boot_mode(VexoHalNvmBootModeUpdate);
    VEXO_LOG_D(UPDATER_TAG, "Boot mode set to \"update\", device will reboot...");
    vexo_delay_ms(kApplyDelayMs);
    updater_reset();
    // Reached only if updater_reset returns, as a replacement for the real reset may do.
    return UpdaterStatusOk;
}
