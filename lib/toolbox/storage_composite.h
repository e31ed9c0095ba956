#pragma once

/*
 * Composite storage operations, built on the storage client's primitives on the caller's
 * thread: recursive removal, copy, rename, merge, migrate and the choice of a free file name.
 *
 * None of them is atomic: each is a sequence of storage requests, and a failure part-way leaves
 * what was done so far (a partial copy, a half-merged tree). The card has no rename, so rename
 * is a copy followed by a removal. A directory is never copied, renamed or merged into itself
 * or its own subtree (FSE_INVALID_NAME), as that would never end.
 *
 * Threads: any thread, never an interrupt. Every call blocks until its requests are served,
 * and an open of a path another thread holds waits until that thread closes it. NULL pointers
 * stop the system.
 */

#include <storage.h>

#include <core/string.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Removes a file or a whole directory tree. True when `path` is gone afterwards (also when it
 * never existed). */
bool storage_simply_remove_recursive(Storage* storage, const char* path);

/**
 * Copies a file or a directory tree to `new_path`, which must not exist: FSE_EXIST when it does
 * (also when it names the source). Returns the stat error of a missing source, else the first
 * error met.
 */
FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path);

/**
 * Moves a file or a directory tree: a copy, then removal of the source. FSE_INVALID_NAME for a
 * missing source, for a directory onto an existing file, onto itself or into its own subtree.
 * A file onto itself is FSE_OK and nothing changes; an existing destination file is replaced.
 * FSE_INTERNAL when the copy succeeded but the source could not be removed.
 */
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path);

/**
 * Merges `old_path` into `new_path`, keeping both versions of clashing files: a file that
 * exists at its target is copied under the next free name ("file.ext" -> "file1.ext",
 * "file2.ext"...). Directories are merged entry by entry. The source stays. FSE_INVALID_NAME
 * onto itself (in any spelling) or into its own subtree.
 */
FS_Error storage_common_merge(Storage* storage, const char* old_path, const char* new_path);

/** Merges `source` into `dest` and then removes `source`. FSE_OK when `source` does not exist. */
FS_Error storage_common_migrate(Storage* storage, const char* source, const char* dest);

/**
 * A file name in `dirname` that is free: `filename` itself when "<dirname>/<filename><ext>" does
 * not exist, else `filename` followed by the first number N from 1 for which
 * "<dirname>/<filename><N><ext>" does not exist. The result, without the extension, goes to
 * `nextfilename`. When `max_len` is not greater than the length of `filename` the result is
 * `filename` alone, taken or not.
 */
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, VexoString* nextfilename, uint8_t max_len);

#ifdef __cplusplus
}
#endif
