// The status-lights service over a fake link whose status, opens and sends the tests control:
// the gate before the first link-up, the link going down and up again, the command bytes and
// the limits; and the "status_lights" command in a shell.

#include "status_lights_private.h"

#include "fake_intercom.h"

#include "cli_test_support.h"
#include "log_capture.h"
#include "runtime_fixture.h"

#include <cli.h>

#include <core/check.h>
#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// status_lights.h does not declare the command's entry, so it is declared here to be registered
// with the shell below.
extern "C" void status_lights_cli(PipeSide* pipe, VexoString* args, void* context);

namespace {

using cli_test::in_thread;
using runtime_test::wait_until;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Color lists blue, green, red, alpha, so pure red has its 0xFF in the third place.
constexpr Color kRed{0x00, 0x00, 0xFF, 0xFF};

// One service on its own fake link, in a thread of its own; stopped and freed at the end.
class Rig {
public:
    // Returns only once the service exists on its own thread. `publish` also creates the record,
    // which the shell command needs to find the service; the other tests use the handle directly.
    explicit Rig(bool publish = false) {
        cli_test::ensure_record_registry();
        in_thread([&] {
            link_ = fake_intercom_alloc();
            thread_ = vexo_thread_alloc_ex("StatusLightsSrv", 16384, body, this);
            vexo_thread_start(thread_);
        });
        // The service thread stores the handle after status_lights_alloc. Without this wait a test
        // could pass NULL to a request, which stops the system.
        EXPECT_TRUE(wait_until([&] { return lights_.load() != nullptr; }));
        if (publish) {
            in_thread([&] { vexo_record_create(RECORD_STATUS_LIGHTS, lights_.load()); });
        }
    }
    ~Rig() {
        in_thread([&] {
            // The exit signal ends the service's loop, and the join waits until body() has freed
            // the service. Only then may the link go, since the service watches its status until
            // it is freed.
            vexo_thread_signal(thread_, VexoSignalExit, nullptr);
            vexo_thread_join(thread_);
            vexo_thread_free(thread_);
            fake_intercom_free(link_);
        });
    }

    StatusLights* lights() { return lights_.load(); }
    Intercom* link() { return link_; }

    void set_status(IntercomStatus status) {
        in_thread([&] { fake_intercom_set_status(link_, status); });
    }
    size_t opens() { return fake_intercom_open_count(link_, IntercomChannelIdStatusLights); }
    std::vector<FakeIntercomSent> sent() { return fake_intercom_sent(link_, IntercomChannelIdStatusLights); }
    // 1 when the gate is open and free, 0 before the first link-up or while a caller holds it.
    uint32_t gate_count() { return vexo_semaphore_get_count(lights()->api_semaphore); }

    // Brings the link up for the first time and waits until the gate is open.
    void first_link_up() {
        // set_status only reports the change; the service acts on it in its own thread, hence the
        // wait for the gate.
        set_status(IntercomStatusOk);
        ASSERT_TRUE(wait_until([&] { return gate_count() == 1; }, cli_test::kWaitMs));
    }

private:
    // The service belongs to the thread that allocates it, so alloc, run and free all happen here.
    // The handle is handed to the test between alloc and run, because run does not return until
    // the exit signal.
    static int32_t body(void* context) {
        auto* rig = static_cast<Rig*>(context);
        StatusLights* lights = status_lights_alloc(rig->link_);
        rig->lights_ = lights;
        status_lights_run(lights);
        status_lights_free(lights);
        return 0;
    }

