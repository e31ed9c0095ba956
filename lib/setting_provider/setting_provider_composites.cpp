// The composite types (struct and union), the type table, and how members are stored.

#include "setting_provider_i.h"

#include <core/check.h>
#include <core/log.h>

#include <cstring>

namespace {

// Validates, saves, loads and resets settings that contain other settings, and places finished
// JSON items in their parent. A struct or union passes its own value pointer on to its inner
// settings; the dispatchers add each field offset and come back through setting_type_actions to
// the slot of the inner type. Saves collect members in a detached object and attach it only once
// each member has been accepted. A union settles its tag before it picks a variant, because the
// tag is the index into inner_settings. Without a name, a composite keeps its members directly in
// the parent object.
const SettingProviderStructInterface* struct_interface(const SettingProviderSetting* setting) {
    const auto* interface = static_cast<const SettingProviderStructInterface*>(setting->interface);
    vexo_check(interface->inner_settings != nullptr || interface->inner_settings_count == 0);
    return interface;
}

// The callback judges the struct as a whole, for rules that span several members. A struct without
// one is accepted.
bool struct_accepts(const SettingProviderSetting* setting, const void* value) {
    const auto* interface = struct_interface(setting);
    return interface->is_valid_callback == nullptr || interface->is_valid_callback(setting, value);
}

// The tag must be an enum because its interface is cast to the enum one without a further test.
// Variants are picked by inner_settings[tag], so the array needs an entry for each name in the
// tag's string_map.
const SettingProviderUnionInterface* union_interface(const SettingProviderSetting* setting) {
    const auto* interface = static_cast<const SettingProviderUnionInterface*>(setting->interface);
    vexo_check(interface->tag_setting != nullptr && interface->inner_settings != nullptr);
    vexo_check(interface->tag_setting->type == SettingProviderSettingTypeEnum);
    return interface;
}

// The tag of a union value; 0 when the tag is out of range (the caller validates it first).
uint32_t union_tag(const SettingProviderUnionInterface* interface, const void* value) {
    const SettingProviderSetting* tag = interface->tag_setting;
    const auto* tag_interface = static_cast<const SettingProviderEnumInterface*>(tag->interface);
    uint32_t index = 0;
    // The tag's offset is added by hand because no dispatcher is involved here. Copying only
    // type_size bytes into a zeroed index keeps neighbouring fields out: a one-byte tag holding 2
    // reads as 2 on a little-endian device.
    std::memcpy(&index, static_cast<const uint8_t*>(value) + tag->field_offset, tag_interface->type_size);
    return index;
}

// The object a composite's members are read from: its own member, or the parent when unnamed.
cJSON* members_of(cJSON* parent, const SettingProviderSetting* setting) {
    if(setting->name == nullptr) {
        return parent;
    }
    cJSON* item = cJSON_GetObjectItemCaseSensitive(parent, setting->name);
    // A missing member and a member of another JSON type both end up as nullptr, since
    // cJSON_IsObject refuses a null item.
    return cJSON_IsObject(item) ? item : nullptr;
}

} // namespace

// ---- Struct ----------------------------------------------------------------------------------

bool setting_provider_internal_validate_type_struct(const SettingProviderSetting* setting, const void* value) {
    const auto* interface = struct_interface(setting);
    for(size_t i = 0; i < interface->inner_settings_count; i++) {
        if(!setting_provider_internal_validate(&interface->inner_settings[i], value)) {
            return false;
        }
    }
    // Runs last, so the callback sees only members that have passed their own checks.
    return struct_accepts(setting, value);
}

bool setting_provider_internal_save_type_struct(cJSON* parent, const SettingProviderSetting* setting, const void* value) {
    const auto* interface = struct_interface(setting);
    // The whole is checked before any JSON is built; the members are checked by their own saves in
    // the loop.
    if(!struct_accepts(setting, value)) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Invalid \"%s\" struct save attempt.", setting_provider_internal_name(setting));
        return false;
    }
    cJSON* object = cJSON_CreateObject();
    for(size_t i = 0; i < interface->inner_settings_count; i++) {
        if(!setting_provider_internal_save(object, &interface->inner_settings[i], value)) {
            // The parent has not been touched yet, so a refused member leaves the previously
            // stored struct as it was.
            cJSON_Delete(object);
            return false;
        }
    }
    setting_provider_internal_attach(parent, setting->name, object);
    return true;
}

