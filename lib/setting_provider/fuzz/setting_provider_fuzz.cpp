// libFuzzer target for the setting provider's reader: whatever the settings file holds (any
// version, any layout, values of any type), a load must neither crash nor leave the structure
// with a value its descriptor refuses, and what it wrote back must load again as it is, without a
// further rewrite. The owner is at version 2 and migrates version 1 files; its tree holds every
// type the provider knows.
//
// Input: the file's bytes.

#include <setting_provider.h>

#include <toolbox/fuzz/fuzz_card.h>

#include <core/string.h>

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// Feeds one arbitrary file to the provider, loads it twice and aborts when a promise of the reader
// is broken. The constant descriptors below map JSON keys onto the fields of one plain structure,
// and their callbacks set the limits the fuzz entry point checks again on the result. A file
// stored as version 1 first passes through the migration, which works on the document the provider
// already holds. Every load allocates its own provider, so the two loads share nothing but the
// file on the card.
constexpr const char* kPath = "/ext/apps_data/fuzz/settings.json";

// Calls abort rather than an assertion macro, so a broken promise still ends the run in a build
// where assertions are switched off.
void check(bool condition) {
    if(!condition) {
        std::abort();
    }
}

// For kind 0 the radius lives in a. For kind 1 the width lives in a and the height in b, so b has
// to follow a directly.
struct Shape {
    uint8_t kind;
    int32_t a;
    int32_t b;
};

struct Range {
    int32_t low;
    int32_t high;
};

struct Values {
    bool flag;
    int32_t count;
    float level;
    // Holds at most 11 characters plus the terminator.
    char name[12];
    uint16_t mode;
    Range range;
    Shape shape;
    uint32_t color;
    int32_t pair[2];
};

bool count_valid(const SettingProviderSetting*, int32_t value) {
    return value >= -100 && value <= 100;
}

// A NaN fails both comparisons, so it is refused along with numbers outside 0 to 1.
bool level_valid(const SettingProviderSetting*, float value) {
    return value >= 0.0f && value <= 1.0f;
}

// One space anywhere refuses the text; an empty text passes.
bool name_valid(const SettingProviderSetting*, const char* value) {
    return std::strchr(value, ' ') == nullptr;
}

// Neither member has a check of its own, so only this one relates them: low 20 with high 10 is
// refused, equal ends pass.
bool range_valid(const SettingProviderSetting*, const void* value) {
    const auto* range = static_cast<const Range*>(value);
    return range->low <= range->high;
}

// The colour as eight hexadecimal digits.
bool color_serialize(const SettingProviderSetting*, const void* value, VexoString* out) {
    vexo_string_printf(out, "%08lx", static_cast<unsigned long>(*static_cast<const uint32_t*>(value)));
    return true;
}

// Accepts just the form the serializer prints. Without the length and digit tests strtoul would
// also take signs, leading blanks, a 0x prefix or a short number, and the same colour could then
// be stored in several spellings. "00ff8000" gives 0x00FF8000, while "00FF8000" is refused for its
// capitals.
bool color_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    if(std::strlen(text) != 8 || std::strspn(text, "0123456789abcdef") != 8) {
        return false;
    }
    *static_cast<uint32_t*>(value) = static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
    return true;
}

bool pair_serialize(const SettingProviderSetting*, const void* value, cJSON* object) {
    const auto* pair = static_cast<const int32_t*>(value);
    cJSON_AddNumberToObject(object, "first", pair[0]);
    cJSON_AddNumberToObject(object, "second", pair[1]);
    return true;
}

// Both numbers are checked before either is written, so a refusal leaves the value untouched. The
// limits are tested on the doubles because converting a double that does not fit into int32 is
// undefined. Fractions are cut towards zero: 2.7 becomes 2, but 1000.5 is refused.
bool pair_deserialize(const SettingProviderSetting*, const cJSON* item, void* value) {
    const cJSON* first = cJSON_GetObjectItemCaseSensitive(item, "first");
    const cJSON* second = cJSON_GetObjectItemCaseSensitive(item, "second");
    if(!cJSON_IsNumber(first) || !cJSON_IsNumber(second) || first->valuedouble < -1000 || first->valuedouble > 1000 ||
       second->valuedouble < -1000 || second->valuedouble > 1000) {
        return false;
    }
    auto* pair = static_cast<int32_t*>(value);
    pair[0] = static_cast<int32_t>(first->valuedouble);
    pair[1] = static_cast<int32_t>(second->valuedouble);
    return true;
}

