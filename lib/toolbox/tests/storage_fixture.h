#pragma once

// A fresh card folder on the fake storage for each test, with helpers to lay out and read back
// files. The fixture fails a test that leaves a storage handle open.

#include "fake_storage.h"

#include <toolbox/text_private.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes `content` to the card path, creating the folders above it.
    void write(const std::string& path, const std::string& content);
    void mkdir(const std::string& path);
    // The content of a card file; "<missing>" when there is none.
    std::string read(const std::string& path);
    bool exists(const std::string& path);
    // Every entry below the card folder `path`, relative to it, directories with a trailing '/',
    // sorted.
    std::vector<std::string> tree(const std::string& path);
    std::string host(const std::string& path) { return fake_storage_host_path(storage_, path); }

    Storage* storage_ = nullptr;
    std::string root_;
};
