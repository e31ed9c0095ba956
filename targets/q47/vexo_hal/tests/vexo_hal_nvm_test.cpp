// The boot record in the backup-RAM file, across fresh starts and resets of a real process.

#include "vexo_hal_nvm.h"

#include "board_wire.h"
#include "probe_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using BootRecordTest = ProbeTest;

// Builds a backup-RAM image of full size. Every byte starts as 0xEE, then NvmData overwrites the
// front, so whatever follows the record is recognisable filler. The reserved words get 0x1234 and
// 0x5678, values a rebuild would replace with zeros, which lets a test tell a kept record from a
// rebuilt one.
std::vector<uint8_t> record(uint32_t magic, uint32_t version, uint32_t flags, uint8_t mode) {
    std::vector<uint8_t> bytes(VEXO_HAL_BACKUP_RAM_SIZE, 0xEE);
    NvmData nvm{{magic, version}, flags, mode, {0, 0, 0}, 0x1234, 0x5678};
    std::memcpy(bytes.data(), &nvm, sizeof nvm);
    return bytes;
}

std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

// What the probe's show() prints for a rebuilt record. The trailing newline is part of the match,
// so a level such as 40 would not pass for 4.
constexpr const char* kDefaults = "valid 1 flags 0x00000000 mode 0 level 4\n";

// Each case is a different way for the record to be unusable. Where a whole record is written, it
// carries flag 0x1 and mode 1, so a rebuild that kept any old field would show up in the printed
// line or in the stored bytes.
TEST_F(BootRecordTest, AnUnusableRecordIsRebuiltWithDefaultsAndReported) {
    struct Case {
        const char* name;
        bool create;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"missing file", false, {}},
        {"empty file", true, {}},
        {"file cut short after the header's first bytes", true, {0x05, 0x00, 0x0B, 0xB0, 0x01}},
        {"a whole record in a file of another size", true,
         cut(record(VEXO_HAL_NVM_MAGIC, VEXO_HAL_NVM_VERSION, 0x1, 1), sizeof(NvmData))},
        {"garbage", true, std::vector<uint8_t>(VEXO_HAL_BACKUP_RAM_SIZE, 0xA5)},
        {"another version", true, record(VEXO_HAL_NVM_MAGIC, 2, 0x1, 1)},
        {"another magic", true, record(0xB00B0004, VEXO_HAL_NVM_VERSION, 0x1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left a rebuilt, valid record behind; without this the missing-file
        // case would find it.
        unlink(file().c_str());
        if (c.create) {
            write_file(c.bytes);
        }
        const std::string out = probe("show");
        EXPECT_NE(out.find(kDefaults), std::string::npos) << out;
        EXPECT_EQ(count(out, "[W][VexoHalNvm] \x1b[0mData was reset"), 1u) << out;
        const std::vector<uint8_t> stored = read_file();
        // Fatal on a mismatch, because the iterator range below needs at least 24 bytes.
        ASSERT_EQ(stored.size(), VEXO_HAL_BACKUP_RAM_SIZE);
        // Little-endian layout: the magic 0xB00B0005, version 1, then zeros for the flags, the
        // mode with its padding and both reserved words.
        const std::vector<uint8_t> expected = {0x05, 0x00, 0x0B, 0xB0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 24), expected) << "all 24 bytes rebuilt";
    }
}

TEST_F(BootRecordTest, AValidRecordIsKeptAsItIs) {
    write_file(record(VEXO_HAL_NVM_MAGIC, VEXO_HAL_NVM_VERSION, 0x4, VexoHalNvmBootModeNormal));
    const std::string out = probe("show");
    EXPECT_NE(out.find("valid 1 flags 0x00000004 mode 0 level 4\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Data was reset"), std::string::npos) << out;
    const std::vector<uint8_t> stored = read_file();
    // The reserved words sit at offsets 16 and 20, after header (8), flags (4) and mode with
    // padding (4). The low byte comes first, so 0x1234 shows 0x34 here and 0x5678 shows 0x78
    // below.
    EXPECT_EQ(stored[16], 0x34) << "the reserved words are left alone";
    EXPECT_EQ(stored[20], 0x78);
}

// The probe prints its state three times: at the start, after setting the flag and after clearing
// it. Hence the default line is expected on both sides of the 0x8 one.
TEST_F(BootRecordTest, FlagThreeIsBitThreeOfTheFlagsWord) {
    const std::string out = probe("set-flag-3");
    EXPECT_TRUE(in_order(out, {kDefaults, "valid 1 flags 0x00000008 mode 0 level 4\n", kDefaults})) << out;
    const std::vector<uint8_t> stored = read_file();
    EXPECT_EQ(stored[8], 0x00) << "reset again at the end";
}

// The reset runs the probe again with the same arguments. The second run finds the flag set, skips
// the scenario and exits, so the last line printed is its startup state, with the log level up
// from 4 to 5.
TEST_F(BootRecordTest, TheDebugFlagSurvivesAResetAndRaisesTheLogLevel) {
    const std::string out = probe("debug-then-reset");
    EXPECT_TRUE(in_order(out, {kDefaults, "reset\n", "valid 1 flags 0x00000001 mode 0 level 5\n"})) << out;
    EXPECT_EQ(count(out, "Data was reset"), 1u) << "only the first start rebuilt the record: " << out;
}

TEST_F(BootRecordTest, BootModeUpdateSurvivesAResetOnTheSameWire) {
    int wire[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, wire), 0);
    const std::string out = probe("update-then-reset", std::string(BOARD_WIRE_FD_ENV "=") + std::to_string(wire[1]));
    // The read loop below ends only at end of file, which needs every copy of this end closed. If
    // this process kept its own, the loop would block once the probe's bytes were drained.
    close(wire[1]);
    EXPECT_TRUE(in_order(out, {kDefaults, "reset\n", "valid 1 flags 0x00000000 mode 1 level 4\n", kDefaults}))
        << "the next start sees Update, then sets Normal again: " << out;

    // Both starts greeted the board over the one wire the reset kept open.
    BoardWireReader* reader = board_wire_reader_alloc();
    uint8_t buffer[4096];
    ssize_t n;
    while ((n = read(wire[0], buffer, sizeof buffer)) > 0) {
        board_wire_reader_feed(reader, buffer, static_cast<size_t>(n));
    }
    close(wire[0]);
    int hellos = 0;
    BoardWireEnvelope envelope{};
    // Takes complete envelopes until the reader has no further one to give; the comparison adds 1
    // for a hello and 0 for other kinds.
    while (board_wire_reader_next(reader, &envelope) == BoardWireParseOk) {
        hellos += envelope.kind == BoardWireKindHello;
    }
    board_wire_reader_free(reader);
    EXPECT_EQ(hellos, 2);
}

} // namespace
