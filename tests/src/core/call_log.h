// A log of calls shared by threads, whose storage never comes from the engine
// heaps: its lines are fixed arrays in a block reserved before the heaps come
// up, so lines written under a heap selection outlive the heaps' teardown.
#pragma once

#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace testlog {

class call_log {
public:
    static constexpr std::size_t k_line = 120;
    static constexpr std::size_t k_lines = 1 << 15;

    call_log() { lines_.reserve(k_lines); }

    void add(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (lines_.size() == lines_.capacity()) {
            return;  // never grows: a full log drops lines (tests then fail on content)
        }
        std::array<char, k_line> entry{};
        std::strncpy(entry.data(), line.c_str(), k_line - 1);
        lines_.push_back(entry);
    }

    // The lines so far; the log is empty afterwards.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> out;
        for (const auto& entry : lines_) {
            out.emplace_back(entry.data());
        }
        lines_.clear();
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::array<char, k_line>> lines_;
};

}  // namespace testlog
