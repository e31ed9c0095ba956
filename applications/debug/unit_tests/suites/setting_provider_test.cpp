// The setting provider as its owners use it: every setting type, validation, nesting, unions,
// a migration and persistence across providers, on one file under "/ext/unit_tests". Each test
// uses one named setting as the root, so each save rewrites the file with that one key.

#include "../minunit.h"
#include "../unit_tests_suites.h"

#include <setting_provider.h>

#include <storage.h>

#include <core/record.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// Runs a setting provider through saves, loads and resets, comparing the values that come back
// with constants. The tables of settings come first, each tying a key to an interface that holds
// its default and, where needed, callbacks; the tests then pass a setting and a plain variable to
// the provider. Setup and teardown give each test a fresh provider through one shared pointer,
// while the file stays on storage from one test to the next. Variables are overwritten between a
// save and the load after it, so a load that did nothing would show up as a wrong value.
constexpr const char* kTestDir = "/ext/unit_tests";
constexpr const char* kFile = "/ext/unit_tests/setting_provider_test.json";
constexpr int kVersion = 2;

// Leaves the provider untouched and reports success, so a migration step changes no stored values.
bool test_migration_v1_to_v2(SettingProvider*) {
    return true;
}

// The length is passed by hand as 1 at both places that allocate a provider, so a new entry here
// needs both counts raised, and kVersion with them.
const SettingProviderMigration test_migrations[] = {{2, test_migration_v1_to_v2}};

// Shared by the tests and owned by the setup and teardown pair. A test that replaces it must leave
// a live provider behind, because teardown frees whatever it points to.
SettingProvider* provider = nullptr;

void provider_setup() {
    provider = setting_provider_alloc(kFile, kVersion, test_migrations, 1);
}

// Clearing the pointer after the free keeps a stale address from looking like a usable provider in
// the allocation test.
void provider_teardown() {
    setting_provider_free(provider);
    provider = nullptr;
}

// Builds one table entry. The interface may be a pointer to any type, so the compiler does not
// notice a type tag that disagrees with it; the two have to be kept in step by hand. Roots leave
// the offset at 0, while members pass their place inside the enclosing struct.
template <typename Interface>
constexpr SettingProviderSetting setting(
    const char* name, const Interface* interface, SettingProviderSettingType type, size_t offset = 0) {
    return {name, interface, nullptr, offset, type};
}

// One unsigned comparison covers both ends of the range 0 to 1000. A negative value wraps to a
// huge one: -10 becomes 4294967286, which is not below 1001, so it is refused.
bool test_int_is_valid(const SettingProviderSetting*, int32_t value) {
    return static_cast<uint32_t>(value) < 1001;
}

// Stored as a whole by the custom setting, and byte by byte through offsets by the struct setting,
// so renaming or retyping a member touches both.
struct Color {
    uint8_t r, g, b;
};

// Writes two lowercase hex digits per channel, so the text is 7 characters long: {10, 20, 30}
// becomes "#0a141e". The deserializer relies on that fixed length.
bool test_color_serialize(const SettingProviderSetting*, const void* value, VexoString* out) {
    const auto* color = static_cast<const Color*>(value);
    vexo_string_printf(out, "#%02x%02x%02x", color->r, color->g, color->b);
    return true;
}

// Parses into locals first and writes the colour once the checks have passed, so refused text
// leaves the caller's value as it was.
bool test_color_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    unsigned r = 0, g = 0, b = 0;
    int consumed = 0;
    // The length test refuses trailing text such as "#0a141e0", which would still scan as three
    // numbers. The %n count, which sscanf leaves out of its result, catches fields that stopped
    // short: "#1 2 3 " has 7 characters and yields three numbers, but just 6 are consumed.
    if(std::strlen(text) != 7 || std::sscanf(text, "#%02x%02x%02x%n", &r, &g, &b, &consumed) != 3 || consumed != 7) {
        return false;
    }
    *static_cast<Color*>(value) = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
    return true;
}

// One byte of a colour, for the struct test's "r", "g" and "b" members.
bool test_byte_serialize(const SettingProviderSetting*, const void* value, VexoString* out) {
    vexo_string_printf(out, "#%02x", *static_cast<const uint8_t*>(value));
    return true;
}

