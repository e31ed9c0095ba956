// The value types: bool, int, float, string, custom, enum and raw.

#include "setting_provider_i.h"

#include <toolbox/json_file.h>

#include <core/check.h>
#include <core/log.h>

#include <cstring>

// Converts single values between a setting's field in memory and its JSON member, with four
// operations for each type. Each load checks the JSON type first and then the value, and reports
// Failure so that the dispatcher can call the matching reset. Each reset writes the default into
// the JSON and, when value is not null, into the field as well. Saves refuse a bad value before
// they touch the parent, so the stored member survives. Custom and raw leave the conversion to
// callbacks in the descriptor, and enums are stored by name.
template <typename Interface> static const Interface* interface_of(const SettingProviderSetting* setting) {
    return static_cast<const Interface*>(setting->interface);
}

// ---- Bool ------------------------------------------------------------------------------------

bool setting_provider_internal_validate_type_bool(const SettingProviderSetting*, const void*) {
    // Bools have no validity callback, so there is nothing that could be refused.
    return true;
}

bool setting_provider_internal_save_type_bool(cJSON* parent, const SettingProviderSetting* setting, const void* value) {
    setting_provider_internal_put(parent, setting->name, cJSON_CreateBool(*static_cast<const bool*>(value)));
    return true;
}

SettingLoadResult setting_provider_internal_load_type_bool(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, setting->name);
    // cJSON_IsBool is false for a null item too, so a missing member takes the same path as one of
    // the wrong type. The field is not changed in either case.
    if(!cJSON_IsBool(item)) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Failed to load \"%s\" as bool.", setting->name);
        return SettingLoadResultFailure;
    }
    *static_cast<bool*>(value) = cJSON_IsTrue(item);
    return SettingLoadResultOk;
}

void setting_provider_internal_reset_type_bool(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const bool fallback = interface_of<SettingProviderBoolInterface>(setting)->default_value;
    VEXO_LOG_T(SETTING_PROVIDER_TAG, "Loading default for \"%s\" bool: \"%s\"...", setting->name, fallback ? "true" : "false");
    setting_provider_internal_put(parent, setting->name, cJSON_CreateBool(fallback));
    // With a null value only the JSON receives the default.
    if(value != nullptr) {
        *static_cast<bool*>(value) = fallback;
    }
}

// ---- Int -------------------------------------------------------------------------------------

static bool int_accepts(const SettingProviderSetting* setting, int32_t value) {
    const auto* interface = interface_of<SettingProviderIntInterface>(setting);
    // Without a callback the full int32_t range is accepted.
    return interface->is_valid_callback == nullptr || interface->is_valid_callback(setting, value);
}

bool setting_provider_internal_validate_type_int(const SettingProviderSetting* setting, const void* value) {
    return int_accepts(setting, *static_cast<const int32_t*>(value));
}

bool setting_provider_internal_save_type_int(cJSON* parent, const SettingProviderSetting* setting, const void* value) {
    const int32_t number = *static_cast<const int32_t*>(value);
    // Checked before the put, so a refused number leaves the stored one in place.
    if(!int_accepts(setting, number)) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Invalid \"%s\" int save attempt with value: \"%d\".", setting->name, static_cast<int>(number));
        return false;
    }
    // A cJSON number is a double, which holds any int32_t exactly.
    setting_provider_internal_put(parent, setting->name, cJSON_CreateNumber(number));
    return true;
}

SettingLoadResult setting_provider_internal_load_type_int(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, setting->name);
    if(!cJSON_IsNumber(item)) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Failed to load \"%s\" as int.", setting->name);
        return SettingLoadResultFailure;
    }
    const int32_t number = json_file_number_to_int32(item->valuedouble);
    // The callback judges the converted number, the one that would reach the field, and the field
    // is written only after it agrees.
    if(!int_accepts(setting, number)) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Invalid \"%s\" int value: \"%d\".", setting->name, static_cast<int>(number));
        return SettingLoadResultFailure;
    }
    *static_cast<int32_t*>(value) = number;
    return SettingLoadResultOk;
}

