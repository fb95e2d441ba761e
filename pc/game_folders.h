// The game's own work folders, all in the user data folder "Orvi/Vornak5"
// under $XDG_DATA_HOME (else ~/.local/share): screen captures and the main
// and temporary work folders. Nothing is made beside the program: each folder
// is made (with any missing folder above it) by the first call that needs it.
//
// Main thread or any other: the calls share no state.
#pragma once

#include <cstddef>

namespace pc {

enum class game_folder {
    capture_screen,  // "<user data>/CaptureScreen"
    main,            // "<user data>/main"
    main_tmp,        // "<user data>/main/tmp"
};

// The folder's absolute path in `out`, made when missing. False ("" written
// when size allows) when no user data folder can be had, the path does not
// fit, or the folder cannot be made.
bool make_game_folder(game_folder which, char* out, std::size_t size);

}  // namespace pc
