// The SD host of the hardware layer against the board's card model, in one process: the test
// runs the board's loop in a thread on one end of a socketpair, the firmware's wire on the other.

#include "board_card.h"
#include "board_card_private.h"
#include "board_model.h"
#include "sd_diskio.h"
#include "vexo_hal_sdmmc.h"

#include "../../../targets/q47/vexo_hal/internal/wire.h"
#include "../../../targets/q47/vexo_hal/tests/hal_test_environment.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Registered during static initialisation, so the environment is in place before any test runs.
// gtest takes ownership of the object and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new HalTestEnvironment);

// One model, one card, one board thread and one wire serve the whole suite, so each test begins
// with insert() to get its own identity and a disarmed write fault. HAL calls run on the test
// thread without the lock, because the board thread needs it to answer them; what a test does to
// the card directly goes through on_board().
class CardHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp() replaces the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/card_host_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The card sits in a board folder, where the host finds the card's state.
        setenv(BOARD_WIRE_DIR_ENV, dir_.c_str(), 1);
        ASSERT_TRUE(fs::create_directory(dir_ + "/card"));
        int fds[2];
        // The model gets fds[0] and the firmware's wire fds[1], so what one side writes the other
        // reads.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        model_ = board_model_alloc();
        board_model_attach(model_, fds[0]);
        card_ = board_card_alloc(model_, (dir_ + "/card").c_str());
        ASSERT_NE(card_, nullptr);
        stop_ = false;
        // Started after model_ and card_ are set, since the loop uses the model at once, and
        // before the wire is opened, since nothing else would answer the firmware's end.
        board_ = std::thread(run_board);
        vexo_hal::wire::init_with_fd(fds[1]);
        vexo_hal_sdmmc_init(false);
        char volume[3];
        ASSERT_TRUE(fatfs_init(volume, 1));
    }

    static void TearDownTestSuite() {
        // The loop sees this within one poll timeout, about 2 ms. The folder goes only after the
        // join, when the board thread can no longer touch it.
        stop_ = true;
        board_.join();
        fs::remove_all(dir_);
    }

    // The board's loop: everything the model does happens here, under the lock.
    static void run_board() {
        while (!stop_) {
            pollfd p{board_model_fd(model_), POLLIN, 0};
            {
                // Held just for this question and released before poll(), so a test can enter
                // on_board() while the loop is waiting.
                std::lock_guard lock(mutex_);
                if (board_model_wants_write(model_)) {
                    p.events |= POLLOUT;
                }
            }
            // The short timeout bounds how long a stop request or newly queued output goes
            // unnoticed, as neither wakes poll(). A timeout (0) or an interrupted call (-1) simply
            // goes round again.
            if (poll(&p, 1, 2) == 1) {
                std::lock_guard lock(mutex_);
                if (p.revents & POLLIN) {
                    board_model_on_readable(model_);
                }
                if (p.revents & POLLOUT) {
                    board_model_on_writable(model_);
                }
            }
        }
    }

    // Runs `f` between two steps of the board's loop, never in the middle of one. `f` must not
    // make a HAL call that waits for the board: the loop could not take the lock to answer it.
    template <typename F>
    static void on_board(F f) {
        std::lock_guard lock(mutex_);
        f();
    }

    // Presence and the write fault are set again because an earlier test may have taken the card
    // out or left a fault armed; -1 means no fault. A failed ASSERT leaves just the lambda, so the
    // caller carries on to its own checks.
    static void insert(const board_card::Identity& identity) {
        on_board([&] {
            ASSERT_TRUE(board_card::replace(card_, identity));
            board_card_set_present(card_, true);
            board_card_fail_write_after(card_, -1);
        });
    }

    static inline std::string dir_;
    static inline BoardModel* model_ = nullptr;
    static inline BoardCard* card_ = nullptr;
    static inline std::thread board_;
    // Atomic because the loop reads it without holding the mutex.
    static inline std::atomic<bool> stop_{false};
    static inline std::mutex mutex_;
};

// The term i / 512 tells blocks apart: 512 x 7 is a multiple of 256, so without it all blocks
// would hold the same bytes. With seed 3, block 0 starts with 3, block 1 with 4 and block 2 with
// 5, so a swapped or misplaced block shows up in a comparison.
std::vector<uint8_t> pattern(size_t blocks, uint8_t seed) {
    std::vector<uint8_t> bytes(blocks * 512);
    for (size_t i = 0; i < bytes.size(); i++) {
        bytes[i] = static_cast<uint8_t>(i * 7 + seed + i / 512);
    }
    return bytes;
}