SettingLoadResult setting_provider_internal_load_type_struct(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const auto* interface = struct_interface(setting);
    cJSON* members = members_of(parent, setting);
    if(members == nullptr) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Failed to load \"%s\" as struct.", setting->name);
        return SettingLoadResultFailure;
    }
    bool repaired = false;
    for(size_t i = 0; i < interface->inner_settings_count; i++) {
        // The load stands left of the || on purpose: with the operands swapped, the first repaired
        // member would stop the remaining ones from being loaded.
        repaired = setting_provider_internal_load(members, &interface->inner_settings[i], value) || repaired;
    }
    if(!struct_accepts(setting, value)) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Invalid \"%s\" struct value.", setting_provider_internal_name(setting));
        // The members have already been written to value here. Failure makes the dispatcher reset
        // the entire struct, which replaces them with defaults.
        return SettingLoadResultFailure;
    }
    return repaired ? SettingLoadResultFallback : SettingLoadResultOk;
}

void setting_provider_internal_reset_type_struct(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const auto* interface = struct_interface(setting);
    VEXO_LOG_T(SETTING_PROVIDER_TAG, "Loading default for \"%s\" struct...", setting_provider_internal_name(setting));
    cJSON* object = setting->name != nullptr ? cJSON_CreateObject() : parent;
    for(size_t i = 0; i < interface->inner_settings_count; i++) {
        setting_provider_internal_reset(object, &interface->inner_settings[i], value);
    }
    // An unnamed struct has written straight into the parent, so there is nothing left to attach.
    if(object != parent) {
        setting_provider_internal_attach(parent, setting->name, object);
    }
}

// ---- Union -----------------------------------------------------------------------------------

bool setting_provider_internal_validate_type_union(const SettingProviderSetting* setting, const void* value) {
    const auto* interface = union_interface(setting);
    // The && order matters: the tag has to be in range before it is used as an index.
    return setting_provider_internal_validate(interface->tag_setting, value) &&
           setting_provider_internal_validate(&interface->inner_settings[union_tag(interface, value)], value);
}

bool setting_provider_internal_save_type_union(cJSON* parent, const SettingProviderSetting* setting, const void* value) {
    const auto* interface = union_interface(setting);
    cJSON* object = cJSON_CreateObject();
    // The tag's save refuses an index outside the map before the variant it selects is looked up.
    if(!setting_provider_internal_save(object, interface->tag_setting, value) ||
       !setting_provider_internal_save(object, &interface->inner_settings[union_tag(interface, value)], value)) {
        cJSON_Delete(object);
        return false;
    }
    setting_provider_internal_attach(parent, setting->name, object);
    return true;
}

SettingLoadResult setting_provider_internal_load_type_union(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const auto* interface = union_interface(setting);
    cJSON* members = members_of(parent, setting);
    if(members == nullptr) {
        VEXO_LOG_W(SETTING_PROVIDER_TAG, "Failed to load \"%s\" as union.", setting->name);
        return SettingLoadResultFailure;
    }
    // The tag goes into a local first: the variant it selects must not see a half-changed value.
    uint32_t tag = 0;
    // The enum slot is called directly, not through the dispatcher, which would add the tag's
    // field offset to the address of the local and repair a bad tag by itself. Here a bad tag
    // fails the union, so that tag and variant are reset together.
    if(setting_type_actions[SettingProviderSettingTypeEnum].load(members, interface->tag_setting, &tag) != SettingLoadResultOk) {
        return SettingLoadResultFailure;
    }
    const bool repaired = setting_provider_internal_load(members, &interface->inner_settings[tag], value);
    const SettingProviderSetting* tag_setting = interface->tag_setting;
    const auto* tag_interface = static_cast<const SettingProviderEnumInterface*>(tag_setting->interface);
    // Only type_size bytes are written, so fields next to a narrow tag keep their contents.
    std::memcpy(static_cast<uint8_t*>(value) + tag_setting->field_offset, &tag, tag_interface->type_size);
    return repaired ? SettingLoadResultFallback : SettingLoadResultOk;
}