// The single-channel form of the colour parser: "#ff" gives 255, while "#f " is refused because
// the scan consumes 2 characters of the 3. The target byte is written after the checks alone.
bool test_byte_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    unsigned byte = 0;
    int consumed = 0;
    if(std::strlen(text) != 3 || std::sscanf(text, "#%02x%n", &byte, &consumed) != 1 || consumed != 3) {
        return false;
    }
    *static_cast<uint8_t*>(value) = static_cast<uint8_t>(byte);
    return true;
}

// The raw setting's value, which its callbacks turn into JSON members themselves instead of going
// through text.
struct Point {
    int32_t x, y;
};

// Adds the members to an object the caller supplies. A JSON number is held as a double, which
// represents each int32_t exactly, so the coordinates lose nothing.
bool test_raw_serialize(const SettingProviderSetting*, const void* value, cJSON* object) {
    const auto* point = static_cast<const Point*>(value);
    cJSON_AddNumberToObject(object, "x", point->x);
    cJSON_AddNumberToObject(object, "y", point->y);
    return true;
}

// A missing key gives a null item, which cJSON_IsNumber reports as false, so absent and wrongly
// typed coordinates are refused by the same test. Both are checked before the point is written, so
// it is not left half updated.
bool test_raw_deserialize(const SettingProviderSetting*, const cJSON* item, void* value) {
    const cJSON* x = cJSON_GetObjectItemCaseSensitive(item, "x");
    const cJSON* y = cJSON_GetObjectItemCaseSensitive(item, "y");
    if(!cJSON_IsNumber(x) || !cJSON_IsNumber(y)) {
        return false;
    }
    *static_cast<Point*>(value) = {static_cast<int32_t>(x->valuedouble), static_cast<int32_t>(y->valuedouble)};
    return true;
}

// No test saves under this key, so a load can find nothing for it and has to give 42.
const SettingProviderIntInterface missing_file_interface = {nullptr, 42};
const SettingProviderSetting missing_file_setting = setting("test_missing_file", &missing_file_interface, SettingProviderSettingTypeInt);

const SettingProviderBoolInterface bool_interface = {false};
const SettingProviderSetting bool_setting = setting("test_bool", &bool_interface, SettingProviderSettingTypeBool);

// Also serves as the interface of the frame's width and height, so changing the default of 100
// changes what the struct test must expect.
const SettingProviderIntInterface int_interface = {nullptr, 100};
const SettingProviderSetting int_setting = setting("test_int", &int_interface, SettingProviderSettingTypeInt);

// The default of 50 differs from the 100 the test saves, so falling back to the default after a
// refused save would be noticed.
const SettingProviderIntInterface int_validated_interface = {test_int_is_valid, 50};
const SettingProviderSetting int_validated_setting =
    setting("test_int_validated", &int_validated_interface, SettingProviderSettingTypeInt);

const SettingProviderFloatInterface float_interface = {nullptr, 1.5f};
const SettingProviderSetting float_setting = setting("test_float", &float_interface, SettingProviderSettingTypeFloat);

// The 32 matches the char[32] buffer the test loads into; raising it means enlarging that buffer
// too.
const SettingProviderStringInterface string_interface = {nullptr, "hello", 32};
const SettingProviderSetting string_setting = setting("test_string", &string_interface, SettingProviderSettingTypeString);

// A limit of 10 leaves room for the default "short" but not for the 27 characters the test tries
// to save.
const SettingProviderStringInterface string_short_interface = {nullptr, "short", 10};
const SettingProviderSetting string_short_setting =
    setting("test_string_truncated", &string_short_interface, SettingProviderSettingTypeString);

// A value is an index into this array, so the order matters: 0 is "first" and 2 is "third". The
// interface below repeats the length as 3.
const char* const test_enum_strings[] = {"first", "second", "third"};
// Interfaces refer to defaults by address, so these need static storage like the settings that
// point to them.
const uint8_t enum_default = 1;
const SettingProviderEnumInterface enum_interface = {test_enum_strings, 3, 1, &enum_default};
const SettingProviderSetting enum_setting = setting("test_enum", &enum_interface, SettingProviderSettingTypeEnum);

const Color custom_default = {128, 64, 32};
const SettingProviderCustomInterface custom_interface = {
    nullptr, test_color_serialize, test_color_deserialize, &custom_default, sizeof(Color)};
const SettingProviderSetting custom_setting = setting("test_custom", &custom_interface, SettingProviderSettingTypeCustom);

// The nested case: two integers and a struct inside the struct, described by a table of members
// that holds another such table.
struct Frame {
    int32_t width;
    int32_t height;
    Color background;
};
// Shared by the three channels, so a background with nothing stored loads as {255, 255, 255}.
const uint8_t byte_default = 255;
const SettingProviderCustomInterface byte_interface = {nullptr, test_byte_serialize, test_byte_deserialize, &byte_default, 1};
// Offsets count from the start of Color, not of Frame; the outer table adds where the colour lies.
// With the background at byte 8 of the frame, "g" at offset 1 lands on byte 9.
const SettingProviderSetting background_members[] = {
    setting("r", &byte_interface, SettingProviderSettingTypeCustom, offsetof(Color, r)),
    setting("g", &byte_interface, SettingProviderSettingTypeCustom, offsetof(Color, g)),
    setting("b", &byte_interface, SettingProviderSettingTypeCustom, offsetof(Color, b)),
};
const SettingProviderStructInterface background_interface = {nullptr, background_members, 3};
const SettingProviderSetting frame_members[] = {
    setting("width", &int_interface, SettingProviderSettingTypeInt, offsetof(Frame, width)),
    setting("height", &int_interface, SettingProviderSettingTypeInt, offsetof(Frame, height)),
    setting("background", &background_interface, SettingProviderSettingTypeStruct, offsetof(Frame, background)),
};
const SettingProviderStructInterface frame_interface = {nullptr, frame_members, 3};
const SettingProviderSetting struct_setting = setting("test_struct", &frame_interface, SettingProviderSettingTypeStruct);

// A tag followed by storage that the variants share. A circle's radius and a rectangle's width
// occupy the same bytes, so the members under data mean something for the matching tag alone.
struct Shape {
    uint8_t type;
    union {
        struct {
            int32_t radius;
        } circle;
        struct {
            int32_t width;
            int32_t height;
        } rectangle;
    } data;
};
// The positions are the tag values, 0 for a circle and 1 for a rectangle, and must follow the same
// order as shape_variants.
const char* const shape_names[] = {"circle", "rectangle"};
const uint8_t shape_default = 0;
const SettingProviderEnumInterface shape_tag_interface = {shape_names, 2, 1, &shape_default};
const SettingProviderSetting shape_tag = setting("type", &shape_tag_interface, SettingProviderSettingTypeEnum);
const SettingProviderIntInterface radius_interface = {nullptr, 10};
const SettingProviderSetting circle_members[] = {setting("radius", &radius_interface, SettingProviderSettingTypeInt)};
const SettingProviderStructInterface circle_interface = {nullptr, circle_members, 1};
const SettingProviderIntInterface side_interface = {nullptr, 50};
// These offsets are relative to the union's storage. Where data starts at byte 4 of Shape, the
// height's offset of 4 puts it at byte 8.
const SettingProviderSetting rectangle_members[] = {
    setting("width", &side_interface, SettingProviderSettingTypeInt, 0),
    setting("height", &side_interface, SettingProviderSettingTypeInt, sizeof(int32_t)),
};
const SettingProviderStructInterface rectangle_interface = {nullptr, rectangle_members, 2};
// Indexed by the tag. Both entries have the key "data" and the same offset, since one variant is
// present at a time.
const SettingProviderSetting shape_variants[] = {
    setting("data", &circle_interface, SettingProviderSettingTypeStruct, offsetof(Shape, data)),
    setting("data", &rectangle_interface, SettingProviderSettingTypeStruct, offsetof(Shape, data)),
};
// Carries no count of variants, so shape_variants needs an entry for each name the tag can take,
// here 2.
const SettingProviderUnionInterface union_interface = {&shape_tag, shape_variants};
const SettingProviderSetting union_setting = setting("test_union", &union_interface, SettingProviderSettingTypeUnion);

