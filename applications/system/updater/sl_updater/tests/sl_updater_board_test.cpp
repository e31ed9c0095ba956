// The flasher against the board's ROM bootloader in one process: whole sessions at every rate,
// both image types, a probe, and each way a bootloader fails a session; the bootloader's own
// answers to a wrong rate and to broken packets. Sessions take the line's time.

#include "flasher_world.h"

#include "updater_rps.h"

#include <gtest/gtest.h>

namespace {

using namespace flasher_test;

// Runs the flasher's sessions against a bootloader that lives in the same process and judges them
// by how the bootloader's counters change. One world, built before the first test, serves the
// whole run, so card files, image slots and counters carry over; a test therefore reads the
// counters first and compares differences. Most tests choose a fault, put an image on the card,
// run a session, then check its status, the counters and the slot. The last two leave the flasher
// out and speak to the bootloader through a port of their own.
FlasherWorld* world = nullptr;

class FlasherEnvironment : public ::testing::Environment {
public:
    // GoogleTest calls this after the run has begun and before the first test, so the world is not
    // built during static initialisation and the fixtures can use the pointer unchecked.
    void SetUp() override {
        world = new FlasherWorld();
    }
};

// The variable is there for its initialiser, which registers the environment before main runs.
// GoogleTest owns the object from then on, so nothing here may delete it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new FlasherEnvironment);

class FlasherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fault stays set in the shared world until another replaces it, so a test starts with
        // none and sets its own.
        world->set_fault(CoprocessorBootloaderFaultNone);
    }
    void TearDown() override {
        // This runs after a failed ASSERT too, so a fault cannot reach the next test when a body
        // is left early.
        world->set_fault(CoprocessorBootloaderFaultNone);
        EXPECT_TRUE(world->released()) << "the co-processor left its bootloader and the pins are released";
    }

    // Puts a known radio stack into slot 0, so that failures can show it stays.
    Bytes install_known_stack() {
        const Bytes image = make_image(3000, true, 1, 99);
        world->put("/ext/known.rps", image);
        // True sends the image to NWP slot 0, false to M4 slot 1; 5 is the install timeout in
        // seconds and 0 the throttle. Call this helper before setting a fault or reading the
        // counters, because it runs a full session that has to succeed and that adds to them.
        EXPECT_EQ(run_session("/ext/known.rps", true, 5, 0).status, SlUpdaterStatusOk);
        EXPECT_EQ(world->installed(CoprocessorImageNwp, 0), image);
        return image;
    }
};

