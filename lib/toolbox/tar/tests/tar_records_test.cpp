// The record layer over a byte string: names across the ustar prefix split, GNU tar's long-name
// records, POSIX extended headers, checksums, truncation, and the rule that it only ever moves
// forward.

#include "internal/tar_records.h"
#include "tar_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using tar_records::Status;

// An archive held in memory, standing behind the four callbacks that the record layer calls.
// Reads, writes and seeks share the single `pos`, as they would on a file. The two flags outlive a
// reopening through the fixture's `open`, which resets just the bytes and the position.
struct MemoryStream {
    std::string bytes;
    size_t pos = 0;
    // A decompressor's limit: only back to 0, else forward.
    bool forward_only = false;
    bool went_back = false;
};

// All or nothing: a request that runs past the end copies nothing and leaves `pos` alone. Asking
// for 512 bytes at the start of a 300-byte string gives ReadFail, not 300 bytes, which is how the
// cut archives below show their damage.
int32_t mem_read(void* stream, void* data, uint32_t size) {
    auto* mem = static_cast<MemoryStream*>(stream);
    if(mem->pos + size > mem->bytes.size()) {
        return static_cast<int32_t>(Status::ReadFail);
    }
    std::memcpy(data, mem->bytes.data() + mem->pos, size);
    mem->pos += size;
    return static_cast<int32_t>(size);
}

int32_t mem_write(void* stream, const void* data, uint32_t size) {
    auto* mem = static_cast<MemoryStream*>(stream);
    // Overwrites what exists from `pos` on and appends the rest. With 10 bytes held and `pos` at
    // 8, writing 4 replaces the last 2 and the string grows to 12; at the end the replaced count
    // is 0 and this is a plain append. `pos` must not lie beyond the end, or the subtraction wraps
    // and `replace` throws.
    mem->bytes.replace(mem->pos, std::min<size_t>(size, mem->bytes.size() - mem->pos),
                       static_cast<const char*>(data), size);
    mem->pos += size;
    return static_cast<int32_t>(size);
}

int32_t mem_seek(void* stream, uint64_t offset) {
    auto* mem = static_cast<MemoryStream*>(stream);
    // A step back is noted rather than refused, so a test finishes its run and checks the flag
    // afterwards. Offset 0 is exempt because a decompressor can start over. The comparison has to
    // come before `pos` is overwritten.
    if(mem->forward_only && offset != 0 && offset < mem->pos) {
        mem->went_back = true;
    }
    // The offset is not checked against the size: a seek past the end succeeds and the next read
    // of any bytes fails instead.
    mem->pos = offset;
    return 0;
}

int32_t mem_close(void*) {
    return 0;
}

constexpr tar_records::StreamOps kMemOps = {mem_read, mem_write, mem_seek, mem_close};

// Runs the record layer on `mem_`. A test either writes entries, finalizes, rewinds and reads them
// back, or opens bytes prepared by the tar builder. `records_` has no usable state until `open`
// has run.
class RecordsTest : public ::testing::Test {
protected:
    // Can be called again within a test, so that each case of a table starts at position 0 with
    // its own bytes. Without an argument the archive is empty, ready for writing.
    void open(std::string bytes = {}) {
        mem_.bytes = std::move(bytes);
        mem_.pos = 0;
        tar_records::open(&records_, &kMemOps, &mem_);
    }

    // Takes an entry through the order the layer expects: a header declaring the size, exactly
    // that much data, then the finish that pads the block. The first failure ends it and is
    // returned, so a refused name is not followed by data.
    Status add_file(const std::string& name, const std::string& data) {
        Status status = tar_records::write_header(&records_, name.c_str(), data.size(), tar_records::kTypeFile);
        if(status == Status::Ok) {
            status = tar_records::write_data(&records_, data.data(), static_cast<uint32_t>(data.size()));
        }
        return status == Status::Ok ? tar_records::finish_entry(&records_) : status;
    }

    // Reads what is left of the entry whose header was read last, taking the length from
    // `remaining`. It therefore has to run before the next `read_header`. For an entry without
    // data it asks for 0 bytes, which must succeed too.
    std::string data_of_current() {
        std::string data(records_.remaining, '\0');
        EXPECT_EQ(tar_records::read_data(&records_, data.data(), static_cast<uint32_t>(data.size())), Status::Ok);
        return data;
    }

