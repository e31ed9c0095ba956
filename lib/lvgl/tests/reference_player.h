#pragma once

// Plays the recorded reference scenarios (tests/data/lvgl94, see its README) through the toolkit:
// each step is the same public call, with the same harness around it (tick counter, the "T:"
// drive over the fixtures, the front and back displays), and every callback and probe writes a
// record in the reference's format.

#include "lvgl.h"

#include <cjson/cJSON.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ReferencePlayer {
public:
    // `data_dir` holds the tables, fixtures/ and png/.
    explicit ReferencePlayer(std::string data_dir);
    ~ReferencePlayer();
    ReferencePlayer(const ReferencePlayer&) = delete;
    ReferencePlayer& operator=(const ReferencePlayer&) = delete;

    // lv_init() and the harness; every scenario starts here.
    void begin();
    // Runs step `index` of a scenario; false (with error()) for a step it does not know.
    bool step(const cJSON* step, int index);
    // Frees what the scenario made and calls lv_deinit().
    void end();

    // Runs a whole scenario; the records it wrote, in order (owned by the caller).
    cJSON* run(const cJSON* scenario);

    const std::string& error() const { return error_; }
    // Where the frames' PNGs are (default: png/ under the data folder).
    void set_png_dir(std::string dir) { png_dir_ = std::move(dir); }
    // The records written so far (owned by the player until taken).
    cJSON* take_records();

    lv_display_t* display(const std::string& name) const;
    lv_obj_t* object(const std::string& name) const;
    // The last frame of a display, as the flush callback copied it.
    const std::vector<uint8_t>& shadow(lv_display_t* disp) const;

    // Compares a frame with a reference PNG by the reference's rule; "" when it passes.
    static std::string compare_frame(const std::vector<uint8_t>& frame, lv_display_t* disp, const std::string& png_path);

    // The callbacks' way back to the player that runs.
    void record(cJSON* rec);
    void record_event(lv_event_t* e, const char* action);
    void record_display_event(lv_event_t* e);
    void record_flush(lv_display_t* disp, const lv_area_t* area);
    std::string name_of(const void* p) const;
    uint32_t tick() const { return tick_; }
    const std::string& data_dir() const { return data_dir_; }

private:
    struct Display {
        std::string name;
        lv_display_t* disp;
        std::vector<uint8_t> buf;
        std::vector<uint8_t> shadow;
        uint32_t flushes = 0;
    };

    double num(const cJSON* args, int i) const;
    int32_t inum(const cJSON* args, int i) const { return static_cast<int32_t>(num(args, i)); }
    std::string str(const cJSON* args, int i) const;
    lv_obj_t* obj(const cJSON* args, int i) const;
    void* var(const cJSON* args, int i);
    lv_anim_t* anim(const cJSON* args, int i);
    lv_color_t color(const cJSON* args, int i) const;
    const lv_font_t* font(const cJSON* args, int i) const;
    void ret(int step, double v);
    void ret_str(int step, const char* s);
    Display* display_rec(lv_display_t* disp);
    const Display* display_rec(lv_display_t* disp) const;
    bool probe(const std::string& call, const cJSON* args, int index);
    bool call_obj(const std::string& call, const cJSON* args, const cJSON* as, int index);
    bool call_anim(const std::string& call, const cJSON* args, const cJSON* as, int index);
    bool call_other(const std::string& call, const cJSON* args, const cJSON* as, int index);
    // The steps of the random tables (random/README.md), in reference_player_extra.cpp.
    bool call_extra(const std::string& call, const cJSON* args, const cJSON* as, int index);
    bool call_style(const std::string& call, const cJSON* args, int index);
    bool call_canvas(const std::string& call, const cJSON* args, const cJSON* as, int index);
    bool call_span(const std::string& call, const cJSON* args, const cJSON* as, int index);
    lv_style_t* style(const cJSON* args, int i);
    bool style_value(const std::string& name, const cJSON* args, int i, lv_style_prop_t* prop, lv_style_value_t* v) const;
    uint32_t pixel_u32(const Display& d, int32_t x, int32_t y) const;
    cJSON* pixel_json(const Display& d, int32_t x, int32_t y) const;

    std::string data_dir_;
    std::string png_dir_;
    std::string error_;
    cJSON* records_ = nullptr;
    int step_ = 0;
    uint32_t tick_ = 0;
    bool log_flush_ = false;
    bool recording_ = false;
    lv_fs_drv_t fs_drv_{};
    std::vector<std::unique_ptr<Display>> displays_;
    std::map<std::string, lv_obj_t*> objects_;
    std::map<std::string, std::unique_ptr<int32_t>> ints_;
    std::map<std::string, std::unique_ptr<lv_anim_t>> anims_;
    std::map<std::string, std::unique_ptr<std::string>> anim_names_;
    std::map<std::string, lv_anim_timeline_t*> timelines_;
    std::map<std::string, lv_timer_t*> timers_;
    std::map<std::string, lv_group_t*> groups_;
    std::map<std::string, lv_font_t*> fonts_;
    // What the extra steps keep alive while the scenario runs.
    std::map<std::string, lv_span_t*> spans_;
    std::map<std::string, std::unique_ptr<lv_style_t>> styles_;
    std::vector<std::unique_ptr<lv_image_dsc_t>> image_dscs_;
    std::vector<std::vector<uint8_t>> buffers_;
    std::vector<lv_draw_buf_t*> draw_bufs_;
    std::vector<std::unique_ptr<lv_grad_dsc_t>> grads_;
    std::vector<std::unique_ptr<std::string>> static_texts_;
    std::unique_ptr<lv_layer_t> layer_;
};
