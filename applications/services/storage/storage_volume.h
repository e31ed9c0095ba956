#pragma once

/*
 * The card's partitions read straight through the storage service's back end, without the
 * service: for the update-stage loader, which runs before the kernel starts. The same back end
 * means the same rules as every other reader of the card: names are matched without letter case,
 * "." and ".." components, empty names and forbidden characters are refused, links are never
 * followed and nothing outside the partition's folder is reached.
 *
 * Paths are volume paths: "0:/..." on the backup partition, "1:/..." on the external one; a run
 * of '/' counts as one. Read only.
 *
 * What it does not do: write, list directories, lock. It must not be used while the storage
 * service runs. One thread; nothing blocks beyond the card's own transfers. NULL handles stop the
 * system.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StorageVolume StorageVolume;
typedef struct StorageVolumeFile StorageVolumeFile;

/** Mounts logical unit `unit` (0: "0:", the backup partition; 1: "1:", the external one) of the
 * card that vexo_hal_sdmmc_init_card brought up. NULL when the volume cannot be mounted. */
StorageVolume* storage_volume_mount(uint8_t unit);
/** Unmounts the volume and frees it; its files must be closed. */
void storage_volume_unmount(StorageVolume* volume);
/** The volume's free bytes; false when they cannot be read. */
bool storage_volume_get_free(StorageVolume* volume, uint64_t* free_bytes);

/** Opens the existing file `path` on `volume` for reading. NULL when it is missing, a directory,
 * refused by the card's rules, or on another volume. */
StorageVolumeFile* storage_volume_file_open(StorageVolume* volume, const char* path);
uint64_t storage_volume_file_size(StorageVolumeFile* file);
/** Reads up to `size` bytes from the current position; fewer at the end or on a card error. */
size_t storage_volume_file_read(StorageVolumeFile* file, void* buffer, size_t size);
void storage_volume_file_close(StorageVolumeFile* file);

#ifdef __cplusplus
}
#endif
