// The toolbox's file work against the real storage service on a card folder: what the stand-in
// tests show, checked once more where the card's own rules apply (listing order, open rules,
// case-insensitive names).

#include <toolbox/digest.h>
#include <toolbox/dir_walk.h>
#include <toolbox/path.h>
#include <toolbox/storage_composite.h>
#include <toolbox/stream/file_stream.h>
#include <toolbox/text_private.h>

#include "storage_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace storage_test {
namespace {

using toolbox::Text;

// Runs the toolbox's file helpers against the storage service and checks the outcome from the
// host, in the folder that stands for the card. Tests lay out files with write_host, make their
// calls inside run_as, and look at the folder again once it has returned. Stream insertion takes
// its text from a callback: write_text succeeds only if the whole text passed as context was
// taken, and refuse fails at once. For copies and digests the host's own diff, md5sum and
// sha256sum give an independent answer.
bool write_text(Stream* stream, const void* context) {
    const char* text = static_cast<const char*>(context);
    const size_t length = std::strlen(text);
    return stream_write(stream, reinterpret_cast<const uint8_t*>(text), length) == length;
}

bool refuse(Stream*, const void*) {
    return false;
}

class ToolboxOnServiceTest : public StorageTest {
protected:
    std::vector<std::string> scratch_files() {
        std::vector<std::string> found;
        // Only the top folder of the card is searched, not the folders below it.
        for(const auto& entry : std::filesystem::directory_iterator(host("ext"))) {
            const std::string name = entry.path().filename().string();
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            if(name.rfind(".scratch", 0) == 0) {
                found.push_back(name);
            }
        }
        return found;
    }

