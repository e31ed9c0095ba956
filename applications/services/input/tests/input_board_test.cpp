// The input service end to end in one process: the board's co-processor with its input service,
// driven through its control commands, reports over the real link to the firmware's "InputSrv",
// whose events and switch state the test watches. One world per process (see link_world.h).

#include "link_world.h"

#include "input_private.h"

#include "board_control.h"
#include "coprocessor_input.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace link_test;

// One long scenario sends JSON commands to the board and checks the events that come out of the
// firmware's service. Events arrive on the publisher's thread, where Recorder stores them with
// their arrival time under a lock; the scenario's thread takes them in batches and compares them
// as text. Each take empties the store, so the steps depend on their order and on the previous
// step's events having been collected. The results gather in a Verdict, which ends the process.
struct Seen {
    InputEvent event;
    Clock::time_point at;
};

class Recorder {
public:
    static void on_event(const void* message, void* context) {
        auto* recorder = static_cast<Recorder*>(context);
        std::lock_guard lock(recorder->mutex_);
        recorder->seen_.push_back({*static_cast<const InputEvent*>(message), Clock::now()});
        recorder->changed_.notify_all();
    }
    // Waits until `count` events came since the last take, returns them and forgets them.
    std::vector<Seen> take(size_t count, int timeout_ms = 10000) {
        return take_when([&](const std::vector<Seen>& seen) { return seen.size() >= count; }, timeout_ms);
    }
    // Waits until `key` was released.
    std::vector<Seen> take_through_release(InputKey key, int timeout_ms = 10000) {
        // Tests only the last event, so the wait goes on through the key's earlier events and ends
        // when its Release is the newest.
        return take_when([&](const std::vector<Seen>& seen) {
            return !seen.empty() && seen.back().event.key == key && seen.back().event.type == InputTypeRelease;
        }, timeout_ms);
    }

private:
    template <typename Done>
    std::vector<Seen> take_when(Done done, int timeout_ms) {
        std::unique_lock lock(mutex_);
        // The result is ignored on purpose: after a timeout the caller gets whatever has arrived,
        // and its own checks then fail with those events in the message. If enough events are
        // already there, it returns at once.
        changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return done(seen_); });
        std::vector<Seen> seen;
        seen.swap(seen_);
        return seen;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
};

// Writes each event as key/type followed by a space, the same form click_of builds, so that one
// string comparison checks keys, types, order and count.
std::string kinds(const std::vector<Seen>& seen) {
    std::string text;
    for (const Seen& s : seen) {
        text += std::string(input_get_key_name(s.event.key)) + "/" + input_get_type_name(s.event.type) + " ";
    }
    return text;
}

// An empty list gives false, so a step that produced no events cannot pass as one press.
bool all_of_one_press(const std::vector<Seen>& seen) {
    for (const Seen& s : seen) {
        if (s.event.sequence_number != seen.front().event.sequence_number) {
            return false;
        }
    }
    return !seen.empty();
}

std::string click_of(const char* key) {
    const std::string name = std::string("InputKey") + key;
    return name + "/InputTypePress " + name + "/InputTypeShort " + name + "/InputTypeRelease ";
}

