// The storage service and its client interface as a client sees them, on the external partition
// under "/ext/unit_tests": concurrent opens of one path, transfers across the 64 KiB request
// size, renames of trees, application folders, name clashes while migrating, the shutdown gate
// and the digest of a file.

#include "../minunit.h"
#include "../unit_tests_suites.h"

#include <storage.h>
#include <toolbox/digest.h>
#include <toolbox/storage_composite.h>

#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <core/string.h>
#include <core/thread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Drives the storage service through opens, transfers, renames, migrations and a shutdown, then
// compares what is left on the partition with what should be there. The suites share one global
// handle, opened by their setup and closed by their teardown, and the helper threads use it too,
// so a test joins its threads before it ends. Many tests collect their outcome in a flag and check
// it after handles and files are released, because a failed check leaves the test at once. Each
// suite cleans up most of its own files, and the runner finally removes the whole directory.
constexpr const char* kTestDir = "/ext/unit_tests";
constexpr const char* kLockedFile = "/ext/unit_tests/locked_file.test";
constexpr const char* kChunkFile = "/ext/unit_tests/storage_chunk.test";
constexpr const char* kMultiOpenFile = "/ext/unit_tests/multi_open.txt";
constexpr const char* kShutdownFile = "/ext/unit_tests/shutdown.test";
constexpr const char* kTestDirPath = "/ext/unit_tests/test_dir";
constexpr uint32_t kLockerSignal = 1u << 0;
constexpr uint32_t kLockerHoldMs = 1000;
// Tied to the multi-open file: 10 handles times 4 bytes make its 40 bytes, and the index doubles
// as a single digit from '0' to '9'.
constexpr uint32_t kMultiOpenCount = 10;
constexpr const char* kStorageTestApps[] = {"-_amber_-", "-_basil_-", "-_cedar_-", "-_dune_-", "-_ember_-", "-_fern_-"};

constexpr const char* kFileOld = "/ext/unit_tests/file.old";
constexpr const char* kFileNew = "/ext/unit_tests/file.new";
constexpr const char* kMd5File = "/ext/unit_tests/md5.txt";
// Parents come before their children, as in "111/22" before "111/22/33", because the tree is built
// one directory at a time in this order. Names such as "1", "11" and "111" share prefixes without
// containing each other.
constexpr const char* kStorageCopyTestPaths[] = {
    "1", "11", "111", "1/2", "1/22", "1/222", "11/1", "111/2", "111/22", "111/22/33"};
// Files at the top, one level down and at the deepest level; their directories must be listed
// above.
constexpr const char* kStorageCopyTestFiles[] = {"file.test", "1/file.test", "111/22/33/file.test"};
struct RenamePair {
    const char* old_path;
    const char* new_path;
};
// In the last two pairs the old path is a textual prefix of the new one, though the new one does
// not lie inside it. A rename that compared plain strings would mistake "test-test" for a child of
// "test".
constexpr RenamePair kDirRenameTests[] = {
    {"/ext/unit_tests/dir.old", "/ext/unit_tests/dir.new"},
    {"/ext/unit_tests/test_dir", "/ext/unit_tests/test_dir-new"},
    {"/ext/unit_tests/test", "/ext/unit_tests/test-test"},
};

// Null outside a running suite; setup fills it in and teardown clears it.
Storage* storage = nullptr;

// Runs `body` in a thread of its own and returns its result.
int32_t run_thread(const char* name, size_t stack_size, const char* appid, VexoThreadCallback body, void* context) {
    VexoThread* thread = vexo_thread_alloc_ex(name, stack_size, body, context);
    // The identity is given before the start, so the body runs under it from its first storage
    // call. A null id leaves the thread as allocated.
    if (appid != nullptr) {
        vexo_thread_set_appid(thread, appid);
    }
    vexo_thread_start(thread);
    // The return code is read after the join, when the body has finished, and before the free that
    // ends the thread object.
    vexo_thread_join(thread);
    const int32_t result = vexo_thread_get_return_code(thread);
    vexo_thread_free(thread);
    return result;
}

// Shared between a test and its locker thread. It lives on the test's stack, so the test must join
// the thread before returning.
struct Locker {
    VexoEventFlag* opened;
    bool dir;
    const char* path;
    // Written by the locker just before it closes its handle, and read by the test after the join.
    uint32_t closing_tick;
};

