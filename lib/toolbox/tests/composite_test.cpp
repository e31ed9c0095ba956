// Composite storage operations: recursive removal, copy (a copied tree equals its source),
// rename, merge and migrate naming, free names, and the refusals that keep a tree from being
// copied into itself.

#include <toolbox/storage_composite.h>

#include "storage_fixture.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using toolbox::Text;

using Entries = std::vector<std::string>;

// Runs the composite operations on the fixture's storage and judges them by result code and by
// what is left on the card. Most tests lay out files, run a table of cases in order on that same
// storage, then check that refused operations left their source and target as they were.
class CompositeTest : public StorageTest {
protected:
    // A small tree: files at two depths, an empty directory, an empty file.
    void make_tree(const std::string& root) {
        write(root + "/top.txt", "top");
        // The explicit length is needed because the data begins with a NUL; a bare literal would
        // give an empty file.
        write(root + "/sub/inner.bin", std::string("\x00\x01\x02\xff", 4));
        write(root + "/sub/deeper/leaf", std::string(1300, 'L'));
        write(root + "/sub/empty_file", "");
        mkdir(root + "/empty_dir");
    }

    // Compares names and contents with the host's diff, whose exit status is 0 only for equal
    // trees; a missing side gives another status and so false. The paths stand in single quotes
    // and must not contain one.
    bool same_tree(const std::string& a, const std::string& b) {
        const std::string command = "diff -r '" + host(a) + "' '" + host(b) + "' >/dev/null";
        return std::system(command.c_str()) == 0;
    }
};

TEST_F(CompositeTest, RemoveRecursive) {
    make_tree("/ext/tree");
    write("/ext/file", "f");
    write("/ext/keep/x", "x");
    struct Case {
        const char* path;
        bool ok;
    };
    // Removing a path that does not exist succeeds, since the wanted state is already there.
    const Case cases[] = {
        {"/ext/tree", true},
        {"/ext/file", true},
        {"/ext/missing", true},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(storage_simply_remove_recursive(storage_, c.path), c.ok) << c.path;
        EXPECT_FALSE(exists(c.path)) << c.path;
    }
    EXPECT_EQ(tree("/ext"), (Entries{"keep/", "keep/x"}));
}

