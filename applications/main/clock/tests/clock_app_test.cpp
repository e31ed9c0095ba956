// The clock's start arguments (which words open the full clock, which are logged and ignored) and
// its settings file (defaults, a saved switch read back).

#include "clock.h"

#include "settings_fixture.h"

#include <core/log.h>

#include <mutex>
#include <string>

namespace {

// Guards g_log, which the log handler fills while the tests clear and read it.
std::mutex g_log_mutex;
std::string g_log;

// Appends by the given size, so the data needs no terminating zero.
void capture(const uint8_t* data, size_t size, void*) {
    std::lock_guard guard(g_log_mutex);
    g_log.append(reinterpret_cast<const char*>(data), size);
}

// Collects log output in g_log for the length of a test, and offers as_clock to run code under the
// app name "clock".
class ClockAppTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        {
            // The inner scope gives the mutex back before the handler is added, because capture
            // takes it for whatever is logged from then on.
            std::lock_guard guard(g_log_mutex);
            g_log.clear();
        }
        vexo_log_add_handler(VexoLogHandler{capture, nullptr});
    }
    void TearDown() override {
        // The handler is named by an equal value, the same function and context as in SetUp, not
        // by a handle.
        vexo_log_remove_handler(VexoLogHandler{capture, nullptr});
        SettingsTest::TearDown();
    }
    static std::string log() {
        std::lock_guard guard(g_log_mutex);
        return g_log;
    }
    // Wraps a body without a result for run_as, whose callable returns an int. The app name
    // matters for settings: the path /data/settings.json ends up under /ext/apps_data/clock, where
    // the test below looks for it.
    template <typename F>
    static void as_clock(F body) {
        storage_test::run_as([&] {
            body();
            return 0;
        }, "clock");
    }
};

// Covers the splitting as well as the words: extra spaces produce empty words that are not logged,
// "fast -s" both warns and skips the menu, "-S" shows that case counts, and "--skip" that a prefix
// is not enough.
TEST_F(ClockAppTest, ArgumentsSkipTheMenuOrAreLoggedAndIgnored) {
    struct Case {
        const char* args;
        bool skip;
        const char* unknown; // the warning's word, or nullptr for none
    };
    const Case cases[] = {
        {nullptr, false, nullptr},
        {"", false, nullptr},
        {"-s", true, nullptr},
        {"--skip-menu", true, nullptr},
        {"  -s  ", true, nullptr},
        {"fast -s", true, "fast"},
        {"-S", false, "-S"},
        {"--skip", false, "--skip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args != nullptr ? c.args : "(null)");
        // The log grows over all cases, so remembering its length limits the checks to what this
        // case adds.
        const size_t before = log().size();
        ClockArguments arguments{};
        storage_test::run_as([&] {
            clock_parse_arguments(c.args, &arguments);
            return 0;
        }, "clock");
        EXPECT_EQ(arguments.do_skip_menu, c.skip);
        const std::string logged = log().substr(before);
        if (c.unknown != nullptr) {
            EXPECT_NE(logged.find(std::string("Unknown argument: ") + c.unknown + "."), std::string::npos) << logged;
            EXPECT_NE(logged.find("clock"), std::string::npos) << "under the clock's tag";
        } else {
            EXPECT_EQ(logged.find("Unknown argument"), std::string::npos) << logged;
        }
    }
}

// The first load finds no saved file and must fill in the defaults; the second must return the
// changed switch.
TEST_F(ClockAppTest, SettingsDefaultThenKeepWhatWasSaved) {
    ClockSettings settings{};
    as_clock([&] { clock_settings_load(&settings); });
    EXPECT_TRUE(settings.show_date);
    EXPECT_FALSE(settings.show_seconds);
    EXPECT_TRUE(settings.blink_colons);

    settings.show_seconds = true;
    bool saved = false;
    as_clock([&] { saved = clock_settings_save(&settings); });
    EXPECT_TRUE(saved);
    // Looks into the file itself, so a key that is wrong in the same way for saving and loading
    // would still be noticed.
    Document document(this->document("/ext/apps_data/clock/settings.json"));
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(document.get("values"), "show_seconds")));
    // Starts with all fields false, so the true values below must have come from the load.
    ClockSettings loaded{};
    as_clock([&] { clock_settings_load(&loaded); });
    EXPECT_TRUE(loaded.show_seconds);
    EXPECT_TRUE(loaded.show_date);
}

} // namespace
