// Standard file calls and C streams on the card, over the storage service of the card fixture.

#include "storage_fixture.h"
#include "storage_posix.h"

#include <core/check.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>

namespace storage_test {
namespace {

// Puts the file-call layer on top of the running service. The layer takes the Storage pointer, so
// it is initialised after the base SetUp has made one and deinitialised before the base TearDown
// frees it.
class StoragePosixTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        storage_posix_api_init(storage);
    }
    void TearDown() override {
        storage_posix_api_deinit();
        StorageTest::TearDown();
    }
};

// Collects everything from the current position on. The end of the file and a read error both stop
// the loop, so an error shows up as missing text in the caller's comparison.
std::string read_stream(FILE* stream) {
    std::string text;
    char buffer[64];
    size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof(buffer), stream)) > 0) {
        text.append(buffer, count);
    }
    return text;
}

// One row of the open table, applied to /ext/f. When the open is refused, `reads`, `rewind` and
// `write` are not used, and `reads` is checked only for rows with an fopen mode.
struct OpenCase {
    const char* name;
    const char* existing; // content of /ext/f before the open; nullptr: no such file
    const char* mode;     // fopen mode, or nullptr to call _open with `flags`
    int flags;
    int error;            // errno of a refused open, 0 when it opens
    const char* reads;    // read first from the start position
    bool rewind;          // seek to the start before writing
    const char* write;
    const char* after;    // content afterwards; nullptr: no such file
};

// In "update reads and writes", reading "ab" from "abcdef" leaves the position at 2, so "XY"
// replaces "cd" and gives "abXYef". The append rows that rewind go back to 0 first, and "cd" must
// still land behind "ab".
const OpenCase kOpenCases[] = {
    {"read existing", "hello", "rb", 0, 0, "hello", false, "", "hello"},
    {"read missing", nullptr, "rb", 0, ENOENT, "", false, "", nullptr},
    {"write truncates", "hello", "w", 0, 0, "", false, "x", "x"},
    {"write creates", nullptr, "wb", 0, 0, "", false, "new", "new"},
    {"append keeps and writes at the end", "ab", "a", 0, 0, "", true, "cd", "abcd"},
    {"append with read starts at the end", "ab", "a+", 0, 0, "", false, "cd", "abcd"},
    {"update reads and writes", "abcdef", "r+", 0, 0, "ab", false, "XY", "abXYef"},
    {"update of a missing file", nullptr, "r+", 0, ENOENT, "", false, "", nullptr},
    {"exclusive on an existing file", "keep", "wx", 0, EEXIST, "", false, "", "keep"},
    {"exclusive creates", nullptr, "wx", 0, 0, "", false, "new", "new"},
    {"unknown mode", "keep", "q", 0, EINVAL, "", false, "", "keep"},
    {"create keeps an existing file", "hello", nullptr, O_WRONLY | O_CREAT, 0, "", false, "J", "Jello"},
    {"truncate without create", "hello", nullptr, O_WRONLY | O_TRUNC, 0, "", false, "", ""},
    {"exclusive wins over truncate", "keep", nullptr, O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, EEXIST, "", false, "",
        "keep"},
    {"append moves every write to the end", "ab", nullptr, O_WRONLY | O_APPEND, 0, "", true, "cd", "abcd"},
};

class StoragePosixOpenTest : public StoragePosixTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(StoragePosixOpenTest, OpenModes) {
    const OpenCase& c = GetParam();
    if (c.existing != nullptr) {
        write_host("ext/f", c.existing);
    }
    // Failures inside the body use EXPECT, since the ASSERT macros return without a value and the
    // body has to return a number.
    run_as([&] {
        // Cleared so that a value left by an earlier call cannot pass for the error of this open.
        errno = 0;
        if (c.mode != nullptr) {
            FILE* stream = storage_posix_fopen("/ext/f", c.mode);
            EXPECT_EQ(stream != nullptr, c.error == 0);
            if (c.error != 0) {
                EXPECT_EQ(errno, c.error);
            }
            if (stream == nullptr) {
                return 0;
            }
            // Sized to the expected text, so the read stops there and leaves the position where
            // the row's write should begin. With an empty `reads`, zero bytes are requested and
            // zero come back.
            std::string text(std::strlen(c.reads), '\0');
            EXPECT_EQ(std::fread(text.data(), 1, text.size(), stream), text.size());
            EXPECT_EQ(text, c.reads);
            // A stream open for update must be positioned between reading and writing.
            EXPECT_EQ(std::fseek(stream, 0, c.rewind ? SEEK_SET : SEEK_CUR), 0);
            EXPECT_EQ(std::fwrite(c.write, 1, std::strlen(c.write), stream), std::strlen(c.write));
            // fclose flushes the stream's buffer; the content check on the host below depends on
            // it.
            EXPECT_EQ(std::fclose(stream), 0);
        } else {
            const int fd = _open("/ext/f", c.flags, 0);
            EXPECT_EQ(fd >= 0, c.error == 0);
            if (c.error != 0) {
                EXPECT_EQ(errno, c.error);
            }
            if (fd < 0) {
                return 0;
            }
            if (c.rewind) {
                EXPECT_EQ(_lseek(fd, 0, SEEK_SET), 0);
            }
            const int length = static_cast<int>(std::strlen(c.write));
            // The row "truncate without create" writes zero bytes, which must return 0; there the
            // open alone empties the file.
            EXPECT_EQ(_write(fd, c.write, length), length);
            EXPECT_EQ(_close(fd), 0);
        }
        return 0;
    });
    // Looks at the host folder directly, so the outcome is not judged through the calls under
    // test.
    EXPECT_EQ(host_exists("ext/f"), c.after != nullptr);
    if (c.after != nullptr) {
        EXPECT_EQ(read_host("ext/f"), c.after);
    }
}

