// The storage service through its client interface, on a card folder per test.

#include "storage_fixture.h"

#include "fake_hal.h"
#include "log_capture.h"
#include "power_stand_in.h"

#include <core/kernel.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace storage_test {
namespace {

namespace fs = std::filesystem;

// Reads into a 256-byte buffer, so it suits small test files. Callers here use "" as the answer
// for a file that is missing or refused, which this helper cannot tell from an empty file.
std::string read_all(Storage* storage, const char* path) {
    char buffer[256];
    const size_t count = storage_simply_read_entire_file(storage, path, buffer, sizeof(buffer));
    return std::string(buffer, count);
}

// One request straight to the service: its answer without the client's waiting and retrying.
SAReturn raw_request(Storage* storage, StorageCommand command, SAData* data) {
    // The service fills this local through the pointer in the message, so the function must not
    // return before the done flag is set; the same holds for the caller's data and the flag
    // itself.
    SAReturn result{};
    StorageMessage message{vexo_event_flag_alloc(), static_cast<uint8_t>(command), data, &result, nullptr};
    // The request goes into the same queue the service reads from, so it takes its turn behind
    // requests that other threads have already queued.
    vexo_message_queue_put(storage->message_queue, &message, VexoWaitForever);
    vexo_event_flag_wait(message.lock, kStorageLockDone, VexoFlagWaitAny, VexoWaitForever);
    vexo_event_flag_free(message.lock);
    return result;
}

// An open as the register answers it.
FS_Error raw_open(File* file, const char* path, uint8_t access_mode) {
    SAData data{};
    // Access mode 0 stands for a directory, the same convention the LockCase table uses, so one
    // helper can set a file open against a directory open of the same path.
    const bool dir = access_mode == 0;
    // This helper goes round the client's open call, so it has to mark the handle's type itself
    // before the request is sent.
    file->type = dir ? FileTypeOpenDir : FileTypeOpenFile;
    if (dir) {
        data.dopen = {file, path, vexo_thread_get_current_id()};
    } else {
        // FSOM_OPEN_ALWAYS creates a missing file, so a refusal here comes from the register or
        // the name and not from the file's absence.
        data.fopen = {file, path, access_mode, FSOM_OPEN_ALWAYS, vexo_thread_get_current_id()};
    }
    const SAReturn result =
        raw_request(file->storage, dir ? StorageCommandDirOpen : StorageCommandFileOpen, &data);
    // An open answers with a plain bool; the reason for a refusal is left in the handle's
    // error_id, so that is read only when the bool is false.
    return result.bool_value ? FSE_OK : file->error_id;
}

// Gives the service's first answer to a replace. The client call storage_common_replace instead
// keeps trying for a while when a path is open, which would hide the immediate FSE_ALREADY_OPEN
// and slow down each refused case.
FS_Error raw_replace(Storage* storage, const char* old_path, const char* new_path) {
    SAData data{};
    data.creplace = {old_path, new_path, vexo_thread_get_current_id()};
    return raw_request(storage, StorageCommandCommonReplace, &data).error_value;
}

// One row: what to plant on the host, which open to try, and the expected error. A null
// existing_file or existing_dir plants nothing, and FSE_OK also means that the open itself must
// return true.
struct OpenCase {
    const char* name;
    const char* existing_file; // host path below card/, created with "abc"
    const char* existing_dir;
    const char* path;
    FS_AccessMode access;
    FS_OpenMode mode;
    FS_Error error;
};

// Rows share names such as "/ext/d" because each row runs as its own test on its own card folder.
// Names are folded before lookup, so "/ext/a.txt. ." finds a.txt, while "." and ".." components
// are refused outright rather than resolved. "/database" starts with the letters of "/data" but is
// no alias, since an alias has to end at a slash or at the end of the path.
const OpenCase kOpenCases[] = {
    {"create new", nullptr, nullptr, "/ext/a.txt", FSAM_WRITE, FSOM_CREATE_NEW, FSE_OK},
    {"create new over a file, read access", "ext/a.txt", nullptr, "/ext/a.txt", FSAM_READ, FSOM_CREATE_NEW, FSE_EXIST},
    {"create new over a directory", nullptr, "ext/d", "/ext/d", FSAM_WRITE, FSOM_CREATE_NEW, FSE_EXIST},
    {"open existing, missing", nullptr, nullptr, "/ext/missing", FSAM_READ, FSOM_OPEN_EXISTING, FSE_NOT_EXIST},
    {"parent missing", nullptr, nullptr, "/ext/no/such", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_NOT_EXIST},
    {"parent is a file", "ext/f", nullptr, "/ext/f/x", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_NOT_EXIST},
    {"directory as a file", nullptr, "ext/d", "/ext/d", FSAM_READ, FSOM_OPEN_EXISTING, FSE_NOT_EXIST},
    {"create always over a directory", nullptr, "ext/d", "/ext/d", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_DENIED},
    {"open always creates", nullptr, nullptr, "/ext/new", FSAM_READ_WRITE, FSOM_OPEN_ALWAYS, FSE_OK},
    {"other letter case", "ext/Readme.TXT", nullptr, "/ext/README.txt", FSAM_READ, FSOM_OPEN_EXISTING, FSE_OK},
    {"other letter case in a folder", "ext/Docs/a", nullptr, "/ext/docs/A", FSAM_READ, FSOM_OPEN_EXISTING, FSE_OK},
    {"trailing dots and spaces", "ext/a.txt", nullptr, "/ext/a.txt. .", FSAM_READ, FSOM_OPEN_EXISTING, FSE_OK},
    {"double slash", "ext/d/a", nullptr, "/ext//d//a", FSAM_READ, FSOM_OPEN_EXISTING, FSE_OK},
    {"colon", nullptr, nullptr, "/ext/a:b", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_INVALID_NAME},
    {"star", nullptr, nullptr, "/ext/a*b", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_INVALID_NAME},
    {"question mark", nullptr, nullptr, "/ext/a?b", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_INVALID_NAME},
    {"angle brackets", nullptr, nullptr, "/ext/a<b>", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_INVALID_NAME},
    {"bar", nullptr, nullptr, "/ext/a|b", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_INVALID_NAME},
    {"backslash", nullptr, nullptr, "/ext/a\\b", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_INVALID_NAME},
    {"quote", nullptr, nullptr, "/ext/a\"b", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_INVALID_NAME},
    {"control character", nullptr, nullptr, "/ext/a\x01" "b", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_INVALID_NAME},
    {"only dots", nullptr, nullptr, "/ext/...", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_INVALID_NAME},
    {"dot component", "ext/a", nullptr, "/ext/./a", FSAM_READ, FSOM_OPEN_EXISTING, FSE_INVALID_NAME},
    {"out of ext into bkp", nullptr, nullptr, "/ext/../bkp/x", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_INVALID_NAME},
    {"out of the app folder", nullptr, nullptr, "/data/../../x", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_INVALID_NAME},
    {"the partition root", nullptr, nullptr, "/ext", FSAM_READ, FSOM_OPEN_EXISTING, FSE_INVALID_NAME},
    {"no partition", nullptr, nullptr, "/extra/a", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_INVALID_NAME},
    {"upper-case prefix", nullptr, nullptr, "/EXT/a", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_INVALID_NAME},
    {"empty path", nullptr, nullptr, "", FSAM_READ, FSOM_OPEN_EXISTING, FSE_INVALID_NAME},
    {"not an alias", nullptr, nullptr, "/database", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_INVALID_NAME},
    {"write on the backup partition", nullptr, nullptr, "/bkp/a", FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_DENIED},
    {"read that creates on the backup partition", nullptr, nullptr, "/bkp/a", FSAM_READ, FSOM_OPEN_ALWAYS,
        FSE_DENIED},
    {"read that truncates on the backup partition", "bkp/a", nullptr, "/bkp/a", FSAM_READ, FSOM_CREATE_ALWAYS,
        FSE_DENIED},
    {"read on the backup partition", "bkp/a", nullptr, "/bkp/A", FSAM_READ, FSOM_OPEN_EXISTING, FSE_OK},
};

class StorageOpenTest : public StorageTest, public ::testing::WithParamInterface<OpenCase> {};

// Plants the row's file or directory straight on the host, opens the path through the client as an
// application would, and then looks at the host again to see that nothing was changed behind the
// answer.
TEST_P(StorageOpenTest, OpensOrRefuses) {
    const OpenCase& c = GetParam();
    if (c.existing_file != nullptr) {
        write_host(c.existing_file, "abc");
    }
    if (c.existing_dir != nullptr) {
        fs::create_directories(host(c.existing_dir));
    }
    run_as([&] {
        File* file = storage_file_alloc(storage);
        // The bool and the error must agree: true goes with FSE_OK and false with any other code.
        EXPECT_EQ(storage_file_open(file, c.path, c.access, c.mode), c.error == FSE_OK);
        EXPECT_EQ(storage_file_get_error(file), c.error) << storage_file_get_error_desc(file);
        // The handle counts as open even after a refused open, so this holds for the rows with an
        // error too, and both outcomes end with the same storage_file_free.
        EXPECT_TRUE(storage_file_is_open(file));
        storage_file_free(file);
        return 0;
    });
    // None of the rows writes data, so a planted file must still hold "abc". This matters most for
    // the rows whose mode would create or truncate, such as FSOM_CREATE_ALWAYS on the backup
    // partition.
    if (c.existing_file != nullptr) {
        EXPECT_EQ(read_host(c.existing_file), "abc") << "an existing file changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StorageOpenTest, ::testing::ValuesIn(kOpenCases),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "create
        // new over a file, read access" becomes "create_new_over_a_file__read_access". Two row
        // names that differ only in punctuation would clash after this step.
        std::string name = info.param.name;
        for (char& c : name) {
            // The cast keeps a negative char out of isalnum, whose behaviour is undefined for such
            // values.
            if (!isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

// Three spellings are used on one planted file: the write must land in it, the stat must see its
// new size, and a mkdir must find the name taken.
TEST_F(StorageTest, NamesThatDifferInCaseAreOneFile) {
    write_host("ext/Notes.txt", "old");
    run_as([&] {
        EXPECT_TRUE(storage_simply_write_entire_file(storage, "/ext/NOTES.TXT", "new", 3));
        FileInfo info{};
        EXPECT_EQ(storage_common_stat(storage, "/ext/notes.txt", &info), FSE_OK);
        EXPECT_EQ(info.size, 3u);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/NOTES.txt"), FSE_EXIST);
        return 0;
    });
    // On a host that tells letter case apart, a write that missed the planted file would show up
    // here as a second entry. The single name also shows that the file keeps the spelling it was
    // created with.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(host("ext"))) {
        names.push_back(entry.path().filename());
    }
    EXPECT_EQ(names, std::vector<std::string>{"Notes.txt"});
    EXPECT_EQ(read_host("ext/Notes.txt"), "new");
}

// Follows one 20-byte file through an append open, both kinds of seek, a short read and a
// truncate, then reopens the 4 bytes left over to check access rights and the reader's limit.
TEST_F(StorageTest, PositionsFollowOpenModeSeekAndTruncate) {
    write_host("ext/twenty", "01234567890123456789");
    run_as([&] {
        File* file = storage_file_alloc(storage);
        // Append mode places the position at the end, so tell equals size and eof is true before
        // anything has been read.
        EXPECT_TRUE(storage_file_open(file, "/ext/twenty", FSAM_READ_WRITE, FSOM_OPEN_APPEND));
        EXPECT_EQ(storage_file_tell(file), 20u);
        EXPECT_EQ(storage_file_size(file), 20u);
        EXPECT_TRUE(storage_file_eof(file));
        // The last argument picks the origin: true counts from the start of the file, false from
        // the current position. The two seeks therefore give 5 and then 5 + 10 = 15.
        EXPECT_TRUE(storage_file_seek(file, 5, true));
        EXPECT_TRUE(storage_file_seek(file, 10, false));
        EXPECT_EQ(storage_file_tell(file), 15u);
        char buffer[8] = {};
        // 8 bytes are asked for, but only 20 - 15 = 5 are left. Reaching the end gives a short
        // count and no error, as the FSE_OK below confirms.
        EXPECT_EQ(storage_file_read(file, buffer, sizeof(buffer)), 5u);
        EXPECT_EQ(std::string(buffer, 5), "56789");
        EXPECT_EQ(storage_file_get_error(file), FSE_OK);
        // Truncate cuts the file at the current position, so seeking to 4 first leaves exactly
        // "0123".
        EXPECT_TRUE(storage_file_seek(file, 4, true));
        EXPECT_TRUE(storage_file_truncate(file));
        EXPECT_EQ(storage_file_size(file), 4u);
        storage_file_free(file);

        // Reading the file with write access only is refused on the handle.
        file = storage_file_alloc(storage);
        EXPECT_TRUE(storage_file_open(file, "/ext/twenty", FSAM_WRITE, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_read(file, buffer, 1), 0u);
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        storage_file_free(file);

        // A reader's seek stops at the end.
        file = storage_file_alloc(storage);
        EXPECT_TRUE(storage_file_open(file, "/ext/twenty", FSAM_READ, FSOM_OPEN_EXISTING));
        // The seek itself succeeds, yet the position lands on the file's size, 4, and not on 100.
        // Callers that need the exact offset have to check tell.
        EXPECT_TRUE(storage_file_seek(file, 100, true));
        EXPECT_EQ(storage_file_tell(file), 4u);
        storage_file_free(file);
        return 0;
    });
    EXPECT_EQ(read_host("ext/twenty"), "0123");
}

TEST_F(StorageTest, LargeTransfersGoInChunks) {
    // One request carries at most 65535 bytes, so 65537 bytes need a second request for the last
    // 2. That is the smallest kind of size where a mistake at the chunk border shows.
    std::string content(65537, '\0');
    for (size_t i = 0; i < content.size(); i++) {
        // A period of 113 does not divide the chunk size, so a chunk that is repeated, skipped or
        // shifted by a byte changes the content instead of matching by chance.
        content[i] = static_cast<char>(i % 113);
    }
    run_as([&] {
        File* file = storage_file_alloc(storage);
        EXPECT_TRUE(storage_file_open(file, "/ext/big", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_write(file, content.data(), content.size()), content.size());
        // A zero-length write is accepted and counts nothing, rather than being reported as a
        // failure through some other value.
        EXPECT_EQ(storage_file_write(file, content.data(), 0), 0u);
        storage_file_free(file);
        // The buffer is 10 bytes longer than the file, so the read runs into the end of the file
        // in its last chunk and has to return the true length without an error.
        std::string back(content.size() + 10, 'x');
        file = storage_file_alloc(storage);
        EXPECT_TRUE(storage_file_open(file, "/ext/big", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_read(file, back.data(), back.size()), content.size());
        EXPECT_EQ(storage_file_get_error(file), FSE_OK);
        EXPECT_EQ(back.substr(0, content.size()), content);
        storage_file_free(file);
        return 0;
    });
}

// Two opens in a row while the first handle is still held. The first one is made on "/ext/f" in
// every row, so the struct carries a path for the second open only.
struct LockCase {
    uint8_t first; // access mode, 0 for a directory
    uint8_t second;
    const char* second_path;
    FS_Error error;
};

// The "/ext/F" row shows that the register compares folded names, and the "/ext/g" row that two
// writers are fine on different files. Access 0 opens "/ext/f" as a directory: it answers
// FSE_ALREADY_OPEN although the path is a file, so the register is asked first.
const LockCase kLockCases[] = {
    {FSAM_READ, FSAM_READ, "/ext/f", FSE_OK},
    {FSAM_READ, FSAM_WRITE, "/ext/f", FSE_ALREADY_OPEN},
    {FSAM_READ, FSAM_READ_WRITE, "/ext/f", FSE_ALREADY_OPEN},
    {FSAM_WRITE, FSAM_READ, "/ext/f", FSE_ALREADY_OPEN},
    {FSAM_READ_WRITE, FSAM_READ_WRITE, "/ext/F", FSE_ALREADY_OPEN},
    {FSAM_READ, 0, "/ext/f", FSE_ALREADY_OPEN},
    {FSAM_WRITE, FSAM_WRITE, "/ext/g", FSE_OK},
};

TEST_F(StorageTest, RegisterAllowsManyReadersOrOneWriter) {
    write_host("ext/f", "f");
    write_host("ext/g", "g");
    for (const LockCase& c : kLockCases) {
        // Each row frees both handles before the next one starts; a handle left over would make
        // the following row fail for the wrong reason. The opens are raw because the client would
        // wait for a close that this thread can make only afterwards.
        run_as([&] {
            File* first = storage_file_alloc(storage);
            File* second = storage_file_alloc(storage);
            EXPECT_EQ(raw_open(first, "/ext/f", c.first), FSE_OK);
            EXPECT_EQ(raw_open(second, c.second_path, c.second), c.error)
                << int(c.first) << " then " << int(c.second) << " " << c.second_path;
            storage_file_free(second);
            storage_file_free(first);
            return 0;
        });
    }
}

// Walks one path through the possible answers to a removal: open, not empty, removed, already gone
// and partition root.
TEST_F(StorageTest, RemoveRefusesOpenPathsAndFullDirectories) {
    write_host("ext/dir/file", "x");
    run_as([&] {
        File* file = storage_file_alloc(storage);
        EXPECT_TRUE(storage_file_open(file, "/ext/dir/file", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_common_remove(storage, "/ext/dir/file"), FSE_ALREADY_OPEN);
        EXPECT_EQ(storage_common_remove(storage, "/ext/DIR/FILE"), FSE_ALREADY_OPEN);
        // The directory itself is not open; it is refused because it still holds a file, which is
        // why the code differs from the two lines above.
        EXPECT_EQ(storage_common_remove(storage, "/ext/dir"), FSE_DENIED);
        storage_file_close(file);
        EXPECT_EQ(storage_common_remove(storage, "/ext/dir/file"), FSE_OK);
        EXPECT_EQ(storage_common_remove(storage, "/ext/dir/file"), FSE_NOT_EXIST);
        // storage_simply_remove treats a missing file as success, while storage_common_remove on
        // the same path has just reported FSE_NOT_EXIST. Use the latter when absence matters.
        EXPECT_TRUE(storage_simply_remove(storage, "/ext/dir/file"));
        EXPECT_EQ(storage_common_remove(storage, "/ext/dir"), FSE_OK);
        EXPECT_EQ(storage_common_remove(storage, "/ext"), FSE_INVALID_NAME);
        storage_file_free(file);
        return 0;
    });
    EXPECT_FALSE(host_exists("ext/dir"));
}

TEST_F(StorageTest, WriterWaitsUntilTheReaderCloses) {
    write_host("ext/shared", "0123");
    // The reader holds its handle until this flag is set, so the test decides when the close
    // happens and needs no timing guess.
    VexoEventFlag* go = vexo_event_flag_alloc();
    std::atomic<bool> reader_open{false};
    Worker reader([&] {
        File* file = storage_file_alloc(storage);
        reader_open = storage_file_open(file, "/ext/shared", FSAM_READ, FSOM_OPEN_EXISTING);
        vexo_event_flag_wait(go, 1, VexoFlagWaitAny, VexoWaitForever);
        storage_file_free(file);
        return 0;
    });
    // The writer may start only once the reader holds the file. Otherwise the writer could open it
    // first and there would be nothing to wait for.
    ASSERT_TRUE(wait_until([&] { return reader_open.load(); }));
    std::atomic<bool> writer_open{false};
    Worker writer([&] {
        File* file = storage_file_alloc(storage);
        writer_open = storage_file_open(file, "/ext/shared", FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
        storage_file_write(file, "w", 1);
        storage_file_free(file);
        return 0;
    });
    // The writer is refused once, then waits for a close.
    ASSERT_TRUE(wait_until([&] { return writer.blocked(); }));
    // A stat of the same file is still answered while the writer waits, so a waiting open does not
    // hold up the service or its other clients.
    run_as([&] {
        EXPECT_EQ(storage_common_stat(storage, "/ext/shared", nullptr), FSE_OK);
        return 0;
    });
    // Checked before the flag is set: at this point the reader still has the file, so an open
    // writer would mean that both held it at once.
    EXPECT_FALSE(writer_open.load());
    EXPECT_FALSE(writer.done());
    vexo_event_flag_set(go, 1);
    reader.join();
    writer.join();
    EXPECT_TRUE(writer_open.load());
    // FSOM_OPEN_EXISTING starts at position 0 and keeps the content, so "w" replaces the first
    // byte of "0123".
    EXPECT_EQ(read_host("ext/shared"), "w123");
    vexo_event_flag_free(go);
}

// Aliases depend on who asks: run_as takes the application's id as its second argument, and
// "/data" and "/assets" are mapped to folders named after that id.
TEST_F(StorageTest, AliasesResolveToTheCallersApplicationFolder) {
    run_as(
        [&] {
            EXPECT_TRUE(storage_simply_write_entire_file(storage, "/data/x", "clock", 5));
            EXPECT_EQ(read_all(storage, "/data/x"), "clock");
            EXPECT_EQ(storage_common_stat(storage, "/data", nullptr), FSE_OK);
            VexoString* path = vexo_string_alloc_set_str("/assets/font.bin");
            // The string is rewritten in place, so the caller must own it. "/assets/font.bin"
            // becomes "/ext/apps_assets/clock/font.bin" for the application "clock".
            storage_common_resolve_path_and_ensure_app_directory(storage, path);
            EXPECT_STREQ(vexo_string_get_cstr(path), "/ext/apps_assets/clock/font.bin");
            // A path that merely shares the alias's first letters stays untouched: "/datax/y"
            // comes back as it went in.
            vexo_string_set_str(path, "/datax/y");
            storage_common_resolve_path_and_ensure_app_directory(storage, path);
            EXPECT_STREQ(vexo_string_get_cstr(path), "/datax/y");
            vexo_string_free(path);
            EXPECT_EQ(storage_common_mkdir(storage, "/database"), FSE_INVALID_NAME);
            // The ".." components are refused before any alias is expanded into something outside
            // the application's folder.
            EXPECT_EQ(storage_common_stat(storage, "/data/../../bkp", nullptr), FSE_INVALID_NAME);
            // Both sides are compared after the alias is expanded, with letter case and a trailing
            // slash ignored, so "/data/x" equals "/ext/apps_data/CLOCK/x/".
            EXPECT_TRUE(storage_common_equivalent_path(storage, "/data/x", "/ext/apps_data/CLOCK/x/"));
            return 0;
        },
        "clock");
    // The same path asked for by another application points at that application's own folder,
    // where no x exists, so the read gives an empty string.
    run_as(
        [&] {
            EXPECT_EQ(read_all(storage, "/data/x"), "");
            return 0;
        },
        "alarm");
    EXPECT_EQ(read_host("ext/apps_data/clock/x"), "clock");
    // Resolving the "/assets" path above changed only the text and left no folder behind; likewise
    // the refused "/database" was not created as a plain folder on ext.
    EXPECT_FALSE(host_exists("ext/apps_assets"));
    EXPECT_FALSE(host_exists("ext/database"));
}

// None of these paths exists on the card, so the answers come from the names alone.
TEST_F(StorageTest, EquivalenceAndSubdirectories) {
    run_as([&] {
        const char* a = "/ext/unit_tests/blah";
        const char* b = "/ext/unit_tests/blah-blah";
        EXPECT_TRUE(storage_common_equivalent_path(storage, a, "/ext/unit_tests/blah/"));
        EXPECT_TRUE(storage_common_equivalent_path(storage, a, "/ext/UNIT_TESTS/Blah"));
        EXPECT_FALSE(storage_common_equivalent_path(storage, a, b));
        EXPECT_FALSE(storage_common_equivalent_path(storage, "/ext/a", "/bkp/a"));
        // The parent comes first and the candidate second, and a path counts as its own
        // subdirectory. A match has to end at a component border: "blah-blah" begins with "blah"
        // but does not lie below it.
        EXPECT_TRUE(storage_common_is_subdir(storage, a, a));
        EXPECT_TRUE(storage_common_is_subdir(storage, a, "/ext/unit_tests/blah/blah"));
        EXPECT_FALSE(storage_common_is_subdir(storage, "/ext/unit_tests/blah/blah", a));
        EXPECT_FALSE(storage_common_is_subdir(storage, a, b));
        return 0;
    });
}

// Checks three promises in order: data already written is on the host once the shutdown has been
// announced, requests made afterwards wait without an answer, and a revive lets them finish on
// handles that are still valid.
TEST_F(StorageTest, ShutdownSyncsWritersAndHoldsRequestsUntilRevive) {
    VexoEventFlag* step = vexo_event_flag_alloc();
    std::atomic<int> phase{0};
    Worker writer([&] {
        File* file = storage_file_alloc(storage);
        storage_file_open(file, "/ext/shutdown.test", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        storage_file_write(file, "hello", 5);
        // The phase is raised only after the first write has returned, so the shutdown cannot
        // overtake "hello".
        phase = 1;
        vexo_event_flag_wait(step, 1, VexoFlagWaitAny, VexoWaitForever);
        storage_file_write(file, "rld", 3);
        phase = 2;
        storage_file_free(file);
        return 0;
    });
    ASSERT_TRUE(wait_until([&] { return phase.load() == 1; }));
    // The power service announces the shutdown on its own thread.
    run_as([&] {
        power_stand_in_publish(kPowerEventShutdownType);
        return 0;
    });
    // The file is still open here, so this content is there because of the shutdown and not
    // because of a close.
    EXPECT_EQ(read_host("ext/shutdown.test"), "hello");
    // Lets the writer go on to a write that is made while the service is shut down. The second
    // worker below shows that requests from other clients are held as well, even a plain stat.
    vexo_event_flag_set(step, 1);
    std::atomic<bool> stat_done{false};
    Worker other([&] {
        storage_common_stat(storage, "/ext", nullptr);
        stat_done = true;
        return 0;
    });
    ASSERT_TRUE(wait_until([&] { return writer.blocked() && other.blocked(); }));
    // The phase would be 2 if the second write had returned, so 1 means it is still being held.
    EXPECT_EQ(phase.load(), 1);
    EXPECT_FALSE(stat_done.load());
    storage_common_revive(storage);
    writer.join();
    other.join();
    EXPECT_EQ(phase.load(), 2);
    EXPECT_TRUE(stat_done.load());
    // The handle kept its position across the shutdown: "rld" was written at offset 5, right after
    // "hello".
    EXPECT_EQ(read_host("ext/shutdown.test"), "hellorld");
    vexo_event_flag_free(step);
}

TEST_F(StorageTest, FullPartitionWritesShort) {
    // 64 KiB external partition in 512-byte clusters; one of them holds a directory.
    start({.card_sectors = 0x80000 + 128, .ext_sectors = 128});
    // 100000 bytes are more than the whole partition of 128 * 512 = 65536 bytes, so the write has
    // to run out of room.
    std::string content(100000, 'k');
    size_t written = 0;
    uint64_t free_before = 0;
    // Starts at 1 so that a query that never fills it in cannot pass for the expected 0.
    uint64_t free_after = 1;
    run_as([&] {
        // The directory is made before free space is measured, so what it takes up is already left
        // out of free_before and the file alone has to account for the rest.
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/d"), FSE_OK);
        EXPECT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &free_before, nullptr), FSE_OK);
        File* file = storage_file_alloc(storage);
        EXPECT_TRUE(storage_file_open(file, "/ext/d/fill", FSAM_WRITE, FSOM_CREATE_NEW));
        written = storage_file_write(file, content.data(), content.size());
        // Running out of room gives a short count and no error. A caller has to compare the count
        // with the length it asked for; the error code alone does not tell.
        EXPECT_EQ(storage_file_get_error(file), FSE_OK);
        EXPECT_EQ(storage_file_write(file, "z", 1), 0u);
        storage_file_free(file);
        EXPECT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &free_after, nullptr), FSE_OK);
        // Even an empty directory needs room of its own, so a full partition refuses it.
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/e"), FSE_DENIED);
        EXPECT_FALSE(storage_simply_write_entire_file(storage, "/ext/more", "abc", 3));
        return 0;
    });
    // The file fills exactly what was reported as free, so the reported figure is usable to the
    // last byte. After the file is removed below, the same figure must come back.
    EXPECT_EQ(written, free_before);
    EXPECT_EQ(free_after, 0u);
    EXPECT_EQ(read_host("ext/d/fill"), content.substr(0, written));
    run_as([&] {
        // Space comes back when the file goes.
        EXPECT_EQ(storage_common_remove(storage, "/ext/d/fill"), FSE_OK);
        EXPECT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &free_after, nullptr), FSE_OK);
        return 0;
    });
    EXPECT_EQ(free_after, free_before);
}

// Covers a replace while either side is open, the swap itself, and the refusals for a missing
// source, a read-only partition, two different partitions and a directory as the target.
TEST_F(StorageTest, ReplaceSwapsAFileInOneStep) {
    write_host("ext/settings.json", "old");
    write_host("ext/settings.tmp", "new");
    write_host("bkp/a", "a");
    write_host("bkp/b", "b");
    run_as([&] {
        File* reader = storage_file_alloc(storage);
        EXPECT_TRUE(storage_file_open(reader, "/ext/settings.json", FSAM_READ, FSOM_OPEN_EXISTING));
        // Sent raw because the reader belongs to this same thread, so the waiting client call
        // could not see it close. First the target is the open file, then the source.
        EXPECT_EQ(raw_replace(storage, "/ext/settings.tmp", "/ext/settings.json"), FSE_ALREADY_OPEN);
        EXPECT_EQ(raw_replace(storage, "/ext/settings.json", "/ext/other"), FSE_ALREADY_OPEN);
        storage_file_free(reader);
        // The target is found under another letter case. The host file keeps its own spelling,
        // which is why the content is read back as settings.json at the end.
        EXPECT_EQ(storage_common_replace(storage, "/ext/settings.tmp", "/ext/SETTINGS.json"), FSE_OK);
        EXPECT_EQ(storage_common_replace(storage, "/ext/settings.tmp", "/ext/x"), FSE_NOT_EXIST);
        EXPECT_EQ(storage_common_replace(storage, "/bkp/a", "/bkp/b"), FSE_DENIED);
        // A move between partitions is refused as a bad name, even though the target also lies on
        // the read-only partition, where two paths on the same partition give FSE_DENIED.
        EXPECT_EQ(storage_common_replace(storage, "/ext/settings.json", "/bkp/b"), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/dir"), FSE_OK);
        EXPECT_EQ(storage_common_replace(storage, "/ext/settings.json", "/ext/dir"), FSE_DENIED);
        return 0;
    });
    EXPECT_EQ(read_host("ext/settings.json"), "new");
    EXPECT_FALSE(host_exists("ext/settings.tmp"));
    EXPECT_EQ(read_host("bkp/b"), "b");
}

// The backup partition starts read-only, and the same mkdir is tried before and after the release
// to show that the flag alone makes the difference.
TEST_F(StorageTest, BackupIsReadOnlyUntilReleased) {
    run_as([&] {
        bool read_only = false;
        EXPECT_EQ(storage_common_fs_info(storage, "/bkp", nullptr, nullptr, &read_only), FSE_OK);
        EXPECT_TRUE(read_only);
        EXPECT_EQ(storage_common_mkdir(storage, "/bkp/d"), FSE_DENIED);
        EXPECT_EQ(storage_sd_format(storage, "/bkp"), FSE_DENIED);
        // Partitioning "/" covers the whole card and therefore the backup too, so it falls under
        // the same protection as a format of "/bkp".
        EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_DENIED);
        storage_backup_set_readonly(storage, false);
        EXPECT_EQ(storage_common_mkdir(storage, "/bkp/d"), FSE_OK);
        EXPECT_TRUE(storage_simply_write_entire_file(storage, "/bkp/d/f", "f", 1));
        return 0;
    });
    EXPECT_EQ(read_host("bkp/d/f"), "f");
}

TEST_F(StorageTest, DirectoryListingShowsCardEntriesOnly) {
    write_host("ext/list/b.txt", "bb");
    fs::create_directories(host("ext/list/sub"));
    write_host("outside", "secret");
    // Two links are planted: one to a file outside ext and one to the card folder itself, which
    // would offer a way up and round again. Neither may appear in the listing or be usable in a
    // path.
    fs::create_symlink(host("outside"), host("ext/list/link"));
    fs::create_directory_symlink(host(""), host("ext/list/up"));
    run_as([&] {
        File* dir = storage_file_alloc(storage);
        EXPECT_TRUE(storage_dir_open(dir, "/ext/LIST"));
        std::vector<std::pair<std::string, FileInfo>> entries;
        // Deliberately small: 3 characters and the terminator. "b.txt" is cut to "b.t" and "sub"
        // just fits, so long names are shortened and do not end the listing.
        char name[4];
        FileInfo info{};
        while (storage_dir_read(dir, &info, name, sizeof(name))) {
            entries.emplace_back(name, info);
        }
        // The end of a listing is reported as FSE_NOT_EXIST, so a loop that ends with this code
        // has read everything.
        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
        // The host gives directory entries in no fixed order, so they are sorted before they are
        // compared by index.
        std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        EXPECT_EQ(entries.size(), 2u);
        // EXPECT_EQ does not stop the test, so this keeps the two index accesses below valid even
        // when the count was wrong.
        entries.resize(2);
        EXPECT_EQ(entries[0].first, "b.t");
        EXPECT_EQ(entries[0].second.size, 2u);
        EXPECT_FALSE(file_info_is_dir(&entries[0].second));
        EXPECT_EQ(entries[1].first, "sub");
        EXPECT_TRUE(file_info_is_dir(&entries[1].second));
        EXPECT_TRUE(storage_dir_rewind(dir));
        // A caller may pass null for both outputs to skip an entry. After the rewind there must be
        // one again.
        EXPECT_TRUE(storage_dir_read(dir, nullptr, nullptr, 0));
        storage_file_free(dir);

        // Links are never followed, so nothing outside the partition is reachable.
        EXPECT_EQ(read_all(storage, "/ext/list/link"), "");
        EXPECT_EQ(storage_common_stat(storage, "/ext/list/up/outside", nullptr), FSE_NOT_EXIST);
        EXPECT_FALSE(storage_simply_write_entire_file(storage, "/ext/list/link", "x", 1));
        return 0;
    });
    EXPECT_EQ(read_host("outside"), "secret");
}

// Each layout is started afresh and both partitions are asked for their state. A table that is
// refused takes both down, while a missing file system on ext leaves the backup in use.
TEST_F(StorageTest, StartUpRefusesMissingCardAndOldPartitionTables) {
    struct Case {
        const char* name;
        CardLayout layout;
        FS_Error bkp;
        FS_Error ext;
    };
    const Case cases[] = {
        {"no card", {.present = false}, FSE_NOT_READY, FSE_NOT_READY},
        {"old large backup partition", {.card_sectors = 0x200000, .bkp_sectors = 0x100800, .ext_sectors = 0xFF800},
            FSE_NOT_READY, FSE_NOT_READY},
        {"no file system on ext", {.ext_fs = "none"}, FSE_OK, FSE_NOT_READY},
        {"table larger than the card", {.card_sectors = 0x80000 + 100}, FSE_NOT_READY, FSE_NOT_READY},
    };
    for (const Case& c : cases) {
        start(c.layout);
        run_as([&] {
            EXPECT_EQ(storage_sd_status(storage, "/bkp"), c.bkp) << c.name;
            EXPECT_EQ(storage_sd_status(storage, "/ext"), c.ext) << c.name;
            // A partition that is not ready answers FSE_NOT_READY rather than FSE_NOT_EXIST, so a
            // caller can tell a missing file from a missing card.
            EXPECT_EQ(storage_common_stat(storage, "/ext/x", nullptr), c.ext == FSE_OK ? FSE_NOT_EXIST : FSE_NOT_READY)
                << c.name;
            // The name is checked before the card's state: an unknown partition is
            // FSE_INVALID_NAME even with no card at all.
            EXPECT_EQ(storage_sd_status(storage, "/elsewhere"), FSE_INVALID_NAME) << c.name;
            return 0;
        });
    }
}

// The partition goes from not ready to ready through the format alone, without a restart, and the
// card details are read afterwards from the fresh file system.
TEST_F(StorageTest, FormatBringsAPartitionWithoutFileSystemUp) {
    start({.ext_fs = "none"});
    write_host("ext/leftover", "x");
    run_as([&] {
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_format(storage, "/ext"), FSE_OK);
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
        SDInfo info{};
        EXPECT_EQ(storage_sd_info(storage, "/ext", &info), FSE_OK);
        EXPECT_STREQ(info.label, "Korvane SD");
        EXPECT_NE(info.fs_type, FST_UNKNOWN);
        EXPECT_STREQ(sd_api_get_fs_type_text(info.fs_type), "FAT16");
        EXPECT_EQ(info.sector_size, 512);
        EXPECT_STREQ(info.product_name, "KVC16");
        EXPECT_EQ(info.manufacturing_year, 2024);
        EXPECT_GT(info.kb_total, 0u);
        // A fresh file system has everything free. If the file planted before the format still
        // counted, free would be lower than total.
        EXPECT_EQ(info.kb_free, info.kb_total);
        uint32_t stamp = 0;
        EXPECT_EQ(storage_common_timestamp(storage, "/ext", &stamp), FSE_OK);
        EXPECT_GT(stamp, 0u);
        return 0;
    });
    EXPECT_FALSE(host_exists("ext/leftover"));
}

// The backup has to be released first because this call erases both partitions. Only "/" is
// accepted, since the operation is about the card and not about one partition.
TEST_F(StorageTest, MakePartitionsSplitsTheWholeCard) {
    write_host("ext/old", "x");
    write_host("bkp/old", "x");
    run_as([&] {
        storage_backup_set_readonly(storage, false);
        EXPECT_EQ(storage_sd_make_filesystem(storage, "/ext"), FSE_INVALID_NAME);
        EXPECT_EQ(storage_sd_make_filesystem(storage, "/"), FSE_OK);
        return 0;
    });
    EXPECT_FALSE(host_exists("ext/old"));
    EXPECT_FALSE(host_exists("bkp/old"));
    // The sizes are searched for as text, tab included, so a change in how the JSON is printed
    // breaks these checks. With 512-byte sectors, 524288 sectors are 256 MiB and 131072 are 64
    // MiB.
    const std::string meta = read_host("card.json");
    EXPECT_NE(meta.find("\"sectors\":\t524288"), std::string::npos) << meta;
    EXPECT_NE(meta.find("\"sectors\":\t131072"), std::string::npos) << meta;
    EXPECT_NE(meta.find("\"card\""), std::string::npos) << "the board's keys are kept";
}

// Every spelling the card folds to "/ext/lock.txt" names that one file, so the register, a removal
// and a replace see it open; a trailing "/" names no file at all.
TEST_F(StorageTest, EverySpellingOfAnOpenFileIsTheSameFile) {
    // The expected answers while the file is held open. Only the last spelling, with the trailing
    // slash, differs between columns: an open refuses the name, whereas a removal or a replace
    // finds the open file first.
    struct Case {
        const char* spelling;
        FS_Error open_for_writing;
        FS_Error remove;
        FS_Error replace;
    };
    const Case cases[] = {
        {"/ext/lock.txt", FSE_ALREADY_OPEN, FSE_ALREADY_OPEN, FSE_ALREADY_OPEN},
        {"/ext//lock.txt", FSE_ALREADY_OPEN, FSE_ALREADY_OPEN, FSE_ALREADY_OPEN},
        {"/ext/lock.txt.", FSE_ALREADY_OPEN, FSE_ALREADY_OPEN, FSE_ALREADY_OPEN},
        {"/ext/lock.txt ", FSE_ALREADY_OPEN, FSE_ALREADY_OPEN, FSE_ALREADY_OPEN},
        {"/ext/LOCK.Txt", FSE_ALREADY_OPEN, FSE_ALREADY_OPEN, FSE_ALREADY_OPEN},
        {"/ext/lock.txt/", FSE_INVALID_NAME, FSE_ALREADY_OPEN, FSE_ALREADY_OPEN},
    };
    write_host("ext/lock.txt", "held");
    write_host("ext/lock.tmp", "other");
    run_as([&] {
        File* held = storage_file_alloc(storage);
        EXPECT_TRUE(storage_file_open(held, "/ext/lock.txt", FSAM_WRITE, FSOM_OPEN_EXISTING));
        for (const Case& c : cases) {
            File* second = storage_file_alloc(storage);
            EXPECT_EQ(raw_open(second, c.spelling, FSAM_WRITE), c.open_for_writing) << c.spelling;
            storage_file_free(second);
            EXPECT_EQ(storage_common_remove(storage, c.spelling), c.remove) << c.spelling;
            // The spelling is tried once as the target and once as the source, because both sides
            // of a replace have to be free.
            EXPECT_EQ(raw_replace(storage, "/ext/lock.tmp", c.spelling), c.replace) << c.spelling;
            EXPECT_EQ(raw_replace(storage, c.spelling, "/ext/lock.tmp"), c.replace) << c.spelling;
        }
        // With the file closed, the open check no longer answers first, so the trailing slash now
        // leads to FSE_INVALID_NAME for the removal and the replace as well.
        storage_file_free(held);
        // Closed, a file is still no directory.
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/ext/lock.txt/", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_NAME);
        storage_file_free(file);
        EXPECT_EQ(storage_common_stat(storage, "/ext/lock.txt/", nullptr), FSE_INVALID_NAME);
        EXPECT_EQ(storage_common_remove(storage, "/ext/lock.txt/"), FSE_INVALID_NAME);
        EXPECT_EQ(raw_replace(storage, "/ext/lock.tmp", "/ext/lock.txt/"), FSE_INVALID_NAME);
        return 0;
    });
    // Both files still hold their own text, so none of the refused calls did part of its work.
    EXPECT_EQ(read_host("ext/lock.txt"), "held");
    EXPECT_EQ(read_host("ext/lock.tmp"), "other");

    // A second writer under another spelling waits for the first one's close.
    VexoEventFlag* release = vexo_event_flag_alloc();
    std::atomic<bool> first_open{false};
    Worker first([&] {
        File* file = storage_file_alloc(storage);
        first_open = storage_file_open(file, "/ext/lock.txt", FSAM_WRITE, FSOM_OPEN_EXISTING);
        vexo_event_flag_wait(release, 1, VexoFlagWaitAny, VexoWaitForever);
        storage_file_write(file, "1", 1);
        storage_file_free(file);
        return 0;
    });
    ASSERT_TRUE(wait_until([&] { return first_open.load(); }));
    Worker second([&] {
        File* file = storage_file_alloc(storage);
        // "//", other letter case and a trailing dot and space are combined in one path, so the
        // waiting client and the close it waits for have to agree on the folded name.
        storage_file_open(file, "/ext//LOCK.txt. ", FSAM_WRITE, FSOM_OPEN_EXISTING);
        storage_file_write(file, "2", 1);
        storage_file_free(file);
        return 0;
    });
    ASSERT_TRUE(wait_until([&] { return second.blocked(); }));
    EXPECT_FALSE(second.done());
    vexo_event_flag_set(release, 1);
    first.join();
    second.join();
    // The first writer turns "held" into "1eld" and the second one then into "2eld". Had the order
    // been the other way round, the file would start with "1".
    EXPECT_EQ(read_host("ext/lock.txt"), "2eld");
    vexo_event_flag_free(release);
}

// First a reader in another thread closes in time and the replace succeeds; then the caller itself
// holds the target, no one can close it, and the replace has to end on its own.
TEST_F(StorageTest, ReplaceWaitsForReadersThenGivesUp) {
    write_host("ext/settings.json", "old");
    write_host("ext/settings.json.tmp", "new");
    std::atomic<bool> reading{false};
    Worker reader([&] {
        File* file = storage_file_alloc(storage);
        reading = storage_file_open(file, "/ext/settings.json", FSAM_READ, FSOM_OPEN_EXISTING);
        // The close comes by itself after 300 ms, so the replace below succeeds only because its
        // wait lasts longer than that.
        vexo_delay_ms(300);
        storage_file_free(file);
        return 0;
    });
    ASSERT_TRUE(wait_until([&] { return reading.load(); }));
    run_as([&] {
        EXPECT_EQ(storage_common_replace(storage, "/ext/settings.json.tmp", "/ext/settings.json"), FSE_OK);
        return 0;
    });
    reader.join();
    EXPECT_EQ(read_host("ext/settings.json"), "new");

    // The caller's own open handle is never closed while it waits: the wait ends, with a line.
    write_host("ext/settings.json.tmp", "newer");
    LogCapture log;
    run_as([&] {
        File* file = storage_file_alloc(storage);
        // The handle belongs to the very thread that calls the replace, so it cannot be closed
        // while that call waits. This forces the full wait and the final FSE_ALREADY_OPEN.
        EXPECT_TRUE(storage_file_open(file, "/ext/settings.json", FSAM_READ, FSOM_OPEN_EXISTING));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(storage_common_replace(storage, "/ext/settings.json.tmp", "/ext/settings.json"), FSE_ALREADY_OPEN);
        // The wait is counted in kernel ticks, which may fall a fraction of one short of the clock.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kStorageReplaceWaitMs - 20));
        storage_file_free(file);
        return 0;
    });
    EXPECT_TRUE(log.contains("Replace of /ext/settings.json gave up")) << log.text();
    // Still the text of the first replace: giving up left the target as it was.
    EXPECT_EQ(read_host("ext/settings.json"), "new");
}

TEST_F(StorageTest, ShutdownAndReviveMayRepeat) {
    // The events are published from a worker so that a publisher that gets held fails the check
    // below instead of stopping the whole test.
    Worker power([&] {
        power_stand_in_publish(kPowerEventShutdownType);
        power_stand_in_publish(kPowerEventShutdownType);
        return 0;
    });
    const bool returned = wait_until([&] { return power.done(); }, 5000);
    EXPECT_TRUE(returned) << "a second Shutdown while shut down holds its publisher";
    // Revived before the join, so a publisher that was still held could get free. The second call
    // shows that reviving a running service does no harm.
    storage_common_revive(storage);
    storage_common_revive(storage);
    power.join();
    // A request is served after the repeated calls, and then this time the client's own shutdown
    // call is used in place of the power event.
    run_as([&] {
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/after"), FSE_OK);
        // Shut down again after a revive, it stops serving again.
        storage_common_shutdown(storage);
        return 0;
    });
    std::atomic<bool> served{false};
    Worker client([&] {
        served = storage_common_stat(storage, "/ext/after", nullptr) == FSE_OK;
        return 0;
    });
    ASSERT_TRUE(wait_until([&] { return client.blocked(); }));
    EXPECT_FALSE(served.load());
    storage_common_revive(storage);
    client.join();
    EXPECT_TRUE(served.load());
}

// The card folder is a boundary: what the host plants in it (links to files outside, FIFOs, links
// swapped in for directories, trees deeper than any stack) never makes the service change
// anything outside it or wait for ever, and it still starts.
TEST_F(StorageTest, HardLinkedFileIsNeverWrittenThrough) {
    const std::string outside = board_dir + "/outside.txt";
    std::ofstream(outside) << "precious";
    // A hard link looks like any regular file, so refusing symbolic links does not catch it; the
    // number of names the file has is what gives it away.
    ASSERT_EQ(link(outside.c_str(), host("ext/linked.txt").c_str()), 0);
    run_as([&] {
        // FSOM_CREATE_ALWAYS is the sharpest of the three, since it would empty the outside file
        // at the open, before any write.
        for (FS_OpenMode mode : {FSOM_OPEN_EXISTING, FSOM_OPEN_APPEND, FSOM_CREATE_ALWAYS}) {
            File* file = storage_file_alloc(storage);
            EXPECT_FALSE(storage_file_open(file, "/ext/linked.txt", FSAM_WRITE, mode)) << mode;
            EXPECT_EQ(storage_file_get_error(file), FSE_DENIED) << mode;
            storage_file_free(file);
        }
        // Reading through the link is allowed, and a removal takes away only this name. The
        // outside file keeps its content under its own name.
        EXPECT_EQ(read_all(storage, "/ext/linked.txt"), "precious");
        EXPECT_EQ(storage_common_remove(storage, "/ext/linked.txt"), FSE_OK);
        return 0;
    });
    std::ifstream stream(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), "precious");
}

TEST_F(StorageTest, FolderSwappedForALinkNeverLeadsOutOfTheCard) {
    const std::string outside = board_dir + "/outside";
    fs::create_directories(outside);
    std::ofstream(outside + "/victim") << "keep";
    fs::create_directories(host("ext/dir"));
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    // Runs as a plain host thread against the folder itself, so its steps can fall between any two
    // steps of the service. Each round moves the real folder aside, puts a link to the outside
    // folder in its place, and restores the real one.
    std::thread swapper([&] {
        while (!stop) {
            rename(host("ext/dir").c_str(), host("ext/real").c_str());
            symlink(outside.c_str(), host("ext/dir").c_str());
            // Gives the service a chance to run while "dir" is the link, which is the moment a
            // lookup that follows links would lead outside.
            std::this_thread::yield();
            unlink(host("ext/dir").c_str());
            rename(host("ext/real").c_str(), host("ext/dir").c_str());
            swaps++;
        }
    });
    std::atomic<int> written{0};
    run_as([&] {
        // Two seconds of races, and on a starved machine on until one write got through.
        const auto start = std::chrono::steady_clock::now();
        // Stops after 2 seconds once at least one write has succeeded and after 30 seconds in any
        // case, so the test cannot pass by refusing everything and cannot run without end.
        const auto racing = [&] {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            return elapsed < std::chrono::seconds(2) || (written == 0 && elapsed < std::chrono::seconds(30));
        };
        while (racing()) {
            written += storage_simply_write_entire_file(storage, "/ext/dir/written", "x", 1) ? 1 : 0;
            // The real folder holds no file named victim, so a removal that worked here could only
            // have hit the one outside. The file and folder made in the other calls would likewise
            // show up in the outside listing.
            storage_common_remove(storage, "/ext/dir/victim");
            storage_common_mkdir(storage, "/ext/dir/made");
            storage_common_remove(storage, "/ext/dir/made");
        }
        return 0;
    });
    // The swapper must have ended before the outside folder is examined and before its references
    // to stop and swaps go out of scope.
    stop = true;
    swapper.join();
    EXPECT_GT(swaps.load(), 0);
    EXPECT_GT(written.load(), 0) << "the race never let a write through";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside)) {
        names.push_back(entry.path().filename());
    }
    EXPECT_EQ(names, std::vector<std::string>{"victim"});
    std::ifstream stream(outside + "/victim");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), "keep");
}

