// The "C:" drive over the storage service: opening never creates, the three seek rules, reads
// to the end and failed reads, directories, and a font and an image read from the card.

#include "lvgl_runtime.h"

#include "fake_hal.h"
#include "storage_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class StorageDriverTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        // attach() takes the `storage` member as it stands and stores that pointer in the drive,
        // so the base set-up has to run before it.
        lvgl_test::attach(storage);
    }
};

TEST_F(StorageDriverTest, AMissingFileOpensAsNullAndIsNotCreated) {
    // Opening for writing, alone or with reading, is where a driver could create the file, so
    // those modes run beside plain reading.
    for (lv_fs_mode_t mode : {LV_FS_MODE_RD, LV_FS_MODE_WR, static_cast<lv_fs_mode_t>(LV_FS_MODE_RD | LV_FS_MODE_WR)}) {
        lvgl_test::run([&] {
            lv_fs_file_t file;
            EXPECT_NE(lv_fs_open(&file, "C:/ext/missing.bin", mode), LV_FS_RES_OK) << mode;
        });
        // Looked up on the host side after each mode rather than once at the end, so the failure
        // message names the first mode that left a file behind.
        EXPECT_FALSE(host_exists("ext/missing.bin")) << mode;
    }
}

TEST_F(StorageDriverTest, SeeksFromTheStartTheCurrentPositionAndTheEnd) {
    write_host("ext/four.bin", "abcd");
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, lv_fs_whence_t>> seeks;
        uint32_t position;
    };
    // Positions in the 4-byte file. LV_FS_SEEK_END counts backwards: 1 gives 4 - 1 = 3 and 0 gives
    // 4, while 10 would land at -6 and must stop at 0 and still report success. The second row
    // needs both seeks: 1 from the start, then 2 further on, makes 3.
    const Case cases[] = {
        {"from the start", {{2, LV_FS_SEEK_SET}}, 2},
        {"on from the current position", {{1, LV_FS_SEEK_SET}, {2, LV_FS_SEEK_CUR}}, 3},
        {"back from the end", {{1, LV_FS_SEEK_END}}, 3},
        {"the end itself", {{0, LV_FS_SEEK_END}}, 4},
        {"further back than the start", {{10, LV_FS_SEEK_END}}, 0},
    };
    for (const Case& c : cases) {
        lvgl_test::run([&] {
            lv_fs_file_t file;
            ASSERT_EQ(lv_fs_open(&file, "C:/ext/four.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
            for (auto [pos, whence] : c.seeks) {
                EXPECT_EQ(lv_fs_seek(&file, pos, whence), LV_FS_RES_OK) << c.name;
            }
            // 99 is none of the expected positions, so a tell that reports success without writing
            // its result fails the next comparison.
            uint32_t position = 99;
            EXPECT_EQ(lv_fs_tell(&file, &position), LV_FS_RES_OK);
            EXPECT_EQ(position, c.position) << c.name;
            EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);
        });
    }
}

