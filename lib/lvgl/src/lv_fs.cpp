/*
 * File-system drivers by drive letter, with an optional read cache per open file, and whole-file
 * loading for the font and image readers.
 */

#include "lv_internal.h"

namespace {

/* The driver's own path: after the letter and the colon. */
const char* real_path(const char* path) {
    // Skips the drive letter, then the colon if there is one: "S:/a.bin" and "S/a.bin" both become
    // "/a.bin". The path must not be empty, which ready_drv has checked before the callers get
    // here.
    path++;
    if(*path == ':') path++;
    return path;
}

// Finds the driver from the first character of the path. A null return means failure with the
// reason in *res; *res is set on every way out, so callers can return it directly.
lv_fs_drv_t* ready_drv(const char* path, lv_fs_res_t* res) {
    if(path == nullptr || path[0] == '\0') {
        *res = LV_FS_RES_INV_PARAM;
        return nullptr;
    }
    lv_fs_drv_t* drv = lv_fs_get_drv(path[0]);
    if(drv == nullptr) {
        LV_LOG_WARN("no driver for %s", path);
        *res = LV_FS_RES_NOT_EX;
        return nullptr;
    }
    // A driver without ready_cb counts as ready.
    if(drv->ready_cb && !drv->ready_cb(drv)) {
        *res = LV_FS_RES_HW_ERR;
        return nullptr;
    }
    *res = LV_FS_RES_OK;
    return drv;
}

// Makes start greater than end, which the start <= end test in cached_read takes as an empty
// block. The buffer stays allocated for the next fill, and file_position is untouched.
void cache_invalidate(lv_fs_file_cache_t* c) {
    c->start = UINT32_MAX;
    c->end = UINT32_MAX - 1;
}

// Without seek_cb the read happens wherever the driver's own position is, so pos matters only for
// drivers that can seek.
lv_fs_res_t drv_read_at(lv_fs_file_t* f, uint32_t pos, void* buf, uint32_t btr, uint32_t* br) {
    if(f->drv->seek_cb) {
        const lv_fs_res_t res = f->drv->seek_cb(f->drv, f->file_d, pos, LV_FS_SEEK_SET);
        if(res != LV_FS_RES_OK) return res;
    }
    return f->drv->read_cb(f->drv, f->file_d, buf, btr, br);
}

/* Reads through the cache: small reads come from a block of cache_size bytes. */
lv_fs_res_t cached_read(lv_fs_file_t* f, uint8_t* buf, uint32_t btr, uint32_t* br) {
    // The file's logical position is c->file_position, while start and end are the inclusive file
    // offsets held in the buffer. With a cache of 100 bytes at position 0, a read of 30 loads
    // 0..99 and copies 30. A following read of 150 copies the remaining 70, then loads a block at
    // 100 for the last 80. *br is written only on success.
    lv_fs_file_cache_t* c = f->cache;
    const uint32_t cache_size = f->drv->cache_size;
    uint32_t done = 0;
    while(done < btr) {
        const uint32_t pos = c->file_position;
        if(c->start <= c->end && pos >= c->start && pos <= c->end) {
            // The end is inclusive, hence the + 1: with end 99 and pos 30, 70 bytes are available.
            const uint32_t n = LV_MIN(btr - done, c->end - pos + 1);
            std::memcpy(buf + done, static_cast<uint8_t*>(c->buffer) + (pos - c->start), n);
            done += n;
            c->file_position += n;
            continue;
        }
        // Tested on what is still missing, after any cached bytes were used. The block in the
        // cache stays valid, since this read goes straight into the caller's buffer.
        if(btr - done >= cache_size) {
            /* Large reads bypass the cache. */
            uint32_t n = 0;
            const lv_fs_res_t res = drv_read_at(f, pos, buf + done, btr - done, &n);
            if(res != LV_FS_RES_OK) return res;
            done += n;
            c->file_position += n;
            // One direct read ends the loop even when it came up short; the caller sees the count
            // in *br.
            break;
        }
        // The block is allocated on the first small read, so files read only in large pieces do
        // not need it.
        if(!c->buffer) {
            c->buffer = lv_malloc(cache_size);
            if(!c->buffer) return LV_FS_RES_OUT_OF_MEM;
        }
        uint32_t n = 0;
        const lv_fs_res_t res = drv_read_at(f, pos, c->buffer, cache_size, &n);
        if(res != LV_FS_RES_OK) {
            // The failed read may have overwritten part of the buffer, so its old range can no
            // longer be trusted.
            cache_invalidate(c);
            return res;
        }
        if(n == 0) break; /* the end of the file */
        c->start = pos;
        // n may be less than cache_size near the end of the file; the range covers only the bytes
        // really read.
        c->end = pos + n - 1;
    }
    *br = done;
    return LV_FS_RES_OK;
}

}  // namespace

