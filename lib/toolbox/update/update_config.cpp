/*
 * Checks an unpacked update on the card and writes the file that points the loader at its
 * manifest. A load parses the manifest into the config's own object, prefixes its paths with the
 * manifest's folder, then compares version, target and stage, ending at the first mismatch. One
 * File handle serves the manifest and then the stage, so the first is closed before the second is
 * opened. The image check needs a manifest whose paths a load has already prefixed. The pointer
 * write takes only a path and does not ask whether a load accepted it, so the caller must keep
 * that order.
 */
#include "update_config.h"

#include <toolbox/crc32_calc.h>
#include <toolbox/path.h>
#include <toolbox/tar/tar_archive.h>
#include <toolbox/update/dfu_suffix.h>
#include <vexo_hal_version.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

struct UpdateConfig {
    Storage* storage;
    File* file;
    // Replaced by a new object on each load, so a pointer from update_config_get_manifest, or a
    // path taken from it, must not be kept across the next load.
    UpdateManifest* config;
};

namespace {

constexpr const char* kTag = "Updater";
constexpr uint32_t kManifestVersion = 1;
// Fewer storage round trips than the 512-byte file CRC: the stage is up to 2 MiB.
constexpr size_t kCrcChunk = 16384;

// Indexed by the number of the UpdateConfigValidation value, so the order must follow the enum:
// TargetMismatch is 8 and finds the ninth text.
const char* const kValidationTexts[] = {
    "OK",
    "Manifest path invalid",
    "Manifest folder not found",
    "Manifest invalid",
    "Stage missing",
    "Stage integrity error",
    "Manifest pointer create error",
    "Manifest pointer check error",
    "Target mismatch",
    "Outdated manifest version",
    "Unspecified error",
};

// The manifest as the loader reads it: whole, and no longer than it takes.
bool read_manifest(UpdateConfig* config) {
    // The loader's limit is tighter than the parser's own: a manifest of 3000 bytes would parse,
    // being under 10240, but is refused here because the loader takes at most 2047. An empty file
    // passes this comparison and is refused by the parser.
    const uint64_t size = storage_file_size(config->file);
    return size <= UPDATE_LOADER_MANIFEST_MAX_SIZE && updater_manifest_init_from_file(config->config, config->file);
}

// The stage's size as the loader allows it, then its CRC-32 against the manifest's.
UpdateConfigValidation check_stage(UpdateConfig* config, const char* stage) {
    File* file = config->file;
    const uint64_t size = storage_file_size(file);
    if(size == 0 || size > UPDATE_STAGE_MAX_SIZE) {
        VEXO_LOG_E(kTag, "Stage %s size %lu is outside 1 to %lu bytes", stage, static_cast<unsigned long>(size),
                   static_cast<unsigned long>(UPDATE_STAGE_MAX_SIZE));
        return UpdateConfigValidationStageIntegrityError;
    }
    auto* buffer = static_cast<uint8_t*>(std::malloc(kCrcChunk));
    uint32_t crc = 0;
    uint64_t done = 0;
    // Counts the bytes really read, so the last chunk may be short: a stage of 40000 bytes takes
    // reads of 16384, 16384 and 7232.
    while(done < size) {
        const size_t got = storage_file_read(file, buffer, kCrcChunk);
        // A read of 0 bytes before the end would otherwise loop for ever; the shortfall in `done`
        // reports it below.
        if(got == 0) {
            break;
        }
        // The running CRC goes back in as the start value, which makes the chunks count as one
        // stream.
        crc = crc32_calc_buffer(crc, buffer, got);
        done += got;
    }
    std::free(buffer);
    if(done != size) {
        VEXO_LOG_E(kTag, "Stage %s read failed: %s", stage, storage_file_get_error_desc(file));
        return UpdateConfigValidationStageIntegrityError;
    }
    const uint32_t expected = updater_manifest_get_updater_stage_crc32(config->config);
    if(crc != expected) {
        VEXO_LOG_E(kTag, "Stage %s CRC mismatch: expected %08lX, got %08lX", stage, static_cast<unsigned long>(expected),
                   static_cast<unsigned long>(crc));
        return UpdateConfigValidationStageIntegrityError;
    }
    return UpdateConfigValidationOK;
}

// An archive cut short or damaged in a header fails here rather than half-way through unpacking.
bool archive_reads_whole(Storage* storage, const char* path) {
    TarArchive* archive = tar_archive_alloc(storage);
    // The count itself is not used, only its sign, so an archive with no entries passes. The open
    // comes first because the count needs an open archive.
    const bool whole = tar_archive_open(archive, path, TarOpenModeReadAuto) && tar_archive_get_entries_count(archive, false) >= 0;
    tar_archive_free(archive);
    return whole;
}

UpdateConfigValidation validate(UpdateConfig* config, const char* manifest_path) {
    if(!storage_file_open(config->file, manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VEXO_LOG_E(kTag, "Failed to open manifest '%s'", manifest_path);
        return UpdateConfigValidationManifestPathInvalid;
    }
    const bool read = read_manifest(config);
    storage_file_close(config->file);
    if(!read) {
        VEXO_LOG_E(kTag, "Failed to read manifest '%s'", manifest_path);
        return UpdateConfigValidationManifestInvalid;
    }

    VexoString* folder = vexo_string_alloc();
    path_extract_dirname(manifest_path, folder);
    // Turns names relative to the manifest into card paths: with the manifest at
    // "/ext/up/update.json", a stage "stage.bin" becomes "/ext/up/stage.bin". The open below
    // depends on it.
    updater_manifest_prefix_paths(config->config, vexo_string_get_cstr(folder));
    vexo_string_free(folder);
    // Points into the manifest's own string, so it must be taken after the prefixing, which
    // rewrites that string.
    const char* stage = vexo_string_get_cstr(updater_manifest_get_path(config->config, UpdateManifestPathStage));
    VEXO_LOG_I(kTag, "Updater stage from manifest: %s", stage);

    // Version and target are compared before the stage is opened, so a bundle for another device
    // is refused without reading up to 2 MiB.
    const uint32_t version = updater_manifest_get_version(config->config);
    if(version != kManifestVersion) {
        VEXO_LOG_E(kTag, "Manifest version mismatch: expected %d, got %lu", static_cast<int>(kManifestVersion),
                   static_cast<unsigned long>(version));
        return UpdateConfigValidationOutdatedManifestVersion;
    }
    const uint8_t target = updater_manifest_get_target(config->config);
    const uint8_t device = vexo_hal_version_get_hw_target();
    if(target != device) {
        VEXO_LOG_E(kTag, "Target mismatch: manifest for '%u', device is '%u'", target, device);
        return UpdateConfigValidationTargetMismatch;
    }
    // Still works after the prefixing, because empty paths are left empty rather than turned into
    // the bare folder.
    if(stage[0] == '\0') {
        VEXO_LOG_E(kTag, "Stage path is empty in manifest");
        return UpdateConfigValidationStageMissing;
    }
    if(!storage_file_open(config->file, stage, FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_close(config->file);
        VEXO_LOG_E(kTag, "Failed to open stage file %s", stage);
        return UpdateConfigValidationStageMissing;
    }
    const UpdateConfigValidation result = check_stage(config, stage);
    storage_file_close(config->file);
    return result;
}

} // namespace

UpdateConfig* update_config_alloc(void) {
    auto* config = static_cast<UpdateConfig*>(std::malloc(sizeof(UpdateConfig)));
    config->storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    config->file = storage_file_alloc(config->storage);
    // An empty manifest from the start lets the getter and update_config_free work before any
    // load.
    config->config = updater_manifest_alloc();
    return config;
}

void update_config_free(UpdateConfig* config) {
    vexo_check(config != nullptr);
    // The file was allocated from the storage, so it goes before the record is closed.
    storage_file_free(config->file);
    updater_manifest_free(config->config);
    vexo_record_close(RECORD_STORAGE);
    std::free(config);
}

UpdateConfigValidation update_config_load(UpdateConfig* config, const char* manifest_path) {
    vexo_check(config != nullptr);
    vexo_check(manifest_path != nullptr);
    // A failed parse leaves a manifest's fields as they were, so reusing the old object could show
    // the previous update's values after a refusal. Later failures, such as a target mismatch,
    // leave the new manifest filled in: the result, not the getter, tells whether it was accepted.
    updater_manifest_free(config->config);
    config->config = updater_manifest_alloc();
    return validate(config, manifest_path);
}

const UpdateManifest* update_config_get_manifest(const UpdateConfig* config) {
    vexo_check(config != nullptr);
    return config->config;
}

const char* update_config_validation_get_error_str(UpdateConfigValidation validation) {
    // As an unsigned index a negative value becomes huge, so the single comparison covers both
    // ends.
    const auto index = static_cast<size_t>(validation);
    return index < std::size(kValidationTexts) ? kValidationTexts[index] : "Unknown error code";
}

bool update_config_check_images(Storage* storage, const UpdateManifest* manifest, VexoString* failed_path) {
    vexo_check(storage != nullptr);
    vexo_check(manifest != nullptr);
    // The stage is not in this list: update_config_load has checked it against its CRC. The first
    // image that fails ends the loop, so only one path is reported.
    for(UpdateManifestPath which : {UpdateManifestPathResources, UpdateManifestPath917, UpdateManifestPath917Radio,
                                    UpdateManifestPathDfu}) {
        const char* path = vexo_string_get_cstr(updater_manifest_get_path(manifest, which));
        // An empty path means the update does not carry that image, which is no failure; a
        // manifest that names none of the four gives true.
        if(path[0] == '\0') {
            continue;
        }
        FileInfo info{};
        // `info` is looked at only once the stat has succeeded. The two co-processor images get no
        // check beyond this one, while the other two go on to the checks of their content below.
        bool whole = storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info) && info.size > 0;
        if(!whole) {
            VEXO_LOG_E(kTag, "Update image missing or empty: %s", path);
        } else if(which == UpdateManifestPathDfu && !dfu_suffix_check_file(storage, path)) {
            VEXO_LOG_E(kTag, "Firmware image damaged: %s", path);
            whole = false;
        } else if(which == UpdateManifestPathResources && !archive_reads_whole(storage, path)) {
            VEXO_LOG_E(kTag, "Resources archive damaged: %s", path);
            whole = false;
        }
        if(!whole) {
            if(failed_path != nullptr) {
                vexo_string_set_str(failed_path, path);
            }
            return false;
        }
    }
    return true;
}

bool update_config_write_pointer_file(Storage* storage, const char* manifest_path) {
    vexo_check(storage != nullptr);
    vexo_check(manifest_path != nullptr);
    // In the same folder as the pointer file, with ".tmp" added to its full name, so the replace
    // stays within one volume.
    static constexpr const char* kTemporary = UPDATE_POINTER_FILE_PATH ".tmp";
    VEXO_LOG_D(kTag, "Saving '%s' to pointer file", manifest_path);
    if(!storage_file_exists(storage, manifest_path)) {
        VEXO_LOG_E(kTag, "Manifest path '%s' does not exist", manifest_path);
        return false;
    }
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, kTemporary, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    if(!ok) {
        VEXO_LOG_E(kTag, "Failed to open pointer file %s for writing: %s", UPDATE_POINTER_FILE_PATH,
                   storage_file_get_error_desc(file));
    } else {
        const size_t length = std::strlen(manifest_path);
        // A short write, as on a full card, counts as a failure and keeps the cut text from
        // becoming the pointer.
        ok = storage_file_write(file, manifest_path, length) == length;
        if(!ok) {
            VEXO_LOG_E(kTag, "Failed to write to pointer file %s: %s", UPDATE_POINTER_FILE_PATH,
                       storage_file_get_write_error_desc(file));
        }
    }
    // Closed before the replace below, which moves the file by its path.
    storage_file_close(file);
    storage_file_free(file);
    if(ok) {
        const FS_Error replaced = storage_common_replace(storage, kTemporary, UPDATE_POINTER_FILE_PATH);
        ok = replaced == FSE_OK;
        if(!ok) {
            VEXO_LOG_E(kTag, "Failed to replace pointer file %s: %s", UPDATE_POINTER_FILE_PATH, storage_error_get_desc(replaced));
        }
    }
    // Reached after a failed open, write or replace alike; the pointer file itself is not touched
    // here.
    if(!ok) {
        storage_simply_remove(storage, kTemporary);
    }
    return ok;
}
