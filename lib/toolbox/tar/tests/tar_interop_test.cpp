// Interchange with the host's GNU tar, gzip and Python's tarfile: what we write they list and
// extract, and what they write (GNU tar's own format with long-name records, ustar with name
// prefixes, POSIX pax with extended headers, gzip) we unpack, long and non-ASCII names included.

#include "storage_fixture.h"

#include <toolbox/tar/tar_archive.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <algorithm>

namespace {

namespace fs = std::filesystem;

// 252 bytes: a name field and a prefix both needed, and GNU tar's own format needs its long-name
// records.
const std::string kLongDir = std::string(90, 'd') + "/" + std::string(60, 'e');
const std::string kLongName = kLongDir + "/" + std::string(96, 'n') + ".txt";

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if(pipe == nullptr) {
        return "<popen failed>";
    }
    char buffer[4096];
    while(size_t n = fread(buffer, 1, sizeof(buffer), pipe)) {
        output.append(buffer, n);
    }
    const int status = pclose(pipe);
    return status == 0 ? output : "<exit " + std::to_string(status) + "> " + output;
}

// Relative path -> content ("/" for a directory) of every entry below `root`.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for(const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if(entry.is_directory()) {
            entries[relative] = "/";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            entries[relative] = content.str();
        }
    }
    return entries;
}

class TarInteropTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        write("/ext/src/a.txt", "alpha\n");
        write("/ext/src/sub/b.bin", std::string(70000, '\x7f') + "end");
        write("/ext/src/sub/deeper/c.txt", "");
        write("/ext/src/" + kLongName, "long name\n");
        mkdir("/ext/src/empty");
    }

    std::string quoted(const std::string& card_path) { return "'" + host(card_path) + "'"; }

    // Makes the archive `name` of `source` with `command` ("{}" for the archive's path), unpacks
    // it and compares the result with the source.
    void expect_unpacks(const std::string& command, const std::string& name, const std::string& source) {
        const std::string archive = "/ext/" + name;
        std::string line = command;
        line.replace(line.find("{}"), 2, quoted(archive));
        ASSERT_EQ(run("cd " + quoted(source) + " && " + line), "");

        TarArchive* reader = tar_archive_alloc(storage_);
        ASSERT_TRUE(tar_archive_open(reader, archive.c_str(), TarOpenModeReadAuto));
        EXPECT_TRUE(tar_archive_unpack_to(reader, "/ext/here", nullptr));
        tar_archive_free(reader);
        EXPECT_EQ(snapshot(host("/ext/here")), snapshot(host(source)));
        fs::remove_all(host("/ext/here"));
    }
};

TEST_F(TarInteropTest, GnuTarReadsWhatWeWrite) {
    TarArchive* archive = tar_archive_alloc(storage_);
    ASSERT_TRUE(tar_archive_open(archive, "/ext/ours.tar", TarOpenModeWrite));
    ASSERT_TRUE(tar_archive_add_dir(archive, "/ext/src", ""));
    ASSERT_TRUE(tar_archive_finalize(archive));
    tar_archive_free(archive);

    std::istringstream listing(run("tar -tf " + quoted("/ext/ours.tar")));
    std::vector<std::string> names;
    for(std::string line; std::getline(listing, line);) {
        names.push_back(line);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"a.txt", "empty/", "sub/", "sub/b.bin", "sub/deeper/", "sub/deeper/c.txt",
                                         std::string(90, 'd') + "/", kLongDir + "/", kLongName};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    mkdir("/ext/gnu");
    EXPECT_EQ(run("tar -xf " + quoted("/ext/ours.tar") + " -C " + quoted("/ext/gnu")), "");
    EXPECT_EQ(snapshot(host("/ext/gnu")), snapshot(host("/ext/src")));
}

TEST_F(TarInteropTest, WeUnpackWhatGnuTarWrites) {
    struct Case {
        const char* what;
        const char* name;
        std::string command;
    } cases[] = {
        {"GNU format, long-name records", "gnu.tar", "tar --format=gnu -cf {} ."},
        {"ustar, names split into prefix and name", "ustar.tar", "tar --format=ustar -cf {} ."},
        {"GNU format through gzip", "gnu.tgz", "tar -czf {} ."},
        {"listed members without ./", "members.tgz", "tar -cf - a.txt sub " + std::string(90, 'd') + " empty | gzip -9 > {}"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_unpacks(c.command, c.name, "/ext/src");
    }
}

// Python's tarfile writes POSIX pax archives unless told otherwise, GNU tar with --format=posix:
// names too long for a header block, or not ASCII, travel in extended headers.
TEST_F(TarInteropTest, WeUnpackPaxArchivesWithTheirExactNames) {
    const std::string name_140 = std::string(136, 'p') + ".txt";
    write("/ext/pax/" + name_140, "one hundred and forty\n");
    write("/ext/pax/caf\xc3\xa9/\xe5\x90\x8d\xe5\x89\x8d \xc3\xbc.txt", "utf-8\n");
    write("/ext/pax/plain.txt", "plain\n");
    struct Case {
        const char* what;
        const char* name;
        std::string command;
    } cases[] = {
        {"Python's tarfile, its default format", "python.tar",
         "python3 -c 'import sys, tarfile; t = tarfile.open(sys.argv[1], \"w\"); t.add(\".\"); t.close()' {}"},
        {"GNU tar --format=posix", "posix.tar", "tar --format=posix -cf {} ."},
        {"GNU tar --format=posix through gzip", "posix.tgz", "tar --format=posix -czf {} ."},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_unpacks(c.command, c.name, "/ext/pax");
    }
}

} // namespace