void lv_fs_drv_init(lv_fs_drv_t* drv) { std::memset(drv, 0, sizeof(*drv)); }

// The list keeps the pointer itself, so the driver must outlive its registration. Inserting at the
// front lets a newer driver take precedence over an older one with the same letter, as
// lv_fs_get_drv returns the first match.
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

bool lv_fs_is_ready(char letter) {
    lv_fs_drv_t* drv = lv_fs_get_drv(letter);
    if(!drv) return false;
    return drv->ready_cb ? drv->ready_cb(drv) : true;
}

// Writes one letter per registered driver, newest first, and a terminator; buf needs room for the
// number of drivers plus one.
char* lv_fs_get_letters(char* buf) {
    uint32_t i = 0;
    for(lv_fs_drv_t* d : lv_global.fs_drvs) buf[i++] = d->letter;
    buf[i] = '\0';
    return buf;
}

// Empties only the list of drivers; files still open keep their own pointer to their driver.
void lv_fs_deinit(void) { lv_global.fs_drvs.reset(); }

lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode) {
    // Cleared before anything can fail, so that after a failed open the other file calls see a
    // null drv and return LV_FS_RES_INV_PARAM.
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    file_p->cache = nullptr;
    lv_fs_res_t res;
    lv_fs_drv_t* drv = ready_drv(path, &res);
    if(!drv) return res;
    if(!drv->open_cb) return LV_FS_RES_NOT_IMP;
    void* fd = drv->open_cb(drv, real_path(path), mode);
    // Both null and -1 count as a failed open, so a driver may pass on an integer descriptor cast
    // to a pointer.
    if(fd == nullptr || fd == reinterpret_cast<void*>(-1)) return LV_FS_RES_UNKNOWN;
    file_p->drv = drv;
    file_p->file_d = fd;
    if(drv->cache_size) {
        file_p->cache = static_cast<lv_fs_file_cache_t*>(lv_malloc_zeroed(sizeof(lv_fs_file_cache_t)));
        if(!file_p->cache) {
            // The driver has already opened the file, so its handle must be given back before the
            // failure is reported.
            if(drv->close_cb) drv->close_cb(drv, fd);
            file_p->drv = nullptr;
            file_p->file_d = nullptr;
            return LV_FS_RES_OUT_OF_MEM;
        }
        // The zeroed cache would have start and end both 0, which reads as one valid byte at
        // offset 0 in a buffer that does not exist yet.
        cache_invalidate(file_p->cache);
    }
    return LV_FS_RES_OK;
}

// The cache is freed and the fields are cleared whatever close_cb returns, even when there is
// none. A second close therefore gets LV_FS_RES_INV_PARAM instead of freeing twice.
lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p) {
    if(!file_p->drv) return LV_FS_RES_INV_PARAM;
    const lv_fs_res_t res = file_p->drv->close_cb ? file_p->drv->close_cb(file_p->drv, file_p->file_d) : LV_FS_RES_NOT_IMP;
    if(file_p->cache) {
        lv_free(file_p->cache->buffer);
        lv_free(file_p->cache);
    }
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    file_p->cache = nullptr;
    return res;
}

lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br) {
    uint32_t local = 0;
    // br is optional; pointing it at a local lets the code below write the count without checks.
    if(!br) br = &local;
    *br = 0;
    if(!file_p->drv) return LV_FS_RES_INV_PARAM;
    if(!file_p->drv->read_cb) return LV_FS_RES_NOT_IMP;
    if(file_p->cache) return cached_read(file_p, static_cast<uint8_t*>(buf), btr, br);
    return file_p->drv->read_cb(file_p->drv, file_p->file_d, buf, btr, br);
}

lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    uint32_t local = 0;
    if(!bw) bw = &local;
    *bw = 0;
    if(!file_p->drv) return LV_FS_RES_INV_PARAM;
    if(!file_p->drv->write_cb) return LV_FS_RES_NOT_IMP;
    if(file_p->cache) {
        /* The driver's position follows the cache's only on demand. */
        lv_fs_file_cache_t* c = file_p->cache;
        // Cached reads leave the driver at the end of the loaded block, not at the caller's
        // position: after reading 30 bytes of a 100-byte block the driver stands at 100, and the
        // write must go to 30.
        if(file_p->drv->seek_cb) {
            const lv_fs_res_t res = file_p->drv->seek_cb(file_p->drv, file_p->file_d, c->file_position, LV_FS_SEEK_SET);
            if(res != LV_FS_RES_OK) return res;
        }
        // The block may overlap the bytes about to be written; dropping it makes the next small
        // read fetch them anew. This happens before the write, so it holds even when the write
        // fails.
        cache_invalidate(c);
        const lv_fs_res_t res = file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, bw);
        c->file_position += *bw;
        return res;
    }
    return file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, bw);
}

// With a cache, moving from the start or from the current position only changes file_position. The
// driver is moved later, by the next read or write that reaches it, and the cached block stays
// usable if the new position falls inside it.
lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence) {
    if(!file_p->drv) return LV_FS_RES_INV_PARAM;
    if(!file_p->drv->seek_cb) return LV_FS_RES_NOT_IMP;
    if(!file_p->cache) return file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, whence);
    lv_fs_file_cache_t* c = file_p->cache;
    switch(whence) {
        case LV_FS_SEEK_SET: c->file_position = pos; return LV_FS_RES_OK;
        // The unsigned addition wraps, so a negative step cast to uint32_t moves backwards.
        case LV_FS_SEEK_CUR: c->file_position += pos; return LV_FS_RES_OK;
        case LV_FS_SEEK_END: {
            // Only the driver knows where the file ends, so it seeks there and tell_cb turns that
            // into an absolute position for the cache.
            lv_fs_res_t res = file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, LV_FS_SEEK_END);
            if(res != LV_FS_RES_OK) return res;
            if(!file_p->drv->tell_cb) return LV_FS_RES_NOT_IMP;
            return file_p->drv->tell_cb(file_p->drv, file_p->file_d, &c->file_position);
        }
    }
    return LV_FS_RES_INV_PARAM;
}

lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos) {
    *pos = 0;
    if(!file_p->drv) return LV_FS_RES_INV_PARAM;
    // The driver's position may be ahead of the caller's because of block reads, so the cache's
    // position is the one to report.
    if(file_p->cache) {
        *pos = file_p->cache->file_position;
        return LV_FS_RES_OK;
    }
    if(!file_p->drv->tell_cb) return LV_FS_RES_NOT_IMP;
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* rddir_p, const char* path) {
    rddir_p->drv = nullptr;
    rddir_p->dir_d = nullptr;
    lv_fs_res_t res;
    lv_fs_drv_t* drv = ready_drv(path, &res);
    if(!drv) return res;
    if(!drv->dir_open_cb) return LV_FS_RES_NOT_IMP;
    void* dir_d = drv->dir_open_cb(drv, real_path(path));
    // The same two failure values as in lv_fs_open.
    if(dir_d == nullptr || dir_d == reinterpret_cast<void*>(-1)) return LV_FS_RES_UNKNOWN;
    rddir_p->drv = drv;
    rddir_p->dir_d = dir_d;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* rddir_p, char* fn, uint32_t fn_len) {
    if(fn_len == 0) return LV_FS_RES_INV_PARAM;
    // The name is emptied first, so the caller finds a valid string even when a check below fails.
    fn[0] = '\0';
    if(!rddir_p->drv || !rddir_p->dir_d) return LV_FS_RES_INV_PARAM;
    if(!rddir_p->drv->dir_read_cb) return LV_FS_RES_NOT_IMP;
    return rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn, fn_len);
}

lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* rddir_p) {
    if(!rddir_p->drv || !rddir_p->dir_d) return LV_FS_RES_INV_PARAM;
    if(!rddir_p->drv->dir_close_cb) return LV_FS_RES_NOT_IMP;
    const lv_fs_res_t res = rddir_p->drv->dir_close_cb(rddir_p->drv, rddir_p->dir_d);
    rddir_p->drv = nullptr;
    rddir_p->dir_d = nullptr;
    return res;
}

// Returns a pointer into fn, just after the last dot of the last path part: "a.tar.gz" gives "gz".
// The search stops at a separator, so "dir.d/file" gives an empty string and not "d/file".
const char* lv_fs_get_ext(const char* fn) {
    for(size_t i = std::strlen(fn); i > 0; i--) {
        if(fn[i - 1] == '.') return &fn[i];
        if(fn[i - 1] == '/' || fn[i - 1] == '\\') break;
    }
    return "";
}

