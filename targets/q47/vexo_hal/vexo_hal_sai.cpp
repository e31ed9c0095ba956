#include "vexo_hal_sai.h"

#include "internal/critical.h"
#include "internal/interrupt.h"
#include "internal/wire.h"
#include "ns4168.h"
#include "vexo_hal_bus.h"
#include "vexo_hal_clock.h"
#include "vexo_hal_cortex.h"
#include "vexo_hal_dma.h"
#include "vexo_hal_gpio.h"

#include <core/check.h>
#include <core/log.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr const char* kTag = "VexoHalSAI";
constexpr uint32_t kTargetRate = 44100;
constexpr uint32_t kFrameBits = 256; // master clock per frame
constexpr uint32_t kMaxDivider = 63;
constexpr uint32_t kWakeFrames = 8;
constexpr uint32_t kWakeHalfBitUs = 22;
// How often the host's DMA wakes to take what has been played since; the frames themselves are
// counted from the clock, so a late wake-up only makes a longer block.
constexpr auto kDmaPeriod = std::chrono::milliseconds(4);
constexpr size_t kMaxBlockFrames = (BOARD_WIRE_MAX_PAYLOAD - 8) / sizeof(int16_t);

const GpioPin* const kSaiPins[] = {&gpio_i2s_sd, &gpio_i2s_fs, &gpio_i2s_sck};

struct VexoHalSai {
    VexoHalSaiCallback callback;
    void* callback_context;
    uint32_t dma_channel;
    const int16_t* dma_data_ptr;
    uint32_t dma_data_size; // bytes
    NS4168* ns4168;

    bool initialised;
    uint32_t mckdiv;
    double frame_rate;
    bool enabled;

    // The host's DMA: a thread that plays the buffer at the frame rate, and the events it raised
    // that the interrupt handler has not delivered yet (even: half, odd: complete).
    std::thread engine;
    std::mutex engine_mutex;
    std::condition_variable engine_wake;
    bool engine_stop;
    std::atomic<uint32_t> raised;
    std::atomic<uint32_t> delivered;
};

VexoHalSai sai{};

void pins_for_sai() {
    for (const GpioPin* pin : kSaiPins) {
        vexo_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn13SAI1);
    }
}

// Interrupt context: the DMA channel's half-transfer and transfer-complete flags, in order.
void dma_isr(void*) {
    while (sai.delivered.load() < sai.raised.load()) {
        const uint32_t event = sai.delivered.fetch_add(1);
        if (sai.callback != nullptr) {
            sai.callback((event & 1) != 0 ? VexoHalSaiEventTransferComplete : VexoHalSaiEventHalfTransfer,
                         sai.callback_context);
        }
    }
}

// The DMA reads the buffer while the audio thread refills it; when the refill is late it takes
// what is there, as the device's DMA does (a torn block is heard, nothing else happens). Those
// reads stand for the hardware's, outside the program's memory model, so the thread sanitizer
// does not see them; the volatile keeps the loop from becoming a library call it would see.
__attribute__((no_sanitize("thread"))) void take_played(const int16_t* from, size_t frames, int16_t* to) {
    const volatile int16_t* source = from;
    for (size_t i = 0; i < frames; ++i) {
        to[i] = source[i];
    }
}

void send_block(const int16_t* samples, size_t frames) {
    static uint8_t out[BOARD_WIRE_MAX_ENVELOPE];
    static int16_t block[kMaxBlockFrames];
    take_played(samples, frames, block);
    const auto rate_millihertz = static_cast<uint32_t>(sai.frame_rate * 1000.0 + 0.5);
    vexo_hal::wire::send(out, board_wire_encode_audio_block(out, sizeof out, 0, rate_millihertz, 1, block, frames));
}

void engine_run(const int16_t* buffer, uint32_t depth) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const uint32_t half = depth / 2;
    uint64_t played = 0;
    uint32_t position = 0;
    const VexoHalInterruptId slot = vexo_hal_dma_get_gpdma_interrupt_id(sai.dma_channel);
    std::unique_lock lock(sai.engine_mutex);
    while (!sai.engine_stop) {
        sai.engine_wake.wait_for(lock, kDmaPeriod, [] { return sai.engine_stop; });
        if (sai.engine_stop) {
            break;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const auto due = static_cast<uint64_t>(elapsed * sai.frame_rate);
        while (played < due) {
            const uint32_t boundary = position < half ? half : depth;
            const auto frames = static_cast<uint32_t>(std::min<uint64_t>({due - played, boundary - position, kMaxBlockFrames}));
            send_block(buffer + position, frames);
            played += frames;
            position += frames;
            if (position == half || position == depth) {
                position %= depth;
                sai.raised.fetch_add(1);
                vexo_hal::interrupt::raise(slot);
            }
        }
    }
}

