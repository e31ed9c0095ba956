// The directory walker: order, recursion, filters, the return to a parent past the entries
// already read, long names, errors, and reuse after close.

#include <toolbox/dir_walk.h>

#include "storage_fixture.h"

#include <core/check.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using toolbox::Text;

// One walker serves a whole test, so a test that opens it several times also shows that nothing is
// left over from the walk before.
class DirWalkTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        // The walker takes storage_, so the base part is set up before it and taken down after it.
        walk_ = dir_walk_alloc(storage_);
    }
    void TearDown() override {
        dir_walk_free(walk_);
        StorageTest::TearDown();
    }

    // Every reported path with a trailing '/' for directories, up to the end; "<error>" for an
    // error.
    std::vector<std::string> walk(const char* path) {
        std::vector<std::string> seen;
        if(!dir_walk_open(walk_, path)) {
            // A failed open is closed as well, so the next open on the same walker starts from the
            // closed state.
            dir_walk_close(walk_);
            return {"<open failed>"};
        }
        Text entry;
        FileInfo info;
        for(;;) {
            const DirWalkResult result = dir_walk_read(walk_, *entry, &info);
            // The end leaves no mark in the list while an error leaves "<error>" as its last
            // element, so comparing the whole vector tells a finished walk from a broken one.
            if(result == DirWalkLast) {
                break;
            }
            if(result == DirWalkError) {
                seen.push_back("<error>");
                break;
            }
            seen.push_back(entry.str() + (file_info_is_dir(&info) ? "/" : ""));
        }
        dir_walk_close(walk_);
        return seen;
    }

    DirWalk* walk_ = nullptr;
};

// A filter returns true to keep an entry. It gets the bare name and not the path: the context "a"
// is enough to reject "/ext/root/a".
bool reject_named(const char* name, FileInfo*, void* context) {
    return std::strcmp(name, static_cast<const char*>(context)) != 0;
}

bool files_only(const char*, FileInfo* info, void*) {
    return !file_info_is_dir(info);
}

TEST_F(DirWalkTest, OrderRecursionAndFilters) {
    write("/ext/root/a/x", "x");
    write("/ext/root/b", "b");

    struct Case {
        const char* what;
        bool recursive;
        DirWalkFilterCb filter;
        const char* context;
        std::vector<std::string> expected;
    };
    // The filter decides what is reported, and only the recursive flag decides what is entered.
    // Rejecting "a" therefore hides "/ext/root/a/" but still yields "/ext/root/a/x".
    const Case cases[] = {
        {"recursive", true, nullptr, nullptr, {"/ext/root/a/", "/ext/root/a/x", "/ext/root/b"}},
        {"one level", false, nullptr, nullptr, {"/ext/root/a/", "/ext/root/b"}},
        {"a rejected directory is still walked", true, reject_named, "a", {"/ext/root/a/x", "/ext/root/b"}},
        {"files only", true, files_only, nullptr, {"/ext/root/a/x", "/ext/root/b"}},
        {"files only, one level", false, files_only, nullptr, {"/ext/root/b"}},
        {"reject a file", true, reject_named, "b", {"/ext/root/a/", "/ext/root/a/x"}},
    };
    for(const Case& c : cases) {
        // Both settings are given for each case because the walker is shared; otherwise a filter
        // or flag from the previous row could carry over.
        dir_walk_set_recursive(walk_, c.recursive);
        dir_walk_set_filter_cb(walk_, c.filter, const_cast<char*>(c.context));
        EXPECT_EQ(walk("/ext/root"), c.expected) << c.what;
    }
}

TEST_F(DirWalkTest, ReturningToAParentResumesAfterTheDirectoryLeft) {
    // Each directory sits between files, at several depths, with an empty one among them.
    write("/ext/t/1", "");
    write("/ext/t/2/1", "");
    write("/ext/t/2/2/1", "");
    write("/ext/t/2/2/2", "");
    write("/ext/t/2/3", "");
    mkdir("/ext/t/3");
    write("/ext/t/4", "");
    // After "/ext/t/2/2/2" the walker goes back to "/ext/t/2", where it had read "1" and "2", and
    // must go on with "3". Back in "/ext/t" it has again read two entries and goes on with the
    // empty "3", then "4". Resuming one entry early would repeat a directory, one late would lose
    // a file.
    EXPECT_EQ(walk("/ext/t"), (std::vector<std::string>{
                                  "/ext/t/1",
                                  "/ext/t/2/",
                                  "/ext/t/2/1",
                                  "/ext/t/2/2/",
                                  "/ext/t/2/2/1",
                                  "/ext/t/2/2/2",
                                  "/ext/t/2/3",
                                  "/ext/t/3/",
                                  "/ext/t/4",
                              }));
}

