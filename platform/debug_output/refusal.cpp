#include "platform/debug_output/refusal.h"

#include <cstdio>

#include "platform/debug_output/debug_output.h"
#include "platform/text/utf8_cut.h"

namespace platform::debug_output {

void report_refusal(const char* what, const refusal& why, std::uint64_t size, const char* file,
                    const void* block) {
    char line[512];
    const char* check = why.check != nullptr ? why.check : "unknown";
    const auto offset = static_cast<unsigned long long>(why.offset);
    const auto bytes = static_cast<unsigned long long>(size);
    // One byte is kept back, so that the line ends with its newline even when
    // the texts are cut.
    int n = file != nullptr && file[0] != '\0'
                ? std::snprintf(line, sizeof line - 1, "%s refused: %s (byte %llu of %llu, %s)",
                                what, check, offset, bytes, file)
                : std::snprintf(
                      line, sizeof line - 1, "%s refused: %s (byte %llu of %llu, block 0x%016llx)",
                      what, check, offset, bytes,
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(block)));
    if (n < 0) {
        n = 0;
    } else if (n > static_cast<int>(sizeof line) - 2) {
        // Cut texts keep whole UTF-8 characters.
        n = static_cast<int>(text::utf8_cut(line, sizeof line - 1, sizeof line - 2));
    }
    line[n] = '\n';
    line[n + 1] = '\0';
    write(line);
}

}  // namespace platform::debug_output
