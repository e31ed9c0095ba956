// The input service on a running runtime: reports as the co-processor sends them, fed to the
// link's receive callback at their times, give the events, windows and press numbers below; and
// the "input" command in a shell.

#include "input_private.h"

#include "cli_test_support.h"
#include "runtime_fixture.h"

#include <cli.h>

#include <core/check.h>
#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Drives one input service, started once and kept for the whole test program. Raw reports enter
// through input_on_report and raises through the key calls; what the service publishes lands in
// g_recorder with its time and the switch state, and play compares that with a row of the case
// table. The service, the recorder and the gate are globals, so a test meets what earlier ones
// left: the last reported switch position and the running press number. The command test drives
// the same service through a shell, while the name tests need no service.
extern "C" void input_cli(PipeSide* pipe, VexoString* args, void* context);

namespace {

using cli_test::in_thread;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// A busy two-core machine may start a step or fire a timer this late.
constexpr int kLateMs = 140;
// A step that started later than this from its schedule makes the attempt void.
constexpr int kSlipMs = 40;
// A hiccup of the machine costs an attempt, not the test: a case passes as soon as one attempt is
// both on schedule and without problems.
constexpr int kAttempts = 3;

struct Seen {
    InputEvent event;
    // Whole milliseconds since the origin last given to Recorder::start.
    int at_ms;
    uint8_t switch_position;
};

// Every published event with its time and the switch state at that moment.
class Recorder {
public:
    // Sets the origin and clears the list under one lock, so the list never mixes times counted
    // from two origins. Whatever was recorded before is gone, press numbers included; a caller
    // that needs them reads them first.
    void start(Clock::time_point origin) {
        std::lock_guard lock(mutex_);
        origin_ = origin;
        seen_.clear();
    }
    // Returns a copy, because the service may go on publishing while the caller walks through the
    // list.
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Waits for at least this many events since the last start. It returns false on a timeout, and
    // extra events do not make it fail, so a caller that needs an exact count compares the list
    // itself.
    bool wait_for_count(size_t count, int timeout_ms) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return seen_.size() >= count; });
    }
    // Runs inside the publishing call. The switch state is read here rather than later in the
    // test, since the question is what a subscriber can see at the moment of the event. The
    // message is copied into the list, so nothing points at the publisher's memory afterwards.
    static void on_event(const void* message, void* context) {
        auto* recorder = static_cast<Recorder*>(context);
        uint8_t position = 0;
        vexo_state_get(recorder->switch_state, &position);
        std::lock_guard lock(recorder->mutex_);
        const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - recorder->origin_);
        recorder->seen_.push_back({*static_cast<const InputEvent*>(message), static_cast<int>(at.count()), position});
        recorder->changed_.notify_all();
    }
    // Read by on_event without the lock, so it has to be set before the recorder is subscribed and
    // left alone after that.
    VexoState* switch_state = nullptr;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Clock::time_point origin_;
    std::vector<Seen> seen_;
};

// Holds the service inside its own publishing: while held, its loop cannot wake.
class Gate {
public:
    // Holds one event for each arm: the first event disarms the gate and blocks, and later ones
    // pass straight through. The wait gives up the mutex, which is what lets wait_holding and open
    // get in meanwhile.
    static void on_event(const void*, void* context) {
        auto* gate = static_cast<Gate*>(context);
        std::unique_lock lock(gate->mutex_);
        if (gate->armed_) {
            gate->armed_ = false;
            gate->holding_ = true;
            gate->changed_.notify_all();
            gate->changed_.wait(lock, [&] { return !gate->holding_; });
        }
    }
    void arm() {
        std::lock_guard lock(mutex_);
        armed_ = true;
    }
    // Returns once an event is blocked in on_event. It has no timeout, so it must follow an arm
    // and something that makes the service publish, or the test hangs here.
    void wait_holding() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return holding_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        // Opening ends the current hold only. The gate is already disarmed by then, so the
        // remaining events of the same key are not stopped.
        holding_ = false;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool holding_ = false;
};

// Null until start_service has run; SetUpTestSuite uses that to start the service no more than
// once.
Input* g_input = nullptr;
VexoPubSub* g_events = nullptr;
Recorder g_recorder;
Gate g_gate;

