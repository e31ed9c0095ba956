// Programming the OTP area and the identity it yields, in one process whose OTP area is its own
// memory (no board folder): erased at start, each block programmed at most once per run.

#include "vexo_hal_flash.h"
#include "vexo_hal_version.h"

#include "../internal/flash.h"
#include "hal_test_environment.h"

#include <core/check.h>
#include <version.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Registration runs during static initialisation, before any test; GoogleTest takes ownership of
// the object, so it is not deleted here.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new HalTestEnvironment);

constexpr int kCrashed = VEXO_CRASH_EXIT_STATUS;

// The offset counts from the start of the area and is not a bus address. The bytes are copied, so
// a vector taken earlier does not follow later programming. Nothing checks that offset plus size
// stays inside the area.
std::vector<uint8_t> area(uint32_t offset, size_t size) {
    const uint8_t* otp = vexo_hal::flash::peripheral::otp() + offset;
    return {otp, otp + size};
}

TEST(VexoHalFlash, BlocksSitEvery128Bytes) {
    EXPECT_EQ(vexo_hal_flash_otp_get_block_address(VexoHalOtpBlockOtp1), 0x0BFA0000u);
    EXPECT_EQ(vexo_hal_flash_otp_get_block_address(VexoHalOtpBlockOtp2), 0x0BFA0080u);
    EXPECT_EQ(vexo_hal_flash_otp_get_block_address(VexoHalOtpBlockOtp3), 0x0BFA0100u);
    EXPECT_EQ(vexo_hal_flash_otp_get_block_address(VexoHalOtpBlockOtp4), 0x0BFA0180u);
}

// Needs an erased area, so it has to run before the test below that programs block 1; GoogleTest
// keeps the order of definition unless told to shuffle.
TEST(VexoHalFlash, AnUnprovisionedDeviceFallsBack) {
    vexo_hal_version_init();
    EXPECT_FALSE(vexo_hal_version_is_otp_valid(VexoHalOtpBlockOtp1));
    // A block number out of range is answered with false here, whereas
    // vexo_hal_flash_otp_get_block_address stops the system on the same value.
    EXPECT_FALSE(vexo_hal_version_is_otp_valid(static_cast<VexoHalFlashOtpBlock>(5)));
    EXPECT_EQ(vexo_hal_version_get_hw_target(), VERSION_TARGET) << "the firmware's own target";
    EXPECT_EQ(vexo_hal_version_get_hw_target_otp(), 0);
    EXPECT_STREQ(vexo_hal_version_get_model_code(), "Unknown");
    EXPECT_STREQ(vexo_hal_version_get_hw_version_code(), "Unknown");
    EXPECT_EQ(vexo_hal_version_get_sign_pubkey(), nullptr);
    EXPECT_EQ(vexo_hal_version_get_otp_mcu_uid(), nullptr);
    EXPECT_EQ(vexo_hal_version_get_otp1_signature(), nullptr);
    EXPECT_EQ(vexo_hal_version_get_otp2_signature(), nullptr);
    const uint8_t* mac = vexo_hal_version_get_usb_mac();
    // The mask keeps the two lowest bits of the first byte: bit 0 clear means unicast, bit 1 set
    // means locally administered.
    EXPECT_EQ(mac[0] & 0x03, 0x02) << "locally administered, unicast";
}

