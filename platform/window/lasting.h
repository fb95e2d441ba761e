// Process-lifetime state of the platform layers.
//
// The engine's memory manager replaces the global allocation operators and
// takes its heaps down before the process ends, while the window and display
// layers may still be asked (the shell closes the desktop's window after the
// engine has shut down). State those layers keep for the whole process
// therefore lives in static storage that is never destroyed (lasting), and the
// containers in it take their blocks from the C run-time heap (crt_allocator),
// never from the engine's heaps.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "platform/heap/crt_allocator.h"

namespace platform {

// An object built in place on first use and never destroyed. Use it as a
// function-local static: `static lasting<state> s; return s.get();`.
template <class T>
class lasting {
public:
    template <class... A>
    explicit lasting(A&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<A>(args)...);
    }
    lasting(const lasting&) = delete;
    lasting& operator=(const lasting&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform
