// The Matter service end to end in one process: "MatterSrv" (its declarations on the board's
// card through the storage service) over the real link to the board's co-processor, whose Matter
// side plays the stack and, through its functions, the smart-home controller. One world per
// process (see link_world.h).

#include "link_world.h"

#include "matter_private.h"

#include "board_card.h"
#include "board_model.h"
#include "board_wire.h"
#include "coprocessor_matter.h"
#include "log_capture.h"
#include "vexo_hal_sdmmc.h"

#include <storage_service_thread.h>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace link_test;
using Bytes = std::vector<uint8_t>;

// A DER SEQUENCE of 300 bytes in all.
Bytes declaration() {
    Bytes bytes(300, 0);
    // The header counts itself in: 0x82 announces two length bytes, and 0x01 0x28 gives 0x128 =
    // 296 bytes of content. With the four header bytes that makes 300, so a new size for the
    // vector needs new bytes here too.
    bytes[0] = 0x30;
    bytes[1] = 0x82;
    bytes[2] = 0x01;
    bytes[3] = 0x28;
    for (size_t i = 4; i < bytes.size(); ++i) {
        // The cast wraps modulo 256: i = 4 gives 28, i = 37 gives 259 and so 3. As 7 is odd, the
        // pattern repeats only after 256 bytes, so a shifted or cut copy gets another hash.
        bytes[i] = static_cast<uint8_t>(i * 7);
    }
    return bytes;
}

// Lower-case hex, two digits a byte and 64 in all, because the co-processor's statistics are
// compared with it as text.
std::string sha256_hex(const Bytes& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    std::string text;
    char pair[3];
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// What the service published, as the data model's users see it.
struct Events {
    // Guards list: the callback may append while the test's own thread polls has or size.
    std::mutex mutex;
    std::vector<MatterEvent> list;

    // Static, since the subscription takes a plain function and a context pointer, which must be
    // an Events. The event is copied, so nothing here depends on the message after the return.
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<Events*>(context);
        std::lock_guard lock(self->mutex);
        self->list.push_back(*static_cast<const MatterEvent*>(message));
    }
    // The meaning of value depends on type: the status for Commissioning, the fabric count for the
    // rest. The search covers everything received since the subscription, so an event that already
    // occurred once answers a later question at once.
    bool has(MatterEventType type, uint32_t value) {
        std::lock_guard lock(mutex);
        for (const MatterEvent& event : list) {
            if (event.type == type
                && (type == MatterEventTypeCommissioning ? static_cast<uint32_t>(event.commissioning.status) : event.fabric_count) == value) {
                return true;
            }
        }
        return false;
    }
    size_t size() {
        std::lock_guard lock(mutex);
        return list.size();
    }
};

// A world with a card holding the production declaration, the board's Matter side and the
// service running; `before_firmware` runs on the board before the firmware starts.
struct MatterWorld {
    // Must stay declared before world: members are initialised in this order, so make_board_dir
    // has filled the card's folder and set the environment variable by the time World is
    // constructed.
    std::string board_dir;
    World world;
    Verdict verdict;
    CoprocessorMatter* board_matter = nullptr;
    Matter* matter = nullptr;

    // Brings things up in the order of their needs: the card and the co-processor's Matter side on
    // the board, then the card driver, then storage, and last the service, which reads its
    // certification files through storage as it starts.
    explicit MatterWorld(const std::function<void(CoprocessorMatter*)>& before_firmware = nullptr)
        : board_dir(make_board_dir()) {
        bool card_ok = false;
        // The job writes board_matter and card_ok through references, and both are used right
        // afterwards. The code therefore relies on on_board returning only once the job has run.
        world.board->on_board([&](BoardModel* model, BoardSerial*, Coprocessor* cp) {
            board_matter = coprocessor_matter_alloc(cp, nullptr);
            card_ok = board_card_alloc(model, (board_dir + "/card").c_str()) != nullptr;
            // An empty std::function throws when called, hence the test. Faults set here are in
            // force before the service can send its first Initialization frame.
            if (before_firmware) {
                before_firmware(board_matter);
            }
        });
        verdict.check(card_ok, "the card is on the board");
        in_firmware([] { vexo_hal_sdmmc_init(false); });
        in_firmware([] { storage_service_thread_start(); });
        VexoThread* service = vexo_thread_alloc_service("MatterSrv", 4096, matter_srv, nullptr);
        vexo_thread_set_appid(service, "matter");
        vexo_thread_start(service);
        in_firmware([&] { matter = static_cast<Matter*>(vexo_record_open(RECORD_MATTER)); });
    }