// A normal open of a FIFO waits until the other end is opened, which would hold up the service and
// with it every client. Both partitions are tried, each for reading and for writing.
TEST_F(StorageTest, FifoOnTheCardIsRefusedWithoutBlocking) {
    const char* const fifos[] = {"ext/pipe", "bkp/recovery/resources/power/factory.bat_cal"};
    for (const char* fifo : fifos) {
        fs::create_directories(fs::path(host(fifo)).parent_path());
        ASSERT_EQ(mkfifo(host(fifo).c_str(), 0644), 0);
    }
    Worker client([&] {
        for (const char* path : {"/ext/pipe", "/bkp/recovery/resources/power/factory.bat_cal"}) {
            for (FS_AccessMode access : {FSAM_READ, FSAM_WRITE}) {
                File* file = storage_file_alloc(storage);
                EXPECT_FALSE(storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) << path;
                EXPECT_EQ(storage_file_get_error(file), FSE_DENIED) << path;
                storage_file_free(file);
            }
            // To a stat the FIFO is no entry of the card, whereas an open of the same path is
            // denied.
            EXPECT_EQ(storage_common_stat(storage, path, nullptr), FSE_NOT_EXIST) << path;
        }
        return 0;
    });
    // The client runs in a worker, so a service that hangs is noticed here after the limit and
    // then released; otherwise the join would wait for ever.
    if (!wait_until([&] { return client.done(); }, 5000)) {
        ADD_FAILURE() << "the service waits inside open() on a FIFO";
        // Both ends at once release whoever waits for the other.
        for (const char* fifo : fifos) {
            close(open(host(fifo).c_str(), O_RDWR));
        }
    }
    client.join();
}

