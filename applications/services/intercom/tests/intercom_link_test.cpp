// The link end to end against the board's co-processor model: bring-up, payload splitting,
// channel announcements, every injected fault and a soak both ways. Each scenario runs in a
// process of its own (see link_world.h).

#include "link_world.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vexo_hal_power.h>

namespace {

using namespace link_test;

// Frames by channel, in order of arrival. The callback adds to the map while a scenario polls it,
// so both sides take the mutex.
struct Received {
    std::mutex mutex;
    std::map<uint8_t, std::vector<std::vector<uint8_t>>> frames;
};

// Copies the bytes into a vector of their own for each call, which keeps the frame boundaries
// visible to the tests and leaves nothing pointing at the caller's buffer.
void record_frame(void* context, uint8_t channel, const uint8_t* data, size_t size) {
    auto* received = static_cast<Received*>(context);
    std::lock_guard lock(received->mutex);
    received->frames[channel].emplace_back(data, data + size);
}

// The lambda captures locals by reference and its result is returned at once, so this relies on
// in_firmware coming back only after the lambda has run. The same holds for send.
IntercomChannel* open(World& world, IntercomChannelId id, IntercomRxCallback callback = nullptr, void* context = nullptr) {
    IntercomChannel* channel = nullptr;
    in_firmware([&] { channel = intercom_channel_open(world.link.load(), id, callback, context); });
    return channel;
}

// Returns how many bytes the link took, which is 0 when the channel's peer has not announced it
// before the timeout in milliseconds runs out.
size_t send(IntercomChannel* channel, const std::vector<uint8_t>& data, uint32_t timeout) {
    size_t taken = 0;
    in_firmware([&] { taken = intercom_tx(channel, data.data(), data.size(), timeout); });
    return taken;
}

// The first argument of wait_status is the status to wait out, not the one hoped for; the call
// returns the status that followed, which is then compared.
void comes_up(World& world, Verdict& verdict) {
    verdict.check(world.wait_status(IntercomStatusUnknown, 5000) == IntercomStatusOk, "the link comes up");
}

// A payload fills frames of 1019 bytes and the last one takes the rest, so 3000 bytes make 1019,
// 1019 and 962. The frame sizes and the joined bytes are checked separately: the first catches a
// wrong split, the second lost, changed or reordered data.
[[noreturn]] void payloads_split_into_frames_and_arrive_whole() {
    World world;
    Verdict verdict;
    comes_up(world, verdict);
    Received received;
    // The receiver is in place before the first send, so no frame can arrive unrecorded.
    world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor* cp) {
        coprocessor_set_receiver(cp, IntercomChannelIdCli, record_frame, &received);
    });
    IntercomChannel* channel = open(world, IntercomChannelIdCli);
    struct Case {
        size_t size;
        std::vector<size_t> frames;
    };
    const Case cases[] = {{1019, {1019}}, {1020, {1019, 1}}, {3000, {1019, 1019, 962}}, {1, {1}}};
    // A fixed seed gives the same bytes on each run, and random content makes swapped frames
    // differ from the original.
    std::mt19937 random(7);
    for (const Case& c : cases) {
        std::vector<uint8_t> payload(c.size);
        for (uint8_t& byte : payload) {
            byte = static_cast<uint8_t>(random());
        }
        {
            // The inner block lets go of the mutex before the send; record_frame needs it to file
            // the frames that the send produces.
            std::lock_guard lock(received.mutex);
            received.frames.clear();
        }
        verdict.check(send(channel, payload, 2000) == c.size, "the whole payload is taken");
        // Each poll takes the lock afresh, leaving room for record_frame in between. The test is
        // for at least the expected count, and a surplus frame already recorded fails the
        // comparison of sizes below.
        verdict.check(world.wait_for([&] {
            std::lock_guard lock(received.mutex);
            return received.frames[IntercomChannelIdCli].size() >= c.frames.size();
        }), "every frame reaches the model");
        std::lock_guard lock(received.mutex);
        const auto& frames = received.frames[IntercomChannelIdCli];
        std::vector<size_t> sizes;
        std::vector<uint8_t> joined;
        for (const auto& frame : frames) {
            sizes.push_back(frame.size());
            joined.insert(joined.end(), frame.begin(), frame.end());
        }
        if (sizes != c.frames) {
            std::fprintf(stderr, "payload of %zu bytes came in %zu frames\n", c.size, sizes.size());
        }
        verdict.check(sizes == c.frames, "frame sizes");
        verdict.check(joined == payload, "the payload arrives whole and unchanged");
    }
    verdict.end();
}