// Starts the service on a thread of its own and hooks up the recorder and the gate. The switch
// state is stored before the recorder is subscribed, because its callback reads that pointer with
// every event. Nothing here is undone: service and subscriptions last until the program ends.
void start_service() {
    cli_test::ensure_record_registry();
    cli_test::ensure_loader_stand_in();
    in_thread([] {
        VexoThread* service = vexo_thread_alloc_service("InputSrv", 1024, [](void*) -> int32_t {
            input_run(input_alloc());
            return 0;
        }, nullptr);
        vexo_thread_set_appid(service, "input");
        vexo_thread_start(service);
        g_events = static_cast<VexoPubSub*>(vexo_record_open(RECORD_INPUT_EVENTS));
        g_input = static_cast<Input*>(vexo_record_open(RECORD_INPUT));
        g_recorder.switch_state = input_get_switch_pos(g_input);
        vexo_pubsub_subscribe(g_events, Recorder::on_event, &g_recorder);
        // Newer subscribers come first: the gate holds before the recorder sees the event.
        vexo_pubsub_subscribe(g_events, Gate::on_event, &g_gate);
    });
}

// One step of a case: a report from the co-processor at its time, or raises made while the
// service is held inside its publishing.
struct Step {
    int at_ms;
    // Ignored when raises is set; an empty report without raises is still fed to the service, as a
    // report of length zero.
    Bytes report;
    // A plain function pointer, so a lambda in the table can capture nothing and gets the service
    // as its argument.
    void (*raises)(Input*) = nullptr;
};

struct Expected {
    InputKey key;
    InputType type;
    int from_ms; // earliest time; the window ends kLateMs after it
};

struct TimedCase {
    const char* name;
    // In order of time. A time already past makes the sleep return at once, so steps that share a
    // time run back to back in the order listed.
    std::vector<Step> steps;
    std::vector<Expected> events;
    // The switch state that the Press must already see; MAX: not checked.
    uint8_t switch_at_press = InputSwitchPositionMAX;
};

Bytes button(uint8_t which, uint8_t action) {
    return {InputDeviceButton, 0, which, action};
}
// The delta goes low byte first, in two's complement. For example, 5 becomes 05 00, and -300
// becomes 0xFED4, sent as D4 FE.
Bytes encoder(int16_t delta) {
    const auto raw = static_cast<uint16_t>(delta);
    return {InputDeviceEncoder, 0, static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8)};
}

// Short and Release share their earliest time, and Short must come first. So click(InputKeyOk, 0,
// 100) expects Press from 0 ms, then Short and Release from 100 ms.
std::vector<Expected> click(InputKey key, int press_ms, int release_ms) {
    return {{key, InputTypePress, press_ms}, {key, InputTypeShort, release_ms}, {key, InputTypeRelease, release_ms}};
}

// The cases run in this order on the one service, and each must give exactly one new press number.
// The press held for 1 s has no Short: once Long has come at 300 ms, a Repeat follows every 150
// ms, the last at 900 ms, and the release brings Release alone. A row of ignored reports ends with
// a real click, which shows that the service still works after them.
const TimedCase kTimedCases[] = {
    {"press and release 100 ms apart",
     {{0, button(InputButtonOk, InputActionPress)}, {100, button(InputButtonOk, InputActionRelease)}},
     click(InputKeyOk, 0, 100)},
    {"held for 1 s",
     {{0, button(InputButtonStart, InputActionPress)}, {1000, button(InputButtonStart, InputActionRelease)}},
     {{InputKeyStart, InputTypePress, 0},
      {InputKeyStart, InputTypeLong, 300},
      {InputKeyStart, InputTypeRepeat, 450},
      {InputKeyStart, InputTypeRepeat, 600},
      {InputKeyStart, InputTypeRepeat, 750},
      {InputKeyStart, InputTypeRepeat, 900},
      {InputKeyStart, InputTypeRelease, 1000}}},
    {"a switch move", {{0, {InputDeviceSwitch, 0, InputSwitchPositionApps, 0}}}, click(InputKeyApps, 0, 0),
     InputSwitchPositionApps},
    {"encoder delta 5 is one step up", {{0, encoder(5)}}, click(InputKeyUp, 0, 0)},
    {"encoder delta 0 is one step down", {{0, encoder(0)}}, click(InputKeyDown, 0, 0)},
    {"encoder delta -300 is one step down", {{0, encoder(-300)}}, click(InputKeyDown, 0, 0)},
    // Only the last two reports count: an event of any other would come first.
    {"reports that give nothing",
     {{0, {InputDeviceButton, 0, InputButtonOk}},
      {0, {InputDeviceButton, 0, InputButtonOk, InputActionPress, 0}},
      {0, {}},
      {0, {InputDeviceMAX, 0, 0, 0}},
      {0, {0xFF, 0, 0, 0}},
      {0, button(3, InputActionPress)},
      {0, button(0xFF, InputActionPress)},
      {0, {InputDeviceSwitch, 0, InputSwitchPositionMAX, 0}},
      {0, {InputDeviceSwitch, 0, 0xFF, 0}},
      {0, button(InputButtonBack, InputActionPress)},
      {0, button(InputButtonBack, InputActionRelease)}},
     click(InputKeyBack, 0, 0)},
    {"raises merged before the loop runs",
     {{0, {}, [](Input* input) {
           input_key_press(input, InputKeyOk);
           input_key_press(input, InputKeyOk);
           input_key_release(input, InputKeyOk);
           input_key_toggle(input, InputKeyOk);
       }}},
     click(InputKeyOk, 0, 0)},
};