void setting_provider_internal_reset_type_int(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const int32_t fallback = interface_of<SettingProviderIntInterface>(setting)->default_value;
    // A default has to pass its own callback. Otherwise the reset would store a number that the
    // next load refuses again.
    vexo_check(int_accepts(setting, fallback));
    VEXO_LOG_T(SETTING_PROVIDER_TAG, "Loading default for \"%s\" int: \"%d\"...", setting->name, static_cast<int>(fallback));
    setting_provider_internal_put(parent, setting->name, cJSON_CreateNumber(fallback));
    if(value != nullptr) {
        *static_cast<int32_t*>(value) = fallback;
    }
}

// ---- Float -----------------------------------------------------------------------------------

static bool float_accepts(const SettingProviderSetting* setting, float value) {
    const auto* interface = interface_of<SettingProviderFloatInterface>(setting);
    // As with ints, a missing callback accepts any number.
    return interface->is_valid_callback == nullptr || interface->is_valid_callback(setting, value);
}

bool setting_provider_internal_validate_type_float(const SettingProviderSetting* setting, const void* value) {
    return float_accepts(setting, *static_cast<const float*>(value));
}

bool setting_provider_internal_save_type_float(cJSON* parent, const SettingProviderSetting* setting, const void* value) {
    const float number = *static_cast<const float*>(value);
    if(!float_accepts(setting, number)) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Invalid \"%s\" float save attempt with value: \"%.2f\".", setting->name, static_cast<double>(number));
        return false;
    }
    // Widening a float to double is exact, so the stored number can have more digits than
    // expected: 0.1f becomes about 0.100000001490116. Narrowing it again gives the same float.
    setting_provider_internal_put(parent, setting->name, cJSON_CreateNumber(number));
    return true;
}

SettingLoadResult setting_provider_internal_load_type_float(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, setting->name);
    if(!cJSON_IsNumber(item)) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Failed to load \"%s\" as float.", setting->name);
        return SettingLoadResultFailure;
    }
    // Narrowed before the check, so the callback sees the rounded value that the field will hold
    // and not the double from the file.
    const auto number = static_cast<float>(item->valuedouble);
    if(!float_accepts(setting, number)) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Invalid \"%s\" float value: \"%.2f\".", setting->name, static_cast<double>(number));
        return SettingLoadResultFailure;
    }
    *static_cast<float*>(value) = number;
    return SettingLoadResultOk;
}

void setting_provider_internal_reset_type_float(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const float fallback = interface_of<SettingProviderFloatInterface>(setting)->default_value;
    // Same rule as for ints: the default must be a number that load would accept.
    vexo_check(float_accepts(setting, fallback));
    VEXO_LOG_T(SETTING_PROVIDER_TAG, "Loading default for \"%s\" float: \"%.2f\"...", setting->name, static_cast<double>(fallback));
    setting_provider_internal_put(parent, setting->name, cJSON_CreateNumber(fallback));
    if(value != nullptr) {
        *static_cast<float*>(value) = fallback;
    }
}

// ---- String ----------------------------------------------------------------------------------

// Strings hold secrets (the cloud link's token, passwords): a rejected or repaired one is logged
// by its key and length, never by its text, since the log reaches the log port and every "log"
// session.

// The limit counts the terminator: a text of max_size characters does not fit.
static bool string_accepts(const SettingProviderSetting* setting, const char* text) {
    const auto* interface = interface_of<SettingProviderStringInterface>(setting);
    // With max_size 8, a text of 7 characters fits and one of 8 does not. The length is tested
    // first, so the callback is given only texts that fit. strlen needs a terminated text, which
    // callers have to ensure.
    return std::strlen(text) < interface->max_size &&
           (interface->is_valid_callback == nullptr || interface->is_valid_callback(setting, text));
}

// memchr has to come before string_accepts, whose strlen would run past an array without a
// terminator. With max_size 4, the bytes of "abc" and its terminator pass, while four letters in a
// row are refused without calling strlen.
bool setting_provider_internal_validate_type_string(const SettingProviderSetting* setting, const void* value) {
    const auto* interface = interface_of<SettingProviderStringInterface>(setting);
    const auto* text = static_cast<const char*>(value);
    // An array that is not terminated within its size is as invalid as a text that is too long.
    return std::memchr(text, '\0', interface->max_size) != nullptr && string_accepts(setting, text);
}