TEST(VexoHalFlash, ProgrammingPadsTheLastQuadWordAndRefusesAProgrammedRange) {
    // 26 bytes: magic and index (4), timestamp (4), MAC (6), model code (8), then version 3,
    // target 47, body 2 and connect 1, which give "3.F47.B2.C1".
    const uint8_t otp1[26] = {0x13, 0x37, 1, 0, 1, 2, 3, 4, 0xAC, 0xDE, 0x48, 0, 0x11, 0x22,
                              'K',  'V',  'R', '-', 'Q', '4', '7', 'A', 3, 47, 2, 1};
    ASSERT_TRUE(vexo_hal_flash_otp_program(VexoHalOtpBlockOtp1, otp1, sizeof otp1));
    std::vector<uint8_t> expected(otp1, otp1 + sizeof otp1);
    // 26 bytes round up to two quad-words of 16, so bytes 26 to 31 must read 0xFF.
    expected.resize(32, 0xFF);
    EXPECT_EQ(area(0, 32), expected) << "two quad-words, the second padded with 0xFF";
    EXPECT_EQ(area(32, 96), std::vector<uint8_t>(96, 0xFF)) << "nothing beyond them";
    const uint8_t* read = vexo_hal_flash_otp_get_block_data(VexoHalOtpBlockOtp1);
    EXPECT_EQ(std::vector<uint8_t>(read, read + 32), expected) << "a read of the block sees what was programmed";
    EXPECT_EQ(vexo_hal_flash_otp_get_block_data(VexoHalOtpBlockOtp4), vexo_hal::flash::peripheral::otp() + 0x180);

    const uint8_t again[16] = {};
    EXPECT_FALSE(vexo_hal_flash_otp_program(VexoHalOtpBlockOtp1, again, sizeof again));
    // The padding of the second quad-word is programmed too: a write there is refused as well.
    EXPECT_FALSE(vexo_hal_flash_program_otp_block(0x0BFA0010, again, sizeof again));
    EXPECT_EQ(area(0, 32), expected);

    // Initialised again after programming, so that the expectations below do not rest on an init
    // made while the area was erased.
    vexo_hal_version_init();
    EXPECT_TRUE(vexo_hal_version_is_otp_valid(VexoHalOtpBlockOtp1));
    EXPECT_STREQ(vexo_hal_version_get_hw_version_code(), "3.F47.B2.C1");
    EXPECT_STREQ(vexo_hal_version_get_model_code(), "KVR-Q47A");
    EXPECT_EQ(vexo_hal_version_get_hw_target(), 47);
    // The bytes 1, 2, 3, 4 after the header are read little-endian.
    EXPECT_EQ(vexo_hal_version_get_hw_timestamp(), 0x04030201u);
}

TEST(VexoHalFlashDeathTest, MisuseStopsTheSystem) {
    const uint8_t data[16] = {};
    // The area holds four blocks of 128 bytes, 0x0BFA0000 up to but not including 0x0BFA0200. The
    // third case starts inside it, but 0x0BFA01F0 + 32 ends at 0x0BFA0210.
    const struct {
        const char* name;
        uint32_t address;
        const uint8_t* data;
        uint16_t length;
    } cases[] = {
        {"below the area", 0x0BF9FFF0, data, 16},
        {"at its end", 0x0BFA0200, data, 16},
        {"running past its end", 0x0BFA01F0, data, 32},
        {"not on a quad-word", 0x0BFA0108, data, 8},
        {"no data", 0x0BFA0100, nullptr, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The call runs in a child process, so the stop ends only the child and the loop goes on
        // to the next case.
        EXPECT_EXIT(vexo_hal_flash_program_otp_block(c.address, c.data, c.length), ::testing::ExitedWithCode(kCrashed),
                    "vexo_check failed");
    }
    // Blocks are numbered from 1 to 4; 0 and 5 are the nearest values outside.
    EXPECT_EXIT(vexo_hal_flash_otp_get_block_address(static_cast<VexoHalFlashOtpBlock>(0)),
                ::testing::ExitedWithCode(kCrashed), "vexo_check failed");
    EXPECT_EXIT(vexo_hal_flash_otp_get_block_address(static_cast<VexoHalFlashOtpBlock>(5)),
                ::testing::ExitedWithCode(kCrashed), "vexo_check failed");
}

TEST(VexoHalFlash, WithoutABoardFolderTheOptionBitIsAlreadyClear) {
    EXPECT_EQ(vexo_hal::flash::peripheral::read_optr() & vexo_hal::flash::peripheral::kOptrPa15PullUp, 0u);
    // With the bit already clear there is nothing to change and so no reset; reaching the next
    // line is the result being tested.
    vexo_hal_flash_init();
    SUCCEED() << "returned without a reset";
}

} // namespace
