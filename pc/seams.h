// The one place where the program installs the providers of the seams
// (engine/core/service_slot.h) and lists the seams still on their do-nothing
// default.
//
// install_seam_providers runs at the start of a run, before the application
// comes up; remove_seam_providers at its very end. A seam that a caller (a
// test) has already filled keeps its provider: only the seams still on their
// default get the program's own, and only those are emptied again. Main
// thread, while no frame runs.
#pragma once

#include <cstddef>

namespace pc {

struct seam_options {
    // The desktop's window is in use (the display manager places it for the
    // configured mode).
    bool desktop_window = false;
};

void install_seam_providers(const seam_options& options);
void remove_seam_providers();

// The names of the seams still on their default, in a fixed order; returns
// how many there are (at most `capacity` names are written).
std::size_t seams_on_default(const char** names, std::size_t capacity);
// The number of seams the program knows.
std::size_t seam_count();

}  // namespace pc