TEST_F(StorageTest, DeepTreeDoesNotStopTheService) {
    // Deep enough that a walk using one stack frame or one open handle per level would be under
    // strain.
    constexpr int kDepth = 1000;
    fs::create_directories(host("ext/deep"));
    // Each level is made relative to the handle of the one above, which is closed as soon as the
    // next is open. So no long path is built and no more than two of these handles are open at
    // once.
    int dir = open(host("ext/deep").c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < kDepth; i++) {
        ASSERT_EQ(mkdirat(dir, "d", 0755), 0);
        const int next = openat(dir, "d", O_RDONLY | O_DIRECTORY);
        close(dir);
        dir = next;
    }
    const int leaf = openat(dir, "leaf", O_WRONLY | O_CREAT, 0644);
    close(leaf);
    close(dir);
    // A start counts the space in use through the whole tree; a format empties it.
    restart();
    uint64_t total = 0;
    uint64_t free_space = 0;
    run_as([&] {
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_OK);
        EXPECT_EQ(storage_common_fs_info(storage, "/ext", &total, &free_space, nullptr), FSE_OK);
        EXPECT_EQ(storage_sd_format(storage, "/ext"), FSE_OK);
        uint64_t after = 0;
        EXPECT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &after, nullptr), FSE_OK);
        EXPECT_EQ(after, total);
        return 0;
    });
    // Every directory holds a cluster.
    EXPECT_LE(free_space, total - kDepth * 4096u);
    EXPECT_FALSE(host_exists("ext/deep"));
}

