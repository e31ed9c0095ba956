// Meta frames on channel id 11: channel announcements both ways and the heartbeat.

#include "intercom_private.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>

namespace {

// Exchanges two-byte messages on the meta channel: each side announces its channels, and this side
// also sends a periodic heartbeat. Everything sent here waits without limit for the transmit slot,
// so a false result means that the link failed. The heartbeat thread also repeats the
// announcements when its flag is raised, using the mask of opened channels.
constexpr const char* kTag = "IntercomMeta";
constexpr uint32_t kHeartbeatStackSize = 768;

int32_t heartbeat_thread(void* context) {
    auto* instance = static_cast<Intercom*>(context);
    // Ends when the link failed: the heartbeat cannot leave any more.
    while (intercom_meta_send_heartbeat(instance)) {
        const uint32_t flags =
            vexo_thread_flags_wait(IntercomHeartbeatFlagAnnounce, VexoFlagWaitAny, INTERCOM_HEARTBEAT_PERIOD_MS);
        // An error result, such as the ordinary timeout, is ruled out first so that it is not
        // taken for a request to announce.
        if ((flags & VexoFlagError) == 0 && (flags & IntercomHeartbeatFlagAnnounce) != 0) {
            // A co-processor that was reset knows none of our channels any more.
            const uint16_t opened = instance->opened.load();
            // A mask of 0x0011 announces ids 0 and 4. A failed send is not handled here; the next
            // heartbeat ends the loop.
            for (uint8_t id = 0; id < IntercomChannelIdMax; ++id) {
                if ((opened & (1u << id)) != 0) {
                    intercom_meta_activate_channel(instance, static_cast<IntercomChannelId>(id));
                }
            }
        }
    }
    return 0;
}

} // namespace

bool intercom_meta_send_frame(Intercom* instance, const IntercomMetaFrame* frame) {
    const size_t taken = intercom_tx_internal(instance, IntercomChannelIdMax, frame, sizeof *frame, VexoWaitForever);
    // Two bytes fit one frame, so a partial send cannot happen, and 0 is acceptable only on a
    // failed link.
    vexo_check(taken == sizeof *frame || (taken == 0 && instance->failed.load()));
    return taken == sizeof *frame;
}

bool intercom_meta_activate_channel(Intercom* instance, IntercomChannelId channel_id) {
    const IntercomMetaFrame frame{IntercomMetaFrameTypeChannelReady, static_cast<uint8_t>(channel_id)};
    if (!intercom_meta_send_frame(instance, &frame)) {
        return false;
    }
    VEXO_LOG_D(kTag, "THIS side ready: %s", intercom_channel_names[channel_id]);
    return true;
}

bool intercom_meta_send_heartbeat(Intercom* instance) {
    const IntercomMetaFrame frame{IntercomMetaFrameTypeHeartbeat, 0};
    return intercom_meta_send_frame(instance, &frame);
}

void intercom_meta_process_frame(Intercom* instance, const IntercomFrame* frame) {
    vexo_check(frame->channel_id == IntercomChannelIdMax);
    // The size is checked before the two bytes are read, and the channel id before it indexes the
    // channel array.
    if (frame->data_size != sizeof(IntercomMetaFrame)) {
        VEXO_LOG_E(kTag, "Meta frame of %u bytes dropped", frame->data_size);
        return;
    }
    const IntercomMetaFrame meta{frame->data[0], frame->data[1]};
    switch (meta.type) {
    case IntercomMetaFrameTypeChannelReady:
        if (meta.channel_id >= IntercomChannelIdMax) {
            VEXO_LOG_E(kTag, "ChannelReady for unknown channel %u dropped", meta.channel_id);
            return;
        }
        // Setting the flag again is harmless, so repeated announcements after a reset need no
        // special case.
        vexo_event_flag_set(instance->channels[meta.channel_id].flags, IntercomChannelFlagReady);
        VEXO_LOG_D(kTag, "OTHER side ready: %s", intercom_channel_names[meta.channel_id]);
        return;
    case IntercomMetaFrameTypeHeartbeat:
        return;
    default:
        VEXO_LOG_E(kTag, "Meta frame of unknown type %u dropped", meta.type);
        return;
    }
}

void intercom_meta_start_heartbeat(Intercom* instance) {
    instance->heartbeat_thread = vexo_thread_alloc_ex("IntercomHeartbeatSrv", kHeartbeatStackSize, heartbeat_thread, instance);
    vexo_thread_start(instance->heartbeat_thread);
}
