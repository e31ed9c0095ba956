// Installing an asset tree onto a card folder: what is copied, replaced, and left alone.

#include "board_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary root holding an empty tree and an empty card folder, and
// removes it afterwards, so no test sees another's files.
class BoardAssetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "board_assets_XXXXXX").string();
        // mkdtemp fills in the X's in place, so it needs the writable buffer, and root_ can only
        // be taken from it afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(tree());
        fs::create_directories(ext());
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string tree() const { return root_ + "/tree"; }
    std::string ext() const { return root_ + "/card/ext"; }

    static void put(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // A missing file reads as an empty string, so comparing with non-empty text also fails when
    // the file is absent.
    static std::string get(const std::string& path) {
        std::ifstream stream(path, std::ios::binary);
        std::stringstream text;
        text << stream.rdbuf();
        return text.str();
    }

    // Uses EXPECT_EQ because the fatal ASSERT macros cannot be used in a function that returns a
    // value.
    BoardAssetsReport install(bool expect_ok = true) {
        BoardAssetsReport report{};
        EXPECT_EQ(board_assets_install(tree().c_str(), ext().c_str(), &report), expect_ok);
        return report;
    }

    std::string root_;
};

TEST_F(BoardAssetsTest, FreshCardGetsTheTreeAndASecondStartWritesNothing) {
    put(tree() + "/audio/test.snd", "tone");
    put(tree() + "/apps_assets/shared/fonts/a.font", "font");
    BoardAssetsReport report = install();
    EXPECT_EQ(report.copied, 2u);
    EXPECT_EQ(get(ext() + "/audio/test.snd"), "tone");
    EXPECT_EQ(get(ext() + "/apps_assets/shared/fonts/a.font"), "font");

    // The counts only say what the installer claims; an unchanged time stamp on the card shows
    // that the second run did not rewrite the file.
    const auto stamp = fs::last_write_time(ext() + "/audio/test.snd");
    report = install();
    EXPECT_EQ(report.copied + report.replaced, 0u);
    EXPECT_EQ(report.unchanged, 2u);
    EXPECT_EQ(fs::last_write_time(ext() + "/audio/test.snd"), stamp);
}

TEST_F(BoardAssetsTest, ChangedAssetIsReplacedAndTheUsersFilesStay) {
    put(tree() + "/apps_assets/clock/a.image", "new picture");
    put(ext() + "/apps_assets/clock/a.image", "old picture");
    put(ext() + "/apps_assets/clock/mine.image", "the user's");
    put(ext() + "/apps_assets/other/keep.txt", "kept");
    const BoardAssetsReport report = install();
    EXPECT_EQ(report.replaced, 1u);
    EXPECT_EQ(get(ext() + "/apps_assets/clock/a.image"), "new picture");
    EXPECT_EQ(get(ext() + "/apps_assets/clock/mine.image"), "the user's");
    EXPECT_EQ(get(ext() + "/apps_assets/other/keep.txt"), "kept");
    // Walks the whole card to show that no temporary file outlives the installation.
    for (const auto& entry : fs::recursive_directory_iterator(ext())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

TEST_F(BoardAssetsTest, NamesMatchTheCardWhateverTheirCase) {
    // Folder, subfolder and file each differ in case, so the match has to hold at every level of
    // the recursion.
    put(tree() + "/sound/OK/tick.snd", "tick");
    put(ext() + "/Sound/ok/TICK.snd", "old");
    const BoardAssetsReport report = install();
    EXPECT_EQ(report.replaced, 1u);
    EXPECT_EQ(get(ext() + "/Sound/ok/TICK.snd"), "tick");
    EXPECT_FALSE(fs::exists(ext() + "/sound"));
}

TEST_F(BoardAssetsTest, WhatCannotBeInstalledIsReportedAndLeft) {
    put(tree() + "/audio/test.snd", "tone");
    put(tree() + "/audio/other.snd", "other");
    // A folder with content stands where the file should go: it must survive and count as the one
    // failure, while other.snd beside it is still copied.
    fs::create_directories(ext() + "/audio/test.snd");
    put(ext() + "/audio/test.snd/inside", "user data");
    const BoardAssetsReport report = install(false);
    EXPECT_EQ(report.failed, 1u);
    EXPECT_EQ(report.copied, 1u);
    EXPECT_EQ(get(ext() + "/audio/test.snd/inside"), "user data");

    // A tree that does not exist fails the call, and a null report is accepted.
    EXPECT_FALSE(board_assets_install((root_ + "/no_tree").c_str(), ext().c_str(), nullptr));
}

} // namespace
