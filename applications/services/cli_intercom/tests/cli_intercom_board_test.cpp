// The shell client end to end in one process: the firmware's "CliIntercomSrv" attaches pipes to
// the board's co-processor shell over the real link; the test types into the pipe's other side
// and reads the shell's output, and the model's unasked traffic, a stalled reader and a failing
// link show what the client counts and when it lets go. One world per process (link_world.h).

#include "link_world.h"

#include "cli_intercom_private.h"

#include "coprocessor_input.h"
#include "coprocessor_shell.h"

#include <gtest/gtest.h>

#include <core/record.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace link_test;

constexpr size_t kPipeSize = 8192;
// What a shell that was just closed may still send: the echo of one short line, its output, a prompt.
constexpr uint32_t kLateShellMessages = 8;

// Everything the firmware's log printed, for the lines a scenario expects.
struct LogLines {
    std::mutex mutex;
    std::string text;

    static void handler(const uint8_t* data, size_t size, void* context) {
        auto* lines = static_cast<LogLines*>(context);
        std::lock_guard lock(lines->mutex);
        lines->text.append(reinterpret_cast<const char*>(data), size);
    }
    bool has(const char* line) {
        std::lock_guard lock(mutex);
        return text.find(line) != std::string::npos;
    }
};

struct ShellWorld {
    CoprocessorShell* shell = nullptr;
    CoprocessorInput* input = nullptr;
    World world;
    CliIntercom* client = nullptr;
    std::atomic<int> input_reports{0};
    LogLines log;

    ShellWorld()
        : world([this](Coprocessor* cp) { shell = coprocessor_shell_alloc(cp); }) {
        world.board->on_board([this](BoardModel* model, BoardSerial*, Coprocessor* cp) {
            input = coprocessor_input_alloc(model, cp);
        });
        vexo_log_add_handler({LogLines::handler, &log});
        // The input channel stands for the rest of the link: a key click must get through
        // whatever the shell does.
        in_firmware([this] {
            intercom_channel_open(world.link.load(), IntercomChannelIdInput,
                                  [](const void*, size_t, void* context) { ++*static_cast<std::atomic<int>*>(context); },
                                  &input_reports);
            vexo_record_create("cli", cli_registry_alloc());
        });
        VexoThread* service = vexo_thread_alloc_service("CliIntercomSrv", 2048, cli_intercom_srv, nullptr);
        vexo_thread_set_appid(service, "cli_intercom");
        vexo_thread_start(service);
        in_firmware([this] { client = static_cast<CliIntercom*>(vexo_record_open(RECORD_CLI_INTERCOM)); });
    }

    CoprocessorShellStats model() {
        CoprocessorShellStats stats{};
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) { stats = coprocessor_shell_get_stats(shell); });
        return stats;
    }

    bool on_model(bool (*action)(CoprocessorShell*)) {
        bool done = false;
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) { done = action(shell); });
        return done;
    }

    bool flood(size_t bytes) {
        bool done = false;
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) { done = coprocessor_shell_flood(shell, bytes); });
        return done;
    }

    // A click of the Ok key (press and release) reaches the firmware within the deadline.
    bool click_arrives(int timeout_ms = 30000) {
        const int before = input_reports.load();
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) {
            coprocessor_input_key(input, CoprocessorKeyOk, CoprocessorKeyActionClick, 0);
        });
        return world.wait_for([&] { return input_reports.load() >= before + 2; }, timeout_ms);
    }

    CliIntercomSpawnStatus spawn(PipeSide* side, bool close = false) {
        CliIntercomSpawnStatus status = CliIntercomSpawnStatusTimeout;
        in_firmware([&] { status = cli_intercom_spawn(client, side, close); });
        return status;
    }

    CliIntercomCounters counters() {
        return cli_intercom_get_counters(client);
    }
};

// A firmware thread waiting in cli_intercom_join; `returned` once it came back.
struct Joiner {
    std::atomic<bool> returned{false};
    VexoThread* thread = nullptr;

    explicit Joiner(CliIntercom* client) {
        struct Start {
            CliIntercom* client;
            std::atomic<bool>* returned;
        };
        auto* start = new Start{client, &returned};
        thread = vexo_thread_alloc_ex("Joiner", 16384, [](void* context) -> int32_t {
            auto* s = static_cast<Start*>(context);
            cli_intercom_join(s->client);
            s->returned->store(true);
            delete s;
            return 0;
        }, start);
        vexo_thread_start(thread);
    }
};

// What arrives at the test's side of a pipe.
class Reader {
public:
    explicit Reader(PipeSide* side) : side_(side) {}

