// The font registry on the card: the built-in font, fallback, counting, the eviction step, the
// size stored while other threads load, misuse, and "fontstat".

#include "font_registry_private.h"
#include "lvgl_runtime.h"
#include "runtime_fixture.h"
#include "storage_fixture.h"

#include <kuvo_builtin_fonts.h>

#include <core/check.h>
#include <core/record.h>
#include <core/string.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr const char* kBaked = "/ext/apps_assets/shared/fonts/kuvo_regular_5.font";

std::string font_path(int n) {
    return "/ext/fonts/f" + std::to_string(n) + ".font";
}

// Gives each test a registry of its own and ten loadable fonts, f0 to f9, two more than the count
// at which eviction starts.
class FontRegistryTest : public storage_test::StorageTest {
public: // the case table drives the fixture

    void SetUp() override {
        StorageTest::SetUp();
        // All ten files hold the same bytes. The registry tells fonts apart by path alone, so they
        // still make ten entries, and font_.size() is the expected size of each.
        font_ = lvgl_test::asset("apps_assets/shared/fonts/kuvo_regular_9.font");
        for (int n = 0; n < 10; ++n) {
            write_host("ext/fonts/f" + std::to_string(n) + ".font", font_);
        }
        lvgl_test::attach(storage);
        lvgl_test::run([this] { registry_ = font_registry_alloc(storage); });
    }
    void TearDown() override {
        // The registry goes before the base fixture takes down the storage it points to.
        lvgl_test::run([this] { font_registry_free(registry_); });
        StorageTest::TearDown();
    }

public:
    const lv_font_t* load(const std::string& path) { return font_registry_load_font(registry_, path.c_str()); }
    void unload(const lv_font_t* font) { font_registry_unload_font(registry_, font); }
    size_t count() { return font_registry_count(registry_); }
    bool cached(int n) { return font_registry_find(registry_, font_path(n).c_str()) != nullptr; }

    std::string font_;
    FontRegistry* registry_ = nullptr;
};