    Intercom* link_ = nullptr;
    // Atomic because the service thread writes it while the test thread polls it.
    std::atomic<StatusLights*> lights_{nullptr};
    VexoThread* thread_ = nullptr;
};

// A request made on a thread of its own; `done` and `status` once it returned.
class Request {
public:
    // The call may block for seconds at the gate or in the service, so it gets its own thread and
    // the test can change the link meanwhile. The clock starts before the thread does, so
    // `elapsed_ms` includes the thread's start.
    explicit Request(std::function<StatusLightsStatus()> call) : call_(std::move(call)) {
        started_ = Clock::now();
        in_thread([&] {
            thread_ = vexo_thread_alloc_ex("Client", 16384, body, this);
            vexo_thread_start(thread_);
        });
    }
    // Joins the client, so the call must be able to finish. Tests declare a Request after its Rig:
    // it is then destroyed first, while the service is still there to answer.
    ~Request() {
        in_thread([&] {
            vexo_thread_join(thread_);
            vexo_thread_free(thread_);
        });
    }
    bool done() const { return done_.load(); }
    // Waits for the answer; -1 when none came within `timeout_ms`.
    int wait(int timeout_ms = cli_test::kWaitMs) {
        // -1 matches no StatusLightsStatus value, so a missing answer cannot pass for a real one.
        return wait_until([&] { return done(); }, timeout_ms) ? static_cast<int>(status_.load()) : -1;
    }
    int elapsed_ms() const { return elapsed_ms_.load(); }

private:
    static int32_t body(void* context) {
        auto* request = static_cast<Request*>(context);
        request->status_ = request->call_();
        request->elapsed_ms_ = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - request->started_).count());
        // Set last: whoever sees `done` also sees the final status and elapsed time.
        request->done_ = true;
        return 0;
    }

    std::function<StatusLightsStatus()> call_;
    Clock::time_point started_;
    VexoThread* thread_ = nullptr;
    std::atomic<StatusLightsStatus> status_{StatusLightsStatusOk};
    std::atomic<int> elapsed_ms_{0};
    std::atomic<bool> done_{false};
};

// Makes the request in a thread, as the service's functions require, and brings the status back
// through the captured reference.
StatusLightsStatus run_preset(Rig& rig, StatusLightsPreset preset, Color color) {
    StatusLightsStatus status = StatusLightsStatusOk;
    in_thread([&] { status = status_lights_run_preset(rig.lights(), preset, color); });
    return status;
}

StatusLightsStatus set_brightness(Rig& rig, uint8_t value) {
    StatusLightsStatus status = StatusLightsStatusOk;
    in_thread([&] { status = status_lights_set_brightness(rig.lights(), StatusLightsBrightness{value}); });
    return status;
}

