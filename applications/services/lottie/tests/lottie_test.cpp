// The Lottie service on its own thread over a card folder: loading and refusing files, the frame
// rate and period, the first frame and the timer, slot overrides and their reset.

#include "lottie.h"
#include "lottie_fixture.h"
#include "lottie_private.h"

#include "fake_storage.h"
#include "log_capture.h"
#include "runtime_fixture.h"

#include <storage.h>

#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using lottie_test::image_asset_json;
using lottie_test::kPixelPngUri;
using lottie_test::LottieFile;
using lottie_test::lottie_json;
using lottie_test::nested_groups_json;
using lottie_test::precomp_json;
using lottie_test::repeater_json;
using lottie_test::slot_json;
using runtime_test::wait_until;

namespace {

Storage* g_storage = nullptr;
// Non-null once the service is up, which SetUpTestSuite uses as its sign to do nothing more.
LottieService* g_service = nullptr;

// What a client saw: every frame's pixels, in order.
struct Frames {
    // Guards seen, which the service's callback appends to while the test thread polls it.
    std::mutex mutex;
    // The callback is given no size, so a test that looks at pixels sets this to the canvas size
    // before starting its task: 72 x 16 x 4 = 4608. Left at 0, frames are still counted but
    // recorded empty.
    size_t bytes = 0;
    std::vector<std::vector<uint8_t>> seen;

    size_t count() {
        std::lock_guard guard(mutex);
        return seen.size();
    }
    // Returns a copy, so the caller can compare it without the lock while more frames arrive. It
    // is empty when no frame has come yet.
    std::vector<uint8_t> last() {
        std::lock_guard guard(mutex);
        return seen.empty() ? std::vector<uint8_t>() : seen.back();
    }
};

// Copies the pixels out during the call, so that what is recorded does not depend on what later
// happens to the canvas buffer.
void on_frame(const void* canvas_buf, void* context) {
    auto* frames = static_cast<Frames*>(context);
    std::lock_guard guard(frames->mutex);
    const auto* bytes = static_cast<const uint8_t*>(canvas_buf);
    frames->seen.emplace_back(bytes, bytes + frames->bytes);
}

// The tests share one storage and one service thread, started by the first and left running. Each
// test therefore frees its own tasks and takes them as its only state in the service.
class LottieTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The setup can run more than once in a process, for instance when the tests are repeated,
        // and a second round must not create the records and the thread again.
        if (g_service != nullptr) {
            return;
        }
        vexo_record_init();
        // The process id keeps test programs that run at the same time from sharing a card folder.
        g_storage = fake_storage_alloc(fs::temp_directory_path() / ("lottie_test_" + std::to_string(getpid())));
        // The storage record exists before the service thread starts, so the service can find it
        // from its first step on.
        vexo_record_create(RECORD_STORAGE, g_storage);
        VexoThread* thread = vexo_thread_alloc_service("LottieSrv", 32768, lottie_srv, nullptr);
        vexo_thread_set_appid(thread, "lottie");
        vexo_thread_start(thread);
        ASSERT_TRUE(wait_until([] { return vexo_record_exists(RECORD_LOTTIE); }));
        g_service = static_cast<LottieService*>(vexo_record_open(RECORD_LOTTIE));
    }

    // Writes `content` to the card at "/ext/<name>" and returns that path.
    static std::string put(const std::string& name, const std::string& content) {
        const std::string path = "/ext/" + name;
        const std::string host = fake_storage_host_path(g_storage, path);
        fs::create_directories(fs::path(host).parent_path());
        // The stream is a temporary that closes at the end of this statement, so the content is
        // written out before a test hands the path to the service. Binary mode keeps the bytes
        // exact.
        std::ofstream(host, std::ios::binary) << content;
        return path;
    }

    // Runs `body` in a runtime thread, as every client of the service is one.
    template <typename Body>
    static void client(Body body) {
        // Bodies capture the test's locals by reference, and the lines after the call read what
        // they wrote, so the tests count on this call lasting until the body ends. An ASSERT that
        // fails inside a body leaves that body, not the test.
        runtime_test::run_in_thread([&] {
            body();
            return 0;
        });
    }

    // Waits until `frames` has seen one more frame than `after` and returns that frame.
    static std::vector<uint8_t> next_frame(Frames& frames) {
        const size_t after = frames.count();
        // Waits for two new frames: with 5 seen it returns at 7. The first of them may have been
        // under way before the caller's last change, while the second was begun after it.
        EXPECT_TRUE(wait_until([&] { return frames.count() > after + 1; }));
        return frames.last();
    }
};