const Point raw_default = {0, 0};
const SettingProviderRawInterface raw_interface = {nullptr, test_raw_serialize, test_raw_deserialize, &raw_default, sizeof(Point)};
const SettingProviderSetting raw_setting = setting("test_raw", &raw_interface, SettingProviderSettingTypeRaw);

const SettingProviderIntInterface migration_interface = {nullptr, 999};
const SettingProviderSetting migration_setting = setting("test_migration", &migration_interface, SettingProviderSettingTypeInt);

const SettingProviderIntInterface persistence_interface = {nullptr, 0};
const SettingProviderSetting persistence_setting =
    setting("test_persistence", &persistence_interface, SettingProviderSettingTypeInt);

} // namespace

MU_TEST(setting_provider_test_alloc_free) {
    mu_assert(provider != nullptr, "Provider should be allocated");
}

// The variable starts at 0, so 42 can have come from the setting's default alone. It has to run
// before the tests that save, while the file does not exist yet.
MU_TEST(setting_provider_test_file_not_found) {
    int32_t value = 0;
    setting_provider_load(provider, &missing_file_setting, &value);
    mu_assert_int_eq(42, value);
}

MU_TEST(setting_provider_test_bool_basic) {
    bool value = true;
    setting_provider_load(provider, &bool_setting, &value);
    mu_assert_int_eq(false, value);
    // Saves the opposite of the default, then flips the variable, so neither the default nor a
    // leftover can pass for the stored value.
    value = true;
    mu_assert(setting_provider_save(provider, &bool_setting, &value), "Failed to save bool");
    value = false;
    setting_provider_load(provider, &bool_setting, &value);
    mu_assert_int_eq(true, value);
    // A reset is expected to put the default into the caller's variable as well, with no load in
    // between.
    setting_provider_reset(provider, &bool_setting, &value);
    mu_assert_int_eq(false, value);
}

MU_TEST(setting_provider_test_int_basic) {
    int32_t value = 0;
    setting_provider_load(provider, &int_setting, &value);
    mu_assert_int_eq(100, value);
    value = 500;
    mu_assert(setting_provider_save(provider, &int_setting, &value), "Failed to save int");
    value = 0;
    setting_provider_load(provider, &int_setting, &value);
    mu_assert_int_eq(500, value);
    setting_provider_reset(provider, &int_setting, &value);
    mu_assert_int_eq(100, value);
}

MU_TEST(setting_provider_test_int_validation) {
    int32_t value = 100;
    mu_assert(setting_provider_save(provider, &int_validated_setting, &value), "Should accept valid int");
    value = 0;
    setting_provider_load(provider, &int_validated_setting, &value);
    mu_assert_int_eq(100, value);
    value = 2000;
    mu_assert(!setting_provider_save(provider, &int_validated_setting, &value), "Should reject invalid int");
    value = -10;
    mu_assert(!setting_provider_save(provider, &int_validated_setting, &value), "Should reject negative int");
    // After two refused saves the earlier 100 must still load, which shows that a refusal leaves
    // the stored value alone.
    value = 0;
    setting_provider_load(provider, &int_validated_setting, &value);
    mu_assert_int_eq(100, value);
}

MU_TEST(setting_provider_test_float_basic) {
    float value = 0;
    setting_provider_load(provider, &float_setting, &value);
    mu_assert_double_eq(1.5f, value);
    // Unlike 1.5, this number has no exact binary form, so it checks that storing and reading back
    // keeps the precision of a float.
    value = 3.14159f;
    mu_assert(setting_provider_save(provider, &float_setting, &value), "Failed to save float");
    value = 0;
    setting_provider_load(provider, &float_setting, &value);
    mu_assert_double_eq(3.14159f, value);
}

MU_TEST(setting_provider_test_string_basic) {
    char value[32] = {};
    setting_provider_load(provider, &string_setting, value);
    mu_assert_string_eq("hello", value);
    std::strcpy(value, "world");
    mu_assert(setting_provider_save(provider, &string_setting, value), "Failed to save string");
    std::memset(value, 0, sizeof(value));
    setting_provider_load(provider, &string_setting, value);
    mu_assert_string_eq("world", value);
}

