// Archives on a stand-in card: which files open and as what, what unpacking writes and refuses
// to write, and what archiving produces.

#include "heatshrink_encoder.h"
#include "log_capture.h"
#include "storage_fixture.h"
#include "tar_builder.h"

#include <toolbox/tar/tar_archive.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

namespace {

// The archive lies beside the destination, not in it, so a listing of /ext can show whether an
// unpack wrote anywhere else.
constexpr const char* kArchive = "/ext/archive";
constexpr const char* kDestination = "/ext/out";

// Window 9 and look-ahead 4 end up in bytes 5 and 6 of the file, behind the four magic bytes and
// the version.
std::string heatshrink_of(const std::string& tar) {
    return text_of(heatshrink_archive(bytes_of(tar), 9, 4));
}

// Gives each test an archive handle on the fixture's storage. Tests that loop over cases free and
// replace archive_ themselves, so it must hold a handle that can be freed whenever a test ends.
class TarArchiveTest : public StorageTest {
protected:
    void SetUp() override {
        // The base goes first because the archive is allocated on its storage_; TearDown runs in
        // the opposite order for the same reason.
        StorageTest::SetUp();
        archive_ = tar_archive_alloc(storage_);
    }
    void TearDown() override {
        tar_archive_free(archive_);
        StorageTest::TearDown();
    }

    // Puts `bytes` at kArchive and opens it.
    bool open(const std::string& bytes, TarOpenMode mode = TarOpenModeReadAuto) {
        write(kArchive, bytes);
        return tar_archive_open(archive_, kArchive, mode);
    }

    // Lists the names in an archive in stored order, through a second handle, so archive_ is left
    // alone. The unpack is only there to drive the walk: the callback notes each name and returns
    // false, which skips the entry.
    std::vector<std::string> entries_of(const std::string& path) {
        TarArchive* reader = tar_archive_alloc(storage_);
        EXPECT_TRUE(tar_archive_open(reader, path.c_str(), TarOpenModeReadAuto));
        std::vector<std::string> names;
        // The lambda captures nothing, so it can be passed as a plain function pointer; the list
        // travels through the context argument instead.
        tar_archive_set_file_callback(reader, [](const char* name, bool, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(name);
            return false;
        }, &names);
        tar_archive_unpack_to(reader, kDestination, nullptr);
        tar_archive_free(reader);
        return names;
    }