void engine_start() {
    sai.engine_stop = false;
    sai.raised.store(0);
    sai.delivered.store(0);
    sai.engine = std::thread(engine_run, sai.dma_data_ptr, sai.dma_data_size / 2);
}

void engine_stop() {
    {
        std::lock_guard lock(sai.engine_mutex);
        sai.engine_stop = true;
    }
    sai.engine_wake.notify_all();
    if (sai.engine.joinable()) {
        sai.engine.join();
    }
    // What was raised but not yet served is dropped with the channel's flags.
    sai.delivered.store(sai.raised.load());
}

// Rounded down, and up only when the tenths digit is 9 (the divider's nearest reasonable step).
uint32_t divider(uint32_t kernel_hz) {
    const double exact = static_cast<double>(kernel_hz) / (static_cast<double>(kTargetRate) * kFrameBits);
    auto mckdiv = static_cast<uint32_t>(exact);
    if (static_cast<uint32_t>(exact * 10.0) % 10 == 9) {
        ++mckdiv;
    }
    return mckdiv;
}

} // namespace

extern "C" {

bool vexo_hal_sai_init(void) {
    vexo_check(!sai.initialised);
    const uint32_t kernel_hz = vexo_hal_clock_get_freq(VexoHalClockHwSAI1);
    vexo_hal_bus_enable(VexoHalBusSAI1);
    pins_for_sai();
    sai.ns4168 = ns4168_alloc(&gpio_audio_en);
    ns4168_init(sai.ns4168);
    sai.enabled = false; // block A disabled at once: the host's block never lingers
    sai.mckdiv = divider(kernel_hz);
    vexo_check(sai.mckdiv <= kMaxDivider);
    sai.frame_rate = static_cast<double>(kernel_hz) / (static_cast<double>(sai.mckdiv) * kFrameBits);
    VEXO_LOG_I(kTag, "mckdiv: %lu, real_freq: %lu", static_cast<unsigned long>(sai.mckdiv),
               static_cast<unsigned long>(sai.frame_rate));
    VEXO_LOG_I(kTag, "error: %.2f%%", (sai.frame_rate - kTargetRate) * 100.0 / kTargetRate);
    if (!vexo_hal_dma_allocate_gpdma_channel(&sai.dma_channel)) {
        return false;
    }
    vexo_hal_interrupt_set_isr(vexo_hal_dma_get_gpdma_interrupt_id(sai.dma_channel), dma_isr, nullptr);
    sai.initialised = true;
    VEXO_LOG_I(kTag, "vexo_hal_sai_init done");
    return true;
}

void vexo_hal_sai_set_buffer(const int16_t* buffer, uint32_t buffer_depth) {
    vexo_check(buffer != nullptr && buffer_depth != 0);
    vexo_hal::Critical critical;
    sai.dma_data_ptr = buffer;
    sai.dma_data_size = buffer_depth * 2;
}

void vexo_hal_sai_set_callback(VexoHalSaiCallback callback, void* context) {
    vexo_hal::Critical critical;
    sai.callback = callback;
    sai.callback_context = context;
}

void vexo_hal_sai_start(void) {
    vexo_check(sai.initialised && sai.dma_data_ptr != nullptr);
    {
        vexo_hal::Critical critical;
        vexo_check(!sai.enabled);
        sai.enabled = true;
    }
    engine_start();
}

void vexo_hal_sai_stop(void) {
    {
        vexo_hal::Critical critical;
        sai.enabled = false;
    }
    engine_stop();
}

void vexo_hal_sai_enable_amplifier(void) {
    vexo_check(sai.initialised);
    vexo_hal::Critical critical;
    ns4168_power_on(sai.ns4168, Ns4168Hpf_65Hz);
    for (const GpioPin* pin : kSaiPins) {
        vexo_hal_gpio_init_simple(pin, GpioModeOutputPushPull);
    }
    vexo_hal_gpio_write(&gpio_i2s_sd, false);
    // Eight frames of silence clocked by hand let the amplifier lock onto the frame clock before
    // the first real sample.
    for (uint32_t frame = 0; frame < kWakeFrames; ++frame) {
        vexo_hal_gpio_write(&gpio_i2s_fs, (frame & 1) != 0);
        for (int bit = 0; bit < 16; ++bit) {
            vexo_hal_gpio_write(&gpio_i2s_sck, true);
            vexo_hal_cortex_delay_us(kWakeHalfBitUs);
            vexo_hal_gpio_write(&gpio_i2s_sck, false);
            vexo_hal_cortex_delay_us(kWakeHalfBitUs);
        }
    }
    pins_for_sai();
}

void vexo_hal_sai_disable_amplifier(void) {
    vexo_check(sai.initialised);
    vexo_hal::Critical critical;
    ns4168_power_off(sai.ns4168);
}

} // extern "C"