// Pairs what goes into the card's identity (kind, sectors, speed grade) with what the HAL must
// report for it (type, speed).
struct KindCase {
    const char* name;
    board_card::Kind kind;
    uint32_t sectors;
    VexoHalSdType type;
    VexoHalSdSpeed speed;
    uint8_t uhs_speed_grade = 1;
};

// Sizes are in 512-byte sectors: 0x1000000 is 8 GiB, 0x40000 is 128 MiB. The two SDHC rows differ
// only in the speed grade, where 0 must bring the reported speed down from ultra high to high.
const KindCase kKinds[] = {
    {"eMMC above 2 GB", board_card::Kind::MmcHighCapacity, 0x1000000, VexoHalSdTypeMMCHighCapacity, VexoHalSdSpeedHigh},
    {"eMMC up to 2 GB", board_card::Kind::MmcLowCapacity, 0x100000, VexoHalSdTypeMMCLowCapacity, VexoHalSdSpeedHigh},
    {"SDHC with UHS", board_card::Kind::SdHighCapacity, 0x800000, VexoHalSdTypeHCXC, VexoHalSdSpeedUltraHigh},
    {"SDHC without UHS", board_card::Kind::SdHighCapacity, 0x800000, VexoHalSdTypeHCXC, VexoHalSdSpeedHigh, 0},
    {"standard-capacity SD", board_card::Kind::SdStandardCapacity, 0x200000, VexoHalSdTypeSC, VexoHalSdSpeedNormal},
    {"small standard-capacity SD", board_card::Kind::SdStandardCapacity, 0x40000, VexoHalSdTypeSC, VexoHalSdSpeedNormal},
};

TEST_F(CardHostTest, EveryKindInitialisesAndRoundTripsBlocks) {
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.name);
        board_card::Identity identity;
        identity.kind = c.kind;
        identity.sectors = c.sectors;
        identity.oem_id = "QX";
        identity.product_name = "AB123";
        // One byte carries both halves of the revision: the high nibble is read back as major 2,
        // the low nibble as minor 3.
        identity.revision = 0x23;
        identity.serial = 0x89ABCDEF;
        identity.month = 11;
        identity.year = 2031;
        identity.uhs_speed_grade = c.uhs_speed_grade;
        insert(identity);

        ASSERT_TRUE(vexo_hal_sdmmc_init_card());
        EXPECT_TRUE(vexo_hal_sd_alive());
        VexoHalSdInfo info{};
        EXPECT_TRUE(vexo_hal_sdmmc_get_card_info(&info));
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.speed, c.speed);
        EXPECT_EQ(info.logical_block_count, c.sectors);
        EXPECT_EQ(info.logical_block_size, 512u);
        EXPECT_STREQ(info.oem_id, "QX");
        EXPECT_STREQ(info.product_name, "AB123");
        EXPECT_EQ(info.product_revision_major, 2);
        EXPECT_EQ(info.product_revision_minor, 3);
        EXPECT_EQ(info.product_serial_number, 0x89ABCDEFu);
        EXPECT_EQ(info.manufacturing_month, 11);
        EXPECT_EQ(info.manufacturing_year, 2031);

        // Addressing: blocks far into the card and at its very end land where they belong.
        const std::vector<uint8_t> data = pattern(3, static_cast<uint8_t>(c.kind));
        // The three-block run ends exactly on the last sector: with 0x40000 sectors it covers
        // 0x3FFFD to 0x3FFFF.
        const uint32_t last = c.sectors - 3;
        EXPECT_TRUE(vexo_hal_sdmmc_write_blocks(data.data(), last, 3, 1000));
        // Writes the pattern's second block alone at 1000. The read from 999 below must then show
        // zeros first and this block in bytes 512 to 1023, which catches an address that is off by
        // one.
        EXPECT_TRUE(vexo_hal_sdmmc_write_blocks(data.data() + 512, 1000, 1, 1000));
        std::vector<uint8_t> back(3 * 512);
        EXPECT_TRUE(vexo_hal_sdmmc_read_blocks(back.data(), last, 3, 1000));
        EXPECT_EQ(back, data);
        EXPECT_TRUE(vexo_hal_sdmmc_read_blocks(back.data(), 999, 3, 1000));
        EXPECT_TRUE(std::all_of(back.begin(), back.begin() + 512, [](uint8_t b) { return b == 0; }))
            << "a block never written reads as zeros";
        EXPECT_TRUE(std::equal(back.begin() + 512, back.begin() + 1024, data.begin() + 512));

        uint32_t sectors = 0;
        // The size must also come out right through the FatFs disk layer, not just through the
        // HAL's card information.
        EXPECT_EQ(disk_ioctl(1, GET_SECTOR_COUNT, &sectors), RES_OK);
        EXPECT_EQ(sectors, c.sectors);
    }
}

