// File-system helpers over the host's files: folders, copies, moves,
// deletes, full path names and plain files that are not engine file objects
// (the plain file reader and the log writer use those).
//
// Paths are UTF-8 ('\' is read as '/'); each path helper also takes UTF-16.
//
// Where files may be read and written:
// - The data root (by default the start-up folder, else the current folder;
//   the program sets it to the executable's folder):
//   a file below it is found whatever the case of the names on its path. The
//   exact path is tried first; nothing is remembered between lookups.
// - The user folders (by default $XDG_CONFIG_HOME and $XDG_DATA_HOME, or
//   ~/.config and ~/.local/share, as they are when the file layer starts or,
//   before that, at first use): files are created, written, moved and
//   deleted only below them. A path with a ".." component, or one that leaves
//   the folder through a symbolic link, is refused. A user folder itself may
//   be created but not removed.
#pragma once

#include <cstddef>

#include "engine/core/types.h"

namespace vmk {

inline constexpr std::size_t k_fs_path_max = 4096;  // bytes, with the NUL
inline constexpr u32 k_fs_max_user_folders = 8;

// Sets the data root (null or "": back to the default); false when the path
// does not fit. Relative roots are taken from the current folder. A root set
// before the file layer starts is also its start-up folder (engine/file/path.h).
bool fs_set_data_root(const char* path);
// The data root set by fs_set_data_root (absolute); false, and "" when `size`
// allows, while none is set or when it does not fit.
bool fs_get_data_root(char* out, std::size_t size);
// Replaces the user folders (count 0: back to the defaults); false, and no
// change, for more than k_fs_max_user_folders or a path that does not fit.
bool fs_set_user_folders(const char* const* folders, u32 count);
// Takes the default user folders from the environment again (folders set by
// fs_set_user_folders stay). The file layer calls it at each start.
void fs_refresh_user_folders();

// True when a file may be created or deleted at `path`.
bool fs_path_writable(const char* path);
// The path to open for reading `path`: the exact path when it exists, else,
// below the data root, the file whose names differ only in case. False when
// there is none (or it does not fit).
bool fs_resolve_read_path(const char* path, char* out, std::size_t size);

// Creates the folder and every missing folder above it; true when it exists
// afterwards (also when it existed before).
bool fs_create_directories(const char* path);
bool fs_create_directories(const char16_t* path);
// Removes an empty folder.
bool fs_remove_directory(const char* path);
bool fs_remove_directory(const char16_t* path);
// Copies a file; an existing destination is replaced only when `overwrite`.
bool fs_copy_file(const char* source, const char* destination, bool overwrite);
bool fs_copy_file(const char16_t* source, const char16_t* destination, bool overwrite);
// Moves a file (copying across devices); an existing destination is replaced
// only when `replace`.
bool fs_move_file(const char* source, const char* destination, bool replace);
bool fs_move_file(const char16_t* source, const char16_t* destination, bool replace);
bool fs_delete_file(const char* path);
bool fs_delete_file(const char16_t* path);
// True when the path names a file or a folder.
bool fs_exists(const char* path);
bool fs_exists(const char16_t* path);
// The absolute form of `path` ('.' and ".." folded, from the current
// folder); the length written, 0 when it does not fit. The file need not exist.
std::size_t fs_full_path(const char* path, char* out, std::size_t size);
std::size_t fs_full_path(const char16_t* path, char16_t* out, std::size_t size);

// Plain files.
struct fs_file;

// Access bits and creation rules of fs_file_open's full form (the values of
// the Windows calls, which callers pass unchanged). Sharing has no meaning here.
inline constexpr u32 k_fs_access_read = 0x80000000u;
inline constexpr u32 k_fs_access_write = 0x40000000u;
inline constexpr u32 k_fs_create_new = 1;
inline constexpr u32 k_fs_create_always = 2;
inline constexpr u32 k_fs_open_existing = 3;
inline constexpr u32 k_fs_open_always = 4;
inline constexpr u32 k_fs_truncate_existing = 5;

inline constexpr u32 k_fs_seek_begin = 0;
inline constexpr u32 k_fs_seek_current = 1;
inline constexpr u32 k_fs_seek_end = 2;

// Opens an existing file for reading; null on failure.
fs_file* fs_file_open(const char* path);
fs_file* fs_file_open(const char16_t* path);
// Opens with the given access and creation rule; writing needs a writable path.
fs_file* fs_file_open(const char* path, u32 access, u32 share, u32 creation);
// Creates or truncates a file for writing; null on failure.
fs_file* fs_file_create(const char* path);
fs_file* fs_file_create(const char16_t* path);
// Closes and frees: k_ok, or k_fail for null or when the system reports an error.
result fs_file_close(fs_file* file);
// Bytes moved at the file's pointer, 0 for a count of 0, -1 for null or on failure.
s64 fs_file_read(fs_file* file, void* buffer, u32 count);
s64 fs_file_write(fs_file* file, const void* buffer, u32 count);
// Moves the file's pointer from k_fs_seek_*; the new position or -1.
s64 fs_file_seek(fs_file* file, s64 distance, u32 origin);
s64 fs_file_seek_end(fs_file* file, s64 distance);
s64 fs_file_size(fs_file* file);
bool fs_file_flush(fs_file* file);
inline bool fs_file_exists(const char* path) { return fs_exists(path); }

}  // namespace vmk
