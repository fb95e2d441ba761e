#include "engine/core/services/debug_output.h"

#include <atomic>

#include "engine/core/format.h"
#include "engine/core/system.h"
#include "engine/core/text_convert.h"
#include "engine/core/thread_record.h"
#include "engine/file/fs_helpers.h"
#include "platform/debug_output/debug_output.h"
#include "platform/text/utf8_cut.h"

namespace vmk {
namespace {

constexpr std::size_t k_print_bytes = 1024;
constexpr std::size_t k_print_utf8_bytes = 3072;
constexpr std::size_t k_wprint_units = 2048;
constexpr std::size_t k_file_print_bytes = 4096;
constexpr std::size_t k_file_wprint_units = 4096;

bool switched_on() {
    return std::atomic_ref<u32>(context().debug_output_switch).load(std::memory_order_relaxed) != 0;
}

bool muted() { return (this_thread().output_flags & k_debug_output_muted) != 0; }

// The UTF-8 print of an already formatted text of `length` bytes.
int output_utf8(char* text, std::size_t length) {
    const std::size_t kept = platform::text::utf8_cut(text, length, k_print_bytes - 1);
    text[kept] = '\0';
    if (!muted()) {
        platform::debug_output::write(text);
    }
    return static_cast<int>(kept);
}

}  // namespace

void debug_enable(u32 on) {
    std::atomic_ref<u32>(context().debug_output_switch).store(on, std::memory_order_relaxed);
}

u32 debug_thread_flags(u32 flags) {
    thread_record& record = this_thread();
    const u32 old = record.output_flags;
    record.output_flags = flags;
    return old;
}

int debug_vprint(const char* format, std::va_list args) {
    if (!switched_on()) {
        return 0;
    }
    char text[k_print_bytes];
    const int length = str_vnprintf(text, sizeof(text), format, args);
    if (!muted()) {
        platform::debug_output::write(text);
    }
    return length;
}

int debug_print(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int length = debug_vprint(format, args);
    va_end(args);
    return length;
}

int debug_vprint_utf8(const char* format, std::va_list args) {
    if (!switched_on()) {
        return 0;
    }
    char text[k_print_utf8_bytes];
    const int length = str_vnprintf(text, sizeof(text), format, args);
    return output_utf8(text, static_cast<std::size_t>(length));
}

int debug_print_utf8(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int length = debug_vprint_utf8(format, args);
    va_end(args);
    return length;
}

int debug_vprint_utf8_args(const char* format, std::va_list args) {
    if (!switched_on()) {
        return 0;
    }
    char text[k_print_utf8_bytes];
    str_vnprintf_utf8(text, sizeof(text), format, args);
    return debug_print_utf8("%s", text);
}

int debug_print_utf8_args(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int length = debug_vprint_utf8_args(format, args);
    va_end(args);
    return length;
}

int debug_vwprint(const char16_t* format, std::va_list args) {
    if (!switched_on()) {
        return 0;
    }
    char16_t text[k_wprint_units];
    const int length = wstr_vnprintf(text, k_wprint_units, format, args);
    if (!muted()) {
        // Each unit is at most three UTF-8 bytes (a pair is four for two).
        char narrow[k_wprint_units * 3];
        utf16_to_utf8(narrow, sizeof(narrow), text);
        platform::debug_output::write(narrow);
    }
    return length;
}

int debug_wprint(const char16_t* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int length = debug_vwprint(format, args);
    va_end(args);
    return length;
}

int file_vprintf(fs_file* file, const char* format, std::va_list args) {
    if (file == nullptr) {
        return -1;
    }
    char text[k_file_print_bytes];
    const int length = str_vnprintf(text, sizeof(text), format, args);
    if (length <= 0) {
        return 0;
    }
    const s64 written = fs_file_write(file, text, static_cast<u32>(length));
    return written < 0 ? -1 : static_cast<int>(written);
}

int file_printf(fs_file* file, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int length = file_vprintf(file, format, args);
    va_end(args);
    return length;
}

int file_vwprintf(fs_file* file, const char16_t* format, std::va_list args) {
    if (file == nullptr) {
        return -1;
    }
    char16_t text[k_file_wprint_units];
    const int length = wstr_vnprintf(text, k_file_wprint_units, format, args);
    if (length <= 0) {
        return 0;
    }
    const s64 written =
        fs_file_write(file, text, static_cast<u32>(length) * static_cast<u32>(sizeof(char16_t)));
    return written < 0 ? -1 : static_cast<int>(written / 2);
}

int file_wprintf(fs_file* file, const char16_t* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int length = file_vwprintf(file, format, args);
    va_end(args);
    return length;
}

result file_date(date_time* out, const char* path, u32 kind) {
    date_time record{};
    const result r = file_time(&record, path, kind + 1);
    if (r < 0) {
        return r;
    }
    if (out != nullptr) {
        *out = record;
    }
    return r;
}

result file_date_raw(u64* out, const char* path, u32 kind) {
    return file_time_raw(out, path, (kind & 0x7FFFFFFFu) + 1);
}

std::size_t utf16_to_utf8_fixed(char (&out)[1025], const char16_t* text) {
    return utf16_to_utf8(out, sizeof(out), text);
}

std::size_t utf8_to_sjis_fixed(char (&out)[1024], const char* text) {
    return utf8_to_sjis(out, sizeof(out), text);
}

int str_printf_fixed(char (&out)[1024], const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int length = str_vnprintf(out, sizeof(out), format, args);
    va_end(args);
    return length;
}

int str_printf_fixed(char (&out)[3072], const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int length = str_vnprintf(out, sizeof(out), format, args);
    va_end(args);
    return length;
}

int wstr_printf_fixed(char16_t (&out)[2048], const char16_t* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int length = wstr_vnprintf(out, 2048, format, args);
    va_end(args);
    return length;
}

int str_printf_utf8_fixed(char (&out)[3072], const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int length = str_vnprintf_utf8(out, sizeof(out), format, args);
    va_end(args);
    return length;
}

}  // namespace vmk