MU_TEST(setting_provider_test_string_truncation) {
    char value[32] = "this_string_is_way_too_long";
    // Oversized text is refused whole and not cut to fit. As nothing was saved under this key, the
    // load that follows gives the default "short".
    mu_assert(!setting_provider_save(provider, &string_short_setting, value), "Should reject oversized string");
    std::memset(value, 0, sizeof(value));
    setting_provider_load(provider, &string_short_setting, value);
    mu_assert_string_eq("short", value);
}

MU_TEST(setting_provider_test_enum_basic) {
    // Valid indices run from 0 to 2, so 3 marks a variable the load failed to write. The saves
    // cover both ends of the range.
    uint8_t value = 3;
    setting_provider_load(provider, &enum_setting, &value);
    mu_assert_int_eq(1, value);
    value = 0;
    mu_check(setting_provider_save(provider, &enum_setting, &value));
    value = 3;
    setting_provider_load(provider, &enum_setting, &value);
    mu_assert_int_eq(0, value);
    value = 2;
    mu_assert(setting_provider_save(provider, &enum_setting, &value), "Failed to save enum");
    value = 3;
    setting_provider_load(provider, &enum_setting, &value);
    mu_assert_int_eq(2, value);
    setting_provider_reset(provider, &enum_setting, &value);
    mu_assert_int_eq(1, value);
}

MU_TEST(setting_provider_test_custom_basic) {
    Color value = {};
    setting_provider_load(provider, &custom_setting, &value);
    mu_assert_int_eq(128, value.r);
    mu_assert_int_eq(64, value.g);
    mu_assert_int_eq(32, value.b);
    value = {10, 20, 30};
    mu_assert(setting_provider_save(provider, &custom_setting, &value), "Failed to save custom");
    value = {};
    setting_provider_load(provider, &custom_setting, &value);
    mu_assert_int_eq(10, value.r);
    mu_assert_int_eq(20, value.g);
    mu_assert_int_eq(30, value.b);
}

// The first load checks that defaults reach the nested level: 100 for both sides from the shared
// integer interface and 255 for each channel. The second uses five different numbers, so members
// stored at swapped or overlapping offsets would be told apart.
MU_TEST(setting_provider_test_struct_nested) {
    Frame value = {};
    setting_provider_load(provider, &struct_setting, &value);
    mu_assert_int_eq(100, value.width);
    mu_assert_int_eq(100, value.height);
    mu_assert_int_eq(255, value.background.r);
    mu_assert_int_eq(255, value.background.g);
    mu_assert_int_eq(255, value.background.b);
    value = {640, 480, {10, 20, 30}};
    mu_assert(setting_provider_save(provider, &struct_setting, &value), "Failed to save struct");
    value = {};
    setting_provider_load(provider, &struct_setting, &value);
    mu_assert_int_eq(640, value.width);
    mu_assert_int_eq(480, value.height);
    mu_assert_int_eq(10, value.background.r);
    mu_assert_int_eq(20, value.background.g);
    mu_assert_int_eq(30, value.background.b);
}

MU_TEST(setting_provider_test_union_basic) {
    Shape value = {};
    // Starts with the rectangle's tag so that the load has to change it to 0 before the radius
    // means anything.
    value.type = 1;
    setting_provider_load(provider, &union_setting, &value);
    mu_assert_int_eq(0, value.type);
    mu_assert_int_eq(10, value.data.circle.radius);
    value = {};
    value.data.circle.radius = 25;
    mu_assert(setting_provider_save(provider, &union_setting, &value), "Failed to save circle");
    value = {};
    value.type = 1;
    setting_provider_load(provider, &union_setting, &value);
    mu_assert_int_eq(0, value.type);
    mu_assert_int_eq(25, value.data.circle.radius);
    value = {};
    value.type = 1;
    value.data.rectangle.width = 200;
    value.data.rectangle.height = 100;
    mu_assert(setting_provider_save(provider, &union_setting, &value), "Failed to save rectangle");
    // Clearing sets the tag to the circle's 0, so the load must take the tag from the file and
    // choose the rectangle by it, not by what the variable held.
    value = {};
    setting_provider_load(provider, &union_setting, &value);
    mu_assert_int_eq(1, value.type);
    mu_assert_int_eq(200, value.data.rectangle.width);
    mu_assert_int_eq(100, value.data.rectangle.height);
    // Goes back from a rectangle to the default circle: the tag becomes 0, and the shared bytes
    // that held the width of 200 now hold the radius of 10.
    setting_provider_reset(provider, &union_setting, &value);
    mu_assert_int_eq(0, value.type);
    mu_assert_int_eq(10, value.data.circle.radius);
}

