#include "board_window.h"

#include "board_log.h"
#include "board_window_private.h"
#include "board_window_sound.h"

#include <SDL.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace board_window;

namespace {

using Clock = std::chrono::steady_clock;

// At most 60 redraws a second; events are taken at the same pace.
constexpr auto kFramePeriod = std::chrono::microseconds(1000000 / 60);

} // namespace

struct BoardWindow {
    BoardWindowOptions options{};
    std::string dir;
    SDL_Window* window = nullptr;
    SDL_Surface* canvas_surface = nullptr;
    Canvas canvas;
    Scene shown;
    bool drawn = false; // `shown` is on the window
    bool audio = false;
    std::unique_ptr<Speaker> speaker;
    Clock::time_point next_frame{};
};

namespace {

bool write_picture(const BoardWindow& w, const std::string& path) {
    Scene scene;
    sample(w.options, &scene);
    return write_png(compose(scene), path);
}

bool screen_command(const cJSON* request, cJSON* reply, void* context) {
    const auto& w = *static_cast<BoardWindow*>(context);
    const char* name = board_control_get_string(request, "file");
    const auto write = [](const char* path, void* context) {
        return write_picture(*static_cast<const BoardWindow*>(context), path);
    };
    char path[4096];
    // Same rules as the panels' own captures: a plain ".png" name, written whole or not at all.
    if (!board_control_capture(reply, w.dir.c_str(), name, BOARD_WINDOW_PNG, ".png", write,
                               const_cast<BoardWindow*>(&w), path, sizeof path)) {
        return false;
    }
    cJSON_AddStringToObject(reply, "png", path);
    cJSON_AddNumberToObject(reply, "width", kWidth);
    cJSON_AddNumberToObject(reply, "height", kHeight);
    cJSON_AddBoolToObject(reply, "window", w.window != nullptr);
    return true;
}

// What a person does goes through the control table exactly as a scenario sends it; a refusal
// (the firmware not listening yet, a key already down) is told on the board's log.
void run(BoardWindow& w, const std::string& request) {
    char* reply = board_control_handle_line(w.options.control, request.data(), request.size());
    cJSON* parsed = cJSON_Parse(reply);
    const cJSON* error = cJSON_GetObjectItemCaseSensitive(parsed, "error");
    if (!cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(parsed, "ok"))) {
        board_log("window: %s: %s", request.c_str(), cJSON_IsString(error) ? error->valuestring : reply);
    }
    cJSON_Delete(parsed);
    std::free(reply);
}

std::string key_request(const char* key, bool down) {
    return std::string(R"({"cmd":"key","key":")") + key + R"(","action":")" + (down ? "press" : "release") + "\"}";
}

std::string encoder_request(int steps) {
    return R"({"cmd":"encoder","steps":)" + std::to_string(steps) + "}";
}

void on_key(BoardWindow& w, const SDL_KeyboardEvent& key) {
    const bool down = key.type == SDL_KEYDOWN;
    const SDL_Scancode code = key.keysym.scancode;
    const char* device_key = nullptr;
    switch (code) {
    case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: device_key = "ok"; break;
    case SDL_SCANCODE_BACKSPACE: case SDL_SCANCODE_ESCAPE: device_key = "back"; break;
    case SDL_SCANCODE_SPACE: device_key = "start"; break;
    default: break;
    }
    if (device_key != nullptr) {
        // Held keys repeat on the device, from the key's own timing; the host's repeats would
        // only press a key that is down already.
        if (key.repeat == 0) {
            run(w, key_request(device_key, down));
        }
        return;
    }
    if (!down) {
        return;
    }
    // The encoder turns once per key report, so a held arrow keeps turning it.
    if (code == SDL_SCANCODE_UP || code == SDL_SCANCODE_DOWN) {
        run(w, encoder_request(code == SDL_SCANCODE_UP ? 1 : -1));
        return;
    }
    if (key.repeat != 0) {
        return;
    }
    // By scancode: the row of digits is where 1 to 5 are on most layouts, whatever they type.
    int position = -1;
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_5) {
        position = code - SDL_SCANCODE_1;
    } else if (code >= SDL_SCANCODE_KP_1 && code <= SDL_SCANCODE_KP_5) {
        position = code - SDL_SCANCODE_KP_1;
    }
    if (position >= 0) {
        const char* name = coprocessor_input_switch_name(static_cast<CoprocessorSwitch>(position));
        run(w, std::string(R"({"cmd":"switch","position":")") + name + "\"}");
    } else if (code == SDL_SCANCODE_P) {
        // The device switched off (shut down, ship mode, the power command) comes back as with
        // power restored; a running one is left alone.
        run(w, R"({"cmd":"power","state":"on"})");
    } else if (code == SDL_SCANCODE_F12) {
        const std::string path = w.dir + "/" BOARD_WINDOW_PNG;
        if (write_picture(w, path)) {
            board_log("window: picture written to %s", path.c_str());
        }
    }
}

void on_wheel(BoardWindow& w, const SDL_MouseWheelEvent& wheel) {
    int steps = wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -wheel.y : wheel.y;
    steps = std::max(-COPROCESSOR_INPUT_STEPS_MAX, std::min(COPROCESSOR_INPUT_STEPS_MAX, steps));
    if (steps != 0) {
        run(w, encoder_request(steps));
    }
}

void request_close(BoardWindow& w) {
    if (w.options.on_close != nullptr) {
        w.options.on_close(w.options.context);
    }
}