TEST_F(LottieTest, NothingStartsOrAnswersBeforeAFileIsLoaded) {
    Frames frames;
    client([&] {
        LottieServiceTask* task = lottie_service_task_alloc(g_service, on_frame, &frames);
        // The sevens are markers: a refused query must leave the caller's struct as it was.
        LottieServiceTaskInfo info{7, 7, 7};
        EXPECT_FALSE(lottie_service_task_start(task));
        EXPECT_FALSE(lottie_service_task_get_info(task, &info));
        EXPECT_EQ(info.canvas_width, 7);
        EXPECT_FALSE(lottie_service_task_override_slot(task, slot_json("offset", 0, 1).c_str()));
        // About three periods at 30 frames per second, time enough for a timer started by mistake
        // to deliver a frame.
        vexo_delay_ms(100);
        lottie_service_task_free(task);
    });
    EXPECT_EQ(frames.count(), 0u);
}

TEST_F(LottieTest, FilesThatCannotBePlayedAreRefused) {
    struct Case {
        const char* what;
        std::string content;
        bool loads;
    };
    auto file = [](auto change) {
        LottieFile f;
        change(f);
        return lottie_json(f);
    };
    // The canvas takes 4 bytes a pixel and may hold 65536 bytes: 160 x 80 needs 51200 and loads,
    // 200 x 100 needs 80000 and is refused.
    const Case cases[] = {
        {"the front display's size", file([](LottieFile&) {}), true},
        {"the back display's 160 x 80", file([](LottieFile& f) { f.width = 160, f.height = 80; }), true},
        {"no frames", file([](LottieFile& f) { f.out_point = f.in_point; }), false},
        {"a frame rate of 0, so no duration", file([](LottieFile& f) { f.frame_rate = 0; }), false},
        {"a width of 0", file([](LottieFile& f) { f.width = 0; }), false},
        {"a height of 0", file([](LottieFile& f) { f.height = 0; }), false},
        {"a canvas above 64 KiB", file([](LottieFile& f) { f.width = 200, f.height = 100; }), false},
        {"not JSON", "{ \"v\": ", false},
        {"an empty file", "", false},
    };
    for (const Case& c : cases) {
        const std::string path = put("lottie/case.json", c.content);
        Frames frames;
        client([&] {
            LottieServiceTask* task = lottie_service_task_alloc(g_service, on_frame, &frames);
            // A refused source must leave the task as if nothing had been loaded, so the query and
            // the start have to fail along with it.
            EXPECT_EQ(lottie_service_task_set_source(task, path.c_str()), c.loads) << c.what;
            LottieServiceTaskInfo info{};
            EXPECT_EQ(lottie_service_task_get_info(task, &info), c.loads) << c.what;
            EXPECT_EQ(lottie_service_task_start(task), c.loads) << c.what;
            lottie_service_task_free(task);
        });
    }
    client([] {
        Frames frames;
        LottieServiceTask* task = lottie_service_task_alloc(g_service, on_frame, &frames);
        EXPECT_FALSE(lottie_service_task_set_source(task, "/ext/lottie/missing.json"));
        lottie_service_task_free(task);
    });
}