TEST(StatusLightsGate, RequestBeforeFirstLinkUpWaitsForIt) {
    Rig rig;
    Request request([&] { return status_lights_run_preset(rig.lights(), StatusLightsPresetStaticColor, kRed); });
    // Long enough for the client to reach the gate, yet far below the 5000 ms after which it would
    // give up by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(request.done());
    rig.set_status(IntercomStatusOk);
    EXPECT_EQ(request.wait(), StatusLightsStatusOk);
    ASSERT_EQ(rig.sent().size(), 1u);
    // Id 0 (RunPreset), preset 1 (StaticColor), then the four colour bytes in Color's order.
    EXPECT_EQ(rig.sent()[0].bytes, (Bytes{0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(rig.sent()[0].timeout, 5000u);
    EXPECT_EQ(rig.opens(), 1u);
}

TEST(StatusLightsGate, RequestTimesOutWhenTheLinkNeverComesUp) {
    LogCapture log;
    Rig rig;
    // A link that fails without ever being up leaves the gate closed.
    rig.set_status(IntercomStatusErrorSync);
    Request request([&] { return status_lights_set_brightness(rig.lights(), StatusLightsBrightness{50}); });
    // The wait must outlast the full 5000 ms gate timeout, so the usual allowance is added to it.
    EXPECT_EQ(request.wait(5000 + cli_test::kWaitMs), StatusLightsStatusTimeout);
    // The lower bound shows that the caller really waited at the gate; 10 ms are left for timer
    // granularity and rounding to whole milliseconds.
    EXPECT_GE(request.elapsed_ms(), 4990);
    EXPECT_TRUE(log.contains("Request timed out")) << log.text();
    // The request gave up at the gate, so nothing was sent, and a link that was never up gave no
    // reason to open the channel.
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_EQ(rig.opens(), 0u);
}

// Up, down (a request fails once the service has taken the link down), then up again with the
// service held inside the new channel's open.
void up_down_then_held_in_open(Rig& rig) {
    // First open of the channel; the one held below is the second.
    rig.first_link_up();
    rig.set_status(IntercomStatusErrorTimeout);
    // The Error answer doubles as a barrier: the service has dealt with the fall before the next
    // link-up is reported, so the two are not taken together.
    EXPECT_EQ(run_preset(rig, StatusLightsPresetOff, kRed), StatusLightsStatusError);
    // Must be set before the link comes up, or the service could pass through the open before the
    // hold applies.
    fake_intercom_hold_open(rig.link(), true);
    rig.set_status(IntercomStatusOk);
    // The count rises when an open is entered, not when it returns, so 2 means that the service is
    // now stuck inside it.
    ASSERT_TRUE(wait_until([&] { return rig.opens() == 2; }));
}

TEST(StatusLightsLink, DownAnswersTheWaitingRequestWithError) {
    Rig rig;
    // While the service waits in the channel's open a request arrives and the link fails again.
    up_down_then_held_in_open(rig);
    Request request([&] { return status_lights_run_preset(rig.lights(), StatusLightsPresetBlink, kRed); });
    // A count of 0 shows that the request has passed the gate; the link may fail only after that,
    // or the test would not cover a request already under way.
    ASSERT_TRUE(wait_until([&] { return rig.gate_count() == 0; }));
    // The service cannot react yet: the fall stays pending until the hold is lifted on the next
    // line, together with the request.
    rig.set_status(IntercomStatusErrorFraming);
    fake_intercom_hold_open(rig.link(), false);
    // The new channel was opened for a link that has since failed, so the request ends in Error
    // and its command is not sent.
    EXPECT_EQ(request.wait(), StatusLightsStatusError);
    EXPECT_TRUE(rig.sent().empty());
    // The gate is open again, and with the link down every request fails at once.
    EXPECT_TRUE(wait_until([&] { return rig.gate_count() == 1; }));
    EXPECT_EQ(run_preset(rig, StatusLightsPresetOff, kRed), StatusLightsStatusError);
}

// The link falls and comes back while the service is still busy with its last change: both
// changes wait for it together, and the channel it held then belongs to the fallen link.
TEST(StatusLightsLink, AFallAndReturnWhileTheServiceIsBusyStillReopensTheChannel) {
    Rig rig;
    up_down_then_held_in_open(rig);
    // Both changes are reported while the service is stuck in the second open, so it finds the
    // fall and the return waiting at once when it is let go.
    rig.set_status(IntercomStatusErrorFraming);
    rig.set_status(IntercomStatusOk);
    fake_intercom_hold_open(rig.link(), false);
    // The third open proves that the fall was not cancelled out by the return: the channel from
    // the second open was replaced.
    ASSERT_TRUE(wait_until([&] { return rig.opens() == 3; }));
    EXPECT_EQ(run_preset(rig, StatusLightsPresetOff, kRed), StatusLightsStatusOk);
    // The request used the reopened channel and caused no further open.
    EXPECT_EQ(rig.opens(), 3u);
}

TEST(StatusLightsLink, SecondLinkUpReopensTheChannelAndLeavesTheGate) {
    Rig rig;
    rig.first_link_up();
    EXPECT_EQ(rig.opens(), 1u);
    // A caller holds the gate across the link going down and up again: no second pass opens.
    VexoStatus taken = VexoStatusError;
    // A timeout of 0 does not wait; the test itself plays the caller that holds the gate.
    in_thread([&] { taken = vexo_semaphore_acquire(rig.lights()->api_semaphore, 0); });
    ASSERT_EQ(taken, VexoStatusOk);
    rig.set_status(IntercomStatusErrorSync);
    rig.set_status(IntercomStatusOk);
    ASSERT_TRUE(wait_until([&] { return rig.opens() == 2; }));
    // Time for a wrongly released pass to show. A count of 1 here would let a second caller in
    // beside the one holding the gate and overwrite the shared request message.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rig.gate_count(), 0u);
    // Without giving the gate back, the next request would wait 5000 ms and end in Timeout.
    in_thread([&] { vexo_semaphore_release(rig.lights()->api_semaphore); });
    EXPECT_EQ(run_preset(rig, StatusLightsPresetFade, Color{1, 2, 3, 4}), StatusLightsStatusOk);
    ASSERT_EQ(rig.sent().size(), 1u);
    EXPECT_EQ(rig.sent()[0].bytes, (Bytes{0x00, 0x02, 1, 2, 3, 4}));
    // Up again while up: the open channel stays.
    rig.set_status(IntercomStatusOk);
    // This request comes after the repeated link-up, so the service has had the chance to act on
    // it before the opens are counted.
    EXPECT_EQ(run_preset(rig, StatusLightsPresetFade, Color{1, 2, 3, 4}), StatusLightsStatusOk);
    EXPECT_EQ(rig.opens(), 2u);
}

TEST(StatusLightsCommands, Bytes) {
    Rig rig;
    rig.first_link_up();
    // All cases share one service and run in order. The presets leave the stored brightness at its
    // initial 100, and "brightness 150" follows "brightness 0", so the 100 seen there comes from
    // the clamp and is not left over.
    const struct {
        const char* name;
        std::function<StatusLightsStatus(Rig&)> call;
        Bytes bytes;
        uint8_t brightness_after;
    } cases[] = {
        {"off", [](Rig& r) { return run_preset(r, StatusLightsPresetOff, Color{9, 8, 7, 6}); }, {0, 0, 9, 8, 7, 6}, 100},
        {"static", [](Rig& r) { return run_preset(r, StatusLightsPresetStaticColor, kRed); }, {0, 1, 0, 0, 0xFF, 0xFF}, 100},
        {"rainbow", [](Rig& r) { return run_preset(r, StatusLightsPresetRainbowGradient, Color{}); }, {0, 3, 0, 0, 0, 0}, 100},
        {"blink", [](Rig& r) { return run_preset(r, StatusLightsPresetBlink, Color{0x10, 0x20, 0x30, 0x40}); },
         {0, 4, 0x10, 0x20, 0x30, 0x40}, 100},
        {"brightness 42", [](Rig& r) { return set_brightness(r, 42); }, {1, 42, 0, 0, 0, 0}, 42},
        {"brightness 0", [](Rig& r) { return set_brightness(r, 0); }, {1, 0, 0, 0, 0, 0}, 0},
        {"brightness 150", [](Rig& r) { return set_brightness(r, 150); }, {1, 100, 0, 0, 0, 0}, 100},
        {"brightness 255", [](Rig& r) { return set_brightness(r, 255); }, {1, 100, 0, 0, 0, 0}, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = rig.sent().size();
        EXPECT_EQ(c.call(rig), StatusLightsStatusOk);
        // A request returns only after the service has handed its command to the link, so the list
        // can be read at once; exactly one message per call is expected.
        ASSERT_EQ(rig.sent().size(), before + 1);
        EXPECT_EQ(rig.sent().back().bytes, c.bytes);
        // The clamped value is what is stored, not just what is sent: 150 gives 100 in both.
        EXPECT_EQ(rig.lights()->brightness.val, c.brightness_after);
    }
}

TEST(StatusLightsCommands, StalledLinkTimesOut) {
    Rig rig;
    rig.first_link_up();
    // `taken` is how many bytes the fake link accepts. Taking 5 of the command's 6 bytes counts as
    // a timeout just like taking none; SIZE_MAX accepts the whole command.
    const struct {
        size_t taken;
        StatusLightsStatus status;
    } cases[] = {{0, StatusLightsStatusTimeout}, {5, StatusLightsStatusTimeout}, {SIZE_MAX, StatusLightsStatusOk}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.taken);
        fake_intercom_set_taken(rig.link(), c.taken);
        EXPECT_EQ(run_preset(rig, StatusLightsPresetStaticColor, kRed), c.status);
        // The fake link records the attempt even when it takes no bytes, so the timeout can be
        // checked in every case.
        EXPECT_EQ(rig.sent().back().timeout, 5000u);
        // Each answer reopens the gate for the next caller.
        EXPECT_TRUE(wait_until([&] { return rig.gate_count() == 1; }));
    }
}

TEST(StatusLightsCommands, Misuse) {
    Rig rig;
    rig.first_link_up();
    // StatusLightsPresetsCount is 5, the first value above Blink (4). EXPECT_EXIT runs the call in
    // a child process, so stopping the system there does not end the test.
    EXPECT_EXIT(run_preset(rig, StatusLightsPresetsCount, kRed), ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS),
                "vexo_check failed");
    EXPECT_EXIT(status_lights_set_brightness(nullptr, StatusLightsBrightness{1}),
                ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed");
}

TEST(StatusLightsCommands, CommandLine) {
    // Published, because the command reaches the service through its record.
    Rig rig(true);
    rig.first_link_up();
    cli_test::ensure_loader_stand_in();
    CliRegistry* registry = nullptr;
    in_thread([&] {
        registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "status_lights", CliCommandFlagDefault, status_lights_cli, nullptr, 2048);
    });
    const std::string usage = "Usage:\r\nstatus_lights <0-255> <0-255> <0-255>\r\n";
    const std::string failed = "Failed to set status lights color\r\n";
    {
        // Scoped so that the terminal, which uses the registry, is gone before the registry is
        // freed.
        cli_test::Terminal terminal(registry);
        ASSERT_TRUE(terminal.expect(">: ")) << terminal.unread();
        // `printed` points at one of the two texts above, so the checks below can compare
        // pointers. "1 2 3" is typed as red, green, blue but is sent as 3, 2, 1.
        const struct {
            const char* typed;
            IntercomStatus link;
            const std::string* printed; // nullptr: nothing
            Bytes sent;                 // empty: nothing
        } cases[] = {
            {"status_lights 255 0 0\r", IntercomStatusOk, nullptr, {0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF}},
            {"status_lights 1 2 3\r", IntercomStatusOk, nullptr, {0x00, 0x01, 3, 2, 1, 0xFF}},
            {"status_lights\r", IntercomStatusOk, &usage, {}},
            {"status_lights 1 2\r", IntercomStatusOk, &usage, {}},
            {"status_lights 256 0 0\r", IntercomStatusOk, &usage, {}},
            {"status_lights -1 0 0\r", IntercomStatusOk, &usage, {}},
            {"status_lights red 0 0\r", IntercomStatusOk, &usage, {}},
            {"status_lights 1 2 3 4\r", IntercomStatusOk, &usage, {}},
            {"status_lights 0 0 255\r", IntercomStatusErrorTimeout, &failed, {}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.typed);
            // Repeating Ok changes nothing for an open channel; only the last case takes the link
            // down.
            rig.set_status(c.link);
            const size_t sent_before = rig.sent().size();
            // Only output after this point belongs to the case; the usage text of an earlier one
            // must not count.
            const size_t before = terminal.output().size();
            terminal.type(c.typed);
            // The prompt returns once the command has finished, so the output and the sent list
            // are complete for this case.
            ASSERT_TRUE(terminal.expect(">: ")) << terminal.unread();
            const std::string printed = terminal.output().substr(before);
            // Checked both ways: the text must appear when the case expects it and must be absent
            // otherwise.
            EXPECT_EQ(printed.find(usage) != std::string::npos, c.printed == &usage) << printed;
            EXPECT_EQ(printed.find(failed) != std::string::npos, c.printed == &failed) << printed;
            if (c.sent.empty()) {
                EXPECT_EQ(rig.sent().size(), sent_before);
            } else {
                ASSERT_EQ(rig.sent().size(), sent_before + 1);
                EXPECT_EQ(rig.sent().back().bytes, c.sent);
            }
        }
    }
    in_thread([&] { cli_registry_free(registry); });
}

} // namespace
