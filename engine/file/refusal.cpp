#include "engine/file/refusal.h"

#include "engine/core/format.h"
#include "platform/debug_output/debug_output.h"

namespace vmk {

void report_refusal(const char* what, const refusal& why, u64 size, const char* file,
                    const void* block) {
    char line[512];
    const char* check = why.check != nullptr ? why.check : "unknown";
    // One byte is kept back, so that the line ends with its newline even when
    // the texts are cut.
    const int n =
        file != nullptr && file[0] != '\0'
            ? str_nprintf(line, sizeof line - 1, "%s refused: %s (byte %llu of %llu, %s)", what,
                          check, why.offset, size, file)
            : str_nprintf(line, sizeof line - 1, "%s refused: %s (byte %llu of %llu, block %#p)",
                          what, check, why.offset, size, block);
    line[n] = '\n';
    line[n + 1] = '\0';
    platform::debug_output::write(line);
}

}  // namespace vmk