    // Static, because it runs in the initialiser list before any member exists. mkdtemp replaces
    // the X's in place, so the pattern has to be a writable array. The folder under card mirrors
    // the firmware's own path, /ext/apps_assets/matter/cd-production.der.
    static std::string make_board_dir() {
        char pattern[] = "/tmp/matter_board_XXXXXX";
        const std::string dir = mkdtemp(pattern);
        const std::string folder = dir + "/card/ext/apps_assets/matter";
        std::filesystem::create_directories(folder);
        const Bytes bytes = declaration();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before any firmware can read it.
        std::ofstream(folder + "/cd-production.der", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        setenv(BOARD_WIRE_DIR_ENV, dir.c_str(), 1);
        return dir;
    }

    // Copies the statistics on the board's side, so the caller gets a snapshot; to see a change,
    // call it again inside wait_for.
    CoprocessorMatterStats stats() {
        CoprocessorMatterStats stats{};
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) { stats = coprocessor_matter_get_stats(board_matter); });
        return stats;
    }
    void on_board(const std::function<void(CoprocessorMatter*, Coprocessor*)>& job) {
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor* cp) { job(board_matter, cp); });
    }
    // Reads the service's mirror of the switch, not the model's switch itself. The mirror changes
    // once the co-processor has reported, so tests poll this after a change.
    MatterSwitchState mirrored() {
        MatterSwitchState state = MatterSwitchStateUnknown;
        vexo_state_get(matter_get_switch_state(matter), &state);
        return state;
    }
    // The result starts zeroed and the status starts as Max, a value that stands for no answer. A
    // count of 0 alone does not tell a real answer from a call that left the result untouched; the
    // status does.
    MatterCommissionedFabrics fabrics(MatterStatus* status = nullptr) {
        MatterCommissionedFabrics out{};
        MatterStatus result = MatterStatusMax;
        in_firmware([&] { result = matter_get_commissioned_fabrics(matter, &out); });
        if (status != nullptr) {
            *status = result;
        }
        return out;
    }
    // Milliseconds `body` took on a firmware thread.
    long long timed(const std::function<void()>& body) {
        // The span also covers handing body to the firmware thread and waiting for it, so callers
        // compare it with wide upper bounds.
        const auto start = Clock::now();
        in_firmware(body);
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }

    // The folder is removed first because verdict.end does not return and no destructor runs after
    // it. The error_code overload keeps a failed removal from throwing in place of the verdict.
    [[noreturn]] void end() {
        std::error_code ignored;
        std::filesystem::remove_all(board_dir, ignored);
        verdict.end();
    }
};