bool setting_provider_internal_save_type_string(cJSON* parent, const SettingProviderSetting* setting, const void* value) {
    const auto* text = static_cast<const char*>(value);
    if(!setting_provider_internal_validate_type_string(setting, value)) {
        const auto* interface = interface_of<SettingProviderStringInterface>(setting);
        // The refused array may have no terminator, so the length is measured with strnlen and is
        // at most max_size.
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Invalid \"%s\" string save attempt, length: %zu.", setting->name,
                   strnlen(text, interface->max_size));
        return false;
    }
    // cJSON_CreateString makes its own copy, so the JSON does not depend on the field afterwards.
    setting_provider_internal_put(parent, setting->name, cJSON_CreateString(text));
    return true;
}

SettingLoadResult setting_provider_internal_load_type_string(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, setting->name);
    if(!cJSON_IsString(item)) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Failed to load \"%s\" as string.", setting->name);
        return SettingLoadResultFailure;
    }
    // Strings from cJSON are terminated, so the memchr test used for fields is not needed here.
    if(!string_accepts(setting, item->valuestring)) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Invalid \"%s\" string value, length: %zu.", setting->name,
                   std::strlen(item->valuestring));
        return SettingLoadResultFailure;
    }
    // The added 1 copies the terminator, so "abc" writes 4 bytes. Since the length is below
    // max_size, at most max_size bytes are written, and the field must be at least that large.
    // Bytes after the terminator keep their old contents.
    std::memcpy(value, item->valuestring, std::strlen(item->valuestring) + 1);
    return SettingLoadResultOk;
}

void setting_provider_internal_reset_type_string(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const char* fallback = interface_of<SettingProviderStringInterface>(setting)->default_value;
    // The null test has to come first because string_accepts measures the text.
    vexo_check(fallback != nullptr && string_accepts(setting, fallback));
    VEXO_LOG_T(SETTING_PROVIDER_TAG, "Loading default for \"%s\" string, length: %zu...", setting->name,
               std::strlen(fallback));
    setting_provider_internal_put(parent, setting->name, cJSON_CreateString(fallback));
    if(value != nullptr) {
        // The check above bounds this copy to max_size bytes, terminator included.
        std::memcpy(value, fallback, std::strlen(fallback) + 1);
    }
}

// ---- Custom ----------------------------------------------------------------------------------

static const SettingProviderCustomInterface* custom_interface(const SettingProviderSetting* setting) {
    const auto* interface = interface_of<SettingProviderCustomInterface>(setting);
    // Both conversions are mandatory, unlike is_valid_callback, which may be null.
    vexo_check(interface->serialize_callback != nullptr && interface->deserialize_callback != nullptr);
    // Reset copies default_value_size bytes from default_value, so a size of zero would leave the
    // field without its default.
    vexo_check(interface->default_value != nullptr && interface->default_value_size != 0);
    return interface;
}

bool setting_provider_internal_validate_type_custom(const SettingProviderSetting* setting, const void* value) {
    const auto* interface = custom_interface(setting);
    // Only validate asks this callback. Save and load rely on the serializer and the deserializer
    // to refuse a bad value.
    return interface->is_valid_callback == nullptr || interface->is_valid_callback(setting, value);
}

// The serialized text of `value` in the setting's member; false when the serializer refuses.
static bool custom_put(cJSON* parent, const SettingProviderSetting* setting, const void* value) {
    VexoString* text = vexo_string_alloc();
    // The result is kept in a local so that the text is freed on both paths. When the serializer
    // refuses, the member in parent stays as it was.
    const bool serialized = custom_interface(setting)->serialize_callback(setting, value, text);
    if(serialized) {
        // cJSON copies the characters, which is why the string can be freed right after.
        setting_provider_internal_put(parent, setting->name, cJSON_CreateString(vexo_string_get_cstr(text)));
    }
    vexo_string_free(text);
    return serialized;
}

bool setting_provider_internal_save_type_custom(cJSON* parent, const SettingProviderSetting* setting, const void* value) {
    if(!custom_put(parent, setting, value)) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Invalid \"%s\" custom value save attempt.", setting->name);
        return false;
    }
    return true;
}

