// Random payloads on several channels both ways for a while (INTERCOM_SOAK_SECONDS, 60 by
// default): nothing may be lost, corrupted or reordered within a channel. Reports frames per
// second.

#include "link_world.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace {

using namespace link_test;

// Byte `index` of the endless test stream of a channel: each side generates it, so the receiver
// checks every byte without the sender telling it anything.
uint8_t stream_byte(uint8_t channel, uint64_t index) {
    // Unsigned arithmetic wraps, so any index is valid. Index and channel are both mixed in, so a
    // byte that is lost, shifted or delivered on the wrong channel nearly always differs from the
    // expected one. Index 0 on channel 0 leaves x at 0 and yields byte 0.
    uint64_t x = index * 0x9E3779B97F4A7C15ull + channel * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    return static_cast<uint8_t>(x >> 56);
}

// What one direction of one channel has seen.
struct Stream {
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> mismatches{0};

    void check(uint8_t channel, const uint8_t* data, size_t size) {
        // The bytes seen so far are also the stream position of this frame, so frame boundaries
        // need not match the sender's payloads. Reading the position here and advancing it below
        // are separate steps, so one Stream must be checked by one thread at a time.
        const uint64_t at = bytes.load();
        for (size_t i = 0; i < size; ++i) {
            if (data[i] != stream_byte(channel, at + i)) {
                // This counts bytes, not incidents: a single lost frame shifts everything after
                // it, and nearly all later bytes then mismatch too.
                mismatches.fetch_add(1);
            }
        }
        // Advanced only after the comparisons, so a test that sees the final byte count also sees
        // every mismatch found up to there.
        bytes.fetch_add(size);
        frames.fetch_add(1);
    }
};

constexpr std::array<IntercomChannelId, 3> kUp = {IntercomChannelIdWifiControl, IntercomChannelIdWifiData, IntercomChannelIdCli};
constexpr std::array<IntercomChannelId, 3> kDown = {IntercomChannelIdInput, IntercomChannelIdStatusLights, IntercomChannelIdSlInfo};

// Indexed by channel id. The counters are never reset, so stream positions start at zero once per
// process.
std::array<Stream, IntercomChannelIdMax> at_model;    // firmware -> co-processor
std::array<Stream, IntercomChannelIdMax> at_firmware; // co-processor -> firmware

void model_receives(void*, uint8_t channel, const uint8_t* data, size_t size) {
    at_model[channel].check(channel, data, size);
}

void firmware_receives(const void* data, size_t size, void* context) {
    // This callback gets no channel argument, so the id itself travels in the context pointer, put
    // there when the channel was opened.
    const auto channel = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(context));
    at_firmware[channel].check(channel, static_cast<const uint8_t*>(data), size);
}

struct Sender {
    IntercomChannel* channel;
    uint8_t id;
    std::atomic<bool>* stop;
    // A plain field, as is short_count: the sender's thread writes both, and the test reads them
    // only after joining it.
    uint64_t sent = 0;
    bool short_count = false;
};

int32_t sender_thread(void* context) {
    auto* sender = static_cast<Sender*>(context);
    // Seeding with the channel id gives each sender its own sequence of sizes, the same on every
    // run.
    std::mt19937 random(sender->id);
    std::vector<uint8_t> payload;
    while (!sender->stop->load()) {
        // Sizes run from 1 to 3000: a remainder of 0 gives 1 and 2999 gives 3000, so no empty
        // payload is sent.
        payload.resize(1 + random() % 3000);
        for (size_t i = 0; i < payload.size(); ++i) {
            payload[i] = stream_byte(sender->id, sender->sent + i);
        }
        const size_t taken = intercom_tx(sender->channel, payload.data(), payload.size(), 5000);
        // Only the accepted bytes count, even when the call took less than the whole payload, so
        // the test still knows how many to expect at the other end.
        sender->sent += taken;
        if (taken != payload.size()) {
            // What was taken is on its way; the rest is not, so the stream would have a gap.
            sender->short_count = true;
            return 0;
        }
    }
    return 0;
}