// The link is planted under the name card.json.tmp before a format, which updates card.json.
// Afterwards the new label must be in card.json, the temporary name must be gone and the link's
// target unchanged.
TEST_F(StorageTest, MetadataIsNeverWrittenThroughAPlantedLink) {
    const std::string outside = board_dir + "/outside.json";
    std::ofstream(outside) << "precious";
    ASSERT_EQ(symlink(outside.c_str(), host("card.json.tmp").c_str()), 0);
    run_as([&] {
        EXPECT_EQ(storage_sd_format(storage, "/ext"), FSE_OK);
        return 0;
    });
    std::ifstream stream(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), "precious");
    EXPECT_NE(read_host("card.json").find("Korvane SD"), std::string::npos);
    EXPECT_FALSE(host_exists("card.json.tmp"));

    // A FIFO in the metadata file's place leaves the card unusable, not the service stuck.
    fs::remove(host("card.json"));
    ASSERT_EQ(mkfifo(host("card.json").c_str(), 0644), 0);
    // A restart makes the service read the metadata again, which it would otherwise already hold
    // from the start before the FIFO was planted.
    restart();
    run_as([&] {
        EXPECT_EQ(storage_sd_status(storage, "/ext"), FSE_NOT_READY);
        return 0;
    });
}

// The card's faults reach the requests that need the card: a write that fails part-way comes back
// short with the error, a card that is gone answers nothing, and either leaves the drive not
// ready until the card has been brought up again, which the next requests do.
TEST_F(StorageTest, CardFaultsReachRequests) {
    // Two requests: 65535 bytes in 128 blocks, then the rest.
    const std::string data(100 * 1024, 'w');
    size_t written = 0;
    FS_Error error = FSE_OK;
    run_as([&] {
        File* file = storage_file_alloc(storage);
        EXPECT_TRUE(storage_file_open(file, "/ext/data.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        // The first request uses 128 of the 150 blocks. The second has 102400 - 65535 = 36865
        // bytes, or 73 blocks, so the fault strikes after 22 of them.
        fake_sdmmc_fail_write_after(150);
        written = storage_file_write(file, data.data(), data.size());
        // Taken right after the write, before another call on the handle can replace it.
        error = storage_file_get_error(file);
        EXPECT_EQ(storage_common_stat(storage, "/ext/data.bin", nullptr), FSE_NOT_READY);
        storage_file_free(file);
        return 0;
    });
    // Only the request that went through is counted. The second one failed part-way and adds
    // nothing, and the file on the host ends at the same point.
    EXPECT_EQ(written, 65535u);
    EXPECT_EQ(error, FSE_INTERNAL);
    EXPECT_EQ(read_host("ext/data.bin"), data.substr(0, written));
    // Noted before the retries, so the higher count afterwards proves that the card was really
    // brought up again and did not just start answering.
    const uint32_t inits = fake_sdmmc_inits();
    EXPECT_TRUE(wait_until([&] {
        return run_as([&] { return storage_common_stat(storage, "/ext/data.bin", nullptr) == FSE_OK ? 1 : 0; }) == 1;
    })) << "the card that answers again serves again";
    EXPECT_GT(fake_sdmmc_inits(), inits);

    fake_sdmmc_set_present(false);
    run_as([&] {
        // The first request after the card has gone runs into the fault and gets FSE_INTERNAL; by
        // then the drive is marked, so the next one gets FSE_NOT_READY without an attempt.
        EXPECT_EQ(storage_common_stat(storage, "/ext/data.bin", nullptr), FSE_INTERNAL);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/gone"), FSE_NOT_READY);
        EXPECT_EQ(read_all(storage, "/ext/data.bin"), "");
        return 0;
    });
    // Nobody waits for the card to come back: attempts to bring it up keep failing meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    run_as([&] {
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/gone"), FSE_NOT_READY);
        return 0;
    });
    fake_sdmmc_set_present(true);
    EXPECT_TRUE(wait_until([&] {
        return run_as([&] { return storage_common_mkdir(storage, "/ext/back") == FSE_OK ? 1 : 0; }) == 1;
    }));
    // The refused mkdir calls were dropped, not kept for later: once the card is back, only the
    // new folder exists.
    EXPECT_FALSE(host_exists("ext/gone"));
    EXPECT_TRUE(host_exists("ext/back"));
}

