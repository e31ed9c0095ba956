// The three update scenes: download, prepare and failure, each on both displays.

#include "update_ui_private.h"

#include <anim_player.h>
#include <flex_box.h>
#include <flex_layout.h>
#include <image.h>
#include <label.h>
#include <progress_bar.h>

#include <core/check.h>

namespace {

constexpr Color kGrey{0x88, 0x88, 0x88, 0xFF};

// The widgets of the scene on show. The two containers are set in each scene, the labels and bars
// by the download scene alone, so they stay null in the others.
struct View {
    Widget* front = nullptr;
    Widget* back = nullptr;
    Label* front_percent = nullptr;
    Label* back_percent = nullptr;
    ProgressBar* front_bar = nullptr;
    ProgressBar* back_bar = nullptr;
};

// Call with the GUI lock held. It overwrites ui->scene_view without freeing it, so the previous
// scene's exit must have run by then.
View* view_alloc(UpdateUi* ui) {
    auto* view = new View();
    view->front = widget_alloc(ui->front_scene_window);
    view->back = widget_alloc(ui->back_scene_window);
    ui->scene_view = view;
    return view;
}

// Takes the GUI lock itself, unlike view_alloc. Freeing the two containers is enough for the
// widgets built inside them; the windows stay for the next scene.
void view_free(UpdateUi* ui) {
    auto* view = static_cast<View*>(ui->scene_view);
    gui_lock(ui->gui);
    widget_free(view->front);
    widget_free(view->back);
    gui_unlock(ui->gui);
    delete view;
    ui->scene_view = nullptr;
}

void view_exit(void* context) {
    view_free(static_cast<UpdateUi*>(context));
}

// Like the other small builders here, touches widgets without locking: the enter handlers call it
// under the GUI lock.
Label* label(Widget* parent, const char* font, const char* text) {
    Label* label = label_alloc(parent);
    label_set_font(label, font);
    label_set_text(label, text);
    return label;
}

Image* image(Widget* parent, const char* path) {
    Image* image = image_alloc(parent);
    image_set_source(image, path);
    return image;
}

FlexLayout* layout(Widget* parent, FlexLayoutType type, int32_t spacing) {
    FlexLayout* layout = flex_layout_alloc(parent, type);
    flex_layout_set_spacing(layout, spacing);
    return layout;
}

// A content-sized line of widgets placed at `align` in its parent.
FlexBox* box(Widget* parent, FlexBoxFlow flow, int32_t spacing, Align align) {
    FlexBox* box = flex_box_alloc(parent);
    flex_box_set_flow(box, flow);
    flex_box_set_align(box, FlexBoxAlignStart, FlexBoxAlignCenter);
    flex_box_set_spacing(box, spacing);
    widget_set_align(flex_box_get_base(box), align);
    return box;
}

// Both statuses mean the work is still going well; prepare_event shows whatever else arrives as a
// failure.
bool is_in_progress(UpdaterStatus status) {
    return status == UpdaterStatusOk || status == UpdaterStatusEngaged;
}

// Fills the texts before switching, because failure_enter reads them while it builds its labels.
// The current scene is replaced, so its view must not be used after this call.
void show_failure(UpdateUi* ui, const char* front, const char* primary, const char* detail) {
    vexo_string_set_str(ui->failure_preset.front_text, front);
    vexo_string_set_str(ui->failure_preset.back_primary_text, primary);
    vexo_string_set_str(ui->failure_preset.back_detail_text, detail);
    scene_manager_replace_current_scene(ui->scene_manager, UpdateUiSceneFailure);
}

// --- Download

void download_enter(void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    gui_lock(ui->gui);
    View* view = view_alloc(ui);

    FlexLayout* front = layout(view->front, FlexLayoutTypeColumn, 1);
    FlexLayout* row = layout(flex_layout_get_base(front), FlexLayoutTypeRow, 0);
    Widget* front_row = flex_layout_get_base(row);
    widget_set_height(front_row, 9);
    Label* title = label(front_row, UPDATE_UI_FONT_SMALL, "Downloading");
    // The title takes up the spare width and pushes the percentage to the right edge of the row.
    flex_layout_set_child_widget_grow(row, label_get_base(title), 1);
    view->front_percent = label(front_row, UPDATE_UI_FONT_SMALL, "0%");
    view->front_bar = progress_bar_alloc(flex_layout_get_base(front));
    widget_set_height(progress_bar_get_base(view->front_bar), 4);

    FlexLayout* back = layout(view->back, FlexLayoutTypeColumn, 0);
    flex_layout_set_align(back, FlexLayoutAlignEnd, FlexLayoutAlignStart, FlexLayoutAlignStart);
    widget_set_padding(flex_layout_get_base(back), 2, 2, 0, 0);
    FlexLayout* header = layout(flex_layout_get_base(back), FlexLayoutTypeRow, 4);
    Widget* header_base = flex_layout_get_base(header);
    widget_set_height(header_base, 12);
    widget_set_margin(header_base, 0, 0, 0, 7);
    image(header_base, "/ext/apps_assets/update_ui/images/download_back_12x12.image");
    label(header_base, UPDATE_UI_FONT_LARGE, "Downloading");
    view->back_percent = label(header_base, UPDATE_UI_FONT_LARGE, "0%");
    // Taken out of the row and pinned to its right edge, so "5%" and "100%" end at the same place.
    widget_set_ignore_layout(label_get_base(view->back_percent), true);
    widget_set_align(label_get_base(view->back_percent), AlignRightMid);
    view->back_bar = progress_bar_alloc(flex_layout_get_base(back));
    widget_set_height(progress_bar_get_base(view->back_bar), 6);
    widget_set_margin(progress_bar_get_base(view->back_bar), 0, 0, 0, 14);
    Widget* hint_base = flex_box_get_base(box(flex_layout_get_base(back), FlexBoxFlowRow, 3, AlignDefault));
    widget_set_padding(hint_base, 0, 0, 0, 8);
    Label* cancel = label(hint_base, UPDATE_UI_FONT_MEDIUM, "To cancel update press");
    label_set_text_color(cancel, kGrey);
    image(hint_base, "/ext/apps_assets/update_ui/images/arrow_back_11x11.image");
    gui_unlock(ui->gui);
}

// Sorts each state by the first test that fits: end or abort, failed download, move to another
// action, then plain progress. The order matters, since a final state may still carry the download
// action.
bool download_event(const SceneManagerEvent* event, void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        // Just asks for the abort. The screen stays until the updater publishes the abort status
        // or the session's end, which the test below turns into a close.
        updater_abort_download(ui->updater);
        return true;
    }
    const UpdaterUpdateState& state = ui->state;
    if(state.event == UpdaterUpdateEventSessionStop || state.status == UpdaterStatusDownloadAbort) {
        update_ui_close(ui);
    } else if(state.status == UpdaterStatusDownloadFailure) {
        show_failure(ui, "Download failed", "Download failed", "Cannot download file");
    } else if(state.action != UpdaterUpdateActionDownload && state.action != UpdaterUpdateActionNone) {
        scene_manager_replace_current_scene(ui->scene_manager, UpdateUiScenePrepare);
    } else if(state.event == UpdaterUpdateEventActionProgress) {
        // The product is formed in 64 bits: 50,000,000 bytes received times 100 is 5,000,000,000,
        // more than 32 bits hold. Of 80,000,000 in total that gives 62, the fraction cut off. A
        // total of 0, the size not being known, shows 0 and avoids the division.
        const auto percent = static_cast<uint8_t>(
            state.total_size == 0 ? 0 : static_cast<uint64_t>(state.received_size) * 100 / state.total_size);
        auto* view = static_cast<View*>(ui->scene_view);
        // Runs in the screen thread, so the four widgets are changed under one lock and both
        // displays get the same value together.
        gui_lock(ui->gui);
        label_set_text_fmt(view->front_percent, "%hhu%%", percent);
        label_set_text_fmt(view->back_percent, "%hhu%%", percent);
        progress_bar_set_value(view->front_bar, percent);
        progress_bar_set_value(view->back_bar, percent);
        gui_unlock(ui->gui);
    }
    return true;
}

