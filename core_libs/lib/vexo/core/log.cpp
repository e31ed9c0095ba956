/*
 * Filters, formats and hands log text to a list of callbacks. A line passes the level check, takes
 * the output lock and leaves as header, text and line end through deliver, which runs the
 * handlers; raw output skips the level and the formatting and joins at the lock. One state object
 * holds the level, the recursive mutex and the handler list. The level is atomic and read without
 * the mutex, while the list is touched only with the mutex held. vexo_log_init empties the list,
 * so handlers have to be registered after it.
 */
#include <core/log.h>

#include "fd_write_private.h"

#include <core/check.h>
#include <kernel/kernel.h>
#include <print.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

// Both name lookups walk the whole table and one passes each name to strcmp, so every slot must be
// filled: a missing initialiser would leave a NULL name.
const VexoLogLevelDescription VEXO_LOG_LEVEL_DESCRIPTIONS[VEXO_LOG_LEVEL_COUNT] = {
    {"default", VexoLogLevelDefault},
    {"none", VexoLogLevelNone},
    {"error", VexoLogLevelError},
    {"warn", VexoLogLevelWarn},
    {"info", VexoLogLevelInfo},
    {"debug", VexoLogLevelDebug},
    {"trace", VexoLogLevelTrace},
};

namespace {

struct LogState {
    std::atomic<VexoLogLevel> level{VexoLogLevelInfo};
    // A host mutex rather than a kernel one: interrupt context may try it, which a kernel mutex
    // does not allow.
    std::recursive_mutex mutex;
    std::vector<VexoLogHandler> handlers; // the most recently added first
};

// Built on first use, so code that logs during static initialisation finds a constructed mutex and
// list.
LogState& state() {
    static LogState log;
    return log;
}

struct LevelStyle {
    const char* colour;
    const char* letter;
};

LevelStyle style_of(VexoLogLevel level) {
    switch(level) {
    case VexoLogLevelError:
        return {"\033[0;31m", "E"};
    case VexoLogLevelWarn:
        return {"\033[0;33m", "W"};
    case VexoLogLevelInfo:
        return {"\033[0;32m", "I"};
    case VexoLogLevelDebug:
        return {"\033[0;34m", "D"};
    case VexoLogLevelTrace:
        return {"\033[0;35m", "T"};
    default:
        return {"\033[0m", " "};
    }
}

// Where nothing may wait: an interrupt handler, a critical section, masked interrupts.
bool in_interrupt_context() {
    return kernel_in_isr() || kernel_critical_nesting() > 0;
}

// The lock for one piece of output: waited for, or only tried. A tried lock that is busy drops
// the output; holding it while the handlers run is what makes the try safe.
class OutputLock {
public:
    // After construction the caller must ask held() before delivering, since only the waiting path
    // guarantees the lock.
    explicit OutputLock(bool may_wait)
        : mutex_(state().mutex) {
        if(may_wait) {
            mutex_.lock();
            held_ = true;
        } else {
            held_ = mutex_.try_lock();
        }
    }
    ~OutputLock() {
        // Unlocking a mutex that the failed try never took would be undefined behaviour.
        if(held_) {
            mutex_.unlock();
        }
    }
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;
    bool held() const { return held_; }

private:
    std::recursive_mutex& mutex_;
    bool held_;
};

// With the lock held. A handler may add or remove handlers from its callback (same thread, the
// lock is recursive), so the list is indexed afresh each time.
void deliver(const uint8_t* data, size_t size) {
    std::vector<VexoLogHandler>& handlers = state().handlers;
    for(size_t i = 0; i < handlers.size(); i++) {
        // A copy, because the callback may add or remove handlers and so move the vector's
        // storage; a reference would dangle while the call still uses it.
        const VexoLogHandler handler = handlers[i];
        handler.callback(data, size, handler.context);
    }
}

void deliver(const char* text, size_t size) {
    deliver(reinterpret_cast<const uint8_t*>(text), size);
}

// Formats on the stack; a longer text goes to a buffer of its own, except in interrupt context,
// which must not allocate and gets it cut.
void deliver_vformat(bool interrupt, const char* format, va_list args) {
    std::array<char, 256> text;
    va_list copy;
    // Formatting consumes a va_list, so the first pass works on a copy and leaves args intact for
    // the second pass below.
    va_copy(copy, args);
    const int length = vexo_vsnprintf(text.data(), text.size(), format, copy);
    va_end(copy);
    // An empty or failed format makes no handler call; in a log line the header and line end still
    // go out.
    if(length <= 0) {
        return;
    }
    if(static_cast<size_t>(length) < text.size() || interrupt) {
        // With 300 characters in interrupt context, min(300, 255) sends the 255 that fit before
        // the terminator. A text of 255 is sent whole; from 256 on a thread takes the path below.
        deliver(text.data(), std::min(static_cast<size_t>(length), text.size() - 1));
        return;
    }
    // One byte more than the text for the terminator, which is written but not delivered: 300
    // characters take 301 bytes and 300 are sent.
    std::string long_text(static_cast<size_t>(length) + 1, '\0');
    vexo_vsnprintf(long_text.data(), long_text.size(), format, args);
    deliver(long_text.data(), static_cast<size_t>(length));
}

__attribute__((format(printf, 2, 3))) void deliver_format(bool interrupt, const char* format, ...) {
    va_list args;
    va_start(args, format);
    deliver_vformat(interrupt, format, args);
    va_end(args);
}

bool same(const VexoLogHandler& a, const VexoLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

} // namespace

void vexo_log_init(void) {
    vexo_crash_init();
    LogState& log = state();
    std::lock_guard guard(log.mutex);
    log.level.store(VexoLogLevelInfo);
    log.handlers.clear();
}

bool vexo_log_add_handler(VexoLogHandler handler) {
    vexo_check(handler.callback != nullptr);
    LogState& log = state();
    std::lock_guard guard(log.mutex);
    // The same callback with the same context must not be listed twice, or it would get all output
    // twice. One callback with two contexts counts as two handlers.
    for(const VexoLogHandler& existing : log.handlers) {
        if(same(existing, handler)) {
            return false;
        }
    }
    log.handlers.insert(log.handlers.begin(), handler);
    return true;
}

bool vexo_log_remove_handler(VexoLogHandler handler) {
    LogState& log = state();
    std::lock_guard guard(log.mutex);
    for(auto it = log.handlers.begin(); it != log.handlers.end(); ++it) {
        if(same(*it, handler)) {
            log.handlers.erase(it);
            // Leaves at once because erase invalidates the iterator; adding refuses duplicates, so
            // no second match can follow.
            return true;
        }
    }
    return false;
}

void vexo_log_print_format(VexoLogLevel level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vexo_log_print_vformat(level, tag, format, args);
    va_end(args);
}

void vexo_log_print_vformat(VexoLogLevel level, const char* tag, const char* format, va_list args) {
    // Higher values are more verbose: at Info (4), Debug (5) is dropped and Error (2) passes.
    // Checking before the lock keeps dropped messages from waiting for it.
    if(level > vexo_log_get_level()) {
        return;
    }
    const bool interrupt = in_interrupt_context();
    // Held until the function returns, so the three deliveries below stay together as one line.
    OutputLock lock(!interrupt && kernel_scheduler_state() != KernelSchedulerNotStarted);
    if(!lock.held()) {
        return;
    }

    const LevelStyle style = style_of(level);
    // For tick 1234, level Info and tag "app" this gives "1234 ", the green colour code, "[I][app]
    // " and the colour reset.
    deliver_format(interrupt, "%lu %s[%s][%s] \033[0m", static_cast<unsigned long>(kernel_get_tick()),
        style.colour, style.letter, tag);
    deliver_vformat(interrupt, format, args);
    deliver("\r\n", 2);
}

void vexo_log_tx(const uint8_t* data, size_t size) {
    vexo_check(data != nullptr || size == 0);
    OutputLock lock(!in_interrupt_context());
    if(lock.held()) {
        deliver(data, size);
    }
}

void vexo_log_puts(const char* text) {
    vexo_check(text != nullptr);
    vexo_log_tx(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void vexo_log_putu32(uint32_t value) {
    // The largest value, 4294967295, has ten digits and needs eleven bytes with the terminator.
    char text[12];
    vexo_snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(value));
    vexo_log_puts(text);
}

void vexo_log_puthex32(uint32_t value) {
    char text[12];
    vexo_snprintf(text, sizeof(text), "%lx", static_cast<unsigned long>(value));
    vexo_log_puts(text);
}

void vexo_log_set_level(VexoLogLevel level) {
    vexo_check(level <= VexoLogLevelTrace);
    // Default is replaced before storing, so the stored level is a real threshold; a stored
    // Default (0) would drop even errors.
    state().level.store(level == VexoLogLevelDefault ? VexoLogLevelInfo : level);
}

VexoLogLevel vexo_log_get_level(void) {
    // Relaxed is enough because the level stands alone: no other data is read on the strength of
    // its value.
    return state().level.load(std::memory_order_relaxed);
}

bool vexo_log_level_to_string(VexoLogLevel level, const char** str) {
    for(const VexoLogLevelDescription& description : VEXO_LOG_LEVEL_DESCRIPTIONS) {
        if(description.level == level) {
            *str = description.str;
            return true;
        }
    }
    return false;
}

bool vexo_log_level_from_string(const char* str, VexoLogLevel* level) {
    for(const VexoLogLevelDescription& description : VEXO_LOG_LEVEL_DESCRIPTIONS) {
        if(std::strcmp(description.str, str) == 0) {
            *level = description.level;
            return true;
        }
    }
    // The caller's level is left untouched when no name matches.
    return false;
}

void vexo_log_stderr_handler(const uint8_t* data, size_t size, void* context) {
    vexo::fd_write_all(STDERR_FILENO, data, size);
}