SettingLoadResult setting_provider_internal_load_type_custom(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, setting->name);
    if(!cJSON_IsString(item)) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Failed to load \"%s\" as custom.", setting->name);
        return SettingLoadResultFailure;
    }
    // The deserializer works directly on the field and may have changed part of it before
    // refusing. The reset that follows a Failure then copies the default over it.
    if(!custom_interface(setting)->deserialize_callback(setting, item->valuestring, value)) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Invalid \"%s\" custom value.", setting->name);
        return SettingLoadResultFailure;
    }
    return SettingLoadResultOk;
}

void setting_provider_internal_reset_type_custom(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const auto* interface = custom_interface(setting);
    // The default goes through the same serializer as any other value, so the descriptor must
    // supply one that the serializer accepts.
    vexo_check(custom_put(parent, setting, interface->default_value));
    // Read back from the JSON because custom_put has already freed its text. The member exists and
    // is a string, since the put succeeded.
    const cJSON* written = cJSON_GetObjectItemCaseSensitive(parent, setting->name);
    VEXO_LOG_T(SETTING_PROVIDER_TAG, "Loading default for \"%s\" custom: \"%s\"...", setting->name, written->valuestring);
    if(value != nullptr) {
        // This is a bytewise copy, so the type has to tolerate one: a pointer inside the default
        // would be shared with the field.
        std::memcpy(value, interface->default_value, interface->default_value_size);
    }
}

// ---- Enum ------------------------------------------------------------------------------------

static const SettingProviderEnumInterface* enum_interface(const SettingProviderSetting* setting) {
    const auto* interface = interface_of<SettingProviderEnumInterface>(setting);
    // At least one name is needed, or no index could be valid, not even the default.
    vexo_check(interface->string_map != nullptr && interface->string_map_length >= 1);
    // The index passes through a uint32_t, so a wider field would overrun it in the copies below.
    vexo_check(interface->type_size >= 1 && interface->type_size <= 4);
    vexo_check(interface->default_value != nullptr);
    return interface;
}

// The index held in `type_size` bytes (little-endian, as the device stores it).
static uint32_t enum_read(const SettingProviderEnumInterface* interface, const void* value) {
    // The bytes that are not copied must be zero. A one-byte field holding 5 reads as 5, and one
    // holding -1 reads as 255, which a map of three names refuses.
    uint32_t index = 0;
    std::memcpy(&index, value, interface->type_size);
    return index;
}

static void enum_write(const SettingProviderEnumInterface* interface, void* value, uint32_t index) {
    // On a little-endian device the low bytes come first, so index 2 with a type_size of 1 writes
    // the single byte 02.
    std::memcpy(value, &index, interface->type_size);
}

static bool enum_in_range(const SettingProviderEnumInterface* interface, uint32_t index) {
    // The cast cannot wrap because enum_interface has checked that the length is at least 1. Valid
    // indexes run from 0 to the length minus 1.
    return index < static_cast<uint32_t>(interface->string_map_length);
}

bool setting_provider_internal_validate_type_enum(const SettingProviderSetting* setting, const void* value) {
    const auto* interface = enum_interface(setting);
    return enum_in_range(interface, enum_read(interface, value));
}

bool setting_provider_internal_save_type_enum(cJSON* parent, const SettingProviderSetting* setting, const void* value) {
    const auto* interface = enum_interface(setting);
    const uint32_t index = enum_read(interface, value);
    // Must come before string_map[index] is read. A union's save also relies on this refusal
    // before it selects a variant.
    if(!enum_in_range(interface, index)) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Invalid \"%s\" enum save attempt with value: \"%d\".", setting->name, static_cast<int>(index));
        return false;
    }
    // The name is stored, not the index. Reordering string_map therefore keeps existing files
    // readable, while renaming an entry makes load fail and the default return.
    setting_provider_internal_put(parent, setting->name, cJSON_CreateString(interface->string_map[index]));
    return true;
}