TEST_F(LottieTest, SixtyFramesOverTwoSecondsPlayAtThirtyFramesPerSecond) {
    const std::string path = put("lottie/sixty.json", lottie_json(LottieFile{}));
    Frames frames;
    frames.bytes = 72 * 16 * 4;
    LottieServiceTask* task = nullptr;
    client([&] {
        task = lottie_service_task_alloc(g_service, on_frame, &frames);
        ASSERT_TRUE(lottie_service_task_set_source(task, path.c_str()));
        LottieServiceTaskInfo info{};
        ASSERT_TRUE(lottie_service_task_get_info(task, &info));
        EXPECT_EQ(info.canvas_width, 72);
        EXPECT_EQ(info.canvas_height, 16);
        EXPECT_EQ(info.canvas_buf_size, 72u * 16u * 4u);
        ASSERT_TRUE(lottie_service_task_start(task));
    });
    // 60 frames over 60 / 30 = 2 seconds give 30 frames per second. Frames count from 0, so the
    // last is 59, and 1000 / 30 is cut to 33 whole milliseconds.
    EXPECT_FLOAT_EQ(task->fps, 30.0f);
    EXPECT_FLOAT_EQ(task->max_frame, 59.0f);
    EXPECT_EQ(lottie_task_period_ms(task->fps), 33u);
    // The start accounts for one frame; reaching four takes the timer.
    EXPECT_TRUE(wait_until([&] { return frames.count() >= 4; })) << "the timer keeps rendering";
    // The square is drawn in white, premultiplied: opaque white pixels are 0xFFFFFFFF.
    const std::vector<uint8_t> frame = frames.last();
    const auto* pixels = reinterpret_cast<const uint32_t*>(frame.data());
    // A pixel's index is y x 72 + x, so this is (8, 8), inside the square. Opaque white has the
    // same value in any channel order, and the corner checked next lies outside the square and
    // must be fully transparent.
    EXPECT_EQ(pixels[8 * 72 + 8], 0xFFFFFFFFu);
    EXPECT_EQ(pixels[0], 0u);
    client([&] { lottie_service_task_free(task); });
}

TEST_F(LottieTest, AOneFrameAnimationIsDrawnOnceAndItsTimerNeverStarts) {
    LottieFile one;
    // From in point 0 to out point 1 is a single frame.
    one.out_point = 1;
    const std::string path = put("lottie/one.json", lottie_json(one));
    Frames frames;
    frames.bytes = 72 * 16 * 4;
    client([&] {
        LottieServiceTask* task = lottie_service_task_alloc(g_service, on_frame, &frames);
        ASSERT_TRUE(lottie_service_task_set_source(task, path.c_str()));
        ASSERT_TRUE(lottie_service_task_start(task));
        EXPECT_TRUE(wait_until([&] { return frames.count() == 1; }));
        // About nine periods at 30 frames per second, so a running timer would push the count past
        // 1.
        vexo_delay_ms(300);
        lottie_service_task_free(task);
    });
    EXPECT_EQ(frames.count(), 1u);
}

TEST_F(LottieTest, FreeingATaskRightAfterItsStartLeavesNothingBehind) {
    const std::string path = put("lottie/sixty.json", lottie_json(LottieFile{}));
    // Repeats the sequence because the free can fall before, during or after the first render, and
    // one round meets just one of these timings. Frames ends with its round, so a later callback
    // would write into a dead object.
    for (int round = 0; round < 20; round++) {
        Frames frames;
        frames.bytes = 72 * 16 * 4;
        client([&] {
            LottieServiceTask* task = lottie_service_task_alloc(g_service, on_frame, &frames);
            ASSERT_TRUE(lottie_service_task_set_source(task, path.c_str()));
            ASSERT_TRUE(lottie_service_task_start(task));
            lottie_service_task_free(task);
        });
        // Frames may come before the free (a slow client lets the timer run), never after it.
        const size_t seen = frames.count();
        // Longer than the 33 ms period, so a timer that outlived its task would fire at least once
        // in this time.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(frames.count(), seen);
    }
}