// Opens the path, tells the test, holds it for a second, closes it.
int32_t locker_body(void* context) {
    auto* locker = static_cast<Locker*>(context);
    File* file = storage_file_alloc(storage);
    const bool opened = locker->dir ? storage_dir_open(file, locker->path)
                                    : storage_file_open(file, locker->path, FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
    // Signals even when the open failed, since the test waits for this without a limit. The
    // failure travels back through the return code instead.
    vexo_event_flag_set(locker->opened, kLockerSignal);
    vexo_delay_ms(kLockerHoldMs);
    // Taken before the close, so an open that was waiting for that close cannot return at an
    // earlier tick.
    locker->closing_tick = vexo_get_tick();
    storage_file_free(file);
    return opened ? 1 : 0;
}

// The test's open of a path the locker holds: waits for the locker's close, then succeeds.
bool open_while_locked(bool dir, const char* path) {
    Locker locker{vexo_event_flag_alloc(), dir, path, 0};
    VexoThread* thread = vexo_thread_alloc_ex(dir ? "StorageDirLocker" : "StorageFileLocker", 2048, locker_body, &locker);
    vexo_thread_start(thread);
    // Without this wait the test might open the path first, and the locker would be the one kept
    // waiting.
    vexo_event_flag_wait(locker.opened, kLockerSignal, VexoFlagWaitAny, VexoWaitForever);
    File* file = storage_file_alloc(storage);
    const bool opened = dir ? storage_dir_open(file, path) : storage_file_open(file, path, FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
    // Read straight after the open, before any clean-up, so that the time spent freeing and
    // joining does not count as waiting.
    const uint32_t returned = vexo_get_tick();
    storage_file_free(file);
    vexo_thread_join(thread);
    // An open that waited returns only once the locker began to close, a second after the signal;
    // one that did not wait returns long before. Held against the locker's own tick, a loaded
    // machine that is slow to wake this thread cannot make a wait look short.
    const bool waited = static_cast<int32_t>(returned - locker.closing_tick) >= 0;
    const bool locker_opened = vexo_thread_get_return_code(thread) == 1;
    vexo_thread_free(thread);
    vexo_event_flag_free(locker.opened);
    return opened && locker_opened && waited;
}

void storage_setup() {
    storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    storage_simply_mkdir(storage, kTestDir);
}

void storage_teardown() {
    vexo_record_close(RECORD_STORAGE);
    storage = nullptr;
}

// Creates the 4-byte file that the file tests open. A leftover is removed first because the file
// is created with FSOM_CREATE_NEW, and a failure is printed, as this function has no result to
// return.
void file_group_setup() {
    storage_setup();
    storage_simply_remove(storage, kLockedFile);
    File* file = storage_file_alloc(storage);
    const bool opened = storage_file_open(file, kLockedFile, FSAM_WRITE, FSOM_CREATE_NEW);
    const size_t written = storage_file_write(file, "0123", 4);
    const bool closed = storage_file_close(file);
    storage_file_free(file);
    if (!opened || written != 4 || !closed) {
        std::printf("cannot create %s\r\n", kLockedFile);
    }
}

// The file goes first, since storage_teardown closes the record and clears the handle the removal
// needs.
void file_group_teardown() {
    if (!storage_simply_remove(storage, kLockedFile)) {
        std::printf("cannot remove %s\r\n", kLockedFile);
    }
    storage_teardown();
}

} // namespace

// Covers both ways of ending an open: an explicit close followed by a free, then ten rounds that
// rely on the free alone.
MU_TEST(storage_file_open_close) {
    File* file = storage_file_alloc(storage);
    mu_check(storage_file_open(file, kLockedFile, FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
    storage_file_close(file);
    storage_file_free(file);
    for (int i = 0; i < 10; i++) {
        file = storage_file_alloc(storage);
        const bool opened = storage_file_open(file, kLockedFile, FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
        // Freeing an open handle closes it, so the next round can open the file again.
        storage_file_free(file);
        mu_check(opened);
    }
}

MU_TEST(storage_file_open_lock) {
    mu_assert(open_while_locked(false, kLockedFile), "cannot open locked file");
}

MU_TEST_SUITE(storage_file) {
    MU_SUITE_CONFIGURE(file_group_setup, file_group_teardown);
    MU_RUN_TEST(storage_file_open_close);
    MU_RUN_TEST(storage_file_open_lock);
}

// Writes and reads back four sizes around the request limit with one buffer. After a failure the
// flag stays false, so later rounds skip their transfers but still free their handles, and the
// buffer and file are released before the check.
MU_TEST(storage_file_read_write_64k) {
    constexpr size_t kLargest = 66568;
    // Ends the test without a failure when no free block can hold the largest transfer.
    if (memmgr_heap_get_max_free_block() <= kLargest - 1) {
        std::printf("Not enough RAM for >64k block test\r\n");
        return;
    }
    auto* buffer = static_cast<uint8_t*>(malloc(kLargest));
    // Well below 64 KiB, exactly 65536, then 1024 bytes more, and finally 8 more than that, so the
    // remainder after a full request varies from nothing to 1032 bytes.
    const size_t sizes[] = {1024, 65536, 66560, 66568};
    bool ok = true;
    for (size_t size : sizes) {
        for (size_t i = 0; i < size; i++) {
            // 65536 is not a multiple of 113, so the pattern does not line up with the request
            // size: byte 0 holds 0 and byte 65536 holds 109. A second request stored at the wrong
            // place would be noticed, which a pattern repeating every 256 bytes would hide.
            buffer[i] = static_cast<uint8_t>(i % 113);
        }
        File* file = storage_file_alloc(storage);
        ok = ok && storage_file_open(file, kChunkFile, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
             storage_file_write(file, buffer, size) == size;
        storage_file_free(file);
        // Wipes the pattern so that the comparison below can succeed only with bytes that came
        // from the file.
        std::memset(buffer, 0, size);
        file = storage_file_alloc(storage);
        ok = ok && storage_file_open(file, kChunkFile, FSAM_READ, FSOM_OPEN_EXISTING) &&
             storage_file_read(file, buffer, size) == size;
        storage_file_free(file);
        for (size_t i = 0; ok && i < size; i++) {
            ok = buffer[i] == i % 113;
        }
    }
    free(buffer);
    storage_simply_remove(storage, kChunkFile);
    mu_check(ok);
}

MU_TEST(storage_dir_open_close) {
    File* file = storage_file_alloc(storage);
    mu_check(storage_dir_open(file, "/ext"));
    storage_dir_close(file);
    storage_file_free(file);
    for (int i = 0; i < 10; i++) {
        file = storage_file_alloc(storage);
        const bool opened = storage_dir_open(file, "/ext");
        storage_file_free(file);
        mu_check(opened);
    }
}

// Uses the partition's root, a directory that exists without any preparation.
MU_TEST(storage_dir_open_lock) {
    mu_assert(open_while_locked(true, "/ext"), "cannot open locked dir");
}

// Looks before the directory is made and after, so an answer that is the same either way fails one
// of the two checks.
MU_TEST(storage_dir_exists_test) {
    mu_check(!storage_dir_exists(storage, kTestDirPath));
    mu_assert_int_eq(FSE_OK, storage_common_mkdir(storage, kTestDirPath));
    mu_check(storage_dir_exists(storage, kTestDirPath));
    mu_assert_int_eq(FSE_OK, storage_common_remove(storage, kTestDirPath));
}

MU_TEST_SUITE(storage_dir) {
    MU_SUITE_CONFIGURE(storage_setup, storage_teardown);
    MU_RUN_TEST(storage_dir_open_close);
    MU_RUN_TEST(storage_dir_open_lock);
    MU_RUN_TEST(storage_dir_exists_test);
}

namespace {

std::string joined(const char* base, const char* name) {
    return std::string(base) + "/" + name;
}

// Frees the handle whether or not the open or the write succeeded. An existing file is replaced,
// as FSOM_CREATE_ALWAYS is used.
bool write_13da(const std::string& path) {
    File* file = storage_file_alloc(storage);
    const bool written = storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
                         storage_file_write(file, "13DA", 4) == 4;
    storage_file_free(file);
    return written;
}

// Compares the first 4 bytes with memcmp, because the array has no room for a terminator. Anything
// after them goes unnoticed.
bool check_13da(const std::string& path) {
    char content[4] = {};
    File* file = storage_file_alloc(storage);
    const bool read = storage_file_open(file, path.c_str(), FSAM_READ, FSOM_OPEN_EXISTING) &&
                      storage_file_read(file, content, 4) == 4;
    storage_file_free(file);
    return read && std::memcmp(content, "13DA", 4) == 0;
}

// Makes the base, then the directories, then the files, as each step needs the one before. After
// the first failure the remaining steps are skipped and false is returned.
bool build_tree(const char* base) {
    bool ok = storage_common_mkdir(storage, base) == FSE_OK;
    for (const char* dir : kStorageCopyTestPaths) {
        ok = ok && storage_common_mkdir(storage, joined(base, dir).c_str()) == FSE_OK;
    }
    for (const char* file : kStorageCopyTestFiles) {
        ok = ok && write_13da(joined(base, file));
    }
    return ok;
}

// Confirms that the listed entries exist and that the files kept their content; entries beyond
// those lists are not looked for.
bool check_tree(const char* base) {
    bool ok = storage_common_stat(storage, base, nullptr) == FSE_OK;
    for (const char* dir : kStorageCopyTestPaths) {
        ok = ok && storage_common_stat(storage, joined(base, dir).c_str(), nullptr) == FSE_OK;
    }
    for (const char* file : kStorageCopyTestFiles) {
        ok = ok && check_13da(joined(base, file));
    }
    return ok;
}

// Removes both names of each pair, because a check that failed midway may have left the tree under
// either. The handle is given up last.
void rename_group_teardown() {
    for (const RenamePair& pair : kDirRenameTests) {
        storage_simply_remove_recursive(storage, pair.old_path);
        storage_simply_remove_recursive(storage, pair.new_path);
    }
    storage_teardown();
}

} // namespace

MU_TEST(storage_file_rename) {
    mu_check(write_13da(kFileOld));
    mu_assert_int_eq(FSE_OK, storage_common_rename(storage, kFileOld, kFileNew));
    mu_assert_int_eq(FSE_NOT_EXIST, storage_common_stat(storage, kFileOld, nullptr));
    mu_assert_int_eq(FSE_OK, storage_common_stat(storage, kFileNew, nullptr));
    mu_check(check_13da(kFileNew));
    mu_assert_int_eq(FSE_OK, storage_common_remove(storage, kFileNew));
}

// Verifies the tree before the rename, so a fault in building it is not blamed on the rename, and
// again under the new name. The old path must be gone, and the new one is removed before the next
// pair.
MU_TEST(storage_dir_rename) {
    for (const RenamePair& pair : kDirRenameTests) {
        mu_check(build_tree(pair.old_path));
        mu_check(check_tree(pair.old_path));
        mu_assert_int_eq(FSE_OK, storage_common_rename(storage, pair.old_path, pair.new_path));
        mu_assert_int_eq(FSE_NOT_EXIST, storage_common_stat(storage, pair.old_path, nullptr));
        mu_check(check_tree(pair.new_path));
        storage_simply_remove_recursive(storage, pair.new_path);
        mu_assert_int_eq(FSE_NOT_EXIST, storage_common_stat(storage, pair.new_path, nullptr));
    }
}

// A path counts as its own subdirectory, and the relation holds one way: "blah/blah" is inside
// "blah", not the reverse. "blah-blah" merely starts with the same letters, so it must be neither
// equivalent nor inside.
MU_TEST(storage_equiv_and_subdir) {
    const char* a = "/ext/unit_tests/blah";
    const char* a_slash = "/ext/unit_tests/blah/";
    const char* b = "/ext/unit_tests/blah-blah";
    const char* b_slash = "/ext/unit_tests/blah-blah/";
    const char* c = "/ext/unit_tests/blah/blah";
    mu_check(storage_common_equivalent_path(storage, a, a));
    mu_check(storage_common_equivalent_path(storage, a_slash, a_slash));
    mu_check(!storage_common_equivalent_path(storage, a, b));
    mu_check(!storage_common_equivalent_path(storage, a_slash, b_slash));
    mu_check(storage_common_is_subdir(storage, a, a));
    mu_check(storage_common_is_subdir(storage, a, c));
    mu_check(!storage_common_is_subdir(storage, c, a));
    mu_check(!storage_common_is_subdir(storage, a, b));
}

MU_TEST(storage_test_file_multi_open) {
    char content[41] = {};
    for (size_t i = 0; i < 40; i++) {
        // Gives each group of four bytes its own digit: bytes 0 to 3 are '0', 4 to 7 are '1', up
        // to '9' at 36 to 39. The 41st byte is a terminator and is not written to the file.
        content[i] = static_cast<char>('0' + i / 4);
    }
    storage_simply_remove(storage, kMultiOpenFile);
    File* writer = storage_file_alloc(storage);
    const bool created = storage_file_open(writer, kMultiOpenFile, FSAM_WRITE, FSOM_CREATE_NEW) &&
                         storage_file_write(writer, content, 40) == 40;
    storage_file_free(writer);
    mu_check(created);

    File* files[kMultiOpenCount] = {};
    bool ok = true;
    // Opens and positions the ten handles before the first read. If they shared one position, the
    // last seek, to 36, would apply to them all and handle 0 would not read "0000".
    for (uint32_t i = 0; i < kMultiOpenCount; i++) {
        files[i] = storage_file_alloc(storage);
        ok = ok && storage_file_open(files[i], kMultiOpenFile, FSAM_READ, FSOM_OPEN_EXISTING);
        ok = ok && storage_file_seek(files[i], 4 * i, true);
    }
    for (uint32_t i = 0; i < kMultiOpenCount; i++) {
        char four[4] = {};
        const char expected[4] = {static_cast<char>('0' + i), static_cast<char>('0' + i), static_cast<char>('0' + i),
            static_cast<char>('0' + i)};
        ok = ok && storage_file_read(files[i], four, 4) == 4 && std::memcmp(four, expected, 4) == 0;
    }
    for (File* file : files) {
        storage_file_free(file);
    }
    storage_simply_remove(storage, kMultiOpenFile);
    mu_check(ok);
}

MU_TEST(test_storage_data_path) {
    File* file = storage_file_alloc(storage);
    mu_check(storage_dir_open(file, "/data"));
    mu_check(storage_dir_close(file));
    storage_file_free(file);
    mu_check(storage_dir_exists(storage, "/ext/apps_data"));
}

namespace {

// Runs in a thread with an application id, so "/data" leads to that application's own folder. A
// leftover file is removed first because it is opened with FSOM_CREATE_NEW.
int32_t data_path_app_body(void*) {
    storage_simply_remove(storage, "/data/test");
    File* file = storage_file_alloc(storage);
    const bool written = storage_file_open(file, "/data/test", FSAM_WRITE, FSOM_CREATE_NEW) &&
                         storage_file_write(file, "test", 4) == 4;
    storage_file_free(file);
    return written ? 1 : 0;
}


} // namespace

MU_TEST(test_storage_data_path_apps) {
    for (const char* appid : kStorageTestApps) {
        // A new thread for each id, because the folder behind "/data" depends on the thread's
        // application. The checks below then look for the result under its full path.
        mu_assert_int_eq(1, run_thread("StorageDataApp", 1024, appid, data_path_app_body, nullptr));
        char path[64];
        std::snprintf(path, sizeof(path), "/ext/apps_data/%s", appid);
        const bool dir = storage_dir_exists(storage, path);
        std::snprintf(path, sizeof(path), "/ext/apps_data/%s/test", appid);
        const bool file = storage_file_exists(storage, path);
        std::snprintf(path, sizeof(path), "/ext/apps_data/%s", appid);
        // Both answers are already stored, so the folder can go before the checks that might leave
        // the test.
        storage_simply_remove_recursive(storage, path);
        mu_check(dir);
        mu_check(file);
    }
}

MU_TEST_SUITE(test_data_path) {
    MU_SUITE_CONFIGURE(storage_setup, storage_teardown);
    MU_RUN_TEST(test_storage_data_path);
    MU_RUN_TEST(test_storage_data_path_apps);
}

namespace {

constexpr const char* kMigrateOld = "/ext/unit_tests/migrate_old";
constexpr const char* kMigrateNew = "/ext/unit_tests/migrate_new";
constexpr const char* kMigrateOldFile = "/ext/unit_tests/migrate_old.file";
constexpr const char* kMigrateNewFile = "/ext/unit_tests/migrate_new.file";

// What a migrate case puts at a path before it runs.
enum class Before { Nothing, Kept, Tree, EmptyDir, FileTest1, FileTest2 };
// What the destination is afterwards.
enum class After { Nothing, Dir, File };

// One row of the migration table: what to place at both ends, what the destination must be
// afterwards, and extra paths to look for. Unused slots in the list of paths are null and get
// skipped.
struct MigrateCase {
    const char* name;
    const char* source;
    Before source_before;
    const char* dest;
    Before dest_before;
    After dest_after;
    // Further paths that must exist afterwards.
    const char* also[6];
};

// The order matters: "tree into same names" keeps the destination that "tree into nothing" has
// just filled. Names that clash get a number before their last extension, so file1 arrives as
// file11, file2.ext as file21.ext and file3.ext.ext as file3.ext1.ext, beside the ones already
// there.
constexpr MigrateCase kMigrateCases[] = {
    {"missing source", kMigrateOld, Before::Nothing, kMigrateNew, Before::Nothing, After::Nothing, {}},
    {"tree into nothing", kMigrateOld, Before::Tree, kMigrateNew, Before::Nothing, After::Dir,
        {"/ext/unit_tests/migrate_new/file1", "/ext/unit_tests/migrate_new/file2.ext",
            "/ext/unit_tests/migrate_new/file3.ext.ext"}},
    {"tree into same names", kMigrateOld, Before::Tree, kMigrateNew, Before::Kept, After::Dir,
        {"/ext/unit_tests/migrate_new/file1", "/ext/unit_tests/migrate_new/file2.ext",
            "/ext/unit_tests/migrate_new/file3.ext.ext", "/ext/unit_tests/migrate_new/file11",
            "/ext/unit_tests/migrate_new/file21.ext", "/ext/unit_tests/migrate_new/file3.ext1.ext"}},
    {"empty directory onto a file", kMigrateOld, Before::EmptyDir, kMigrateNew, Before::FileTest1, After::File, {}},
    {"empty directory onto a directory", kMigrateOld, Before::EmptyDir, kMigrateNew, Before::EmptyDir, After::Dir, {}},
    {"file into nothing", kMigrateOld, Before::FileTest1, kMigrateNew, Before::Nothing, After::File, {}},
    {"file with extension into nothing", kMigrateOldFile, Before::FileTest1, kMigrateNewFile, Before::Nothing,
        After::File, {}},
    {"file onto a file", kMigrateOld, Before::FileTest1, kMigrateNew, Before::FileTest2, After::File,
        {"/ext/unit_tests/migrate_new1"}},
    {"file with extension onto a file", kMigrateOldFile, Before::FileTest1, kMigrateNewFile, Before::FileTest2,
        After::File, {"/ext/unit_tests/migrate_new1.file"}},
};

bool prepare(const char* path, Before before) {
    // Returns before the removal below, which would wipe out the previous case's result.
    if (before == Before::Kept) {
        return true;
    }
    if (!storage_simply_remove_recursive(storage, path)) {
        return false;
    }
    switch (before) {
    case Before::Tree:
        return storage_common_mkdir(storage, path) == FSE_OK &&
               storage_simply_write_entire_file(storage, joined(path, "file1").c_str(), "test1", 5) &&
               storage_simply_write_entire_file(storage, joined(path, "file2.ext").c_str(), "test2", 5) &&
               storage_simply_write_entire_file(storage, joined(path, "file3.ext.ext").c_str(), "test3", 5);
    case Before::EmptyDir:
        return storage_common_mkdir(storage, path) == FSE_OK;
    case Before::FileTest1:
        return storage_simply_write_entire_file(storage, path, "test1", 5);
    case Before::FileTest2:
        return storage_simply_write_entire_file(storage, path, "test2", 5);
    // Reached for Nothing, where the removal above was the whole preparation.
    default:
        return true;
    }
}

// Empty when the case holds, else what went wrong.
std::string run_migrate_case(const MigrateCase& c) {
    if (!prepare(c.source, c.source_before) || !prepare(c.dest, c.dest_before)) {
        return "cannot prepare";
    }
    // Success is expected in every row, including the one whose source does not exist.
    if (storage_common_migrate(storage, c.source, c.dest) != FSE_OK) {
        return "migrate failed";
    }
    // Holds for the clashing cases as well: even an empty directory that meets a file of the same
    // name must disappear from its old place.
    if (storage_common_exists(storage, c.source)) {
        return "source left behind";
    }
    const bool dest_ok = c.dest_after == After::Nothing ? !storage_common_exists(storage, c.dest) :
                         c.dest_after == After::Dir     ? storage_dir_exists(storage, c.dest) :
                                                          storage_file_exists(storage, c.dest);
    if (!dest_ok) {
        return std::string("wrong destination ") + c.dest;
    }
    for (const char* path : c.also) {
        if (path != nullptr && !storage_common_exists(storage, path)) {
            return std::string("missing ") + path;
        }
    }
    return {};
}

} // namespace

MU_TEST(test_storage_common_migrate) {
    for (const MigrateCase& c : kMigrateCases) {
        const std::string failure = run_migrate_case(c);
        // Printed ahead of the check, which by itself would not tell which row of the table
        // failed.
        if (!failure.empty()) {
            std::printf("migrate case \"%s\": %s\r\n", c.name, failure.c_str());
        }
        mu_check(failure.empty());
    }
    // Includes the two numbered names that the file-onto-file cases create beside the destination.
    for (const char* path : {kMigrateOld, kMigrateNew, kMigrateOldFile, kMigrateNewFile,
             "/ext/unit_tests/migrate_new1", "/ext/unit_tests/migrate_new1.file"}) {
        storage_simply_remove_recursive(storage, path);
    }
}

namespace {

struct ShutdownWriter {
    VexoEventFlag* steps;
};
// The bits of the handshake: the writer reports its first write, the test lets it go on, and the
// writer reports its second write. The middle one is set by the test, the others by the writer.
constexpr uint32_t kFirstWritten = 1u << 0;
constexpr uint32_t kGoOn = 1u << 1;
constexpr uint32_t kSecondWritten = 1u << 2;

int32_t shutdown_file_write_thread(void* context) {
    auto* writer = static_cast<ShutdownWriter*>(context);
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, kShutdownFile, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, "hello", 5) == 5;
    // Set even if the open or the write failed, so the test's unlimited wait ends; the result is
    // kept for the return code.
    vexo_event_flag_set(writer->steps, kFirstWritten);
    vexo_event_flag_wait(writer->steps, kGoOn, VexoFlagWaitAny, VexoWaitForever);
    // The write stands before the flag in the condition, so it is attempted even after an earlier
    // failure.
    ok = storage_file_write(file, "rld", 3) == 3 && ok;
    // Reached once the write has returned, so while storage holds the write back this bit stays
    // clear.
    vexo_event_flag_set(writer->steps, kSecondWritten);
    storage_file_free(file);
    return ok ? 1 : 0;
}

} // namespace

MU_TEST(test_storage_common_shutdown) {
    ShutdownWriter writer{vexo_event_flag_alloc()};
    VexoThread* thread = vexo_thread_alloc_ex("shutdown_file_write_thread", 1024, shutdown_file_write_thread, &writer);
    vexo_thread_start(thread);
    vexo_event_flag_wait(writer.steps, kFirstWritten, VexoFlagWaitAny, VexoWaitForever);
    // Happens between the two writes, while the writer waits with its file still open.
    storage_common_shutdown(storage);
    vexo_event_flag_set(writer.steps, kGoOn);
    // Gives the writer time to reach its second write; without the pause a clear bit might just
    // mean that it had not run yet.
    vexo_delay_ms(100);
    const bool held = (vexo_event_flag_get(writer.steps) & kSecondWritten) == 0;
    // Must precede the join, since the writer cannot finish while its write is held back. That is
    // also why the held result is stored here and checked at the end.
    storage_common_revive(storage);
    vexo_thread_join(thread);
    const bool thread_ok = vexo_thread_get_return_code(thread) == 1;
    vexo_thread_free(thread);
    vexo_event_flag_free(writer.steps);
    char buffer[16];
    const size_t count = storage_simply_read_entire_file(storage, kShutdownFile, buffer, sizeof(buffer));
    storage_simply_remove(storage, kShutdownFile);
    mu_assert(held, "a write went through while storage was shut down");
    mu_check(thread_ok);
    // Five bytes from "hello" and three from "rld", so the held write was completed after the
    // revival and neither lost nor repeated.
    mu_assert_int_eq(8, count);
    mu_assert_string_eq("hellorld", buffer);
}

MU_TEST_SUITE(test_storage_common) {
    MU_SUITE_CONFIGURE(storage_setup, storage_teardown);
    MU_RUN_TEST(test_storage_common_migrate);
    MU_RUN_TEST(test_storage_common_shutdown);
}

// Computes the digest twice with one file object, as raw bytes and as text, and compares both with
// the same constant. The text form is expected in lowercase, two digits per byte.
MU_TEST(test_md5_calc) {
    constexpr const char* kText = "Yo dawg, I heard you like md5...";
    constexpr uint8_t kDigest[MD5_DIGEST_BYTES] = {0x2a, 0x45, 0x6f, 0xa4, 0x3e, 0x75, 0x08, 0x8f, 0xdd, 0xe4,
        0x1c, 0x93, 0x15, 0x9d, 0x62, 0xa2};
    mu_check(storage_simply_write_entire_file(storage, kMd5File, kText, std::strlen(kText)));
    File* file = storage_file_alloc(storage);
    uint8_t digest[MD5_DIGEST_BYTES] = {};
    const bool calculated = md5_calc_file(file, kMd5File, digest, nullptr);
    VexoString* text = vexo_string_alloc();
    const bool calculated_text = md5_string_calc_file(file, kMd5File, text, nullptr);
    // Copies the text, because the string it comes from is freed before the checks run.
    const std::string hex = vexo_string_get_cstr(text);
    vexo_string_free(text);
    storage_file_free(file);
    storage_simply_remove(storage, kMd5File);
    mu_check(calculated);
    mu_assert_mem_eq(kDigest, digest, MD5_DIGEST_BYTES);
    mu_check(calculated_text);
    mu_assert_string_eq("2a456fa43e75088fdde41c93159d62a2", hex.c_str());
}

MU_TEST_SUITE(test_md5) {
    MU_SUITE_CONFIGURE(storage_setup, storage_teardown);
    MU_RUN_TEST(test_md5_calc);
}

// Needs its own teardown, because the directory test leaves whole trees behind when a check fails
// midway.
MU_TEST_SUITE(test_storage_rename) {
    MU_SUITE_CONFIGURE(storage_setup, rename_group_teardown);
    MU_RUN_TEST(storage_file_rename);
    MU_RUN_TEST(storage_dir_rename);
    MU_RUN_TEST(storage_equiv_and_subdir);
}

MU_TEST_SUITE(test_storage_multi_open) {
    MU_SUITE_CONFIGURE(storage_setup, storage_teardown);
    MU_RUN_TEST(storage_test_file_multi_open);
}

MU_TEST_SUITE(test_storage_chunks) {
    MU_SUITE_CONFIGURE(storage_setup, storage_teardown);
    MU_RUN_TEST(storage_file_read_write_64k);
}

// Runs the suites one after another, each opening and closing the storage record itself. The
// global handle is null again by the end, so the final clean-up opens the record once more to
// remove the test directory and whatever failed tests left in it.
int run_minunit_storage_test(void) {
    MU_RUN_SUITE(storage_file);
    MU_RUN_SUITE(test_storage_chunks);
    MU_RUN_SUITE(storage_dir);
    MU_RUN_SUITE(test_storage_rename);
    MU_RUN_SUITE(test_storage_multi_open);
    MU_RUN_SUITE(test_data_path);
    MU_RUN_SUITE(test_storage_common);
    MU_RUN_SUITE(test_md5);
    Storage* cleanup = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    storage_simply_remove_recursive(cleanup, kTestDir);
    vexo_record_close(RECORD_STORAGE);
    return MU_EXIT_CODE;
}