    // The digest tools print the digest, a blank and then the file name, so cutting at the first
    // blank leaves the digest. If the command prints nothing the result is empty, and the caller's
    // comparison fails.
    std::string first_word_of(const std::string& command) {
        FILE* pipe = ::popen(command.c_str(), "r");
        // A SHA-256 digest has 64 hex digits, so it fits even when a long file name cuts the line
        // short.
        char line[256] = {};
        const bool got = pipe != nullptr && std::fgets(line, sizeof(line), pipe) != nullptr;
        if(pipe != nullptr) {
            ::pclose(pipe);
        }
        const std::string text = got ? line : "";
        return text.substr(0, text.find(' '));
    }
};

TEST_F(ToolboxOnServiceTest, DeleteAndInsertThroughTheScratchFile) {
    write_host("ext/file.txt", "abcdef");
    run_as([&] {
        Stream* stream = file_stream_alloc(storage);
        EXPECT_TRUE(file_stream_open(stream, "/ext/file.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        EXPECT_TRUE(stream_seek(stream, 3, StreamOffsetFromStart));
        // From position 3 this takes out "de" and puts in "XYZ", turning "abcdef" into "abcXYZf".
        // The position then stands right behind the insertion, at 3 + 3 = 6.
        EXPECT_TRUE(stream_delete_and_insert(stream, 2, write_text, "XYZ"));
        EXPECT_EQ(stream_tell(stream), 6u);
        EXPECT_TRUE(stream_seek(stream, 1, StreamOffsetFromStart));
        // The callback gives up, so "bc" must not be deleted either. The content read at the end
        // shows that the file was left as it was.
        EXPECT_FALSE(stream_delete_and_insert(stream, 2, refuse, nullptr));
        stream_free(stream);
        return 0;
    });
    EXPECT_EQ(read_host("ext/file.txt"), "abcXYZf");
    // The scratch file must be gone after the successful change and after the refused one.
    EXPECT_EQ(scratch_files(), std::vector<std::string>{});
}

TEST_F(ToolboxOnServiceTest, CopyRenameAndMigrate) {
    write_host("ext/src/top.txt", "top");
    // 70000 bytes are more than a 16-bit length can count, so a copy that kept its size in one
    // would come out short.
    write_host("ext/src/sub/deeper/leaf", std::string(70000, 'L'));
    write_host("ext/src/sub/empty", "");
    // An empty directory and an empty file have no data to copy, so a copy driven by content alone
    // would miss them. The diff below reports either one.
    std::filesystem::create_directories(host("ext/src/empty_dir"));
    // These names exist on both sides, so migrating has to find a free name for the incoming file.
    // The number goes before the last extension: "file2.ext" becomes "file21.ext" and
    // "file3.ext.ext" becomes "file3.ext1.ext".
    write_host("ext/new/file2.ext", "old");
    write_host("ext/old/file2.ext", "new");
    write_host("ext/old/file3.ext.ext", "new");
    write_host("ext/new/file3.ext.ext", "old");
    run_as([&] {
        EXPECT_EQ(storage_common_copy(storage, "/ext/src", "/ext/copy"), FSE_OK);
        // Case does not count in names, so "/ext/SRC/inner" lies inside the source itself. The
        // refusal must leave the source whole, because it is compared with the copy further down.
        EXPECT_EQ(storage_common_rename(storage, "/ext/src", "/ext/SRC/inner"), FSE_INVALID_NAME);
        // The copy is renamed and not the source, so both trees are there for the diff, which
        // covers copy and rename together.
        EXPECT_EQ(storage_common_rename(storage, "/ext/copy", "/ext/moved"), FSE_OK);
        EXPECT_EQ(storage_common_stat(storage, "/ext/copy", nullptr), FSE_NOT_EXIST);
        EXPECT_EQ(storage_common_migrate(storage, "/ext/old", "/ext/new"), FSE_OK);
        return 0;
    });
    // diff -r ends with status 0 only when both trees have the same names and contents. The quotes
    // keep the host paths in one piece in the shell.
    const std::string diff = "diff -r '" + host("ext/src") + "' '" + host("ext/moved") + "'";
    EXPECT_EQ(std::system(diff.c_str()), 0);
    EXPECT_FALSE(host_exists("ext/old"));
    EXPECT_EQ(read_host("ext/new/file21.ext"), "new");
    EXPECT_EQ(read_host("ext/new/file3.ext1.ext"), "new");
}

TEST_F(ToolboxOnServiceTest, WalkerReportsDirectoriesBeforeTheirContents) {
    write_host("ext/root/a/x", "");
    write_host("ext/root/a/y/z", "");
    write_host("ext/root/b", "");
    std::vector<std::string> seen;
    run_as([&] {
        DirWalk* walk = dir_walk_alloc(storage);
        EXPECT_TRUE(dir_walk_open(walk, "/ext/root"));
        Text entry;
        while(dir_walk_read(walk, *entry, nullptr) == DirWalkOK) {
            seen.push_back(entry.str());
        }
        // The loop stops at any result but OK. This error is the one for a walk that simply came
        // to its end, so another value would mean that it broke off early.
        EXPECT_EQ(dir_walk_get_error(walk), FSE_NOT_EXIST);
        dir_walk_free(walk);
        return 0;
    });
    // The order among siblings is up to the card's listing, so the set of paths is compared
    // sorted, and the order only between a directory and what it holds.
    std::vector<std::string> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"/ext/root/a", "/ext/root/a/x", "/ext/root/a/y", "/ext/root/a/y/z",
                                                "/ext/root/b"}));
    // The position is an index into the unsorted list; a path that was not reported would give the
    // list's size.
    auto at = [&](const char* path) { return std::find(seen.begin(), seen.end(), path) - seen.begin(); };
    EXPECT_LT(at("/ext/root/a"), at("/ext/root/a/x"));
    EXPECT_LT(at("/ext/root/a/y"), at("/ext/root/a/y/z"));
}