// --- Prepare

void prepare_enter(void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    gui_lock(ui->gui);
    View* view = view_alloc(ui);
    Widget* front = flex_box_get_base(box(view->front, FlexBoxFlowRow, 2, AlignLeftMid));
    AnimPlayer* front_spinner = anim_player_alloc(front);
    anim_player_set_source(front_spinner, "/ext/apps_assets/shared/animations/spinner_front_8x8.anim");
    anim_player_start(front_spinner);
    label(front, UPDATE_UI_FONT_SMALL, "Preparing update");

    Widget* back = flex_box_get_base(box(view->back, FlexBoxFlowColumn, 7, AlignCenter));
    AnimPlayer* back_spinner = anim_player_alloc(back);
    anim_player_set_source(back_spinner, "/ext/apps_assets/shared/animations/spinner_back_16x16.anim");
    anim_player_start(back_spinner);
    label(back, UPDATE_UI_FONT_LARGE, "Preparing update...");
    gui_unlock(ui->gui);
}

bool prepare_event(const SceneManagerEvent* event, void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        // Back is reported as handled but does nothing, so preparation cannot be cancelled from
        // this screen.
        return true;
    }
    // Tested before the session's end, so a stop that carries an error status shows the reason
    // instead of closing silently.
    if(!is_in_progress(ui->state.status)) {
        show_failure(ui, "Update failed", "Update failed", updater_get_status_string(ui->state.status));
    } else if(ui->state.event == UpdaterUpdateEventSessionStop) {
        // A session that ends without a reset (a caller that stopped after a step, an automatic
        // install paused after prepare) leaves nothing to show.
        update_ui_close(ui);
    }
    return true;
}

