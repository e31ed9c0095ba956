#pragma once
// A whole file's bytes, for tests that feed files to the toolkit; empty when it cannot be read.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lvgl_test_files {

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

} // namespace lvgl_test_files
