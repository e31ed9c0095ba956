#pragma once

// A terminal for shell tests: the far side of a shell's pipe, with a thread that collects what
// the shell prints, and the records a shell needs.

#include <cli.h>
#include <cli_shell.h>
#include <pipe.h>

#include <core/thread.h>

#include <functional>
#include <mutex>
#include <string>

namespace cli_test {

// Generous: sanitizer builds on a loaded two-core machine.
constexpr uint32_t kWaitMs = 10000;

// The record registry, once per process.
void ensure_record_registry();
// For tests whose other fixture (the storage one) already created the registry.
void record_registry_made_elsewhere();
// A stand-in for the record "loader", which a shell holds while a command runs.
void ensure_loader_stand_in();

// Runs `body` in a runtime thread and waits for it.
void in_thread(const std::function<void()>& body);

class Terminal {
public:
    // A started shell over a new pipe on `registry`.
    explicit Terminal(CliRegistry* registry, const char* prompt = nullptr);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void type(const std::string& bytes);
    // Waits until `text` shows in the output after what earlier waits consumed; true when it
    // did. The output up to the match's end is consumed.
    bool expect(const std::string& text, uint32_t timeout_ms = kWaitMs);
    // Everything printed so far.
    std::string output();
    // Everything not yet consumed by expect.
    std::string unread();
    // Breaks the pipe from this side and waits for the shell to end.
    void hang_up();
    // Waits for a shell that ends by itself.
    void join();
    CliShell* shell() { return shell_; }

private:
    static int32_t read_loop(void* context);

    PipeSide* side_ = nullptr;
    CliShell* shell_ = nullptr;
    VexoThread* reader_ = nullptr;
    std::mutex mutex_;
    std::string output_;
    size_t consumed_ = 0;
    bool joined_ = false;
};

} // namespace cli_test
