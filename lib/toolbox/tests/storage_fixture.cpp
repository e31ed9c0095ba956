/*
 * Gives each test its own temporary host folder as the root of a fake storage, and lays out and
 * reads files there through the host file system. The helpers take card paths and map them through
 * storage_, so SetUp has to run first.
 */
#include "storage_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

void StorageTest::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "toolbox_card_XXXXXX").string();
    // mkdtemp replaces the X's inside pattern itself, so root_ is copied only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    storage_ = fake_storage_alloc(root_);
}

void StorageTest::TearDown() {
    // The open handles are counted while the storage still exists.
    EXPECT_EQ(fake_storage_open_count(storage_), 0u) << "a storage handle was left open";
    fake_storage_free(storage_);
    fs::remove_all(root_);
}

void StorageTest::write(const std::string& path, const std::string& content) {
    const fs::path file = host(path);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

void StorageTest::mkdir(const std::string& path) {
    fs::create_directories(host(path));
}

std::string StorageTest::read(const std::string& path) {
    std::ifstream in(host(path), std::ios::binary);
    // A directory may open as a stream on some hosts, so it is ruled out separately.
    if(!in || fs::is_directory(host(path))) {
        return "<missing>";
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool StorageTest::exists(const std::string& path) {
    return fs::exists(host(path));
}

std::vector<std::string> StorageTest::tree(const std::string& path) {
    std::vector<std::string> entries;
    const fs::path base = host(path);
    if(!fs::is_directory(base)) {
        return entries;
    }
    for(const auto& entry : fs::recursive_directory_iterator(base)) {
        std::string relative = fs::relative(entry.path(), base).string();
        if(entry.is_directory()) {
            relative += '/';
        }
        entries.push_back(relative);
    }
    // Directory iteration has no defined order; sorting lets tests compare whole lists.
    std::sort(entries.begin(), entries.end());
    return entries;
}