// Files added and removed from the host side count as soon as free space is asked for, and a write
// that finds no room counts again before it gives up.
TEST_F(StorageTest, FreeSpaceFollowsTheFolder) {
    // 64 KiB in 4 KiB clusters.
    start({.card_sectors = 0x80000 + 128, .ext_sectors = 128});
    uint64_t empty = 0;
    uint64_t with_file = 0;
    run_as([&] {
        EXPECT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &empty, nullptr), FSE_OK);
        return 0;
    });
    write_host("ext/from_host.bin", std::string(40000, 'h'));
    run_as([&] {
        EXPECT_EQ(storage_common_fs_info(storage, "/ext", nullptr, &with_file, nullptr), FSE_OK);
        return 0;
    });
    // 40000 bytes take up 10 clusters of 4096, so free space falls by 40960 and not by the file's
    // length.
    EXPECT_EQ(with_file, empty - 40960);
    const std::string content(30000, 'f');
    run_as([&] {
        // At most 65536 - 40960 = 24576 bytes are left, too few for 30000, so the write must fail.
        EXPECT_FALSE(storage_simply_write_entire_file(storage, "/ext/save.bin", content.data(), content.size()));
        return 0;
    });
    fs::remove(host("ext/from_host.bin"));
    // Free space is deliberately not queried after the host's removal, so the write itself has to
    // find the room again. An earlier count kept as it was would make it fail once more.
    run_as([&] {
        EXPECT_TRUE(storage_simply_write_entire_file(storage, "/ext/save.bin", content.data(), content.size()));
        return 0;
    });
    EXPECT_EQ(read_host("ext/save.bin"), content);
}

} // namespace
} // namespace storage_test