    TarArchive* archive_ = nullptr;
    // As a member it exists before SetUp and outlives TearDown, so messages from allocating and
    // freeing the archive are captured too.
    LogCapture log_;
};

const std::string kPlainTar = tar_build({{"a.txt", '0', "alpha"}});

TEST_F(TarArchiveTest, DetectsTheFormatAndRefusesWhatItCannotRead) {
    // The builder writes "ustar", two blanks and a NUL for this entry, where a POSIX header has
    // "ustar", a NUL and "00". Automatic detection does not recognise it and falls back to reading
    // a tar.
    TarEntry gnu_entry{"a.txt", '0', "alpha"};
    gnu_entry.gnu_magic = true;
    // Overwrites only the two size bytes of the header; the stream behind them stays encoded for 9
    // and 4. That is enough because the cases built with it must be refused on the header alone.
    auto heatshrink_with = [](uint8_t window, uint8_t lookahead) {
        std::string file = heatshrink_of(kPlainTar);
        file[5] = static_cast<char>(window);
        file[6] = static_cast<char>(lookahead);
        return file;
    };
    // One file, the mode it is opened in and the outcome. The short-header case holds six bytes,
    // one fewer than magic, version, window and look-ahead need, so it has to fail although its
    // magic matches.
    struct Case {
        const char* what;
        std::string bytes;
        TarOpenMode mode;
        bool opens;
        const char* log;
    } cases[] = {
        {"heatshrink", heatshrink_of(kPlainTar), TarOpenModeReadAuto, true, "Heatshrink detected"},
        {"gzip", gzip_of(kPlainTar), TarOpenModeReadAuto, true, "Gzip detected"},
        {"ustar", kPlainTar, TarOpenModeReadAuto, true, "Tarball detected"},
        {"older GNU magic", tar_build({gnu_entry}), TarOpenModeReadAuto, true,
         "File format cannot be recognized, assuming TAR"},
        {"gzip named", gzip_of(kPlainTar), TarOpenModeReadGzip, true, ""},
        {"heatshrink named", heatshrink_of(kPlainTar), TarOpenModeReadHeatshrink, true, ""},
        {"plain named", kPlainTar, TarOpenModeRead, true, ""},
        {"heatshrink mode, other magic", kPlainTar, TarOpenModeReadHeatshrink, false, ""},
        {"heatshrink mode, short header", "HSDS\x01\x08", TarOpenModeReadHeatshrink, false, ""},
        {"window 3", heatshrink_with(3, 2), TarOpenModeReadAuto, false, "out of range"},
        {"window 16", heatshrink_with(16, 4), TarOpenModeReadAuto, false, "out of range"},
        {"window 255", heatshrink_with(255, 8), TarOpenModeReadHeatshrink, false, "out of range"},
        {"look-ahead 2", heatshrink_with(8, 2), TarOpenModeReadAuto, false, "out of range"},
        {"look-ahead equal to the window", heatshrink_with(8, 8), TarOpenModeReadAuto, false, "out of range"},
        {"unknown mode", kPlainTar, static_cast<TarOpenMode>('z'), false, ""},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a message left by an earlier case could satisfy the check on this one.
        log_.clear();
        // A new handle for each case, since the previous one may still have its file open.
        tar_archive_free(archive_);
        archive_ = tar_archive_alloc(storage_);
        ASSERT_EQ(open(c.bytes, c.mode), c.opens);
        EXPECT_TRUE(log_.contains(c.log)) << log_.text();
        if(c.opens) {
            // Counting reads through the contents, so this shows that the chosen decoder works and
            // not merely that the magic was matched.
            EXPECT_EQ(tar_archive_get_entries_count(archive_, false), 1);
        } else {
            EXPECT_EQ(fake_storage_open_count(storage_), 0u) << "a refused archive stays closed";
        }
    }
}

TEST_F(TarArchiveTest, AMissingFileIsNotOpened) {
    EXPECT_FALSE(tar_archive_open(archive_, "/ext/missing.tar", TarOpenModeReadAuto));
    EXPECT_TRUE(log_.contains("Cannot open file: /ext/missing.tar"));
    // The second attempt reuses the handle of the failed one and names the format, so it covers
    // the path without detection.
    EXPECT_FALSE(tar_archive_open(archive_, "/ext/missing.tar", TarOpenModeRead));
    EXPECT_EQ(fake_storage_open_count(storage_), 0u);
}

TEST_F(TarArchiveTest, CountsEntries) {
    // One regular file and one symbolic link: the first count includes both, and passing true
    // drops the link, turning 2 into 1.
    const std::string tar = tar_build({{"f.txt", '0', "file"}, {"ln", '2', "", "f.txt"}});
    // Rewinding is tested for the compressed forms as well, where going back to the start means
    // decoding the stream again.
    for(const std::string& bytes : {tar, gzip_of(tar), heatshrink_of(tar)}) {
        tar_archive_free(archive_);
        archive_ = tar_archive_alloc(storage_);
        ASSERT_TRUE(open(bytes));
        EXPECT_EQ(tar_archive_get_entries_count(archive_, false), 2);
        EXPECT_EQ(tar_archive_get_entries_count(archive_, true), 1) << "counting twice rewinds";
    }
    tar_archive_free(archive_);
    archive_ = tar_archive_alloc(storage_);
    // The first header ends at byte 512 and the file's block would end at 1024. A cut at 700 keeps
    // the four data bytes but loses the rest of the block and the next header, so the count
    // reports -1 instead of a partial number.
    ASSERT_TRUE(open(tar.substr(0, 700)));
    EXPECT_EQ(tar_archive_get_entries_count(archive_, false), -1);
}

struct FilterLog {
    std::vector<std::string> seen;
};

// Notes each entry before judging it, so the log also holds the rejected ones; returning false
// skips the entry.
bool reject_directories(const char* name, bool is_directory, void* context) {
    static_cast<FilterLog*>(context)->seen.push_back(std::string(is_directory ? "D " : "F ") + name);
    return !is_directory;
}

// A name converter edits the string in place, before the entry's path is created: "old/f.txt" is
// written as "new/f.txt".
void rename_old(VexoString* name) {
    vexo_string_replace_all_str(name, "old", "new");
}

TEST_F(TarArchiveTest, UnpacksWhatItMayAndNothingElse) {
    // At 20000 bytes the file spans 40 tar blocks, so the truncated archives can break off in the
    // middle of it.
    const std::string big(20000, 'b');
    const std::string tree_tar = tar_build({{"/", '5'}, {"a/", '5'}, {"a/b.txt", '0', "bee"}, {"a/big", '0', big}});
    std::string bad_trailer = gzip_of(tree_tar);
    // A gzip stream ends in eight bytes, the CRC-32 and then the length. The sixth byte from the
    // end belongs to the CRC, so the data still decodes in full and only the final check fails.
    bad_trailer[bad_trailer.size() - 6] ^= 0x40;
    // A case with a false result and an empty tree leaves open how much was written. The damaged
    // trailer is different: it fails, yet names its whole tree, because the mismatch is only found
    // after the last entry is out.
    struct Case {
        const char* what;
        std::string bytes;
        bool filter;
        TarArchiveNameConverter converter;
        bool result;
        std::vector<std::string> tree;
        const char* log;
    } cases[] = {
        {"the / entry creates nothing", tree_tar, false, nullptr, true, {"a/", "a/b.txt", "a/big"}, "Restoring '/ext/out'"},
        {"gzip", gzip_of(tree_tar), false, nullptr, true, {"a/", "a/b.txt", "a/big"}, ""},
        {"heatshrink", heatshrink_of(tree_tar), false, nullptr, true, {"a/", "a/b.txt", "a/big"}, ""},
        {"a filter that rejects directories lets files through",
         tar_build({{"top/", '5'}, {"top.txt", '0', "t"}, {"top/inner.txt", '0', "i"}}), true, nullptr, true,
         {"top.txt", "top/", "top/inner.txt"}, "filter: skipping entry \"top/\""},
        {"a symbolic link is left out", tar_build({{"f.txt", '0', "f"}, {"ln", '2', "", "/etc/passwd"}}), false, nullptr,
         true, {"f.txt"}, "not extracting unsupported type \"ln\""},
        {"names leaving the destination",
         tar_build({{"../x", '0', "x"}, {"a/../../x", '0', "x"}, {"../d/", '5'}, {"ok.txt", '0', "k"}}), false, nullptr,
         true, {"ok.txt"}, "it would leave the destination"},
        {"names relative to the archive's own directory",
         tar_build({{"./", '5'}, {"./sub/", '5'}, {"./sub/f.txt", '0', "f"}}), false, nullptr, true, {"sub/", "sub/f.txt"}, ""},
        {"files without their directory entries", tar_build({{"deep/er/f.txt", '0', "f"}}), false, nullptr, true,
         {"deep/", "deep/er/", "deep/er/f.txt"}, ""},
        {"a name converter", tar_build({{"old/f.txt", '0', "f"}}), false, rename_old, true, {"new/", "new/f.txt"}, ""},
        {"truncated gzip", gzip_of(tree_tar).substr(0, 60), false, nullptr, false, {}, ""},
        {"truncated heatshrink", heatshrink_of(tree_tar).substr(0, 200), false, nullptr, false, {}, ""},
        {"gzip with a damaged trailer", bad_trailer, false, nullptr, false, {"a/", "a/b.txt", "a/big"}, "damaged"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        // Clears the output on the host's side, so the listing below comes from this case alone.
        std::filesystem::remove_all(host(kDestination));
        tar_archive_free(archive_);
        archive_ = tar_archive_alloc(storage_);
        // Declared outside the condition because the archive keeps a pointer to it until the
        // unpack is over.
        FilterLog filter;
        if(c.filter) {
            tar_archive_set_file_callback(archive_, reject_directories, &filter);
        }
        ASSERT_TRUE(open(c.bytes));
        EXPECT_EQ(tar_archive_unpack_to(archive_, kDestination, c.converter), c.result);
        std::vector<std::string> tree_now = tree(kDestination);
        // Exact comparison for each success and for the failures that name a tree; the truncated
        // archives take the other branch.
        if(c.result || !c.tree.empty()) {
            EXPECT_EQ(tree_now, c.tree);
        } else {
            // What a truncated archive got through may stay, but never a cut file.
            for(const std::string& path : tree_now) {
                if(path == "a/big") {
                    EXPECT_EQ(read(std::string(kDestination) + "/a/big"), big);
                }
            }
        }
        EXPECT_TRUE(log_.contains(c.log)) << log_.text();
        // The listing covers the whole card, so an entry such as "../x", which would land at
        // /ext/x, is caught here even if the unpack reported success. The rfind call with position
        // 0 tests for a prefix.
        for(const std::string& path : tree("/ext")) {
            EXPECT_TRUE(path == "archive" || path.rfind("out/", 0) == 0) << path << " lies outside the destination";
        }
        if(c.filter) {
            // The filter is still asked about "top/inner.txt" after "top/" was rejected: refusing
            // a folder does not refuse what is in it. Accepting the file is what brings the folder
            // into the tree after all.
            EXPECT_EQ(filter.seen, (std::vector<std::string>{"D top/", "F top.txt", "F top/inner.txt"}));
        }
    }
    // The comparisons above look at names only. The files left by the last case, the damaged
    // trailer, are used to check contents as well.
    EXPECT_EQ(read("/ext/out/a/b.txt"), "bee");
}

// The space an unpack would take, as the card would spend it: whole clusters per file and folder,
// a record per entry, nothing for what would not be extracted.
TEST_F(TarArchiveTest, TellsTheSpaceAnUnpackWouldTake) {
    constexpr uint64_t kCluster = 4096;
    constexpr uint64_t kRecord = 64;  // a short name: its entry and one long-name record
    // The sums show what is charged. 4097 bytes need two clusters and a record, 8256 in all. A
    // folder with its own entry costs a cluster and a record, while "x/y/f" pays clusters for x
    // and y but a record only for the file. For "a/1", "b/2", "a/3" the files are empty, so the
    // three clusters are the folders a, b and a again.
    struct Case {
        const char* what;
        std::vector<TarEntry> entries;
        uint64_t size;
    } cases[] = {
        {"nothing", {}, 0},
        {"an empty file takes only its record", {{"e", '0', ""}}, kRecord},
        {"a file fills whole clusters", {{"a", '0', "12345"}}, kCluster + kRecord},
        {"a file of one cluster exactly", {{"a", '0', std::string(4096, 'x')}}, kCluster + kRecord},
        {"one byte more takes a second", {{"a", '0', std::string(4097, 'x')}}, 2 * kCluster + kRecord},
        {"a folder and a file in it", {{"d/", '5'}, {"d/f", '0', "1"}}, 2 * (kCluster + kRecord)},
        {"folders a file's name implies", {{"x/y/f", '0', "1"}}, 3 * kCluster + kRecord},
        {"a folder left and entered again counts again",
         {{"a/1", '0', ""}, {"b/2", '0', ""}, {"a/3", '0', ""}},
         3 * kCluster + 3 * kRecord},
        {"a long name takes more records", {{"abcdefghijklmnopqrstuvwxyz", '0', ""}}, 4 * 32},
        {"links, leaving names and the root take nothing",
         {{"ln", '2', "", "a"}, {"../up", '0', "1"}, {"/", '5'}, {"./", '5'}},
         0},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tar = tar_build(c.entries);
        // The compressed form must give the same figure, since the size depends on the entries and
        // not on how they are stored.
        for(const std::string& bytes : {tar, gzip_of(tar)}) {
            tar_archive_free(archive_);
            archive_ = tar_archive_alloc(storage_);
            ASSERT_TRUE(open(bytes));
            // Starts at 1 so that the cases expecting 0 prove that the call stored a result.
            uint64_t size = 1;
            // The largest possible limit keeps the count from stopping early.
            ASSERT_TRUE(tar_archive_get_unpack_size(archive_, kCluster, UINT64_MAX, &size));
            EXPECT_EQ(size, c.size);
        }
    }
    // Counted first, unpacked after: the walk leaves the archive readable from its start.
    ASSERT_TRUE(tar_archive_unpack_to(archive_, kDestination, nullptr));
}

// A small archive that declares huge contents is refused at the header that declares them: its
// data, cut off here, is never read.
TEST_F(TarArchiveTest, StopsCountingPastTheLimit) {
    // The extended record sets the size to 2 GiB and overrides the header, while only 1000 bytes
    // and their padding follow. With no end blocks after them, the archive stops far short of what
    // it declares.
    const std::string tar = tar_build({{"small", '0', "s"},
                                       pax_entry(pax_record("size", "2147483648")),
                                       {"huge", '0', std::string(1000, 'h')}},
                                      0);
    for(const std::string& bytes : {tar, gzip_of(tar)}) {
        tar_archive_free(archive_);
        archive_ = tar_archive_alloc(storage_);
        ASSERT_TRUE(open(bytes));
        uint64_t size = 0;
        // Going over the limit is not an error: the call returns true with a size above the limit,
        // and comparing the two is left to the caller.
        ASSERT_TRUE(tar_archive_get_unpack_size(archive_, 512, 1024 * 1024, &size));
        EXPECT_GT(size, 2147483648u);
        log_.clear();
        // With no limit in the way, the walk has to pass over the declared 2 GiB, runs into the
        // end of the file and fails.
        EXPECT_FALSE(tar_archive_get_unpack_size(archive_, 512, UINT64_MAX, &size)) << "read to the cut";
        EXPECT_TRUE(log_.contains("Cannot read the archive")) << log_.text();
    }
}

TEST_F(TarArchiveTest, AFullPartitionFailsTheUnpackAndLeavesNoCutFile) {
    const std::string tar = tar_build({{"first", '0', std::string(600, '1')}, {"second", '0', std::string(600, '2')}});
    write(kArchive, tar);
    // Set after the archive is in place, so the budget is there for the unpack. The first file
    // takes 600 of the 1000 bytes and the second finds only 400 left for its 600.
    fake_storage_set_write_budget(storage_, 1000);
    ASSERT_TRUE(tar_archive_open(archive_, kArchive, TarOpenModeReadAuto));
    EXPECT_FALSE(tar_archive_unpack_to(archive_, kDestination, nullptr));
    // The second file was begun before the space ran out, so its absence shows that the partial
    // file was removed.
    EXPECT_EQ(tree(kDestination), std::vector<std::string>{"first"});
    EXPECT_TRUE(log_.contains("Cannot write '/ext/out/second': partition full")) << log_.text();
}

// Extended headers beyond their bounds fail the unpack with nothing of the entry written: never a
// cut name reported as success.
TEST_F(TarArchiveTest, AnExtendedHeaderBeyondItsBoundsFailsTheUnpack) {
    // Both cases have a good entry in front, which must stay, and one named "cut" behind, which
    // must not appear under its plain header name. The sizes lie just past the bounds: 1100 over
    // 1024, and 70000 over 65536.
    struct Case {
        const char* what;
        std::vector<TarEntry> entries;
        std::string log;
    } cases[] = {
        {"an extended-header path beyond 1024 bytes",
         {{"first", '0', "1"}, pax_entry(pax_record("path", std::string(1100, 'x'))), {"cut", '0', "c"}},
         "Cannot read the archive: name too long"},
        {"an extended header beyond 64 KiB",
         {{"first", '0', "1"}, {"PaxHeaders/x", 'x', std::string(70000, 'c')}, {"cut", '0', "c"}},
         "Cannot read the archive: extended header too long"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        tar_archive_free(archive_);
        archive_ = tar_archive_alloc(storage_);
        ASSERT_TRUE(open(tar_build(c.entries)));
        EXPECT_FALSE(tar_archive_unpack_to(archive_, kDestination, nullptr));
        EXPECT_EQ(tree(kDestination), std::vector<std::string>{"first"});
        EXPECT_TRUE(log_.contains(c.log)) << log_.text();
        std::filesystem::remove_all(host(kDestination));
    }
}

TEST_F(TarArchiveTest, NeverUnpacksOverItself) {
    // The first entry differs from the archive's own name only in case, so the comparison must
    // ignore case.
    const std::string tar = tar_build({{"SELF.tar", '0', "would replace the archive"}, {"other", '0', "o"}});
    write("/ext/out/self.tar", tar);
    ASSERT_TRUE(tar_archive_open(archive_, "/ext/out/self.tar", TarOpenModeReadAuto));
    // Skipping that entry does not count as a failure, and the entry after it is still unpacked.
    EXPECT_TRUE(tar_archive_unpack_to(archive_, kDestination, nullptr));
    EXPECT_EQ(read("/ext/out/self.tar"), tar);
    EXPECT_EQ(read("/ext/out/other"), "o");
    // This check matters beside the read above: where the host tells upper from lower case,
    // SELF.tar could be written as a separate file and self.tar would still read back unchanged.
    EXPECT_TRUE(log_.contains("it is the archive itself"));
}

// Adds a source tree to archive: a small file, one of 40000 bytes in a folder, and an empty
// folder, which survives only if folders get entries of their own.
class TarPackTest : public TarArchiveTest {
protected:
    void SetUp() override {
        TarArchiveTest::SetUp();
        write("/ext/src/a.txt", "alpha");
        write("/ext/src/sub/b.txt", std::string(40000, 'b'));
        mkdir("/ext/src/empty");
    }

    // Writes /ext/src into a new archive and returns whether all of it could be added. Finalizing
    // is expected to work even when adding failed. The handle is then replaced, so the caller can
    // open the result for reading at once.
    bool pack(const char* archive, const char* prefix) {
        EXPECT_TRUE(tar_archive_open(archive_, archive, TarOpenModeWrite));
        const bool added = tar_archive_add_dir(archive_, "/ext/src", prefix);
        EXPECT_TRUE(tar_archive_finalize(archive_));
        tar_archive_free(archive_);
        archive_ = tar_archive_alloc(storage_);
        return added;
    }
};

TEST_F(TarPackTest, NamesAreRelativeToTheSourceAndLedByThePrefix) {
    ASSERT_TRUE(pack("/ext/bare.tar", ""));
    // The source's own path does not appear in the names, the root gets no entry, and a folder
    // comes before its contents.
    EXPECT_EQ(entries_of("/ext/bare.tar"), (std::vector<std::string>{"a.txt", "empty/", "sub/", "sub/b.txt"}));
    ASSERT_TRUE(pack("/ext/prefixed.tar", "p"));
    EXPECT_EQ(entries_of("/ext/prefixed.tar"), (std::vector<std::string>{"p/a.txt", "p/empty/", "p/sub/", "p/sub/b.txt"}));
    EXPECT_TRUE(log_.contains("Backing up '/ext/src', 'p'"));
}

TEST_F(TarPackTest, RoundTripsTheTree) {
    // The folder path is 90 + 1 + 59 = 150 characters and the file name 100. The whole, 251, fits
    // a ustar header only when split at a slash into the prefix field of 155 and the name field of
    // 100.
    const std::string long_dir = std::string(90, 'd') + "/" + std::string(59, 'e');
    const std::string long_file(100, 'f');
    write("/ext/src/" + long_dir + "/" + long_file, "long");
    ASSERT_TRUE(pack("/ext/round.tar", ""));
    ASSERT_TRUE(tar_archive_open(archive_, "/ext/round.tar", TarOpenModeReadAuto));
    ASSERT_TRUE(tar_archive_unpack_to(archive_, kDestination, nullptr));
    // Comparing the listings also covers the empty folder, which no check on file contents would
    // notice.
    EXPECT_EQ(tree(kDestination), tree("/ext/src"));
    EXPECT_EQ(read("/ext/out/sub/b.txt"), std::string(40000, 'b'));
    EXPECT_EQ(read("/ext/out/" + long_dir + "/" + long_file), "long");
}

TEST_F(TarPackTest, SkipsTheArchiveInsideItsSourceAndRefusesNamesTooLong) {
    // The archive being written lies in the folder being read. It is left out, and adding the
    // folder still counts as a success.
    ASSERT_TRUE(pack("/ext/src/self.tar", ""));
    EXPECT_TRUE(log_.contains("it is the archive itself"));
    EXPECT_EQ(entries_of("/ext/src/self.tar"), (std::vector<std::string>{"a.txt", "empty/", "sub/", "sub/b.txt"}));

    // A single component of 200 characters fits neither the 155 bytes of the prefix nor the 100 of
    // the name, and there is no slash inside it to split at.
    write("/ext/src/" + std::string(200, 'd') + "/" + std::string(100, 'f'), "x");
    EXPECT_FALSE(pack("/ext/long.tar", ""));
    EXPECT_TRUE(log_.contains("name too long"));
}

TEST_F(TarPackTest, EntryByEntryWriting) {
    ASSERT_TRUE(tar_archive_open(archive_, "/ext/manual.tar", TarOpenModeWrite));
    EXPECT_TRUE(tar_archive_dir_add_element(archive_, "d"));
    // The header promises five bytes, and the calls that follow have to deliver exactly that many.
    EXPECT_TRUE(tar_archive_file_add_header(archive_, "d/f", 5));
    EXPECT_TRUE(tar_archive_file_add_data_block(archive_, reinterpret_cast<const uint8_t*>("abc"), 3));
    // Two bytes are still open, so a block of three is refused as a whole. The final "abcde" shows
    // that none of it was written.
    EXPECT_FALSE(tar_archive_file_add_data_block(archive_, reinterpret_cast<const uint8_t*>("def"), 3));
    EXPECT_FALSE(tar_archive_file_finalize(archive_)) << "two bytes still owed";
    EXPECT_TRUE(tar_archive_file_add_data_block(archive_, reinterpret_cast<const uint8_t*>("de"), 2));
    // The early attempt to finish did not close the entry, so the missing bytes could still be
    // added and this one succeeds.
    EXPECT_TRUE(tar_archive_file_finalize(archive_));
    // A refused header must leave the archive in a state that can still be finalized and read
    // back.
    EXPECT_FALSE(tar_archive_file_add_header(archive_, "neg", -1));
    EXPECT_TRUE(tar_archive_finalize(archive_));
    tar_archive_free(archive_);
    archive_ = tar_archive_alloc(storage_);
    ASSERT_TRUE(tar_archive_open(archive_, "/ext/manual.tar", TarOpenModeRead));
    ASSERT_TRUE(tar_archive_unpack_to(archive_, kDestination, nullptr));
    EXPECT_EQ(read("/ext/out/d/f"), "abcde");
}

} // namespace