// GoogleTest accepts only letters, digits and underscores here, so "read existing" becomes
// "read_existing". Names must stay unique after the replacement.
INSTANTIATE_TEST_SUITE_P(Cases, StoragePosixOpenTest, ::testing::ValuesIn(kOpenCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
});

TEST_F(StoragePosixTest, SeekTellAndStat) {
    write_host("ext/ten", "0123456789");
    run_as([&] {
        FILE* stream = storage_posix_fopen("/ext/ten", "rb");
        EXPECT_EQ(std::fseek(stream, 0, SEEK_END), 0);
        EXPECT_EQ(std::ftell(stream), 10);
        // 10 - 4 = 6, which leaves "6789" to read.
        EXPECT_EQ(std::fseek(stream, -4, SEEK_END), 0);
        EXPECT_EQ(std::ftell(stream), 6);
        EXPECT_EQ(read_stream(stream), "6789");
        EXPECT_EQ(std::fseek(stream, 3, SEEK_SET), 0);
        // Moves from 3 to 5, where the character is '5'.
        EXPECT_EQ(std::fseek(stream, 2, SEEK_CUR), 0);
        EXPECT_EQ(std::fgetc(stream), '5');
        // 10 - 20 would lie before the start of the file, so the seek has to fail.
        EXPECT_NE(std::fseek(stream, -20, SEEK_END), 0);
        EXPECT_EQ(std::fclose(stream), 0);

        const int fd = _open("/ext/ten", O_RDONLY, 0);
        EXPECT_EQ(_lseek(fd, 7, SEEK_SET), 7);
        errno = 0;
        // 7 - 8 = -1 is refused, and the next line checks that the position is still 7.
        EXPECT_EQ(_lseek(fd, -8, SEEK_CUR), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(_lseek(fd, 0, SEEK_CUR), 7) << "a refused seek moved the position";
        // 99 is no seek origin, and the offset 5 is dropped with it. This also puts the position
        // back at 0, which the 10-byte read below relies on.
        EXPECT_EQ(_lseek(fd, 5, 99), 0) << "an unknown origin counts from the start with 0";
        struct stat st;
        // Filled with a non-zero pattern so that the zero link count can only come from _fstat.
        std::memset(&st, 0xAB, sizeof(st));
        EXPECT_EQ(_fstat(fd, &st), 0);
        EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFREG));
        EXPECT_EQ(st.st_size, 10);
        EXPECT_EQ(st.st_nlink, 0u);
        EXPECT_EQ(_isatty(fd), 0);
        char buffer[16] = {};
        // The buffer holds 16 bytes but the file has 10, so the first read is short and the second
        // finds the end.
        EXPECT_EQ(_read(fd, buffer, sizeof(buffer)), 10);
        EXPECT_EQ(_read(fd, buffer, sizeof(buffer)), 0) << "the end of the file is 0, not an error";
        EXPECT_EQ(_close(fd), 0);
        return 0;
    });
}

// Closing the middle descriptor opens a gap at 1. The failed open in between must not use it up,
// so the next successful open gets 1 again. Numbering starts at 0, with nothing set aside for
// standard streams.
TEST_F(StoragePosixTest, DescriptorsAreTheLowestFree) {
    write_host("ext/f", "x");
    run_as([&] {
        int fds[3];
        for (int& fd : fds) {
            fd = _open("/ext/f", O_RDONLY, 0);
        }
        EXPECT_EQ(fds[0], 0);
        EXPECT_EQ(fds[1], 1);
        EXPECT_EQ(fds[2], 2);
        EXPECT_EQ(_close(fds[1]), 0);
        EXPECT_EQ(_open("/ext/missing", O_RDONLY, 0), -1) << "a failed open takes no descriptor";
        const int again = _open("/ext/f", O_RDONLY, 0);
        EXPECT_EQ(again, 1);
        for (int fd : {fds[0], again, fds[2]}) {
            EXPECT_EQ(_close(fd), 0);
        }
        return 0;
    });
}

