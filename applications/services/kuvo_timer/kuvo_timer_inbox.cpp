// What the MQTT and Matter threads hand to the service. The service waits for those threads (in
// mqtt_publish and matter_set_switch_state), so they never wait for its queue: each leaves the
// newest item of its kind here and wakes the service's loop.

#include "kuvo_timer_private.h"

#include <core/check.h>
#include <core/log.h>

namespace {

constexpr const char* kSnapshotTopic = "kuvo/snapshot";
// Indexed by KuvoTimerProfileId, like the log texts below.
constexpr const char* kProfileTopics[] = {"kuvo/profiles/kuvo", "kuvo/profiles/custom"};
constexpr const char* kInvalidProfileData[] = {"Invalid kuvo profile data", "Invalid custom profile data"};

// A message callback gets a single context pointer, so the slot travels together with the
// service's record.
struct ProfileTopic {
    KuvoTimer* timer;
    KuvoTimerProfileId profile_id;
};

void lock(KuvoTimerInbox& inbox) {
    vexo_check(vexo_mutex_acquire(inbox.mutex, VexoWaitForever) == VexoStatusOk);
}

void unlock(KuvoTimerInbox& inbox) {
    vexo_check(vexo_mutex_release(inbox.mutex) == VexoStatusOk);
}

// Called once the item is stored and the lock released, so the loop finds it. Wakes that merge
// into one event lose nothing, because kuvo_timer_inbox_serve takes all that waits.
void wake(KuvoTimer* timer) {
    vexo_event_loop_set_custom_event(timer->event_loop, KUVO_TIMER_EVENT_INBOX);
}

// Of two items waiting, the one with the later stamp is the one the service would keep anyway.
void on_snapshot_message(const MqttMessage* message, void* context) {
    auto* timer = static_cast<KuvoTimer*>(context);
    size_t size = 0;
    const void* data = mqtt_message_get_data(message, &size);
    KuvoTimerSnapshot snapshot;
    // Parsing and validation come before the lock, which is then held just for a comparison and a
    // copy.
    if(!kuvo_timer_snapshot_deserialize(&snapshot, static_cast<const char*>(data), size)) {
        VEXO_LOG_W(KUVO_TIMER_TAG, "Invalid snapshot data");
        return;
    }
    if(!kuvo_timer_snapshot_is_valid(&snapshot)) {
        VEXO_LOG_W(KUVO_TIMER_TAG, "Ignoring invalid snapshot with timestamp %llu",
                   static_cast<unsigned long long>(snapshot.timestamp_ms));
        return;
    }
    KuvoTimerInbox& inbox = timer->inbox;
    lock(inbox);
    // The flag is tested first because a snapshot already taken stays in the inbox and must not
    // compete. With stamp 500 waiting, 600 replaces it, while 400 or another 500 is dropped.
    if(!inbox.has_snapshot || snapshot.timestamp_ms > inbox.snapshot.timestamp_ms) {
        inbox.snapshot = snapshot;
        inbox.has_snapshot = true;
    }
    unlock(inbox);
    wake(timer);
}

void on_profile_message(const MqttMessage* message, void* context) {
    const auto* topic = static_cast<const ProfileTopic*>(context);
    KuvoTimer* timer = topic->timer;
    const KuvoTimerProfileId slot = topic->profile_id;
    size_t size = 0;
    const void* data = mqtt_message_get_data(message, &size);
    KuvoTimerProfile profile;
    if(!kuvo_timer_profile_deserialize(&profile, static_cast<const char*>(data), size)) {
        VEXO_LOG_W(KUVO_TIMER_TAG, "%s", kInvalidProfileData[slot]);
        return;
    }
    if(!kuvo_timer_profile_is_valid(&profile)) {
        VEXO_LOG_E(KUVO_TIMER_TAG, "Ignoring invalid profile with timestamp %llu",
                   static_cast<unsigned long long>(profile.timestamp_ms));
        return;
    }
    KuvoTimerInbox& inbox = timer->inbox;
    lock(inbox);
    // Stamps are compared within one slot, so a message for one profile does not displace the
    // other's.
    if(!inbox.has_profile[slot] || profile.timestamp_ms > inbox.profile[slot].timestamp_ms) {
        inbox.profile[slot] = profile;
        inbox.has_profile[slot] = true;
    }
    unlock(inbox);
    wake(timer);
}

} // namespace

// Must run before the topics are subscribed or a switch state is put, as those paths lock the
// mutex.
void kuvo_timer_inbox_init(KuvoTimer* timer) {
    timer->inbox.mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
}

void kuvo_timer_mqtt_init(KuvoTimer* timer) {
    mqtt_subscribe(timer->mqtt, MqttQosAtLeastOnce, kSnapshotTopic, on_snapshot_message, timer);
    // The subscriptions live as long as the service, and so do their contexts.
    for(int slot = 0; slot < KuvoTimerProfileIdMax; slot++) {
        // On the heap, because the callback uses it after this loop has ended; profile_topics
        // keeps the pointer for kuvo_timer_inbox_free.
        auto* topic = new ProfileTopic{timer, static_cast<KuvoTimerProfileId>(slot)};
        timer->profile_topics[slot] = topic;
        mqtt_subscribe(timer->mqtt, MqttQosAtLeastOnce, kProfileTopics[slot], on_profile_message, topic);
    }
}

void kuvo_timer_inbox_free(KuvoTimer* timer) {
    // The record holds these as void pointers; the cast back gives delete the type that was
    // allocated.
    for(void* topic : timer->profile_topics) {
        delete static_cast<ProfileTopic*>(topic);
    }
    vexo_mutex_free(timer->inbox.mutex);
}

// A switch report carries no stamp here, so the last one wins: of two reports put before the loop
// runs, the second alone is handled.
void kuvo_timer_inbox_put_switch_state(KuvoTimer* timer, MatterSwitchState state) {
    KuvoTimerInbox& inbox = timer->inbox;
    lock(inbox);
    inbox.switch_state = state;
    inbox.has_switch_state = true;
    unlock(inbox);
    wake(timer);
}

void kuvo_timer_inbox_serve(KuvoTimer* timer) {
    KuvoTimerInbox& inbox = timer->inbox;
    lock(inbox);
    // Copy and clear happen under one lock. An item put later sets its flag again and is taken on
    // the next wake instead of being lost.
    KuvoTimerInbox taken = inbox;
    inbox.has_switch_state = false;
    inbox.has_snapshot = false;
    for(bool& has : inbox.has_profile) {
        has = false;
    }
    // The lock must be released before the handlers run: they may wait for the MQTT or Matter
    // thread, which could itself be waiting for this lock.
    unlock(inbox);

    if(taken.has_switch_state) {
        kuvo_timer_smart_home_handle_switch_state(timer, taken.switch_state);
    }
    if(taken.has_snapshot) {
        kuvo_timer_apply_snapshot(timer, &taken.snapshot);
    }
    for(int slot = 0; slot < KuvoTimerProfileIdMax; slot++) {
        if(taken.has_profile[slot]) {
            kuvo_timer_set_profile_internal(timer, static_cast<KuvoTimerProfileId>(slot), &taken.profile[slot]);
        }
    }
}
