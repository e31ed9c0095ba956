// The menu's remembered choice in its settings file: what a load gives for each stored value
// (only "" or a listed application survives, anything else is repaired to ""), and a save that
// the next load reads back.

#include "apps_menu.h"

#include "settings_fixture.h"

#include <string>

namespace {

// These tests run the menu's settings load and save as the "apps_menu" application and compare the
// result with the file on storage. One walks a table of stored files and tells a repair from an
// untouched file by its inode number; the other saves a choice and loads it again.
constexpr const char* kFile = "/ext/apps_data/apps_menu/settings.json";

class AppsMenuSettingsTest : public SettingsTest {
protected:
    AppsMenuSettings load() {
        AppsMenuSettings settings{};
        storage_test::run_as([&] {
            apps_menu_settings_load(&settings);
            return 0;
        }, "apps_menu");
        return settings;
    }
};

// The value goes into the JSON unescaped, so it must not contain quotes or backslashes.
std::string file_with(const std::string& value) {
    return R"({"version":1,"values":{"active_application":")" + value + R"("}})";
}

TEST_F(AppsMenuSettingsTest, OnlyAnEmptyOrListedApplicationSurvivesALoad) {
    struct Case {
        const char* name;
        const char* file; // nullptr: no file
        const char* loaded;
        bool repaired;
    };
    const std::string listed = file_with("clock");
    const std::string empty = file_with("");
    const std::string damaged = file_with("nosuchapp");
    const std::string too_long = file_with(std::string(40, 'c'));
    const std::string wrong_case = file_with("Clock");
    // The row without a file has to come first: every row leaves a settings file behind for the
    // next.
    const Case cases[] = {
        {"no file", nullptr, "", true},
        {"listed", listed.c_str(), "clock", false},
        {"empty", empty.c_str(), "", false},
        {"not an application of the menu", damaged.c_str(), "", true},
        {"longer than the field", too_long.c_str(), "", true},
        {"ids are exact", wrong_case.c_str(), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file != nullptr) {
            put(kFile, c.file);
        }
        // A load that repairs the file replaces it, which gives a new inode; an equal number shows
        // that a valid file was not rewritten. With no file there is nothing to compare.
        const ino_t before = c.file != nullptr ? inode(kFile) : 0;
        EXPECT_STREQ(load().active_application, c.loaded);
        Document document(this->document(kFile));
        const cJSON* values = document.get("values");
        const cJSON* stored = cJSON_GetObjectItemCaseSensitive(values, "active_application");
        ASSERT_TRUE(cJSON_IsString(stored));
        EXPECT_STREQ(stored->valuestring, c.loaded) << "the file holds what was loaded";
        if (c.file != nullptr) {
            EXPECT_EQ(inode(kFile) != before, c.repaired);
        }
    }
}

TEST_F(AppsMenuSettingsTest, ASavedChoiceIsLoadedBack) {
    AppsMenuSettings chosen{};
    std::snprintf(chosen.active_application, sizeof(chosen.active_application), "%s",
                  apps_menu_entries[AppsMenuEntryIdxClock]);
    // The callback's own return value is always 0, so the outcome of the save is carried out
    // through this captured variable.
    bool saved = false;
    storage_test::run_as([&] {
        saved = apps_menu_settings_save(&chosen);
        return 0;
    }, "apps_menu");
    EXPECT_TRUE(saved);
    EXPECT_STREQ(load().active_application, "clock");
}

} // namespace