// Puts the parts of the scene that changed (all of it when `full`) on the window.
void redraw(BoardWindow& w, bool full) {
    Scene scene;
    sample(w.options, &scene);
    full = full || !w.drawn;
    SDL_Rect rects[3];
    int count = 0;
    const auto part = [&](bool changed, const Rect& r, void (*compose_part)(const Scene&, Canvas&)) {
        if (full || changed) {
            compose_part(scene, w.canvas);
            rects[count++] = {static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.w), static_cast<int>(r.h)};
        }
    };
    part(scene.front != w.shown.front, kFrontRect, compose_front);
    part(scene.back != w.shown.back, kBackRect, compose_back);
    part(!scene.same_status(w.shown), kStatusRect, compose_status);
    if (count == 0) {
        return;
    }
    SDL_Surface* surface = SDL_GetWindowSurface(w.window);
    if (surface == nullptr) {
        return;
    }
    if (full) {
        SDL_BlitSurface(w.canvas_surface, nullptr, surface, nullptr);
        SDL_UpdateWindowSurface(w.window);
    } else {
        for (int i = 0; i < count; ++i) {
            SDL_Rect to = rects[i];
            SDL_BlitSurface(w.canvas_surface, &rects[i], surface, &to);
        }
        SDL_UpdateWindowSurfaceRects(w.window, rects, count);
    }
    w.shown = scene;
    w.drawn = true;
}

void take_events(BoardWindow& w) {
    bool full = false;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        switch (event.type) {
        case SDL_QUIT: request_close(w); break;
        case SDL_KEYDOWN: case SDL_KEYUP: on_key(w, event.key); break;
        case SDL_MOUSEWHEEL: on_wheel(w, event.wheel); break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                request_close(w);
            } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED
                       || event.window.event == SDL_WINDOWEVENT_RESTORED) {
                full = true;
            }
            break;
        default: break;
        }
    }
    redraw(w, full);
}

int next_timeout_ms(void* context) {
    const auto& w = *static_cast<BoardWindow*>(context);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(w.next_frame - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

void on_poll(void* context, BoardModel*) {
    auto& w = *static_cast<BoardWindow*>(context);
    const auto now = Clock::now();
    if (now < w.next_frame) {
        return;
    }
    // A loop that fell behind takes one frame now rather than a burst of them.
    w.next_frame = std::max(w.next_frame + kFramePeriod, now);
    take_events(w);
}

void on_envelope(void*, BoardModel*, const BoardWireEnvelope*) {}

// ALSA's library writes lines of its own to standard error for every device it fails to open,
// nine of them where there is no sound card at all (a virtual display); the speaker says the
// same once, in one line. The library is the one SDL loaded, so its handler is set there.
void silent_alsa_error(const char*, int, const char*, int, const char*, ...) {}

void quiet_alsa() {
    const char* driver = SDL_GetCurrentAudioDriver();
    if (driver == nullptr || std::strcmp(driver, "alsa") != 0) {
        return;
    }
    void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        return;
    }
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(library, "snd_lib_error_set_handler")); set != nullptr) {
        set(silent_alsa_error);
    }
    dlclose(library);
}

bool open_window(BoardWindow& w) {
    // The board reads its signals itself (signalfd); SDL must not turn them into events.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The picture is drawn by the board and only copied to the screen: the display's own
    // framebuffer (shared memory on X11) does that with far less work than a GL texture, which
    // without a GPU is a software rasteriser running threads of its own.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        board_log("window: cannot open it (%s); running headless", SDL_GetError());
        return false;
    }
    w.window = SDL_CreateWindow("Korvane board", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                static_cast<int>(kWidth), static_cast<int>(kHeight), SDL_WINDOW_SHOWN);
    if (w.window == nullptr) {
        board_log("window: cannot open it (%s); running headless", SDL_GetError());
        SDL_Quit();
        return false;
    }
    // The background between the parts is drawn once; redraws replace the parts that changed.
    w.canvas = compose(Scene{});
    w.canvas_surface = SDL_CreateRGBSurfaceWithFormatFrom(w.canvas.data(), static_cast<int>(kWidth),
        static_cast<int>(kHeight), 32, static_cast<int>(kWidth * 4), SDL_PIXELFORMAT_XRGB8888);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        w.audio = true;
        quiet_alsa();
        if (w.options.amplifier != nullptr) {
            w.speaker = std::make_unique<Speaker>(w.options.amplifier);
        }
    } else {
        board_log("window: no sound (%s)", SDL_GetError());
    }
    board_log("window: open (video %s, sound %s)", SDL_GetCurrentVideoDriver(),
              w.audio ? SDL_GetCurrentAudioDriver() : "none");
    return true;
}

} // namespace

extern "C" {

BoardWindow* board_window_alloc(const BoardWindowOptions* options) {
    auto* w = new BoardWindow;
    w->options = *options;
    w->dir = options->board_dir != nullptr ? options->board_dir : ".";
    w->options.board_dir = w->dir.c_str();
    if (options->show && open_window(*w)) {
        w->next_frame = Clock::now();
        const BoardModelDevice device{"window", w, on_envelope, nullptr, nullptr, nullptr, next_timeout_ms, on_poll};
        board_model_add_device(options->model, &device, nullptr, 0);
    }
    const BoardControlCommand row{"screen", "[file=screen.png]",
                                  "writes the window's picture (both displays, lights, switch) as a PNG into the board folder",
                                  screen_command, w};
    board_control_add_command(options->control, &row);
    return w;
}

void board_window_free(BoardWindow* window) {
    if (window->window != nullptr) {
        window->speaker.reset();
        SDL_FreeSurface(window->canvas_surface);
        SDL_DestroyWindow(window->window);
        SDL_Quit();
    }
    delete window;
}

bool board_window_is_shown(const BoardWindow* window) {
    return window->window != nullptr;
}

} // extern "C"
