// Updating 20 known text elements in place with one request, beside setting the same 20 labels
// directly under the GUI lock: the request path (copies, queue, answer, lookups) should cost no
// more than about three times the direct work.

#include "canvas_fixture.h"

#include "runtime_start.h"

#include <benchmark/benchmark.h>

#include <core/thread.h>
#include <core/record.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Times two ways of rewriting the same 20 back-display texts: through canvas_show_elements, which
// passes copies to the canvas thread and blocks for its answer, and through direct label calls
// under the GUI lock. main brings up the runtime and the fixture, publishes the fixture in g_bench
// and runs both benchmarks on a thread that it joins. Both loops alternate between the values 0 to
// 19 and 100 to 119, so an iteration really changes the texts.
constexpr int kElements = 20;

// The test fixture's system, brought up outside a test run.
class Bench : public canvas_test::CanvasTest {
public:
    using CanvasTest::canvas;
    using CanvasTest::SetUp;
    using CanvasTest::SetUpTestSuite;
    // The test base class leaves this pure virtual, so Bench needs a body to be instantiated at
    // all.
    void TestBody() override {}
};

Bench* g_bench = nullptr;

// The ids t0 to t19 are the same in both rounds, so showing one round after the other updates
// widgets instead of adding new ones. For i = 7 in round 1 the text is "107" at column 2, row 1,
// that is x = 28, y = 20. The caller frees the array.
CanvasElementsArray* texts(int round) {
    CanvasElementsArray* array = canvas_elements_array_alloc();
    for (int i = 0; i < kElements; ++i) {
        const std::string id = "t" + std::to_string(i);
        const std::string value = std::to_string(round * 100 + i);
        CanvasElement element = canvas_test::text(id.c_str(), value.c_str(), CANVAS_FONT_REGULAR_5,
                                                  static_cast<int16_t>((i % 5) * 14), static_cast<int16_t>((i / 5) * 20),
                                                  GuiDisplayIdBack);
        canvas_elements_array_push_back_move(array, &element);
    }
    return array;
}

void BM_CanvasShowUpdatesTwentyTexts(benchmark::State& state) {
    std::vector<CanvasElementsArray*> rounds{texts(0), texts(1)};
    // Shown once outside the timed loop, so that creating the widgets is not measured.
    canvas_show_elements(g_bench->canvas, "bench", 10, rounds[0]);
    size_t round = 0;
    for (auto _ : state) {
        round ^= 1;
        benchmark::DoNotOptimize(canvas_show_elements(g_bench->canvas, "bench", 10, rounds[round]));
    }
    for (CanvasElementsArray* array : rounds) canvas_elements_array_free(array);
    state.SetItemsProcessed(state.iterations() * kElements);
}

void BM_DirectLabelsUnderLock(benchmark::State& state) {
    Gui* gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack);
    std::vector<Label*> labels;
    gui_lock(gui);
    for (int i = 0; i < kElements; ++i) {
        Label* label = label_alloc(root);
        label_set_font(label, CANVAS_FONT_REGULAR_5);
        labels.push_back(label);
    }
    gui_unlock(gui);
    // Formatted ahead of the loop to keep snprintf out of the timing. The longest value, "119",
    // takes four of the eight bytes with its terminator.
    char values[2][kElements][8];
    for (int r = 0; r < 2; ++r) {
        for (int i = 0; i < kElements; ++i) std::snprintf(values[r][i], sizeof values[r][i], "%d", r * 100 + i);
    }
    size_t round = 0;
    for (auto _ : state) {
        round ^= 1;
        gui_lock(gui);
        for (int i = 0; i < kElements; ++i) {
            label_set_text(labels[i], values[round][i]);
            label_set_font(labels[i], CANVAS_FONT_REGULAR_5);
            label_set_text_color(labels[i], Color{0xFF, 0xFF, 0xFF, 0xFF});
            widget_set_width_content(label_get_base(labels[i]));
            label_set_long_content_mode(labels[i], LabelLongContentModeClip, 0);
            widget_set_align(label_get_base(labels[i]), AlignTopLeft);
            widget_set_pos(label_get_base(labels[i]), (i % 5) * 14, (i / 5) * 20 - 2);
        }
        gui_unlock(gui);
    }
    gui_lock(gui);
    for (Label* label : labels) label_free(label);
    gui_unlock(gui);
    vexo_record_close(RECORD_GUI);
    state.SetItemsProcessed(state.iterations() * kElements);
}

struct Run {
    int argc;
    char** argv;
};

int32_t run_benchmarks(void* context) {
    auto* run = static_cast<Run*>(context);
    // Initialize removes the flags it recognises and lowers argc, hence the pointer into main's
    // Run, which outlives this thread because main joins it.
    benchmark::Initialize(&run->argc, run->argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace

// The request is handled on the canvas thread, so only wall time compares the two.
BENCHMARK(BM_CanvasShowUpdatesTwentyTexts)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DirectLabelsUnderLock)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
    runtime_test::start_runtime();
    Bench::SetUpTestSuite();
    static Bench bench;
    bench.SetUp();
    g_bench = &bench;
    Run run{argc, argv};
    VexoThread* thread = vexo_thread_alloc_ex("Bench", 65536, run_benchmarks, &run);
    vexo_thread_start(thread);
    vexo_thread_join(thread);
    vexo_thread_free(thread);
    // _Exit runs no destructors and need not flush stdio, so the report is flushed by hand first.
    std::fflush(stdout);
    std::_Exit(0);
}
