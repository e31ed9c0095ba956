// The service against a stand-in link the test drives: what it does before the link is up, when
// it comes up (once) and when it fails.

#include "ble_private.h"

#include "fake_intercom.h"
#include "runtime_fixture.h"

#include <core/pubsub.h>
#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

using runtime_test::run_in_thread;
using runtime_test::wait_until;

// The subscriber adds statuses on the service's side while the test reads them from its own
// thread, hence the mutex. They stay in the order of publication.
struct Published {
    std::mutex mutex;
    std::vector<BleServiceStatus> statuses;
};

// The callbacks capture nothing, as they must convert to plain function pointers. Advertising is
// saved as off, so the service has no reason to start it by itself, and get_device_info reports no
// entries.
BleEnvironment stand_in(Intercom* link) {
    BleEnvironment env{};
    env.intercom = link;
    env.get_name = [](VexoString* name, void*) { vexo_string_set_str(name, "KUVO Bar"); };
    env.get_power = [](void*) { return BlePowerReading{50, false}; };
    env.load_enabled = [](void*) { return false; };
    env.save_enabled = [](bool, void*) {};
    env.get_device_info = [](void (*)(const char*, const char*, bool, void*), void*, void*) {};
    return env;
}

TEST(BleServiceTest, NothingGoesOutBeforeTheLinkAndTheChannelOpensOnce) {
    // Static because the lambdas below capture nothing, and because the service thread is not
    // joined here and may go on using them after the test body ends.
    static Intercom* link = nullptr;
    static std::atomic<Ble*> ble{nullptr};
    static Published published;
    run_in_thread([] {
        vexo_record_init();
        link = fake_intercom_alloc();
        return 0;
    });
    // Initialised when control gets here, after link has been allocated; placed higher up it would
    // hold a null link.
    static BleEnvironment env = stand_in(link);
    VexoThread* service = vexo_thread_alloc_ex("BleSrv", 16384, [](void*) -> int32_t {
        Ble* b = ble_alloc_with(&env);
        // Subscribed before ble_run, so no status published by the running service is missed.
        vexo_pubsub_subscribe(ble_get_pubsub(b), [](const void* message, void*) {
            std::lock_guard lock(published.mutex);
            published.statuses.push_back(static_cast<const BleState*>(message)->status);
        }, nullptr);
        // Set last, so a test that sees the pointer knows that the subscription is in place too.
        ble = b;
        ble_run(b);
        return 0;
    }, nullptr);
    vexo_thread_start(service);
    ASSERT_TRUE(wait_until([] { return ble.load() != nullptr; }));

    // Each call adds 1 if it succeeds, so a sum of 0 means that all three were refused.
    EXPECT_EQ(run_in_thread([] {
                  BleState state{};
                  return int32_t{ble_get_state(ble, &state) ? 1 : 0} + int32_t{ble_forget(ble) ? 1 : 0}
                         + int32_t{ble_start(ble) ? 1 : 0};
              }),
              0);
    EXPECT_TRUE(fake_intercom_sent(link, IntercomChannelIdBle).empty()) << "nothing is sent before the link is up";
    EXPECT_EQ(fake_intercom_open_count(link, IntercomChannelIdBle), 0u);

    run_in_thread([] {
        fake_intercom_set_status(link, IntercomStatusOk);
        return 0;
    });
    ASSERT_TRUE(wait_until([] { return !fake_intercom_sent(link, IntercomChannelIdBle).empty(); }));
    // A bare 14-byte header: result 1, the command, service index 0 at bytes 2 and 3, source 1 at
    // byte 8, type 1 at byte 9 and a data size of 0 from byte 10.
    const std::vector<uint8_t> init = {1, BleCommandInit, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(fake_intercom_sent(link, IntercomChannelIdBle)[0].bytes, init);
    EXPECT_EQ(fake_intercom_sent(link, IntercomChannelIdBle)[0].timeout, 1000u);
    EXPECT_EQ(fake_intercom_open_count(link, IntercomChannelIdBle), 1u);

    // A failed link is final: Error is published and stays.
    run_in_thread([] {
        fake_intercom_set_status(link, IntercomStatusErrorTimeout);
        return 0;
    });
    ASSERT_TRUE(wait_until([] {
        std::lock_guard lock(published.mutex);
        // The list is tested for being empty first, since back() on an empty vector is undefined.
        return !published.statuses.empty() && published.statuses.back() == BleServiceStatusError;
    }));
    EXPECT_EQ(run_in_thread([] { return int32_t{ble_start(ble) ? 1 : 0}; }), 0);
    // The refused start must not have opened the channel again.
    EXPECT_EQ(fake_intercom_open_count(link, IntercomChannelIdBle), 1u);
}

} // namespace