// One long scenario whose steps build on each other: the switch is on before the controller turns
// it off, and the fabric added by the first commissioning is still counted after the second one
// fails. Moving a step changes what the later checks should expect.
[[noreturn]] void the_controller_and_the_device() {
    MatterWorld w;
    LogCapture log;
    Verdict& verdict = w.verdict;
    // Subscribed by address and not unsubscribed here; it stays valid because w.end() leaves the
    // process without unwinding this function.
    Events events;
    in_firmware([&] { vexo_pubsub_subscribe(matter_get_pubsub(w.matter), Events::on_event, &events); });

    // The first call waits for the stack to start, and is answered.
    MatterStatus status = MatterStatusMax;
    const MatterCommissionedFabrics first = w.fabrics(&status);
    verdict.check(status == MatterStatusOk && first.count == 0, "the first call is answered");
    CoprocessorMatterStats stats = w.stats();
    verdict.check(stats.ready, "the stack started");
    verdict.check(stats.declaration_size == 300 && stats.declaration_sha256 == sha256_hex(declaration()),
                  "Initialization carried the declaration file's bytes");
    verdict.check(stats.hardware_version == MATTER_FALLBACK_HW_VERSION
                      && std::strcmp(stats.hardware_version_text, MATTER_FALLBACK_HW_VERSION_TEXT) == 0,
                  "and the hardware version (this identity was never programmed)");

    // The model reported its switch after BackendReady: the mirror follows.
    verdict.check(w.world.wait_for([&] { return w.mirrored() == MatterSwitchStateOff; }), "the mirror shows Off");
    in_firmware([&] { status = matter_set_switch_state(w.matter, MatterSwitchStateOn); });
    verdict.check(status == MatterStatusOk, "switch on: Ok");
    verdict.check(w.world.wait_for([&] { return w.mirrored() == MatterSwitchStateOn; }), "mirrored once reported");
    verdict.check(w.stats().switch_state == COPROCESSOR_MATTER_ON, "the model's switch is on");
    // Taken only after the mirror has reached On. The next call asks for the value already
    // mirrored and must return Ok with this count unchanged.
    const uint32_t frames = w.stats().frames;
    in_firmware([&] { status = matter_set_switch_state(w.matter, MatterSwitchStateOn); });
    verdict.check(status == MatterStatusOk && w.stats().frames == frames, "the mirrored value again sends nothing");

    // A controller switches the device.
    w.on_board([](CoprocessorMatter* m, Coprocessor*) { coprocessor_matter_toggle(m, COPROCESSOR_MATTER_OFF); });
    verdict.check(w.world.wait_for([&] { return w.mirrored() == MatterSwitchStateOff; }), "the controller's Off");

    // Commissioning.
    MatterCommissioningInfo info{};
    in_firmware([&] { status = matter_enable_commissioning(w.matter, &info); });
    stats = w.stats();
    verdict.check(status == MatterStatusOk, "commissioning: Ok");
    verdict.check(std::strcmp(info.qr_code, stats.qr_code) == 0 && std::strncmp(info.qr_code, "MT:", 3) == 0,
                  "the model's QR code payload");
    verdict.check(std::strcmp(info.manual_code, stats.manual_code) == 0 && std::strlen(info.manual_code) == 11,
                  "the model's manual code");
    // Written as a number, not as MATTER_COMMISSIONING_WINDOW_S, so a change of that constant
    // shows up here.
    verdict.check(info.window_duration_s == 900, "window 900");
    w.on_board([](CoprocessorMatter* m, Coprocessor*) { coprocessor_matter_commission_started(m); });
    verdict.check(w.world.wait_for([&] { return events.has(MatterEventTypeCommissioning, MatterCommissioningStatusStarted); }),
                  "Started published");

    w.on_board([](CoprocessorMatter* m, Coprocessor*) { coprocessor_matter_commission(m, true); });
    verdict.check(w.world.wait_for([&] { return events.has(MatterEventTypeFabricCountChanged, 1); }),
                  "FabricCountChanged 1 published");
    MatterCommissionedFabrics fabrics = w.fabrics();
    // Checked without polling: Complete has to be published by the time the count event has been
    // seen and the service has answered the fabrics call.
    verdict.check(events.has(MatterEventTypeCommissioning, MatterCommissioningStatusComplete), "Complete published");
    // The time is in milliseconds. The bound equals 1,600,000,000 seconds, so both an unset 0 and
    // a time given in seconds would fail.
    verdict.check(fabrics.count == 1 && fabrics.last_status == MatterCommissioningStatusComplete
                      && fabrics.last_status_at > 1600000000000ull,
                  "fabrics: 1, Complete, with its time");

    in_firmware([&] { status = matter_enable_commissioning(w.matter, &info); });
    w.on_board([](CoprocessorMatter* m, Coprocessor*) { coprocessor_matter_commission(m, false); });
    verdict.check(w.world.wait_for([&] { return events.has(MatterEventTypeCommissioning, MatterCommissioningStatusFailed); }),
                  "Failed published");
    fabrics = w.fabrics();
    // A failed attempt replaces the last status but leaves the count at the 1 from the earlier
    // success.
    verdict.check(fabrics.count == 1 && fabrics.last_status == MatterCommissioningStatusFailed, "fabrics: 1, Failed");

    in_firmware([&] { status = matter_factory_reset(w.matter); });
    verdict.check(status == MatterStatusOk, "reset: Ok");
    // Polled because the reset's Ok may come before the new count does. Each round is a complete
    // request to the service.
    verdict.check(w.world.wait_for([&] { return w.fabrics().count == 0; }), "the mirror's count is 0");
    verdict.check(w.stats().fabrics == 0 && events.has(MatterEventTypeFabricCountChanged, 0), "and the model's");

    // No pairing codes: Timeout after the answer's 5 s.
    w.on_board([](CoprocessorMatter* m, Coprocessor*) { coprocessor_matter_set_faults(m, false, true); });
    // Emptied so that the "Response timeout" looked for below can only come from this request.
    log.clear();
    MatterCommissioningInfo untouched{};
    // A marker in the caller's buffer: if it survives, the timed-out request wrote nothing over
    // it.
    std::strcpy(untouched.manual_code, "kept");
    const long long waited = w.timed([&] { status = matter_enable_commissioning(w.matter, &untouched); });
    verdict.check(status == MatterStatusTimeout, "no pairing codes: Timeout");
    // The lower bound sits 100 ms below MATTER_RESPONSE_TIMEOUT_MS, so a request that is refused
    // at once fails the check.
    verdict.check(waited >= 4900 && waited < 15000, "after about 5 s");
    verdict.check(log.contains("Response timeout"), "\"Response timeout\" logged");
    verdict.check(std::strcmp(untouched.manual_code, "kept") == 0, "the caller's codes stay");

    // Codes that fill their fields without a terminator, answering a pending request: cut and
    // terminated.
    VexoThread* waiting = nullptr;
    MatterCommissioningInfo cut{};
    status = MatterStatusMax;
    // The new thread gets this object's address, so it must outlive the thread; the join below
    // ensures that.
    std::function<void()> request = [&] { status = matter_enable_commissioning(w.matter, &cut); };
    // Read before the caller starts. Taken later, it could already include the Commission frame,
    // and the wait for a higher count would not end as intended.
    const uint32_t before = w.stats().frames;
    // The request blocks until its codes arrive, so it needs a thread of its own while this one
    // sends the answer.
    in_firmware([&] {
        waiting = vexo_thread_alloc_ex("Caller", 8192, run_function, &request);
        vexo_thread_start(waiting);
    });
    // Once the Commission frame reached the model (which holds the codes back), the request waits
    // for them.
    verdict.check(w.world.wait_for([&] { return w.stats().frames > before; }), "Commission sent");
    w.on_board([](CoprocessorMatter*, Coprocessor* cp) {
        // Every body byte is 'A': qr_code fills frame bytes 2 to 257 and manual_code bytes 258 to
        // 284, neither with a NUL.
        Bytes frame(MATTER_FRAME_SIZE, 'A');
        frame[0] = MatterIntercomFrameTypePairingCodes;
        frame[1] = 0;
        coprocessor_send(cp, IntercomChannelIdMatter, frame.data(), frame.size());
    });
    // Only after the join may status and cut be read, since the other thread writes them.
    in_firmware([&] { vexo_thread_join(waiting); vexo_thread_free(waiting); });
    verdict.check(status == MatterStatusOk, "codes without terminators answer the request");
    // The last byte of each field goes to the terminator: 256 - 1 = 255 and 27 - 1 = 26.
    verdict.check(std::strlen(cut.qr_code) == 255 && std::strlen(cut.manual_code) == 26, "cut to 255 and 26");
    w.on_board([](CoprocessorMatter* m, Coprocessor*) { coprocessor_matter_set_faults(m, false, false); });
    w.end();
}

