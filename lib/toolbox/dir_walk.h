#pragma once

/*
 * Directory walker: lists a directory tree entry by entry, a directory before its contents,
 * optionally filtered and optionally without descending.
 *
 * It keeps one directory handle open however deep it goes and remembers only how many entries
 * it had read in each open ancestor; returning to a parent re-opens it and skips that many
 * entries. So it costs little memory, but entries added or removed in an ancestor during the
 * walk may be skipped or seen twice. The order within a directory is the file system's.
 *
 * A walker belongs to one thread at a time; its calls block on storage requests. Thread context
 * only. A NULL walker or required pointer stops the system.
 */

#include <storage.h>

#include <core/string.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DirWalk DirWalk;

typedef enum {
    /** An entry is returned. */
    DirWalkOK = 0,
    /** A storage error; dir_walk_get_error tells which. */
    DirWalkError = 1,
    /** The walk is over. */
    DirWalkLast = 2,
} DirWalkResult;

/** True reports the entry. A rejected directory is still walked into. `name` is the entry's own
 * name, valid during the call. */
typedef bool (*DirWalkFilterCb)(const char* name, FileInfo* fileinfo, void* context);

/** A walker on `storage`: recursive, no filter, not open. The caller frees it with
 * dir_walk_free. */
DirWalk* dir_walk_alloc(Storage* storage);

/** Closes the walker when it is open and frees it. */
void dir_walk_free(DirWalk* dir_walk);

/** Whether directories are walked into (true after allocation). */
void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive);

/** Only entries for which `cb` returns true are reported; NULL reports all. */
void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context);

/** Starts a walk at the directory `path`. False when it cannot be opened (see
 * dir_walk_get_error); close the walker before opening it again. */
bool dir_walk_open(DirWalk* dir_walk, const char* path);

/** The next entry: its full path ("<dir>/<name>") into `return_path` and its information into
 * `fileinfo`, each when not NULL. DirWalkLast after the last entry; DirWalkError on a storage
 * error. */
DirWalkResult dir_walk_read(DirWalk* dir_walk, VexoString* return_path, FileInfo* fileinfo);

/** The error of the walker's last storage operation. */
FS_Error dir_walk_get_error(DirWalk* dir_walk);

/** Ends the walk; the walker can be opened again. */
void dir_walk_close(DirWalk* dir_walk);

#ifdef __cplusplus
}
#endif
