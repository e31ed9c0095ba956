// Checksums and digests of files: CRC-32 with its progress, MD5 and SHA-256 of a 5 MiB file
// against md5sum and sha256sum, and the failures of a missing file.

#include <toolbox/crc32_calc.h>
#include <toolbox/digest.h>

#include "storage_fixture.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using toolbox::Text;

using FileChecksumTest = StorageTest;

// The first word a command prints.
std::string first_word_of(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if(pipe == nullptr) {
        return "";
    }
    char line[256] = {};
    // The result is kept until pclose has run, so the pipe is closed on both outcomes. A command
    // that prints nothing gives an empty string, which the length checks in the test then catch.
    const bool got = std::fgets(line, sizeof(line), pipe) != nullptr;
    ::pclose(pipe);
    if(!got) {
        return "";
    }
    std::string word(line);
    // md5sum and sha256sum print the digest, then spaces and the file name, so the cut at the
    // first space leaves the digest.
    return word.substr(0, word.find(' '));
}

std::string random_bytes(size_t size, uint32_t seed) {
    // The sequence of mt19937 is fixed by the C++ standard, so a size and seed give the same bytes
    // on each run.
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for(char& c : data) {
        c = static_cast<char>(random());
    }
    return data;
}

void note_progress(uint8_t percent, void* context) {
    // Kept as int so that a failed comparison prints numbers and not characters.
    static_cast<std::vector<int>*>(context)->push_back(percent);
}

TEST_F(FileChecksumTest, Crc32OfAFileWithProgress) {
    struct Case {
        size_t size;
        std::vector<int> progress;
    };
    // The expected values match a report after each full 512 bytes, rounded down: 51200 / 1300 is
    // 39 and 102400 / 1300 is 78, while the last 276 bytes bring no report. 1536 is exactly three
    // blocks and so reaches 100. An empty file reports nothing.
    const Case cases[] = {
        {1300, {39, 78}},
        {1536, {33, 66, 100}},
        {0, {}},
    };
    for(const Case& c : cases) {
        const std::string data = random_bytes(c.size, 5);
        write("/ext/crc.bin", data);
        File* file = storage_file_alloc(storage_);
        ASSERT_TRUE(storage_file_open(file, "/ext/crc.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        // Reading starts at the beginning wherever the file stands.
        storage_file_seek(file, static_cast<uint32_t>(c.size / 2), true);
        std::vector<int> progress;
        // The CRC of the same bytes in memory, started from 0, is the reference.
        EXPECT_EQ(crc32_calc_file(file, note_progress, &progress), crc32_calc_buffer(0, data.data(), data.size()))
            << c.size;
        EXPECT_EQ(progress, c.progress) << c.size;
        // The first pass has moved the position, so this one needs the return to the start again.
        // It also shows that the progress callback may be null.
        EXPECT_EQ(crc32_calc_file(file, nullptr, nullptr), crc32_calc_buffer(0, data.data(), data.size()));
        storage_file_free(file);
    }
}

TEST_F(FileChecksumTest, DigestsOfA5MiBFileMatchTheCommandLineTools) {
    write("/ext/big.bin", random_bytes(5 * 1024 * 1024, 11));
    const std::string host_path = host("/ext/big.bin");
    const std::string md5 = first_word_of("md5sum '" + host_path + "'");
    const std::string sha256 = first_word_of("sha256sum '" + host_path + "'");
    // If a tool is absent the word is empty, and the test stops here instead of comparing against
    // nothing.
    ASSERT_EQ(md5.size(), 32u);
    ASSERT_EQ(sha256.size(), 64u);

    File* file = storage_file_alloc(storage_);
    Text text;
    // Starts as a failure, so the FSE_OK expected below has to be written by the call.
    FS_Error error = FSE_INTERNAL;
    EXPECT_TRUE(md5_string_calc_file(file, "/ext/big.bin", *text, &error));
    EXPECT_EQ(text.str(), md5);
    EXPECT_EQ(error, FSE_OK);
    // The function opens and closes the file itself, which lets the same handle go straight into
    // the next calls.
    EXPECT_FALSE(storage_file_is_open(file));

    EXPECT_TRUE(sha256_string_calc_file(file, "/ext/big.bin", *text, nullptr));
    EXPECT_EQ(text.str(), sha256);

    uint8_t digest[SHA256_DIGEST_BYTES] = {};
    EXPECT_TRUE(sha256_calc_file(file, "/ext/big.bin", digest, nullptr));
    // The first two hex digits stand for the first byte, so the raw digest is compared there only;
    // the text form above is compared whole.
    EXPECT_EQ(digest[0], std::stoul(sha256.substr(0, 2), nullptr, 16));
    storage_file_free(file);
}

TEST_F(FileChecksumTest, DigestsOfSmallKnownFiles) {
    write("/ext/empty", "");
    write("/ext/abc", "abc");
    struct Case {
        const char* path;
        const char* md5;
        const char* sha256;
    };
    // These are the widely published digests of the empty message and of "abc", so this test needs
    // no outside tool.
    const Case cases[] = {
        {"/ext/empty", "d41d8cd98f00b204e9800998ecf8427e",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"/ext/abc", "900150983cd24fb0d6963f7d28e17f72",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    File* file = storage_file_alloc(storage_);
    for(const Case& c : cases) {
        Text text;
        EXPECT_TRUE(md5_string_calc_file(file, c.path, *text, nullptr));
        EXPECT_EQ(text.str(), c.md5);
        EXPECT_TRUE(sha256_string_calc_file(file, c.path, *text, nullptr));
        EXPECT_EQ(text.str(), c.sha256);
    }
    storage_file_free(file);
}

TEST_F(FileChecksumTest, AMissingFileFailsAndIsClosed) {
    File* file = storage_file_alloc(storage_);
    Text text;
    // A known text shows that a failure leaves the output string alone.
    vexo_string_set_str(*text, "unchanged");
    // Starts as FSE_OK, so the error expected below must come from the call; it is reset the same
    // way for SHA-256.
    FS_Error error = FSE_OK;
    EXPECT_FALSE(md5_string_calc_file(file, "/ext/missing", *text, &error));
    EXPECT_EQ(error, FSE_NOT_EXIST);
    EXPECT_EQ(text.str(), "unchanged");
    // A failed storage open leaves the handle marked as open until it is closed, so this holds
    // only if the function closes on its failure path too.
    EXPECT_FALSE(storage_file_is_open(file));
    uint8_t digest[SHA256_DIGEST_BYTES];
    error = FSE_OK;
    EXPECT_FALSE(sha256_calc_file(file, "/ext/missing", digest, &error));
    EXPECT_EQ(error, FSE_NOT_EXIST);
    storage_file_free(file);
}

} // namespace