MU_TEST(setting_provider_test_raw_basic) {
    // The default point is {0, 0}, so the variable starts at -1 to make an untouched result
    // visible.
    Point value = {-1, -1};
    setting_provider_load(provider, &raw_setting, &value);
    mu_assert_int_eq(0, value.x);
    mu_assert_int_eq(0, value.y);
    value = {100, 200};
    mu_assert(setting_provider_save(provider, &raw_setting, &value), "Failed to save raw");
    value = {-1, -1};
    setting_provider_load(provider, &raw_setting, &value);
    mu_assert_int_eq(100, value.x);
    mu_assert_int_eq(200, value.y);
}

MU_TEST(setting_provider_test_migration_simple) {
    int32_t value = 0;
    setting_provider_load(provider, &migration_setting, &value);
    // Differs from the default of 999, so a load that fell back to the default would fail the
    // check.
    value = 777;
    setting_provider_save(provider, &migration_setting, &value);
    value = 0;
    setting_provider_load(provider, &migration_setting, &value);
    mu_assert_int_eq(777, value);
}

MU_TEST(setting_provider_test_persistence) {
    int32_t value = 12345;
    mu_assert(setting_provider_save(provider, &persistence_setting, &value), "Failed to save");
    // Ends the provider that did the saving, so 12345 can reach the second one through the file
    // alone. The replacement goes into the shared pointer, where teardown finds and frees it.
    setting_provider_free(provider);
    provider = setting_provider_alloc(kFile, kVersion, test_migrations, 1);
    value = 0;
    setting_provider_load(provider, &persistence_setting, &value);
    mu_assert_int_eq(12345, value);
}

// Setup and teardown run around each test but do not remove the file. The missing-file test
// therefore stays ahead of the first one that saves.
MU_TEST_SUITE(setting_provider_suite) {
    MU_SUITE_CONFIGURE(provider_setup, provider_teardown);
    MU_RUN_TEST(setting_provider_test_alloc_free);
    MU_RUN_TEST(setting_provider_test_file_not_found);
    MU_RUN_TEST(setting_provider_test_bool_basic);
    MU_RUN_TEST(setting_provider_test_int_basic);
    MU_RUN_TEST(setting_provider_test_int_validation);
    MU_RUN_TEST(setting_provider_test_float_basic);
    MU_RUN_TEST(setting_provider_test_string_basic);
    MU_RUN_TEST(setting_provider_test_string_truncation);
    MU_RUN_TEST(setting_provider_test_enum_basic);
    MU_RUN_TEST(setting_provider_test_custom_basic);
    MU_RUN_TEST(setting_provider_test_struct_nested);
    MU_RUN_TEST(setting_provider_test_union_basic);
    MU_RUN_TEST(setting_provider_test_raw_basic);
    MU_RUN_TEST(setting_provider_test_migration_simple);
    MU_RUN_TEST(setting_provider_test_persistence);
}

// Removes a file left by an earlier run before the suite starts, since the missing-file test
// depends on its absence. Afterwards the file goes before the directory that contains it, and the
// record is closed once the last removal is done.
int run_minunit_setting_provider_test(void) {
    Storage* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    storage_simply_mkdir(storage, kTestDir);
    storage_simply_remove(storage, kFile);
    MU_RUN_SUITE(setting_provider_suite);
    storage_simply_remove(storage, kFile);
    storage_simply_remove(storage, kTestDir);
    vexo_record_close(RECORD_STORAGE);
    return MU_EXIT_CODE;
}