    MemoryStream mem_;
    tar_records::Records records_;
    tar_records::Header header_{};
};

// A header block has 100 bytes for the name and 155 for the prefix, and a longer name can be split
// only at a slash, which is not stored. The longest accepted case is thus 155 + 1 + 100 = 256
// bytes, while 101 bytes without a slash are refused.
TEST_F(RecordsTest, NamesRoundTripWholeOrAreRefused) {
    const std::string dir155(155, 'd');
    // The names with two slashes check the choice of the split. For 60/40/80 only the last slash
    // works: 101 bytes go before it and 80 after, whereas the first would leave 121 for the name
    // field. For 120/40/80 the last slash leaves 161 bytes for the prefix and the first leaves 121
    // for the name, so it is refused although its 242 bytes are fewer than the longest accepted
    // name has.
    struct Case {
        std::string name;
        Status expected;
    } cases[] = {
        {"a.txt", Status::Ok},
        {std::string(100, 'n'), Status::Ok},
        {"dir/" + std::string(100, 'n'), Status::Ok},
        {dir155 + "/" + std::string(99, 'f'), Status::Ok},
        {dir155 + "/" + std::string(100, 'f'), Status::Ok},
        {std::string(60, 'p') + "/" + std::string(40, 'q') + "/" + std::string(80, 'r'), Status::Ok},
        {std::string(120, 'p') + "/" + std::string(40, 'q') + "/" + std::string(80, 'r'), Status::NameTooLong},
        {std::string(101, 'n'), Status::NameTooLong},
        {"dir/" + std::string(101, 'n'), Status::NameTooLong},
        {std::string(156, 'd') + "/f", Status::NameTooLong},
        {dir155 + "/" + std::string(101, 'f'), Status::NameTooLong},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        open();
        ASSERT_EQ(add_file(c.name, "body"), c.expected);
        if(c.expected != Status::Ok) {
            EXPECT_TRUE(mem_.bytes.empty()) << "a refused name must leave nothing behind";
            continue;
        }
        ASSERT_EQ(tar_records::finalize(&records_), Status::Ok);
        ASSERT_EQ(tar_records::rewind(&records_), Status::Ok);
        ASSERT_EQ(tar_records::read_header(&records_, &header_), Status::Ok);
        EXPECT_EQ(std::string(header_.name), c.name);
        EXPECT_EQ(data_of_current(), "body");
        // The entry's data has been read in full, so the next header position is the zero block
        // that `finalize` wrote.
        EXPECT_EQ(tar_records::read_header(&records_, &header_), Status::NullRecord);
    }
}

TEST_F(RecordsTest, DirectoriesGetTheirSlashAndFitTheSameLimit) {
    open();
    ASSERT_EQ(tar_records::write_header(&records_, "a/b", 0, tar_records::kTypeDirectory), Status::Ok);
    ASSERT_EQ(tar_records::finish_entry(&records_), Status::Ok);
    // With its slash this name would take 101 bytes and offer no place to split, so it is stored
    // bare; the type alone then marks it as a directory.
    const std::string hundred(100, 'h');
    ASSERT_EQ(tar_records::write_header(&records_, hundred.c_str(), 0, tar_records::kTypeDirectory), Status::Ok)
        << "the slash is left out where it does not fit";
    ASSERT_EQ(tar_records::finish_entry(&records_), Status::Ok);
    EXPECT_EQ(tar_records::write_header(&records_, std::string(256, 'd').c_str(), 0, tar_records::kTypeDirectory),
              Status::NameTooLong);
    // The refused 256-byte name above has left no entry open, so the archive can still be finished
    // and read.
    ASSERT_EQ(tar_records::finalize(&records_), Status::Ok);
    ASSERT_EQ(tar_records::rewind(&records_), Status::Ok);
    ASSERT_EQ(tar_records::read_header(&records_, &header_), Status::Ok);
    EXPECT_STREQ(header_.name, "a/b/");
    EXPECT_EQ(header_.type, tar_records::kTypeDirectory);
    EXPECT_EQ(header_.mode, 0755u);
    ASSERT_EQ(tar_records::read_header(&records_, &header_), Status::Ok);
    EXPECT_EQ(std::string(header_.name), hundred);
}

