// The storage service and its client interface as a client sees them, on the external partition
// under "/ext/unit_tests": concurrent opens of one path, transfers across the 64 KiB request
// size, application folders, and the shutdown gate.

#include "../minunit.h"
#include "../unit_tests_suites.h"

#include <storage.h>

#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <core/thread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kTestDir = "/ext/unit_tests";
constexpr const char* kLockedFile = "/ext/unit_tests/locked_file.test";
constexpr const char* kChunkFile = "/ext/unit_tests/storage_chunk.test";
constexpr const char* kMultiOpenFile = "/ext/unit_tests/multi_open.txt";
constexpr const char* kShutdownFile = "/ext/unit_tests/shutdown.test";
constexpr const char* kTestDirPath = "/ext/unit_tests/test_dir";
constexpr uint32_t kLockerSignal = 1u << 0;
constexpr uint32_t kLockerHoldMs = 1000;
constexpr uint32_t kLockerSlackMs = 100;
constexpr uint32_t kMultiOpenCount = 10;
constexpr const char* kStorageTestApps[] = {"-_amber_-", "-_basil_-", "-_cedar_-", "-_dune_-", "-_ember_-", "-_fern_-"};

Storage* storage = nullptr;

// Runs `body` in a thread of its own and returns its result.
int32_t run_thread(const char* name, size_t stack_size, const char* appid, VexoThreadCallback body, void* context) {
    VexoThread* thread = vexo_thread_alloc_ex(name, stack_size, body, context);
    if (appid != nullptr) {
        vexo_thread_set_appid(thread, appid);
    }
    vexo_thread_start(thread);
    vexo_thread_join(thread);
    const int32_t result = vexo_thread_get_return_code(thread);
    vexo_thread_free(thread);
    return result;
}

struct Locker {
    VexoEventFlag* opened;
    bool dir;
    const char* path;
};

