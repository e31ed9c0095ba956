// Identity blocks, device information and the option byte, read from the board folder's files
// by a firmware in miniature.

#include "probe_fixture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using IdentityTest = ProbeTest;

using Bytes = std::vector<uint8_t>;

// Consecutive values make a shifted or swapped byte visible: counting(12, 0xA0) runs from 0xA0 to
// 0xAB. Values past 255 wrap to 0.
Bytes counting(size_t size, uint8_t first) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Blocks laid out byte by byte, little-endian.
const Bytes kOtp1 = concat({{0x13, 0x37, 1, 0}, {0x00, 0xBC, 0xA0, 0x65}, {0xAC, 0xDE, 0x48, 0x00, 0x11, 0x22},
                            {'K', 'V', 'R', '-', 'Q', '4', '7', 'A'}, {3, 47, 2, 1}});
// Magic, index 2, the timestamp 0x00002710 = 10000, then colour 1 and region 5.
const Bytes kOtp2 = {0x13, 0x37, 2, 0, 0x10, 0x27, 0x00, 0x00, 1, 5};
// The header is followed by the curve number 1 and a key of 56 bytes.
const Bytes kOtp3 = concat({{0x13, 0x37, 3, 0, 1}, counting(56, 0x00)});
// 4 + 12 + 56 + 56 = 128 bytes, which fills the block to its last byte. The three runs start at
// different values, so a field read from the wrong place shows.
const Bytes kOtp4 = concat({{0x13, 0x37, 4, 0}, counting(12, 0xA0), counting(56, 0x40), counting(56, 0x80)});

// High digit first and without separators; the same form is passed to the probe's otp-program
// command.
std::string hex(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

// The OTP area with each block at its address; a missing block stays erased.
Bytes otp_area(const Bytes& otp1, const Bytes& otp2, const Bytes& otp3, const Bytes& otp4) {
    Bytes area(512, 0xFF);
    const Bytes* blocks[] = {&otp1, &otp2, &otp3, &otp4};
    for (size_t i = 0; i < 4; ++i) {
        // Blocks start at 0x00, 0x80, 0x100 and 0x180. Nothing cuts a block short, so one longer
        // than 128 bytes would run into its neighbour. An empty vector copies nothing and leaves
        // 0xFF.
        std::copy(blocks[i]->begin(), blocks[i]->end(), area.begin() + 0x80 * static_cast<long>(i));
    }
    return area;
}

struct Listing {
    // Kept as a list and not a map, because the order of the keys is part of what is tested and a
    // key listed twice must stay visible.
    std::vector<std::pair<std::string, std::string>> pairs;
    // Counts the pairs marked " last"; with `last_on_final` a test can require exactly one mark,
    // at the very end.
    size_t last_marks = 0;
    bool last_on_final = false;

    // Returns the first match. A missing key records a failure and yields an empty string, so the
    // test goes on and reports its other keys too.
    std::string value(const std::string& key) const {
        for (const auto& [k, v] : pairs) {
            if (k == key) {
                return v;
            }
        }
        ADD_FAILURE() << "no key " << key;
        return {};
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> keys;
        for (const auto& pair : pairs) {
            keys.push_back(pair.first);
        }
        return keys;
    }
};

// The "key=value" lines after the probe's boot record line.
Listing parse_listing(const std::string& out) {
    Listing listing;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        // Other output of the probe, such as log lines, is skipped: only lines that begin with
        // "u5" and contain '=' count. The split is at the first '=', so a value may contain more
        // of them.
        if (line.rfind("u5", 0) != 0 || equals == std::string::npos) {
            continue;
        }
        std::string value = line.substr(equals + 1);
        const bool last = value.size() >= 5 && value.compare(value.size() - 5, 5, " last") == 0;
        if (last) {
            // Cuts off the five characters of the mark, so "47 last" is stored as "47".
            value.resize(value.size() - 5);
            ++listing.last_marks;
        }
        listing.pairs.emplace_back(line.substr(0, equals), value);
        // Overwritten with every pair, so in the end it tells about the final one.
        listing.last_on_final = last;
    }
    return listing;
}