// Image sizes shrink with the rate to keep the slow sessions short: 64 KiB at 9600 baud would need
// over 54 seconds for its data bits alone (65536 * 8 / 9600), while 600 bytes need half a second.
TEST_F(FlasherTest, WholeSessionsAtEveryRate) {
    const struct {
        uint8_t throttle;
        uint32_t baud;
        bool stack;
        size_t size;
        bool random;
    } cases[] = {
        {0, 921600, true, 64 * 1024, true},  {1, 460800, false, 24 * 1024, false},
        {2, 230400, true, 12 * 1024, true},  {3, 115200, false, 6 * 1024, true},
        {4, 38400, true, 2048, false},       {5, 9600, false, 600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("throttle " + std::to_string(c.throttle));
        // No two cases share a size, so the comparison with the slot below cannot pass on the
        // image an earlier case left there.
        const Bytes image = make_image(c.size, c.random, c.throttle, c.throttle + 10);
        world->put("/ext/image.rps", image);
        const CoprocessorBootloaderStats before = world->stats();
        const Session session = run_session("/ext/image.rps", c.stack, 5, c.throttle);
        ASSERT_EQ(session.status, SlUpdaterStatusOk);
        const CoprocessorBootloaderStats after = world->stats();
        // The rate is the one in force after the session, so it is compared as it stands; the
        // counters only mean something as differences.
        EXPECT_EQ(after.rate, c.baud);
        EXPECT_EQ(after.installs, before.installs + 1);
        EXPECT_EQ(after.naks, before.naks);
        EXPECT_EQ(world->installed(c.stack ? CoprocessorImageNwp : CoprocessorImageM4, c.stack ? 0 : 1), image);
        // This has to be an ASSERT: front() and back() on an empty vector are undefined.
        ASSERT_FALSE(session.progress.empty());
        EXPECT_EQ(session.progress.front().first, SlUpdaterProgressPhaseUploading);
        // A quick install ends while the second value is still 0. The slow install further down is
        // the one that brings values above 0.
        EXPECT_EQ(session.progress.back(), std::make_pair(SlUpdaterProgressPhaseAwaitingInstall, uint8_t{0}));
        // TearDown checks this as well, but only once after the last case; here a failure names
        // its throttle.
        EXPECT_TRUE(world->released());
    }
}

TEST_F(FlasherTest, EmptyFileGoesThroughAndIsRefusedByTheBootloader) {
    // The known stack goes in before the counters are read, so its own packets and install stay
    // out of the differences.
    const Bytes known = install_known_stack();
    world->put("/ext/empty.rps", {});
    const CoprocessorBootloaderStats before = world->stats();
    EXPECT_EQ(run_session("/ext/empty.rps", true, 5, 0).status, SlUpdaterStatusFailure);
    const CoprocessorBootloaderStats after = world->stats();
    EXPECT_EQ(after.packets - before.packets, 4u) << "S, F, Z and B";
    EXPECT_EQ(after.data_packets, before.data_packets);
    EXPECT_EQ(after.refused, before.refused + 1);
    EXPECT_EQ(world->installed(CoprocessorImageNwp, 0), known);
}

TEST_F(FlasherTest, ProbeReadsTheVersionAndFlashesNothing) {
    const CoprocessorBootloaderStats before = world->stats();
    // A null path makes the session a probe: it enters the bootloader, reads the version and sends
    // no packet, which the counters below confirm.
    const Session session = run_session(nullptr, false, 0, 0);
    EXPECT_EQ(session.status, SlUpdaterStatusOk);
    EXPECT_EQ(session.version, "BootLoader Version 1.0.0");
    const CoprocessorBootloaderStats after = world->stats();
    EXPECT_EQ(after.entries, before.entries + 1);
    EXPECT_EQ(after.packets, before.packets);
    EXPECT_EQ(after.rate, 115200u) << "no rate was asked for";
}

TEST_F(FlasherTest, MissingFileIsNotASession) {
    const CoprocessorBootloaderStats before = world->stats();
    EXPECT_EQ(run_session("/ext/none.rps", true, 5, 0).status, SlUpdaterStatusFileNotFound);
    // An unchanged entry count shows that the missing file is noticed before the co-processor is
    // put into its bootloader.
    EXPECT_EQ(world->stats().entries, before.entries);
}

TEST_F(FlasherTest, SilentBootloaderEndsAfterTheIdleTime) {
    world->set_fault(CoprocessorBootloaderFaultSilent);
    world->put("/ext/image.rps", make_image(1000, true, 3));
    const Session session = run_session("/ext/image.rps", true, 5, 0);
    EXPECT_EQ(session.status, SlUpdaterStatusFailure);
    // The lower bound shows that the session really waited for an answer, the upper one that it
    // gave up; the wide gap allows for a loaded machine.
    EXPECT_GE(session.seconds, 2.9);
    EXPECT_LT(session.seconds, 15.0);
}

// A refusal, a lost acknowledgement and one the line spoilt each end the transfer at the first
// data packet: nothing is sent again, and the slot keeps what it had.
TEST_F(FlasherTest, TransferFaultsFailWithoutResending) {
    const Bytes known = install_known_stack();
    world->put("/ext/image.rps", make_image(20000, true, 4));
    for (const CoprocessorBootloaderFault fault :
         {CoprocessorBootloaderFaultNakData, CoprocessorBootloaderFaultBadCheck, CoprocessorBootloaderFaultDropAck}) {
        SCOPED_TRACE(coprocessor_bootloader_fault_name(fault));
        world->set_fault(fault);
        const CoprocessorBootloaderStats before = world->stats();
        EXPECT_EQ(run_session("/ext/image.rps", true, 5, 0).status, SlUpdaterStatusFailure);
        const CoprocessorBootloaderStats after = world->stats();
        // An extended packet's length is at most 94 * 95 + 94 = 9024, so 20000 bytes need at least
        // three data packets. A difference of 1 therefore means that the transfer stopped at the
        // first and did not repeat it.
        EXPECT_EQ(after.data_packets - before.data_packets, 1u);
        EXPECT_EQ(after.installs, before.installs);
        EXPECT_EQ(world->installed(CoprocessorImageNwp, 0), known);
        EXPECT_TRUE(world->released());
    }
}

TEST_F(FlasherTest, InstallFailuresKeepTheOldImage) {
    const Bytes known = install_known_stack();
    // Two cases fail through a fault, the third through the image itself with no fault set. The
    // text names the case in a failure message.
    const struct {
        const char* what;
        CoprocessorBootloaderFault fault;
        Bytes image;
    } cases[] = {
        {"install_fail", CoprocessorBootloaderFaultInstallFail, make_image(5000, true, 5)},
        {"slow_install past the timeout", CoprocessorBootloaderFaultSlowInstall, make_image(5000, true, 5)},
        {"40-byte image", CoprocessorBootloaderFaultNone, make_image(40, true, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        world->set_fault(c.fault);
        world->put("/ext/image.rps", c.image);
        const CoprocessorBootloaderStats before = world->stats();
        // The timeout is 2 seconds here instead of 5, because the slow install has to sit it out
        // in full.
        const Session session = run_session("/ext/image.rps", true, 2, 0);
        EXPECT_EQ(session.status, SlUpdaterStatusFailure);
        EXPECT_EQ(world->stats().installs, before.installs);
        EXPECT_TRUE(world->released());
        EXPECT_EQ(world->installed(CoprocessorImageNwp, 0), known);
        if (c.fault == CoprocessorBootloaderFaultSlowInstall) {
            // The idle time, then the install timeout, each without a word from the bootloader.
            EXPECT_GE(session.seconds, 4.9);
            // Giving the port back resets the bootloader in the middle of its install, which
            // counts as aborted and not as installed.
            EXPECT_EQ(world->stats().aborted, before.aborted + 1);
            // Asking for a value above 0 leaves out the event that opens the phase, so only steps
            // reported during the wait are counted.
            const auto awaiting = std::count_if(session.progress.begin(), session.progress.end(), [](const auto& p) {
                return p.first == SlUpdaterProgressPhaseAwaitingInstall && p.second > 0;
            });
            // Two seconds at one event per 100 ms make about 20, so more than 5 still holds on a
            // slow machine.
            EXPECT_GT(awaiting, 5) << "the install's progress every 100 ms";
        }
    }
}

TEST_F(FlasherTest, ChattyBootloaderFailsTheSession) {
    world->set_fault(CoprocessorBootloaderFaultChatty);
    world->put("/ext/image.rps", make_image(1000, true, 6));
    const CoprocessorBootloaderStats before = world->stats();
    EXPECT_EQ(run_session("/ext/image.rps", true, 5, 0).status, SlUpdaterStatusFailure);
    // No packet was counted, so the session failed before the transfer opened.
    EXPECT_EQ(world->stats().packets, before.packets);
}

TEST_F(FlasherTest, VersionWordsOfAnImage) {
    // The second version word ends at byte 48 (offset 44 plus 4). A 100-byte file holds both
    // words; a 40-byte file holds only the first, at offset 12, so the read at 44 comes up short.
    world->put("/ext/v.rps", make_image(100, true, 9));
    world->put("/ext/short.rps", make_image(40, true, 9));
    in_firmware([] {
        auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
        File* file = storage_file_alloc(storage);
        UpdaterRpsFwVersion version{};
        UpdaterRpsExtFwVersion ext{};
        ASSERT_TRUE(storage_file_open(file, "/ext/v.rps", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_TRUE(updater_rps_read_version(file, &version, &ext));
        storage_file_close(file);
        // The bytes are taken in file order: build is at offset 12 and major at 15, patch at 44
        // and chip_id at 47.
        EXPECT_EQ(version.build, 7);
        EXPECT_EQ(version.security, 0);
        EXPECT_EQ(version.minor, 9);
        EXPECT_EQ(version.major, 2);
        EXPECT_EQ(ext.patch, 3);
        EXPECT_EQ(ext.customer_id, 0);
        EXPECT_EQ(ext.rom_id, 7);
        EXPECT_EQ(ext.chip_id, 1);
        ASSERT_TRUE(storage_file_open(file, "/ext/short.rps", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_FALSE(updater_rps_read_version(file, &version, &ext));
        storage_file_close(file);
        storage_file_free(file);
        vexo_record_close(RECORD_STORAGE);
    });
}

// A port left at 115200 after choosing 921600: the bootloader hears nothing it can read.
TEST_F(FlasherTest, PortKeptAtTheOldRateMakesNoProgress) {
    const CoprocessorBootloaderStats before = world->stats();
    // An ASSERT inside the lambda leaves only the lambda. This text then stays in place and fails
    // the comparison with the empty answer.
    std::string answer = "(not run)";
    in_firmware([&] {
        Port port;
        port.enter_bootloader();
        ASSERT_TRUE(port.send(Bytes{0x00}));
        ASSERT_FALSE(port.read_until("Enter 'U'").empty());
        ASSERT_TRUE(port.send("U"));
        ASSERT_FALSE(port.read_until("Change UART Baud Rate\r\n").empty());
        ASSERT_TRUE(port.send("b"));
        ASSERT_FALSE(port.read_until("5 115200\r\n").empty());
        // This picks 921600 in the bootloader's menu, while the port stays at 115200 because
        // change_rate is not used. From here on the two ends disagree.
        ASSERT_TRUE(port.send("4"));
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(port.send("U"));
        }
        // The bootloader has heard (and dropped) all three before the port is given back, which
        // resets it: a loaded machine may take its time to carry them.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (world->stats().dropped - before.dropped < 3 && Clock::now() < deadline) {
            vexo_delay_ms(5);
        }
        answer = port.read_for(500);
    });
    EXPECT_EQ(answer, "");
    const CoprocessorBootloaderStats after = world->stats();
    EXPECT_EQ(after.rate, 921600u);
    EXPECT_EQ(after.dropped - before.dropped, 3u);
    EXPECT_EQ(after.received - before.received, 4u) << "0x00, U, b and 4 at 115200, nothing after";
}

// Parses the replies that arrive: each "<type><seq>".
std::vector<std::string> replies(const std::string& received) {
    // From the 0x01 mark, the sequence character is at +2, offset by 32, and the type at +3: '!'
    // (33) followed by 'Y' gives "Y1". A reply cut off before its type is skipped and is found
    // when the longer text is parsed again.
    std::vector<std::string> out;
    for (size_t at = received.find('\x01'); at != std::string::npos && at + 3 < received.size();
         at = received.find('\x01', at + 1)) {
        out.push_back(std::string(1, received[at + 3]) + std::to_string(static_cast<uint8_t>(received[at + 2]) - 32));
    }
    return out;
}

TEST_F(FlasherTest, BootloaderRefusesBrokenPackets) {
    const auto packet = [](uint8_t seq, char type, const Bytes& data, bool extended) {
        Bytes out(KERMIT_TX_BUFFER_SIZE);
        out.resize(kermit_build_packet(seq, static_cast<uint8_t>(type), data.data(), data.size(), extended, out.data()));
        return out;
    };
    Bytes bad_check = packet(1, 'F', Bytes{'A'}, false);
    // The check is the last byte but one, before the line end. Flipping one bit is sure to make it
    // wrong while the rest of the packet stays good.
    bad_check[bad_check.size() - 2] ^= 1;
    Bytes too_long = packet(1, 'D', Bytes(10, 'x'), true);
    too_long[4] = 32 + 94;
    too_long[5] = 32 + 95; // 94 * 95 + 95 = 9025
    // The header check covers the five bytes after the mark, both length digits among them. It is
    // worked out again so that the length is what gets refused, not a stale check.
    too_long[6] = static_cast<uint8_t>(kermit_check(too_long.data() + 1, 5));
    const Bytes init = packet(0, 'S', Bytes{'~', '"', ' ', '@', '-', '#', 'N', '1', ' ', '"', ' ', '~', '~'}, false);
    std::string received;
    in_firmware([&] {
        Port port;
        port.enter_bootloader();
        ASSERT_TRUE(port.change_rate("5", 115200));
        ASSERT_TRUE(port.open_transfer());
        // Send-Init takes sequence 0, so 1 is due next. Each of the three broken packets draws N1,
        // and the sound packet 1 is then accepted, which shows that a refusal does not move the
        // sequence on.
        for (const Bytes& sent : {init, packet(2, 'F', Bytes{'A'}, false), bad_check, too_long, packet(1, 'F', Bytes{'A'}, false)}) {
            ASSERT_TRUE(port.send(sent));
        }
        // Every reply, however long a loaded machine takes to carry them.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (replies(received).size() < 5 && Clock::now() < deadline) {
            received += port.read_for(50);
        }
    });
    const std::vector<std::string> expected = {"Y0", "N1", "N1", "N1", "Y1"};
    EXPECT_EQ(replies(received), expected) << "Send-Init, broken sequence, bad check, 9025 long, then the file";
}

} // namespace

int main(int argc, char** argv) {
    link_test::run_all_tests_and_exit(argc, argv);
}
