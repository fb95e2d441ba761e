// Engine paths: narrow UTF-8 text with '/' separators, held in 260-byte
// buffers (259 characters and the terminator) unless a caller passes another
// size. Every operation here writes within the size it is given: a result that
// does not fit is cut, never overrun. '\' is read as '/' throughout.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "engine/core/packed_string.h"
#include "engine/core/types.h"

namespace vmk {

inline constexpr std::size_t k_path_max = 260;

// Parts of vmk::path_part (the low four bits of the flags word).
inline constexpr u32 k_path_part_stem = 0;          // file name cut at its first '.'
inline constexpr u32 k_path_part_extension = 1;     // after the last '.', without it
inline constexpr u32 k_path_part_name = 2;          // file name with its extension
inline constexpr u32 k_path_part_folder = 3;        // up to and including the last separator
inline constexpr u32 k_path_part_no_extension = 4;  // the path cut at its last '.'
inline constexpr u32 k_path_part_mode_mask = 0xF;
// Case flags: lower-case (bytes of 0x80 and above start a two-byte character
// whose second byte is left alone), or else upper-case (ASCII letters only).
inline constexpr u32 k_path_part_lower = 0x80000000u;
inline constexpr u32 k_path_part_upper = 0x40000000u;

// The start-up directory that paths beginning with '.' are taken relative to
// and that path_format builds data paths under: captured when the file layer
// starts, the data root when one is set (engine/file/fs_helpers.h), else the
// process's current directory, with '/' separators. Set once at start-up,
// before any path is normalised; a longer directory is cut at 259 characters.
void path_set_startup_dir(const char* dir);
// The directory ("" until set); its length in *length when that is not null.
const char* path_startup_dir(std::size_t* length);

// Normalises `input` into `output` (at most size - 1 characters and a NUL;
// nothing when size is 0); output and input may be the same buffer. A path
// beginning with '.' is joined to the start-up directory; '\' becomes '/';
// doubled separators are reduced (a leading "//" survives); "/./" becomes "/";
// each "/../" folds away the component before it. Returns output.
char* path_normalize(char* output, std::size_t size, const char* input);
// The fixed-size forms: into a 260-byte buffer.
char* path_normalize(char (&output)[k_path_max], const char* input);
char* path_normalize_fixed(char* output_260, const char* input);
// Normalises `path` into `out` (`size` bytes) whole or not at all: false for
// null, for input of 4,096 bytes or more, and for a normal form that does not
// fit (a cut path could name another file).
bool path_normalize_bounded(char* out, std::size_t size, const char* path);

// Copies one part of `path` (see k_path_part_*; modes 5-15 give "") with the
// case flag applied: at most size - 1 characters and a NUL, nothing when size
// is 0. Separators are '/', '\' and ':'. A path longer than 259 characters is
// read as its first 259.
void path_part(char* output, std::size_t size, const char* path, u32 flags);
// The same part as a packed string (release with packed_string_free).
packed_string path_part_string(const char* path, u32 flags);

// Builds a path under the start-up directory: "<dir>/<formatted text>", the
// formatted text lower-cased with the two-byte rule of k_path_part_lower (the
// directory keeps its case: it names a folder on a case-sensitive disk), '\'
// made '/', and cut at size - 1 characters. When the directory alone does not
// leave room, the result is the directory cut to size - 1 characters. Returns
// output.
char* path_vformat(char* output, std::size_t size, const char* format, std::va_list args);
char* path_vformat(char (&output)[k_path_max], const char* format, std::va_list args);
char* path_format(char* output, std::size_t size, const char* format, ...);
// The same, formatted into a 260-byte buffer and returned as a packed string.
packed_string path_vformat_string(const char* format, std::va_list args);
packed_string path_format_string(const char* format, ...);

// Replaces '\' by '/' in place; returns 0.
int path_to_slashes(char* path);

// Converts a UTF-16 path to UTF-8 into a 260-byte buffer (cut at a whole
// character), with '\' made '/'. Returns output.
char* path_from_wide(char* output_260, const char16_t* path);

}  // namespace vmk
