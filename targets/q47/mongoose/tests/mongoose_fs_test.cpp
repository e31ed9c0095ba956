// The file-system table over a real card folder: storage's service thread on the storage tests'
// fake card, the table reached the way the web server reaches it.

#include <mongoose_glue.h>

#include <storage_fixture.h>

#include <core/log.h>
#include <core/record.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using storage_test::CardLayout;
using storage_test::run_as;

// Guards g_log, which capture_log appends to and the fixture clears and copies.
std::mutex g_log_mutex;
std::string g_log;

void capture_log(const uint8_t* data, size_t size, void*) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.append(reinterpret_cast<const char*>(data), size);
}

class MongooseFsTest : public storage_test::StorageTest {
protected:
    // The base fixture goes first because publish() needs its `storage`. The log is cleared last,
    // so lines written during the set-up cannot satisfy a test's search.
    void SetUp() override {
        StorageTest::SetUp();
        publish();
        vexo_log_add_handler({capture_log, nullptr});
        std::lock_guard<std::mutex> lock(g_log_mutex);
        g_log.clear();
    }
    // Undoes SetUp in reverse: the record is withdrawn while the service it names still exists,
    // and the base fixture goes last.
    void TearDown() override {
        vexo_log_remove_handler({capture_log, nullptr});
        withdraw();
        StorageTest::TearDown();
    }
    // A new card: the record follows the service it names.
    void start_card(const CardLayout& layout) {
        withdraw();
        start(layout);
        publish();
    }
    void publish() { vexo_record_create(RECORD_STORAGE, storage); }
    void withdraw() {
        // Without a published record there is nothing to destroy, so the call can be repeated. A
        // failed ASSERT leaves this helper, not the test that called it.
        if(vexo_record_exists(RECORD_STORAGE)) {
            ASSERT_TRUE(vexo_record_destroy(RECORD_STORAGE));
        }
    }
    // Hands out a copy, so callers can search it after the lock is released.
    std::string log() {
        std::lock_guard<std::mutex> lock(g_log_mutex);
        return g_log;
    }

    mg_fs& fs = *http_fs_get();
};

// The string made here is a copy of the name, needed because fs_list reuses one buffer for all
// entries.
void collect(const char* name, void* userdata) {
    static_cast<std::vector<std::string>*>(userdata)->emplace_back(name);
}

TEST_F(MongooseFsTest, TheTableIsTheGetterAndHoldsItsSlotsInOrder) {
    EXPECT_EQ(http_fs_get(), &mg_fs_korvane);
    const void* slots[] = {reinterpret_cast<const void*>(fs.st), reinterpret_cast<const void*>(fs.ls),
                           reinterpret_cast<const void*>(fs.op), reinterpret_cast<const void*>(fs.cl),
                           reinterpret_cast<const void*>(fs.rd), reinterpret_cast<const void*>(fs.wr),
                           reinterpret_cast<const void*>(fs.sk), reinterpret_cast<const void*>(fs.mv),
                           reinterpret_cast<const void*>(fs.rm), reinterpret_cast<const void*>(fs.mkd)};
    // A table with fewer initialisers than slots would still compile and leave the last slots
    // null; this loop catches that.
    for(const void* slot : slots) EXPECT_NE(slot, nullptr);
}

TEST_F(MongooseFsTest, StatTellsFlagsSizeAndTime) {
    write_host("ext/file.txt", "hello");
    std::filesystem::create_directories(host("ext/dir"));
    struct Case {
        const char* path;
        int flags;
        size_t size;
    };
    const Case cases[] = {
        {"/ext/file.txt", MG_FS_READ | MG_FS_WRITE, 5},
        {"/ext/dir", MG_FS_READ | MG_FS_WRITE | MG_FS_DIR, 0},
        {"/ext/missing", 0, 12345},
    };
    const time_t now = time(nullptr);
    for(const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A marker rather than a size: the missing path expects it back unchanged, which shows
        // that a failed stat leaves the output alone.
        size_t size = 12345;
        time_t mtime = 0;
        EXPECT_EQ(run_as([&] { return fs.st(c.path, &size, &mtime); }), c.flags);
        EXPECT_EQ(size, c.size);
        if(c.flags != 0) {
            // The files were written shortly before `now` was read, and file times may be rounded,
            // so the two are compared with a minute of slack in either direction.
            EXPECT_LE(std::abs(static_cast<long>(mtime - now)), 60L);
        }
        // Both outputs are optional.
        EXPECT_EQ(run_as([&] { return fs.st(c.path, nullptr, nullptr); }), c.flags);
    }
}

