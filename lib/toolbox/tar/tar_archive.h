#pragma once

/*
 * Tar archives on the card: unpacking an archive into a directory (with an optional per-entry
 * filter and a name converter) and building an archive from a directory tree. Archives are
 * plain POSIX ustar, gzip-compressed or heatshrink-compressed tar ("HSDS", a version byte, the
 * window and look-ahead sizes as base-2 logarithms, then the compressed stream); opened in
 * automatic mode, an archive is recognised by its first bytes.
 *
 * Unpacking extracts regular files and directories only; it never writes outside the
 * destination (an entry with a ".." component is skipped with a warning), never over the
 * archive it reads, and fails at the first directory or file that cannot be written whole (a
 * file cut short by a full partition is removed). Archiving writes ustar headers; a name longer
 * than the format holds (255 bytes, split at a '/') fails the add instead of being cut.
 *
 * What it does not do: compress, append to an existing archive, keep owners, modes or times.
 *
 * An archive belongs to one thread; every call that touches the card blocks until the storage
 * service answers. Misuse (NULL handles, a second open, writing calls on an archive opened for
 * reading) stops the system. Log tag "TarArch".
 */

#include <storage.h>

#include <core/string.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
    TarOpenModeReadGzip = 'g',
    TarOpenModeReadAuto = 'a',
} TarOpenMode;

typedef struct TarArchive TarArchive;

/** Called for every entry while unpacking, on the unpacking thread; false skips the entry.
 * `name` is the entry's name in the archive, valid during the call. */
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);

/** May rewrite a file entry's name in place before it is joined to the destination. */
typedef void (*TarArchiveNameConverter)(VexoString* name);

/** An archive handle on `storage` with its own File and no filter; the caller owns it. */
TarArchive* tar_archive_alloc(Storage* storage);

/**
 * Opens `path`: 'r', 'g' and 'h' read an existing plain, gzip or heatshrink archive, 'a' reads
 * whichever of the three the file's first bytes show (anything else is taken as plain tar, with
 * a warning), 'w' creates or truncates `path` for writing. False for another letter, a file that
 * cannot be opened, a heatshrink file whose header is short, not "HSDS" or names a window or
 * look-ahead out of range, or a decoder that cannot start; the file is then closed again.
 */
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);

/** Closes the archive when it is open (its decoder and file too) and frees the handle. An archive
 * being written must have been finished with tar_archive_finalize first. */
void tar_archive_free(TarArchive* archive);

/** The filter tar_archive_unpack_to asks about every entry (NULL: none). */
void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);

/** Entries of the archive: all of them, or with `no_special` only regular files and directories;
 * -1 when the archive cannot be read to its end. */
int32_t tar_archive_get_entries_count(TarArchive* archive, bool no_special);

/**
 * Extracts every entry the filter lets through into `destination` (created with its parents
 * when missing): directories, and regular files, whose names `converter` (may be NULL) may
 * rewrite first. Other entry types are skipped with a warning. True when the whole archive was
 * read and every extracted entry was written whole; a compressed archive must also end whole
 * (gzip: its checksum holds).
 */
bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter);

/**
 * The card space an unpack would take at most, without writing anything: every directory and
 * regular file it would extract (the filter not asked), each file in whole clusters of
 * `cluster_bytes`, each folder a cluster, and each entry its directory record. The walk stops as
 * soon as the count passes `limit`, so an archive that declares more than that is read no further
 * than the header that says so. False, `size` unset, when the archive cannot be read that far.
 */
bool tar_archive_get_unpack_size(TarArchive* archive, uint32_t cluster_bytes, uint64_t limit, uint64_t* size);

/**
 * Writing. tar_archive_add_dir archives the tree below `fs_full_path` with names relative to it,
 * each led by `path_prefix` and '/' unless the prefix is empty; it skips the archive itself. The
 * element calls write one directory entry, or one file entry as a header with its size, data
 * blocks that add up to exactly that size, and the finalize that pads it. tar_archive_finalize
 * ends the archive. Each returns true on success.
 */
bool tar_archive_add_dir(TarArchive* archive, const char* fs_full_path, const char* path_prefix);
bool tar_archive_add_file(TarArchive* archive, const char* fs_file_path, const char* archive_fname, int32_t file_size);
bool tar_archive_dir_add_element(TarArchive* archive, const char* dirpath);
bool tar_archive_file_add_header(TarArchive* archive, const char* path, int32_t data_len);
bool tar_archive_file_add_data_block(TarArchive* archive, const uint8_t* block, int32_t len);
bool tar_archive_file_finalize(TarArchive* archive);
bool tar_archive_finalize(TarArchive* archive);

#ifdef __cplusplus
}
#endif
