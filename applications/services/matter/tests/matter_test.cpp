// The Matter service over a fake link, on a card served by the real storage service: which
// certification declaration it finds and sends with the hardware version, storing the selection,
// and the "matter" command's own shell where no co-processor answers. What the co-processor
// answers is tested over the real link (matter_board_test.cpp).

#include "matter_private.h"

#include "fake_intercom.h"

#include "cli_test_support.h"
#include "fake_hal.h"
#include "log_capture.h"
#include "runtime_fixture.h"
#include "storage_fixture.h"

#include <cli.h>

#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Runs the Matter service on a thread of its own between a fake link and a card whose files the
// tests read and write from the host side. What a test puts on the card goes there before
// start_matter(), since the service picks its certification type and declaration while it starts;
// link_up() then lets it send the start-up frame. The checks look at the frames the link took, at
// the log and at the files left behind. Frames a co-processor would send come from the tests
// themselves, through the service's queue or a reply function on the link. The service pointer is
// shared between the service's thread and the test body.
extern "C" void matter_cli(PipeSide* pipe, VexoString* args, void* context);

namespace {

using cli_test::in_thread;
using runtime_test::wait_until;
using Bytes = std::vector<uint8_t>;

// This number and the text below change only while no service is running, before start_matter().
// The plain pointer needs no lock for that reason, and it points at string literals that outlive
// every service.
std::atomic<uint8_t> g_hardware_version{0};
const char* g_hardware_version_text = "Unknown";

} // namespace

// The device as these tests want it.
uint64_t matter_clock_now_ms(void) {
    // A fixed time, so that nothing a test sees depends on when it runs.
    return 1700000000123;
}

uint8_t matter_hardware_version(const char** text) {
    *text = g_hardware_version_text;
    return g_hardware_version;
}

namespace {

// Relative to the host directory that holds the card's contents, as write_host() and read_host()
// take it.
constexpr const char* kSelection = "ext/apps_data/matter/cd_selection.txt";

std::string declaration_file(const char* type) {
    return std::string("ext/apps_assets/matter/cd-") + type + ".der";
}

// A DER SEQUENCE of `size` bytes in all, its contents counting up.
std::string der(size_t size) {
    // Tag and length need two bytes. Returning here also keeps size - header below from wrapping
    // around for 0 and 1.
    if (size < 2) {
        return std::string(size, '\0');
    }
    std::string bytes(size, '\0');
    // One length byte in the short form reaches 127, so 2 + 127 = 129 bytes is the most a two-byte
    // header can carry. Above that, 0x82 announces two length bytes: 300 bytes in all have 296 =
    // 0x0128 of contents and begin 30 82 01 28.
    const size_t header = size > 129 ? 4 : 2;
    const size_t contents = size - header;
    bytes[0] = 0x30;
    if (header == 4) {
        bytes[1] = static_cast<char>(0x82);
        bytes[2] = static_cast<char>(contents >> 8);
        bytes[3] = static_cast<char>(contents);
    } else {
        bytes[1] = static_cast<char>(contents);
    }
    // Each content byte is its own offset modulo 256, so a copy that is shifted or cut short does
    // not compare equal.
    for (size_t i = header; i < size; ++i) {
        bytes[i] = static_cast<char>(i);
    }
    return bytes;
}

// Owns the link and the service's thread; the service itself is allocated and freed on that
// thread, in body(). A test may start and stop the service several times on one card, with
// start_matter() and stop_matter() in turn.
class MatterTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        storage_test::StorageTest::SetUp();
        cli_test::record_registry_made_elsewhere();
    }

    void TearDown() override {
        // The service was given the storage, so it has to be gone before the storage is torn down.
        // This call also covers a test that a failed ASSERT left before its own stop_matter().
        stop_matter();
        storage_test::StorageTest::TearDown();
    }

    void start_matter() {
        in_thread([&] {
            // The link must exist before the thread starts, because body() hands it to
            // matter_alloc() first thing.
            link_ = fake_intercom_alloc();
            thread_ = vexo_thread_alloc_ex("MatterSrv", 16384, body, this);
            vexo_thread_start(thread_);
        });
        // matter_ is set only after matter_alloc() has returned, so from here on matter() gives an
        // allocated service.
        ASSERT_TRUE(wait_until([&] { return matter_.load() != nullptr; }));
    }

    void stop_matter() {
        // Makes a second call harmless: the tests with a table stop the service after each case,
        // and TearDown() calls this once more.
        if (thread_ == nullptr) {
            return;
        }
        in_thread([&] {
            // The order matters: the signal makes matter_run() return, the join waits until body()
            // has also done matter_free(), and only then can the link go, which the service was
            // using until that point.
            vexo_thread_signal(thread_, VexoSignalExit, nullptr);
            vexo_thread_join(thread_);
            vexo_thread_free(thread_);
            fake_intercom_free(link_);
        });
        thread_ = nullptr;
        // A pointer left over from this service would end the wait in the next start_matter() at
        // once, with the new service not yet allocated.
        matter_ = nullptr;
    }

    // The link comes up; true once the start-up initialisation has sent its frame or ended
    // without one.
    bool link_up() {
        in_thread([&] { fake_intercom_set_status(link_, IntercomStatusOk); });
        // Two ways to be finished: a frame is out and its request still holds the turn, or nothing
        // was sent and the semaphore is back at 1, the turn free. Waiting for a frame alone would
        // time out in the cases without a declaration.
        return wait_until([&] { return !sent().empty() || vexo_semaphore_get_count(matter()->api_semaphore) == 1; },
                          cli_test::kWaitMs);
    }

    // A copy, so the frames a test holds stay as they are while the service goes on sending.
    std::vector<FakeIntercomSent> sent() { return fake_intercom_sent(link_, IntercomChannelIdMatter); }
    Matter* matter() { return matter_.load(); }

    MatterCertificationConfig config() {
        MatterCertificationConfig config{};
        EXPECT_EQ(matter_get_certification_config(matter(), &config), MatterStatusOk);
        return config;
    }

    // Takes away both the selection and the declarations, so that no file of one case is found by
    // the next.
    void remove_card_files() {
        std::filesystem::remove_all(host("ext/apps_data"));
        std::filesystem::remove_all(host("ext/apps_assets"));
    }

    Intercom* link_ = nullptr;