TEST_F(MongooseFsTest, StatTellsTheWholeSizeOfAFilePastFourGiB) {
    // A card large enough to hold it (exFAT); the file itself is sparse on the host.
    start_card({.card_sectors = 0x80000 + 0xA00000, .ext_sectors = 0xA00000});
    // Ten bytes past 4 GiB, so that a size cut to 32 bits would read as 10 and could not pass for
    // the real one.
    const uint64_t large = (uint64_t{4} << 30) + 10;
    const int fd = ::open(host("ext/large.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(large)), 0);
    ::close(fd);
    size_t size = 0;
    EXPECT_EQ(run_as([&] { return fs.st("/ext/large.bin", &size, nullptr); }), MG_FS_READ | MG_FS_WRITE);
    // 4294967296 + 10.
    EXPECT_EQ(size, 4294967306u);
}

TEST_F(MongooseFsTest, ListingGivesEveryNameInStoragesOrder) {
    // The longest name that fits: 255 bytes and the terminator fill the 256-byte buffer of fs_list
    // exactly.
    const std::string longest(255, 'n');
    // Created out of alphabetical order; the test assumes no sorting and takes the expected order
    // from storage itself.
    for(const std::string& name : {std::string("b"), longest, std::string("a.txt")}) write_host("ext/list/" + name, "x");
    std::filesystem::create_directories(host("ext/list/sub"));
    std::vector<std::string> expected;
    // The reference list comes from storage's own calls, with the same buffer size as the table
    // uses, so both listings meet the same limits.
    run_as([&] {
        File* dir = storage_file_alloc(storage);
        EXPECT_TRUE(storage_dir_open(dir, "/ext/list"));
        FileInfo info{};
        char name[256];
        while(storage_dir_read(dir, &info, name, sizeof(name))) expected.emplace_back(name);
        storage_file_free(dir);
        return 0;
    });
    // Three files and one subdirectory. Checking the count first keeps two empty lists from
    // passing as equal.
    ASSERT_EQ(expected.size(), 4u);
    std::vector<std::string> listed;
    run_as([&] {
        fs.ls("/ext/list", collect, &listed);
        return 0;
    });
    EXPECT_EQ(listed, expected);
    EXPECT_NE(std::find(listed.begin(), listed.end(), longest), listed.end());

    // Neither a missing directory nor a plain file opens as a directory, so the callback must not
    // run for either.
    std::vector<std::string> none;
    run_as([&] {
        fs.ls("/ext/missing", collect, &none);
        fs.ls("/ext/list/a.txt", collect, &none);
        return 0;
    });
    EXPECT_TRUE(none.empty());
}

TEST_F(MongooseFsTest, OpenRefusesDirectoriesAndMissingFilesForReading) {
    std::filesystem::create_directories(host("ext/dir"));
    struct Case {
        const char* path;
        int flags;
        const char* logged;
    };
    const Case cases[] = {
        {"/ext/dir", MG_FS_READ | MG_FS_DIR, "TODO: fs_open MG_FS_DIR"},
        {"/ext/missing", MG_FS_READ, nullptr},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The handle is turned into 0 or 1 inside the thread's function, so that the comparison is
        // between plain numbers.
        EXPECT_EQ(run_as([&] { return fs.op(c.path, c.flags) == nullptr ? 0 : 1; }), 0);
        if(c.logged != nullptr) {
            EXPECT_NE(log().find(c.logged), std::string::npos) << log();
        }
    }
    // Opening for reading must not leave an empty file behind, as an open that creates files
    // would.
    EXPECT_FALSE(host_exists("ext/missing"));
}

TEST_F(MongooseFsTest, ReadWriteAndSeekCountBytesAndWritingAppends) {
    write_host("ext/notes.txt", "first");
    run_as([&] {
        // The write flag alone is enough to append: the five bytes of "first" must survive in
        // front of the new ones.
        void* fd = fs.op("/ext/notes.txt", MG_FS_WRITE);
        EXPECT_NE(fd, nullptr);
        EXPECT_EQ(fs.wr(fd, "+second", 7), 7u);
        fs.cl(fd);

        // This path does not exist yet, so the open has to create it, and the three bytes land at
        // its start.
        fd = fs.op("/ext/new.txt", MG_FS_READ | MG_FS_WRITE);
        EXPECT_NE(fd, nullptr);
        EXPECT_EQ(fs.wr(fd, "abc", 3), 3u);
        fs.cl(fd);

        fd = fs.op("/ext/notes.txt", MG_FS_READ);
        EXPECT_NE(fd, nullptr);
        char buffer[32] = {};
        // 5 + 7 = 12 bytes are there for a 32-byte request: the read comes back short at the end
        // of the file, and the next one gives 0.
        EXPECT_EQ(fs.rd(fd, buffer, sizeof(buffer)), 12u);
        EXPECT_EQ(fs.rd(fd, buffer, sizeof(buffer)), 0u);
        // In "first+second" the plus sign is at offset 5, so offset 6 is the "s" and three bytes
        // from there read "sec". The seek also has to bring the handle back from the end of the
        // file.
        EXPECT_TRUE(fs.sk(fd, 6));
        EXPECT_EQ(fs.rd(fd, buffer, 3), 3u);
        EXPECT_EQ(std::string(buffer, 3), "sec");
        // Past what storage can seek to: refused, not cut to 32 bits.
        EXPECT_FALSE(fs.sk(fd, (size_t{1} << 32) + 1));
        fs.cl(fd);
        return 0;
    });
    EXPECT_EQ(read_host("ext/notes.txt"), "first+second");
    EXPECT_EQ(read_host("ext/new.txt"), "abc");
}

TEST_F(MongooseFsTest, WritesAreRefusedOnAReadOnlyBackupAndShortOnAFullCard) {
    storage_backup_set_readonly(storage, true);
    // The refusal comes from the open itself, before any byte is written, and no file may appear
    // on the host.
    EXPECT_EQ(run_as([&] { return fs.op("/bkp/x", MG_FS_WRITE) == nullptr ? 0 : 1; }), 0);
    EXPECT_FALSE(host_exists("bkp/x"));

    // 64 KiB partition: the write stops where the card is full.
    start_card({.card_sectors = 0x80000 + 128, .ext_sectors = 128});
    // More than the whole partition of 128 * 512 = 65536 bytes, so the write must fall short
    // whatever the file system keeps for itself.
    const std::string content(100000, 'k');
    size_t written = 0;
    run_as([&] {
        void* fd = fs.op("/ext/fill", MG_FS_WRITE);
        EXPECT_NE(fd, nullptr);
        written = fs.wr(fd, content.data(), content.size());
        fs.cl(fd);
        return 0;
    });
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, content.size());
    // The count returned has to match what reached the card. The host's file is read after the
    // handle was closed.
    EXPECT_EQ(read_host("ext/fill").size(), written);
}

TEST_F(MongooseFsTest, RenameRemoveAndMkdirReportStoragesResult) {
    write_host("ext/a.txt", "a");
    // Writing this file also gives the directory "full" an entry, which a later case needs in
    // order to be refused.
    write_host("ext/full/inside", "i");
    struct Case {
        const char* what;
        std::function<bool()> call;
        bool expected;
    };
    // The cases run in order and build on each other: the second mkdir fails because the first
    // succeeded, the second rename because a.txt has already moved, and the last remove needs the
    // directory made at the top. Reordering them changes the expected results.
    const Case cases[] = {
        {"mkdir", [&] { return fs.mkd("/ext/made"); }, true},
        {"mkdir of an existing directory", [&] { return fs.mkd("/ext/made"); }, false},
        {"rename", [&] { return fs.mv("/ext/a.txt", "/ext/b.txt"); }, true},
        {"rename of a missing file", [&] { return fs.mv("/ext/a.txt", "/ext/c.txt"); }, false},
        {"remove", [&] { return fs.rm("/ext/b.txt"); }, true},
        {"remove of a missing file", [&] { return fs.rm("/ext/b.txt"); }, false},
        {"remove of a non-empty directory", [&] { return fs.rm("/ext/full"); }, false},
        {"remove of an empty directory", [&] { return fs.rm("/ext/made"); }, true},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run_as([&] { return c.call() ? 1 : 0; }), c.expected ? 1 : 0);
    }
    EXPECT_FALSE(host_exists("ext/a.txt"));
    EXPECT_FALSE(host_exists("ext/b.txt"));
    // The refused removal must not have deleted the directory's contents on the way.
    EXPECT_TRUE(host_exists("ext/full/inside"));
}

TEST_F(MongooseFsTest, DataPathsResolveWithTheCallersApplicationId) {
    // One path, "/data/x", is written under two application ids. Were it resolved without the id,
    // both writes would append to one file and neither content would match below.
    for(const char* appid : {"alpha", "beta"}) {
        run_as(
            [&] {
                void* fd = fs.op("/data/x", MG_FS_WRITE);
                EXPECT_NE(fd, nullptr);
                EXPECT_EQ(fs.wr(fd, appid, strlen(appid)), strlen(appid));
                fs.cl(fd);
                return 0;
            },
            appid);
    }
    EXPECT_EQ(read_host("ext/apps_data/alpha/x"), "alpha");
    EXPECT_EQ(read_host("ext/apps_data/beta/x"), "beta");
}

} // namespace