SettingLoadResult setting_provider_internal_load_type_enum(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const auto* interface = enum_interface(setting);
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, setting->name);
    if(!cJSON_IsString(item)) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Failed to load \"%s\" as enum.", setting->name);
        return SettingLoadResultFailure;
    }
    // The first match wins, so the names should be distinct: in a map of "a", "b", "a", index 2 is
    // saved as "a" and loaded back as 0.
    for(int32_t index = 0; index < interface->string_map_length; index++) {
        vexo_check(interface->string_map[index] != nullptr);
        if(std::strcmp(interface->string_map[index], item->valuestring) == 0) {
            // Writes just type_size bytes. A caller that passes a wider variable, as the union's
            // load does with its local tag, must zero it beforehand.
            enum_write(interface, value, static_cast<uint32_t>(index));
            return SettingLoadResultOk;
        }
    }
    VEXO_LOG_W(SETTING_PROVIDER_TAG, "Invalid \"%s\" enum value, length: %zu.", setting->name,
               std::strlen(item->valuestring));
    return SettingLoadResultFailure;
}

void setting_provider_internal_reset_type_enum(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const auto* interface = enum_interface(setting);
    const uint32_t fallback = enum_read(interface, interface->default_value);
    // The union's reset uses the same default as an index into its variants and depends on this
    // range check.
    vexo_check(enum_in_range(interface, fallback) && interface->string_map[fallback] != nullptr);
    VEXO_LOG_T(SETTING_PROVIDER_TAG, "Loading default for \"%s\" enum: \"%s\"...", setting->name, interface->string_map[fallback]);
    setting_provider_internal_put(parent, setting->name, cJSON_CreateString(interface->string_map[fallback]));
    if(value != nullptr) {
        enum_write(interface, value, fallback);
    }
}

// ---- Raw -------------------------------------------------------------------------------------

static const SettingProviderRawInterface* raw_interface(const SettingProviderSetting* setting) {
    const auto* interface = interface_of<SettingProviderRawInterface>(setting);
    // The same demands as for custom, but these callbacks work on cJSON items instead of text.
    vexo_check(interface->serialize_callback != nullptr && interface->deserialize_callback != nullptr);
    vexo_check(interface->default_value != nullptr && interface->default_value_size != 0);
    return interface;
}

bool setting_provider_internal_validate_type_raw(const SettingProviderSetting* setting, const void* value) {
    const auto* interface = raw_interface(setting);
    return interface->is_valid_callback == nullptr || interface->is_valid_callback(setting, value);
}

static bool raw_put(cJSON* parent, const SettingProviderSetting* setting, const void* value) {
    cJSON* object = cJSON_CreateObject();
    // The callback fills a detached object. If it refuses halfway, the partial object is deleted
    // and the parent stays unchanged.
    if(!raw_interface(setting)->serialize_callback(setting, value, object)) {
        cJSON_Delete(object);
        return false;
    }
    // Attach takes over the object, so it must not be deleted after this call.
    setting_provider_internal_attach(parent, setting->name, object);
    return true;
}

bool setting_provider_internal_save_type_raw(cJSON* parent, const SettingProviderSetting* setting, const void* value) {
    if(!raw_put(parent, setting, value)) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Invalid \"%s\" raw value save attempt.", setting->name);
        return false;
    }
    return true;
}

SettingLoadResult setting_provider_internal_load_type_raw(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, setting->name);
    // Only a missing member is refused here. A member of any JSON type goes to the deserializer,
    // which has to check the type itself.
    if(item == nullptr) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Failed to load \"%s\" as raw.", setting->name);
        return SettingLoadResultFailure;
    }
    // As with custom, the callback writes straight into the field, and a refusal leads to a reset.
    if(!raw_interface(setting)->deserialize_callback(setting, item, value)) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Invalid \"%s\" raw value.", setting->name);
        return SettingLoadResultFailure;
    }
    return SettingLoadResultOk;
}

void setting_provider_internal_reset_type_raw(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const auto* interface = raw_interface(setting);
    VEXO_LOG_T(SETTING_PROVIDER_TAG, "Loading default for \"%s\" raw...", setting->name);
    // The default must be one that the serializer accepts, and it reaches the JSON before the
    // field.
    vexo_check(raw_put(parent, setting, interface->default_value));
    if(value != nullptr) {
        // Copied byte by byte, so the default must have the same layout as the field.
        std::memcpy(value, interface->default_value, interface->default_value_size);
    }
}

