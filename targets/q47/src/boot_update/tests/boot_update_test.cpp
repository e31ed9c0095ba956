// The loader's reading on a card folder of its own: path translation, and the card back end's
// rules as the volumes apply them before the kernel (case, doubled separators, "..", directories,
// links, the other volume, a card that is not there).

#include "boot_update.h"
#include "fake_hal.h"

#include "board_wire.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(BootUpdatePath, TranslatesTheCardsPrefixes) {
    struct Case {
        const char* path;
        const char* volume_path;
    } cases[] = {
        {"/ext/update/x/update.json", "1://update/x/update.json"},
        {"/bkp/recovery/update.json", "0://recovery/update.json"},
        {"/ext", "1:/"},
        {"/data/update.json", "/data/update.json"},
        {"1:/a.json", "1:/a.json"},
    };
    VexoString* out = vexo_string_alloc();
    for(const Case& c : cases) {
        platform_boot_update_translate_path(c.path, out);
        EXPECT_STREQ(vexo_string_get_cstr(out), c.volume_path);
    }
    vexo_string_free(out);
}

class BootUpdateVolumesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "boot_update_XXXXXX").string();
        // mkdtemp writes the folder's real name over the six X's in place, so `pattern` is usable
        // as the root only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        setenv(BOARD_WIRE_DIR_ENV, root_.c_str(), 1);
        fs::create_directories(root_ / "card/ext/Dir");
        fs::create_directories(root_ / "card/bkp/recovery");
        // The two sector counts add up to 655360, the size the fake card is given at the end of
        // SetUp.
        std::ofstream(root_ / "card/card.json") << R"({"partitions": [{"sectors": 524288, "fs_type": "exfat", "label": ""},)"
                                                 << R"({"sectors": 131072, "fs_type": "exfat", "label": ""}]})";
        std::ofstream(root_ / "card/ext/Dir/Stage.bin") << "stage";
        std::ofstream(root_ / "card/bkp/recovery/update.json") << "{}";
        std::ofstream(root_ / "outside.txt") << "outside";
        // The link's target exists, so the refusal of "1:/link.txt" below can't be put down to a
        // missing file.
        fs::create_symlink(root_ / "outside.txt", root_ / "card/ext/link.txt");
        fake_sdmmc_reset(true, 524288 + 131072);
    }
    void TearDown() override {
        unsetenv(BOARD_WIRE_DIR_ENV);
        fs::remove_all(root_);
    }

    fs::path root_;
};

// The folder holds "Dir/Stage.bin", so the lower-case spellings succeed only if case is ignored.
// The paths with "." and ".." would name that same file if they were resolved, which makes their
// null result a refusal.
TEST_F(BootUpdateVolumesTest, ReadsByTheCardsRules) {
    BootUpdateVolumes volumes{};
    ASSERT_TRUE(platform_boot_update_mount_fs(&volumes));
    struct Case {
        int unit;
        const char* path;
        const char* content;
    } cases[] = {
        {1, "1:/Dir/Stage.bin", "stage"},
        {1, "1:/dir/stage.BIN", "stage"},
        {1, "1://dir///stage.bin", "stage"},
        {0, "0://recovery/update.json", "{}"},
        {1, "1:/dir/../dir/stage.bin", nullptr},
        {1, "1:/./dir/stage.bin", nullptr},
        {1, "1:/dir", nullptr},
        {1, "1:/link.txt", nullptr},
        {1, "1:/missing.bin", nullptr},
        {1, "0:/recovery/update.json", nullptr},
        {0, "recovery/update.json", nullptr},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The volume is picked by `unit`, apart from the path's own prefix:
        // "0:/recovery/update.json" names a file that exists, but asked of volume 1 it must give
        // null.
        StorageVolumeFile* file = storage_volume_file_open(volumes.volumes[c.unit], c.path);
        ASSERT_EQ(file != nullptr, c.content != nullptr);
        if(file != nullptr) {
            std::string content(storage_volume_file_size(file), '\0');
            // The request is longer than the file: for "stage" it asks for 15 bytes and must be
            // told 5, the count stopping at the end of the file.
            EXPECT_EQ(storage_volume_file_read(file, content.data(), content.size() + 10), content.size());
            EXPECT_EQ(content, c.content);
            storage_volume_file_close(file);
        }
    }
    uint64_t free_bytes = 0;
    EXPECT_TRUE(storage_volume_get_free(volumes.volumes[1], &free_bytes));
    EXPECT_GT(free_bytes, 0u);
    platform_boot_update_unmount_fs(&volumes);
}

TEST_F(BootUpdateVolumesTest, NothingMountsWithoutACard) {
    BootUpdateVolumes volumes{};
    fake_sdmmc_reset(false, 0);
    EXPECT_FALSE(platform_boot_update_mount_fs(&volumes));
    // The card is put back first, so that the second failure has the missing table as its only
    // cause.
    fake_sdmmc_reset(true, 524288 + 131072);
    fs::remove(root_ / "card/card.json");
    EXPECT_FALSE(platform_boot_update_mount_fs(&volumes)) << "a card without its partition table";
    EXPECT_EQ(volumes.volumes[0], nullptr);
    EXPECT_EQ(volumes.volumes[1], nullptr);
}

} // namespace
