#pragma once

// A board folder of its own for each test and the probe (a firmware in miniature) run in it as
// a process of its own, so resets and fresh starts are real.

#include "korvane_paths.h"
#include "vexo_hal_nvm.h"

#include "../internal/flash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/vexo_hal_probe_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir_ = folder;
        // A chip past its first start: the factory's option bit is already cleared, so a start
        // does not reset on its own.
        const uint32_t options = vexo_hal::flash::peripheral::kOptrFactory & ~vexo_hal::flash::peripheral::kOptrPa15PullUp;
        write_file(kOptionBytesFile, {static_cast<uint8_t>(options), static_cast<uint8_t>(options >> 8),
                                      static_cast<uint8_t>(options >> 16), static_cast<uint8_t>(options >> 24)});
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    static constexpr const char* kOptionBytesFile = "option_bytes.bin";
    static constexpr const char* kOtpFile = "otp.bin";
    static constexpr const char* kDeviceIdFile = "device_id.bin";

    std::string file(const char* name = VEXO_HAL_BACKUP_RAM_FILE) const { return dir_ + "/" + name; }

    void write_file(const std::vector<uint8_t>& bytes) const { write_file(VEXO_HAL_BACKUP_RAM_FILE, bytes); }

    void write_file(const char* name, const std::vector<uint8_t>& bytes) const {
        std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::vector<uint8_t> read_file(const char* name = VEXO_HAL_BACKUP_RAM_FILE) const {
        std::ifstream in(file(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    // Runs the probe; returns standard output and error, lines as they came.
    std::string probe(const std::string& scenario, const std::string& extra_env = "") const {
        const std::string command = "env CI=true KORVANE_BOARD_DIR='" + dir_ + "' " + extra_env + " " + VEXO_HAL_PROBE + " "
            + scenario + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        std::string out;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, n);
        }
        EXPECT_EQ(pclose(pipe), 0) << out;
        return out;
    }

    // True when the pieces occur in `text` in this order (log lines may come between them).
    static bool in_order(const std::string& text, std::initializer_list<std::string> pieces) {
        size_t at = 0;
        for (const std::string& piece : pieces) {
            at = text.find(piece, at);
            if (at == std::string::npos) {
                return false;
            }
            at += piece.size();
        }
        return true;
    }

    static size_t count(const std::string& text, const std::string& what) {
        size_t found = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++found;
        }
        return found;
    }

    std::string dir_;
};