TEST_F(CardHostTest, RangeAndAlignment) {
    board_card::Identity identity;
    // Valid blocks run from 0 to 0xFFFF, so a two-block write at 0xFFFF oversteps the end by one.
    identity.sectors = 0x10000;
    insert(identity);
    ASSERT_TRUE(vexo_hal_sdmmc_init_card());

    std::vector<uint8_t> block(512, 0x5A);
    EXPECT_TRUE(vexo_hal_sdmmc_write_blocks(block.data(), 0xFFFF, 1, 1000)) << "the last block";
    EXPECT_FALSE(vexo_hal_sdmmc_write_blocks(block.data(), 0xFFFF, 2, 1000)) << "one block further";
    EXPECT_FALSE(vexo_hal_sdmmc_read_blocks(block.data(), 0x10000, 1, 1000));
    EXPECT_TRUE(vexo_hal_sd_alive()) << "a range refused before the card is touched is no card failure";
    // An empty transfer counts as a success, not as a range error.
    EXPECT_TRUE(vexo_hal_sdmmc_read_blocks(block.data(), 0, 0, 1000));

    // Unaligned buffers go block by block through the bounce buffer, in both directions.
    const std::vector<uint8_t> data = pattern(8, 3);
    // The spare byte lets the data start at offset 1, which makes the address odd whatever
    // alignment the vector's storage has.
    std::vector<uint8_t> odd(8 * 512 + 1);
    std::memcpy(odd.data() + 1, data.data(), data.size());
    EXPECT_TRUE(vexo_hal_sdmmc_write_blocks(odd.data() + 1, 100, 8, 1000));
    // Cleared so that the comparison cannot pass on the bytes copied in for the write.
    std::fill(odd.begin(), odd.end(), 0);
    EXPECT_TRUE(vexo_hal_sdmmc_read_blocks(odd.data() + 1, 100, 8, 1000));
    EXPECT_EQ(std::vector<uint8_t>(odd.begin() + 1, odd.end()), data);
    std::vector<uint8_t> aligned(8 * 512);
    // Reading the same blocks into an aligned buffer checks what is really on the card; a shift
    // made equally in both unaligned directions would cancel out above.
    EXPECT_TRUE(vexo_hal_sdmmc_read_blocks(aligned.data(), 100, 8, 1000));
    EXPECT_EQ(aligned, data);
}

TEST_F(CardHostTest, FailedWriteLeavesTheDriveNotReadyUntilTheNextInit) {
    board_card::Identity identity;
    identity.sectors = 0x10000;
    insert(identity);
    ASSERT_TRUE(vexo_hal_sdmmc_init_card());
    EXPECT_EQ(disk_status(1) & STA_NOINIT, 0);

    // One block still goes through and the next one fails, so of blocks 10 to 13 only block 10 is
    // stored.
    on_board([] { board_card_fail_write_after(card_, 1); });
    const std::vector<uint8_t> data = pattern(4, 9);
    EXPECT_FALSE(disk_write(1, data.data(), 10, 4) == RES_OK);
    EXPECT_FALSE(vexo_hal_sd_alive());
    EXPECT_EQ(disk_status(1) & STA_NOINIT, STA_NOINIT);
    uint32_t sectors = 0;
    EXPECT_EQ(disk_ioctl(1, GET_SECTOR_COUNT, &sectors), RES_NOTRDY);

    // The card is brought up again without being replaced, so the read below sees what the broken
    // write left behind.
    ASSERT_TRUE(vexo_hal_sdmmc_init_card());
    EXPECT_EQ(disk_status(1) & STA_NOINIT, 0);
    std::vector<uint8_t> back(4 * 512);
    EXPECT_EQ(disk_read(1, back.data(), 10, 4), RES_OK);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 512, data.begin())) << "the block before the fault";
    EXPECT_TRUE(std::all_of(back.begin() + 512, back.end(), [](uint8_t b) { return b == 0; }));
    // With the drive ready again, an unknown command is answered as a bad parameter rather than as
    // not ready.
    EXPECT_EQ(disk_ioctl(1, 99, &sectors), RES_PARERR);
}

TEST_F(CardHostTest, NoCardFailsInitialisation) {
    board_card::Identity identity;
    insert(identity);
    // The card is removed after a complete insert, so absence is the one thing that can make
    // initialisation fail.
    on_board([] { board_card_set_present(card_, false); });
    EXPECT_FALSE(vexo_hal_sdmmc_init_card());
    EXPECT_FALSE(vexo_hal_sd_alive());
    EXPECT_EQ(disk_status(1) & STA_NOINIT, STA_NOINIT);
}