// The declared size is a contract for the writer. A refused call changes nothing: after the
// Overflow all 3 bytes are still owed, and after the failed finish and the failed header "g" the
// entry stays open for its last byte.
TEST_F(RecordsTest, DataMustMatchTheDeclaredSize) {
    open();
    ASSERT_EQ(tar_records::write_header(&records_, "f", 3, tar_records::kTypeFile), Status::Ok);
    EXPECT_EQ(tar_records::write_data(&records_, "abcd", 4), Status::Overflow);
    ASSERT_EQ(tar_records::write_data(&records_, "ab", 2), Status::Ok);
    EXPECT_EQ(tar_records::finish_entry(&records_), Status::Failure) << "one byte is still owed";
    EXPECT_EQ(tar_records::write_header(&records_, "g", 0, tar_records::kTypeFile), Status::Failure);
    ASSERT_EQ(tar_records::write_data(&records_, "c", 1), Status::Ok);
    EXPECT_EQ(tar_records::finish_entry(&records_), Status::Ok);
    // 512 bytes of header plus 3 bytes of data padded to 512. No end blocks are counted because
    // the archive is not finalized here.
    EXPECT_EQ(mem_.bytes.size(), 1024u) << "header and one padded data block";
}

TEST_F(RecordsTest, ReadsWhatRealTarsWrite) {
    const std::string long_name = std::string(150, 'l') + "/" + std::string(150, 'm');
    // The long name travels as the data of an entry of its own: 150 + 1 + 150 = 301 bytes and a
    // closing NUL. The reader consumes that entry silently, so six entries go in and five come
    // out.
    TarEntry long_record{"././@LongLink", 'L', long_name + '\0'};
    long_record.gnu_magic = true;
    // The real entry's own header holds just the first 100 bytes of the name; the record before it
    // must win.
    TarEntry after_long{long_name.substr(0, 100), '0', "long"};
    after_long.gnu_magic = true;
    // Old tars mark a regular file with a NUL type, which the reader reports as '0'.
    TarEntry old_style{"old", '\0', "v7"};
    TarEntry prefixed{"name.txt", '0', "p"};
    prefixed.prefix = "some/prefix";
    // GNU headers use the prefix area for other fields, so joining it to the name under that magic
    // would give a wrong path.
    TarEntry gnu_prefix_ignored{"gnu.txt", '0', "g"};
    gnu_prefix_ignored.gnu_magic = true;
    gnu_prefix_ignored.prefix = "not a name";
    TarEntry link{"ln", '2', "", "target"};
    open(tar_build({long_record, after_long, old_style, prefixed, gnu_prefix_ignored, link}));

    struct Expect {
        std::string name;
        char type;
        std::string data;
    } expected[] = {
        {long_name, '0', "long"},
        {"old", '0', "v7"},
        {"some/prefix/name.txt", '0', "p"},
        {"gnu.txt", '0', "g"},
        {"ln", '2', ""},
    };
    for(const Expect& e : expected) {
        ASSERT_EQ(tar_records::read_header(&records_, &header_), Status::Ok) << e.name;
        EXPECT_EQ(std::string(header_.name), e.name);
        EXPECT_EQ(header_.type, e.type);
        EXPECT_EQ(data_of_current(), e.data);
    }
    // `header_` still holds the last entry of the loop, the link, so this has to come before the
    // next read.
    EXPECT_STREQ(header_.linkname, "target");
    EXPECT_EQ(tar_records::read_header(&records_, &header_), Status::NullRecord);
    EXPECT_EQ(tar_records::read_header(&records_, &header_), Status::NullRecord) << "the end stays the end";
}

