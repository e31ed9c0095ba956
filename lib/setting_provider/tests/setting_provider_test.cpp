// The setting provider over the storage service: repair of what is missing or invalid, versions
// and migrations, what survives a repair and what a save drops, and the file left whole when it
// is too large to read or cannot be rewritten.

#include "settings_fixture.h"

#include "log_capture.h"

#include <setting_provider.h>

#include <core/kernel.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

namespace {

constexpr const char* kPath = "/ext/settings/settings.json";

// Both ends are allowed. The check applies in both directions: a stored 1001 is replaced by the
// default on load, and a count of 2000 is refused on save.
bool count_is_valid(const SettingProviderSetting*, int32_t value) {
    return value >= 0 && value <= 1000;
}

// One member of each scalar kind. name has room for seven characters and the terminator, which the
// length cases below probe from both sides.
struct Values {
    int32_t count;
    char name[8];
    uint8_t mode;
    float level;
    bool flag;
};

const SettingProviderIntInterface count_interface = {count_is_valid, 5};
const SettingProviderStringInterface name_interface = {nullptr, "dflt", sizeof(Values::name)};
// In the file the mode is one of these names, in memory its index: "on" is 1. A stored number is
// not accepted in place of the name.
const char* const mode_names[] = {"off", "on"};
// The enum interface takes its default by pointer, so this object has the same type as the mode
// field and lives as long as the interface.
const uint8_t mode_default = 0;
const SettingProviderEnumInterface mode_interface = {mode_names, 2, 1, &mode_default};
const SettingProviderFloatInterface level_interface = {nullptr, 1.5f};
const SettingProviderBoolInterface flag_interface = {false};
const SettingProviderSetting values_members[] = {
    {"count", &count_interface, nullptr, offsetof(Values, count), SettingProviderSettingTypeInt},
    {"name", &name_interface, nullptr, offsetof(Values, name), SettingProviderSettingTypeString},
    {"mode", &mode_interface, nullptr, offsetof(Values, mode), SettingProviderSettingTypeEnum},
    {"level", &level_interface, nullptr, offsetof(Values, level), SettingProviderSettingTypeFloat},
    {"flag", &flag_interface, nullptr, offsetof(Values, flag), SettingProviderSettingTypeBool},
};
const SettingProviderStructInterface values_interface = {nullptr, values_members, 5};
// A root without a key puts its members directly under "values". Settings with a key, such as
// "range" and "shape" below, sit one level deeper under that key.
const SettingProviderSetting values_root = {nullptr, &values_interface, nullptr, 0, SettingProviderSettingTypeStruct};

// Repeats by hand the defaults of the interfaces above; a default changed there must change here
// too. migrate_to_2() also starts from it.
const Values kDefaults = {5, "dflt", 0, 1.5f, false};

// The values text goes in unquoted and unchecked, so a case can pass something that is not an
// object: "[1, 2]" gives {"version": 1, "values": [1, 2]}.
std::string file_of(int version, const std::string& values) {
    return R"({"version": )" + std::to_string(version) + R"(, "values": )" + values + "}";
}

// Each load and save runs in a thread with a provider of its own, freed before the thread ends.
// What one call passes to the next therefore goes through the file, not through provider state.
class ProviderTest : public SettingsTest {
protected:
    // Loads the tree from the file at `version` with `migrations`; returns load's result.
    bool load(Values* values, int version = 1, const SettingProviderMigration* migrations = nullptr, size_t count = 0) {
        return load_setting(&values_root, values, version, migrations, count);
    }
    // Takes any setting tree, so the composite tests can load their own structures from the same
    // path.
    bool load_setting(const SettingProviderSetting* setting, void* value, int version = 1,
                      const SettingProviderMigration* migrations = nullptr, size_t count = 0) {
        bool result = false;
        in_thread([&] {
            SettingProvider* provider = setting_provider_alloc(kPath, version, migrations, count);
            result = setting_provider_load(provider, setting, value);
            setting_provider_free(provider);
        });
        return result;
    }
    // Writes the full values tree as version 1, the default version of load().
    bool save(const Values& values) {
        bool result = false;
        in_thread([&] {
            SettingProvider* provider = setting_provider_alloc(kPath, 1, nullptr, 0);
            result = setting_provider_save(provider, &values_root, &values);
            setting_provider_free(provider);
        });
        return result;
    }
};

// Names are compared up to the terminator, so bytes behind it do not count, and the level within
// the small tolerance of EXPECT_FLOAT_EQ.
void expect_values(const Values& expected, const Values& actual) {
    EXPECT_EQ(expected.count, actual.count);
    EXPECT_STREQ(expected.name, actual.name);
    EXPECT_EQ(expected.mode, actual.mode);
    EXPECT_FLOAT_EQ(expected.level, actual.level);
    EXPECT_EQ(expected.flag, actual.flag);
}

TEST_F(ProviderTest, NoFileGivesDefaultsAndCreatesItOnce) {
    Values values{};
    ASSERT_TRUE(load(&values));
    expect_values(kDefaults, values);
    Document file(document(kPath));
    EXPECT_EQ(cJSON_GetNumberValue(file.get("version")), 1);
    const cJSON* stored = file.get("values");
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(stored, "count")), 5);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(stored, "mode")), "off");

    // A rewrite puts a new file in place of the old one, so its inode tells a rewrite even when
    // the text comes out the same. The comparison of the text alone would miss that.
    const ino_t written = inode(kPath);
    const std::string text = get(kPath);
    Values again{};
    ASSERT_TRUE(load(&again));
    expect_values(kDefaults, again);
    EXPECT_EQ(inode(kPath), written) << "a load that found everything valid rewrote the file";
    EXPECT_EQ(get(kPath), text);
}