    // Reads until `text` has arrived; false after the deadline.
    bool until(const std::string& text, int timeout_ms = 10000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (seen_.find(text, from_) == std::string::npos) {
            if (Clock::now() > deadline) {
                std::fprintf(stderr, "no \"%s\" in \"%s\"\n", text.c_str(), seen_.substr(from_).c_str());
                return false;
            }
            read_available();
        }
        from_ = seen_.find(text, from_) + text.size();
        return true;
    }

private:
    void read_available() {
        const size_t available = pipe_bytes_available(side_);
        if (available == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return;
        }
        std::string chunk(available, '\0');
        in_firmware([&] { chunk.resize(pipe_receive(side_, chunk.data(), available)); });
        seen_ += chunk;
    }

    PipeSide* side_;
    std::string seen_;
    size_t from_ = 0;
};

void type(PipeSide* side, const std::string& text) {
    in_firmware([&] { pipe_send(side, text.data(), text.size()); });
}

PipeSideBundle new_pipe() {
    PipeSideBundle pipe{};
    in_firmware([&] { pipe = pipe_alloc(kPipeSize, 1); });
    return pipe;
}

std::vector<uint8_t> last_sizes(const CoprocessorShellStats& stats, size_t count) {
    const size_t from = stats.last_sizes_count >= count ? stats.last_sizes_count - count : 0;
    return {stats.last_sizes + from, stats.last_sizes + stats.last_sizes_count};
}

[[noreturn]] void one_attachment_at_a_time() {
    ShellWorld w;
    Verdict verdict;
    const PipeSideBundle a = new_pipe();
    const PipeSideBundle b = new_pipe();
    Reader reader(a.alices_side);

    verdict.check(w.spawn(a.bobs_side) == CliIntercomSpawnStatusOk, "the first spawn attaches");
    verdict.check(reader.until("\r\n917>: "), "the co-processor's prompt");
    verdict.check(w.spawn(b.bobs_side) == CliIntercomSpawnStatusChannelTaken, "a second spawn: ChannelTaken");
    type(a.alices_side, "echo hello\r");
    verdict.check(reader.until("echo hello\r\nhello\r\n917>: "), "the first attachment still works");
    verdict.check(pipe_state(b.alices_side) == PipeStateOpen, "the second pipe is left alone");

    // Typed at once, sent as the link's messages allow.
    type(a.alices_side, std::string(200, 'x'));
    verdict.check(w.world.wait_for([&] { return w.model().data_bytes >= 11 + 200; }), "200 bytes reach the shell");
    verdict.check(last_sizes(w.model(), 4) == std::vector<uint8_t>{63, 63, 63, 11}, "in messages of 63, 63, 63, 11");
    verdict.check(reader.until(std::string(200, 'x')), "and are echoed");
    type(a.alices_side, "\r\n");
    verdict.check(reader.until("917>: "), "a line end gives the prompt again");

    // The co-processor's Spawn, malformed messages and Data without a pipe change nothing.
    verdict.check(w.on_model(coprocessor_shell_send_spawn), "the model sends a Spawn");
    verdict.check(w.on_model(coprocessor_shell_send_garbage), "and three malformed messages");
    verdict.check(w.world.wait_for([&] { return w.counters().malformed == 3 && w.counters().peer_spawns == 1; }),
                  "the client counts them");
    type(a.alices_side, "echo still\n");
    verdict.check(reader.until("\r\nstill\r\n917>: "), "the attachment is untouched");

    // The co-processor ends the shell: the attachment ends, a join returns, the pipe stays open.
    Joiner joiner(w.client);
    verdict.check(w.on_model(coprocessor_shell_send_disconnect), "the model sends Disconnect");
    verdict.check(w.world.wait_for([&] { return joiner.returned.load(); }), "the join returns");
    verdict.check(pipe_state(a.alices_side) == PipeStateOpen, "the pipe stays open");
    verdict.check(w.world.wait_for([&] { return w.model().disconnects == 1; }), "the client answers Disconnect");
    verdict.check(w.spawn(b.bobs_side) == CliIntercomSpawnStatusOk, "another pipe may attach now");
    verdict.check(w.world.wait_for([&] { return w.model().spawns == 2; }), "a new shell runs");

    // Output with no pipe attached is dropped at once; the link keeps going.
    type(b.alices_side, "exit\r");
    verdict.check(w.world.wait_for([&] { return !w.model().running; }), "exit ends the shell");
    Joiner idle(w.client);
    verdict.check(w.world.wait_for([&] { return idle.returned.load(); }), "and the attachment");

    // An owner that finishes sending (a peer that closed its connection) ends the attachment once
    // what it typed has gone out.
    const PipeSideBundle c = new_pipe();
    verdict.check(w.spawn(c.bobs_side) == CliIntercomSpawnStatusOk, "a third pipe attaches");
    Joiner closing(w.client);
    type(c.alices_side, "echo bye\r");
    in_firmware([&] { pipe_finish_sending(c.alices_side); });
    verdict.check(w.world.wait_for([&] { return closing.returned.load(); }), "its end of input ends the attachment");
    verdict.check(w.world.wait_for([&] { return w.model().disconnects == 3; }), "with a Disconnect");
    verdict.check(last_sizes(w.model(), 1) == std::vector<uint8_t>{9}, "after the last line reached the shell");
    // The closed shell's answer to "echo bye" may still be on the link, and is counted too when
    // it arrives: the flood's count is what was added from here, give or take those few.
    const uint32_t before_flood = w.counters().output_without_pipe;
    verdict.check(w.flood(20000), "the model floods while nothing is attached");
    verdict.check(w.click_arrives(), "a key click still arrives");
    const uint32_t flood_messages = (20000 + 62) / 63;
    const uint32_t counted = w.counters().output_without_pipe - before_flood;
    verdict.check(counted >= flood_messages && counted <= flood_messages + kLateShellMessages,
                  "every flood message was counted");
    verdict.check(w.counters().output_dropped == 0 && w.counters().events_dropped == 0, "nothing else dropped");
    verdict.end();
}

