#pragma once

/*
 * Validation of an unpacked update before the device resets into update mode, and the pointer
 * file through which the update-stage loader finds the manifest after that reset.
 *
 * update_config_load refuses everything the loader would refuse, so that an accepted update
 * cannot fail silently once the device has reset: the manifest must open and be read and parsed
 * whole, be of version 1 and for this device's hardware target, and name a stage image of 1 to
 * UPDATE_STAGE_MAX_SIZE bytes whose CRC-32 matches. Nothing on the card is changed. Log tag
 * "Updater".
 *
 * Thread context; every call blocks on storage for as long as the files take to read. NULL
 * pointers stop the system.
 */

#include "update_manifest.h"

#include <storage.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Where the loader looks for the manifest's path. */
#define UPDATE_POINTER_FILE_PATH "/ext/.sys_update.txt"
/** Largest manifest the loader reads, in bytes. */
#define UPDATE_LOADER_MANIFEST_MAX_SIZE 2047u
/** Largest update-stage image the loader runs, in bytes. */
#define UPDATE_STAGE_MAX_SIZE 2097152u

typedef enum {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

typedef struct UpdateConfig UpdateConfig;

/** Opens the "storage" record (waiting until it exists); the caller frees the config. */
UpdateConfig* update_config_alloc(void);
/** Closes the record and frees the manifest. */
void update_config_free(UpdateConfig* config);

/** Reads and validates the manifest at `manifest_path` (a card path) and its stage image; the
 * manifest's paths are then prefixed with its folder. Produces OK, ManifestPathInvalid,
 * ManifestInvalid, StageMissing, StageIntegrityError, TargetMismatch or
 * OutdatedManifestVersion, each failure logged at error level. */
UpdateConfigValidation update_config_load(UpdateConfig* config, const char* manifest_path);
/** The manifest of the last load, owned by the config. */
const UpdateManifest* update_config_get_manifest(const UpdateConfig* config);
/** "OK", "Manifest path invalid", ... ; "Unknown error code" above UnspecifiedError. Static. */
const char* update_config_validation_get_error_str(UpdateConfigValidation validation);

/** Whether every image a loaded manifest names (resources, co-processor firmware and radio
 * stack, firmware image) is on the card whole: a file with content, the firmware image with a
 * DFU suffix whose CRC holds, the resources an archive that reads to its end. A failure is
 * logged with its path, which `failed_path` (may be NULL) receives. */
bool update_config_check_images(Storage* storage, const UpdateManifest* manifest, VexoString* failed_path);

/** Writes `manifest_path` as the whole content of the pointer file (no terminator, no line end)
 * through a temporary file that replaces the pointer in one step, so a cut never leaves half a
 * pointer. False, with the earlier pointer unchanged, when the manifest does not exist or the
 * pointer cannot be written. */
bool update_config_write_pointer_file(Storage* storage, const char* manifest_path);

#ifdef __cplusplus
}
#endif
