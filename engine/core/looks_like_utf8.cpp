#include "engine/core/looks_like_utf8.h"

namespace str {

namespace {
inline bool is_trail(unsigned char b) { return b >= 0x80 && b <= 0xBF; }
}  // namespace

bool looks_like_utf8(const char* text) {
    if (text == nullptr) {
        return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (;;) {
        const unsigned char b = *p;
        if (b == 0 || (b >= 0xF0 && b <= 0xFD)) {
            return true;
        }
        if (b >= 0x80 && b <= 0x9F) {
            return false;
        }
        if (b >= 0xE0 && b <= 0xEF) {
            // The second byte is read only when the first is a trail byte, so
            // the scan never runs past the terminator.
            return is_trail(p[1]) && is_trail(p[2]);
        }
        if (b >= 0xC2 && b <= 0xDF) {
            if (!is_trail(p[1])) {
                return false;
            }
            // The pair is judged by the text after it. When that says no, the
            // scan would go on at the trail byte: 80-9F says no at once, and
            // A0-BF is skipped, which leads back to the same text after the
            // pair. Either way the answer is the one of the rest, so the pair
            // is simply stepped over (no recursion on long inputs).
            p += 2;
            continue;
        }
        ++p;  // 01-7F, A0-C1, FE, FF
    }
}

}  // namespace str
