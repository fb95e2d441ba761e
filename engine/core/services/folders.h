// Folders, file information, temporary files and starting other programs:
// the small host services outside the handle-based file requests.
//
// Paths are UTF-8 with '/' ('\' is read as '/'). Reads find files below the
// data root whatever the case of their names; files are created and deleted
// only below the user folders (engine/file/fs_helpers.h). Results returned as
// packed strings are empty (0) on failure and are released with
// packed_string_free.
//
// Where things are on this host:
// - the local application-data folder is $XDG_DATA_HOME (else
//   ~/.local/share), the roaming one $XDG_CONFIG_HOME (else ~/.config);
// - the temporary folder is "tmp/" in the folder special_folder reports;
// - a module is named by its engine module handle (engine/core/module.h);
//   handle 0 is the program itself.
#pragma once

#include <cstddef>

#include "engine/core/handle.h"
#include "engine/core/packed_string.h"
#include "engine/core/types.h"

namespace vmk {

// A calendar time, field by field (16 bytes): day_of_week 0 = Sunday.
struct date_time {
    u16 year;
    u16 month;  // 1-12
    u16 day_of_week;
    u16 day;  // 1-31
    u16 hour;
    u16 minute;
    u16 second;
    u16 milliseconds;
};
static_assert(sizeof(date_time) == 16);

// Raw file times count 100-nanosecond intervals since 1601-01-01 00:00 UTC.
inline constexpr u64 k_file_time_unix_epoch = 116444736000000000ull;  // 1970-01-01

// Selectors of file_time and file_time_raw: the low 31 bits pick the time
// (anything above 1 picks the last write), bit 31 asks for local time.
inline constexpr u32 k_file_time_creation = 0;
inline constexpr u32 k_file_time_access = 1;
inline constexpr u32 k_file_time_write = 2;
inline constexpr u32 k_file_time_local = 0x80000000u;

// Bits of file_attributes.
inline constexpr u32 k_file_attribute_read_only = 0x01;
inline constexpr u32 k_file_attribute_hidden = 0x02;  // a name that starts with '.'
inline constexpr u32 k_file_attribute_directory = 0x10;
inline constexpr u32 k_file_attribute_archive = 0x20;  // every plain file has it

// ---- Folders ------------------------------------------------------------------

// The local application-data folder, or the roaming one when the local one
// cannot be had (without a trailing '/'). With the low byte of `create` set,
// a missing folder is created. `window` is unused here. The buffer form
// writes into k_path_max (260) bytes and returns false ("" written) when
// neither folder exists or fits.
packed_string special_folder(void* window, u32 create);
bool special_folder(char* buffer_260, void* window, u32 create);

// The roaming application-data folder (without a trailing '/'), not created;
// false ("" written) when it cannot be named in k_path_max (260) bytes.
bool roaming_folder(char* buffer_260);

// The process's current folder (259 characters at most, else empty).
packed_string current_folder();

// The folder of the module's file, without a trailing '/'; "" when its name
// cannot be read. Writes at most k_path_max (260) bytes.
void module_folder(char* buffer_260, handle module);

// ---- File information -----------------------------------------------------------

// The k_file_attribute_* bits of the file or folder at `path`; with '*' or '?'
// in its last name, of the first entry of that folder the pattern matches
// (ignoring case). 0 when there is none.
u32 file_attributes(const char* path);

// A time of the file (see the selectors), which must open for reading: k_ok,
// or k_fail (out untouched) when it cannot be opened or its times read. The
// creation time is the file system's birth time where it keeps one, else the
// last write.
result file_time(date_time* out, const char* path, u32 selector);
result file_time_raw(u64* out, const char* path, u32 selector);

// The conversions under them.
u64 file_time_from_unix_ns(s64 unix_ns);
date_time date_time_from_file_time(u64 file_time);

// The CRC-32C of the file's content as a buffer load with SLLZ decoding gives
// it (engine/file/buffer.h: so an SLLZ block is checksummed after decoding);
// 0 when the file cannot be loaded (missing, unreadable, a corrupt SLLZ
// block). Needs the file layer started.
u32 file_crc32c(const char* path);

// ---- Module versions -------------------------------------------------------------

// Copies the module's version string (the FileVersion, or the value of
// `sub_block`) into `out` (at most size - 1 characters and a NUL): k_ok or
// k_fail. Program files on this host carry no version resource, so every
// call answers k_fail ("" written when size allows).
result module_version_string(handle module, char* out, u32 size, const char* sub_block);

// The module's FileVersion packed by module_version_pack; 0 when it has none.
u32 module_version(handle module);

// Splits a version text at ' ' and '.' into at most four decimal numbers,
// keeps the low 8 bits of each and packs them first << 24 | second << 16 |
// third << 8 | fourth (missing numbers are 0): "1.2.3.4" is 0x01020304 and
// "300.1" is 0x2C010000. 0 for a null or empty text.
u32 module_version_pack(const char* text);

// ---- Shortcuts -------------------------------------------------------------------

// Shell shortcuts have no counterpart here: the string form returns an empty
// string, the buffer form copies the shortcut path itself into the 260-byte
// buffer (cut to fit) and returns k_fail.
packed_string shortcut_resolve(void* window, const char* shortcut);
result shortcut_resolve(char* buffer_260, void* window, const char* shortcut);

// ---- Starting programs -------------------------------------------------------------

// Opens `file`: a program (an executable file, or a name without '/' found
// through PATH) is started with `parameters` split into its arguments (see
// shell_split_parameters; null is none); a document, folder or address
// ("scheme:...") is handed to the desktop's opener. Nothing passes through a
// command interpreter. With `wait`, returns only once the started program has
// ended (checked every 100 ms). k_ok, or k_fail when nothing could be started.
result shell_open(const char* file, const char* parameters, bool wait);

// Splits a parameter text into arguments by the rules of a Windows command
// line: blanks (space, tab) separate arguments outside double quotes; 2n
// backslashes before a '"' give n backslashes and the quote opens or closes a
// quoted run, 2n+1 give n backslashes and a literal '"'; other backslashes are
// literal; "" inside a quoted run is a literal '"'. Writes the arguments one
// after another, each ended by a NUL, into `out`; returns their count, or -1
// when they do not fit `size` bytes. strlen(text) + 1 bytes always suffice.
s32 shell_split_parameters(const char* text, char* out, std::size_t size);

// ---- Temporary files ----------------------------------------------------------------

// The temporary folder, with a trailing '/' (created with `create`); false
// when it cannot be had or is 260 characters or longer.
bool temp_folder(char* out, std::size_t size, bool create);

// Deletes every file of the temporary folder whose name matches
// "<prefix>*.tmp" (ignoring case); folders that match are left alone. Returns
// the number of files deleted.
u32 temp_files_delete(const char* prefix);

// Creates a new, empty file "<temporary folder><prefix><8 hex digits>.tmp"
// that did not exist before (never an existing file or a symbolic link) and
// writes its path into `out` (k_path_max bytes): k_ok, or k_fail when the
// folder is 260 characters or longer, the prefix holds a separator, or no
// name can be made.
result temp_file_name(char* out_260, const char* prefix);

}  // namespace vmk