TEST_F(DirWalkTest, EmptyDirectoryEndsAtOnceAndSizesAreReported) {
    mkdir("/ext/empty");
    EXPECT_EQ(walk("/ext/empty"), std::vector<std::string>{});

    write("/ext/sized/f", "12345");
    ASSERT_TRUE(dir_walk_open(walk_, "/ext/sized"));
    FileInfo info = {};
    // The path may be null when only the info is wanted, and the read below passes null for both
    // and still gets the result.
    EXPECT_EQ(dir_walk_read(walk_, nullptr, &info), DirWalkOK);
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(dir_walk_read(walk_, nullptr, nullptr), DirWalkLast);
    dir_walk_close(walk_);
}

TEST_F(DirWalkTest, LongNamesComeWhole) {
    // 255 characters is the usual limit for one name on a host filesystem. storage_dir_read cuts a
    // name to its buffer less the terminator, so a buffer under 256 bytes would shorten this one.
    const std::string name(255, 'n');
    write("/ext/long/" + name, "");
    EXPECT_EQ(walk("/ext/long"), std::vector<std::string>{"/ext/long/" + name});
}

TEST_F(DirWalkTest, MissingDirectoryAndReuse) {
    EXPECT_FALSE(dir_walk_open(walk_, "/ext/missing"));
    EXPECT_EQ(dir_walk_get_error(walk_), FSE_NOT_EXIST);
    // Reading after a failed open is an error and not DirWalkLast, so a missing directory can't
    // pass for an empty one.
    EXPECT_EQ(dir_walk_read(walk_, nullptr, nullptr), DirWalkError);
    dir_walk_close(walk_);

    // A walk left in the middle of a subdirectory, closed, and started again from the top.
    write("/ext/r/a/x", "");
    write("/ext/r/b", "");
    ASSERT_TRUE(dir_walk_open(walk_, "/ext/r"));
    Text entry;
    ASSERT_EQ(dir_walk_read(walk_, *entry, nullptr), DirWalkOK);
    ASSERT_EQ(dir_walk_read(walk_, *entry, nullptr), DirWalkOK);
    EXPECT_EQ(entry.str(), "/ext/r/a/x");
    dir_walk_close(walk_);
    // The complete list shows that close dropped the position inside "a".
    EXPECT_EQ(walk("/ext/r"), (std::vector<std::string>{"/ext/r/a/", "/ext/r/a/x", "/ext/r/b"}));
}

TEST_F(DirWalkTest, AParentThatLostEntriesEndsTheWalkWithAnError) {
    write("/ext/t/1", "");
    write("/ext/t/a/x", "");
    ASSERT_TRUE(dir_walk_open(walk_, "/ext/t"));
    Text entry;
    // These three reads leave the walker in "a" with two entries of "/ext/t" behind it, "1" and
    // "a".
    for(const char* expected : {"/ext/t/1", "/ext/t/a", "/ext/t/a/x"}) {
        ASSERT_EQ(dir_walk_read(walk_, *entry, nullptr), DirWalkOK);
        ASSERT_EQ(entry.str(), expected);
    }
    // The walker is inside "a"; its parent no longer holds the two entries it had read there.
    std::filesystem::remove(host("/ext/t/1"));
    // "a" has no more entries, so the walker returns to "/ext/t" and has to pass two entries where
    // one is left. The fake reports running out of entries as FSE_NOT_EXIST in an ordinary listing
    // too, so it is the result that tells this case from a normal end.
    EXPECT_EQ(dir_walk_read(walk_, *entry, nullptr), DirWalkError);
    EXPECT_EQ(dir_walk_get_error(walk_), FSE_NOT_EXIST);
    dir_walk_close(walk_);
}

TEST_F(DirWalkTest, NullWalkerIsACheck) {
    // The threadsafe style runs the test binary afresh for the child process instead of continuing
    // from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(dir_walk_read(nullptr, nullptr, nullptr), ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS),
                "vexo_check failed");
}

} // namespace
