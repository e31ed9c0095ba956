// The information component end to end in one process: the board's co-processor sends its list
// over the real link when the firmware's start-up hook opens the channel; faults of the model
// and items the test sends in the co-processor's place show what is kept and what is counted.
// One world per process (see link_world.h).

#include "link_world.h"

#include "sl_info_private.h"

#include "coprocessor_info.h"
#include "coprocessor_payloads.h"

#include <vexo_hal_power.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace link_test;
using List = std::vector<std::pair<std::string, std::string>>;

// Expected counters and list lengths are computed from this, and the first test checks it against
// the model. The list of `last` flags there is written out for seven items as well.
constexpr size_t kModelItems = 7;

std::string scratch_folder() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/sl_info_board_XXXXXX";
    return mkdtemp(pattern) != nullptr ? pattern : "";
}

// The world with the model's information service, `fault` armed for the list it sends first.
struct InfoWorld {
    // Members are initialised in declaration order, so `folder` and `model` have to stay above
    // `world`. Its callback reads the folder and sets `model`; declared below, `model` would be
    // reset to null after the callback had filled it in.
    std::string folder = scratch_folder();
    CoprocessorInfo* model = nullptr;
    World world;
    SlInfo* info = nullptr;
    LinkMarkers markers;

    explicit InfoWorld(CoprocessorInfoFault fault)
        : world([this, fault](Coprocessor* cp) {
              model = coprocessor_info_alloc(cp, folder.c_str());
              coprocessor_info_arm_fault(model, fault);
          }) {
        markers.open(world);
        // The start-up hook runs on a firmware thread of its own and is not joined here, so the
        // tests wait for conditions instead of assuming the list is there once the constructor
        // returns.
        VexoThread* hook = vexo_thread_alloc_ex("Hook thread", 16384, [](void*) -> int32_t {
            sl_info_on_system_start();
            return 0;
        }, nullptr);
        vexo_thread_start(hook);
        in_firmware([this] { info = static_cast<SlInfo*>(vexo_record_open(RECORD_SL_INFO)); });
    }

    List model_list() {
        List list;
        // The model is read through on_board, as all access to the co-processor here is. The
        // capture by reference relies on the call having finished before `list` is returned.
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) {
            for (size_t i = 0; i < coprocessor_info_count(model); ++i) {
                list.emplace_back(coprocessor_info_key(model, i), coprocessor_info_value(model, i));
            }
        });
        return list;
    }

    List firmware_list() {
        List list;
        // The callback is a plain function pointer, so the lambda captures nothing and reaches the
        // list through `context`. Before the final item it is not called and the list stays empty.
        sl_info_get_values(info, [](const char* key, const char* value, bool, void* context) {
            static_cast<List*>(context)->emplace_back(key, value);
        }, &list);
        return list;
    }

    bool ready() {
        const char* value = nullptr;
        // Only NotReady counts as not ready; a NotFound would also show that the final item has
        // arrived.
        return sl_info_get_value(info, "sl_wifi_mac", &value) != SlInfoStatusNotReady;
    }

    // Sends items in the co-processor's place.
    void send_items(const List& items, bool last_is_final) {
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor* cp) {
            for (size_t i = 0; i < items.size(); ++i) {
                // At most the last element carries the final mark, and only when asked for: a
                // single item sent with `last_is_final` is final because 0 + 1 == 1.
                const auto item = coprocessor::info_item(items[i].first, items[i].second,
                                                         last_is_final && i + 1 == items.size());
                coprocessor_send(cp, coprocessor::kInfoChannel, item.data(), item.size());
            }
        });
    }

    // Waits until everything the board sent so far has reached the firmware.
    bool flush() {
        return markers.flush(world);
    }

    // Tells only that the model has sent its list, not that the firmware has received it; the
    // caller follows it with flush().
    bool list_sent() {
        return world.wait_for([&] {
            CoprocessorInfoStats stats{};
            world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) { stats = coprocessor_info_get_stats(model); });
            return stats.lists_sent >= 1;
        });
    }

    [[noreturn]] void end(Verdict& verdict) {
        // The folder is removed first because `verdict.end()` does not return, so nothing placed
        // after it would run, destructors included.
        std::filesystem::remove_all(folder);
        verdict.end();
    }
};