TEST_F(RecordsTest, DamagedOrCutArchivesFail) {
    const std::string good = tar_build({{"a.txt", '0', std::string(700, 'x')}});
    std::string bad_sum = good;
    // The block now sums to one more than its stored checksum.
    bad_sum[0] = 'b';
    std::string bad_size = good;
    // Offset 124 is the start of the size field, and 9 is no octal digit. The checksum is made
    // valid again so that the size itself is what gets refused.
    bad_size[124] = '9';
    tar_restamp(bad_size);
    std::string signed_sum = tar_build({{"\xe9t\xe9.txt", '0', "s"}});
    {
        // Some old tars summed the block as signed chars. The byte e9 then counts as -23 instead
        // of 233, so the two in this name make the sum 512 lower than the usual one. The reader
        // has to accept either.
        long sum = 0;
        std::string block = signed_sum.substr(0, 512);
        // The checksum field counts as eight spaces in its own sum.
        block.replace(148, 8, 8, ' ');
        for(char c : block) {
            sum += static_cast<signed char>(c);
        }
        signed_sum.replace(0, 512, tar_header({"\xe9t\xe9.txt", '0', "s"}, sum));
    }
    TarEntry too_long{"././@LongLink", 'L', std::string(1100, 'x')};

    struct Case {
        const char* what;
        std::string bytes;
        Status header;
        // Looked at only where the header is read successfully; in the other cases the value has
        // no effect.
        Status data;
    } cases[] = {
        {"intact", good, Status::Ok, Status::Ok},
        {"name changed after the checksum", bad_sum, Status::BadChecksum, Status::Ok},
        {"size not octal", bad_size, Status::BadHeader, Status::Ok},
        {"signed checksum of old tars", signed_sum, Status::Ok, Status::Ok},
        {"cut inside the header", good.substr(0, 300), Status::ReadFail, Status::Ok},
        {"cut inside the data", good.substr(0, 512 + 600), Status::Ok, Status::ReadFail},
        {"long name beyond the limit", tar_build({too_long}), Status::NameTooLong, Status::Ok},
    };
    for(Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.bytes);
        ASSERT_EQ(tar_records::read_header(&records_, &header_), c.header);
        if(c.header == Status::Ok) {
            std::string data(records_.remaining, '\0');
            EXPECT_EQ(tar_records::read_data(&records_, data.data(), static_cast<uint32_t>(data.size())), c.data);
        }
    }
}

TEST_F(RecordsTest, SkipsUnreadDataForwardAndRewindsToTheStart) {
    open(tar_build({{"one", '0', std::string(1500, '1')}, {"two", '0', "2"}, {"three", '0', std::string(513, '3')}}));
    // Set after `open`, which leaves the flags alone. From here on the skipping of unread data is
    // watched for any step back other than to 0.
    mem_.forward_only = true;
    for(int pass = 0; pass < 2; pass++) {
        ASSERT_EQ(tar_records::read_header(&records_, &header_), Status::Ok);
        // Stops in the middle of a block: of "one" 1490 bytes are still unread, followed by 36
        // bytes of padding up to the next header.
        char part[10];
        ASSERT_EQ(tar_records::read_data(&records_, part, sizeof(part)), Status::Ok);
        ASSERT_EQ(tar_records::read_header(&records_, &header_), Status::Ok);
        EXPECT_STREQ(header_.name, "two");
        ASSERT_EQ(tar_records::read_header(&records_, &header_), Status::Ok);
        // One byte more than the 513 of "three". The refused read must not disturb the skip to the
        // end of the archive that follows.
        char too_much[514];
        EXPECT_EQ(tar_records::read_data(&records_, too_much, sizeof(too_much)), Status::Overflow);
        EXPECT_EQ(tar_records::read_header(&records_, &header_), Status::NullRecord);
        ASSERT_EQ(tar_records::rewind(&records_), Status::Ok);
    }
    EXPECT_FALSE(mem_.went_back);
}