TEST_F(ToolboxOnServiceTest, DirectoriesAndDigests) {
    // The fixed seed repeats the same 5 MiB in every run. Random bytes include zeros, so a digest
    // that treated the data as text would not match.
    std::mt19937 random(3);
    std::string data(5 * 1024 * 1024, '\0');
    for(char& c : data) {
        c = static_cast<char>(random());
    }
    write_host("ext/big.bin", data);
    // The expected digests are taken from the host file directly, so neither the toolbox nor the
    // storage service has a part in them.
    const std::string md5 = first_word_of("md5sum '" + host("ext/big.bin") + "'");
    const std::string sha256 = first_word_of("sha256sum '" + host("ext/big.bin") + "'");
    run_as([&] {
        Text path("/ext/a/b/c");
        // None of the three levels exists yet, so a single call has to make them all.
        EXPECT_EQ(path_recursive_create_dir(storage, *path), FSE_OK);
        EXPECT_TRUE(storage_dir_exists(storage, "/ext/a/b/c"));

        File* file = storage_file_alloc(storage);
        // The file handle and the text serve both digests, so the first calculation must leave the
        // handle ready to be opened again, and the second must replace the text.
        Text text;
        EXPECT_TRUE(md5_string_calc_file(file, "/ext/big.bin", *text, nullptr));
        EXPECT_EQ(text.str(), md5);
        EXPECT_TRUE(sha256_string_calc_file(file, "/ext/big.bin", *text, nullptr));
        EXPECT_EQ(text.str(), sha256);
        storage_file_free(file);
        return 0;
    });
}

// Rename, copy, merge and migrate of a file and of a tree onto another spelling of the same path:
// nothing is removed, nothing is copied beside itself.
TEST_F(ToolboxOnServiceTest, OtherSpellingsOfThePathAreThePathItself) {
    using Operation = FS_Error (*)(Storage*, const char*, const char*);
    // `file` is the error expected when the source is the file, `tree` the one for the directory.
    struct Case {
        const char* name;
        Operation operation;
        FS_Error file;
        FS_Error tree;
    };
    // Renaming a file to another spelling of itself succeeds without doing anything. For a tree it
    // is refused with the same error as a move into its own subtree.
    const Case operations[] = {
        {"rename", storage_common_rename, FSE_OK, FSE_INVALID_NAME},
        {"copy", storage_common_copy, FSE_EXIST, FSE_EXIST},
        {"merge", storage_common_merge, FSE_INVALID_NAME, FSE_INVALID_NAME},
        {"migrate", storage_common_migrate, FSE_INVALID_NAME, FSE_INVALID_NAME},
    };
    // The layout is made once and all the operations work on it in turn, so a change made by one
    // of them would upset the cases after it or the listing at the end.
    write_host("ext/keep.txt", "kept");
    write_host("ext/tree/a.txt", "a");
    write_host("ext/tree/sub/b.txt", "b");
    run_as([&] {
        for(const Case& c : operations) {
            // The spellings use a doubled slash, a trailing dot, a trailing blank and another
            // case, all of which name the same entry. After the rename to "KEEP.TXT" the entry
            // still has its old spelling, as the listing shows.
            for(const char* spelling : {"/ext//keep.txt", "/ext/keep.txt.", "/ext/keep.txt ", "/ext/KEEP.TXT"}) {
                EXPECT_EQ(c.operation(storage, "/ext/keep.txt", spelling), c.file) << c.name << " " << spelling;
            }
            for(const char* spelling : {"/ext//tree", "/ext/tree.", "/ext/Tree ", "/ext/tree/", "/ext/TREE//"}) {
                EXPECT_EQ(c.operation(storage, "/ext/tree", spelling), c.tree) << c.name << " " << spelling;
            }
            // Into its own subtree under another spelling.
            EXPECT_NE(c.operation(storage, "/ext/tree", "/ext//TREE/sub/inner"), FSE_OK) << c.name;
        }
        return 0;
    });
    EXPECT_EQ(read_host("ext/keep.txt"), "kept");
    EXPECT_EQ(read_host("ext/tree/a.txt"), "a");
    EXPECT_EQ(read_host("ext/tree/sub/b.txt"), "b");
    std::vector<std::string> names;
    // The complete listing also catches extra entries, such as a numbered copy beside the
    // original, which reading the known files would not reveal.
    for(const auto& entry : std::filesystem::recursive_directory_iterator(host("ext"))) {
        names.push_back(entry.path().lexically_relative(host("ext")).string());
    }
    // The iterator promises no order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"keep.txt", "tree", "tree/a.txt", "tree/sub", "tree/sub/b.txt"}));
}

} // namespace
} // namespace storage_test