bool same_counters(const SlInfoCounters& a, const SlInfoCounters& b) {
    return a.items == b.items && a.wrong_size == b.wrong_size && a.unterminated == b.unterminated
           && a.overflow == b.overflow && a.after_last == b.after_last;
}

[[noreturn]] void the_list_arrives_once() {
    InfoWorld w(CoprocessorInfoFaultNone);
    Verdict verdict;
    verdict.check(w.world.wait_for([&] { return w.ready(); }), "the final item arrives");
    const List model = w.model_list();
    verdict.check(model.size() == kModelItems, "the model sends seven items");
    verdict.check(w.firmware_list() == model, "the firmware's list is the model's, in order");

    std::vector<bool> lasts;
    sl_info_get_values(w.info, [](const char*, const char*, bool last, void* context) {
        static_cast<std::vector<bool>*>(context)->push_back(last);
    }, &lasts);
    verdict.check(lasts == std::vector<bool>{false, false, false, false, false, false, true}, "only the last is final");
    const char* value = nullptr;
    verdict.check(sl_info_get_value(w.info, "sl_nwp_encrypt", &value) == SlInfoStatusOk
                      && std::string(value) == "none",
                  "a lookup by key");
    verdict.check(sl_info_get_value(w.info, "sl_nothing", &value) == SlInfoStatusNotFound, "an unknown key");
    verdict.check(same_counters(sl_info_get_counters(w.info), {kModelItems, 0, 0, 0, 0}), "nothing dropped");

    // A reset co-processor sends its list again once the link is back: the first list stands.
    in_firmware([] { vexo_hal_power_reset_917(false); });
    // Every item of the second list, its final one included, meets a ready component and counts
    // once, so the counter stops at seven. This wait gets a longer limit than the others because
    // the link has to come back first.
    verdict.check(w.world.wait_for([&] { return sl_info_get_counters(w.info).after_last == kModelItems; }, 20000),
                  "the second list is counted after the final item");
    verdict.check(w.firmware_list() == model, "and changes nothing");
    w.end(verdict);
}

// A fault of the model adds frames the component must not keep.
[[noreturn]] void a_faulty_list_changes_nothing(CoprocessorInfoFault fault, SlInfoCounters counted) {
    InfoWorld w(fault);
    Verdict verdict;
    verdict.check(w.world.wait_for([&] { return w.ready(); }), "the final item arrives");
    // Ready is not enough here: frames sent after the final item may still be on their way, and
    // the counters would be read too early.
    verdict.check(w.flush(), "every frame delivered");
    verdict.check(w.firmware_list() == w.model_list(), "the list is the model's, without the faulty items");
    const SlInfoCounters counters = sl_info_get_counters(w.info);
    verdict.check(same_counters(counters, counted), "the faulty items are counted");
    // The verdict's text does not carry the numbers, so the actual counters are printed when they
    // differ.
    if (!same_counters(counters, counted)) {
        std::fprintf(stderr, "counted: items %u, size %u, unterminated %u, overflow %u, after last %u\n",
                     counters.items, counters.wrong_size, counters.unterminated, counters.overflow, counters.after_last);
    }
    w.end(verdict);
}