// Runs as the body of a child process and never returns; verdict.end() finishes the process with
// the exit code the test expects.
[[noreturn]] void keys_encoder_and_switch() {
    World world;
    Verdict verdict;
    verdict.check(world.wait_status(IntercomStatusUnknown, 5000) == IntercomStatusOk, "the link comes up");
    BoardControl* control = nullptr;
    world.board->on_board([&](BoardModel* model, BoardSerial*, Coprocessor* cp) {
        control = board_control_alloc();
        coprocessor_input_add_commands(coprocessor_input_alloc(model, cp), control);
    });
    // Sends one command line and returns the reply. The reply is copied into a string because the
    // handler's text is allocated memory that has to be freed here.
    const auto ctl = [&](const std::string& line) {
        std::string reply;
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) {
            char* text = board_control_handle_line(control, line.data(), line.size());
            reply = text;
            std::free(text);
        });
        return reply;
    };
    const auto ok = [](const std::string& reply) { return reply.find("\"ok\":true") != std::string::npos; };

    // Before the firmware listens: keys are refused, the switch moves and waits to be reported.
    verdict.check(ctl(R"({"cmd":"key","key":"ok","action":"click"})").find("has not opened the input channel")
                      != std::string::npos,
                  "a key before the firmware listens is refused");
    verdict.check(ctl(R"({"cmd":"switch","position":"apps"})").find("\"reported\":false") != std::string::npos,
                  "the switch moves before the firmware listens");

    // Started only now, because the two commands above need an input channel that nobody has
    // opened.
    VexoThread* service = vexo_thread_alloc_service("InputSrv", 1024, input_srv, nullptr);
    vexo_thread_set_appid(service, "input");
    vexo_thread_start(service);
    Recorder recorder;
    Input* input = nullptr;
    in_firmware([&] {
        input = static_cast<Input*>(vexo_record_open(RECORD_INPUT));
        // Never unsubscribed: the recorder is a local of a function that does not return, so it
        // stays valid while events can come.
        vexo_pubsub_subscribe(static_cast<VexoPubSub*>(vexo_record_open(RECORD_INPUT_EVENTS)), Recorder::on_event,
                              &recorder);
    });
    const auto switch_position = [&] {
        uint8_t position = InputSwitchPositionMAX;
        in_firmware([&] { vexo_state_get(input_get_switch_pos(input), &position); });
        return position;
    };
    // The report needs the service to start and open its channel first, so the state is polled
    // rather than read once.
    verdict.check(world.wait_for([&] { return switch_position() == InputSwitchPositionApps; }),
                  "the position is reported once the firmware opened the channel");
    // The first position also arrives as a click, which may have been published before the
    // subscription. Whatever came is dropped so that the next step starts with an empty store.
    recorder.take(3, 300);

    verdict.check(ok(ctl(R"({"cmd":"key","key":"ok","action":"click"})")), "click");
    std::vector<Seen> seen = recorder.take(3);
    verdict.check(kinds(seen) == click_of("Ok"), ("a click gives Press, Short, Release: " + kinds(seen)).c_str());
    verdict.check(all_of_one_press(seen), "of one press");

    // Taken before the command is sent, so delays on the way can only lengthen the measured times.
    // The lower limits below, 290 and 990 ms, leave 10 ms of tolerance.
    const Clock::time_point held = Clock::now();
    verdict.check(ok(ctl(R"({"cmd":"key","key":"start","action":"click","hold_ms":1000})")), "click held 1 s");
    seen = recorder.take_through_release(InputKeyStart);
    const auto is = [&](size_t i, InputType type) {
        return i < seen.size() && seen[i].event.key == InputKeyStart && seen[i].event.type == type;
    };
    bool shape = seen.size() >= 3 && is(0, InputTypePress) && is(1, InputTypeLong) && is(seen.size() - 1, InputTypeRelease);
    // Everything between Long and the final Release must be a Repeat. Writing the bound as i + 1 <
    // size avoids subtracting from an unsigned size.
    for (size_t i = 2; shape && i + 1 < seen.size(); ++i) {
        shape = is(i, InputTypeRepeat);
    }
    verdict.check(shape, ("held: Press, Long, Repeats, Release: " + kinds(seen)).c_str());
    // Long comes at 300 ms and Repeats at 450, 600, 750 and 900 ms, so with Press and Release 7
    // events are expected. One more or less is allowed for timing.
    verdict.check(seen.size() >= 6 && seen.size() <= 8, "about four Repeats in 1 s");
    verdict.check(all_of_one_press(seen), "all of one press");
    if (seen.size() >= 2) {
        verdict.check(seen[1].at - held >= std::chrono::milliseconds(290), "Long after 300 ms");
        verdict.check(seen.back().at - held >= std::chrono::milliseconds(990), "Release after 1 s");
    }

    // Down and up as two commands; a click on a key that is down is refused.
    verdict.check(ok(ctl(R"({"cmd":"key","key":"back","action":"press"})")), "press");
    verdict.check(ctl(R"({"cmd":"key","key":"back","action":"click"})").find("already down") != std::string::npos,
                  "a click on a key that is down is refused");
    verdict.check(ok(ctl(R"({"cmd":"key","key":"back","action":"release"})")), "release");
    // The exact comparison also shows that the refused click in between added no event.
    seen = recorder.take(3);
    verdict.check(kinds(seen) == click_of("Back"), ("press then release: " + kinds(seen)).c_str());

    // The board sends one report per step; the firmware may merge steps its loop did not get to.
    const uint32_t frames_before = world.board->stats().frames_sent;
    verdict.check(ok(ctl(R"({"cmd":"encoder","steps":-3})")), "three steps down");
    verdict.check(world.wait_for([&] { return world.board->stats().frames_sent >= frames_before + 3; }),
                  "three reports");
    seen = recorder.take_through_release(InputKeyDown);
    // A last step may still come after the first steps' Release.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A count and timeout of 0 collect what is left without waiting.
    for (const Seen& s : recorder.take(0, 0)) {
        seen.push_back(s);
    }
    // Merged steps give one, two or three whole clicks, so 3, 6 or 9 events are all valid, while a
    // part of a click is not.
    verdict.check(!seen.empty() && seen.size() % 3 == 0 && kinds(seen).find("Up") == std::string::npos,
                  ("steps down give Down clicks only: " + kinds(seen)).c_str());
    verdict.check(ok(ctl(R"({"cmd":"encoder","steps":1})")), "one step up");
    seen = recorder.take(3);
    verdict.check(kinds(seen) == click_of("Up"), ("a step up: " + kinds(seen)).c_str());

    verdict.check(ctl(R"({"cmd":"switch","position":"custom"})").find("\"reported\":true") != std::string::npos,
                  "the switch reports when listened to");
    seen = recorder.take(3);
    verdict.check(kinds(seen) == click_of("Custom"), ("a switch move: " + kinds(seen)).c_str());
    // The command's "custom" is key 8, and 8 - 7 = 1 is the position named
    // InputSwitchPositionStatus.
    verdict.check(switch_position() == InputSwitchPositionStatus, "the state follows");
    verdict.check(ctl(R"({"cmd":"switch","position":"custom"})").find("\"reported\":false") != std::string::npos,
                  "a switch that does not move reports nothing");

    // Covers unknown names, missing fields, wrong types and numbers outside the range, as well as
    // a hold time given with a plain press. Each line is also the message of its check, so a
    // failure names the command.
    const char* refused[] = {
        R"({"cmd":"key","key":"menu","action":"click"})",
        R"({"cmd":"key","key":"ok","action":"tap"})",
        R"({"cmd":"key","key":"ok"})",
        R"({"cmd":"key","key":"ok","action":"click","hold_ms":-1})",
        R"({"cmd":"key","key":"ok","action":"click","hold_ms":60001})",
        R"({"cmd":"key","key":"ok","action":"click","hold_ms":"long"})",
        R"({"cmd":"key","key":"ok","action":"press","hold_ms":10})",
        R"({"cmd":"encoder","steps":0})",
        R"({"cmd":"encoder","steps":101})",
        R"({"cmd":"encoder"})",
        R"({"cmd":"switch","position":"middle"})",
    };
    for (const char* line : refused) {
        verdict.check(ctl(line).find("\"ok\":false") != std::string::npos, line);
    }
    // Silence can only be shown by waiting, so this step uses its full 300 ms when all is well.
    seen = recorder.take(1, 300);
    verdict.check(seen.empty(), ("refused commands report nothing: " + kinds(seen)).c_str());
    verdict.end();
}

TEST(InputBoardDeathTest, KeysEncoderAndSwitchReachTheFirmware) {
    // Runs the scenario in a process of its own, which gives it a fresh world. Exit code 0 is the
    // only result that passes.
    EXPECT_EXIT(keys_encoder_and_switch(), ::testing::ExitedWithCode(0), "");
}

} // namespace