const SettingProviderBoolInterface flag_interface = {true};
const SettingProviderIntInterface count_interface = {count_valid, 5};
const SettingProviderFloatInterface level_interface = {level_valid, 0.5f};
const SettingProviderStringInterface name_interface = {name_valid, "device", sizeof(Values::name)};
const char* const mode_names[] = {"off", "on", "auto"};
// Index of "auto". It is a uint16_t because the interface below announces two bytes for the index
// and reads the default through this pointer.
const uint16_t mode_default = 2;
const SettingProviderEnumInterface mode_interface = {mode_names, 3, sizeof(uint16_t), &mode_default};

const SettingProviderIntInterface low_interface = {nullptr, 0};
const SettingProviderIntInterface high_interface = {nullptr, 10};
const SettingProviderSetting range_members[] = {
    {"low", &low_interface, nullptr, offsetof(Range, low), SettingProviderSettingTypeInt},
    {"high", &high_interface, nullptr, offsetof(Range, high), SettingProviderSettingTypeInt},
};
const SettingProviderStructInterface range_interface = {range_valid, range_members, 2};

const char* const shape_names[] = {"circle", "rectangle"};
const uint8_t shape_default = 0;
const SettingProviderEnumInterface shape_tag_interface = {shape_names, 2, 1, &shape_default};
// The offset counts from the start of the Shape, not of the enclosing structure.
const SettingProviderSetting shape_tag = {"kind", &shape_tag_interface, nullptr, offsetof(Shape, kind),
    SettingProviderSettingTypeEnum};
const SettingProviderIntInterface radius_interface = {nullptr, 10};
const SettingProviderIntInterface side_interface = {nullptr, 50};
const SettingProviderSetting circle_members[] = {{"radius", &radius_interface, nullptr, 0, SettingProviderSettingTypeInt}};
// Offsets count from a, where the variant starts, so the height at 4 lands in b.
const SettingProviderSetting rectangle_members[] = {
    {"width", &side_interface, nullptr, 0, SettingProviderSettingTypeInt},
    {"height", &side_interface, nullptr, sizeof(int32_t), SettingProviderSettingTypeInt},
};
const SettingProviderStructInterface circle_interface = {nullptr, circle_members, 1};
const SettingProviderStructInterface rectangle_interface = {nullptr, rectangle_members, 2};
// Indexed by the tag, so the order must match shape_names: 0 is the circle, 1 the rectangle. Both
// variants use the key "data" and overlay the same bytes.
const SettingProviderSetting shape_variants[] = {
    {"data", &circle_interface, nullptr, offsetof(Shape, a), SettingProviderSettingTypeStruct},
    {"data", &rectangle_interface, nullptr, offsetof(Shape, a), SettingProviderSettingTypeStruct},
};
const SettingProviderUnionInterface shape_interface = {&shape_tag, shape_variants};

const uint32_t color_default = 0x00FF8000;
const SettingProviderCustomInterface color_interface = {nullptr, color_serialize, color_deserialize, &color_default,
    sizeof(color_default)};
const int32_t pair_default[2] = {1, 2};
const SettingProviderRawInterface pair_interface = {nullptr, pair_serialize, pair_deserialize, pair_default,
    sizeof(pair_default)};

