#include "pc/game_folders.h"

#include <cstdio>

#include "engine/file/fs_helpers.h"
#include "pc/settings_file.h"

namespace pc {
namespace {

constexpr vmk::s32 k_user_data_folder_kind = 0;  // the local one ($XDG_DATA_HOME)

const char* relative_path(game_folder which) {
    switch (which) {
        case game_folder::capture_screen:
            return "CaptureScreen";
        case game_folder::main:
            return "main";
        case game_folder::main_tmp:
            break;
    }
    return "main/tmp";
}

}  // namespace

bool make_game_folder(game_folder which, char* out, std::size_t size) {
    if (out == nullptr || size == 0) {
        return false;
    }
    out[0] = '\0';
    char base[k_settings_path_max];
    if (!get_known_folder(k_user_data_folder_kind, base, sizeof(base))) {
        return false;
    }
    const int n = std::snprintf(out, size, "%s/Orvi/Vornak5/%s", base, relative_path(which));
    if (n <= 0 || static_cast<std::size_t>(n) >= size || !vmk::fs_create_directories(out)) {
        out[0] = '\0';
        return false;
    }
    return true;
}

}  // namespace pc