// The order counts, since the tests compare this list with the listing as a whole.
const std::vector<std::string> kKeys = {
    "u5_firmware_commit", "u5_firmware_branch", "u5_firmware_commit_dirty", "u5_firmware_version",
    "u5_firmware_builddate", "u5_firmware_target", "u5_firmware_api_major", "u5_firmware_api_minor",
    "u5_firmware_origin_fork", "u5_firmware_origin_git", "u5_usb_mac", "u5_hardware_uid", "u5_otp1_valid",
    "u5_otp1_model", "u5_otp1_version", "u5_otp1_target", "u5_otp1_body", "u5_otp1_connect",
    "u5_otp1_version_code", "u5_otp1_timestamp", "u5_otp2_valid", "u5_otp2_color", "u5_otp2_region",
    "u5_otp2_timestamp", "u5_otp3_valid", "u5_otp3_curve", "u5_otp3_pubkey", "u5_otp4_valid", "u5_otp4_mcu_uid",
    "u5_otp4_otp1_sig", "u5_otp4_otp2_sig"};

TEST_F(IdentityTest, AnUnprovisionedDeviceListsFallbacksAndNullArrays) {
    // Twelve different bytes, 0x10 to 0x1B, show where each one ends up: the hardware uid lists
    // them from the last to the first.
    write_file(kDeviceIdFile, counting(12, 0x10));
    const Listing listing = parse_listing(probe("info _"));
    EXPECT_EQ(listing.keys(), kKeys);
    EXPECT_EQ(listing.last_marks, 1u);
    EXPECT_TRUE(listing.last_on_final);
    const std::pair<const char*, const char*> expected[] = {
        {"u5_firmware_target", "47"}, {"u5_firmware_api_major", "0"}, {"u5_firmware_api_minor", "0"},
        // The fallback MAC: the prefix, then bytes 2 and 0 of the id's first word and byte 2 of its second.
        {"u5_usb_mac", "02:4b:56:12:10:16"}, {"u5_hardware_uid", "1b1a19181716151413121110"},
        {"u5_otp1_valid", "false"}, {"u5_otp1_model", "Unknown"}, {"u5_otp1_target", "0"},
        {"u5_otp1_version_code", "Unknown"}, {"u5_otp1_timestamp", "0"}, {"u5_otp2_valid", "false"},
        {"u5_otp2_color", "0"}, {"u5_otp3_valid", "false"}, {"u5_otp3_curve", "0"}, {"u5_otp3_pubkey", "null"},
        {"u5_otp4_valid", "false"}, {"u5_otp4_mcu_uid", "null"}, {"u5_otp4_otp1_sig", "null"},
        {"u5_otp4_otp2_sig", "null"},
    };
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(listing.value(key), value) << key;
    }
}

TEST_F(IdentityTest, ProvisionedBlocksAreListedAsTheyAre) {
    write_file(kOtpFile, otp_area(kOtp1, kOtp2, kOtp3, kOtp4));
    const std::string out = probe("info _");
    EXPECT_NE(out.find("OTP1: valid, OTP2: valid, OTP3: valid, OTP4: valid"), std::string::npos) << out;
    const Listing listing = parse_listing(out);
    // The timestamp bytes 00 BC A0 65 read little-endian are 0x65A0BC00 = 1705032704.
    const std::pair<const char*, std::string> expected[] = {
        {"u5_usb_mac", "ac:de:48:00:11:22"}, {"u5_otp1_valid", "true"}, {"u5_otp1_model", "KVR-Q47A"},
        {"u5_otp1_version", "3"}, {"u5_otp1_target", "47"}, {"u5_otp1_body", "2"}, {"u5_otp1_connect", "1"},
        {"u5_otp1_version_code", "3.F47.B2.C1"}, {"u5_otp1_timestamp", "1705032704"}, {"u5_otp2_valid", "true"},
        {"u5_otp2_color", "1"}, {"u5_otp2_region", "5"}, {"u5_otp2_timestamp", "10000"}, {"u5_otp3_curve", "1"},
        {"u5_otp3_pubkey", hex(counting(56, 0x00))}, {"u5_otp4_mcu_uid", hex(counting(12, 0xA0))},
        {"u5_otp4_otp1_sig", hex(counting(56, 0x40))}, {"u5_otp4_otp2_sig", hex(counting(56, 0x80))},
    };
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(listing.value(key), value) << key;
    }
}