private:
    // The service's whole life on its own thread. After matter_free() the pointer in matter_ is
    // stale until stop_matter() has joined the thread and cleared it, so tests use matter() only
    // between start and stop.
    static int32_t body(void* context) {
        auto* test = static_cast<MatterTest*>(context);
        Matter* matter = matter_alloc(test->link_, test->storage);
        test->matter_ = matter;
        matter_run(matter);
        matter_free(matter);
        return 0;
    }

    // Atomic because the service's thread stores it while the test body polls it.
    std::atomic<Matter*> matter_{nullptr};
    VexoThread* thread_ = nullptr;
};

// Each case sets up a card from nothing, starts a new service and compares the configuration it
// loaded, what it logged and the frame it sent.
TEST_F(MatterTest, CertificationConfiguration) {
    // Max stands for none: as the wanted type, no valid selection; as the actual type, no usable
    // declaration.
    constexpr auto M = MatterCertificationTypeMax;
    constexpr auto P = MatterCertificationTypeProduction;
    constexpr auto D = MatterCertificationTypeDevelopment;
    constexpr auto C = MatterCertificationTypeProvisional;
    const std::string fallback = "Certification type not configured or invalid, falling back";
    const struct {
        const char* name;
        std::optional<std::string> selection;
        // Declarations on the card: type and size (0: an empty file).
        std::vector<std::pair<const char*, size_t>> declarations;
        // The search begins at the wanted type, or at production where the selection is missing or
        // invalid, and goes on in the order production, dev, certification, never back. With "dev"
        // wanted and both production (300 bytes) and certification (150) on the card, the 150
        // bytes are sent; with production alone nothing is.
        MatterCertificationType wanted;
        MatterCertificationType actual;
        // Size of the declaration sent in Initialization; 0: no Initialization.
        size_t sent;
    } cases[] = {
        {"no selection, production", std::nullopt, {{"production", 300}}, M, P, 300},
        {"no selection, from production upwards", std::nullopt, {{"dev", 200}, {"certification", 100}}, M, D, 200},
        {"no selection, nothing", std::nullopt, {}, M, M, 0},
        {"production", "production", {{"production", 512}, {"dev", 100}}, P, P, 512},
        {"dev with only production", "dev", {{"production", 300}}, D, M, 0},
        {"dev upwards to certification", "dev", {{"production", 300}, {"certification", 150}}, D, C, 150},
        {"certification", "certification", {{"certification", 64}}, C, C, 64},
        {"certification with only production", "certification", {{"production", 300}}, C, M, 0},
        {"junk", "junk", {{"production", 300}}, M, P, 300},
        {"a name and more", "productionx", {{"production", 300}}, M, P, 300},
        {"empty files are skipped", "production", {{"production", 0}, {"dev", 0}, {"certification", 90}}, P, C, 90},
        {"too large is not cut", "production", {{"production", 513}}, P, P, 0},
    };
    g_hardware_version = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove_card_files();
        if (c.selection) {
            write_host(kSelection, *c.selection);
        }
        for (const auto& [type, size] : c.declarations) {
            write_host(declaration_file(type), der(size).substr(0, size));
        }
        // Made before the service starts, because the lines checked below are logged while it
        // loads its configuration.
        LogCapture log;
        start_matter();
        const MatterCertificationConfig loaded = config();
        EXPECT_EQ(loaded.wanted, c.wanted);
        EXPECT_EQ(loaded.actual, c.actual);
        EXPECT_EQ(log.contains(fallback), c.wanted == M) << log.text();
        // A file that is too large still counts as found here: the case with 513 bytes loads as
        // production, and only the later reading for the frame fails.
        EXPECT_EQ(log.contains("Config loaded"), c.actual != M) << log.text();
        EXPECT_EQ(log.contains("No certification data available"), c.actual == M) << log.text();
        EXPECT_EQ(log.contains("Failed to load certification config"), c.actual == M) << log.text();

        ASSERT_TRUE(link_up());
        const std::vector<FakeIntercomSent> frames = sent();
        if (c.sent == 0) {
            EXPECT_TRUE(frames.empty());
            // Without a declaration the turn is free at once; a file that cannot be sent whole is
            // a card error.
            EXPECT_EQ(log.contains("Failed to read certification data file"), c.actual != M) << log.text();
        } else {
            ASSERT_EQ(frames.size(), 1u);
            const Bytes& frame = frames[0].bytes;
            ASSERT_EQ(frame.size(), MATTER_FRAME_SIZE);
            EXPECT_EQ(frames[0].timeout, 5000u);
            const std::string file = der(c.sent);
            // The declaration has a field of 512 bytes at offset 24, followed at offset 536 by its
            // length, low byte first. For 300 bytes that is 44 and 1, as 44 + 1 * 256 = 300.
            EXPECT_EQ(Bytes(frame.begin() + 24, frame.begin() + 24 + c.sent), Bytes(file.begin(), file.end()));
            EXPECT_EQ(frame[536] | frame[537] << 8, static_cast<int>(c.sent));
            // The rest of the field must be zero, so that nothing but the declaration goes out in
            // it. For 512 bytes both ranges are empty.
            EXPECT_EQ(Bytes(frame.begin() + 24 + c.sent, frame.begin() + 536), Bytes(512 - c.sent, 0));
            EXPECT_TRUE(log.contains("Certification data file read success")) << log.text();
        }
        stop_matter();
    }
}