// Opens the path, tells the test, holds it for a second, closes it.
int32_t locker_body(void* context) {
    auto* locker = static_cast<Locker*>(context);
    File* file = storage_file_alloc(storage);
    const bool opened = locker->dir ? storage_dir_open(file, locker->path)
                                    : storage_file_open(file, locker->path, FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
    vexo_event_flag_set(locker->opened, kLockerSignal);
    vexo_delay_ms(kLockerHoldMs);
    storage_file_free(file);
    return opened ? 1 : 0;
}

// The test's open of a path the locker holds: waits for the locker's close, then succeeds.
bool open_while_locked(bool dir, const char* path) {
    Locker locker{vexo_event_flag_alloc(), dir, path};
    VexoThread* thread = vexo_thread_alloc_ex(dir ? "StorageDirLocker" : "StorageFileLocker", 2048, locker_body, &locker);
    vexo_thread_start(thread);
    vexo_event_flag_wait(locker.opened, kLockerSignal, VexoFlagWaitAny, VexoWaitForever);
    const uint32_t start = vexo_get_tick();
    File* file = storage_file_alloc(storage);
    const bool opened = dir ? storage_dir_open(file, path) : storage_file_open(file, path, FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
    // The locker holds the path for its whole second after the signal, so an open that did not
    // wait for its close returns well before that.
    const bool waited = vexo_get_tick() - start >= kLockerHoldMs - kLockerSlackMs;
    storage_file_free(file);
    vexo_thread_join(thread);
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

void file_group_teardown() {
    if (!storage_simply_remove(storage, kLockedFile)) {
        std::printf("cannot remove %s\r\n", kLockedFile);
    }
    storage_teardown();
}

} // namespace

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

MU_TEST(storage_file_read_write_64k) {
    constexpr size_t kLargest = 66568;
    if (memmgr_heap_get_max_free_block() <= kLargest - 1) {
        std::printf("Not enough RAM for >64k block test\r\n");
        return;
    }
    auto* buffer = static_cast<uint8_t*>(malloc(kLargest));
    const size_t sizes[] = {1024, 65536, 66560, 66568};
    bool ok = true;
    for (size_t size : sizes) {
        for (size_t i = 0; i < size; i++) {
            buffer[i] = static_cast<uint8_t>(i % 113);
        }
        File* file = storage_file_alloc(storage);
        ok = ok && storage_file_open(file, kChunkFile, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
             storage_file_write(file, buffer, size) == size;
        storage_file_free(file);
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

MU_TEST(storage_dir_open_lock) {
    mu_assert(open_while_locked(true, "/ext"), "cannot open locked dir");
}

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

int32_t data_path_app_body(void*) {
    storage_simply_remove(storage, "/data/test");
    File* file = storage_file_alloc(storage);
    const bool written = storage_file_open(file, "/data/test", FSAM_WRITE, FSOM_CREATE_NEW) &&
                         storage_file_write(file, "test", 4) == 4;
    storage_file_free(file);
    return written ? 1 : 0;
}

// Removes an application folder and the file in it (the recursive removal of the toolbox is not
// needed for two levels).
void remove_app_dir(const char* appid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/ext/apps_data/%s/test", appid);
    storage_simply_remove(storage, path);
    std::snprintf(path, sizeof(path), "/ext/apps_data/%s", appid);
    storage_simply_remove(storage, path);
}

} // namespace

MU_TEST(test_storage_data_path_apps) {
    for (const char* appid : kStorageTestApps) {
        mu_assert_int_eq(1, run_thread("StorageDataApp", 1024, appid, data_path_app_body, nullptr));
        char path[64];
        std::snprintf(path, sizeof(path), "/ext/apps_data/%s", appid);
        const bool dir = storage_dir_exists(storage, path);
        std::snprintf(path, sizeof(path), "/ext/apps_data/%s/test", appid);
        const bool file = storage_file_exists(storage, path);
        remove_app_dir(appid);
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

struct ShutdownWriter {
    VexoEventFlag* steps;
};
constexpr uint32_t kFirstWritten = 1u << 0;
constexpr uint32_t kGoOn = 1u << 1;
constexpr uint32_t kSecondWritten = 1u << 2;

int32_t shutdown_file_write_thread(void* context) {
    auto* writer = static_cast<ShutdownWriter*>(context);
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, kShutdownFile, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, "hello", 5) == 5;
    vexo_event_flag_set(writer->steps, kFirstWritten);
    vexo_event_flag_wait(writer->steps, kGoOn, VexoFlagWaitAny, VexoWaitForever);
    ok = storage_file_write(file, "rld", 3) == 3 && ok;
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
    storage_common_shutdown(storage);
    vexo_event_flag_set(writer.steps, kGoOn);
    vexo_delay_ms(100);
    const bool held = (vexo_event_flag_get(writer.steps) & kSecondWritten) == 0;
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
    mu_assert_int_eq(8, count);
    mu_assert_string_eq("hellorld", buffer);
}

MU_TEST_SUITE(test_storage_common) {
    MU_SUITE_CONFIGURE(storage_setup, storage_teardown);
    MU_RUN_TEST(test_storage_common_shutdown);
}

MU_TEST_SUITE(test_storage_paths) {
    MU_SUITE_CONFIGURE(storage_setup, storage_teardown);
    MU_RUN_TEST(storage_equiv_and_subdir);
    MU_RUN_TEST(storage_test_file_multi_open);
}

MU_TEST_SUITE(test_storage_chunks) {
    MU_SUITE_CONFIGURE(storage_setup, storage_teardown);
    MU_RUN_TEST(storage_file_read_write_64k);
}

int run_minunit_storage_test(void) {
    MU_RUN_SUITE(storage_file);
    MU_RUN_SUITE(test_storage_chunks);
    MU_RUN_SUITE(storage_dir);
    MU_RUN_SUITE(test_storage_paths);
    MU_RUN_SUITE(test_data_path);
    MU_RUN_SUITE(test_storage_common);
    Storage* cleanup = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    storage_simply_remove(cleanup, kTestDir);
    vexo_record_close(RECORD_STORAGE);
    return MU_EXIT_CODE;
}