// One stored "values" text, the structure a load must give for it, and whether that load must
// rewrite the file.
struct RepairCase {
    const char* what;
    const char* stored;
    Values expected;
    bool rewritten;
};

class RepairTest : public ProviderTest, public ::testing::WithParamInterface<RepairCase> {};

// Stores the case's text, loads it and compares both the structure and the inode. The inode check
// works both ways: a repair that is not written back fails, and so does a needless rewrite of a
// valid file.
TEST_P(RepairTest, BadValueTakesItsDefaultAndItsNeighboursStay) {
    const RepairCase& c = GetParam();
    put(kPath, file_of(1, c.stored));
    // Taken after put(), which itself may change the inode.
    const ino_t before = inode(kPath);
    Values values{};
    ASSERT_TRUE(load(&values));
    expect_values(c.expected, values);
    EXPECT_EQ(inode(kPath) != before, c.rewritten);
    // The second load must find nothing left to repair; otherwise the owner would rewrite the file
    // at every start.
    if(c.rewritten) {
        // The repaired file loads as it is.
        const ino_t repaired = inode(kPath);
        Values again{};
        ASSERT_TRUE(load(&again));
        expect_values(c.expected, again);
        EXPECT_EQ(inode(kPath), repaired);
    }
}

// Conversion comes before the check. 3.7 becomes 3 and -0.9 becomes 0; both pass, so the file
// keeps its fraction and is not rewritten. 1e12 saturates at 2147483647, which is above 1000, so
// the default 5 is taken. "abcdefgh" has eight characters and leaves no room for the terminator in
// name[8], while "abcdefg" just fits. A bad member costs only its own value, but when "values" is
// not an object there are no neighbours to keep and all five defaults apply.
INSTANTIATE_TEST_SUITE_P(Values, RepairTest, ::testing::Values(
    RepairCase{"all_valid", R"({"count": 7, "name": "abc", "mode": "on", "level": 2.5, "flag": true})",
               {7, "abc", 1, 2.5f, true}, false},
    RepairCase{"int_as_text", R"({"count": "12", "name": "abc", "mode": "on", "level": 2.5, "flag": true})",
               {5, "abc", 1, 2.5f, true}, true},
    RepairCase{"fraction_truncated", R"({"count": 3.7, "name": "abc", "mode": "on", "level": 2.5, "flag": true})",
               {3, "abc", 1, 2.5f, true}, false},
    RepairCase{"negative_fraction_toward_zero", R"({"count": -0.9, "name": "abc", "mode": "on", "level": 2.5, "flag": true})",
               {0, "abc", 1, 2.5f, true}, false},
    RepairCase{"above_int32_saturates_then_refused", R"({"count": 1e12, "name": "abc", "mode": "on", "level": 2.5, "flag": true})",
               {5, "abc", 1, 2.5f, true}, true},
    RepairCase{"refused_by_check", R"({"count": 1001, "name": "abc", "mode": "on", "level": 2.5, "flag": true})",
               {5, "abc", 1, 2.5f, true}, true},
    RepairCase{"text_of_maximum_length", R"({"count": 7, "name": "abcdefgh", "mode": "on", "level": 2.5, "flag": true})",
               {7, "dflt", 1, 2.5f, true}, true},
    RepairCase{"text_one_shorter", R"({"count": 7, "name": "abcdefg", "mode": "on", "level": 2.5, "flag": true})",
               {7, "abcdefg", 1, 2.5f, true}, false},
    RepairCase{"enum_other_case", R"({"count": 7, "name": "abc", "mode": "ON", "level": 2.5, "flag": true})",
               {7, "abc", 0, 2.5f, true}, true},
    RepairCase{"enum_as_index", R"({"count": 7, "name": "abc", "mode": 1, "level": 2.5, "flag": true})",
               {7, "abc", 0, 2.5f, true}, true},
    RepairCase{"float_as_bool", R"({"count": 7, "name": "abc", "mode": "on", "level": true, "flag": true})",
               {7, "abc", 1, 1.5f, true}, true},
    RepairCase{"bool_as_number", R"({"count": 7, "name": "abc", "mode": "on", "level": 2.5, "flag": 1})",
               {7, "abc", 1, 2.5f, false}, true},
    RepairCase{"key_missing", R"({"name": "abc", "mode": "on", "level": 2.5, "flag": true})",
               {5, "abc", 1, 2.5f, true}, true},
    RepairCase{"values_not_an_object", R"([1, 2])", kDefaults, true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ProviderTest, BrokenFilesGiveDefaultsAndAreRewrittenAtTheCurrentVersion) {
    // Empty text, cut-off JSON, an array at the top, no version, a version stored as text, and no
    // "values". Each is written over the file that the previous round repaired.
    const char* const files[] = {"", "{", "[]", R"({"values": {}})", R"({"version": "1", "values": {}})",
                                 R"({"version": 1})"};
    for(const char* text : files) {
        SCOPED_TRACE(text);
        put(kPath, text);
        Values values{};
        ASSERT_TRUE(load(&values));
        expect_values(kDefaults, values);
        Document file(document(kPath));
        EXPECT_EQ(cJSON_GetNumberValue(file.get("version")), 1);
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(file.get("values"), "count")), 5);
    }
}

