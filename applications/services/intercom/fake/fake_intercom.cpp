/*
 * Implements the link's calls on plain memory: opening a channel stores its callback, and sending
 * records the payload and may answer it at once. One mutex guards the settings, the counts and the
 * recorded payloads, while the status lives in its own state object outside that mutex. The test
 * changes the settings from one side while the code under test calls the link from the other, each
 * seeing the latest setting.
 */
#include "fake_intercom.h"

#include <core/check.h>
#include <core/state.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct IntercomChannel {
    // Lets intercom_tx find the link from the channel handle alone.
    Intercom* owner;
    IntercomChannelId id;
    IntercomRxCallback callback;
    void* context;
    FakeIntercomReply reply;
};

struct Intercom {
    VexoState* state = nullptr;
    std::mutex mutex;
    std::condition_variable released;
    bool hold_open = false;
    // A limit for each call, not a budget that runs out: with 4, two sends of 10 bytes are each
    // taken as 4.
    size_t taken = SIZE_MAX;
    std::array<IntercomChannel, IntercomChannelIdMax> channels{};
    std::array<size_t, IntercomChannelIdMax> opens{};
    std::array<std::vector<FakeIntercomSent>, IntercomChannelIdMax> sent{};
};

Intercom* fake_intercom_alloc() {
    auto* link = new Intercom;
    link->state = vexo_state_alloc(sizeof(uint8_t));
    for (size_t id = 0; id < link->channels.size(); ++id) {
        link->channels[id] = {link, static_cast<IntercomChannelId>(id), nullptr, nullptr, {}};
    }
    fake_intercom_set_status(link, IntercomStatusUnknown);
    return link;
}

void fake_intercom_free(Intercom* link) {
    vexo_state_free(link->state);
    delete link;
}

void fake_intercom_set_status(Intercom* link, IntercomStatus status) {
    const uint8_t value = status;
    vexo_state_set(link->state, &value);
}

void fake_intercom_hold_open(Intercom* link, bool hold) {
    std::lock_guard lock(link->mutex);
    link->hold_open = hold;
    link->released.notify_all();
}

size_t fake_intercom_open_count(Intercom* link, IntercomChannelId channel) {
    std::lock_guard lock(link->mutex);
    return link->opens[channel];
}

void fake_intercom_set_taken(Intercom* link, size_t bytes) {
    std::lock_guard lock(link->mutex);
    link->taken = bytes;
}

void fake_intercom_set_reply(Intercom* link, IntercomChannelId channel, FakeIntercomReply reply) {
    std::lock_guard lock(link->mutex);
    link->channels[channel].reply = std::move(reply);
}

std::vector<FakeIntercomSent> fake_intercom_sent(Intercom* link, IntercomChannelId channel) {
    std::lock_guard lock(link->mutex);
    return link->sent[channel];
}

extern "C" {

IntercomChannel* intercom_channel_open(
    Intercom* instance, IntercomChannelId channel_id, IntercomRxCallback callback, void* context) {
    vexo_check(instance != nullptr);
    vexo_check(static_cast<unsigned>(channel_id) < IntercomChannelIdMax);
    std::unique_lock lock(instance->mutex);
    ++instance->opens[channel_id];
    instance->channels[channel_id].callback = callback;
    instance->channels[channel_id].context = context;
    // The wait gives up the mutex, so a held open is already counted and the test can still call
    // the other functions, including the one that releases it.
    instance->released.wait(lock, [&] { return !instance->hold_open; });
    return &instance->channels[channel_id];
}

size_t intercom_tx(IntercomChannel* channel, const void* data, size_t data_size, uint32_t timeout) {
    vexo_check(channel != nullptr && data != nullptr && data_size > 0);
    Intercom* link = channel->owner;
    std::vector<uint8_t> answer;
    size_t taken = 0;
    {
        std::lock_guard lock(link->mutex);
        // With a limit of 0 the send returns 0, yet an empty payload is recorded and a reply is
        // still asked.
        taken = std::min(data_size, link->taken);
        const auto* bytes = static_cast<const uint8_t*>(data);
        std::vector<uint8_t> sent(bytes, bytes + taken);
        // The reply runs under the mutex, so it must not call back into this link. It has to come
        // before the move below, which empties the payload.
        if (channel->reply) answer = channel->reply(sent);
        link->sent[channel->id].push_back({std::move(sent), timeout});
    }
    // Outside the lock, as the real link calls its receivers from a thread of its own.
    if (!answer.empty() && channel->callback != nullptr) channel->callback(answer.data(), answer.size(), channel->context);
    return taken;
}

VexoState* intercom_get_state(const Intercom* instance) {
    vexo_check(instance != nullptr);
    return instance->state;
}

} // extern "C"
