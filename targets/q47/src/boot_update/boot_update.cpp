/*
 * Starts an update stage from the card: a pointer file names a manifest, the manifest names the
 * stage image and its CRC-32, and an image that matches is placed in SRAM and jumped to.
 * platform_boot_to_update runs the steps in order: drivers, mount, pointer, manifest, image,
 * unmount, jump. The file helpers pick one of the two volumes by the drive digit at the front of a
 * path, so paths from the pointer are translated to that form first. If a step fails, what was
 * acquired is released and control returns to the caller.
 */
#include "boot_update.h"

#include <sd_diskio.h>
#include <toolbox/update/update_config.h>
#include <vexo_hal.h>
#include <vexo_hal_cortex.h>
#include <vexo_hal_interrupt.h>
#include <vexo_hal_sdmmc.h>
#include <vexo_hal_sram.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kVolumes = 2;

// "0:" or "1:" at the front names the volume; a path without a drive is on the default drive, 0.
StorageVolumeFile* open_path(BootUpdateVolumes* volumes, const char* path) {
    // The tests stop at the first mismatch, so an empty path is never read past its terminator.
    const bool drive = (path[0] == '0' || path[0] == '1') && path[1] == ':';
    const size_t unit = drive ? static_cast<size_t>(path[0] - '0') : 0;
    if(volumes->volumes[unit] == nullptr) {
        return nullptr;
    }
    if(drive) {
        return storage_volume_file_open(volumes->volumes[unit], path);
    }
    VexoString* full = vexo_string_alloc_printf("0:/%s", path);
    StorageVolumeFile* file = storage_volume_file_open(volumes->volumes[unit], vexo_string_get_cstr(full));
    vexo_string_free(full);
    return file;
}

// The whole of a file of 1 to `max_size` bytes, terminated; NULL otherwise.
char* read_text(BootUpdateVolumes* volumes, const char* path, size_t max_size, size_t* size) {
    StorageVolumeFile* file = open_path(volumes, path);
    if(file == nullptr) {
        return nullptr;
    }
    const uint64_t length = storage_volume_file_size(file);
    char* text = nullptr;
    // The size is checked before anything is allocated, so a huge file costs no memory.
    if(length >= 1 && length <= max_size) {
        text = static_cast<char*>(std::malloc(length + 1));
        // A short read counts as a failure; a partly filled text is never handed on.
        if(storage_volume_file_read(file, text, length) != length) {
            std::free(text);
            text = nullptr;
        } else {
            text[length] = '\0';
            *size = length;
        }
    }
    storage_volume_file_close(file);
    return text;
}

// The manifest's path from the pointer file: 1 to 255 bytes of up to 256 read.
bool read_pointer(BootUpdateVolumes* volumes, VexoString* manifest_path) {
    StorageVolumeFile* file = open_path(volumes, BOOT_UPDATE_POINTER_PATH);
    if(file == nullptr) {
        return false;
    }
    // One byte more than the limit is read to tell a path of exactly 255 bytes from a longer file:
    // a 300-byte file gives 256 and is refused. The buffer has another byte beyond that, still
    // zero, which terminates the text.
    char text[BOOT_UPDATE_POINTER_MAX + 2] = {};
    const size_t got = storage_volume_file_read(file, text, BOOT_UPDATE_POINTER_MAX + 1);
    storage_volume_file_close(file);
    // A zero byte inside the text would silently cut the path short, so it is refused as well.
    if(got < 1 || got > BOOT_UPDATE_POINTER_MAX || std::memchr(text, '\0', got) != nullptr) {
        return false;
    }
    platform_boot_update_translate_path(text, manifest_path);
    return true;
}

UpdateManifest* read_manifest(BootUpdateVolumes* volumes, const char* path) {
    size_t size = 0;
    char* text = read_text(volumes, path, UPDATE_LOADER_MANIFEST_MAX_SIZE, &size);
    if(text == nullptr) {
        return nullptr;
    }
    UpdateManifest* manifest = updater_manifest_alloc();
    if(!updater_manifest_init_from_memory(manifest, text, size)) {
        updater_manifest_free(manifest);
        manifest = nullptr;
    }
    std::free(text);
    return manifest;
}

} // namespace

bool platform_boot_update_sys_init(void) {
    vexo_hal_interrupt_init();
    vexo_hal_sdmmc_init(false);
    char path[3];
    return fatfs_init(path, 0) && fatfs_init(path, 1);
}