TEST_F(LottieTest, SlotOverridesMoveThePictureAndAFailedOneLeavesItReset) {
    LottieFile file;
    const std::string path = put("lottie/slot.json", lottie_json(file));
    LottieFile plain_file;
    plain_file.sid = "";
    const std::string plain_path = put("lottie/plain.json", lottie_json(plain_file));
    Frames frames;
    frames.bytes = 72 * 16 * 4;
    LottieServiceTask* task = nullptr;
    client([&] {
        task = lottie_service_task_alloc(g_service, on_frame, &frames);
        ASSERT_TRUE(lottie_service_task_set_source(task, path.c_str()));
        ASSERT_TRUE(lottie_service_task_start(task));
    });
    // The reference picture, taken before any override; the frames below are compared with it.
    const std::vector<uint8_t> original = next_frame(frames);

    struct Case {
        const char* what;
        std::string slot;
        // Kept apart from moved because an override can succeed and still show the original
        // picture, as the one back to (0, 0) does.
        bool applied;
        bool moved;
    };
    // The cases run in order on one playing task, and the order matters. The unparsable text
    // follows a shift of 0.4 and the unknown id follows a shift of a whole pixel, so finding the
    // original picture after them proves that a failed override drops the earlier one instead of
    // keeping it.
    const Case cases[] = {
        {"two steps of 0.2", slot_json("offset", 0, 0.4), true, true},
        {"text that does not parse", "{ \"offset\": ", false, false},
        {"a whole pixel down", slot_json("offset", 0, 1), true, true},
        {"an id that no property carries", slot_json("elsewhere", 0, 1), false, false},
        {"back to the file's own value", slot_json("offset", 0, 0), true, false},
        {"a slot without a property value", R"({ "offset": { "k": [0, 1] } })", false, false},
        {"not an object", "[1, 2]", false, false},
    };
    for (const Case& c : cases) {
        bool applied = false;
        client([&] { applied = lottie_service_task_override_slot(task, c.slot.c_str()); });
        EXPECT_EQ(applied, c.applied) << c.what;
        // The task keeps playing between overrides, so the comparison needs a frame begun after
        // this one; next_frame sees to that.
        const std::vector<uint8_t> frame = next_frame(frames);
        EXPECT_EQ(frame != original, c.moved) << c.what;
    }

    client([&] {
        // Replaces the source of a task that is already playing. The slot belonged to the old
        // file, so the same override that worked before must now fail.
        ASSERT_TRUE(lottie_service_task_set_source(task, plain_path.c_str()));
        EXPECT_FALSE(lottie_service_task_override_slot(task, slot_json("offset", 0, 1).c_str()))
            << "a file without the slot";
        lottie_service_task_free(task);
    });
}