TEST_F(IdentityTest, ABlockCountsOnlyWithItsMagicAndItsOwnIndex) {
    // Each damaged copy differs from the valid block in its header alone, so only the header check
    // can explain the fallback to "Unknown".
    Bytes wrong_index = kOtp1;
    wrong_index[2] = 2;
    Bytes wrong_magic = kOtp1;
    wrong_magic[0] = 0x14;
    Bytes erased_header = kOtp1;
    std::fill(erased_header.begin(), erased_header.begin() + 4, 0xFF);
    const struct {
        const char* name;
        Bytes otp1;
        const char* valid;
        const char* model;
    } cases[] = {
        {"erased", Bytes(26, 0xFF), "false", "Unknown"},
        {"another block's index", wrong_index, "false", "Unknown"},
        {"wrong magic", wrong_magic, "false", "Unknown"},
        {"erased header", erased_header, "false", "Unknown"},
        {"valid", kOtp1, "true", "KVR-Q47A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is written anew for each case and the probe started again, so nothing is
        // carried over from the case before.
        write_file(kOtpFile, otp_area(c.otp1, {}, {}, {}));
        const Listing listing = parse_listing(probe("info _"));
        EXPECT_EQ(listing.value("u5_otp1_valid"), c.valid);
        EXPECT_EQ(listing.value("u5_otp1_model"), c.model);
    }
}

TEST_F(IdentityTest, DottedKeysNameTheCommitHashAndTheBranchName) {
    const Listing listing = parse_listing(probe("info ."));
    std::vector<std::string> expected;
    // Taken by value, because the key is changed in place and kKeys must stay as it is.
    for (std::string key : kKeys) {
        std::replace(key.begin(), key.end(), '_', '.');
        expected.push_back(key);
    }
    // Swapping the separator alone would give "u5.firmware.commit" and "u5.firmware.branch"; in
    // the dotted form these two keys have an extra part. The rest differ only in the separator.
    expected[0] = "u5.firmware.commit.hash";
    expected[1] = "u5.firmware.branch.name";
    EXPECT_EQ(listing.keys(), expected);
}

TEST_F(IdentityTest, AProgrammedBlockStaysAndCannotBeProgrammedAgain) {
    EXPECT_NE(probe("otp-program 2 " + hex(kOtp2)).find("program 1\n"), std::string::npos);
    const Bytes after_first = read_file(kOtpFile);
    // The whole area is compared, so a write outside 0x80 to 0x8F would show as well. The 6 bytes
    // of padding equal the erased value.
    Bytes expected(512, 0xFF);
    std::copy(kOtp2.begin(), kOtp2.end(), expected.begin() + 0x80);
    EXPECT_EQ(after_first, expected) << "one quad-word: 10 bytes and 6 bytes 0xFF";

    // A valid header with different contents, so the refusal comes from the block being programmed
    // already and not from a bad header.
    const Bytes other = {0x13, 0x37, 2, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_NE(probe("otp-program 2 " + hex(other)).find("program 0\n"), std::string::npos);
    EXPECT_EQ(read_file(kOtpFile), after_first) << "a refused program leaves the block as it was";

    // A new run of the probe has only the file to go by, so this shows that the block was stored.
    const Listing listing = parse_listing(probe("info _"));
    EXPECT_EQ(listing.value("u5_otp2_valid"), "true") << "read back after a fresh start";
    EXPECT_EQ(listing.value("u5_otp2_region"), "5");
}

TEST_F(IdentityTest, TheOptionBitIsClearedWithOneResetOnTheFirstStartOnly) {
    // Without the file the option bytes start from their factory value, in which the pull-up bit
    // is set.
    unlink(file(kOptionBytesFile).c_str());
    const std::string first = probe("show");
    // Two init messages in one run: the first start clears the bit and resets, the second finds it
    // clear and carries on.
    EXPECT_EQ(count(first, "[VexoHalOs] \x1b[0mInit OK"), 2u) << first;
    const Bytes options = read_file(kOptionBytesFile);
    ASSERT_EQ(options.size(), 4u);
    // The file holds the word little-endian. The top byte is cast before the shift, since shifting
    // it by 24 as an int could reach the sign bit.
    const uint32_t word = options[0] | options[1] << 8 | options[2] << 16 | static_cast<uint32_t>(options[3]) << 24;
    EXPECT_EQ(word, vexo_hal::flash::peripheral::kOptrFactory & ~vexo_hal::flash::peripheral::kOptrPa15PullUp)
        << "only the pull-up bit changes";

    // The cleared bit was kept in the file, so this run starts once and does not reset.
    const std::string second = probe("show");
    EXPECT_EQ(count(second, "[VexoHalOs] \x1b[0mInit OK"), 1u) << second;
}

} // namespace
