#pragma once

/*
 * File systems for images and fonts: a driver per drive letter; a path is the letter, a colon and
 * the driver's own path ("C:/ext/apps_assets/x.image"). The toolkit has no driver of its own; the
 * firmware registers its storage driver. Same thread rules as objects; the driver's callbacks may
 * block on I/O.
 */

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_FS_MAX_FN_LENGTH 64
#define LV_FS_MAX_PATH_LENGTH 256

typedef enum {
    LV_FS_RES_OK = 0,
    LV_FS_RES_HW_ERR,
    LV_FS_RES_FS_ERR,
    LV_FS_RES_NOT_EX,
    LV_FS_RES_FULL,
    LV_FS_RES_LOCKED,
    LV_FS_RES_DENIED,
    LV_FS_RES_BUSY,
    LV_FS_RES_TOUT,
    LV_FS_RES_NOT_IMP,
    LV_FS_RES_OUT_OF_MEM,
    LV_FS_RES_INV_PARAM,
    LV_FS_RES_DRIVE_LETTER_NOT_SET,
    LV_FS_RES_UNKNOWN,
} lv_fs_res_t;

typedef enum {
    LV_FS_MODE_WR = 0x01,
    LV_FS_MODE_RD = 0x02,
} lv_fs_mode_t;

typedef enum {
    LV_FS_SEEK_SET = 0x00,
    LV_FS_SEEK_CUR = 0x01,
    LV_FS_SEEK_END = 0x02,
} lv_fs_whence_t;

struct lv_fs_drv_t {
    char letter;
    /* Bytes of the read cache each open file gets (0: none). */
    uint32_t cache_size;
    /* Whether the drive can be used now (NULL: always). */
    bool (*ready_cb)(lv_fs_drv_t* drv);
    /* The driver's file handle, or NULL when the file cannot be opened. */
    void* (*open_cb)(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode);
    lv_fs_res_t (*close_cb)(lv_fs_drv_t* drv, void* file_p);
    /* A short count with LV_FS_RES_OK is the end of the file; a failed read returns an error. */
    lv_fs_res_t (*read_cb)(lv_fs_drv_t* drv, void* file_p, void* buf, uint32_t btr, uint32_t* br);
    lv_fs_res_t (*write_cb)(lv_fs_drv_t* drv, void* file_p, const void* buf, uint32_t btw, uint32_t* bw);
    lv_fs_res_t (*seek_cb)(lv_fs_drv_t* drv, void* file_p, uint32_t pos, lv_fs_whence_t whence);
    lv_fs_res_t (*tell_cb)(lv_fs_drv_t* drv, void* file_p, uint32_t* pos_p);
    void* (*dir_open_cb)(lv_fs_drv_t* drv, const char* path);
    /* The next entry's name into fn (directories start with '/'); "" at the end. */
    lv_fs_res_t (*dir_read_cb)(lv_fs_drv_t* drv, void* rddir_p, char* fn, uint32_t fn_len);
    lv_fs_res_t (*dir_close_cb)(lv_fs_drv_t* drv, void* rddir_p);
    void* user_data;
};

typedef struct {
    uint32_t start;
    uint32_t end;
    uint32_t file_position;
    void* buffer;
} lv_fs_file_cache_t;

typedef struct {
    void* file_d;
    lv_fs_drv_t* drv;
    lv_fs_file_cache_t* cache;
} lv_fs_file_t;

typedef struct {
    void* dir_d;
    lv_fs_drv_t* drv;
} lv_fs_dir_t;

/* Zeroes the driver record. */
void lv_fs_drv_init(lv_fs_drv_t* drv);
/* Registers the driver (the caller keeps it alive until lv_deinit()); a later driver with the
 * same letter is found first. */
void lv_fs_drv_register(lv_fs_drv_t* drv);
lv_fs_drv_t* lv_fs_get_drv(char letter);
bool lv_fs_is_ready(char letter);
/* The letters of the registered drivers, as a string. */
char* lv_fs_get_letters(char* buf);

/* LV_FS_RES_NOT_EX when no driver has the path's letter or the driver cannot open the file. */
lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode);
lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p);
lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br);
lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw);
lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence);
lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos);
lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* rddir_p, const char* path);
/* The next entry's name into fn (fn_len bytes with the terminator); "" at the end. */
lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* rddir_p, char* fn, uint32_t fn_len);
lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* rddir_p);

/* The extension after the last '.', or "". */
const char* lv_fs_get_ext(const char* fn);
/* The last part of a path. */
const char* lv_fs_get_last(const char* path);

#ifdef __cplusplus
}
#endif