// Files a hostile card may hold: what could overflow the thread's stack, make one frame cost
// minutes or open a file outside the card is refused with one line naming it; the rest plays.
TEST_F(LottieTest, HostileFilesAreRefusedBeforeTheRendererSeesThem) {
    struct Case {
        const char* what;
        std::string content;
        // Empty when the file plays.
        std::string refusal;
    };
    // A whole file that is later cut in half for the truncated case, so that the cut alone is what
    // makes it bad.
    const std::string full = nested_groups_json(3);
    // Ends without an "e" member, so each case can append its own and change just the embedded
    // mark.
    const std::string image = std::string(R"("id":"image","w":1,"h":1,"u":"","p":")") + kPixelPngUri + "\"";
    // The asset "a" has one layer, which shows "a" again, so following the references would not
    // end.
    const std::string cycle =
        R"({"v":"5.7.4","fr":30,"ip":0,"op":60,"w":72,"h":16,"assets":[{"id":"a","layers":[{"ty":0,"refId":"a",)"
        R"("ks":{},"ip":0,"op":60,"st":0}]}],"layers":[{"ty":0,"refId":"a","ks":{},"ip":0,"op":60,"st":0}]})";
    std::string hidden_repeater = repeater_json("100000000");
    hidden_repeater.replace(hidden_repeater.find(R"("rp")"), 4, R"("r\u0070")");
    // Several cases pin down one limit by staying clear of another. The keyframed repeater asks
    // for 1 copy first and 1e8 only in its second keyframe, so looking at the first value is not
    // enough. precomp_json(7, 10) reaches 10^6 layers at a modest depth, while precomp_json(40, 1)
    // is deep with one layer per level. The last file is 1048577 blanks, which is not JSON either,
    // so its message shows that the size is judged before the parsing.
    const Case cases[] = {
        {"groups nested 200 deep", nested_groups_json(200), ""},
        {"groups nested 5000 deep", nested_groups_json(5000), "nested too deeply"},
        {"a repeater of 10 copies", repeater_json("10"), ""},
        {"a repeater of 10^8 copies", repeater_json("100000000"), "a repeater with too many copies"},
        {"a repeater of 10^8 copies in a keyframe", repeater_json(R"([{"t":0,"s":[1]},{"t":59,"s":[1e8]}])"),
         "a repeater with too many copies"},
        {"a repeater whose type hides behind an escape", hidden_repeater, "a repeater with too many copies"},
        {"10^6 shapes from two repeaters of 1000", repeater_json("1000", 2), "too many shapes"},
        {"10^6 layers through precompositions", precomp_json(7, 10), "too many layers"},
        {"precompositions 3 deep", precomp_json(3, 2), ""},
        {"precompositions 40 deep", precomp_json(40, 1), "precompositions nested too deeply"},
        {"a precomposition that contains itself", cycle, "precompositions that contain themselves"},
        {"an embedded image", image_asset_json(image + R"(,"e":1)"), ""},
        {"an image path out of the card", image_asset_json(R"("id":"image","w":1,"h":1,"u":"../../","p":"canary.png")"),
         "an image outside the file"},
        {"an image path marked embedded", image_asset_json(R"("id":"image","u":"/","p":"canary.png","e":1)"),
         "an image outside the file"},
        {"an embedded image not marked so", image_asset_json(image + R"(,"e":0)"), "an image outside the file"},
        {"an embedded image after a member the renderer stumbles over",
         image_asset_json(image + R"(,"w":"wide","e":1)"), "an image outside the file"},
        {"a truncated file", full.substr(0, full.size() / 2), "not one well-formed JSON value"},
        {"an empty file", "", "not one well-formed JSON value"},
        {"a file above 1 MiB", std::string(1024 * 1024 + 1, ' '), "file too large"},
    };
    for (const Case& c : cases) {
        const std::string path = put("lottie/hostile.json", c.content);
        const bool plays = c.refusal.empty();
        Frames frames;
        frames.bytes = 72 * 16 * 4;
        // A new capture for each case, so that the check for a single line counts this file's
        // messages and not those of earlier ones.
        LogCapture log;
        client([&] {
            LottieServiceTask* task = lottie_service_task_alloc(g_service, on_frame, &frames);
            EXPECT_EQ(lottie_service_task_set_source(task, path.c_str()), plays) << c.what;
            EXPECT_EQ(lottie_service_task_start(task), plays) << c.what;
            if (plays) {
                // The wait belongs before the free, since a freed task delivers no more frames.
                EXPECT_TRUE(wait_until([&] { return frames.count() > 0; })) << c.what;
            }
            lottie_service_task_free(task);
        });
        if (plays) {
            const std::vector<uint8_t> frame = frames.last();
            // Must hold before the pixels are read, as the index 8 x 72 + 8 = 584 would lie
            // outside a shorter frame.
            ASSERT_EQ(frame.size(), 72u * 16u * 4u) << c.what;
            const auto* pixels = reinterpret_cast<const uint32_t*>(frame.data());
            // One check serves both kinds of playable file: the 1 x 1 image lands on pixel (0, 0)
            // and the square covers (8, 8).
            EXPECT_NE(pixels[0] | pixels[8 * 72 + 8], 0u) << c.what << ": nothing drawn";
        } else {
            const std::string line = "Refused " + path + ": " + c.refusal;
            const std::string text = log.text();
            EXPECT_NE(text.find(line), std::string::npos) << c.what << "\n" << text;
            // The first and last occurrence coincide when the word appears once. The check above
            // has already ruled out that it is absent.
            EXPECT_EQ(text.find("Refused"), text.rfind("Refused")) << c.what << ": more than one line";
        }
    }
}

