// The flash the board programs at start: written only from an image it is given (or into a blank
// flash), left alone when it already holds that image, never left half-written.

#include "board_app_private.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Gives each test a temporary folder of its own as the board folder, with helpers that take file
// names relative to it.
class BoardFlashTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place.
        char folder[] = "/tmp/board_flash_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir_ = folder;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void put(const std::string& name, const std::string& content) const {
        // The stream is a temporary, so the file is written out and closed by the end of this
        // statement. The file gets no execute permission, which the X_OK check below relies on.
        std::ofstream(path(name), std::ios::binary) << content;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    ino_t inode(const std::string& name) const {
        struct stat st {};
        // 0 stands for a missing file, so a flash that appears where there was none counts as
        // changed.
        return stat(path(name).c_str(), &st) == 0 ? st.st_ino : 0;
    }

    std::string dir_;
};

TEST_F(BoardFlashTest, ProgramsOnlyWhatIsGivenAndNew) {
    struct Case {
        const char* name;
        const char* held;      // in the flash before start; nullptr: blank
        const char* firmware;  // --firmware; nullptr: not given
        const char* blank;     // for a blank flash without --firmware
        const char* expected;  // in the flash after start
        bool rewritten;
    };
    const std::vector<Case> cases = {
        {"blank flash, firmware given", nullptr, "new", "default", "new image", true},
        {"blank flash, no firmware: the default", nullptr, nullptr, "default", "default image", true},
        {"no firmware: the flash keeps its image", "old image", nullptr, "default", "old image", false},
        {"the same image again: no copy", "new image", "new", "default", "new image", false},
        {"another image of the same size", "wen image", "new", "default", "new image", true},
        {"another image", "old image, longer", "new", "default", "new image", true},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so the flash left by the case before has to go first.
        fs::remove(path("flash"));
        put("new", "new image");
        put("default", "default image");
        if(c.held != nullptr) {
            put("flash", c.held);
            // A flash that is kept must already be executable to pass the X_OK check; one made
            // from "new" or "default" has to get that permission from prepare_flash.
            chmod(path("flash").c_str(), 0755);
        }
        const ino_t before = inode("flash");
        // The temporary path strings live until the end of this full statement, so their c_str()
        // pointers hold for the whole call.
        const std::string flash = board_app::prepare_flash(dir_, c.firmware ? path(c.firmware).c_str() : nullptr,
                                                           c.blank ? path(c.blank).c_str() : nullptr);
        EXPECT_EQ(flash, path("flash"));
        EXPECT_EQ(read("flash"), c.expected);
        // The inode shows a replacement that the content cannot: "new image" over "new image"
        // reads the same either way. Writing new content into the existing file would keep the
        // inode and fail the rewritten cases.
        EXPECT_EQ(inode("flash") != before, c.rewritten);
        EXPECT_EQ(access(flash.c_str(), X_OK), 0) << "the firmware runs from the flash";
        EXPECT_FALSE(fs::exists(path("flash.tmp")));
    }
}

TEST_F(BoardFlashTest, AnImageThatCannotBeReadLeavesTheFlashAsItWas) {
    put("flash", "old image");
    chmod(path("flash").c_str(), 0755);
    const std::string missing = path("missing");
    // The path of the image comes back instead of the flash's, although that file does not exist;
    // the old flash stays whole.
    EXPECT_EQ(board_app::prepare_flash(dir_, missing.c_str(), nullptr), missing);
    EXPECT_EQ(read("flash"), "old image");
    EXPECT_FALSE(fs::exists(path("flash.tmp")));
}

} // namespace
