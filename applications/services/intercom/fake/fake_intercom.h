#pragma once

// A stand-in for the co-processor link in unit tests of its users: implements intercom.h on
// objects the test controls. The status is a real observable state, so users follow it as they
// would the link's; channel opens are counted, can be held (as a real open blocks while the link
// comes up), and every payload sent is kept by channel. The link takes at most a set number of
// bytes per call and gives the rest up at once, so a stall costs no waiting.
//
// Compiled into the test program itself (in place of the real link's objects). Every function
// may be called from any thread; the allocation and the status change need a runtime thread.

#include <intercom.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

/** A link with status Unknown, no channel open, every byte taken. */
Intercom* fake_intercom_alloc();
/** Once its users have unsubscribed from its status and stopped calling it. */
void fake_intercom_free(Intercom* link);

/** Sets the link's status; its subscribers run on the calling thread. */
void fake_intercom_set_status(Intercom* link, IntercomStatus status);

/** While held, intercom_channel_open waits (after counting the open). */
void fake_intercom_hold_open(Intercom* link, bool hold);
/** Calls of intercom_channel_open for `channel`, also those still waiting. */
size_t fake_intercom_open_count(Intercom* link, IntercomChannelId channel);

/** Bytes the link takes from each intercom_tx call from now on (SIZE_MAX: all). */
void fake_intercom_set_taken(Intercom* link, size_t bytes);
/** Each payload sent on `channel` in order (what was taken of it), and the timeout it came with. */
struct FakeIntercomSent {
    std::vector<uint8_t> bytes;
    uint32_t timeout;
};
std::vector<FakeIntercomSent> fake_intercom_sent(Intercom* link, IntercomChannelId channel);

/** What the peer answers to a payload sent on a channel: nothing when empty. */
using FakeIntercomReply = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& sent)>;
/** From now on, each payload sent on `channel` gets the reply's answer through the channel's
 * receive callback before intercom_tx returns: a peer that answers faster than the sender's
 * thread gets on. An empty function removes the reply. */
void fake_intercom_set_reply(Intercom* link, IntercomChannelId channel, FakeIntercomReply reply);