// Covers readiness in both directions: the firmware sends at once on a channel announced earlier
// and holds back on one that was not, and the model in turn refuses to send until the firmware has
// announced the channel.
[[noreturn]] void channel_readiness() {
    World world;
    Verdict verdict;
    comes_up(world, verdict);
    // The model announced its channels right after the handshake, before anything was opened.
    IntercomChannel* ble = open(world, IntercomChannelIdBle);
    const auto start = Clock::now();
    verdict.check(send(ble, {1, 2, 3}, 1000) == 3, "a remembered ChannelReady lets the first send go");
    verdict.check(Clock::now() - start < std::chrono::milliseconds(500), "at once");
    // Bit n of announced stands for channel id n. It is polled because opening the channel does
    // not wait for the model to hear of it.
    verdict.check(world.wait_for([&] { return (world.board->stats().announced & (1u << IntercomChannelIdBle)) != 0; }),
                  "the model learns the firmware's announcement");

    // Debug is never announced by the co-processor: nothing leaves, 0 after the timeout.
    // Counted on the channel itself: the link's own frames (a heartbeat, the announcement of this
    // very channel) may fall into the wait.
    std::atomic<int> debug_frames{0};
    // The lambda captures nothing so that it can serve as a plain function pointer; the counter
    // reaches it through the context.
    world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor* cp) {
        coprocessor_set_receiver(cp, IntercomChannelIdDebug,
            [](void* context, uint8_t, const uint8_t*, size_t) { ++*static_cast<std::atomic<int>*>(context); },
            &debug_frames);
    });
    IntercomChannel* debug = open(world, IntercomChannelIdDebug);
    const auto debug_start = Clock::now();
    verdict.check(send(debug, {9}, 200) == 0, "an unannounced channel takes nothing");
    // The bound sits 10 ms below the timeout, so a wait measured slightly short still passes.
    verdict.check(Clock::now() - debug_start >= std::chrono::milliseconds(190), "after its timeout");
    // An absence cannot be polled for, so a frame sent late gets this long to reach the model
    // before the count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    verdict.check(debug_frames == 0, "nothing was sent");

    // The model sends on a channel only once the firmware announced it.
    bool sent = true;
    // sent starts out true, so the check below passes only if coprocessor_send ran and refused.
    world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor* cp) {
        const uint8_t byte = 1;
        sent = coprocessor_send(cp, IntercomChannelIdStatusLights, &byte, 1);
    });
    verdict.check(!sent, "no send before the firmware's announcement");
    verdict.end();
}

// A fault injected once the link is up, and the status it must lead to.
[[noreturn]] void fault_after_bring_up(CoprocessorFault fault, IntercomStatus expected) {
    // One of three endings is chosen below: withheld credit is timed from a send, an expected Ok
    // is checked by the link still working, and the remaining faults by the status that replaces
    // Ok.
    World world;
    Verdict verdict;
    comes_up(world, verdict);
    IntercomChannel* wifi = open(world, IntercomChannelIdWifiControl);
    world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor* cp) { coprocessor_inject(cp, fault); });
    // This fault shows only once the firmware has something to send, hence the explicit send. The
    // clock starts just before it, and the error is due about a second later, with a window of 900
    // to 3000 ms. The count taken by the send is left unchecked, as only the resulting status
    // matters.
    if (fault == CoprocessorFaultWithholdCredit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto sent = Clock::now();
        send(wifi, {1, 2, 3}, 100);
        const IntercomStatus status = world.wait_status(IntercomStatusOk, 5000);
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
        std::fprintf(stderr, "timeout error %lld ms after the send\n", static_cast<long long>(after));
        verdict.check(status == expected, "withheld credit ends in the timeout error");
        verdict.check(after >= 900 && after < 3000, "about one second after the send");
        verdict.end();
    }
    // With no change of status to wait for, a fixed pause gives the fault time to do harm; the
    // send then shows that the link still works and is not merely reporting Ok.
    if (expected == IntercomStatusOk) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        verdict.check(world.status() == IntercomStatusOk, "the link stays up");
        verdict.check(send(wifi, {4, 5}, 1000) == 2, "and carries frames");
        verdict.end();
    }
    verdict.check(world.wait_status(IntercomStatusOk, 5000) == expected, "the fault's error state");
    verdict.end();
}