// Frames the firmware must not act on: each dropped with a warning, nothing changed, and the
// service answers on.
[[noreturn]] void malformed_frames() {
    MatterWorld w;
    LogCapture log;
    Verdict& verdict = w.verdict;
    MatterStatus status = MatterStatusMax;
    // Start-up has to be over before events is subscribed below: the stack has answered and the
    // switch has been reported. Otherwise start-up traffic could land in the list, which must stay
    // empty throughout.
    w.fabrics(&status);
    verdict.check(status == MatterStatusOk, "the stack started");
    verdict.check(w.world.wait_for([&] { return w.mirrored() == MatterSwitchStateOff; }), "the mirror shows Off");
    Events events;
    in_firmware([&] { vexo_pubsub_subscribe(matter_get_pubsub(w.matter), Events::on_event, &events); });

    // Builds a frame by its layout: byte 0 is the type, byte 1 the padding, byte 2 the first body
    // byte, which is where switch_state and commission_status lie. The size must be at least 3.
    const auto frame = [](size_t size, uint8_t type, uint8_t value) {
        Bytes bytes(size, 0);
        bytes[0] = type;
        bytes[2] = value;
        return bytes;
    };
    Bytes no_terminators(MATTER_FRAME_SIZE, 'Z');
    no_terminators[0] = MatterIntercomFrameTypePairingCodes;
    no_terminators[1] = 0;
    // Each case misses a rule narrowly: 537 and 539 are one byte off the frame size of 538, and
    // type 9 is one past FabricCountUpdate. The wrongly sized frames carry a valid On, so acting
    // on one would show in the mirror.
    const struct {
        const char* name;
        Bytes bytes;
        const char* warning;
    } cases[] = {
        {"537 bytes", frame(537, MatterIntercomFrameTypeSwitchState, MatterSwitchStateOn), "Dropping frame of 537 bytes"},
        {"539 bytes", frame(539, MatterIntercomFrameTypeSwitchState, MatterSwitchStateOn), "Dropping frame of 539 bytes"},
        {"type 9", frame(MATTER_FRAME_SIZE, 9, 0), "Dropping frame of type 9"},
        {"SwitchState 3", frame(MATTER_FRAME_SIZE, MatterIntercomFrameTypeSwitchState, 3), "Ignoring switch state 3"},
        {"CommissionStatus 4", frame(MATTER_FRAME_SIZE, MatterIntercomFrameTypeCommissionStatus, 4),
         "Ignoring commissioning status 4"},
        {"PairingCodes without NULs, unasked", no_terminators, "Ignoring PairingCodes: no request waits for it"},
        {"BackendReady with nothing pending", frame(MATTER_FRAME_SIZE, MatterIntercomFrameTypeBackendReady, 0),
         "Ignoring BackendReady: no request waits for it"},
    };
    for (const auto& c : cases) {
        log.clear();
        w.on_board([&](CoprocessorMatter*, Coprocessor* cp) {
            coprocessor_send(cp, IntercomChannelIdMatter, c.bytes.data(), c.bytes.size());
        });
        // Waiting for the warning also proves that the service has handled the frame. Without it,
        // the checks below could pass merely because the frame had not been read yet.
        const bool warned = w.world.wait_for([&] { return log.contains(c.warning); }, 5000);
        verdict.check(warned, c.name);
        if (!warned) {
            std::fprintf(stderr, "%s: log was\n%s\n", c.name, log.text().c_str());
        }
        // Serves twice: it shows that the service still answers after the bad frame, and that the
        // fabric data is as it was at the start.
        const MatterCommissionedFabrics fabrics = w.fabrics(&status);
        verdict.check(status == MatterStatusOk && fabrics.count == 0
                          && fabrics.last_status == MatterCommissioningStatusNeverStarted && fabrics.last_status_at == 0,
                      c.name);
        verdict.check(w.mirrored() == MatterSwitchStateOff && events.size() == 0, c.name);
    }
    // And the service still works both ways.
    in_firmware([&] { status = matter_set_switch_state(w.matter, MatterSwitchStateOn); });
    verdict.check(status == MatterStatusOk && w.world.wait_for([&] { return w.mirrored() == MatterSwitchStateOn; }),
                  "the switch still works");
    w.end();
}

