// Temporary files: the temporary folder, unique new files in it, and the
// deletion of the files one prefix made.
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>

#include "engine/core/format.h"
#include "engine/core/services/folders.h"
#include "engine/core/str.h"
#include "engine/core/text_convert.h"
#include "engine/file/fs_helpers.h"
#include "engine/file/path.h"
#include "platform/files/files.h"

namespace vmk {
namespace {

namespace pf = platform::files;

constexpr char k_temp_subfolder[] = "/tmp/";
constexpr u32 k_name_attempts = 1024;

bool has_separator(const char* text) {
    return std::strchr(text, '/') != nullptr || std::strchr(text, '\\') != nullptr;
}

// A number for the next name: random from the start, then stepping, so that
// names are hard to guess and two processes rarely meet.
u32 next_unique() {
    static std::atomic<u64> state{0};
    u64 current = state.load(std::memory_order_relaxed);
    if (current == 0) {
        u64 seed = 0;
        try {
            std::random_device device;
            seed = static_cast<u64>(device()) << 32 | device();
        } catch (...) {
            // No entropy source: the clock and an address still differ per run.
            seed = static_cast<u64>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   reinterpret_cast<std::uintptr_t>(&state);
        }
        state.compare_exchange_strong(current, seed | 1u, std::memory_order_relaxed);
    }
    // A 64-bit linear congruential step; the high half is the number.
    u64 value = state.load(std::memory_order_relaxed);
    u64 next;
    do {
        next = value * 6364136223846793005ull + 1442695040888963407ull;
    } while (!state.compare_exchange_weak(value, next, std::memory_order_relaxed));
    return static_cast<u32>(next >> 32);
}

}  // namespace

bool temp_folder(char* out, std::size_t size, bool create) {
    char base[k_path_max];
    if (out == nullptr || !special_folder(base, nullptr, create ? 1u : 0u)) {
        return false;
    }
    char folder[k_path_max + sizeof(k_temp_subfolder)];
    const std::size_t base_length = std::strlen(base);
    const std::size_t skip = base_length > 0 && base[base_length - 1] == '/' ? 1 : 0;
    std::memcpy(folder, base, base_length);
    std::memcpy(folder + base_length, k_temp_subfolder + skip, sizeof(k_temp_subfolder) - skip);
    const std::size_t length = std::strlen(folder);
    if (length >= k_path_max || length + 1 > size) {
        return false;
    }
    if (create && !fs_create_directories(folder)) {
        return false;
    }
    std::memcpy(out, folder, length + 1);
    return true;
}

u32 temp_files_delete(const char* prefix) {
    if (prefix == nullptr) {
        prefix = "";
    }
    char folder[k_path_max];
    if (!temp_folder(folder, sizeof(folder), false)) {
        return 0;
    }
    // The names a "<folder><prefix>*.tmp" search finds: the prefix's own
    // wildcards count, and a name never holds a separator.
    char pattern[k_path_max];
    if (std::strlen(prefix) + 6 > sizeof(pattern)) {
        return 0;
    }
    str_nprintf(pattern, sizeof(pattern), "%s*.tmp", prefix);
    pf::directory* listing = pf::directory_open(folder);
    if (listing == nullptr) {
        return 0;
    }
    u32 deleted = 0;
    bool is_directory = false;
    while (const char* name = pf::directory_next(listing, &is_directory)) {
        if (is_directory || str_wildcard_compare(name, pattern) != 0) {
            continue;
        }
        char path[k_path_max * 2];
        if (std::strlen(folder) + std::strlen(name) + 1 > sizeof(path)) {
            continue;
        }
        str_nprintf(path, sizeof(path), "%s%s", folder, name);
        // Only plain files: a folder (or a link to one) stays where it is.
        pf::info info;
        if (pf::stat(path, &info) && info.is_directory) {
            continue;
        }
        if (fs_delete_file(path)) {
            ++deleted;
        }
    }
    pf::directory_close(listing);
    return deleted;
}

result temp_file_name(char* out, const char* prefix) {
    if (out == nullptr) {
        return k_fail;
    }
    if (prefix == nullptr) {
        prefix = "";
    }
    char folder[k_path_max];
    if (has_separator(prefix) || !temp_folder(folder, sizeof(folder), true)) {
        return k_fail;
    }
    const std::size_t length = std::strlen(folder) + std::strlen(prefix) + 8 + 4;
    if (length >= k_path_max) {
        return k_fail;
    }
    char path[k_path_max];
    for (u32 attempt = 0; attempt < k_name_attempts; ++attempt) {
        str_nprintf(path, sizeof(path), "%s%s%08X.tmp", folder, prefix, next_unique());
        // A new file or nothing: an existing file or link of that name is
        // never opened.
        fs_file* file = fs_file_open(path, k_fs_access_write, 0, k_fs_create_new);
        if (file != nullptr) {
            fs_file_close(file);
            path_to_slashes(path);
            std::memcpy(out, path, std::strlen(path) + 1);
            return k_ok;
        }
        if (pf::last_error() != pf::error::exists) {
            break;
        }
    }
    return k_fail;
}

}  // namespace vmk