// A frame that renders for minutes (the service thread held in the test's hook) costs clients a
// failed request, never a wait without end; a task let go meanwhile hears nothing more and is
// released once that frame is done.
TEST_F(LottieTest, NoRequestWaitsForAFrameThatTakesMinutes) {
    // Static, so that the hook can reach the gate without capturing anything.
    static std::mutex gate_mutex;
    static std::condition_variable gate;
    static bool stalled = false;
    static bool open_gate = false;
    g_service->before_render = [](LottieServiceTask*) {
        std::unique_lock lock(gate_mutex);
        stalled = true;
        gate.notify_all();
        // The wait gives up the mutex while it sleeps, which lets the test read stalled and later
        // set open_gate. Once the gate is open, further renders pass straight through.
        gate.wait(lock, [] { return open_gate; });
    };
    const std::string path = put("lottie/sixty.json", lottie_json(LottieFile{}));
    // A baseline, so that the checks below count just the two tasks of this test.
    const size_t tasks_before = lottie_task_count();
    Frames frames;
    frames.bytes = 72 * 16 * 4;
    LottieServiceTask* rendering = nullptr;
    LottieServiceTask* waiting = nullptr;
    client([&] {
        rendering = lottie_service_task_alloc(g_service, on_frame, &frames);
        // Allocated before the stall, because an allocation fails while the service thread is
        // held. This task stands for a client that is not rendering itself.
        waiting = lottie_service_task_alloc(g_service, on_frame, &frames);
        ASSERT_TRUE(lottie_service_task_set_source(rendering, path.c_str()));
        ASSERT_TRUE(lottie_service_task_start(rendering));
    });
    // The requests below mean something only once the service thread sits in the hook; sent
    // earlier, they could still be answered.
    ASSERT_TRUE(wait_until([] {
        std::lock_guard lock(gate_mutex);
        return stalled;
    }));

    client([&] {
        LottieServiceTaskInfo info{};
        // The service cannot answer any of these requests now, so each must come back by itself
        // with its failure value: null here, false for the others.
        EXPECT_EQ(lottie_service_task_alloc(g_service, on_frame, &frames), nullptr);
        EXPECT_FALSE(lottie_service_task_set_source(waiting, path.c_str()));
        EXPECT_FALSE(lottie_service_task_get_info(waiting, &info));
        EXPECT_FALSE(lottie_service_task_start(waiting));
        EXPECT_FALSE(lottie_service_task_override_slot(waiting, slot_json("offset", 0, 1).c_str()));
        // Both frees have to return as well, though the service thread cannot carry them out yet.
        lottie_service_task_free(rendering);
        lottie_service_task_free(waiting);
    });
    EXPECT_EQ(lottie_task_count(), tasks_before + 2) << "released while a frame renders";
    {
        std::lock_guard lock(gate_mutex);
        // Set under the mutex, so the change cannot slip in between the hook's test of the
        // condition and its sleep, where the wake-up would be lost.
        open_gate = true;
        gate.notify_all();
    }
    // The release happens on the service thread after the held frame ends, so the count is polled
    // instead of read once.
    EXPECT_TRUE(wait_until([&] { return lottie_task_count() == tasks_before; })) << "never released";
    // Removed after both tasks are gone, when no task of this test is left to render through it.
    g_service->before_render = nullptr;
    // The held frame did run to its end, yet its task had been let go by then, so its pixels must
    // not be delivered.
    EXPECT_EQ(frames.count(), 0u) << "a frame reached a client that had let go";

    // The service serves again.
    client([&] {
        LottieServiceTask* task = lottie_service_task_alloc(g_service, on_frame, &frames);
        // The same call returned null during the stall, so this shows that the failed requests
        // left nothing blocked.
        ASSERT_NE(task, nullptr);
        EXPECT_TRUE(lottie_service_task_set_source(task, path.c_str()));
        lottie_service_task_free(task);
    });
}

} // namespace
