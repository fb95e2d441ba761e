#include "engine/file/archive_lookup.h"

#include <cstring>

#include "engine/file/mount_tree.h"
#include "engine/file/path.h"

namespace vmk {

s32 archive_lookup(handle* out_archive, u32* out_entry, const char* path) {
    if (out_archive != nullptr) {
        *out_archive = 0;
    }
    if (out_entry != nullptr) {
        *out_entry = 0;
    }
    if (path == nullptr) {
        return k_mount_not_covered;
    }
    // Room for one character more than a path may have: a longer normal form
    // is recognised and refused rather than cut into another path.
    char normal[k_path_max + 1];
    path_normalize(normal, sizeof normal, path);
    if (std::strlen(normal) >= k_path_max) {
        return k_mount_not_covered;
    }
    return mount_find_file(normal, out_archive, out_entry);
}

}  // namespace vmk
