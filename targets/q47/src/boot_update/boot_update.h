#pragma once

/*
 * The update-stage loader, run by `main` in update mode before the kernel starts (its entry,
 * platform_boot_to_update, is declared in vexo_hal.h): it follows the pointer file
 * "1:/.sys_update.txt" to the update manifest, loads the stage image the manifest names, checks
 * its CRC-32 against the manifest and jumps to it. Any failure is silent: the loader returns and
 * `main` resets into a normal start (the boot mode is already Normal).
 *
 * No storage service runs: files are read through the card back end's own path resolution
 * (storage_volume.h), so the card's name rules hold and no path leaves the card folder.
 *
 * The steps below are public for tests and the benchmark. `main`'s thread only, before the
 * kernel; nothing locks.
 */

#include <storage_volume.h>
#include <toolbox/update/update_manifest.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The pointer file as the loader reads it, and its largest accepted length. */
#define BOOT_UPDATE_POINTER_PATH "1:/.sys_update.txt"
#define BOOT_UPDATE_POINTER_MAX 255u

/** The two volumes: [0] "0:" (backup), [1] "1:" (external). */
typedef struct {
    StorageVolume* volumes[2];
} BootUpdateVolumes;

/** Step 1: the polled SD host and the volumes linked to the card's driver. */
bool platform_boot_update_sys_init(void);
/** Step 2: the card initialised, both volumes mounted and their free space read. False (nothing
 * left mounted) on any failure. */
bool platform_boot_update_mount_fs(BootUpdateVolumes* volumes);
/** Unmounts what platform_boot_update_mount_fs mounted. */
void platform_boot_update_unmount_fs(BootUpdateVolumes* volumes);
/** A card path as the volumes read it: "/ext..." -> "1:/...", "/bkp..." -> "0:/..." (the first four
 * characters replaced); any other path stays as it is. */
void platform_boot_update_translate_path(const char* path, VexoString* out);
/** Step 6: the stage the manifest names (1 to UPDATE_STAGE_MAX_SIZE bytes) read whole into a heap
 * buffer and checked against the manifest's CRC-32. The buffer (the caller frees it) and its size,
 * or NULL. */
uint8_t* platform_boot_load_and_verify_stage(BootUpdateVolumes* volumes, const UpdateManifest* manifest, size_t* size);
/** Step 7: places the image in SRAM and jumps to it. Returns (with the buffer freed) only when the
 * image cannot be placed. */
void platform_boot_jump_to_stage(uint8_t* image, size_t size);

#ifdef __cplusplus
}
#endif