void setting_provider_internal_reset_type_union(cJSON* parent, const SettingProviderSetting* setting, void* value) {
    const auto* interface = union_interface(setting);
    VEXO_LOG_T(SETTING_PROVIDER_TAG, "Loading default for \"%s\" union...", setting_provider_internal_name(setting));
    cJSON* object = setting->name != nullptr ? cJSON_CreateObject() : parent;
    setting_provider_internal_reset(object, interface->tag_setting, value);
    const auto* tag_interface = static_cast<const SettingProviderEnumInterface*>(interface->tag_setting->interface);
    // The variant is chosen from the tag's default, not read back from value, which may be null in
    // a reset. The tag's reset just above has already checked that this index is in range.
    uint32_t fallback = 0;
    std::memcpy(&fallback, tag_interface->default_value, tag_interface->type_size);
    setting_provider_internal_reset(object, &interface->inner_settings[fallback], value);
    if(object != parent) {
        setting_provider_internal_attach(parent, setting->name, object);
    }
}

// ---- Table and members -----------------------------------------------------------------------

#define SETTING_PROVIDER_TYPE_ROW(type)                                                                      \
    {                                                                                                        \
        setting_provider_internal_validate_type_##type, setting_provider_internal_save_type_##type,          \
            setting_provider_internal_load_type_##type, setting_provider_internal_reset_type_##type          \
    }

// The rows are positional and must follow the order of SettingProviderSettingType. A row left out
// would shift the ones after it and leave null function pointers at the end.
const SettingTypeActions setting_type_actions[SettingProviderSettingTypesCount] = {
    SETTING_PROVIDER_TYPE_ROW(bool),
    SETTING_PROVIDER_TYPE_ROW(int),
    SETTING_PROVIDER_TYPE_ROW(float),
    SETTING_PROVIDER_TYPE_ROW(string),
    SETTING_PROVIDER_TYPE_ROW(custom),
    SETTING_PROVIDER_TYPE_ROW(enum),
    SETTING_PROVIDER_TYPE_ROW(union),
    SETTING_PROVIDER_TYPE_ROW(struct),
    SETTING_PROVIDER_TYPE_ROW(raw),
};

void setting_provider_internal_put(cJSON* object, const char* name, cJSON* item) {
    cJSON* existing = cJSON_GetObjectItemCaseSensitive(object, name);
    // The low byte of a cJSON type holds the type itself; the higher bits are flags that must not
    // affect the comparison.
    const int scalar_type = item->type & 0xFF;
    // True and false are separate cJSON types, hence the extra test for booleans. With
    // {"a":1,"b":2}, putting the number 3 under "a" gives {"a":3,"b":2}, while putting the string
    // "x" gives {"b":2,"a":"x"}.
    const bool same_type = existing != nullptr && !cJSON_IsObject(item) &&
                           (((existing->type & 0xFF) == scalar_type) || (cJSON_IsBool(existing) && cJSON_IsBool(item)));
    if(same_type) {
        cJSON_ReplaceItemInObjectCaseSensitive(object, name, item);
        return;
    }
    // JSON text may repeat a key and each call deletes just the first match, so the loop runs
    // until none is left.
    while(cJSON_GetObjectItemCaseSensitive(object, name) != nullptr) {
        cJSON_DeleteItemFromObjectCaseSensitive(object, name);
    }
    cJSON_AddItemToObject(object, name, item);
}

void setting_provider_internal_attach(cJSON* parent, const char* name, cJSON* object) {
    if(name != nullptr) {
        setting_provider_internal_put(parent, name, object);
        return;
    }
    // Detaching the first child moves the next one up, so the loop ends when the object is empty
    // and the order of the members is kept.
    while(object->child != nullptr) {
        cJSON* member = cJSON_DetachItemViaPointer(object, object->child);
        // The member keeps its own key string; put gives it the same key anew.
        char* key = member->string;
        // cJSON frees an item's old key when it assigns a new one. Left in place, the key would be
        // freed while still serving as the name argument, and a second time below.
        member->string = nullptr;
        setting_provider_internal_put(parent, key, member);
        cJSON_free(key);
    }
    cJSON_Delete(object);
}

const char* setting_provider_internal_name(const SettingProviderSetting* setting) {
    return setting->name != nullptr ? setting->name : "<anonymous>";
}
