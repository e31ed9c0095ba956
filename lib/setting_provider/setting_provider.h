#pragma once

/*
 * The setting provider: one owner's typed settings in one JSON file on the card.
 *
 * The owner describes its settings once, as a constant tree of SettingProviderSetting descriptors
 * that point into a plain structure by field offsets. Loading fills the structure from the file,
 * validating every value and repairing what is missing or invalid with its descriptor's default
 * (and then rewriting the file); saving rebuilds the whole file from the structure; resetting
 * writes the defaults; files written by older versions of the owner are upgraded through a chain
 * of migrations. The file is {"version": N, "values": {...}}.
 *
 * A provider lives for one operation (allocate, load or save or reset, free) and holds no file
 * between operations. Files are rewritten atomically (toolbox/json_file.h), and a file larger
 * than JSON_FILE_MAX_SIZE is not read: the owner gets its defaults and the file is left as it is
 * until the owner saves.
 *
 * What it does not do: no locking, no change notification. Two providers on one file in different
 * threads are not coordinated; owners serialize their own access.
 *
 * Threads: a provider is used by one thread; never an interrupt. Every operation blocks on
 * storage requests. A "/data" path resolves to the calling thread's application folder.
 * Programming errors (NULL descriptor or interface, bad type, unnamed scalar, missing required
 * callback or default, a default its own check refuses) stop the system.
 */

#include <core/string.h>

#include <cjson/cJSON.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SettingProvider SettingProvider;
typedef struct SettingProviderSetting SettingProviderSetting;

/** Type of a descriptor; one byte, one of the constants below. */
typedef uint8_t SettingProviderSettingType;
enum {
    SettingProviderSettingTypeBool = 0,
    SettingProviderSettingTypeInt = 1,
    SettingProviderSettingTypeFloat = 2,
    SettingProviderSettingTypeString = 3,
    SettingProviderSettingTypeCustom = 4,
    SettingProviderSettingTypeEnum = 5,
    SettingProviderSettingTypeUnion = 6,
    SettingProviderSettingTypeStruct = 7,
    SettingProviderSettingTypeRaw = 8,
    SettingProviderSettingTypesCount = 9,
};

/** A setting: its JSON key, its type's interface record, the owner's context for callbacks, and
 * its offset in the enclosing structure. `name` may be NULL only for a struct or a union, whose
 * members then live in the enclosing object. */
struct SettingProviderSetting {
    const char* name;
    const void* interface;
    const void* context;
    size_t field_offset;
    SettingProviderSettingType type;
};

/** Value: bool; JSON true or false. */
typedef struct {
    bool default_value;
} SettingProviderBoolInterface;

/** Value: int32; JSON number. The callback may be NULL (everything valid). */
typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, int32_t value);
    int32_t default_value;
} SettingProviderIntInterface;

/** Value: 32-bit float; JSON number. */
typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, float value);
    float default_value;
} SettingProviderFloatInterface;

/** Value: a char array of `max_size` bytes, terminated; JSON string shorter than `max_size`. */
typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const char* value);
    const char* default_value;
    size_t max_size;
} SettingProviderStringInterface;

/** Value: `default_value_size` bytes of any layout; JSON string made by the serializer. */
typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const void* value);
    bool (*serialize_callback)(const SettingProviderSetting* setting, const void* value, VexoString* out);
    bool (*deserialize_callback)(const SettingProviderSetting* setting, const char* text, void* value);
    const void* default_value;
    size_t default_value_size;
} SettingProviderCustomInterface;

/** Value: an unsigned index of `type_size` (1 to 4) bytes into `string_map`; JSON string, the
 * map entry (compared exactly). `default_value` points at the default index, of `type_size`
 * bytes. */
typedef struct {
    const char* const* string_map;
    int32_t string_map_length;
    size_t type_size;
    const void* default_value;
} SettingProviderEnumInterface;

/** Value: the tag (an Enum setting, offset relative to the union's value) and one variant per
 * tag value (`inner_settings[tag]`); JSON object holding the tag's and the variant's keys. */
typedef struct {
    const SettingProviderSetting* tag_setting;
    const SettingProviderSetting* inner_settings;
} SettingProviderUnionInterface;

/** Value: a structure; JSON object of the members in descriptor order. The callback checks the
 * whole value after the members and may be NULL. */
typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const void* value);
    const SettingProviderSetting* inner_settings;
    size_t inner_settings_count;
} SettingProviderStructInterface;

/** As Custom, but the callbacks fill and read a JSON object of the setting's own. */
typedef struct {
    bool (*is_valid_callback)(const SettingProviderSetting* setting, const void* value);
    bool (*serialize_callback)(const SettingProviderSetting* setting, const void* value, cJSON* object);
    bool (*deserialize_callback)(const SettingProviderSetting* setting, const cJSON* item, void* value);
    const void* default_value;
    size_t default_value_size;
} SettingProviderRawInterface;

/** Upgrades a file of version `target_version` - 1 to `target_version`. The callback works on
 * the held document through the same provider: setting_provider_load with the old tree reads the
 * held values, setting_provider_save with the new tree replaces them. False: the file cannot be
 * used (defaults are written). */
typedef struct {
    int32_t target_version;
    bool (*migrate_callback)(SettingProvider* provider);
} SettingProviderMigration;

/** A provider for `file_path`, written at `settings_version` (at least 1), with `migrations`
 * (NULL only with a count of 0). Opens the storage record and makes sure the calling thread's
 * application folder exists; touches no file. Blocks on storage. */
SettingProvider* setting_provider_alloc(
    const char* file_path, int settings_version, const SettingProviderMigration* migrations, size_t migrations_count);

/** Closes the storage record and frees the provider. Never touches the file. */
void setting_provider_free(SettingProvider* provider);

/** Fills `value` from the file, repairing what is missing or invalid with defaults; the
 * structure is complete in every case. A missing, unreadable or wrongly laid out file, a newer
 * stored version or a failing migration give all defaults. Returns false only when the file had
 * to be rewritten and writing failed. */
bool setting_provider_load(SettingProvider* provider, const SettingProviderSetting* setting, void* value);

/** Rebuilds the file from `value`; keys the tree does not describe disappear. False when a value
 * is refused (the file is untouched) or writing fails. */
bool setting_provider_save(SettingProvider* provider, const SettingProviderSetting* setting, const void* value);

/** Writes the tree's defaults to the file and, when `value` is not NULL, into the structure.
 * Returns the write's result. */
bool setting_provider_reset(SettingProvider* provider, const SettingProviderSetting* setting, void* value);

#ifdef __cplusplus
}
#endif
