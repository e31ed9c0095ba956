// Recursive directory creation: order of creation, what already exists, volume roots, and the
// error of a parent that cannot be a directory.

#include <toolbox/path.h>

#include "storage_fixture.h"

#include <string>
#include <vector>

namespace {

using toolbox::Text;

using PathCreateTest = StorageTest;

// Checks recursive directory creation through the resulting tree and through the log of mkdir
// calls that the fake storage keeps. The log shows which levels were tried and in what order,
// which the tree alone cannot tell. The create helper wraps a plain path in a Text, makes the call
// and returns its error. A hook that runs before each mkdir lets the last test change the storage
// just before a level is made.
FS_Error create(Storage* storage, const char* path) {
    Text text;
    vexo_string_set_str(*text, path);
    return path_recursive_create_dir(storage, *text);
}

TEST_F(PathCreateTest, CreatesEveryMissingLevelOutermostFirst) {
    EXPECT_EQ(create(storage_, "/ext/a/b/c"), FSE_OK);
    EXPECT_EQ(fake_storage_mkdir_log(storage_), (std::vector<std::string>{"/ext/a", "/ext/a/b", "/ext/a/b/c"}));
    EXPECT_EQ(tree("/ext"), (std::vector<std::string>{"a/", "a/b/", "a/b/c/"}));
}

TEST_F(PathCreateTest, ExistingLevelsAndVolumeRootsAreNotCreated) {
    mkdir("/ext/a/b");
    const struct {
        const char* path;
        std::vector<std::string> created;
    } cases[] = {
        {"/ext/a/b", {}},
        {"/ext/a/b/c", {"/ext/a/b/c"}},
        {"/ext", {}},
        {"/bkp/x", {"/bkp/x"}},
    };
    for(const auto& c : cases) {
        // The log grows over the whole test, so only the entries past this mark belong to the
        // current case.
        const size_t before = fake_storage_mkdir_log(storage_).size();
        EXPECT_EQ(create(storage_, c.path), FSE_OK) << c.path;
        const auto& log = fake_storage_mkdir_log(storage_);
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(before), log.end()), c.created) << c.path;
    }
}

TEST_F(PathCreateTest, AFileInTheWayStopsTheCreation) {
    write("/ext/f", "a file");
    EXPECT_EQ(create(storage_, "/ext/f/g/h"), FSE_EXIST);
    // The refused mkdir on the file itself is logged too. The levels below it, g and h, are not
    // tried.
    EXPECT_EQ(fake_storage_mkdir_log(storage_), std::vector<std::string>{"/ext/f"});
    EXPECT_EQ(read("/ext/f"), "a file");
}

TEST_F(PathCreateTest, ALevelMadeMeanwhileByAnotherWriterCounts) {
    const struct {
        const char* name;
        bool directory;
        FS_Error expected;
    } cases[] = {
        {"a folder", true, FSE_OK},
        {"a file", false, FSE_EXIST},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string level = std::string("/ext/") + (c.directory ? "d" : "f");
        fake_storage_set_before_mkdir(storage_, [&](const std::string& path) {
            // The hook runs for "x" as well; only the first level is to be there ahead of its
            // mkdir.
            if(path != level) return;
            if(c.directory) {
                mkdir(path);
            } else {
                write(path, "a file");
            }
        });
        EXPECT_EQ(create(storage_, (level + "/x").c_str()), c.expected);
        // An existing entry is accepted when it is a directory, and creation goes on to "x". When
        // it is a file, creation stops there.
        EXPECT_EQ(exists(level + "/x"), c.expected == FSE_OK);
    }
    // The hook holds references to loop variables that are gone by now, so it has to be removed
    // before the storage makes another directory.
    fake_storage_set_before_mkdir(storage_, nullptr);
}

} // namespace
