// An owner's settings through the storage service on the board's card, in one process: the
// board's card model on the far side of the board wire, the hardware layer's SD host, the storage
// service on the card, and the faults that "korvane-ctl card" injects, while the owner saves and
// loads.

#include "board_card.h"
#include "board_pump.h"
#include "board_wire.h"
#include "log_capture.h"
#include "runtime_fixture.h"
#include "vexo_hal_sdmmc.h"

#include <setting_provider.h>
#include <storage.h>
#include <storage_service_thread.h>

#include <core/record.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The path as the storage service sees it. stored_count() appends it to the host's card directory
// to reach the same file without the service.
constexpr const char* kPath = "/ext/owner/settings.json";

struct Values {
    int32_t count;
    char token[16];
};

// Neither member has a check, so a load falls back to 0 and "none". "none" is the telling one: a
// zeroed Values already holds count 0, but its token is empty.
const SettingProviderIntInterface count_interface = {nullptr, 0};
const SettingProviderStringInterface token_interface = {nullptr, "none", sizeof(Values::token)};
const SettingProviderSetting members[] = {
    {"count", &count_interface, nullptr, offsetof(Values, count), SettingProviderSettingTypeInt},
    {"token", &token_interface, nullptr, offsetof(Values, token), SettingProviderSettingTypeString},
};
const SettingProviderStructInterface root_interface = {nullptr, members, 2};
// The root has no key, so "count" and "token" lie directly under the file's "values", where
// stored_count() looks for them.
const SettingProviderSetting root = {nullptr, &root_interface, nullptr, 0, SettingProviderSettingTypeStruct};

class SettingsOnTheCardTest : public ::testing::Test {
protected:
    // Builds the board once for both tests: the card model joins the pump's model before the pump
    // starts, and the SD host and the storage service start after it. As the tests share this one
    // card, each ends by waiting until it serves requests again.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/settings_card_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        board_dir_ = pattern;
        setenv(BOARD_WIRE_DIR_ENV, board_dir_.c_str(), 1);
        fs::create_directories(board_dir_ + "/card");
        vexo_record_init();
        pump_ = new BoardPump;
        card_ = board_card_alloc(pump_->model(), (board_dir_ + "/card").c_str());
        ASSERT_NE(card_, nullptr);
        ASSERT_TRUE(pump_->start());
        vexo_hal_sdmmc_init(false);
        storage_service_thread_start();
        // The handle is opened inside a service-style thread and kept for the later threads of
        // save(), load() and stat_file(). The directory has to exist before the first save.
        run([] {
            storage_ = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
            return storage_simply_mkdir(storage_, "/ext/owner");
        });
    }

    static void TearDownTestSuite() {
        // With an error_code a failed removal is reported there instead of thrown, so leftovers do
        // not break the end of the suite.
        std::error_code ignored;
        fs::remove_all(board_dir_, ignored);
    }

    template <typename Body>
    static bool run(Body body) {
        // The thread helper hands back an int, so the body's bool travels as 1 or 0.
        return runtime_test::run_in_thread([&] { return body() ? 1 : 0; }) == 1;
    }

    static bool save(int32_t count, const char* token) {
        return run([&] {
            // The empty braces zero the token and the copy stops at 15 of its 16 bytes, so the
            // last one stays a terminator.
            Values values{count, {}};
            std::strncpy(values.token, token, sizeof(values.token) - 1);
            SettingProvider* provider = setting_provider_alloc(kPath, 1, nullptr, 0);
            const bool saved = setting_provider_save(provider, &root, &values);
            setting_provider_free(provider);
            return saved;
        });
    }

    // The structure matters even when this returns false: the test with the card out checks the
    // defaults left in it.
    static bool load(Values* values) {
        return run([&] {
            SettingProvider* provider = setting_provider_alloc(kPath, 1, nullptr, 0);
            const bool loaded = setting_provider_load(provider, &root, values);
            setting_provider_free(provider);
            return loaded;
        });
    }

    static FS_Error stat_file() {
        FS_Error error = FSE_OK;
        run([&] {
            // The error leaves through the capture; the thread's own result carries nothing here.
            error = storage_common_stat(storage_, kPath, nullptr);
            return true;
        });
        return error;
    }

    // The card answers again once the service has brought it up; requests do that by themselves.
    static bool serves_again() {
        // This needs a settings file from an earlier successful save, since a stat of a missing
        // file would not give FSE_OK either.
        return runtime_test::wait_until([] { return stat_file() == FSE_OK; }, 10000);
    }

    // What the settings file on the host holds: its "count", or -1 when it is not whole.
    static int stored_count() {
        std::ifstream stream(board_dir_ + "/card" + kPath);
        std::stringstream text;
        text << stream.rdbuf();
        cJSON* document = cJSON_Parse(text.str().c_str());
        // cJSON lookups accept null, so a missing file, broken text or an absent key all fall
        // through to -1.
        const cJSON* count = cJSON_GetObjectItem(cJSON_GetObjectItem(document, "values"), "count");
        const int value = cJSON_IsNumber(count) ? count->valueint : -1;
        cJSON_Delete(document);
        return value;
    }

    static inline std::string board_dir_;
    static inline BoardPump* pump_ = nullptr;
    static inline BoardCard* card_ = nullptr;
    static inline Storage* storage_ = nullptr;
};

