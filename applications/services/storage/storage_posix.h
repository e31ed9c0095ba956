#pragma once

/*
 * Standard file calls on the card: the runtime library's low-level calls (_open, _close, _read,
 * _write, _lseek, _fstat, _isatty) served by the storage client, with small descriptors mapped to
 * File handles, and a C stream (FILE*) over them for library code that reads files through
 * fopen-style calls.
 *
 * The host's C library never routes its own fopen through these calls, so library code that
 * wants a card file as a stream asks storage_posix_fopen for one; fread, fwrite, fseek, ftell,
 * fflush and fclose then work on it as on any stream.
 *
 * What it does not do: directories, the standard streams (descriptors 0, 1 and 2 are card files
 * here like any other), permissions (`mode` is ignored), positions beyond 2 GiB.
 *
 * The bridge exists once: the storage service sets it up at the end of its start-up. Any thread
 * may use it (never an interrupt); the descriptor table is shared by all of them and guarded by
 * a lock held only around table updates, so one thread waiting in an open never holds up the
 * others. A descriptor is used by one thread at a time, like the File behind it. Every call
 * blocks while the storage service serves it; _open also waits, without a time limit, while the
 * path is open elsewhere in a conflicting mode (storage.h). A descriptor that is not open stops
 * the system.
 *
 * Failures return -1 and set errno (ENOENT, EEXIST, EACCES, EINVAL, EBUSY, EIO).
 */

#include <stddef.h>
#include <stdio.h>
#include <sys/stat.h>

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Creates the bridge over `storage`. Called once, by the storage service; a second call stops
 * the system. */
void storage_posix_api_init(Storage* storage);

/** Opens a card path with the host's O_ flags (<fcntl.h>): O_RDONLY, O_WRONLY or O_RDWR, with
 * O_CREAT, O_EXCL, O_TRUNC and O_APPEND. Returns the lowest free descriptor (from 0, at most
 * 65535 open at once), or -1. `mode` is ignored. */
int _open(const char* path, int flags, int mode);
/** Closes the file and frees its descriptor; 0. */
int _close(int fd);
/** Reads up to `count` bytes; the count read, 0 at the end of the file, -1 when the card
 * reports an error (a file open for writing only, a card fault). */
int _read(int fd, void* buffer, int count);
/** Writes `count` bytes; the count written (short when the card is full), -1 on an error. */
int _write(int fd, const void* buffer, int count);
/** Moves to `offset` from the start (SEEK_SET), the current position (SEEK_CUR) or the end
 * (SEEK_END); any other `whence` counts from the start with offset 0. Returns the new position,
 * or -1 (position unchanged) for a target below 0 or above 2 GiB, or when the seek failed. Past
 * the end, a file open for writing grows, one open for reading stops at its end (the result is
 * the target asked for). */
int _lseek(int fd, int offset, int whence);
/** A regular file (st_mode S_IFREG) of the file's size; everything else 0. Returns 0. */
int _fstat(int fd, struct stat* st);
/** 0: a card file is never a terminal. */
int _isatty(int fd);

/** A stream over a card file, opened with an fopen `mode` ("r", "w", "a", each with "+", "b" and,
 * after "w" or "a", "x"; other letters are ignored as the C library does). NULL with errno set when
 * the file cannot be opened or `mode` does not begin with r, w or a. fclose closes the card file
 * and frees its descriptor. */
FILE* storage_posix_fopen(const char* path, const char* mode);

#ifdef __cplusplus
}
#endif