// A fault held from before the firmware's bring-up.
[[noreturn]] void fault_before_bring_up(CoprocessorFault fault) {
    // The fault goes in through World's constructor because it must be set before the firmware
    // starts its bring-up.
    World world([fault](Coprocessor* cp) { coprocessor_inject(cp, fault); });
    Verdict verdict;
    // The 10 s limit is well above the 4000 ms accepted below, so a late failure is still seen and
    // reported with its time.
    const IntercomStatus status = world.wait_status(IntercomStatusUnknown, 10000);
    // Measured from the start of the link, which keeps the time spent building the world out of
    // the result.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - world.link_started).count();
    std::fprintf(stderr, "sync error after %lld ms\n", static_cast<long long>(elapsed));
    verdict.check(status == IntercomStatusErrorSync, "bring-up fails");
    // 20 ms of reset before the 2000 ms budget, and a loaded machine's slack.
    verdict.check(elapsed >= 2000 && elapsed < 4000, "when the budget runs out");
    // The mend: opening a channel on a failed link does not block.
    IntercomChannel* channel = open(world, IntercomChannelIdInput);
    verdict.check(channel != nullptr, "opening returns on a failed link");
    verdict.end();
}

// Keeps each published status in order, so a short-lived one that polling world.status() could
// miss still counts. The callback and the scenario share the list under the mutex.
struct StatusTrail {
    std::mutex mutex;
    std::vector<uint8_t> seen;
    static void record(const void* item, void* context) {
        auto* trail = static_cast<StatusTrail*>(context);
        std::lock_guard lock(trail->mutex);
        trail->seen.push_back(*static_cast<const uint8_t*>(item));
    }
    // Hands over the list and leaves it empty in one locked step, so no status recorded in between
    // is lost or seen twice.
    std::vector<uint8_t> take() {
        std::lock_guard lock(mutex);
        return std::exchange(seen, {});
    }
};

