// Debug output and formatted writes to plain files.
//
// Debug prints go to the host's debug output (platform/debug_output: standard
// error unless a sink is installed). The system context's debug switch turns
// them all off (0) or on; a thread whose output flags have bit 0 set formats
// but outputs nothing. Every print returns 0 without formatting while the
// switch is 0, else the length formatted.
//
// The host's debug output reads UTF-8: UTF-8 and UTF-16 prints reach it as
// UTF-8, cut at a whole character; 8-bit prints pass their bytes unchanged.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "engine/core/services/folders.h"
#include "engine/core/types.h"

namespace vmk {

struct fs_file;

inline constexpr u32 k_debug_output_muted = 0x1;  // thread output flag

// Sets the debug switch in the system context.
void debug_enable(u32 on);
// Replaces the calling thread's output flags; returns the old ones.
u32 debug_thread_flags(u32 flags);

// 8-bit text formatted into 1,024 bytes (1,023 and a NUL).
int debug_print(const char* format, ...);
int debug_vprint(const char* format, std::va_list args);

// UTF-8 text formatted into 3,072 bytes and output cut to 1,023 bytes; returns
// the length output.
int debug_print_utf8(const char* format, ...);
int debug_vprint_utf8(const char* format, std::va_list args);

// The same, formatted with the UTF-8-aware formatter (Shift-JIS format and
// "%s" texts are converted first).
int debug_print_utf8_args(const char* format, ...);
int debug_vprint_utf8_args(const char* format, std::va_list args);

// UTF-16 text formatted into 2,048 units; returns the units formatted.
int debug_wprint(const char16_t* format, ...);
int debug_vwprint(const char16_t* format, std::va_list args);

// Formats 8-bit text into 4,096 bytes (4,095 and a NUL) and writes the
// formatted bytes, and no more, to the file. Returns the bytes written, or -1
// for a null file or a failed write.
int file_printf(fs_file* file, const char* format, ...);
int file_vprintf(fs_file* file, const char* format, std::va_list args);

// Formats UTF-16 text into 8,192 bytes (4,095 units and a NUL) and writes the
// formatted units (little-endian, no byte-order mark). Returns the units
// written, or -1.
int file_wprintf(fs_file* file, const char16_t* format, ...);
int file_vwprintf(fs_file* file, const char16_t* format, std::va_list args);

// A file time as a date-time record: file_time with selector kind + 1 (so
// kind 0 is the last access, 1 the last write; bit 31 asks for local time).
// A failure is passed back and the record left untouched.
result file_date(date_time* out, const char* path, u32 kind);
// The raw form: file_time_raw with selector (kind & 0x7FFFFFFF) + 1.
result file_date_raw(u64* out, const char* path, u32 kind);

// Fixed-size forms, for callers with buffers of known size. Conversions
// return the units written; formatting returns the length formatted.
std::size_t utf16_to_utf8_fixed(char (&out)[1025], const char16_t* text);
std::size_t utf8_to_sjis_fixed(char (&out)[1024], const char* text);
int str_printf_fixed(char (&out)[1024], const char* format, ...);
int str_printf_fixed(char (&out)[3072], const char* format, ...);
int wstr_printf_fixed(char16_t (&out)[2048], const char16_t* format, ...);
int str_printf_utf8_fixed(char (&out)[3072], const char* format, ...);

}  // namespace vmk
