// Streams: the generic copy over a recording stream, and the file stream's seek rules, clean
// and delete-and-insert through its scratch file.

#include <toolbox/stream/file_stream.h>
#include <toolbox/stream/stream.h>
#include <toolbox/stream/stream_i.h>

#include "storage_fixture.h"

#include <core/check.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A memory stream that records the size of every read and write, and can stop reading early.
struct RecordingStream {
    // Has to stay the first member: the callbacks receive a pointer to it and cast that back to
    // the whole RecordingStream.
    Stream base;
    std::string data;
    size_t position = 0;
    // Bytes that can still be read before reads come back short. The default sets no practical
    // limit.
    size_t readable = SIZE_MAX;
    std::vector<size_t> reads;
    std::vector<size_t> writes;
};

RecordingStream* recording(Stream* stream) {
    return reinterpret_cast<RecordingStream*>(stream);
}

// The callbacks capture nothing, so all state sits in the stream they are given. The free entry is
// empty because the tests keep these streams as local variables.
const StreamVTable kRecordingTable = {
    .free = [](Stream*) {},
    .eof = [](Stream* s) { return recording(s)->position >= recording(s)->data.size(); },
    .clean = [](Stream* s) { recording(s)->data.clear(), recording(s)->position = 0; },
    .seek =
        [](Stream* s, int32_t offset, StreamOffset from) {
            RecordingStream* r = recording(s);
            const int64_t base = from == StreamOffsetFromStart ? 0
                               : from == StreamOffsetFromEnd   ? static_cast<int64_t>(r->data.size())
                                                               : static_cast<int64_t>(r->position);
            // A target outside the data is clamped and still reported as success: with 6 bytes,
            // offset 9 from the start lands on 6. The position therefore stays within 0 to the
            // size, which the subtractions in write and read depend on.
            r->position = static_cast<size_t>(std::clamp<int64_t>(base + offset, 0, r->data.size()));
            return true;
        },
    .tell = [](Stream* s) { return recording(s)->position; },
    .size = [](Stream* s) { return recording(s)->data.size(); },
    .write =
        [](Stream* s, const uint8_t* data, size_t size) {
            RecordingStream* r = recording(s);
            r->writes.push_back(size);
            // Overwrites what lies under the position and appends the rest. Writing 4 bytes at
            // position 4 of 6 replaces 2 and grows the data to 8.
            r->data.replace(r->position, std::min(size, r->data.size() - r->position),
                            reinterpret_cast<const char*>(data), size);
            r->position += size;
            return size;
        },
    .read =
        [](Stream* s, uint8_t* data, size_t size) {
            RecordingStream* r = recording(s);
            r->reads.push_back(size);
            // The smallest of the request, the data left and the remaining read allowance decides,
            // so a read can be short before the end of the data.
            const size_t n = std::min({size, r->data.size() - r->position, r->readable});
            std::memcpy(data, r->data.data() + r->position, n);
            r->position += n;
            r->readable -= std::min(r->readable, n);
            return n;
        },
    .delete_and_insert = [](Stream*, size_t, StreamWriteCB, const void*) { return false; },
};

TEST(StreamCopy, ChunksOfAtMost512Bytes) {
    RecordingStream from{{&kRecordingTable}, std::string(1300, 'x')};
    RecordingStream to{{&kRecordingTable}};
    EXPECT_EQ(stream_copy(&from.base, &to.base, 1300), 1300u);
    // 1300 bytes split into 512 + 512 + 276; the last chunk asks only for what is left, not for a
    // full 512.
    EXPECT_EQ(from.reads, (std::vector<size_t>{512, 512, 276}));
    EXPECT_EQ(to.writes, (std::vector<size_t>{512, 512, 276}));
    EXPECT_EQ(to.data, from.data);
}

TEST(StreamCopy, StopsAtAShortChunkAndCountsOnlyWholeChunks) {
    RecordingStream from{{&kRecordingTable}, std::string(1300, 'x')};
    // The first chunk takes 512 of the 700 readable bytes, the second gets only 188. That short
    // read ends the copy after two reads, and its 188 bytes are not part of the returned count.
    from.readable = 700;
    RecordingStream to{{&kRecordingTable}};
    EXPECT_EQ(stream_copy(&from.base, &to.base, 1300), 512u);
    EXPECT_EQ(from.reads.size(), 2u);
}