TEST_F(FontRegistryTest, CachesSharesAndEvictsAsTheCasesSay) {
    struct Case {
        const char* what;
        std::function<void(FontRegistryTest*)> steps;
    };
    const Case cases[] = {
        {"the baked path is served without the cache",
         [](FontRegistryTest* t) {
             const lv_font_t* a = t->load(kBaked);
             const lv_font_t* b = t->load(kBaked);
             EXPECT_EQ(a, &lv_font_kuvo_regular_5);
             EXPECT_EQ(b, &lv_font_kuvo_regular_5);
             // Unloading the compiled-in font does nothing, so these calls pass although no entry
             // was ever counted.
             t->unload(a);
             t->unload(b);
             EXPECT_EQ(t->count(), 0u);
         }},
        {"a missing file falls back to the built-in font",
         [](FontRegistryTest* t) {
             const lv_font_t* font = t->load("/ext/fonts/missing.font");
             EXPECT_EQ(font, &lv_font_kuvo_regular_5);
             EXPECT_EQ(t->count(), 0u);
             t->unload(font);
         }},
        {"an eighth font evicts the unused one loaded longest ago",
         [](FontRegistryTest* t) {
             for (int n = 0; n < 7; ++n) {
                 // Each font stays cached with no users; f0 to f6 get last_access 1 to 7, and
                 // seven entries are too few to evict.
                 t->unload(t->load(font_path(n)));
             }
             t->unload(t->load(font_path(0))); // f1 is now the oldest
             // The reload gave f0 the value 8 and f7 gets 9. With eight entries the step runs and
             // takes f1, whose 2 is now the lowest among the unused.
             const lv_font_t* eighth = t->load(font_path(7));
             EXPECT_EQ(t->count(), 7u);
             EXPECT_TRUE(t->cached(0));
             EXPECT_FALSE(t->cached(1));
             t->unload(eighth);
         }},
        {"with eight in use, an unloaded one goes at once",
         [](FontRegistryTest* t) {
             std::vector<const lv_font_t*> fonts;
             for (int n = 0; n < 8; ++n) {
                 fonts.push_back(t->load(font_path(n)));
             }
             // The loads found no unused font to evict. This unload leaves f5 as the only
             // candidate, so it is freed in the same call.
             t->unload(fonts[5]);
             EXPECT_EQ(t->count(), 7u);
             EXPECT_FALSE(t->cached(5));
             // Index 5 is left out because that font is gone, and unloading it again would stop
             // the system. The other seven stay cached, since the count is already below eight.
             for (int n : {0, 1, 2, 3, 4, 6, 7}) {
                 t->unload(fonts[n]);
             }
         }},
        {"with eight in use, a ninth is kept too",
         [](FontRegistryTest* t) {
             std::vector<const lv_font_t*> fonts;
             for (int n = 0; n < 9; ++n) {
                 fonts.push_back(t->load(font_path(n)));
             }
             // The steps after the eighth and ninth loads find every font in use, so the limit
             // gives way rather than free a font someone shows.
             EXPECT_EQ(t->count(), 9u);
             for (const lv_font_t* font : fonts) {
                 t->unload(font);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lvgl_test::run([&] {
            // Each case starts from an empty cache and an access counter of zero; the registry
            // left by the last case is freed in TearDown.
            font_registry_free(registry_);
            registry_ = font_registry_alloc(storage);
            c.steps(this);
        });
    }
}

TEST_F(FontRegistryTest, CountsReferencesAndRecordsTheFileSize) {
    lvgl_test::run([this] {
        const lv_font_t* first = load(font_path(0));
        const lv_font_t* second = load(font_path(0));
        EXPECT_EQ(first, second);
        EXPECT_NE(first, &lv_font_kuvo_regular_5);
        const FontRegistryLoadedFont* entry = font_registry_find(registry_, font_path(0).c_str());
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->references, 2u);
        // The load stores the size before it returns, so it can be read here without waiting.
        EXPECT_EQ(entry->estimated_memory_size, font_.size());
        unload(first);
        // Looked up afresh, since an entry pointer is only good until the next load or unload.
        EXPECT_EQ(font_registry_find(registry_, font_path(0).c_str())->references, 1u);
        unload(second);
    });
}

struct Loader {
    FontRegistry* registry;
    int first;
};

// Holds five fonts at a time and shifts the window by one each round, so twenty rounds pass over
// all ten paths twice. Two loaders together can have up to ten fonts in use, which drives the map
// past eight entries while the other thread is working on it.
int32_t load_and_unload(void* context) {
    auto* loader = static_cast<Loader*>(context);
    for (int round = 0; round < 20; ++round) {
        std::vector<const lv_font_t*> fonts;
        for (int n = 0; n < 5; ++n) {
            // With first 3, round 0 takes f3 to f7 and round 6 takes f9, f0, f1, f2 and f3.
            fonts.push_back(font_registry_load_font(loader->registry, font_path((loader->first + n + round) % 10).c_str()));
        }
        for (const lv_font_t* font : fonts) {
            font_registry_unload_font(loader->registry, font);
        }
    }
    return 0;
}

TEST_F(FontRegistryTest, TwoThreadsLoadAndUnloadTogether) {
    // In the same round the two windows share two fonts, for example f3 and f4 in round 0, so
    // counts are shared as well. The array must outlive the threads, which hold pointers into it
    // until they are joined.
    Loader loaders[] = {{registry_, 0}, {registry_, 3}};
    std::vector<VexoThread*> threads;
    for (Loader& loader : loaders) {
        threads.push_back(vexo_thread_alloc_ex("Loader", 16384, load_and_unload, &loader));
        vexo_thread_start(threads.back());
    }
    for (VexoThread* thread : threads) {
        vexo_thread_join(thread);
        vexo_thread_free(thread);
    }
    lvgl_test::run([this] {
        // Only ten paths exist, which gives the upper bound. Eviction never takes the count below
        // seven, and all ten fonts were loaded, which gives the lower one.
        EXPECT_LE(count(), 10u);
        EXPECT_GE(count(), 7u);
        for (int n = 0; n < 10; ++n) {
            if (const FontRegistryLoadedFont* entry = font_registry_find(registry_, font_path(n).c_str())) {
                EXPECT_EQ(entry->references, 0u) << n;
                // Holds however the threads interleaved: each load finds its entry again by path
                // before it writes the size.
                EXPECT_EQ(entry->estimated_memory_size, font_.size()) << n;
            }
        }
    });
}

TEST_F(FontRegistryTest, UnloadingAFontItDidNotLoadStopsTheSystem) {
    lv_font_t stranger{};
    // The death test runs the statement in a child process, so the crash leaves this process and
    // its registry intact for TearDown. Unload only compares the address, so an empty font will
    // do.
    EXPECT_EXIT(lvgl_test::run([&] { unload(&stranger); }), ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS),
                "Font provided to `unload` is not loaded in this FontRegistry");
}

// Runs the command with its output collected in a string. The callback is a plain function pointer
// and cannot capture, so the string travels as its context.
std::string fontstat(const char* arguments) {
    std::string output;
    lvgl_test::run([&] {
        vexo_thread_set_stdout_callback(
            [](const char* data, size_t size, void* context) { static_cast<std::string*>(context)->append(data, size); },
            &output);
        VexoString* args = vexo_string_alloc_set_str(arguments);
        font_registry_fontstat_cli(nullptr, args, nullptr);
        vexo_string_free(args);
        // Flushed while the callback is still set, so that buffered text reaches the string.
        vexo_thread_stdout_flush();
        vexo_thread_set_stdout_callback(nullptr, nullptr);
    });
    return output;
}

TEST_F(FontRegistryTest, FontstatPrintsTheCacheOrItsUsage) {
    const std::string usage = "Usage: fontstat [options]\r\nPrint font registry cache state.\r\nOptions:\r\n"
                              "  -h, --help    Show this help message\r\n";
    // The command finds its registry through the record, not through the fixture, so the font is
    // loaded into this one instead of registry_.
    FontRegistry* shared = lvgl_test::registry();
    const lv_font_t* font = nullptr;
    lvgl_test::run([&] { font = font_registry_load_font(shared, font_path(3).c_str()); });

    const std::pair<const char*, std::string> cases[] = {
        {"-h", usage},
        {"--help", usage},
        {"--all", "Unknown argument: --all\r\n" + usage},
    };
    for (const auto& [arguments, expected] : cases) {
        EXPECT_EQ(fontstat(arguments), expected) << arguments;
    }
    const std::string listing = fontstat("");
    char line[128];
    std::snprintf(line, sizeof(line), "%-50s %4zu %8zu\r\n", font_path(3).c_str(), size_t{1}, font_.size());
    // Searches for the row instead of comparing the whole listing, which leaves room for other
    // fonts in the shared registry.
    EXPECT_NE(listing.find(line), std::string::npos) << listing;
    EXPECT_NE(listing.find("Font                                               Refs     Size\r\n"), std::string::npos)
        << listing;
    // rfind from position 0 can only match at the start, so this checks that the totals line comes
    // first without fixing its numbers.
    EXPECT_EQ(listing.rfind("Loaded: ", 0), 0u) << listing;
    // The shared registry is not rebuilt by this fixture, so a use left behind would keep f3 from
    // being evicted.
    lvgl_test::run([&] { font_registry_unload_font(shared, font); });
}

} // namespace
