// Installing the asset tree into a card folder: what is copied, what is replaced, and what the
// install must leave alone.

#include "board_assets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class BoardAssetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "board_assets_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "tree");
        fs::create_directories(root_ / "ext");
    }
    void TearDown() override { fs::remove_all(root_); }

    void put(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    std::string get(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return in ? content.str() : "<missing>";
    }
    bool install() { return board_assets_install((root_ / "tree").c_str(), (root_ / "ext").c_str()); }

    fs::path root_;
};

TEST_F(BoardAssetsTest, CopiesWhatIsMissingOrDiffersAndNothingElse) {
    put(root_ / "tree/apps_assets/unit_tests/test.tgz", "archive");
    put(root_ / "tree/audio/test.snd", "sound");
    put(root_ / "ext/Apps_Assets/mine.txt", "a user's file");
    put(root_ / "ext/audio/test.snd", "an older sound");
    put(root_ / "ext/other.txt", "untouched");

    ASSERT_TRUE(install());
    EXPECT_EQ(get(root_ / "ext/Apps_Assets/unit_tests/test.tgz"), "archive") << "the card's spelling of a folder is kept";
    EXPECT_FALSE(fs::exists(root_ / "ext/apps_assets")) << "no second folder that differs only in case";
    EXPECT_EQ(get(root_ / "ext/Apps_Assets/mine.txt"), "a user's file");
    EXPECT_EQ(get(root_ / "ext/audio/test.snd"), "sound");
    EXPECT_EQ(get(root_ / "ext/other.txt"), "untouched");

    const auto stamp = fs::last_write_time(root_ / "ext/audio/test.snd");
    ASSERT_TRUE(install());
    EXPECT_EQ(fs::last_write_time(root_ / "ext/audio/test.snd"), stamp) << "an equal file is not written again";
}

TEST_F(BoardAssetsTest, LeavesLinksAndClashingFoldersAlone) {
    put(root_ / "tree/secret/a.txt", "asset");
    put(root_ / "tree/clash", "a file in the tree");
    put(root_ / "outside/a.txt", "outside the card");
    fs::create_directory_symlink(root_ / "outside", root_ / "ext/secret");
    fs::create_directories(root_ / "ext/clash");

    EXPECT_FALSE(install());
    EXPECT_EQ(get(root_ / "outside/a.txt"), "outside the card");
    EXPECT_TRUE(fs::is_directory(root_ / "ext/clash"));
}

TEST_F(BoardAssetsTest, NoTreeIsNothingToDo) {
    EXPECT_TRUE(board_assets_install((root_ / "none").c_str(), (root_ / "ext").c_str()));
    EXPECT_FALSE(board_assets_install((root_ / "tree").c_str(), (root_ / "no_card").c_str()));
}

} // namespace