// What Python's tarfile and GNU tar --format=posix write: an extended header before an entry
// whose own header holds a cut or mangled name; global headers for every entry after them.
TEST_F(RecordsTest, ExtendedHeadersGiveEntriesTheirNamesAndSizes) {
    const std::string long_name = std::string(40, 'd') + "/" + std::string(99, 'n');
    const std::string utf8_name = "caf\xc3\xa9/\xe5\x90\x8d\xe5\x89\x8d.txt";
    TarEntry sized{"sized", '0', "12345"};
    // Built apart from the others so that its offsets are known: one block for the extended header
    // and one for its records, which puts the header of "sized" at 1024.
    std::string sized_tar = tar_build({pax_entry(pax_record("size", "5")), sized});
    // The header block says 0 bytes; the extended header's size holds.
    sized_tar.replace(512 * 2 + 124, 12, std::string("00000000000\0", 12));
    tar_restamp(sized_tar, 512 * 2);
    // The first part is built with 0 end blocks, since a zero block there would end the reading
    // before `sized_tar`.
    open(tar_build({
             pax_entry(pax_record("path", long_name) + pax_record("mtime", "1700000000.5")),
             {long_name.substr(0, 100), '0', "long"},
             pax_entry(pax_record("path", utf8_name)),
             {"caf?/??.txt", '0', "utf"},
             pax_entry(pax_record("linkpath", std::string(120, 't')) + pax_record("path", "link")),
             {"cut", '2', "", "cut"},
             pax_entry(pax_record("comment", "applies to all") + pax_record("linkpath", "everywhere"), 'g'),
             {"plain", '0', "p"},
             pax_entry(pax_record("linkpath", "")),
             {"taken back", '2', "", "own"},
         },
                   0)
         + sized_tar);

    // A path of 140 bytes comes back whole, but the linkpath of 120 is cut to 100. The names given
    // by 'x' headers do not leak into later entries, while the 'g' linkpath reaches everything
    // behind it.
    struct Expect {
        std::string name;
        std::string link;
        std::string data;
    } expected[] = {
        {long_name, "", "long"},
        {utf8_name, "", "utf"},
        {"link", std::string(100, 't'), ""},
        {"plain", "everywhere", "p"},
        {"taken back", "everywhere", ""},
        {"sized", "everywhere", "12345"},
    };
    for(const Expect& e : expected) {
        ASSERT_EQ(tar_records::read_header(&records_, &header_), Status::Ok) << e.name;
        EXPECT_EQ(std::string(header_.name), e.name);
        EXPECT_EQ(std::string(header_.linkname), e.link) << e.name;
        EXPECT_EQ(data_of_current(), e.data) << e.name;
    }
    EXPECT_EQ(tar_records::read_header(&records_, &header_), Status::NullRecord);
    ASSERT_EQ(tar_records::rewind(&records_), Status::Ok);
    ASSERT_EQ(tar_records::read_header(&records_, &header_), Status::Ok);
    EXPECT_STREQ(header_.linkname, "") << "a rewind forgets the global headers";
}

TEST_F(RecordsTest, MalformedOrOversizedExtendedHeadersFail) {
    // The valid record is "9 path=p\n", 9 bytes with its own length digit. The cases without '='
    // and without a line end also keep 9 bytes, so that the length is right and the one missing
    // character is what fails.
    const std::string path = pax_record("path", "p");
    struct Case {
        const char* what;
        std::string records;
        Status status;
    } cases[] = {
        {"a record longer than the header", "90 path=p\n", Status::BadHeader},
        {"a record shorter than its text", "5 path=p\n", Status::BadHeader},
        {"no length", " path=p\n", Status::BadHeader},
        {"a length that is not a number", "1x path=p\n", Status::BadHeader},
        {"no '='", "9 pathp\n\n", Status::BadHeader},
        {"no line end", path.substr(0, path.size() - 1) + " ", Status::BadHeader},
        {"a size that is not a number", pax_record("size", "12a"), Status::BadHeader},
        {"a NUL inside the path", pax_record("path", std::string("a\0b", 3)), Status::BadHeader},
        {"a path beyond the name limit", pax_record("path", std::string(1100, 'x')), Status::NameTooLong},
        {"a header beyond 64 KiB", pax_record("comment", std::string(70000, 'c')), Status::ExtendedHeaderTooLong},
        {"a record length beyond 64 KiB", "99999999 comment=c\n", Status::BadHeader},
        {"cut after the length", "12", Status::BadHeader},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A sound entry follows, so the failure has to come from the extended header, and it is
        // reported instead of the entry being returned under its own name.
        open(tar_build({pax_entry(c.records), {"entry", '0', "e"}}));
        EXPECT_EQ(tar_records::read_header(&records_, &header_), c.status);
    }
}

} // namespace