TEST_F(ProviderTest, RepairKeepsUnknownKeysAndSaveDropsThem) {
    // Three things at once: a count above the limit, a key that no setting describes, and a number
    // where the name's text belongs.
    put(kPath, file_of(1, R"({"count": 2000, "retired": 1, "name": 5, "mode": "on", "level": 2.5, "flag": true})"));
    Values values{};
    ASSERT_TRUE(load(&values));
    {
        Document file(document(kPath));
        const cJSON* stored = file.get("values");
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(stored, "retired")), 1);
        // A repaired number replaces the number in its place; text where a number was moves to
        // the end.
        EXPECT_STREQ(stored->child->string, "count");
        // 2000 was refused and replaced by the default 5 without losing its first place.
        EXPECT_EQ(cJSON_GetNumberValue(stored->child), 5);
        EXPECT_STREQ(cJSON_GetArrayItem(stored, cJSON_GetArraySize(stored) - 1)->string, "name");
    }
    // A save builds "values" from the setting tree instead of patching the stored object, so
    // "retired" disappears and exactly the five described members remain.
    ASSERT_TRUE(save(values));
    Document file(document(kPath));
    EXPECT_EQ(cJSON_GetObjectItem(file.get("values"), "retired"), nullptr);
    EXPECT_EQ(cJSON_GetArraySize(file.get("values")), 5);
}

