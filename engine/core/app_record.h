// The engine's application record: what the program tells the engine about
// itself at start-up - its instance, its main window, the number of pad slots
// and the focus state handed to the pad layer.
//
// Written by the entry point on the main thread before the engine core starts,
// read by the core start-up (the pad layer) and the window code.
#pragma once

#include <atomic>

#include "engine/core/types.h"

namespace vmk {

struct app_record {
    u64 instance = 0;     // the program's instance (0 here: there is no instance handle)
    u64 main_window = 0;  // the main window; 0 while there is none
    u32 pad_count = 10;
    std::atomic<u32> focus{0};
};

inline app_record g_app_record;

inline app_record& app() { return g_app_record; }

}  // namespace vmk