TEST_F(StorageDriverTest, ReadsToTheEndAndWritesIntoAnExistingFile) {
    write_host("ext/four.bin", "abcd");
    lvgl_test::run([] {
        lv_fs_file_t file;
        ASSERT_EQ(lv_fs_open(&file, "C:/ext/four.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
        char buffer[8] = {};
        uint32_t count = 0;
        EXPECT_EQ(lv_fs_read(&file, buffer, 3, &count), LV_FS_RES_OK);
        EXPECT_EQ(count, 3u);
        // The end of the file: a short count, and no error.
        EXPECT_EQ(lv_fs_read(&file, buffer, 3, &count), LV_FS_RES_OK);
        // Three of the four bytes went with the first read, so one of the three asked for is left.
        EXPECT_EQ(count, 1u);
        // The second read fills the buffer from its start again, so 'd' replaces the 'a' at index
        // 0.
        EXPECT_EQ(buffer[0], 'd');
        lv_fs_close(&file);

        ASSERT_EQ(lv_fs_open(&file, "C:/ext/four.bin", LV_FS_MODE_WR), LV_FS_RES_OK);
        // Two bytes written at position 1 replace 'b' and 'c'. The 'a' and 'd' around them show
        // that opening for writing neither truncated the file nor moved to its end.
        EXPECT_EQ(lv_fs_seek(&file, 1, LV_FS_SEEK_SET), LV_FS_RES_OK);
        EXPECT_EQ(lv_fs_write(&file, "XY", 2, &count), LV_FS_RES_OK);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);
    });
    EXPECT_EQ(read_host("ext/four.bin"), "aXYd");
}

TEST_F(StorageDriverTest, AReadTheCardFailsIsAnErrorNotTheEndOfTheFile) {
    write_host("ext/big.bin", std::string(64 * 1024, 'x'));
    lvgl_test::run([] {
        lv_fs_file_t file;
        ASSERT_EQ(lv_fs_open(&file, "C:/ext/big.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
        // The card goes after a successful open, so the failure falls on the read and not on the
        // path lookup.
        fake_sdmmc_set_present(false);
        std::vector<char> buffer(64 * 1024);
        uint32_t count = 0;
        EXPECT_EQ(lv_fs_read(&file, buffer.data(), static_cast<uint32_t>(buffer.size()), &count), LV_FS_RES_HW_ERR);
        // Part of the data may have arrived before the error, so the count has to be below the
        // full size but not zero.
        EXPECT_LT(count, buffer.size());
        // Put back before the close, so the handle is given up with the card present.
        fake_sdmmc_set_present(true);
        lv_fs_close(&file);
    });
}

TEST_F(StorageDriverTest, ListsADirectoryAndReportsItsEndAsAnError) {
    write_host("ext/pics/a.image", "1");
    write_host("ext/pics/b.image", "2");
    lvgl_test::run([] {
        lv_fs_dir_t dir;
        ASSERT_EQ(lv_fs_dir_open(&dir, "C:/ext/pics"), LV_FS_RES_OK);
        std::vector<std::string> names;
        char name[64];
        while (lv_fs_dir_read(&dir, name, sizeof(name)) == LV_FS_RES_OK) {
            names.emplace_back(name);
            // A driver that never reported the end would loop here for ever; two files were
            // written, so ten names are already a failure.
            ASSERT_LT(names.size(), 10u);
        }
        // The order of the entries is not part of what is tested, so they are sorted before the
        // comparison.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a.image", "b.image"}));
        EXPECT_EQ(lv_fs_dir_close(&dir), LV_FS_RES_OK);

        EXPECT_NE(lv_fs_dir_open(&dir, "C:/ext/nowhere"), LV_FS_RES_OK);
    });
}

TEST_F(StorageDriverTest, ReadsAFontAndAnImageFromTheCard) {
    const std::string font = "apps_assets/shared/fonts/kuvo_regular_9.font";
    const std::string image = "apps_assets/shared/images/active_indicator_right_28x7.image";
    // The built assets are copied to the same relative path under ext/, so the "C:/ext/" names
    // below lead to them.
    write_host("ext/" + font, lvgl_test::asset(font));
    write_host("ext/" + image, lvgl_test::asset(image));
    lvgl_test::run([&] {
        lv_font_t* loaded = lv_binfont_create(("C:/ext/" + font).c_str());
        ASSERT_NE(loaded, nullptr);
        EXPECT_GT(lv_font_get_line_height(loaded), 8);
        lv_binfont_destroy(loaded);

        lv_image_header_t header{};
        // Asks for the header and not the pixels: width and height are enough to show that the
        // decoder could open and read the file through the drive.
        ASSERT_EQ(lv_image_decoder_get_info(("C:/ext/" + image).c_str(), &header), LV_RESULT_OK);
        EXPECT_EQ(header.w, 28u);
        EXPECT_EQ(header.h, 7u);
    });
}

} // namespace
