// Captures the debug output (platform/debug_output) while it lives, for tests
// that check what a component wrote there.
//
// The sink is process-wide: one capture at a time, and lines other threads
// write meanwhile are captured too. The standard-error sink is restored when
// the capture ends.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/debug_output/debug_output.h"

namespace testing_support {

class debug_capture {
public:
    debug_capture() { platform::debug_output::set_sink(&debug_capture::capture, this); }
    ~debug_capture() { platform::debug_output::set_sink(nullptr, nullptr); }
    debug_capture(const debug_capture&) = delete;
    debug_capture& operator=(const debug_capture&) = delete;

    // Every text written, in order.
    std::vector<std::string> texts() {
        std::lock_guard<std::mutex> hold(mutex_);
        return texts_;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(mutex_);
        texts_.clear();
    }

private:
    static void capture(const char* text, void* user) {
        auto* self = static_cast<debug_capture*>(user);
        std::lock_guard<std::mutex> hold(self->mutex_);
        self->texts_.emplace_back(text);
    }

    std::mutex mutex_;
    std::vector<std::string> texts_;
};

}  // namespace testing_support
