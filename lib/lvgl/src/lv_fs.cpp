// File-system drivers by drive letter.

#include "lv_fs.h"

#include "lv_internal.h"

void lv_fs_drv_init(lv_fs_drv_t* drv) { std::memset(drv, 0, sizeof(*drv)); }

void lv_fs_drv_register(lv_fs_drv_t* drv) {
    LV_ASSERT_INIT();
    lv_global.fs_drvs.insert(0, drv);
}

lv_fs_drv_t* lv_fs_get_drv(char letter) {
    for(lv_fs_drv_t* d : lv_global.fs_drvs) {
        if(d->letter == letter) return d;
    }
    return nullptr;
}

lv_fs_res_t lv_fs_open(lv_fs_file_t* f, const char* path, lv_fs_mode_t mode) {
    f->file_d = nullptr;
    f->drv = nullptr;
    if(!path || !path[0] || path[1] != ':') return LV_FS_RES_INV_PARAM;
    lv_fs_drv_t* drv = lv_fs_get_drv(path[0]);
    if(!drv || !drv->open_cb) return LV_FS_RES_NOT_EX;
    void* fd = drv->open_cb(drv, path + 2, mode);
    if(!fd) return LV_FS_RES_NOT_EX;
    f->file_d = fd;
    f->drv = drv;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t* f) {
    if(!f->drv) return LV_FS_RES_INV_PARAM;
    lv_fs_res_t r = f->drv->close_cb ? f->drv->close_cb(f->drv, f->file_d) : LV_FS_RES_OK;
    f->file_d = nullptr;
    f->drv = nullptr;
    return r;
}

lv_fs_res_t lv_fs_read(lv_fs_file_t* f, void* buf, uint32_t btr, uint32_t* br) {
    if(br) *br = 0;
    if(!f->drv || !f->drv->read_cb) return LV_FS_RES_NOT_IMP;
    uint32_t dummy = 0;
    return f->drv->read_cb(f->drv, f->file_d, buf, btr, br ? br : &dummy);
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t* f, uint32_t pos, lv_fs_whence_t whence) {
    if(!f->drv || !f->drv->seek_cb) return LV_FS_RES_NOT_IMP;
    return f->drv->seek_cb(f->drv, f->file_d, pos, whence);
}

lv_fs_res_t lv_fs_tell(lv_fs_file_t* f, uint32_t* pos) {
    if(!f->drv || !f->drv->tell_cb) return LV_FS_RES_NOT_IMP;
    return f->drv->tell_cb(f->drv, f->file_d, pos);
}

bool lv_fs_load_file(const char* path, uint8_t** data, uint32_t* size) {
    lv_fs_file_t f;
    *data = nullptr;
    *size = 0;
    if(lv_fs_open(&f, path, LV_FS_MODE_RD) != LV_FS_RES_OK) return false;
    /* Read in chunks: drivers need not know a file's size up front. Assets are small; anything
     * past the limit is refused rather than read into memory. */
    constexpr uint32_t kLimit = 8u << 20;
    uint32_t cap = 0, len = 0;
    uint8_t* buf = nullptr;
    bool ok = true;
    for(;;) {
        if(len == cap) {
            if(cap >= kLimit) {
                ok = false;
                break;
            }
            cap = cap ? cap * 2 : 4096;
            buf = static_cast<uint8_t*>(lv_realloc(buf, cap));
        }
        uint32_t br = 0;
        if(lv_fs_read(&f, buf + len, cap - len, &br) != LV_FS_RES_OK) {
            ok = false;
            break;
        }
        if(br == 0) break;
        len += br;
    }
    lv_fs_close(&f);
    if(!ok) {
        lv_free(buf);
        return false;
    }
    *data = buf;
    *size = len;
    return true;
}