// --- Failure

void failure_enter(void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    gui_lock(ui->gui);
    View* view = view_alloc(ui);
    Widget* front = flex_box_get_base(box(view->front, FlexBoxFlowRow, 2, AlignLeftMid));
    image(front, "/ext/apps_assets/shared/images/error_front_8x8.image");
    label(front, UPDATE_UI_FONT_SMALL, vexo_string_get_cstr(ui->failure_preset.front_text));

    Widget* back = flex_box_get_base(box(view->back, FlexBoxFlowColumn, 0, AlignCenter));
    image(back, "/ext/apps_assets/shared/images/error_back_11x11.image");
    label(back, UPDATE_UI_FONT_LARGE, vexo_string_get_cstr(ui->failure_preset.back_primary_text));
    Label* detail = label(back, UPDATE_UI_FONT_MEDIUM, vexo_string_get_cstr(ui->failure_preset.back_detail_text));
    label_set_text_color(detail, kGrey);
    gui_unlock(ui->gui);
    // One shot: after 4000 ms on_failure_timer ends the screen thread, unless Back or an exit
    // request does so earlier.
    vexo_event_loop_timer_start(ui->failure_timer, UPDATE_UI_FAILURE_SHOW_MS);
}

// States are ignored here, even the session's end, so the reason stays readable for its full time.
// Back closes it early.
bool failure_event(const SceneManagerEvent* event, void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        update_ui_close(ui);
    }
    return true;
}

// Stops the timer before freeing the view, so leaving early does not let it fire for a scene that
// is gone.
void failure_exit(void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    vexo_event_loop_timer_stop(ui->failure_timer);
    view_free(ui);
}

const Scene kDownload = {download_enter, view_exit, download_event, 0};
const Scene kPrepare = {prepare_enter, view_exit, prepare_event, 0};
// Has an exit handler of its own because of the timer; the other two scenes have just a view to
// free.
const Scene kFailure = {failure_enter, failure_exit, failure_event, 0};

} // namespace

// Indexed by UpdateUiScene, so the order has to follow the enum: 0 download, 1 prepare, 2 failure.
// The start-up scene chosen in spawn is such an index.
const SceneArray update_ui_scenes[UpdateUiSceneCount] = {&kDownload, &kPrepare, &kFailure};