// One open file, two levels down, makes the whole removal report failure. Once the handle is freed
// the same call succeeds, whatever the first attempt had already removed.
TEST_F(CompositeTest, RemoveRecursiveStopsAtAnOpenFile) {
    write("/ext/tree/a/open", "o");
    File* file = storage_file_alloc(storage_);
    ASSERT_TRUE(storage_file_open(file, "/ext/tree/a/open", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_FALSE(storage_simply_remove_recursive(storage_, "/ext/tree"));
    EXPECT_TRUE(exists("/ext/tree/a/open"));
    storage_file_free(file);
    EXPECT_TRUE(storage_simply_remove_recursive(storage_, "/ext/tree"));
}

TEST_F(CompositeTest, CopiedTreeEqualsItsSource) {
    make_tree("/ext/src");
    EXPECT_EQ(storage_common_copy(storage_, "/ext/src", "/ext/dst"), FSE_OK);
    EXPECT_TRUE(same_tree("/ext/src", "/ext/dst"));
    EXPECT_EQ(tree("/ext/dst"), tree("/ext/src"));
}

TEST_F(CompositeTest, CopyResults) {
    make_tree("/ext/src");
    write("/ext/file", "content");
    write("/ext/taken", "old");
    struct Case {
        const char* from;
        const char* to;
        FS_Error error;
    };
    // The order counts: the first case creates "/ext/copy", which is read back below. "/ext/FILE"
    // counts as existing because names are matched without regard to case. Copying a directory
    // onto itself is FSE_EXIST, but copying it below itself is FSE_INVALID_NAME: such a copy could
    // go on meeting its own output.
    const Case cases[] = {
        {"/ext/file", "/ext/copy", FSE_OK},
        {"/ext/file", "/ext/taken", FSE_EXIST},
        {"/ext/file", "/ext/file", FSE_EXIST},
        {"/ext/file", "/ext/FILE", FSE_EXIST},
        {"/ext/missing", "/ext/x", FSE_NOT_EXIST},
        {"/ext/src", "/ext/file", FSE_EXIST},
        {"/ext/src", "/ext/src", FSE_EXIST},
        {"/ext/src", "/ext/src/sub/inside", FSE_INVALID_NAME},
        {"/ext/file", "/ext/nodir/copy", FSE_NOT_EXIST},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(storage_common_copy(storage_, c.from, c.to), c.error) << c.from << " -> " << c.to;
    }
    EXPECT_EQ(read("/ext/copy"), "content");
    EXPECT_EQ(read("/ext/taken"), "old");
    EXPECT_FALSE(exists("/ext/src/sub/inside"));
}

TEST_F(CompositeTest, ACopyCutShortIsAnError) {
    write("/ext/big", std::string(5000, 'b'));
    // The storage takes 3000 of the 5000 bytes. The test asks just for some error; it fixes
    // neither which one nor what becomes of the partial copy.
    fake_storage_set_write_budget(storage_, 3000);
    EXPECT_NE(storage_common_copy(storage_, "/ext/big", "/ext/copy"), FSE_OK);
}

TEST_F(CompositeTest, RenameResults) {
    make_tree("/ext/dir");
    write("/ext/file", "content");
    write("/ext/other", "other");
    struct Case {
        const char* from;
        const char* to;
        FS_Error error;
    };
    // The codes differ from those of a copy: a file renamed to itself is FSE_OK instead of
    // FSE_EXIST, and a missing source is FSE_INVALID_NAME instead of FSE_NOT_EXIST. A trailing
    // slash does not hide that source and target are the same directory.
    const Case cases[] = {
        {"/ext/file", "/ext/file", FSE_OK},
        {"/ext/missing", "/ext/x", FSE_INVALID_NAME},
        {"/ext/dir", "/ext/other", FSE_INVALID_NAME},
        {"/ext/dir", "/ext/dir/", FSE_INVALID_NAME},
        {"/ext/dir", "/ext/dir/sub/moved", FSE_INVALID_NAME},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(storage_common_rename(storage_, c.from, c.to), c.error) << c.from << " -> " << c.to;
    }
    EXPECT_EQ(read("/ext/file"), "content");
    EXPECT_EQ(read("/ext/other"), "other");
    EXPECT_FALSE(exists("/ext/dir/sub/moved"));
}

TEST_F(CompositeTest, RenameMovesFilesAndTrees) {
    make_tree("/ext/dir");
    // A twin of the tree to be moved, because after the rename the original is gone and could not
    // be compared.
    make_tree("/ext/reference");
    write("/ext/file", "content");
    write("/ext/target", "to be replaced");

    // Unlike a copy, a rename replaces an existing file.
    EXPECT_EQ(storage_common_rename(storage_, "/ext/file", "/ext/target"), FSE_OK);
    EXPECT_EQ(storage_common_stat(storage_, "/ext/file", nullptr), FSE_NOT_EXIST);
    EXPECT_EQ(read("/ext/target"), "content");

    EXPECT_EQ(storage_common_rename(storage_, "/ext/dir", "/ext/moved"), FSE_OK);
    EXPECT_EQ(storage_common_stat(storage_, "/ext/dir", nullptr), FSE_NOT_EXIST);
    EXPECT_TRUE(same_tree("/ext/reference", "/ext/moved"));
}

// On a clash the file already at the target keeps its name and the incoming one gets a number
// before its last extension, so "file3.ext.ext" arrives as "file3.ext1.ext". Directories of the
// same name are merged, not numbered: "sub" stays one directory and the clash is settled inside
// it.
TEST_F(CompositeTest, MigrateKeepsBothVersions) {
    write("/ext/old/file1", "new 1");
    write("/ext/old/file2.ext", "new 2");
    write("/ext/old/file3.ext.ext", "new 3");
    write("/ext/old/only_new", "n");
    write("/ext/old/sub/file4.txt", "new 4");
    write("/ext/new/file1", "old 1");
    write("/ext/new/file2.ext", "old 2");
    write("/ext/new/file3.ext.ext", "old 3");
    write("/ext/new/sub/file4.txt", "old 4");

    EXPECT_EQ(storage_common_migrate(storage_, "/ext/old", "/ext/new"), FSE_OK);
    EXPECT_FALSE(exists("/ext/old"));
    EXPECT_EQ(tree("/ext/new"), (Entries{"file1", "file11", "file2.ext", "file21.ext", "file3.ext.ext",
                                         "file3.ext1.ext", "only_new", "sub/", "sub/file4.txt", "sub/file41.txt"}));
    EXPECT_EQ(read("/ext/new/file1"), "old 1");
    EXPECT_EQ(read("/ext/new/file11"), "new 1");
    EXPECT_EQ(read("/ext/new/file3.ext1.ext"), "new 3");
    EXPECT_EQ(read("/ext/new/sub/file41.txt"), "new 4");

    // A second migrate of the same name takes the next number.
    write("/ext/again/file2.ext", "newer 2");
    // Both "file2.ext" and "file21.ext" are taken by now. The number is counted up behind the
    // original name, giving 22, and not appended to the earlier result.
    EXPECT_EQ(storage_common_migrate(storage_, "/ext/again", "/ext/new"), FSE_OK);
    EXPECT_EQ(read("/ext/new/file22.ext"), "newer 2");
}

TEST_F(CompositeTest, MergeAndMigrateEdges) {
    write("/ext/file", "f");
    write("/ext/dest/file", "existing");
    write("/ext/tree/a", "a");
    write("/ext/blocker", "not a directory");

    // A single file merged onto an existing one.
    EXPECT_EQ(storage_common_merge(storage_, "/ext/file", "/ext/dest/file"), FSE_OK);
    EXPECT_EQ(read("/ext/dest/file1"), "f");
    // A merge leaves its source in place, whereas a migrate removes it.
    EXPECT_TRUE(exists("/ext/file"));

    // A missing source means there is nothing to migrate, which is success; a merge reports it as
    // an error.
    EXPECT_EQ(storage_common_migrate(storage_, "/ext/missing", "/ext/dest"), FSE_OK);
    EXPECT_EQ(storage_common_merge(storage_, "/ext/missing", "/ext/dest"), FSE_NOT_EXIST);

    // A tree cannot become a file: the source must survive.
    EXPECT_NE(storage_common_migrate(storage_, "/ext/tree", "/ext/blocker"), FSE_OK);
    EXPECT_EQ(read("/ext/tree/a"), "a");
    EXPECT_EQ(read("/ext/blocker"), "not a directory");
    // An empty one has nothing to lose: it goes, and the file stays.
    mkdir("/ext/empty");
    EXPECT_EQ(storage_common_migrate(storage_, "/ext/empty", "/ext/blocker"), FSE_OK);
    EXPECT_FALSE(exists("/ext/empty"));
    EXPECT_EQ(read("/ext/blocker"), "not a directory");

    // Nor be merged into itself.
    EXPECT_EQ(storage_common_migrate(storage_, "/ext/tree", "/ext/tree/inner"), FSE_INVALID_NAME);
    // The refusal comes before "inner" is created.
    EXPECT_EQ(tree("/ext/tree"), Entries{"a"});
}

TEST_F(CompositeTest, NextFreeName) {
    write("/ext/d/name.txt", "");
    write("/ext/d/name1.txt", "");
    write("/ext/d/bare", "");
    struct Case {
        const char* filename;
        const char* extension;
        uint8_t max_len;
        const char* expected;
    };
    // The result comes without the extension, and `max_len` limits that result alone: "name2" fits
    // into 5 although ".txt" follows it. The extension still decides what is taken, so "name" is
    // free for ".bin" while "name.txt" and "name1.txt" push the other to 2.
    const Case cases[] = {
        {"free", ".txt", 255, "free"},
        {"name", ".txt", 255, "name2"},
        {"bare", "", 255, "bare1"},
        {"name", ".bin", 255, "name"},
        // No room for a number: the name alone, although it is taken.
        {"name", ".txt", 4, "name"},
        {"name", ".txt", 5, "name2"},
    };
    for(const Case& c : cases) {
        Text next;
        storage_get_next_filename(storage_, "/ext/d", c.filename, c.extension, *next, c.max_len);
        EXPECT_EQ(next.str(), c.expected) << c.filename << c.extension << " max " << int(c.max_len);
    }
}

} // namespace
