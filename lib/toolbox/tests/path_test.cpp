// Path texts: each operation over a table of paths, including the awkward ones (root, trailing
// slashes, dots in directory names, hidden files, blanks around the text).

#include <toolbox/path.h>

#include <toolbox/text_private.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using toolbox::Text;

// Runs the path functions over tables of inputs and expected results; no storage is involved, so a
// result depends on the text alone. A test builds a Text from the input, calls the function and
// compares, naming the path when a case fails. Outputs start as "previous" or "untouched" to show
// whether the function replaced them. Tables that need more than one input or result declare their
// own struct in the test.
struct Case {
    const char* path;
    const char* expected;
};

TEST(Path, Cleanup) {
    // Blanks have to go before the trailing slashes: in "  /ext/dir//  " the two slashes become
    // the end of the text only after the spaces are gone. A path of slashes alone ends up empty,
    // so the root has no text of its own.
    const Case cases[] = {
        {"  /ext/dir//  ", "/ext/dir"},
        {"\t\r\n/ext/a\n", "/ext/a"},
        {"/", ""},
        {"///", ""},
        {"", ""},
        {"name", "name"},
        {" / ", ""},
        // Only the ends are cleaned.
        {"/ext//a", "/ext//a"},
    };
    for(const Case& c : cases) {
        Text path(c.path);
        path_cleanup(*path);
        EXPECT_EQ(path.str(), c.expected) << '"' << c.path << '"';
    }
}

TEST(Path, FilenameWithoutExtension) {
    // The cut is at the last dot of the last component, so "b.tar.gz" loses only ".gz". In
    // ".hidden" that dot is the first character, which leaves an empty name.
    const Case cases[] = {
        {"/ext/a/b.c", "b"},
        {"/ext/a/b.tar.gz", "b.tar"},
        {"/ext/a/b", "b"},
        {"b.c", "b"},
        {"b", "b"},
        {"/ext/a/.hidden", ""},
        // A dot in a directory name does not cut the file name.
        {"/ext/dir.d/file", "file"},
        {"/ext/a/", ""},
    };
    for(const Case& c : cases) {
        // The earlier text shows that an empty result clears the output instead of leaving it
        // alone.
        Text name("previous");
        path_extract_filename_no_ext(c.path, *name);
        EXPECT_EQ(name.str(), c.expected) << c.path;
    }
}

TEST(Path, Filename) {
    struct FilenameCase {
        const char* path;
        bool trim_ext;
        const char* expected;
    };
    // Here a dot at the start of the name does not begin an extension, so ".hidden" stays whole
    // with trim_ext, unlike in path_extract_filename_no_ext.
    const FilenameCase cases[] = {
        {"/ext/dir/file.tar.gz", false, "file.tar.gz"},
        {"/ext/dir/file.tar.gz", true, "file.tar"},
        {"/ext/dir/.hidden", true, ".hidden"},
        {"/ext/dir/plain", true, "plain"},
        {"/ext/dir.d/plain", true, "plain"},
        {"file.txt", false, "file.txt"},
        {"file.txt", true, "file"},
        // A file directly under the root.
        {"/a", false, "a"},
        {"/a.b", true, "a"},
        {"/ext/dir/", false, ""},
    };
    for(const FilenameCase& c : cases) {
        Text path(c.path);
        Text name("previous");
        path_extract_filename(*path, *name, c.trim_ext);
        EXPECT_EQ(name.str(), c.expected) << c.path << " trim " << c.trim_ext;
        // The source path must come out unchanged when the name goes to another string.
        EXPECT_EQ(path.str(), c.path);
    }
}

TEST(Path, FilenameIntoItsOwnString) {
    Text path("/ext/dir/file.txt");
    // Input and output are one string, so the function may not clear the output before it has
    // taken the name out of the path.
    path_extract_filename(*path, *path, true);
    EXPECT_EQ(path.str(), "file");
}

TEST(Path, Extension) {
    // The result keeps its dot, so "/ext/file." gives "." and not an empty text, and the whole of
    // ".hidden" counts as an extension.
    const Case cases[] = {
        {"/ext/file.json", ".json"},
        {"/ext/file.tar.gz", ".gz"},
        {"/ext/.hidden", ".hidden"},
        {"/ext/file.", "."},
        // Left untouched: no dot in the last component, or no slash at all.
        {"/ext/dir.d/file", "untouched"},
        {"/ext/file", "untouched"},
        {"file.json", "untouched"},
    };
    for(const Case& c : cases) {
        Text path(c.path);
        // The buffer is set afresh for each case, so "untouched" can't be a leftover from an
        // earlier one.
        char ext[16] = "untouched";
        path_extract_extension(*path, ext, sizeof(ext));
        EXPECT_STREQ(ext, c.expected) << c.path;
    }
}

TEST(Path, ExtensionIsCutToTheBuffer) {
    Text path("/ext/file.verylongextension");
    // Six bytes hold five characters and the terminator, which gives ".very".
    char ext[6];
    // Filling the buffer leaves no zero byte in it, so the comparison below depends on the
    // function writing the terminator itself.
    std::memset(ext, 'x', sizeof(ext));
    char guard = 'g';
    path_extract_extension(*path, ext, sizeof(ext));
    EXPECT_STREQ(ext, ".very");
    EXPECT_EQ(guard, 'g');
}

TEST(Path, BasenameAndDirname) {
    struct SplitCase {
        const char* path;
        const char* dirname;
        const char* basename;
    };
    // The path is cleaned before it is split, so " /ext/a// " gives the same parts as "/ext/a". A
    // text without a slash is returned as both parts, and "/ext" has an empty dirname because
    // nothing stands before its slash.
    const SplitCase cases[] = {
        {"/ext", "", "ext"},
        {"/ext/a/", "/ext", "a"},
        {"/ext/a/b.txt", "/ext/a", "b.txt"},
        {" /ext/a// ", "/ext", "a"},
        {"name", "name", "name"},
        {"/", "", ""},
    };
    for(const SplitCase& c : cases) {
        Text dirname("previous");
        Text basename("previous");
        path_extract_dirname(c.path, *dirname);
        path_extract_basename(c.path, *basename);
        EXPECT_EQ(dirname.str(), c.dirname) << '"' << c.path << '"';
        EXPECT_EQ(basename.str(), c.basename) << '"' << c.path << '"';
    }
}

TEST(Path, AppendAndConcat) {
    struct JoinCase {
        const char* path;
        const char* suffix;
        const char* expected;
    };
    // Both sides are cleaned and one slash is put between them: "/ext//" and "//a/b//" give
    // "/ext/a/b". The slash is added even when a side is empty, so an empty path gives "/ext" and
    // an empty suffix gives "/ext/".
    const JoinCase cases[] = {
        {"/ext/", " /sub/ ", "/ext/sub"},
        {"/ext", "a.txt", "/ext/a.txt"},
        {" /ext// ", "//a/b//", "/ext/a/b"},
        {"/ext", "\t/a\n", "/ext/a"},
        {"", "ext", "/ext"},
        {"/ext", "", "/ext/"},
    };
    for(const JoinCase& c : cases) {
        Text appended(c.path);
        path_append(*appended, c.suffix);
        EXPECT_EQ(appended.str(), c.expected) << '"' << c.path << "\" + \"" << c.suffix << '"';

        // path_concat must agree with path_append on every row, and must drop what its output held
        // before.
        Text concatenated("previous");
        path_concat(c.path, c.suffix, *concatenated);
        EXPECT_EQ(concatenated.str(), c.expected) << '"' << c.path << "\" + \"" << c.suffix << '"';
    }
}

} // namespace