[[noreturn]] void a_stalled_reader_and_a_broken_pipe() {
    ShellWorld w;
    Verdict verdict;
    const PipeSideBundle a = new_pipe();
    Reader reader(a.alices_side);
    verdict.check(w.spawn(a.bobs_side) == CliIntercomSpawnStatusOk, "attached");
    verdict.check(reader.until("917>: "), "the prompt");
    Joiner joiner(w.client);

    // Nobody reads: the pipe and the client's buffer fill, then output is dropped, not waited for.
    verdict.check(w.flood(20000), "the model floods");
    verdict.check(w.click_arrives(), "a key click still arrives");
    verdict.check(w.world.wait_for([&] { return w.counters().output_dropped > 0; }), "output was dropped");
    verdict.check(w.log.has("The reader does not keep up"), "and logged");
    verdict.check(!joiner.returned.load(), "the attachment holds");

    // The owner goes away: the co-processor is told and the join returns.
    in_firmware([&] { pipe_free(a.alices_side); });
    verdict.check(w.world.wait_for([&] { return joiner.returned.load(); }), "a broken pipe releases the join");
    verdict.check(w.world.wait_for([&] { return w.model().disconnects == 1 && !w.model().running; }),
                  "and sends Disconnect");
    verdict.check(w.click_arrives(), "the link still works");
    verdict.end();
}

[[noreturn]] void a_failed_link_detaches() {
    ShellWorld w;
    Verdict verdict;
    const PipeSideBundle a = new_pipe();
    Reader reader(a.alices_side);
    verdict.check(w.spawn(a.bobs_side) == CliIntercomSpawnStatusOk, "attached");
    verdict.check(reader.until("917>: "), "the prompt");
    Joiner joiner(w.client);
    w.world.board->on_board([](BoardModel*, BoardSerial*, Coprocessor* cp) { coprocessor_inject(cp, CoprocessorFaultBadCheck); });
    verdict.check(w.world.wait_for([&] { return joiner.returned.load(); }), "the join returns");
    verdict.check(w.log.has("Intercom lost sync, signaling death"), "with the line that says why");
    verdict.check(pipe_state(a.alices_side) == PipeStateOpen, "the pipe stays open");
    verdict.end();
}

[[noreturn]] void a_spawn_that_cannot_leave() {
    ShellWorld w;
    Verdict verdict;
    const PipeSideBundle a = new_pipe();
    // The co-processor takes nothing more: a frame of the test's holds the link's only slot.
    w.world.board->on_board([](BoardModel*, BoardSerial*, Coprocessor* cp) {
        coprocessor_inject(cp, CoprocessorFaultWithholdCredit);
    });
    IntercomChannel* input = nullptr;
    in_firmware([&] {
        input = intercom_channel_open(w.world.link.load(), IntercomChannelIdInput, nullptr, nullptr);
        const uint8_t byte = 0;
        intercom_tx(input, &byte, 1, 1000);
    });
    verdict.check(w.spawn(a.bobs_side) == CliIntercomSpawnStatusTimeout, "the Spawn times out");
    verdict.check(w.spawn(a.bobs_side) == CliIntercomSpawnStatusTimeout, "and the pipe was not kept");
    verdict.check(pipe_state(a.alices_side) == PipeStateOpen, "nor closed");
    verdict.end();
}

TEST(CliIntercomBoardDeathTest, OneAttachmentAtATime) {
    EXPECT_EXIT(one_attachment_at_a_time(), ::testing::ExitedWithCode(0), "");
}

TEST(CliIntercomBoardDeathTest, AStalledReaderAndABrokenPipe) {
    EXPECT_EXIT(a_stalled_reader_and_a_broken_pipe(), ::testing::ExitedWithCode(0), "");
}

TEST(CliIntercomBoardDeathTest, AFailedLinkDetaches) {
    EXPECT_EXIT(a_failed_link_detaches(), ::testing::ExitedWithCode(0), "");
}

TEST(CliIntercomBoardDeathTest, ASpawnThatCannotLeave) {
    EXPECT_EXIT(a_spawn_that_cannot_leave(), ::testing::ExitedWithCode(0), "");
}

} // namespace
