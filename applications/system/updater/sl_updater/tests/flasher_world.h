#pragma once

// The flasher and the board's co-processor in one process: the firmware's hardware layer over a
// socketpair to the board's loop (link_world.h), the co-processor with its ROM bootloader on
// USART2 keeping images in a folder of its own, and the storage client on a host folder. One
// world per process, shared by every test of it (nothing in it fails for good).
//
// Port drives the bootloader's port by hand from a firmware thread, for the scenarios a working
// flasher never plays (a wrong rate, broken packets) and for the raw line beside the flasher.

#include "link_world.h"

#include "coprocessor_bootloader.h"
#include "fake_storage.h"
#include "kermit.h"
#include "sl_updater.h"

#include <core/record.h>
#include <vexo_hal_power.h>
#include <vexo_hal_serial.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace flasher_test {

using Bytes = std::vector<uint8_t>;
using link_test::Clock;
using link_test::in_firmware;

// An image of `size` bytes (random or zeros) whose version words, when it has room for them,
// say radio stack 2.`minor`.0 build 7 of chip 1, ROM 7.
inline Bytes make_image(size_t size, bool random, uint8_t minor, uint32_t seed = 1) {
    Bytes image(size, 0);
    if (random) {
        std::mt19937 generator(seed);
        for (uint8_t& byte : image) {
            byte = static_cast<uint8_t>(generator());
        }
    }
    if (size >= 48) {
        const uint8_t word[] = {7, 0, minor, 2};    // build, security, minor, major
        const uint8_t ext[] = {3, 0, 7, 1};         // patch, customer, ROM, chip
        std::copy(std::begin(word), std::end(word), image.begin() + 12);
        std::copy(std::begin(ext), std::end(ext), image.begin() + 44);
    }
    return image;
}

class FlasherWorld {
public:
    FlasherWorld() {
        char pattern[] = "/tmp/sl_updater_world_XXXXXX";
        root_ = mkdtemp(pattern);
        const std::string folder = root_ + "/coprocessor";
        std::filesystem::create_directories(folder);
        board_ = link_test::start_board_and_firmware([&](BoardModel* model, BoardSerial* serial, Coprocessor* cp) {
            bootloader_ = coprocessor_bootloader_alloc(model, serial, cp, folder.c_str());
        });
        storage_ = fake_storage_alloc(root_ + "/card");
        vexo_record_create(RECORD_STORAGE, storage_);
    }

    CoprocessorBootloaderStats stats() {
        CoprocessorBootloaderStats stats{};
        board_->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) {
            stats = coprocessor_bootloader_get_stats(bootloader_);
        });
        return stats;
    }

    void set_fault(CoprocessorBootloaderFault fault) {
        board_->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) { coprocessor_bootloader_set_fault(bootloader_, fault); });
    }

    // The image installed in a slot; nothing when there is none.
    std::optional<Bytes> installed(CoprocessorImageType type, uint8_t slot) {
        std::optional<Bytes> image;
        board_->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) {
            const long size = coprocessor_bootloader_get_image(bootloader_, type, slot, nullptr, 0);
            if (size >= 0) {
                image.emplace(static_cast<size_t>(size));
                coprocessor_bootloader_get_image(bootloader_, type, slot, image->data(), image->size());
            }
        });
        return image;
    }

    // Puts a file on the card ("/ext/...").
    void put(const std::string& path, const Bytes& bytes) {
        const std::string host = fake_storage_host_path(storage_, path);
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }

    // The co-processor started normally again and the firmware let go of its reset and strap.
    bool released() {
        const auto check = [&] {
            bool released = false;
            board_->on_board([&](BoardModel* model, BoardSerial*, Coprocessor* cp) {
                BoardModelPin reset{};
                BoardModelPin strap{};
                board_model_get_pin(model, 0, 4, &reset);
                board_model_get_pin(model, 2, 7, &strap);
                const CoprocessorLink link = coprocessor_get_stats(cp).link;
                released = reset.firmware_drive == BoardWireDriveRelease && strap.firmware_drive == BoardWireDriveRelease
                           && link != CoprocessorLinkBootloader && link != CoprocessorLinkReset
                           && coprocessor_bootloader_get_stats(bootloader_).state == CoprocessorBootloaderOff;
            });
            return released;
        };
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!check()) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    const std::string& root() const { return root_; }

private:
    std::string root_;
    link_test::BoardThread* board_ = nullptr;
    CoprocessorBootloader* bootloader_ = nullptr;
    Storage* storage_ = nullptr;
};

