/*
 * The toolkit's "C:" drive over the storage service. Every open file or directory is one storage
 * `File`, freed when the toolkit closes it.
 */

#include "lvgl_addons.h"

#include <lvgl_private.h>

#include <core/check.h>
#include <core/record.h>
#include <storage.h>

namespace {

// Connects LVGL's file system calls to the storage service. lv_storage_driver_init installs the
// callbacks and keeps the storage record in user_data, from which the two open callbacks allocate
// a File. LVGL hands that File back as an opaque pointer to the other callbacks, so each
// successful open needs its matching close to release it. Failed reads, writes, seeks and closes
// reach LVGL as LV_FS_RES_HW_ERR, without the storage's own error code.
lv_fs_res_t result_of(bool ok) {
    return ok ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

Storage* storage_of(lv_fs_drv_t* drv) {
    return static_cast<Storage*>(drv->user_data);
}

void* file_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    File* file = storage_file_alloc(storage_of(drv));
    // The toolkit only ever reads pictures and fonts: nothing it opens may come into being.
    const FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
    // A failed open must free the File here: LVGL sees only the null result and will not call
    // file_close for it.
    if (!storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) {
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

lv_fs_res_t file_close(lv_fs_drv_t* drv, void* file_p) {
    (void)drv;
    auto* file = static_cast<File*>(file_p);
    const bool ok = storage_file_close(file);
    // Freed even when the close failed, so the handle is dead after this call whatever it returns.
    storage_file_free(file);
    return result_of(ok);
}

// A short count is the end of the file only when the storage says nothing failed: the toolkit's
// whole-file reader would otherwise take a failed read for a shorter file.
lv_fs_res_t file_read(lv_fs_drv_t* drv, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    (void)drv;
    auto* file = static_cast<File*>(file_p);
    const size_t count = storage_file_read(file, buf, btr);
    if (br != nullptr) {
        *br = static_cast<uint32_t>(count);
    }
    // Asked for 4096 bytes and given 1000, this is OK with *br = 1000 if the error is FSE_OK, else
    // a hardware error.
    return count < btr && storage_file_get_error(file) != FSE_OK ? LV_FS_RES_HW_ERR : LV_FS_RES_OK;
}

lv_fs_res_t file_write(lv_fs_drv_t* drv, void* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    (void)drv;
    auto* file = static_cast<File*>(file_p);
    const size_t count = storage_file_write(file, buf, btw);
    if (bw != nullptr) {
        *bw = static_cast<uint32_t>(count);
    }
    // A short write without a storage error still returns OK, so the caller has to compare *bw
    // with btw.
    return count < btw && storage_file_get_error(file) != FSE_OK ? LV_FS_RES_HW_ERR : LV_FS_RES_OK;
}

lv_fs_res_t file_seek(lv_fs_drv_t* drv, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    (void)drv;
    auto* file = static_cast<File*>(file_p);
    switch (whence) {
    case LV_FS_SEEK_SET:
        return result_of(storage_file_seek(file, pos, true));
    case LV_FS_SEEK_CUR:
        // pos is unsigned, so a relative seek only moves forward.
        return result_of(storage_file_seek(file, pos, false));
    case LV_FS_SEEK_END: {
        const uint64_t size = storage_file_size(file);
        // Here pos counts back from the end: with size 100, pos 10 gives 90 and pos 0 gives 100. A
        // pos of 150 is clamped to 0 instead of wrapping below zero.
        const uint64_t target = pos > size ? 0 : size - pos;
        return result_of(storage_file_seek(file, static_cast<uint32_t>(target), true));
    }
    }
    return LV_FS_RES_INV_PARAM;
}

lv_fs_res_t file_tell(lv_fs_drv_t* drv, void* file_p, uint32_t* pos_p) {
    (void)drv;
    *pos_p = static_cast<uint32_t>(storage_file_tell(static_cast<File*>(file_p)));
    return LV_FS_RES_OK;
}

void* dir_open(lv_fs_drv_t* drv, const char* path) {
    File* dir = storage_file_alloc(storage_of(drv));
    if (!storage_dir_open(dir, path)) {
        storage_file_free(dir);
        return nullptr;
    }
    return dir;
}

lv_fs_res_t dir_read(lv_fs_drv_t* drv, void* rddir_p, char* fn, uint32_t fn_len) {
    (void)drv;
    // The length passed on is 16 bits wide. A buffer of 70000 is reported as 65535; a bare cast
    // would turn it into 4464.
    const uint16_t length = fn_len > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(fn_len);
    return result_of(storage_dir_read(static_cast<File*>(rddir_p), nullptr, fn, length));
}

lv_fs_res_t dir_close(lv_fs_drv_t* drv, void* rddir_p) {
    (void)drv;
    auto* dir = static_cast<File*>(rddir_p);
    const bool ok = storage_dir_close(dir);
    storage_file_free(dir);
    return result_of(ok);
}

// LVGL keeps the pointer it is given at registration, so the driver needs static lifetime.
lv_fs_drv_t g_driver;

} // namespace

extern "C" void lv_storage_driver_init(void) {
    // Resets the whole struct, so it has to come before the fields are set.
    lv_fs_drv_init(&g_driver);
    g_driver.letter = 'C';
    // Zero turns off LVGL's read cache, so each read goes straight to file_read.
    g_driver.cache_size = 0;
    g_driver.open_cb = file_open;
    g_driver.close_cb = file_close;
    g_driver.read_cb = file_read;
    g_driver.write_cb = file_write;
    g_driver.seek_cb = file_seek;
    g_driver.tell_cb = file_tell;
    g_driver.dir_open_cb = dir_open;
    g_driver.dir_read_cb = dir_read;
    g_driver.dir_close_cb = dir_close;
    // Must be set before the driver is used, since both open callbacks take the storage from it.
    g_driver.user_data = vexo_record_open(RECORD_STORAGE);
    lv_fs_drv_register(&g_driver);
}
