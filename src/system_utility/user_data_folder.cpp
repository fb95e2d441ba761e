#include "src/system_utility/user_data_folder.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "engine/file/fs_helpers.h"

namespace {

// Appends `text` to the path of `length` bytes; false (path untouched) when
// the result would not fit `size` bytes with its terminator.
bool append(char* path, std::size_t& length, std::size_t size, const char* text) {
    const std::size_t n = std::strlen(text);
    if (length + n + 1 > size) {
        return false;
    }
    std::memcpy(path + length, text, n + 1);
    length += n;
    return true;
}

// The roaming application-data folder without a trailing '/': $XDG_CONFIG_HOME
// when it is an absolute path, else $HOME/.config. False when neither gives an
// absolute path that fits.
bool roaming_folder(char* out, std::size_t size, std::size_t& length) {
    out[0] = '\0';
    length = 0;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    bool ok = false;
    if (config != nullptr && config[0] == '/') {
        ok = append(out, length, size, config);
    } else {
        const char* home = std::getenv("HOME");
        ok = home != nullptr && home[0] == '/' && append(out, length, size, home) &&
             append(out, length, size, "/.config");
    }
    if (!ok) {
        out[0] = '\0';
        length = 0;
        return false;
    }
    while (length > 1 && out[length - 1] == '/') {
        out[--length] = '\0';
    }
    return true;
}

}  // namespace

constinit CUserDataFolder* g_user_data_folder = nullptr;

vmk::s32 CUserDataFolder::Create() {
    char composed[k_path_bytes];
    std::size_t length = 0;
    path_[0] = '\0';
    if (!roaming_folder(composed, sizeof composed, length)) {
        return 1;
    }
    // The settings folder: company, then title, each created when missing.
    for (const char* part : {"/Orvi", "/Vornak5", "/pb"}) {
        if (!append(composed, length, sizeof composed, part)) {
            return 1;
        }
        if (!vmk::fs_exists(composed)) {
            vmk::fs_create_directories(composed);
        }
    }
    std::memcpy(path_, composed, length + 1);
    return 1;
}

CUserDataFolder* user_data_folder_startup() {
    if (g_user_data_folder == nullptr) {
        auto* folder = new (std::nothrow) CUserDataFolder;
        if (folder == nullptr) {
            return nullptr;
        }
        folder->Create();
        folder->Initialize();
        g_user_data_folder = folder;
    }
    return g_user_data_folder;
}

void user_data_folder_shutdown() {
    delete g_user_data_folder;
    g_user_data_folder = nullptr;
}