TEST_F(StoragePosixTest, ReadErrorIsNotTheEndOfTheFile) {
    write_host("ext/f", "content");
    run_as([&] {
        // Opened for writing only, so the read is refused. A result of 0 would look like an empty
        // file, which is why -1 and errno are both checked.
        const int fd = _open("/ext/f", O_WRONLY, 0);
        char buffer[8];
        errno = 0;
        EXPECT_EQ(_read(fd, buffer, sizeof(buffer)), -1);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(_close(fd), 0);
        return 0;
    });
}

// The writer holds the file open until `release` is set, and the reader's open has to wait for
// that and then see the new content.
TEST_F(StoragePosixTest, OpenWaitsWhileThePathIsOpenForWriting) {
    write_host("ext/f", "old");
    std::atomic<bool> release{false};
    Worker writer([&] {
        File* file = storage_file_alloc(storage);
        EXPECT_TRUE(storage_file_open(file, "/ext/f", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_write(file, "new", 3), 3u);
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        storage_file_free(file);
        return 0;
    });
    // Seeing "new" on the host proves that the writer has the file open, so the reader cannot get
    // in ahead of it.
    ASSERT_TRUE(wait_until([&] { return read_host("ext/f") == "new"; }));
    std::string seen;
    Worker reader([&] {
        FILE* stream = storage_posix_fopen("/ext/f", "r");
        EXPECT_NE(stream, nullptr);
        if (stream != nullptr) {
            seen = read_stream(stream);
            std::fclose(stream);
        }
        return 0;
    });
    ASSERT_TRUE(wait_until([&] { return reader.blocked(); }));
    // A thread can also block for a moment during an open that is not held up, so the state alone
    // proves little. The pause gives such an open time to finish and show itself in done().
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(reader.done()) << "the open did not wait for the writer";
    // Has to come before the joins: the writer loops until it sees the flag, and the reader waits
    // for the writer.
    release = true;
    writer.join();
    reader.join();
    EXPECT_EQ(seen, "new");
}

// Two threads open and close streams at the same time, one file common to both and one of their
// own. The texts differ, so a descriptor mixed up between the threads would show as the wrong
// content.
TEST_F(StoragePosixTest, ThreadsShareTheTable) {
    write_host("ext/shared", "shared content");
    auto body = [this](const char* own, const char* text) {
        return [this, own, text] {
            for (int round = 0; round < 40; round++) {
                FILE* shared = storage_posix_fopen("/ext/shared", "rb");
                // "w+" truncates, so each round starts from an empty file.
                FILE* mine = storage_posix_fopen(own, "w+");
                EXPECT_NE(shared, nullptr);
                EXPECT_NE(mine, nullptr);
                if (shared == nullptr || mine == nullptr) {
                    return 1;
                }
                std::fputs(text, mine);
                // Writes out the buffered text and returns to the start; a stream needs such a
                // step between writing and reading.
                std::rewind(mine);
                EXPECT_EQ(read_stream(mine), text);
                EXPECT_EQ(read_stream(shared), "shared content");
                std::fclose(mine);
                std::fclose(shared);
            }
            return 0;
        };
    };
    Worker first(body("/ext/first", "one"), "tests", "First");
    Worker second(body("/ext/second", "two two"), "tests", "Second");
    EXPECT_EQ(first.join(), 0);
    EXPECT_EQ(second.join(), 0);
    run_as([] {
        // Descriptors are handed out lowest first, so 0 comes back only if the threads have
        // released it.
        EXPECT_EQ(_open("/ext/shared", O_RDONLY, 0), 0) << "a descriptor was left open";
        EXPECT_EQ(_close(0), 0);
        return 0;
    });
}

using StoragePosixDeathTest = StoragePosixTest;

TEST_F(StoragePosixDeathTest, MisuseStopsTheSystem) {
    // EXPECT_EXIT runs its statement in a child process, so the crash does not end the test run.
    // The fixture has already initialised the layer, which makes this the second call.
    EXPECT_EXIT(storage_posix_api_init(storage), ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS),
        "already initialised");
    // Nothing has opened descriptor 3. The expected message requires the descriptor to be checked
    // before the null buffer is used.
    EXPECT_EXIT(run_as([] { return _read(3, nullptr, 1); }), ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS),
        "descriptor not open");
    // A negative number, such as the result of a failed open, must be stopped by the same check.
    EXPECT_EXIT(_close(-1), ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "descriptor not open");
}

} // namespace
} // namespace storage_test