// Plays one case; returns "" when it held, else what went wrong. `slipped` tells that a step
// started too late for the windows to mean anything.
std::string play(const TimedCase& c, uint32_t sequence_before, bool* slipped) {
    *slipped = false;
    // Events at the front of the recording that belong to the key used to hold the service, not to
    // the case.
    size_t held_events = 0;
    in_thread([&] {
        // Times count from here: starting a thread is slow under the sanitizers.
        const Clock::time_point origin = Clock::now();
        g_recorder.start(origin);
        for (const Step& step : c.steps) {
            std::this_thread::sleep_until(origin + std::chrono::milliseconds(step.at_ms));
            // For a step at 1000 ms, a start at 1040 ms still counts and one at 1041 ms voids the
            // attempt. One late step is enough, whatever the others did.
            const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - origin).count() - step.at_ms;
            *slipped = *slipped || late > kSlipMs;
            if (step.raises != nullptr) {
                // Something to publish, so that the service is inside its publishing.
                g_gate.arm();
                // The Press of this toggle trips the gate inside the publishing call and keeps the
                // service there. All of the case's raises are therefore pending together when its
                // loop looks again.
                input_key_toggle(g_input, InputKeyLeft);
                g_gate.wait_holding();
                step.raises(g_input);
                g_gate.open();
                // Press, Short and Release of InputKeyLeft, which come before the events of the
                // raises.
                held_events = 3;
            } else {
                input_on_report(step.report.data(), step.report.size(), g_input);
            }
        }
    });
    const size_t wanted = c.events.size() + held_events;
    // The result is not needed: if events are missing after the timeout, the comparison of counts
    // below reports it. The allowance starts from the last expected event, so the case held for 1
    // s waits up to 6 s.
    g_recorder.wait_for_count(wanted, c.events.back().from_ms + 5000);
    // Whatever else would come (a late Repeat, an event of a report that should give none).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<Seen> seen = g_recorder.seen();
    // With InputKeyLeft on press number 7, for example, the merged raises must come out as number
    // 8.
    if (held_events > 0 && !seen.empty()) {
        // The press that held the service came first and took a number of its own.
        sequence_before = seen.front().event.sequence_number;
    }
    // The smaller of the two counts keeps the erase within the list when the service published
    // fewer events than the hold should have given.
    seen.erase(seen.begin(), seen.begin() + std::min(held_events, seen.size()));

    std::ostringstream problems;
    if (seen.size() != c.events.size()) {
        problems << seen.size() << " events instead of " << c.events.size() << "; ";
    }
    // Compares as far as both lists reach, even after a wrong count, so that one message shows
    // every difference.
    for (size_t i = 0; i < std::min(seen.size(), c.events.size()); ++i) {
        const Seen& s = seen[i];
        const Expected& e = c.events[i];
        if (s.event.key != e.key || s.event.type != e.type) {
            problems << "#" << i << " is " << input_get_key_name(s.event.key) << "/" << input_get_type_name(s.event.type)
                     << " instead of " << input_get_key_name(e.key) << "/" << input_get_type_name(e.type) << "; ";
        }
        // Long, due at 300 ms, passes from 298 to 440 ms. Because kLateMs is below the 150 ms
        // between repeats, neighbouring windows do not overlap: the Repeat due at 450 ends at 590,
        // and the next begins at 598. A missing Repeat thus cannot be covered by its successor.
        if (s.at_ms < e.from_ms - 2 || s.at_ms > e.from_ms + kLateMs) {
            problems << "#" << i << " at " << s.at_ms << " ms, not within " << e.from_ms << ".." << e.from_ms + kLateMs
                     << " ms; ";
        }
        // Every event of a case carries the same press number, one above the last one before it:
        // after number 4, a click gives 5, 5 and 5. That also shows that ignored reports used up
        // no number.
        if (s.event.sequence_number != sequence_before + 1 || s.event.sequence_source != 0) {
            problems << "#" << i << " has press number " << s.event.sequence_number << " instead of "
                     << sequence_before + 1 << "; ";
        }
        // Checks that the service sets the switch state before it publishes the Press; a
        // subscriber would otherwise read the old position.
        if (s.event.type == InputTypePress && c.switch_at_press != InputSwitchPositionMAX
            && s.switch_position != c.switch_at_press) {
            problems << "the Press saw switch position " << int(s.switch_position) << "; ";
        }
    }
    return problems.str();
}