// A refused save must be refused as a whole. The file is compared after every attempt, so members
// that were valid before the bad one must not reach it either.
TEST_F(ProviderTest, RefusedSaveLeavesFileAndStructure) {
    ASSERT_TRUE(save({7, "abc", 1, 2.5f, true}));
    const std::string text = get(kPath);
    // The first has a count above 1000, the other two a mode beyond the indexes 0 and 1. The last
    // pairs it with a name of the longest valid length, so the name passes and the mode alone is
    // refused.
    const Values refused[] = {{2000, "abc", 1, 2.5f, true}, {7, "abc", 2, 2.5f, true}, {7, "abcdefg", 9, 2.5f, true}};
    for(const Values& values : refused) {
        EXPECT_FALSE(save(values));
        EXPECT_EQ(get(kPath), text);
    }
    Values unterminated = {7, {}, 1, 2.5f, true};
    // All eight bytes are filled, so no terminator lies inside the field. The save has to notice
    // this within the field's size and refuse.
    std::memset(unterminated.name, 'x', sizeof(unterminated.name));
    EXPECT_FALSE(save(unterminated));
    EXPECT_EQ(get(kPath), text);
}

TEST_F(ProviderTest, ResetWithoutValueWritesDefaultsOnly) {
    ASSERT_TRUE(save({7, "abc", 1, 2.5f, true}));
    Values untouched = {7, "abc", 1, 2.5f, true};
    bool reset = false;
    in_thread([&] {
        SettingProvider* provider = setting_provider_alloc(kPath, 1, nullptr, 0);
        // With a null value there is no structure to fill: the reset writes the defaults to the
        // file, and the load below reads them back.
        reset = setting_provider_reset(provider, &values_root, nullptr);
        setting_provider_free(provider);
    });
    EXPECT_TRUE(reset);
    EXPECT_EQ(untouched.count, 7);
    Values values{};
    ASSERT_TRUE(load(&values));
    expect_values(kDefaults, values);
}

// ---- Composite types ----------------------------------------------------------------------

struct Range {
    int32_t low;
    int32_t high;
};

// A rule between two members, which neither member's own check could express. It needs both to be
// loaded first, so it belongs to the struct.
bool range_is_valid(const SettingProviderSetting*, const void* value) {
    const auto* range = static_cast<const Range*>(value);
    return range->low <= range->high;
}

// The two defaults satisfy range_is_valid() together, 0 <= 10, so a range that is reset whole is
// valid again.
const SettingProviderIntInterface low_interface = {nullptr, 0};
const SettingProviderIntInterface high_interface = {nullptr, 10};
const SettingProviderSetting range_members[] = {
    {"low", &low_interface, nullptr, offsetof(Range, low), SettingProviderSettingTypeInt},
    {"high", &high_interface, nullptr, offsetof(Range, high), SettingProviderSettingTypeInt},
};
const SettingProviderStructInterface range_interface = {range_is_valid, range_members, 2};
const SettingProviderSetting range_setting = {"range", &range_interface, nullptr, 0, SettingProviderSettingTypeStruct};

// 9 and 3 are both acceptable integers, but 9 <= 3 fails. The whole struct then goes back to 0 and
// 10, including the low value that was fine alone, and the file is repaired the same way.
TEST_F(ProviderTest, StructRefusedAfterItsMembersLoadedIsResetWhole) {
    put(kPath, file_of(1, R"({"range": {"low": 9, "high": 3}})"));
    Range range{};
    ASSERT_TRUE(load_setting(&range_setting, &range));
    EXPECT_EQ(range.low, 0);
    EXPECT_EQ(range.high, 10);
    Document file(document(kPath));
    const cJSON* stored = cJSON_GetObjectItem(file.get("values"), "range");
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(stored, "low")), 0);
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(stored, "high")), 10);
}