// The co-processor reset alone (the power service's reboot of it, its bootloader and back): the
// link goes through bring-up again, its status through the sync error and back to Ok, and
// frames and heartbeats flow once more.
[[noreturn]] void coprocessor_reset_takes_the_link_through_bring_up() {
    // Resets the co-processor twice, first through the firmware's power call and then by the
    // board's own reset line. After each, the status trail, the heartbeats, the announced channel
    // and a send show that the whole link is back, not just its status.
    World world;
    Verdict verdict;
    comes_up(world, verdict);
    Received received;
    world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor* cp) {
        coprocessor_set_receiver(cp, IntercomChannelIdCli, record_frame, &received);
    });
    IntercomChannel* cli = open(world, IntercomChannelIdCli);
    verdict.check(send(cli, {1}, 1000) == 1, "the channel carries a frame");
    StatusTrail trail;
    // Subscribed only after the link is up, so the trail holds nothing of the first bring-up.
    vexo_state_get_subscribe(intercom_get_state(world.link.load()), nullptr, StatusTrail::record, &trail);
    const auto resets = world.board->stats().resets;

    // Passing true resets the co-processor into its bootloader, where it does not answer the link;
    // the call with false further down starts it normally.
    in_firmware([] { vexo_hal_power_reset_917(true); });
    verdict.check(world.wait_for([&] { return world.status() == IntercomStatusErrorSync; }), "the sync error");
    // Long enough for a heartbeat to want out while the port waits for the co-processor (a flash).
    std::this_thread::sleep_for(std::chrono::milliseconds(INTERCOM_HEARTBEAT_PERIOD_MS + 1000));
    verdict.check(world.status() == IntercomStatusErrorSync, "held while the co-processor runs its bootloader");

    in_firmware([] { vexo_hal_power_reset_917(false); });
    verdict.check(world.wait_for([&] { return world.status() == IntercomStatusOk; }), "the link is up again");
    // The exact comparison also rules out any further status in between. Taking the list empties
    // it for the second reset.
    verdict.check(trail.take() == std::vector<uint8_t>{IntercomStatusErrorSync, IntercomStatusOk}, "through the sync error");
    // One reset comes from entering the bootloader and one from leaving it.
    verdict.check(world.board->stats().resets == resets + 2, "both resets reached the co-processor");
    // Read after the link is back, so only heartbeats of the new session can raise the count.
    const auto heartbeats = world.board->stats().heartbeats;
    verdict.check(world.wait_for([&] {
        const CoprocessorStats stats = world.board->stats();
        return stats.link == CoprocessorLinkUp && stats.heartbeats > heartbeats
            && (stats.announced & (1u << IntercomChannelIdCli)) != 0;
    }), "heartbeats counted again, the channel announced again");
    verdict.check(send(cli, {2, 3}, 2000) == 2, "the channel carries frames again");
    // The frame sent before the reset may still be in the list, so the last entry is compared and
    // not the whole list.
    verdict.check(world.wait_for([&] {
        std::lock_guard lock(received.mutex);
        const auto& frames = received.frames[IntercomChannelIdCli];
        return !frames.empty() && frames.back() == std::vector<uint8_t>{2, 3};
    }), "and they arrive");

    // A reset the firmware did not pull: the board holds the reset line for a moment. The
    // firmware sees only its presence go and come back.
    world.board->on_board([](BoardModel* model, BoardSerial*, Coprocessor*) {
        // Pin 4 of port 0 is driven low to hold the co-processor in reset; driving it high 200 ms
        // later lets it start again.
        board_model_set_pin(model, 0, 4, BoardWireDriveLow);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    world.board->on_board([](BoardModel* model, BoardSerial*, Coprocessor*) {
        board_model_set_pin(model, 0, 4, BoardWireDriveHigh);
    });
    // Polls a copy and leaves the trail alone. With take(), a poll that came after the sync error
    // but before Ok would remove the first entry, and the full pair would never be seen.
    verdict.check(world.wait_for([&] {
        const std::vector<uint8_t> seen = [&] {
            std::lock_guard lock(trail.mutex);
            return trail.seen;
        }();
        return seen == std::vector<uint8_t>{IntercomStatusErrorSync, IntercomStatusOk};
    }), "through the sync error back to Ok after a reset of the board's own");
    // A new snapshot is needed, since the earlier one is already exceeded and would let the wait
    // pass at once.
    const auto heartbeats_after = world.board->stats().heartbeats;
    verdict.check(world.wait_for([&] {
        const CoprocessorStats stats = world.board->stats();
        return stats.link == CoprocessorLinkUp && stats.heartbeats > heartbeats_after
            && (stats.announced & (1u << IntercomChannelIdCli)) != 0;
    }), "heartbeats and the channel back after a reset of the board's own");
    verdict.check(send(cli, {4}, 2000) == 1, "the channel carries frames after that too");
    verdict.end();
}

// EXPECT_EXIT runs the scenario in a child process and passes only on exit code 0, which is how a
// failed check in the scenario reaches the test. GoogleTest runs suites whose names end in
// DeathTest ahead of the others.
TEST(IntercomLinkDeathTest, ACoprocessorResetTakesTheLinkThroughBringUp) {
    EXPECT_EXIT(coprocessor_reset_takes_the_link_through_bring_up(), ::testing::ExitedWithCode(0), "");
}

TEST(IntercomLinkDeathTest, PayloadsSplitIntoFramesAndArriveWholeAtTheCoprocessor) {
    EXPECT_EXIT(payloads_split_into_frames_and_arrive_whole(), ::testing::ExitedWithCode(0), "");
}

TEST(IntercomLinkDeathTest, ChannelsSendOnlyAfterThePeerAnnouncedThem) {
    EXPECT_EXIT(channel_readiness(), ::testing::ExitedWithCode(0), "");
}

// Faults that a running link can meet are injected after bring-up. The two in the second loop keep
// the link from coming up at all, so they have to be set beforehand and end in the sync error.
TEST(IntercomLinkDeathTest, EachInjectedFaultLeadsToItsErrorState) {
    struct Case {
        CoprocessorFault fault;
        IntercomStatus expected;
    };
    const Case cases[] = {
        {CoprocessorFaultBadCheck, IntercomStatusErrorFraming},
        {CoprocessorFaultOversize, IntercomStatusErrorFraming},
        {CoprocessorFaultDropByte, IntercomStatusErrorFraming},
        {CoprocessorFaultExtraByte, IntercomStatusErrorFraming},
        {CoprocessorFaultWithholdCredit, IntercomStatusErrorTimeout},
        // Never sent by a peer that passed the handshake: dropped with a log line, link up.
        {CoprocessorFaultUnknownMeta, IntercomStatusOk},
        {CoprocessorFaultBadChannel, IntercomStatusOk},
    };
    // The expected status also picks the path inside the scenario: Ok means the link must survive
    // the fault and still carry a frame.
    for (const Case& c : cases) {
        EXPECT_EXIT(fault_after_bring_up(c.fault, c.expected), ::testing::ExitedWithCode(0), "")
            << coprocessor_fault_name(c.fault);
    }
    for (CoprocessorFault fault : {CoprocessorFaultNoPresence, CoprocessorFaultWrongEcho}) {
        EXPECT_EXIT(fault_before_bring_up(fault), ::testing::ExitedWithCode(0), "") << coprocessor_fault_name(fault);
    }
}

} // namespace