class InputService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (g_input == nullptr) {
            start_service();
        }
    }

    // The highest press number since the last Recorder::start, or 0 when nothing was recorded.
    static uint32_t last_sequence() {
        uint32_t last = 0;
        for (const Seen& s : g_recorder.seen()) {
            last = std::max(last, s.event.sequence_number);
        }
        return last;
    }

    static uint8_t switch_position() {
        uint8_t position = 0;
        // The state is read on a runtime thread, and in_thread brings the value back through the
        // captured reference.
        in_thread([&] { vexo_state_get(input_get_switch_pos(g_input), &position); });
        return position;
    }
};

// Depends on running before TimedReports, which reports a switch position that then stays for the
// rest of the program.
TEST_F(InputService, SwitchPositionUnknownUntilReported) {
    EXPECT_EQ(switch_position(), InputSwitchPositionMAX);
}

TEST_F(InputService, TimedReports) {
    // The expected numbers follow on from whatever this service has already published.
    uint32_t sequence = last_sequence();
    for (const TimedCase& c : kTimedCases) {
        SCOPED_TRACE(c.name);
        std::string problems;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            bool slipped = false;
            problems = play(c, sequence, &slipped);
            // A repeated attempt goes on counting from the numbers of the one before. The maximum
            // keeps the old number when an attempt recorded nothing, since last_sequence then
            // gives 0.
            sequence = std::max(sequence, last_sequence());
            // An attempt without problems that slipped is run again, as its times prove nothing.
            if (problems.empty() && !slipped) {
                break;
            }
            if (slipped && problems.empty()) {
                problems = "every attempt started a step too late";
            }
        }
        EXPECT_EQ(problems, "");
    }
    // The unknown positions above left the reported one alone.
    EXPECT_EQ(switch_position(), InputSwitchPositionApps);
}