// One flasher session in a firmware thread of its own, as the update command runs it.
struct Session {
    SlUpdaterStatus status = SlUpdaterStatusFailure;
    std::vector<std::pair<SlUpdaterProgressPhase, uint8_t>> progress;
    std::string version;
    double seconds = 0;
    // When the upload's first progress came and when the install began to be awaited.
    Clock::time_point upload_started{};
    Clock::time_point upload_done{};
};

inline void record_progress(SlUpdaterProgressPhase phase, uint8_t percent, void* context) {
    auto* session = static_cast<Session*>(context);
    if (phase == SlUpdaterProgressPhaseUploading && session->progress.empty()) {
        session->upload_started = Clock::now();
    }
    if (phase == SlUpdaterProgressPhaseAwaitingInstall && percent == 0
        && session->upload_done == Clock::time_point{}) {
        session->upload_done = Clock::now();
    }
    session->progress.emplace_back(phase, percent);
}

// `path` nullptr: a probe.
inline Session run_session(const char* path, bool stack, uint8_t install_timeout_s, uint8_t throttle) {
    Session session;
    in_firmware([&] {
        SlUpdater* updater = sl_updater_alloc();
        sl_updater_set_progress_callback(updater, record_progress, &session);
        const auto start = Clock::now();
        if (path == nullptr) {
            VexoString* version = vexo_string_alloc();
            session.status = sl_update_probe(updater, throttle, version);
            session.version = vexo_string_get_cstr(version);
            vexo_string_free(version);
        } else {
            session.status = sl_updater_run(updater, path, stack, install_timeout_s, throttle);
        }
        session.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        sl_updater_free(updater);
    });
    return session;
}

// The bootloader's port driven by hand. Construct and use inside a firmware thread.
class Port {
public:
    Port() {
        handle_ = vexo_hal_serial_control_acquire(VexoHalSerialIdUsart2);
        vexo_hal_serial_init(handle_, 115200);
    }
    ~Port() {
        vexo_hal_power_reset_917(false);
        vexo_hal_serial_control_release(handle_);
    }

    void enter_bootloader() {
        vexo_hal_power_reset_917(true);
    }

    bool send(const Bytes& bytes) {
        return vexo_hal_serial_tx(handle_, bytes.data(), bytes.size(), 60000) == bytes.size();
    }
    bool send(const std::string& text) {
        return send(Bytes(text.begin(), text.end()));
    }

    void set_baud(uint32_t baud) {
        vexo_hal_serial_tx_wait_complete(handle_, 5000);
        vexo_hal_serial_set_baud_rate(handle_, baud);
    }

    // What arrived up to and including `text`; empty when it did not come within the time.
    std::string read_until(const std::string& text, int timeout_ms = 5000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        size_t found = std::string::npos;
        while ((found = received_.find(text)) == std::string::npos) {
            if (!drain() && Clock::now() > deadline) {
                return {};
            }
        }
        std::string head = received_.substr(0, found + text.size());
        received_.erase(0, found + text.size());
        return head;
    }

    // Everything that arrives within `ms`.
    std::string read_for(int ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            drain();
        }
        std::string all;
        all.swap(received_);
        return all;
    }

    // Through the menu to `rate_choice` ("5" keeps 115200), at the chosen rate.
    bool change_rate(const std::string& rate_choice, uint32_t baud) {
        if (!send(Bytes{0x00}) || read_until("Enter 'U'").empty() || !send("U")
            || read_until("Change UART Baud Rate\r\n").empty() || !send("b") || read_until("5 115200\r\n").empty()
            || !send(rate_choice)) {
            return false;
        }
        set_baud(baud);
        return send("U") && !read_until("U").empty() && send("U")
               && !read_until("Enter Next Command").empty();
    }

    // On to the Kermit receiver of a radio-stack slot.
    bool open_transfer() {
        return send("B") && !read_until("Enter Wireless Image No(0-f)").empty() && send("0")
               && !read_until("Send NWP firmware(*.rps) ").empty();
    }

private:
    bool drain() {
        bool any = false;
        while (vexo_hal_serial_rx_available(handle_)) {
            received_.push_back(static_cast<char>(vexo_hal_serial_rx(handle_)));
            any = true;
        }
        if (!any) {
            vexo_delay_ms(1);
        }
        return any;
    }

    VexoHalSerialHandle* handle_ = nullptr;
    std::string received_;
};

} // namespace flasher_test
