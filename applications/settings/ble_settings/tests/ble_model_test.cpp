// The Bluetooth settings' model over a stand-in of the Bluetooth LE service: a service that does
// not answer is survived (the state taken as Ready, start and forget reported as failed), and the
// pairing limit ends only at a paired status, not at the Advertising the service publishes after
// its own start.

#include "ble_model.h"
#include "runtime_fixture.h"

#include <device_name.h>

#include <core/kernel.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <kernel/kernel.h>

#include <gtest/gtest.h>

#include <atomic>

using runtime_test::run_in_thread;
using runtime_test::wait_until;

namespace {

struct FakeServices {
    VexoPubSub* ble_pubsub = nullptr;
    VexoPubSub* name_pubsub = nullptr;
    std::atomic<bool> answers{true};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> forgets{0};
    BleServiceStatus status = BleServiceStatusConnected;
};

FakeServices g_fake;
int g_ble_record;
int g_name_record;

} // namespace

extern "C" {

bool ble_get_state(Ble*, BleState* out) {
    if (!g_fake.answers) {
        return false;
    }
    *out = BleState{g_fake.status, "AA:BB:CC:DD:EE:FF"};
    return true;
}

bool ble_start(Ble*) {
    g_fake.starts++;
    return g_fake.answers;
}

bool ble_stop(Ble*) {
    g_fake.stops++;
    return g_fake.answers;
}

bool ble_forget(Ble*) {
    g_fake.forgets++;
    return g_fake.answers;
}

VexoPubSub* ble_get_pubsub(Ble*) {
    return g_fake.ble_pubsub;
}

void device_name_get(DeviceName*, VexoString* name) {
    vexo_string_set_str(name, "Desk-7F2A");
}

VexoPubSub* device_name_get_pubsub(DeviceName*) {
    return g_fake.name_pubsub;
}

} // extern "C"

namespace {

struct Recorder {
    std::atomic<int> changes{0};
    std::atomic<int> timeouts{0};
};

void record(BleModelStateEvent event, void* context) {
    auto* recorder = static_cast<Recorder*>(context);
    if (event == BleModelStateEventPairingTimeout) {
        recorder->timeouts++;
    } else if (event == BleModelStateEventBleChanged) {
        recorder->changes++;
    }
}

class BleModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_test::init_thread();
        if (g_fake.ble_pubsub == nullptr) {
            run_in_thread([] {
                vexo_record_init();
                g_fake.ble_pubsub = vexo_pubsub_alloc();
                g_fake.name_pubsub = vexo_pubsub_alloc();
                vexo_record_create(RECORD_BLE, &g_ble_record);
                vexo_record_create(RECORD_DEVICE_NAME, &g_name_record);
                return 0;
            });
        }
        g_fake.answers = true;
        g_fake.status = BleServiceStatusReady;
        g_fake.starts = g_fake.stops = g_fake.forgets = 0;
    }
};

TEST_F(BleModelTest, AServiceThatDoesNotAnswerIsSurvived) {
    run_in_thread([] {
        g_fake.answers = false;
        g_fake.status = BleServiceStatusConnected;
        BleModel* model = ble_model_alloc();
        BleState state;
        ble_model_get_state(model, &state);
        EXPECT_EQ(state.status, BleServiceStatusReady) << "an unread state shows the Ready icons";
        EXPECT_FALSE(ble_model_is_device_paired(model));
        EXPECT_FALSE(ble_model_start(model));
        ble_model_stop(model);
        EXPECT_FALSE(ble_model_forget(model));
        EXPECT_EQ(g_fake.forgets, 1);
        ble_model_free(model);

        g_fake.answers = true;
        model = ble_model_alloc();
        ble_model_get_state(model, &state);
        EXPECT_EQ(state.status, BleServiceStatusConnected);
        EXPECT_TRUE(ble_model_is_device_paired(model));
        EXPECT_TRUE(ble_model_forget(model));
        ble_model_free(model);
        return 0;
    });
}

TEST_F(BleModelTest, OnlyAPairedStatusEndsThePairingLimit) {
    struct Case {
        BleServiceStatus published;
        bool times_out;
    };
    const Case cases[] = {
        {BleServiceStatusAdvertising, true},
        {BleServiceStatusReady, true},
        {BleServiceStatusConnectable, false},
        {BleServiceStatusConnected, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.published));
        run_in_thread([&c] {
            Recorder recorder;
            BleModel* model = ble_model_alloc();
            ble_model_set_state_callback(model, record, &recorder);
            EXPECT_TRUE(ble_model_start(model));
            // The service's answer to its own start arrives after the limit was armed.
            const BleState state{c.published, ""};
            vexo_pubsub_publish(g_fake.ble_pubsub, &state);
            EXPECT_EQ(recorder.changes, 1);
            // The real five minutes, passed with the tick driven.
            kernel_advance_ticks(BLE_MODEL_PAIRING_MS - 1000);
            vexo_delay_ms(200);
            EXPECT_EQ(recorder.timeouts, 0) << "a second before the limit";
            kernel_advance_ticks(2000);
            if (c.times_out) {
                EXPECT_TRUE(wait_until([&] { return recorder.timeouts == 1; }, 10000));
            } else {
                // A timer still armed would fire as soon as the timer task woke to the jump.
                vexo_delay_ms(500);
                EXPECT_EQ(recorder.timeouts, 0);
            }
            ble_model_stop(model);
            ble_model_free(model);
            return 0;
        });
    }
}

} // namespace