// A call made at start while the co-processor never answers Initialization: Timeout, after the
// turn's 5 s (or, should the initialisation's own 5 s end first, after the answer's 5 s it then
// waits in vain: the stack never started).
[[noreturn]] void no_backend_ready() {
    // Has to go through before_firmware: set after the constructor, the fault could come too late
    // to hold back BackendReady. The first flag withholds BackendReady, the second the pairing
    // codes.
    MatterWorld w([](CoprocessorMatter* m) { coprocessor_matter_set_faults(m, true, false); });
    MatterStatus status = MatterStatusMax;
    MatterCommissioningInfo info{};
    const long long waited = w.timed([&] { status = matter_enable_commissioning(w.matter, &info); });
    w.verdict.check(status == MatterStatusTimeout, "Timeout");
    // The upper bound leaves room for both waits. If the initialisation began 1 s before this
    // call, its turn ends 4 s into the call, and a further 5 s for the answer makes 9 s.
    w.verdict.check(waited >= 4900 && waited < 12000, "after about 5 s");
    const CoprocessorMatterStats stats = w.stats();
    // The size of 300 shows that the link worked and Initialization arrived, so the timeout comes
    // from the missing answer.
    w.verdict.check(!stats.ready && stats.declaration_size == 300, "Initialization taken, no BackendReady");
    w.verdict.check(info.manual_code[0] == '\0', "no codes");
    w.end();
}

// EXPECT_EXIT runs the scenario in a child process, so each one starts with fresh globals and may
// end by exiting. The exit code carries the verdict, with 0 for a pass.
TEST(MatterBoardDeathTest, TheControllerAndTheDevice) {
    EXPECT_EXIT(the_controller_and_the_device(), ::testing::ExitedWithCode(0), "");
}

TEST(MatterBoardDeathTest, MalformedFrames) {
    EXPECT_EXIT(malformed_frames(), ::testing::ExitedWithCode(0), "");
}

TEST(MatterBoardDeathTest, NoBackendReady) {
    EXPECT_EXIT(no_backend_ready(), ::testing::ExitedWithCode(0), "");
}

} // namespace