// A tag and the space its variants share: a circle keeps its radius in a, a rectangle its width in
// a and its height in b.
struct Shape {
    uint8_t type;
    int32_t a;
    int32_t b;
};

const char* const shape_names[] = {"circle", "rectangle"};
const uint8_t shape_default = 0;
const SettingProviderEnumInterface shape_tag_interface = {shape_names, 2, 1, &shape_default};
const SettingProviderSetting shape_tag = {"type", &shape_tag_interface, nullptr, 0, SettingProviderSettingTypeEnum};
const SettingProviderIntInterface radius_interface = {nullptr, 10};
const SettingProviderIntInterface side_interface = {nullptr, 50};
const SettingProviderSetting circle_members[] = {{"radius", &radius_interface, nullptr, 0, SettingProviderSettingTypeInt}};
// Offsets count from the start of the variant, not of Shape. The variant starts at a, so the
// height, one int32_t further on, lands in b.
const SettingProviderSetting rectangle_members[] = {
    {"width", &side_interface, nullptr, 0, SettingProviderSettingTypeInt},
    {"height", &side_interface, nullptr, sizeof(int32_t), SettingProviderSettingTypeInt},
};
const SettingProviderStructInterface circle_interface = {nullptr, circle_members, 1};
const SettingProviderStructInterface rectangle_interface = {nullptr, rectangle_members, 2};
// The tag's value picks the entry: 0 is the circle, 1 the rectangle. The order must follow
// shape_names. Both use the key "data", so the stored object alone does not tell which variant it
// is.
const SettingProviderSetting shape_variants[] = {
    {"data", &circle_interface, nullptr, offsetof(Shape, a), SettingProviderSettingTypeStruct},
    {"data", &rectangle_interface, nullptr, offsetof(Shape, a), SettingProviderSettingTypeStruct},
};
const SettingProviderUnionInterface shape_interface = {&shape_tag, shape_variants};
const SettingProviderSetting shape_setting = {"shape", &shape_interface, nullptr, 0, SettingProviderSettingTypeUnion};

// The stored tag is valid and only "data" is missing. Both sides become 50, the rectangle's
// default, and not the circle's 10: the tag is settled before the variant is repaired, and the
// repair leaves it alone.
TEST_F(ProviderTest, UnionKeepsItsTagAndRepairsAMissingVariant) {
    put(kPath, file_of(1, R"({"shape": {"type": "rectangle"}})"));
    Shape shape{};
    ASSERT_TRUE(load_setting(&shape_setting, &shape));
    EXPECT_EQ(shape.type, 1);
    EXPECT_EQ(shape.a, 50);
    EXPECT_EQ(shape.b, 50);
    Document file(document(kPath));
    const cJSON* stored = cJSON_GetObjectItem(file.get("values"), "shape");
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(stored, "type")), "rectangle");
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(cJSON_GetObjectItem(stored, "data"), "width")), 50);
}

// ---- Versions and migrations ----------------------------------------------------------------

struct OldValues {
    int32_t old_count;
};
// The default 1 differs from the 5 of "count", so a lost old value would show up as a different
// number.
const SettingProviderIntInterface old_count_interface = {nullptr, 1};
const SettingProviderSetting old_members[] = {{"old_count", &old_count_interface, nullptr, 0, SettingProviderSettingTypeInt}};
const SettingProviderStructInterface old_interface = {nullptr, old_members, 1};
const SettingProviderSetting old_root = {nullptr, &old_interface, nullptr, 0, SettingProviderSettingTypeStruct};