const SettingProviderSetting members[] = {
    {"flag", &flag_interface, nullptr, offsetof(Values, flag), SettingProviderSettingTypeBool},
    {"count", &count_interface, nullptr, offsetof(Values, count), SettingProviderSettingTypeInt},
    {"level", &level_interface, nullptr, offsetof(Values, level), SettingProviderSettingTypeFloat},
    {"name", &name_interface, nullptr, offsetof(Values, name), SettingProviderSettingTypeString},
    {"mode", &mode_interface, nullptr, offsetof(Values, mode), SettingProviderSettingTypeEnum},
    {"range", &range_interface, nullptr, offsetof(Values, range), SettingProviderSettingTypeStruct},
    {"shape", &shape_interface, nullptr, offsetof(Values, shape), SettingProviderSettingTypeUnion},
    {"color", &color_interface, nullptr, offsetof(Values, color), SettingProviderSettingTypeCustom},
    {"pair", &pair_interface, nullptr, offsetof(Values, pair), SettingProviderSettingTypeRaw},
};
const SettingProviderStructInterface values_interface = {nullptr, members, sizeof(members) / sizeof(members[0])};
// Has no name, so the members sit directly in the "values" object.
const SettingProviderSetting root = {nullptr, &values_interface, nullptr, 0, SettingProviderSettingTypeStruct};

// Version 1 kept only the count, under another name.
struct OldValues {
    int32_t old_count;
};
const SettingProviderIntInterface old_count_interface = {nullptr, 1};
const SettingProviderSetting old_members[] = {{"old_count", &old_count_interface, nullptr, 0, SettingProviderSettingTypeInt}};
const SettingProviderStructInterface old_interface = {nullptr, old_members, 1};
const SettingProviderSetting old_root = {nullptr, &old_interface, nullptr, 0, SettingProviderSettingTypeStruct};

// The old count must be read first, because the reset replaces the held document. The reset also
// fills every new field with its default, and the save then stores the structure with the carried
// count.
bool migrate_to_2(SettingProvider* provider) {
    OldValues old{};
    setting_provider_load(provider, &old_root, &old);
    Values values{};
    setting_provider_reset(provider, &root, &values);
    // The old tree puts no limit on the count, so the new limits are applied here: 42 is kept, 250
    // becomes the default 5. Unclamped, the save would refuse the value and the migration would
    // fail.
    values.count = old.old_count >= -100 && old.old_count <= 100 ? old.old_count : 5;
    return setting_provider_save(provider, &root, &values);
}

const SettingProviderMigration kMigrations[] = {{2, migrate_to_2}};

bool load(Values* values) {
    SettingProvider* provider = setting_provider_alloc(kPath, 2, kMigrations, 1);
    const bool loaded = setting_provider_load(provider, &root, values);
    setting_provider_free(provider);
    return loaded;
}

// Restates the limits of the descriptors by hand, so that a mistake in applying them shows. The
// flag and the colour have no refused values and are left out.
void check_valid(const Values& values) {
    check(values.count >= -100 && values.count <= 100);
    check(values.level >= 0.0f && values.level <= 1.0f);
    // The terminator is looked for within the array first; only then may strchr walk the text.
    check(std::memchr(values.name, '\0', sizeof(values.name)) != nullptr && std::strchr(values.name, ' ') == nullptr);
    check(values.mode < 3);
    check(values.range.low <= values.range.high);
    check(values.shape.kind < 2);
    check(values.pair[0] >= -1000 && values.pair[0] <= 1000 && values.pair[1] >= -1000 && values.pair[1] <= 1000);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Removes what the previous input left, so each run depends on its own bytes alone.
    fuzz_card_clear();
    fuzz_card_put(kPath, data, size);
    Values values{};
    // However broken the input, the load has to succeed; false would mean that the repaired file
    // could not be written.
    check(load(&values));
    check_valid(values);

    // Whatever the load left on the card loads as it is, to the same values.
    std::string written;
    check(fuzz_card_get(kPath, &written));
    Values again{};
    check(load(&again));
    check_valid(again);
    std::string rewritten;
    check(fuzz_card_get(kPath, &rewritten));
    if(written.size() <= 64 * 1024) {
        check(rewritten == written);
        // Compares bytes, so the level must return with the very same bits, not merely a close
        // value.
        check(std::memcmp(&values, &again, sizeof(values)) == 0);
    }
    return 0;
}