TEST_F(SettingsOnTheCardTest, AFailingWriteKeepsTheOldFileAndTheCardServesAgain) {
    ASSERT_TRUE(save(1, "one"));
    // Capturing starts after the first save, so the message looked for below comes from the
    // failing one.
    LogCapture log;
    pump_->with([](BoardModel*) { board_card_fail_write_after(card_, 0); });
    EXPECT_FALSE(save(2, "two"));
    EXPECT_TRUE(log.contains("Failed to ")) << log.text();
    EXPECT_EQ(stored_count(), 1);
    // This single stat has to come before serves_again(), whose repeated requests bring the card
    // back up.
    EXPECT_EQ(stat_file(), FSE_NOT_READY) << "the drive is not ready after a failed write";
    ASSERT_TRUE(serves_again());
    EXPECT_TRUE(save(2, "two"));
    EXPECT_EQ(stored_count(), 2);

    // A write that fails after some blocks comes back short, with the error.
    size_t written = 0;
    FS_Error error = FSE_OK;
    run([&] {
        const std::string data(100 * 1024, 'd');
        File* file = storage_file_alloc(storage_);
        const bool opened = storage_file_open(file, "/ext/owner/data.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        // Armed after the open, so the blocks written to create the file do not use up the
        // allowance. With 512-byte blocks 150 of them are 76800 bytes: past the first request of
        // 65535, short of the whole 102400, so the second request is the one that fails.
        pump_->with([](BoardModel*) { board_card_fail_write_after(card_, 150); });
        written = storage_file_write(file, data.data(), data.size());
        error = storage_file_get_error(file);
        storage_file_free(file);
        return opened;
    });
    EXPECT_EQ(written, 65535u) << "the first of two requests";
    EXPECT_EQ(error, FSE_INTERNAL);
    ASSERT_TRUE(serves_again());
}

TEST_F(SettingsOnTheCardTest, ACardTakenOutFailsRequestsUntilItIsBack) {
    ASSERT_TRUE(save(3, "three"));
    pump_->with([](BoardModel*) { board_card_set_present(card_, false); });
    Values values{};
    EXPECT_FALSE(load(&values)) << "the repaired file cannot be written";
    EXPECT_EQ(values.count, 0);
    // Values{} would leave an empty token, so "none" shows that the failed load still filled in
    // the defaults.
    EXPECT_STREQ(values.token, "none");
    EXPECT_FALSE(save(4, "four"));
    EXPECT_NE(stat_file(), FSE_OK);
    EXPECT_EQ(stored_count(), 3);

    pump_->with([](BoardModel*) { board_card_set_present(card_, true); });
    ASSERT_TRUE(serves_again());
    // The old values come back from the card, so neither the failed repair nor the failed save
    // replaced them with defaults or with 4.
    ASSERT_TRUE(load(&values));
    EXPECT_EQ(values.count, 3);
    EXPECT_STREQ(values.token, "three");
}

} // namespace