// v1 -> v2 moves "old_count" to "count"; v2 -> v3 doubles it.
bool migrate_to_2(SettingProvider* provider) {
    OldValues old{};
    setting_provider_load(provider, &old_root, &old);
    // Version 1 knew only the count, so the other members start from their defaults.
    Values values = kDefaults;
    values.count = old.old_count;
    // The save uses the new tree, so the next step can load "count", and "old_count" is gone from
    // the file. The result tells the provider whether the step succeeded.
    return setting_provider_save(provider, &values_root, &values);
}

// Relies on the step before it having stored the version 2 layout. A count above 500 would double
// past the limit of 1000, and the refused save would then fail the step.
bool migrate_to_3(SettingProvider* provider) {
    Values values{};
    setting_provider_load(provider, &values_root, &values);
    values.count *= 2;
    return setting_provider_save(provider, &values_root, &values);
}

bool refuse(SettingProvider*) {
    return false;
}

// Each entry names the version its function leads to. The steps are listed backwards here, so the
// provider has to find them by version and not by their place in the array.
const SettingProviderMigration kChain[] = {{3, migrate_to_3}, {2, migrate_to_2}};
const SettingProviderMigration kRefusing[] = {{2, migrate_to_2}, {3, refuse}};

// The stored 7 moves to "count" in the first step and doubles to 14 in the second. Any other
// number means a step was skipped, repeated or run out of order.
TEST_F(ProviderTest, MigrationChainFromVersion1To3) {
    put(kPath, file_of(1, R"({"old_count": 7})"));
    Values values{};
    ASSERT_TRUE(load(&values, 3, kChain, 2));
    EXPECT_EQ(values.count, 14);
    Document file(document(kPath));
    EXPECT_EQ(cJSON_GetNumberValue(file.get("version")), 3);
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(file.get("values"), "count")), 14);
    EXPECT_EQ(cJSON_GetObjectItem(file.get("values"), "old_count"), nullptr);
}

// A stored version, the owner's current one, and the first count entries of migrations that the
// owner offers.
struct VersionCase {
    const char* what;
    int stored;
    int current;
    const SettingProviderMigration* migrations;
    size_t count;
};

class UnusableVersionTest : public ProviderTest, public ::testing::WithParamInterface<VersionCase> {};

// The stored count of 7 is valid in itself, so getting 5 shows that the values were dropped with
// their version and not merely repaired.
TEST_P(UnusableVersionTest, GivesDefaultsRewrittenAtTheCurrentVersion) {
    const VersionCase& c = GetParam();
    put(kPath, file_of(c.stored, R"({"count": 7, "old_count": 7})"));
    Values values{};
    ASSERT_TRUE(load(&values, c.current, c.migrations, c.count));
    expect_values(kDefaults, values);
    Document file(document(kPath));
    EXPECT_EQ(cJSON_GetNumberValue(file.get("version")), c.current);
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(file.get("values"), "count")), 5);
}

