/*
 * Keeps log output in memory so that tests can search it. The constructor sets up the log and
 * registers a static callback with this object as context; the callback appends under the mutex
 * that text() and clear() also take. Copying is deleted because the log holds the object's
 * address.
 */
#pragma once

// Collects the text of every log line while it lives, at trace level.

#include <core/log.h>

#include <mutex>
#include <string>

class LogCapture {
public:
    LogCapture() {
        vexo_log_init();
        vexo_log_set_level(VexoLogLevelTrace);
        vexo_log_add_handler({callback, this});
    }
    ~LogCapture() { vexo_log_init(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() {
        std::lock_guard guard(mutex_);
        return text_;
    }
    bool contains(const std::string& needle) { return text().find(needle) != std::string::npos; }
    void clear() {
        std::lock_guard guard(mutex_);
        text_.clear();
    }

private:
    static void callback(const uint8_t* data, size_t size, void* context) {
        auto* self = static_cast<LogCapture*>(context);
        std::lock_guard guard(self->mutex_);
        self->text_.append(reinterpret_cast<const char*>(data), size);
    }

    std::mutex mutex_;
    std::string text_;
};