// All or nothing: on success both volumes are mounted, on failure both pointers are null.
bool platform_boot_update_mount_fs(BootUpdateVolumes* volumes) {
    *volumes = BootUpdateVolumes{};
    if(!vexo_hal_sdmmc_init_card()) {
        return false;
    }
    for(size_t unit = 0; unit < kVolumes; unit++) {
        uint64_t free_bytes = 0;
        volumes->volumes[unit] = storage_volume_mount(static_cast<uint8_t>(unit));
        // The amount of free space is not used; the query merely has to succeed for the volume to
        // be accepted.
        if(volumes->volumes[unit] == nullptr || !storage_volume_get_free(volumes->volumes[unit], &free_bytes)) {
            // Also undoes a partial mount: when volume 1 fails, volume 0 is released here.
            platform_boot_update_unmount_fs(volumes);
            return false;
        }
    }
    return true;
}

void platform_boot_update_unmount_fs(BootUpdateVolumes* volumes) {
    // Taken by reference so that the null reaches the caller's structure, which makes a second
    // call do nothing.
    for(StorageVolume*& volume : volumes->volumes) {
        if(volume != nullptr) {
            storage_volume_unmount(volume);
            volume = nullptr;
        }
    }
}

void platform_boot_update_translate_path(const char* path, VexoString* out) {
    if(std::strncmp(path, "/ext", 4) == 0) {
        vexo_string_printf(out, "1:/%s", path + 4);
    } else if(std::strncmp(path, "/bkp", 4) == 0) {
        vexo_string_printf(out, "0:/%s", path + 4);
    } else {
        vexo_string_set_str(out, path);
    }
}

// On success the caller owns the image and releases it with free; otherwise the result is null and
// `size` is left untouched.
uint8_t* platform_boot_load_and_verify_stage(BootUpdateVolumes* volumes, const UpdateManifest* manifest, size_t* size) {
    const char* path = vexo_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathStage));
    // An empty path is caught here, since open_path would turn it into the root of drive 0.
    StorageVolumeFile* file = path[0] != '\0' ? open_path(volumes, path) : nullptr;
    if(file == nullptr) {
        return nullptr;
    }
    const uint64_t length = storage_volume_file_size(file);
    uint8_t* image = nullptr;
    if(length >= 1 && length <= UPDATE_STAGE_MAX_SIZE) {
        image = static_cast<uint8_t*>(std::malloc(length));
        // zlib's CRC-32 is the same CRC-32/ISO-HDLC as the toolbox's, and an order of magnitude
        // faster over a 2 MiB image.
        if(storage_volume_file_read(file, image, length) != length
           || crc32(0, image, static_cast<uInt>(length)) != updater_manifest_get_updater_stage_crc32(manifest)) {
            std::free(image);
            image = nullptr;
        } else {
            *size = length;
        }
    }
    storage_volume_file_close(file);
    return image;
}

// Takes over the image and frees it whether or not it could be placed. The free has to precede the
// jump, after which this code no longer runs; when placing fails, the function simply returns.
void platform_boot_jump_to_stage(uint8_t* image, size_t size) {
    const bool placed = vexo_hal_sram_load(image, size);
    std::free(image);
    if(placed) {
        vexo_hal_cortex_jump(VexoHalCortexJumpSRAM);
    }
}

extern "C" void platform_boot_to_update(void) {
    if(!platform_boot_update_sys_init()) {
        return;
    }
    BootUpdateVolumes volumes{};
    if(!platform_boot_update_mount_fs(&volumes)) {
        return;
    }
    VexoString* manifest_path = vexo_string_alloc();
    UpdateManifest* manifest = nullptr;
    uint8_t* image = nullptr;
    size_t size = 0;
    // The manifest is read only after the pointer gave a path, and the assignment sits in the
    // condition so that a null manifest skips the rest.
    if(read_pointer(&volumes, manifest_path)
       && (manifest = read_manifest(&volumes, vexo_string_get_cstr(manifest_path))) != nullptr) {
        VexoString* folder = vexo_string_alloc_set(manifest_path);
        const size_t slash = vexo_string_search_rchar(folder, '/', 0);
        // Cuts the file name off to leave the manifest's folder: "1:/upd/m.json" becomes "1:/upd".
        // Without a slash the folder is empty.
        vexo_string_left(folder, slash == VEXO_STRING_FAILURE ? 0 : slash);
        updater_manifest_prefix_paths(manifest, vexo_string_get_cstr(folder));
        vexo_string_free(folder);
        image = platform_boot_load_and_verify_stage(&volumes, manifest, &size);
    }
    if(manifest != nullptr) {
        updater_manifest_free(manifest);
    }
    // The volumes are released before the jump, because nothing after it would get the chance. The
    // image is already in memory and no longer needs the card.
    platform_boot_update_unmount_fs(&volumes);
    vexo_string_free(manifest_path);
    if(image != nullptr) {
        platform_boot_jump_to_stage(image, size);
    }
}
