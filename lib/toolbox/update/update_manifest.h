#pragma once

/*
 * The update manifest: the small JSON file ("update.json") that describes an unpacked update
 * bundle, naming the update-stage image and the other parts of the update and carrying the
 * stage's CRC-32, the hardware target and the co-processor security flags it needs.
 *
 * Reading only; every key is read on its own, and a key that is missing or of another type
 * leaves its field 0 or empty. Numbers become unsigned 32-bit values by truncation; a negative
 * number, or one above 4294967295, gives 0 ("target" keeps the low byte of a number that fits).
 *
 * Reentrant; a manifest belongs to one thread. Memory from the system heap. Works before the
 * kernel runs (the update-stage loader parses from memory). NULL pointers stop the system.
 */

#include <storage.h>

#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Largest manifest file updater_manifest_init_from_file reads. */
#define UPDATE_MANIFEST_MAX_SIZE 10240u

typedef struct UpdateManifest UpdateManifest;

typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    /** The co-processor's firmware. */
    UpdateManifestPath917 = 2,
    /** The co-processor's radio stack. */
    UpdateManifestPath917Radio = 3,
    /** The main firmware image. */
    UpdateManifestPathDfu = 4,
} UpdateManifestPath;

/** An empty manifest (numbers 0, paths and name empty); the caller frees it. */
UpdateManifest* updater_manifest_alloc(void);
void updater_manifest_free(UpdateManifest* manifest);

/** Reads the keys from `size` bytes of JSON text (no terminator needed). False when the text does
 * not parse as a JSON object; the fields are then left as they were. */
bool updater_manifest_init_from_memory(UpdateManifest* manifest, const char* json, size_t size);
/** Reads the whole of an open file (1 to UPDATE_MANIFEST_MAX_SIZE bytes) and parses it. False for
 * an empty or larger file, a short read or text that does not parse. Blocks on storage. */
bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file);

/** Makes each path that is not empty `prefix` + "/" + path, white space and slashes around the
 * path and trailing slashes of the prefix removed. The update name stays as it is. */
void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix);

uint32_t updater_manifest_get_version(const UpdateManifest* manifest);
uint8_t updater_manifest_get_target(const UpdateManifest* manifest);
uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest);
uint32_t updater_manifest_get_security_flags(const UpdateManifest* manifest);
/** The path field, owned by the manifest; NULL for an unknown selector. */
const VexoString* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path);

#ifdef __cplusplus
}
#endif