TEST_F(MatterTest, InitializationCarriesTheHardwareVersion) {
    // Without a declaration on the card no Initialization is sent, and there would be no version
    // to look at.
    write_host(declaration_file("production"), der(40));
    const struct {
        uint8_t number;
        const char* text;
        uint8_t sent_number;
        std::string sent_text;
    } cases[] = {
        {3, "3.F47.B2.C1", 3, "3.F47.B2.C1"},
        // Never programmed: a version the co-processor's stack takes instead.
        {0, "Unknown", 4, "4.F47.B0.C0"},
        // The field holds 19 characters and the terminator.
        {200, "200.F200.B200.C200xyz", 200, "200.F200.B200.C200x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        g_hardware_version = c.number;
        g_hardware_version_text = c.text;
        start_matter();
        ASSERT_TRUE(link_up());
        ASSERT_EQ(sent().size(), 1u);
        const Bytes frame = sent()[0].bytes;
        // The number stands at offset 2, right after the frame type, and its text at offsets 3 to
        // 22.
        const Bytes head = {0, 0, c.sent_number};
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 3), head);
        // All 20 bytes are compared, so the padding has to be zero too. The last case has 21
        // characters: 19 are kept and the twentieth byte stays 0 as the terminator.
        Bytes text(20, 0);
        std::memcpy(text.data(), c.sent_text.data(), c.sent_text.size());
        EXPECT_EQ(Bytes(frame.begin() + 3, frame.begin() + 23), text);
        EXPECT_EQ(frame[23], 0);
        stop_matter();
    }
}