// With a count of 1 the owner offers just the step to 3, so version 1 has no way to 2. In
// "refusing_step" the step to 2 succeeds and saves a count of 7 before the step to 3 refuses; the
// defaults must replace that intermediate result too. Version 0 would need a step to 1, which
// kChain does not have.
INSTANTIATE_TEST_SUITE_P(Versions, UnusableVersionTest, ::testing::Values(
    VersionCase{"newer_than_owner", 3, 2, kChain, 2},
    VersionCase{"missing_step", 1, 3, kChain, 1},
    VersionCase{"refusing_step", 1, 3, kRefusing, 2},
    VersionCase{"below_first_step", 0, 2, kChain, 2}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- The file left whole ----------------------------------------------------------------------

TEST_F(ProviderTest, TooLargeFileIsNotReadAndStaysUntilSaved) {
    // The padding makes the file larger than 70 KiB while it stays valid JSON with a count of 7.
    // Reading it would give 7, so the defaults below show that it was not read.
    std::string big = file_of(1, R"({"count": 7, "pad": ")" + std::string(70 * 1024, ' ') + R"("})");
    put(kPath, big);
    Values values{};
    ASSERT_TRUE(load(&values));
    expect_values(kDefaults, values);
    EXPECT_EQ(get(kPath), big);
    // A save does not depend on reading the old file, so it can replace one that is too large.
    ASSERT_TRUE(save({7, "abc", 1, 2.5f, true}));
    ASSERT_TRUE(load(&values));
    EXPECT_EQ(values.count, 7);
}

TEST_F(ProviderTest, SaveOnAFullCardFailsAndKeepsTheOldFile) {
    ASSERT_TRUE(save({7, "abc", 1, 2.5f, true}));
    const std::string text = get(kPath);
    // Filled after the first save, so the old file is whole and there is no room for a new one
    // beside it.
    fill_card();
    EXPECT_FALSE(save({8, "abcdef", 0, 3.5f, false}));
    EXPECT_EQ(get(kPath), text);
    // The failed save must also remove its unfinished temporary file, which would otherwise keep
    // taking up space on the full card.
    EXPECT_EQ(get(std::string(kPath) + ".tmp"), "<missing>");
    Values values{};
    // The old file is valid, so this load needs no repair and no free space.
    EXPECT_TRUE(load(&values));
    EXPECT_EQ(values.count, 7);
}

// A string may be a secret: whether it is refused on load or on save, or replaced by its default,
// the log names the key and the length only.
TEST_F(ProviderTest, RejectedStringsAreLoggedWithoutTheirText) {
    LogCapture log;
    // The name has 11 characters, too many for name[8], and the mode's 7 characters match no known
    // name. These are the lengths the log must show.
    put(kPath, file_of(1, R"({"count": 7, "name": "tok-SECRET1", "mode": "SECRET2", "level": 2.5, "flag": true})"));
    Values values{};
    ASSERT_TRUE(load(&values));
    expect_values({7, "dflt", 0, 2.5f, true}, values);
    Values refused = {7, "", 1, 2.5f, true};
    // The eight characters fill the field to its end, so the logged length is 8, the size of the
    // field.
    std::memcpy(refused.name, "SECRET34", 8); // not terminated: refused
    EXPECT_FALSE(save(refused));
    const std::string text = log.text();
    EXPECT_NE(text.find("Invalid \"name\" string value, length: 11."), std::string::npos) << text;
    EXPECT_NE(text.find("Invalid \"mode\" enum value, length: 7."), std::string::npos) << text;
    EXPECT_NE(text.find("Invalid \"name\" string save attempt, length: 8."), std::string::npos) << text;
    EXPECT_NE(text.find("Loading default for \"name\" string, length: 4..."), std::string::npos) << text;
    // All three rejected texts contain this word, so one search covers the load and the save. The
    // default's own text must stay out of the log as well.
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("dflt"), std::string::npos) << text;
}

// A save replaces the file once the thread that reads it has closed it, as an open that creates
// the file anew would wait for it.
TEST_F(ProviderTest, SaveWaitsForAReaderAndSucceeds) {
    ASSERT_TRUE(save({7, "abc", 1, 2.5f, true}));
    // Set in the reader's thread and polled in this one, hence atomic.
    std::atomic<bool> reading{false};
    storage_test::Worker reader([&] {
        File* file = storage_file_alloc(storage);
        // The file stays open for the 300 ms of the delay; freeing the object ends the reader's
        // hold on it.
        reading = storage_file_open(file, kPath, FSAM_READ, FSOM_OPEN_EXISTING);
        vexo_delay_ms(300);
        storage_file_free(file);
        return 0;
    });
    // Without this wait the save could finish before the reader has opened the file, and the test
    // would pass without any overlap.
    ASSERT_TRUE(storage_test::wait_until([&] { return reading.load(); }));
    EXPECT_TRUE(save({8, "xyz", 0, 3.5f, false}));
    // The reader uses locals of this test by reference, so it has to end before they do.
    reader.join();
    Values values{};
    ASSERT_TRUE(load(&values));
    expect_values({8, "xyz", 0, 3.5f, false}, values);
}

} // namespace