TEST(IntercomSoak, RandomPayloadsBothWaysArriveWholeAndInOrder) {
    const char* seconds_text = std::getenv("INTERCOM_SOAK_SECONDS");
    const int seconds = seconds_text != nullptr ? std::atoi(seconds_text) : 60;
    World world;
    ASSERT_EQ(world.wait_status(IntercomStatusUnknown, 5000), IntercomStatusOk);

    std::atomic<bool> board_sends{true};
    std::array<uint64_t, IntercomChannelIdMax> model_sent{};
    // on_board returns only after the job has run, so the receivers are in place before a sender
    // thread starts.
    world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor* cp) {
        for (IntercomChannelId id : kUp) {
            coprocessor_set_receiver(cp, id, model_receives, nullptr);
        }
    });
    for (IntercomChannelId id : kDown) {
        in_firmware([&] {
            intercom_channel_open(world.link.load(), id, firmware_receives, reinterpret_cast<void*>(uintptr_t{id}));
        });
    }
    std::mt19937 board_random(99);
    world.board->every_turn([&](BoardModel*, BoardSerial* serial, Coprocessor* cp) {
        // A few frames ahead of the firmware's credit, no more.
        while (board_sends.load() && board_serial_pending(serial, BoardWireSerialUsart1) < 4096) {
            const IntercomChannelId id = kDown[board_random() % kDown.size()];
            // From 0 to 1019 bytes; an empty payload leaves the stream position where it was.
            std::vector<uint8_t> payload(board_random() % 1020);
            for (size_t i = 0; i < payload.size(); ++i) {
                payload[i] = stream_byte(id, model_sent[id] + i);
            }
            if (!coprocessor_send(cp, id, payload.data(), payload.size())) {
                break; // the firmware has not announced the channel yet
            }
            // Advanced only once the payload was accepted. If one is refused at position 500, the
            // next attempt on that channel starts at 500 again and leaves no gap.
            model_sent[id] += payload.size();
        }
    });

    std::atomic<bool> stop{false};
    std::vector<Sender> senders;
    senders.reserve(kUp.size());
    std::vector<VexoThread*> threads;
    for (IntercomChannelId id : kUp) {
        IntercomChannel* channel = nullptr;
        in_firmware([&] { channel = intercom_channel_open(world.link.load(), id, nullptr, nullptr); });
        senders.push_back({channel, static_cast<uint8_t>(id), &stop});
    }
    const auto start = Clock::now();
    // Each thread keeps a pointer to its vector element, so threads start only after the vector
    // has stopped growing.
    for (Sender& sender : senders) {
        threads.push_back(vexo_thread_alloc_ex("Soak", 16384, sender_thread, &sender));
        vexo_thread_start(threads.back());
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (VexoThread* thread : threads) {
        vexo_thread_join(thread);
        vexo_thread_free(thread);
    }
    board_sends = false;
    // The step refers to locals of this test, so it must be gone before they are. A turn already
    // under way may still run its own copy once.
    world.board->every_turn(nullptr);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    // Everything taken on either side arrives.
    for (const Sender& sender : senders) {
        EXPECT_FALSE(sender.short_count) << "channel " << int(sender.id) << " timed out";
        // The test waits for the exact total, up to wait_for's default of 10 seconds; missing
        // bytes leave the count short.
        EXPECT_TRUE(world.wait_for([&] { return at_model[sender.id].bytes.load() == sender.sent; }))
            << "channel " << int(sender.id) << ": " << at_model[sender.id].bytes.load() << " of " << sender.sent;
        EXPECT_EQ(at_model[sender.id].mismatches.load(), 0u) << "channel " << int(sender.id);
    }
    std::array<uint64_t, IntercomChannelIdMax> sent{};
    // This job runs on the board's thread in a later turn than any leftover step, so the totals
    // copied here are final and need no lock.
    world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) { sent = model_sent; });
    uint64_t frames = 0;
    for (IntercomChannelId id : kDown) {
        EXPECT_TRUE(world.wait_for([&] { return at_firmware[id].bytes.load() == sent[id]; }))
            << "channel " << int(id) << ": " << at_firmware[id].bytes.load() << " of " << sent[id];
        EXPECT_EQ(at_firmware[id].mismatches.load(), 0u) << "channel " << int(id);
        // Without this, a channel that carried nothing would pass, since 0 received equals 0 sent.
        EXPECT_GT(at_firmware[id].frames.load(), 0u);
        frames += at_firmware[id].frames.load();
    }
    for (IntercomChannelId id : kUp) {
        EXPECT_GT(at_model[id].frames.load(), 0u);
        frames += at_model[id].frames.load();
    }
    EXPECT_EQ(world.status(), IntercomStatusOk);
    const double per_second = static_cast<double>(frames) / elapsed;
    // The time runs from the start of the sender threads until both sides were told to stop,
    // without the waits above. For example, 120000 frames in 60.0 s print as 2000 frames per
    // second.
    std::printf("soak: %llu data frames in %.1f s, %.0f frames per second\n",
                static_cast<unsigned long long>(frames), elapsed, per_second);
    ::testing::Test::RecordProperty("frames_per_second", static_cast<int>(per_second));
}

} // namespace