// The link never comes up here: storing a selection needs the card only.
TEST_F(MatterTest, SelectionIsStored) {
    start_matter();
    const struct {
        MatterCertificationType type;
        const char* stored;
    } cases[] = {
        {MatterCertificationTypeDevelopment, "dev"},
        {MatterCertificationTypeProvisional, "certification"},
        {MatterCertificationTypeProduction, "production"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        LogCapture log;
        // Begins with a value that neither outcome expects, so a call that did not happen cannot
        // pass for one that succeeded.
        MatterStatus status = MatterStatusMax;
        in_thread([&] { status = matter_set_certification_config(matter(), c.type); });
        EXPECT_EQ(status, MatterStatusOk);
        EXPECT_EQ(read_host(kSelection), c.stored);
        EXPECT_TRUE(log.contains("Config set successfully")) << log.text();
        // Not before the next start.
        EXPECT_EQ(config().wanted, MatterCertificationTypeMax);
    }
    EXPECT_FALSE(host_exists("ext/apps_data/matter/cd_selection.txt.tmp"));

    // A card that fails the write: FsError, and the selection as it was.
    LogCapture log;
    // The failure is set for this one call and lifted before the checks, so reading the file back
    // and the tear-down find a working card.
    fake_sdmmc_fail_write_after(0);
    MatterStatus status = MatterStatusMax;
    in_thread([&] { status = matter_set_certification_config(matter(), MatterCertificationTypeDevelopment); });
    fake_sdmmc_fail_write_after(-1);
    EXPECT_EQ(status, MatterStatusFsError);
    EXPECT_TRUE(log.contains("Failed to set config")) << log.text();
    // "production" was the last one stored by the loop, so finding it unchanged shows that the
    // failed call for "dev" did not touch the file.
    EXPECT_EQ(read_host(kSelection), "production");
}

// A co-processor that started again (the link came up again) gets its stack started again,
// also when the link comes back while a request holds the turn: the initialisation comes next.
TEST_F(MatterTest, LinkUpAgainStartsTheStackAgain) {
    write_host(declaration_file("production"), der(40));
    start_matter();
    ASSERT_TRUE(link_up());
    const auto initializations = [&] {
        size_t count = 0;
        for (const FakeIntercomSent& frame : sent()) {
            // The first byte of a frame is enough to tell its type. Counting by type keeps other
            // requests out of the number.
            count += frame.bytes.at(0) == MatterIntercomFrameTypeInitialization ? 1 : 0;
        }
        return count;
    };
    // Plays the co-processor: the answer goes straight into the service's receive queue and not
    // through the link.
    const auto backend_ready = [&] {
        MatterIntercomFrame frame{};
        frame.type = MatterIntercomFrameTypeBackendReady;
        in_thread([&] { ASSERT_EQ(vexo_message_queue_put(matter()->rx_queue, &frame, VexoWaitForever), VexoStatusOk); });
    };
    // The link has to leave Ok first, as only a change back to Ok tells the service that the
    // co-processor started again.
    const auto link_again = [&] {
        in_thread([&] {
            fake_intercom_set_status(link_, IntercomStatusErrorSync);
            fake_intercom_set_status(link_, IntercomStatusOk);
        });
    };
    // A count of 1 means that no request holds the turn.
    const auto turn_free = [&] {
        return wait_until([&] { return vexo_semaphore_get_count(matter()->api_semaphore) == 1; }, cli_test::kWaitMs);
    };
    // link_up() returned with this first frame out and unanswered, so its request holds the turn
    // until backend_ready().
    EXPECT_EQ(initializations(), 1u);
    backend_ready();
    ASSERT_TRUE(turn_free());

    link_again();
    ASSERT_TRUE(wait_until([&] { return initializations() == 2; }, cli_test::kWaitMs));
    // Back while the second one waits for its answer: the third follows it.
    link_again();
    backend_ready();
    ASSERT_TRUE(wait_until([&] { return initializations() == 3; }, cli_test::kWaitMs));
    // The answer ended the second request, and the turn is already taken again by the third, which
    // is still waiting.
    EXPECT_EQ(vexo_semaphore_get_count(matter()->api_semaphore), 0u);
    backend_ready();
    ASSERT_TRUE(turn_free());

    // An ordinary request at the end shows that the turn was given back properly after three
    // initialisations. It returns Ok although nothing answers it here.
    MatterStatus status = MatterStatusMax;
    in_thread([&] { status = matter_set_switch_state(matter(), MatterSwitchStateOn); });
    EXPECT_EQ(status, MatterStatusOk);
    EXPECT_EQ(sent().back().bytes.at(0), MatterIntercomFrameTypeSwitchState);
}

// A co-processor that answers before the service's thread gets on: the answer ends its request
// at once (it once waited for the 5 s timeout, the answer dropped as unasked for), for the
// start-up initialisation and for a caller alike.
TEST_F(MatterTest, AnAnswerThatComesAtOnceEndsItsRequest) {
    write_host(declaration_file("production"), der(40));
    LogCapture log;
    start_matter();
    // Set before the link comes up, so that the very first Initialization already gets its answer.
    in_thread([&] {
        fake_intercom_set_reply(link_, IntercomChannelIdMatter, [](const std::vector<uint8_t>& sent) {
            // An empty vector means no reply, so only Initialization is answered.
            if (sent.at(0) != MatterIntercomFrameTypeInitialization) return std::vector<uint8_t>{};
            MatterIntercomFrame frame{};
            frame.type = MatterIntercomFrameTypeBackendReady;
            const auto* bytes = reinterpret_cast<const uint8_t*>(&frame);
            // The bytes are copied out because the frame is a local of this function.
            return std::vector<uint8_t>(bytes, bytes + sizeof frame);
        });
    });
    ASSERT_TRUE(link_up());
    ASSERT_TRUE(wait_until([&] { return vexo_semaphore_get_count(matter()->api_semaphore) == 1; }, cli_test::kWaitMs));
    // The two ways to lose an early answer: it is dropped because no request was waiting yet, or
    // the request goes on waiting until it times out.
    EXPECT_FALSE(log.contains("Ignoring BackendReady")) << log.text();
    EXPECT_FALSE(log.contains("Response timeout")) << log.text();
}

// The command's shell where the co-processor never answers: what it prints, what it sends.
TEST_F(MatterTest, CommandLine) {
    // A selection but no declaration: link_up() then ends without a frame and with the turn free
    // for the commands, and "cd" shows development as configured and nothing as effective.
    write_host(kSelection, "dev");
    start_matter();
    ASSERT_TRUE(link_up());
    // The command is registered without a context, so the service is offered to it as a record.
    in_thread([&] { vexo_record_create(RECORD_MATTER, matter()); });
    cli_test::ensure_loader_stand_in();
    CliRegistry* registry = nullptr;
    in_thread([&] {
        registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "matter", CliCommandFlagDefault, matter_cli, nullptr, 2048);
    });
    {
        // In a block of its own, so that the terminal is gone before the registry it uses is
        // freed.
        cli_test::Terminal terminal(registry);
        ASSERT_TRUE(terminal.expect(">: ")) << terminal.unread();
        terminal.type("matter\r");
        // The switch is UNKNOWN because no co-processor has reported a state.
        ASSERT_TRUE(terminal.expect("\r\n\033[30m\033[107m   ↓  Matter  \033[0m\r\n"
                                    "\033[30m\033[107m  ↗ ↖ CLI     \033[0m\r\n\r\n"
                                    "  Switch: \033[33mUNKNOWN\033[0m\r\n\r\nmatter>: "))
            << terminal.unread();
        const std::string switch_usage = "Usage: switch <state>\r\n  state: on|off";
        const std::string startup_usage = "Usage: startup <mode>\r\n  mode: off|on|toggle|last";
        // SIZE_MAX lets the link take a whole frame, 0 takes nothing and 100 cuts it short; the
        // last two must come out as errors. Arguments are matched in any case ("ON", "Toggle"),
        // while a missing, unknown or extra one prints the usage and sends nothing.
        const struct {
            const char* typed;
            size_t taken; // what the link takes of a frame
            std::string printed;
            Bytes frame; // the first bytes of the frame sent; empty: nothing sent
        } cases[] = {
            {"switch ON", SIZE_MAX, "", {2, 0, 2, 0}},
            {"switch off", SIZE_MAX, "", {2, 0, 1, 0}},
            {"switch", SIZE_MAX, switch_usage, {}},
            {"switch maybe", SIZE_MAX, switch_usage, {}},
            {"switch on now", SIZE_MAX, switch_usage, {}},
            {"startup Toggle", SIZE_MAX, "", {3, 0, 2, 0}},
            {"startup last", SIZE_MAX, "", {3, 0, 3, 0}},
            {"startup sideways", SIZE_MAX, startup_usage, {}},
            {"switch on", 0, "\033[31mfailed to set the switch\r\n\033[0m", {2, 0, 2, 0}},
            {"fabrics", SIZE_MAX, "device is not commissioned to any fabric", {}},
            {"reset", SIZE_MAX, "Done. Please do a manual hardware reset of both chips.", {4, 0, 0, 0}},
            // A reset the co-processor never got is not reported done.
            {"reset", 100, "\033[31mfailed to reset Matter\r\n\033[0m", {4, 0, 0, 0}},
            {"cd", SIZE_MAX,
             "configured CD : development\r\neffective  CD : (not set)\r\n"
             "\r\nuse `cd <certificate_name>` to configure new CD\r\navailable CDs:\r\n"
             "\tproduction:\tfor end users\r\n\tdevelopment:\tfor in-house development and testing\r\n"
             "\tcertification:\tfor performing certification testing\r\n",
             {}},
            {"cd certification", SIZE_MAX, "Done. Please do a manual hardware reset of both chips.", {}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.typed);
            fake_intercom_set_taken(link_, c.taken);
            const size_t before = sent().size();
            terminal.type(std::string(c.typed) + "\r");
            // Expects the echo, the output and then the next prompt. The prompt shows that the
            // command has finished, so the frames can be counted without a further wait.
            ASSERT_TRUE(terminal.expect(std::string(c.typed) + "\r\n" + c.printed + "\r\nmatter>: "))
                << terminal.unread();
            if (c.frame.empty()) {
                EXPECT_EQ(sent().size(), before);
            } else {
                const std::vector<FakeIntercomSent> frames = sent();
                ASSERT_EQ(frames.size(), before + 1);
                const Bytes& last = frames.back().bytes;
                // A frame is recorded even when the link took none of it, then with no bytes, so
                // no more is compared than was taken: 0 bytes for 0, 4 for 100.
                const size_t head = std::min<size_t>(c.taken, 4);
                EXPECT_EQ(last.size(), std::min<size_t>(c.taken, MATTER_FRAME_SIZE));
                EXPECT_EQ(Bytes(last.begin(), last.begin() + head), Bytes(c.frame.begin(), c.frame.begin() + head));
            }
        }
        // Left by "cd certification", the last case, which wrote the card and sent no frame.
        EXPECT_EQ(read_host(kSelection), "certification");
        // Leaves the command's own shell; the prompt that follows is the outer one again.
        terminal.type("exit\r");
        ASSERT_TRUE(terminal.expect("exit\r\n\r\n>: ")) << terminal.unread();
    }
    in_thread([&] { cli_registry_free(registry); });
}

} // namespace
