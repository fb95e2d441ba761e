// The file calls of the shell over UTF-8 paths: existence and attribute
// tests, deletes, copies, folders, plain files, directory searches, full path
// names, temporary file names, and the bounded formatter that data paths are
// built with.
//
// Paths are UTF-8; '\' is read as '/'. A path may hold at most 1039 bytes
// that make at most 1039 UTF-16 units: a longer one is refused (the call
// fails as it does for a missing file) rather than cut, so a call never acts
// on a shorter path than the one it was given. Files are created, written and
// deleted only below the user folders (engine/file/fs_helpers.h).
//
// Each call reports failure as the Windows call of the same name does:
// false, 0, the invalid handle or k_invalid_file_attributes. Nothing is logged.
#pragma once

#include <cstddef>

#include "engine/core/types.h"

namespace vmk {
struct fs_file;
}

namespace pc {

// Bytes of the conversion buffer: a path holds at most k_path_buffer - 1.
inline constexpr std::size_t k_path_buffer = 1040;
// Bytes of a formatted data path, with its NUL.
inline constexpr std::size_t k_data_path_max = 260;

inline constexpr vmk::u32 k_invalid_file_attributes = 0xFFFFFFFFu;
inline constexpr vmk::u32 k_file_attribute_read_only = 0x01;
inline constexpr vmk::u32 k_file_attribute_hidden = 0x02;  // a name that starts with '.'
inline constexpr vmk::u32 k_file_attribute_directory = 0x10;
inline constexpr vmk::u32 k_file_attribute_archive = 0x20;  // every plain file has it

// A file time split in two 32-bit halves (100 ns since 1601-01-01 UTC), so
// that the record below keeps the narrow find record's layout.
struct FileTime {
    vmk::u32 low = 0;
    vmk::u32 high = 0;
};

// One entry of a directory search (320 bytes).
struct FindData {
    vmk::u32 attributes = 0;
    FileTime creation_time;
    FileTime last_access_time;
    FileTime last_write_time;
    vmk::u32 size_high = 0;
    vmk::u32 size_low = 0;
    vmk::u32 reserved0 = 0;
    vmk::u32 reserved1 = 0;
    char file_name[260] = {};           // UTF-8, cut at a character boundary to fit
    char alternate_file_name[14] = {};  // short names do not exist here: always ""
};
static_assert(sizeof(FindData) == 320);

// An open directory search; null is the invalid handle.
struct FindState;
using FindHandle = FindState*;

// True when the path names an existing file or folder.
bool file_exists(const char* path);
// The k_file_attribute_* bits of the file or folder, or k_invalid_file_attributes.
vmk::u32 get_file_attributes(const char* path);
// Deletes the file when it exists; nothing otherwise.
void remove_file_if_exists(const char* path);
bool delete_file(const char* path);
// Copies a file; with `fail_if_exists` an existing destination is left alone
// and the call fails.
bool copy_file(const char* source, const char* destination, bool fail_if_exists);
// Creates one folder level (the folder above must exist). The security
// attributes have no meaning here and are ignored.
bool create_directory(const char* path, const void* security_attributes);
// Removes an empty folder.
bool remove_directory(const char* path);
// Opens or creates a plain file with the Windows access bits and creation rule
// (vmk::k_fs_access_*, vmk::k_fs_create_* ...); share mode, security
// attributes, flags and template are ignored. Null on failure; close with
// vmk::fs_file_close.
vmk::fs_file* create_file(const char* path, vmk::u32 access, vmk::u32 share_mode,
                          const void* security_attributes, vmk::u32 creation_disposition,
                          vmk::u32 flags_and_attributes, void* template_file);

// Starts a search for `pattern` ("folder/name" where the name may hold '*'
// and '?', matched ignoring case; "*.*" matches every name). On success fills
// `out` with the first entry and returns the handle, which find_close frees;
// null when the folder cannot be read or nothing matches.
FindHandle find_first_file(const char* pattern, FindData* out);
// The next matching entry: nonzero and `out` filled, or 0 at the end.
int find_next_file(FindHandle handle, FindData* out);
// Ends a search; a null handle is ignored.
bool find_close(FindHandle handle);

// Writes the absolute form of `path` into `buffer` (`size` bytes) and returns
// its length without the NUL. When it does not fit, `buffer` is left alone and
// the size needed (with the NUL) is returned; 0 on failure. With `file_part`,
// it is set to the file name inside `buffer` (null when the path ends in '/').
vmk::u32 get_full_path_name(const char* path, vmk::u32 size, char* buffer, char** file_part);

// Makes "<folder>/<first three characters of prefix><hex number>.tmp" in
// `out` (k_path_buffer bytes). A `unique` of 0 picks a number whose file does
// not exist yet and creates that file empty; any other number only forms the
// name. Returns the number used, 0 on failure.
vmk::u32 get_temp_file_name(const char* folder, const char* prefix, vmk::u32 unique, char* out);
// The temporary folder with a trailing '/': its length; when it does not fit
// `size` bytes the size needed (with the NUL); 0 when there is none.
vmk::u32 get_temp_path(vmk::u32 size, char* buffer);

// Formats into `buffer` with the engine's bounded formatter: at most
// k_data_path_max - 1 characters and a NUL. Returns `buffer`.
char* path_printf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace pc