const char* lv_fs_get_last(const char* path) {
    size_t len = std::strlen(path);
    if(len == 0) return path;
    // For example "S:/a/" gives "a/", and "S:/a/b.txt" gives "b.txt".
    len--; /* a trailing separator belongs to the last part */
    while(len > 0 && path[len - 1] != '/' && path[len - 1] != '\\') len--;
    return &path[len];
}

namespace {

/* For drivers that cannot tell a file's size: read it in growing chunks, up to the limit. */
lv_fs_res_t load_in_chunks(lv_fs_file_t* f, const char* path, uint8_t** data, uint32_t* size) {
    uint32_t cap = 0;
    uint32_t len = 0;
    uint8_t* buf = nullptr;
    for(;;) {
        if(len == cap) {
            if(cap >= LV_FS_MAX_FILE_LOAD) {
                LV_LOG_WARN("%s: more than files may take", path);
                lv_free(buf);
                return LV_FS_RES_OUT_OF_MEM;
            }
            // The buffer starts at 4096 bytes and doubles, with the limit as its cap.
            const uint32_t next = cap ? LV_MIN(cap * 2, LV_FS_MAX_FILE_LOAD) : 4096;
            auto* grown = static_cast<uint8_t*>(lv_realloc(buf, next));
            if(!grown) {
                // buf still holds the old block when growing fails, so it has to be freed here.
                lv_free(buf);
                return LV_FS_RES_OUT_OF_MEM;
            }
            buf = grown;
            cap = next;
        }
        uint32_t br = 0;
        const lv_fs_res_t res = lv_fs_read(f, buf + len, cap - len, &br);
        if(res != LV_FS_RES_OK) {
            lv_free(buf);
            return res;
        }
        // A short read does not end the loop; only a read of zero bytes counts as the end of the
        // file.
        if(br == 0) break;
        len += br;
    }
    *data = buf;
    *size = len;
    return LV_FS_RES_OK;
}

}  // namespace

// On success *data is a buffer the caller owns and frees with lv_free, also for an empty file. On
// failure *data stays null and *size 0. The size is found by seeking to the end, and the file is
// then read in one go.
lv_fs_res_t lv_fs_load_file(const char* path, uint8_t** data, uint32_t* size) {
    *data = nullptr;
    *size = 0;
    lv_fs_file_t f;
    lv_fs_res_t res = lv_fs_open(&f, path, LV_FS_MODE_RD);
    if(res != LV_FS_RES_OK) return res;
    uint32_t len = 0;
    res = lv_fs_seek(&f, 0, LV_FS_SEEK_END);
    if(res == LV_FS_RES_OK) res = lv_fs_tell(&f, &len);
    if(res == LV_FS_RES_OK) res = lv_fs_seek(&f, 0, LV_FS_SEEK_SET);
    // Without seek_cb the first lv_fs_seek returns this before moving anything, so the file can
    // still be read from front to back.
    if(res == LV_FS_RES_NOT_IMP) {
        res = load_in_chunks(&f, path, data, size);
        lv_fs_close(&f);
        return res;
    }
    if(res == LV_FS_RES_OK && len > LV_FS_MAX_FILE_LOAD) {
        LV_LOG_WARN("%s: %u bytes is more than files may take", path, static_cast<unsigned>(len));
        res = LV_FS_RES_OUT_OF_MEM;
    }
    uint8_t* buf = nullptr;
    if(res == LV_FS_RES_OK) {
        // At least one byte is asked for, so an empty file also gets a real buffer and null can
        // only mean that memory ran out.
        buf = static_cast<uint8_t*>(lv_malloc(len ? len : 1));
        if(!buf) res = LV_FS_RES_OUT_OF_MEM;
    }
    if(res == LV_FS_RES_OK) {
        uint32_t br = 0;
        res = lv_fs_read(&f, buf, len, &br);
        /* A short file is one that changed under us: an error too. */
        if(res == LV_FS_RES_OK && br != len) res = LV_FS_RES_FS_ERR;
    }
    // Success and failure both pass through here, so the file is closed once before the result is
    // looked at.
    lv_fs_close(&f);
    if(res != LV_FS_RES_OK) {
        lv_free(buf);
        return res;
    }
    *data = buf;
    *size = len;
    return LV_FS_RES_OK;
}
