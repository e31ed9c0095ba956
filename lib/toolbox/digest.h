#pragma once

/*
 * MD5 and SHA-256 of files on the card, as raw bytes or as lower-case hex text (for the storage
 * command line and the update bundle check).
 *
 * The file is opened, read from start to end and closed again by the call; the handle must be
 * closed before and is closed after. A read error ends the digest early and the call returns
 * false; the digest bytes are then meaningless.
 *
 * Threads: any thread, never an interrupt; each call blocks on storage requests for as long as
 * the file takes to read. One heap buffer per call: 512 bytes for MD5, 32 KiB for SHA-256.
 * NULL pointers (except `file_error`) stop the system.
 */

#include <storage.h>

#include <core/string.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MD5_DIGEST_BYTES 16
#define SHA256_DIGEST_BYTES 32

/** `output` = the MD5 of the file at `path`. `file_error` (may be NULL) receives the error of the
 * open or of the last read. */
bool md5_calc_file(File* file, const char* path, uint8_t output[MD5_DIGEST_BYTES], FS_Error* file_error);

/** The same, as 32 hex digits in `output` (left as it was on failure). */
bool md5_string_calc_file(File* file, const char* path, VexoString* output, FS_Error* file_error);

/** `output` = the SHA-256 of the file at `path`. `file_error` as md5_calc_file. */
bool sha256_calc_file(File* file, const char* path, uint8_t output[SHA256_DIGEST_BYTES], FS_Error* file_error);

/** The same, as 64 hex digits in `output` (left as it was on failure). */
bool sha256_string_calc_file(File* file, const char* path, VexoString* output, FS_Error* file_error);

#ifdef __cplusplus
}
#endif