TEST_F(InputService, Command) {
    CliRegistry* registry = nullptr;
    in_thread([&] {
        registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "input", CliCommandFlagDefault, input_cli, nullptr, 2048);
    });
    const std::string usage = "Usage: input <command>\r\nCommands:\r\n\tdump - Dumps incoming input events\r\n"
                              "\tsend <key> <type> - Inject input\r\n";
    {
        cli_test::Terminal terminal(registry);
        ASSERT_TRUE(terminal.expect(">: ")) << terminal.unread();
        const struct {
            const char* typed;
            std::vector<InputEvent> published;
        } cases[] = {
            {"input\r", {}},
            {"input nonsense\r", {}},
            {"input send\r", {}},
            {"input send InputKeyBack\r", {}},
            {"input send InputKeyBack InputTypeLongish\r", {}},
            {"input send inputkeyback InputTypeLong\r", {}},
            {"input send InputKeyMAX InputTypeLong\r", {}},
            {"input send InputKeyBack InputTypeLong extra\r", {}},
            {"input send InputKeyBack InputTypeLong\r", {{InputKeyBack, InputTypeLong, 0, 0}}},
            {"input send InputKeySettings InputTypePress\r", {{InputKeySettings, InputTypePress, 0, 0}}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.typed);
            g_recorder.start(Clock::now());
            // Only output after this point is searched, or the usage text of an earlier command
            // would be found again.
            const size_t before = terminal.output().size();
            terminal.type(c.typed);
            // The prompt comes back after the command has ended, so a sent event has been recorded
            // by the time the list is read.
            ASSERT_TRUE(terminal.expect(">: ")) << terminal.unread();
            const std::string printed = terminal.output().substr(before);
            // Checks both directions: a line that publishes nothing must print the usage, and one
            // that publishes must not.
            EXPECT_EQ(printed.find(usage) != std::string::npos, c.published.empty()) << printed;
            const std::vector<Seen> seen = g_recorder.seen();
            ASSERT_EQ(seen.size(), c.published.size());
            for (size_t i = 0; i < seen.size(); ++i) {
                EXPECT_EQ(seen[i].event.key, c.published[i].key);
                EXPECT_EQ(seen[i].event.type, c.published[i].type);
                // Injected events carry number 0, unlike real presses, which count from 1.
                EXPECT_EQ(seen[i].event.sequence_number, 0u);
            }
        }
        // Sent events bypass the switch state.
        EXPECT_NE(switch_position(), InputSwitchPositionSettings);

        terminal.type("input dump\r");
        ASSERT_TRUE(terminal.expect("Press CTRL+C to stop\r\n")) << terminal.unread();
        in_thread([] { input_key_toggle(g_input, InputKeyOk); });
        EXPECT_TRUE(terminal.expect("key: InputKeyOk type: InputTypePress\r\n"
                                    "key: InputKeyOk type: InputTypeShort\r\n"
                                    "key: InputKeyOk type: InputTypeRelease\r\n"))
            << terminal.unread();
        // Ctrl+C, which ends the dump and brings the prompt back.
        terminal.type("\x03");
        ASSERT_TRUE(terminal.expect(">: ")) << terminal.unread();
        // An ended dump leaves nothing subscribed: publishing into its freed queue would crash.
        g_recorder.start(Clock::now());
        in_thread([] { input_key_toggle(g_input, InputKeyDown); });
        // The recorder is older than the dump's subscription, so publishing would reach a leftover
        // of the dump first. Three recorded events show that it got through.
        EXPECT_TRUE(g_recorder.wait_for_count(3, 5000));
    }
    {
        cli_test::Terminal terminal(registry);
        terminal.type("input dump\r");
        ASSERT_TRUE(terminal.expect("Press CTRL+C to stop\r\n")) << terminal.unread();
        // Returns only once the dump noticed the broken connection and the shell ended.
        terminal.hang_up();
        g_recorder.start(Clock::now());
        in_thread([] { input_key_toggle(g_input, InputKeyDown); });
        EXPECT_TRUE(g_recorder.wait_for_count(3, 5000));
    }
    // Both terminals have gone out of scope by now, so no shell uses the registry when it is
    // freed.
    in_thread([&] { cli_registry_free(registry); });
}

struct NameCase {
    int value;
    const char* key;
    const char* type;
};

// Pins the numeric values together with the names, so a reordering of either enum fails here. One
// number serves as key and as type; types end at 4, and from 5 on only the key is checked.
TEST(InputNames, KeysAndTypes) {
    const NameCase cases[] = {
        {0, "InputKeyUp", "InputTypePress"},    {1, "InputKeyDown", "InputTypeRelease"},
        {2, "InputKeyRight", "InputTypeShort"}, {3, "InputKeyLeft", "InputTypeLong"},
        {4, "InputKeyOk", "InputTypeRepeat"},   {5, "InputKeyBack", nullptr},
        {6, "InputKeyStart", nullptr},          {7, "InputKeyKuvo", nullptr},
        {8, "InputKeyCustom", nullptr},         {9, "InputKeyOff", nullptr},
        {10, "InputKeyApps", nullptr},          {11, "InputKeySettings", nullptr},
    };
    for (const NameCase& c : cases) {
        EXPECT_STREQ(input_get_key_name(static_cast<InputKey>(c.value)), c.key);
        if (c.type != nullptr) {
            EXPECT_STREQ(input_get_type_name(static_cast<InputType>(c.value)), c.type);
        }
    }
}

// Each call runs in a child process that has to exit with the crash status, so the test program
// itself goes on. The MAX values are the first ones out of range.
TEST(InputNames, UnknownValuesStopTheSystem) {
    EXPECT_EXIT(input_get_key_name(InputKeyMAX), ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed");
    EXPECT_EXIT(input_get_type_name(InputTypeMAX), ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed");
}

} // namespace
