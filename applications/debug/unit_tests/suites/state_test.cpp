// The observable state: the immediate call on subscribing, the copy without a call, many
// subscribers through many changes, and edits in place.

#include "../minunit.h"
#include "../unit_tests_suites.h"

#include <core/state.h>

#include <algorithm>
#include <array>

namespace {

// Checks how often, and with which value, a state calls its subscribers. One global fixture holds
// the state, the value expected next and a counter, which the callback raises when the delivered
// item equals the expected value. A test therefore compares counter differences around a change,
// and a call with a wrong value shows up as a missing one. Setup builds the fixture afresh and
// teardown dismantles it.
constexpr size_t kStressPasses = 1095;
constexpr size_t kStressSubscribers = 100;

// The suite's state and the subscriptions a test made, so that teardown can end them even when a
// check left the test early (a state with subscribers must not be freed).
struct StateFixture {
    VexoState* state;
    std::array<VexoStateSub*, kStressSubscribers> subs;
    size_t sub_count;
    uint8_t phase;
    int notified;
};

StateFixture g_fixture;

// Subscribers pass the fixture's phase as context, so the comparison is with the value expected
// now, not the one at the time of subscribing.
void check_phase(const void* item, void* context) {
    if(*static_cast<const uint8_t*>(item) == *static_cast<const uint8_t*>(context)) {
        g_fixture.notified++;
    }
}

// Records the expected value before setting the state, because the callbacks compare against it
// while the set is running.
void set_phase(uint8_t phase) {
    g_fixture.phase = phase;
    vexo_state_set(g_fixture.state, &g_fixture.phase);
}

// Does no bounds check: a test may keep at most kStressSubscribers subscriptions.
VexoStateSub* keep(VexoStateSub* sub) {
    g_fixture.subs[g_fixture.sub_count++] = sub;
    return sub;
}

void state_setup(void) {
    g_fixture = {};
    g_fixture.state = vexo_state_alloc(sizeof(uint8_t));
}

// Unsubscribes first and frees the state second; clearing the fixture then drops the dangling
// pointers.
void state_teardown(void) {
    for(size_t i = 0; i < g_fixture.sub_count; i++) {
        vexo_state_unsubscribe(g_fixture.subs[i]);
    }
    vexo_state_free(g_fixture.state);
    g_fixture = {};
}

} // namespace

MU_TEST(state_test_initial_cb) {
    set_phase(4);
    g_fixture.notified = 0;
    keep(vexo_state_subscribe(g_fixture.state, check_phase, &g_fixture.phase));
    mu_assert_int_eq(1, g_fixture.notified);
    set_phase(5);
    mu_assert_int_eq(2, g_fixture.notified);
}

MU_TEST(state_test_atomic_get) {
    set_phase(4);
    g_fixture.notified = 0;
    uint8_t copy = 0;
    keep(vexo_state_get_subscribe(g_fixture.state, &copy, check_phase, &g_fixture.phase));
    mu_assert_int_eq(0, g_fixture.notified);
    mu_assert_int_eq(4, copy);
    set_phase(5);
    mu_assert_int_eq(1, g_fixture.notified);
}

MU_TEST(state_test_stress) {
    for(size_t pass = 0; pass < kStressPasses; pass++) {
        const int before = g_fixture.notified;
        // Steps through 0 to 7 every 30 passes, holding each value for 3 or 4: passes 0 to 3 give
        // 0, pass 4 gives 16 / 15 = 1. Setting an unchanged value must therefore notify too.
        set_phase(static_cast<uint8_t>((4 * pass / 15) % 8));
        // Each of the first 100 passes adds one subscriber after its change, so pass 0 expects no
        // calls, pass 1 one, and pass 100 onwards 100.
        mu_assert_int_eq(std::min(pass, kStressSubscribers), g_fixture.notified - before);
        if(pass < kStressSubscribers) {
            uint8_t copy = 0xFF;
            keep(vexo_state_get_subscribe(g_fixture.state, &copy, check_phase, &g_fixture.phase));
            mu_assert_int_eq(g_fixture.phase, copy);
        }
        for(size_t i = 0; i < g_fixture.sub_count; i++) {
            uint8_t value = 0xFF;
            vexo_state_get(g_fixture.state, &value);
            mu_assert_int_eq(g_fixture.phase, value);
        }
    }
    mu_assert_int_eq(kStressSubscribers, g_fixture.sub_count);
}

MU_TEST(state_test_acquire_release) {
    keep(vexo_state_subscribe(g_fixture.state, check_phase, &g_fixture.phase));
    for(uint8_t phase = 0; phase < 8; phase++) {
        const int before = g_fixture.notified;
        // Must come before the release, which notifies with the edited value; the callback would
        // otherwise compare it with the previous phase.
        g_fixture.phase = phase;
        uint8_t* value = static_cast<uint8_t*>(vexo_state_acquire(g_fixture.state));
        *value = phase;
        vexo_state_release(g_fixture.state);
        mu_assert_int_eq(before + 1, g_fixture.notified);
    }
}

MU_TEST_SUITE(state_suite) {
    MU_SUITE_CONFIGURE(state_setup, state_teardown);
    MU_RUN_TEST(state_test_initial_cb);
    MU_RUN_TEST(state_test_atomic_get);
    MU_RUN_TEST(state_test_stress);
    MU_RUN_TEST(state_test_acquire_release);
}

int run_minunit_state_test(void) {
    MU_RUN_SUITE(state_suite);
    return MU_EXIT_CODE;
}