// Callers leave out transfers that only exercise the card exactly while this says they would go
// through, so it must turn false as soon as a fault is injected, before any transfer shows it.
TEST_F(CardHostTest, TransfersAreAssuredOnlyWhileTheCardWouldTakeThem) {
    struct Case {
        const char* name;
        bool present;
        // Blocks that still succeed before the fault: 0 fails the very next one, -1 arms nothing.
        long long fail_write;
        bool read;
        bool write;
    };
    const Case cases[] = {
        {"a present card without faults", true, -1, true, true},
        {"a write fault armed", true, 3, true, false},
        {"a write fault armed for the very next block", true, 0, true, false},
        {"the card taken out", false, -1, false, false},
        {"taken out with a fault armed", false, 2, false, false},
    };
    board_card::Identity identity;
    identity.sectors = 0x10000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        insert(identity);
        ASSERT_TRUE(vexo_hal_sdmmc_init_card());
        on_board([&] {
            // Changed after a successful initialisation, so the answers below have to follow the
            // card's present state and not the outcome of the last init.
            board_card_set_present(card_, c.present);
            board_card_fail_write_after(card_, c.fail_write);
        });
        EXPECT_EQ(vexo_hal_sd_transfer_assured(false), c.read);
        EXPECT_EQ(vexo_hal_sd_transfer_assured(true), c.write);
    }

    // The fault spent by the write it failed: the card is not alive until it is brought up again.
    insert(identity);
    ASSERT_TRUE(vexo_hal_sdmmc_init_card());
    on_board([] { board_card_fail_write_after(card_, 1); });
    const std::vector<uint8_t> data = pattern(2, 3);
    EXPECT_FALSE(vexo_hal_sdmmc_write_blocks(data.data(), 10, 2, 1000));
    EXPECT_FALSE(vexo_hal_sd_transfer_assured(false));
    ASSERT_TRUE(vexo_hal_sdmmc_init_card());
    EXPECT_TRUE(vexo_hal_sd_transfer_assured(true));

    // A card folder without the state, as a board without a card model leaves it: nothing is
    // assured, so every transfer goes to the card.
    const std::string state = dir_ + "/card/" + BOARD_WIRE_CARD_STATE_FILE;
    const std::string kept = state + ".kept";
    fs::rename(state, kept);
    // Initialisation still succeeds without the state file; what goes is the assurance, not the
    // card.
    ASSERT_TRUE(vexo_hal_sdmmc_init_card());
    EXPECT_FALSE(vexo_hal_sd_transfer_assured(false));
    fs::rename(kept, state);
    ASSERT_TRUE(vexo_hal_sdmmc_init_card());
    EXPECT_TRUE(vexo_hal_sd_transfer_assured(false));
}

TEST(CardFolder, FreshFolderGetsAConsistentPartitionTable) {
    char pattern_dir[] = "/tmp/card_folder_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern_dir), nullptr);
    // This test has no socket and no board thread, so it uses the model directly and needs no
    // lock.
    BoardModel* model = board_model_alloc();
    BoardCard* card = board_card_alloc(model, pattern_dir);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(fs::is_directory(std::string(pattern_dir) + "/bkp"));
    EXPECT_TRUE(fs::is_directory(std::string(pattern_dir) + "/ext"));
    std::ifstream stream(std::string(pattern_dir) + "/card.json");
    std::stringstream text;
    text << stream.rdbuf();
    cJSON* document = cJSON_Parse(text.str().c_str());
    const cJSON* partitions = cJSON_GetObjectItem(document, "partitions");
    ASSERT_EQ(cJSON_GetArraySize(partitions), 2);
    const double first = cJSON_GetObjectItem(cJSON_GetArrayItem(partitions, 0), "sectors")->valuedouble;
    const double second = cJSON_GetObjectItem(cJSON_GetArrayItem(partitions, 1), "sectors")->valuedouble;
    // The first partition has a fixed 0x80000 sectors (256 MiB) and the second takes the rest, so
    // together they fill the card exactly.
    EXPECT_EQ(first, 0x80000);
    EXPECT_EQ(first + second, board_card_sectors(card));
    cJSON_Delete(document);
    // The card goes before the model it was allocated on.
    board_card_free(card);
    board_model_free(model);

    // A metadata file that describes no possible card is refused, not guessed at.
    std::ofstream(std::string(pattern_dir) + "/card.json") << R"({"card": {"kind": "sd", "sectors": 1000}})";
    model = board_model_alloc();
    EXPECT_EQ(board_card_alloc(model, pattern_dir), nullptr);
    board_model_free(model);
    fs::remove_all(pattern_dir);
}

} // namespace