TEST(StreamCopy, FullCopyRewindsBothStreams) {
    RecordingStream from{{&kRecordingTable}, "abcdef"};
    // Both streams start away from 0. Without the rewind only "ef" would be copied, and it would
    // land behind the 9. The expected result also shows that the target is not shortened: six
    // bytes replace "123456" and "789" stays.
    from.position = 4;
    RecordingStream to{{&kRecordingTable}, "123456789"};
    to.position = 9;
    EXPECT_EQ(stream_copy_full(&from.base, &to.base), 6u);
    EXPECT_EQ(to.data, "abcdef789");
}

class FileStreamTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        stream_ = file_stream_alloc(storage_);
    }
    void TearDown() override {
        // The stream goes before the base teardown, which counts open handles and then frees the
        // storage the stream was allocated on.
        stream_free(stream_);
        StorageTest::TearDown();
    }

    void open_with(const std::string& content) {
        // The file has to be written first, because the open mode below accepts only an existing
        // one.
        write("/ext/file.txt", content);
        ASSERT_TRUE(file_stream_open(stream_, "/ext/file.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
    }

    // Scratch files left on the card.
    std::vector<std::string> scratch_files() {
        std::vector<std::string> found;
        for(const std::string& entry : tree("/ext")) {
            // Searching back from position 0 can match only there, so this is a prefix test.
            if(entry.rfind(".scratch", 0) == 0) {
                found.push_back(entry);
            }
        }
        return found;
    }

    Stream* stream_ = nullptr;
};

TEST_F(FileStreamTest, SeekTable) {
    // The stream stands at start before the seek and must stand at position after it, even when
    // the seek fails. On the 6-byte file a target out of range is clamped to the nearer end and
    // reported as false: 3 - 4 = -1 ends at 0, and 3 + 4 = 7 ends at 6. Landing exactly on 6 is
    // still a success.
    struct Case {
        size_t start;
        int32_t offset;
        StreamOffset from;
        bool ok;
        size_t position;
    };
    const Case cases[] = {
        {0, 3, StreamOffsetFromStart, true, 3},
        {0, 6, StreamOffsetFromStart, true, 6},
        {2, -1, StreamOffsetFromStart, false, 0},
        {0, -2, StreamOffsetFromEnd, true, 4},
        {0, 5, StreamOffsetFromEnd, false, 6},
        {3, 2, StreamOffsetFromCurrent, true, 5},
        {3, -3, StreamOffsetFromCurrent, true, 0},
        {3, -4, StreamOffsetFromCurrent, false, 0},
        {3, 4, StreamOffsetFromCurrent, false, 6},
        // An unknown origin behaves as a target before the start.
        {3, 1, static_cast<StreamOffset>(3), false, 0},
    };
    open_with("abcdef");
    for(const Case& c : cases) {
        // Sets the position anew, so a case does not depend on where the one before ended.
        ASSERT_TRUE(stream_seek(stream_, static_cast<int32_t>(c.start), StreamOffsetFromStart));
        EXPECT_EQ(stream_seek(stream_, c.offset, c.from), c.ok) << c.start << " " << c.offset << " " << c.from;
        EXPECT_EQ(stream_tell(stream_), c.position) << c.start << " " << c.offset << " " << c.from;
    }
}

TEST_F(FileStreamTest, ReadWriteEofAndClean) {
    open_with("abc");
    uint8_t buffer[8] = {};
    // Asks for 8 bytes and gets the 3 there are, which leaves the position at the end, so the
    // write below extends the file to 5.
    EXPECT_EQ(stream_read(stream_, buffer, sizeof(buffer)), 3u);
    EXPECT_TRUE(stream_eof(stream_));
    EXPECT_EQ(stream_write(stream_, reinterpret_cast<const uint8_t*>("de"), 2), 2u);
    EXPECT_EQ(stream_size(stream_), 5u);
    stream_clean(stream_);
    EXPECT_EQ(stream_size(stream_), 0u);
    EXPECT_EQ(stream_tell(stream_), 0u);
    EXPECT_EQ(file_stream_get_error(stream_), FSE_OK);
}

TEST_F(FileStreamTest, OpenFailureIsReported) {
    EXPECT_FALSE(file_stream_open(stream_, "/ext/missing", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_EQ(file_stream_get_error(stream_), FSE_NOT_EXIST);
}

// Insert callback whose context is the text itself. An empty text writes 0 of 0 bytes and so
// counts as success.
bool write_text(Stream* stream, const void* context) {
    const char* text = static_cast<const char*>(context);
    const size_t length = std::strlen(text);
    return stream_write(stream, reinterpret_cast<const uint8_t*>(text), length) == length;
}

// Writes before it returns false, so the test using it shows that bytes already produced are
// dropped as well.
bool refuse(Stream* stream, const void*) {
    stream_write(stream, reinterpret_cast<const uint8_t*>("junk"), 4);
    return false;
}

TEST_F(FileStreamTest, DeleteAndInsertTable) {
    // The new position is the old one plus the length of the insert, whatever was deleted: 3 + 3 =
    // 6 in the first case. An empty insert still passes a callback, one that writes nothing, while
    // nullptr passes none.
    struct Case {
        const char* content;
        size_t position;
        size_t delete_size;
        const char* insert; // nullptr: no callback
        const char* result;
        size_t new_position;
    };
    const Case cases[] = {
        {"abcdef", 3, 2, "XYZ", "abcXYZf", 6},
        {"abcdef", 3, 100, "XY", "abcXY", 5}, // only to the end is deleted
        {"abcdef", 3, 2, nullptr, "abcf", 3},
        {"abcdef", 0, 0, "__", "__abcdef", 2},
        {"abcdef", 6, 3, "gh", "abcdefgh", 8},
        {"abcdef", 1, 5, "", "a", 1},
        {"", 0, 4, "new", "new", 3},
    };
    for(const Case& c : cases) {
        open_with(c.content);
        ASSERT_TRUE(stream_seek(stream_, static_cast<int32_t>(c.position), StreamOffsetFromStart));
        EXPECT_TRUE(stream_delete_and_insert(stream_, c.delete_size, c.insert ? write_text : nullptr, c.insert))
            << c.content << " @" << c.position;
        EXPECT_EQ(stream_tell(stream_), c.new_position) << c.content << " @" << c.position;
        // Freeing the stream ends its use of the file before the content is compared. The member
        // gets a new stream at once, because the next case opens it and TearDown frees it.
        stream_free(stream_);
        stream_ = file_stream_alloc(storage_);
        EXPECT_EQ(read("/ext/file.txt"), c.result) << c.content << " @" << c.position;
        EXPECT_EQ(scratch_files(), std::vector<std::string>{});
    }
}

TEST_F(FileStreamTest, ARefusingCallbackLeavesTheFileAlone) {
    open_with("abcdef");
    ASSERT_TRUE(stream_seek(stream_, 3, StreamOffsetFromStart));
    // The callback has written "junk" by the time it refuses; neither that nor the deletion of 2
    // bytes may show in the file.
    EXPECT_FALSE(stream_delete_and_insert(stream_, 2, refuse, nullptr));
    EXPECT_EQ(read("/ext/file.txt"), "abcdef");
    EXPECT_EQ(scratch_files(), std::vector<std::string>{});
}

TEST_F(FileStreamTest, AFullCardFailsAndLeavesNoScratchFile) {
    open_with(std::string(2000, 'a'));
    ASSERT_TRUE(stream_seek(stream_, 1000, StreamOffsetFromStart));
    // Set after the layout, so it limits only what the call below writes. The result would be 2000
    // bytes long (one deleted, one inserted), more than the 1500 allowed.
    fake_storage_set_write_budget(storage_, 1500);
    EXPECT_FALSE(stream_delete_and_insert(stream_, 1, write_text, "b"));
    EXPECT_EQ(scratch_files(), std::vector<std::string>{});
}

TEST_F(FileStreamTest, AnExistingScratchNameIsLeftAlone) {
    // Occupies a scratch name beforehand. The edit has to succeed all the same, without
    // overwriting or removing this file.
    write("/ext/.scratch.pad", "someone else's");
    open_with("abcdef");
    ASSERT_TRUE(stream_seek(stream_, 3, StreamOffsetFromStart));
    EXPECT_TRUE(stream_delete_and_insert(stream_, 2, write_text, "XYZ"));
    EXPECT_EQ(read("/ext/.scratch.pad"), "someone else's");
    EXPECT_EQ(scratch_files(), std::vector<std::string>{".scratch.pad"});
}

TEST_F(FileStreamTest, FileCallsOnAnotherStreamAreChecks) {
    // In this style the child process runs the test binary anew up to the death statement instead
    // of only forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto crashed = ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS);
    // A valid stream, but with a table that is not the file stream's, so the file-only call has to
    // stop on it.
    RecordingStream other{{&kRecordingTable}};
    EXPECT_EXIT(file_stream_open(&other.base, "/ext/a", FSAM_READ, FSOM_OPEN_EXISTING), crashed,
                "vexo_check failed");
    EXPECT_EXIT(stream_tell(nullptr), crashed, "vexo_check failed");
}

} // namespace
