// Timer themes read from their directories on a fresh card: which ones are taken with which type,
// why the others are refused (with the theme left as it was), the built-in name, and the picker's
// model.

#include "settings_fixture.h"

#include "log_capture.h"

#include <kuvo_theme.h>

#include <string>

namespace {

// Directory that the cases below build their theme paths under, without a trailing slash.
constexpr const char* kThemes = "/ext/apps_assets/kuvo/themes";

// One row drives both the card's layout and the expectations. An accepted row is checked against
// `name`, `file` and `type`; a refused row is checked against `log` and the built-in theme's
// values, so its `type` is not compared.
struct ThemeCase {
    const char* label;
    // Theme directory contents on the card; an empty config means no "theme.json".
    const char* name;
    // Null is different from empty: it lays out nothing at all, while "" still creates the
    // directory and leaves only the config out.
    const char* config;
    // In an accepted row this must be the same text as the config's "bg_path", because the path
    // read back is compared with it.
    const char* file; // card path of the theme's file to create, or null
    bool accepted;
    KuvoThemeFileType type;
    const char* log; // the debug text a refusal leaves
};

// Other tests use row 0 by its index, so it has to stay the readable theme called "pic". The last
// row's name, "../themes/pic", resolves to that same directory and must be refused all the same.
const ThemeCase kCases[] = {
    {"bin image", "pic", R"({"bg_path": "/ext/t/pic.bin"})", "/ext/t/pic.bin", true, KuvoThemeFileTypeImage, ""},
    {"png image", "png", R"({"bg_path": "/ext/t/a.png"})", "/ext/t/a.png", true, KuvoThemeFileTypeImage, ""},
    {"animation", "anim", R"({"bg_path": "/ext/t/a.anim"})", "/ext/t/a.anim", true, KuvoThemeFileTypeAnim, ""},
    {"missing directory", "absent", nullptr, nullptr, false, KuvoThemeFileTypeImage, "Failed to find theme directory"},
    {"missing theme.json", "noconf", "", nullptr, false, KuvoThemeFileTypeImage,
     "Failed to open config file: /ext/apps_assets/kuvo/themes/noconf/theme.json"},
    {"no bg_path", "nokey", R"({"path": "/ext/t/a.png"})", "/ext/t/a.png", false, KuvoThemeFileTypeImage,
     "Failed to read bg_path key"},
    {"bg_path not a string", "numkey", R"({"bg_path": 5})", nullptr, false, KuvoThemeFileTypeImage,
     "Failed to read bg_path key"},
    {"gif", "gif", R"({"bg_path": "/ext/t/a.gif"})", "/ext/t/a.gif", false, KuvoThemeFileTypeImage,
     "Failed to parse file type from path /ext/t/a.gif"},
    {"missing file", "gone", R"({"bg_path": "/ext/t/gone.png"})", nullptr, false, KuvoThemeFileTypeImage,
     "Failed to find file /ext/t/gone.png"},
    {"climbs out", "../themes/pic", nullptr, nullptr, false, KuvoThemeFileTypeImage,
     "Failed to find theme directory"},
};

class KuvoThemeTest : public SettingsTest {
protected:
    void lay_out(const ThemeCase& c) {
        if(c.config == nullptr) {
            return;
        }
        const std::string dir = std::string(kThemes) + "/" + c.name;
        if(c.config[0] == '\0') {
            // An unrelated file makes the directory exist, so the refusal comes from the config
            // that cannot be opened and not from a missing directory.
            put(dir + "/other.txt", "");
        } else {
            put(dir + "/theme.json", c.config);
        }
        if(c.file != nullptr) {
            put(c.file, "x");
        }
    }
};

TEST_F(KuvoThemeTest, ThemesAreTakenOrRefusedWithTheirReason) {
    // The "climbs out" case needs a readable theme where its path would lead.
    lay_out(kCases[0]);
    // The rows share one card, and files laid out by earlier rows stay on it. The "missing file"
    // row therefore depends on no other row creating /ext/t/gone.png.
    for(const ThemeCase& c : kCases) {
        SCOPED_TRACE(c.label);
        lay_out(c);
        // Declared inside the loop so that each row's text is looked for in its own capture.
        LogCapture log;
        bool read = false;
        KuvoThemeInfo info{};
        std::string name, path;
        // Starts at a value that no row expects, so a type that was never filled in fails either
        // branch.
        KuvoThemeFileType type = KuvoThemeFileTypeMax;
        in_thread([&] {
            // Starting from the built-in theme gives a refusal known values to preserve: "kuvo",
            // the default path and type Anim. Type Anim also differs from the Image of a newly
            // allocated theme.
            KuvoTheme* theme = kuvo_theme_alloc_default();
            read = kuvo_theme_read(theme, c.name);
            kuvo_theme_get_info(theme, &info);
            // The view's texts belong to the theme, so they are copied into strings before the
            // theme is freed; the checks run after that.
            name = info.name;
            path = info.bg_path;
            type = info.bg_type;
            kuvo_theme_free(theme);
        });
        EXPECT_EQ(read, c.accepted);
        if(c.accepted) {
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(path, c.file);
            EXPECT_EQ(type, c.type);
        } else {
            EXPECT_EQ(name, "kuvo");
            EXPECT_EQ(path, KUVO_THEME_DEFAULT_BG_PATH);
            EXPECT_EQ(type, KuvoThemeFileTypeAnim);
            EXPECT_TRUE(log.contains(c.log)) << log.text();
            EXPECT_TRUE(log.contains("KuvoTheme")) << log.text();
        }
    }
    // Reading leaves the card as it was: no config file made where there was none.
    EXPECT_EQ(get(std::string(kThemes) + "/noconf/theme.json"), "<missing>");
}

// The directory holds a readable config and its picture exists, so only the precedence of the name
// can produce the default path.
TEST_F(KuvoThemeTest, KuvoIsTheBuiltInThemeEvenWithADirectoryOfThatName) {
    put(std::string(kThemes) + "/kuvo/theme.json", R"({"bg_path": "/ext/t/own.png"})");
    put("/ext/t/own.png", "x");
    in_thread([&] {
        // An empty theme is used here, so the default values seen afterwards must come from the
        // read itself.
        KuvoTheme* theme = kuvo_theme_alloc();
        EXPECT_FALSE(kuvo_theme_is_default(theme));
        ASSERT_TRUE(kuvo_theme_read(theme, "kuvo"));
        KuvoThemeInfo info{};
        kuvo_theme_get_info(theme, &info);
        EXPECT_STREQ(info.bg_path, KUVO_THEME_DEFAULT_BG_PATH);
        EXPECT_EQ(info.bg_type, KuvoThemeFileTypeAnim);
        EXPECT_TRUE(kuvo_theme_is_default(theme));
        kuvo_theme_free(theme);
    });
}

TEST_F(KuvoThemeTest, CopiesAreIndependentAndEqualByName) {
    lay_out(kCases[0]);
    in_thread([&] {
        KuvoTheme* custom = kuvo_theme_alloc();
        ASSERT_TRUE(kuvo_theme_read(custom, "pic"));
        KuvoTheme* copy = kuvo_theme_alloc_set(custom);
        KuvoTheme* builtin = kuvo_theme_alloc_default();
        EXPECT_TRUE(kuvo_theme_is_equal(copy, custom));
        EXPECT_FALSE(kuvo_theme_is_equal(copy, builtin));

        // Changing the source after the copy shows that the copy does not share its name text.
        kuvo_theme_set_default(custom);
        EXPECT_STREQ(kuvo_theme_get_name(copy), "pic");
        // The target goes from the built-in values to those of "pic", so name, path and type (Anim
        // to Image) all have to change.
        kuvo_theme_set(builtin, copy);
        KuvoThemeInfo info{};
        kuvo_theme_get_info(builtin, &info);
        EXPECT_STREQ(info.name, "pic");
        EXPECT_STREQ(info.bg_path, "/ext/t/pic.bin");
        EXPECT_EQ(info.bg_type, KuvoThemeFileTypeImage);

        kuvo_theme_free(custom);
        kuvo_theme_free(copy);
        kuvo_theme_free(builtin);
    });
}

TEST(ThemePickerModelTest, KeepsCopiesInOrderAndFindsByName) {
    ThemePickerModel* model = theme_picker_model_alloc();
    EXPECT_EQ(theme_picker_model_get_item_count(model), 0u);
    KuvoTheme* theme = kuvo_theme_alloc_default();
    EXPECT_EQ(theme_picker_model_get_item_index(model, theme), -1);
    theme_picker_model_add_item(model, theme);
    // The model holds a copy: what the caller does with its own object later does not reach it.
    kuvo_theme_free(theme);
    // This theme's name is empty, so it matches its own copy at index 1 and not the "kuvo" entry
    // at index 0.
    KuvoTheme* other = kuvo_theme_alloc();
    theme_picker_model_add_item(model, other);

    // A fatal assertion, because asking for an entry past the end would stop the whole test
    // program.
    ASSERT_EQ(theme_picker_model_get_item_count(model), 2u);
    EXPECT_TRUE(kuvo_theme_is_default(theme_picker_model_get_item(model, 0)));
    EXPECT_EQ(theme_picker_model_get_item_index(model, other), 1);
    // A separate object finds entry 0, which shows that the search goes by name and not by
    // pointer.
    KuvoTheme* builtin = kuvo_theme_alloc_default();
    EXPECT_EQ(theme_picker_model_get_item_index(model, builtin), 0);
    kuvo_theme_free(builtin);
    kuvo_theme_free(other);
    theme_picker_model_free(model);
}

// The death statement runs in a child process, so the theme is still alive in the parent and is
// freed there. The empty pattern accepts whatever the child prints.
TEST(KuvoThemeDeathTest, NullNameStopsTheSystem) {
    KuvoTheme* theme = kuvo_theme_alloc();
    EXPECT_DEATH(kuvo_theme_read(theme, nullptr), "");
    kuvo_theme_free(theme);
}

} // namespace