// Without a final item the list is never ready, even for keys that arrived; items the test then
// sends show which value of a doubled key counts and where the list stops growing.
[[noreturn]] void without_the_final_item_nothing_is_ready() {
    InfoWorld w(CoprocessorInfoFaultNoLast);
    Verdict verdict;
    verdict.check(w.list_sent(), "the model sent its list");
    verdict.check(w.flush(), "and it was delivered");
    const char* value = nullptr;
    verdict.check(sl_info_get_value(w.info, "sl_wifi_mac", &value) == SlInfoStatusNotReady,
                  "an arrived key is NotReady");
    // The null context is fine because the callback must not run while the list is not ready.
    verdict.check(sl_info_get_values(w.info, [](const char*, const char*, bool, void*) {}, nullptr)
                      == SlInfoStatusNotReady,
                  "the list is NotReady");

    const List model = w.model_list();
    List more = {{"sl_wifi_mac", "sent twice"}};
    // The start value is taken once, with one item in `more`, so `i` runs from 8 to 66 and adds 59
    // items. With the doubled key that makes 60, and after the model's 7 a total of 67, three more
    // than the 64 that fit.
    for (size_t i = more.size() + kModelItems; i < SL_INFO_ITEMS_MAX + 3; ++i) {
        more.emplace_back("k" + std::to_string(i), "v");
    }
    w.send_items(more, false);
    verdict.check(w.flush(), "more items delivered");
    verdict.check(sl_info_get_value(w.info, "sl_wifi_mac", &value) == SlInfoStatusNotReady, "still NotReady");
    // The value has 128 characters, the longest that leaves room for its NUL in the 129-byte
    // field. The list is already full, so this also shows that the final item is still accepted.
    w.send_items({{"sl_final", std::string(128, 'f')}}, true);
    verdict.check(w.world.wait_for([&] { return w.ready(); }), "the final item makes it ready");
    // Compares the text, not the pointer, with the model's first item; the later "sent twice" must
    // not win.
    verdict.check(sl_info_get_value(w.info, "sl_wifi_mac", &value) == SlInfoStatusOk && value == model[0].second,
                  "a key sent twice gives the first value");

    List expected = model;
    // The model's 7 items leave room for 57 of the 60 extra ones, and the last three are cut. With
    // the final item the expected list has 65 entries.
    expected.insert(expected.end(), more.begin(), more.begin() + (SL_INFO_ITEMS_MAX - kModelItems));
    expected.emplace_back("sl_final", std::string(128, 'f'));
    verdict.check(w.firmware_list() == expected, "64 items and the final one are kept");
    verdict.check(same_counters(sl_info_get_counters(w.info), {SL_INFO_ITEMS_MAX + 1, 0, 0, 3, 0}),
                  "the items beyond 64 are counted");
    w.end(verdict);
}

TEST(SlInfoBoardDeathTest, TheListArrivesOnce) {
    // EXPECT_EXIT runs the body in a child process, which gives each scenario its own world. The
    // body reports through the exit code, and 0 is the pass.
    EXPECT_EXIT(the_list_arrives_once(), ::testing::ExitedWithCode(0), "");
}

TEST(SlInfoBoardDeathTest, FaultyListsChangeNothing) {
    struct Case {
        CoprocessorInfoFault fault;
        SlInfoCounters counted;
    };
    // Each case still keeps the seven regular items and differs only in the one counter its fault
    // raises: one unterminated item, one short frame, or two frames after the final item.
    const Case cases[] = {
        {CoprocessorInfoFaultUnterminated, {kModelItems, 0, 1, 0, 0}},
        {CoprocessorInfoFaultShort, {kModelItems, 1, 0, 0, 0}},
        {CoprocessorInfoFaultAfterLast, {kModelItems, 0, 0, 0, 2}},
    };
    for (const Case& c : cases) {
        // Names the fault in a failure message, as all cases share the same assertion.
        SCOPED_TRACE(coprocessor_info_fault_name(c.fault));
        EXPECT_EXIT(a_faulty_list_changes_nothing(c.fault, c.counted), ::testing::ExitedWithCode(0), "");
    }
}

TEST(SlInfoBoardDeathTest, WithoutTheFinalItemNothingIsReady) {
    EXPECT_EXIT(without_the_final_item_nothing_is_ready(), ::testing::ExitedWithCode(0), "");
}

} // namespace
