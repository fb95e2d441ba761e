// The baseline the text parsers are measured against: a plain split of a text
// into its non-empty lines (CR and LF both end a line), views into the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vmk::bench {

inline void split_lines(const std::string& text, std::vector<std::string_view>& lines) {
    lines.clear();
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end != pos) {
            lines.emplace_back(text.data() + pos, end - pos);
        }
        pos = end + 1;
    }
}

}  // namespace vmk::bench
