// Opening host files under the file layer's rules (fs_helpers.h): reads find
// names below the data root whatever their case; writes go only below the
// user folders. Used by the engine's file access and the plain-file helpers.
#pragma once

#include <cstddef>

#include "engine/core/types.h"
#include "platform/files/files.h"

namespace vmk {

// Opens `path` for reading: the exact path first, then (below the data root)
// the file whose names differ only in case. k_invalid on failure.
platform::files::file fs_host_open_read(const char* path);

// Opens `path` for writing (and reading when `also_read`) with `how`, when the
// path is writable; a symbolic link as the last name is refused. k_invalid on
// failure (error::access_denied when the path is not writable).
platform::files::file fs_host_open_write(const char* path, platform::files::creation how,
                                         bool also_read);

// The absolute form of `path` when a file may be created or deleted there.
bool fs_write_path(const char* path, char* out, std::size_t size);

}  // namespace vmk
