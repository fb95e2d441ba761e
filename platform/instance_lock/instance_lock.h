// Single-instance lock: an exclusive advisory lock on a small file that the
// system drops by itself when the holding process ends, however it ends.
//
// The lock file lies in the per-user runtime folder ($XDG_RUNTIME_DIR), or,
// without a usable one, in the user data folder ($XDG_DATA_HOME, else
// ~/.local/share) under "Orvi/Vornak5", which is created when missing. Only
// absolute folder values are used; the file itself is never removed.
#pragma once

#include <cstddef>

namespace platform::instance_lock {

enum class status {
    acquired,        // this process holds the lock now
    held_elsewhere,  // another process holds it
    failed,          // no lock file could be opened or locked (see the message)
};

struct lock;

// The folder the lock files go to, without a trailing '/'; false (and "" when
// `size` allows) when no usable folder exists or the path does not fit.
bool default_folder(char* out, std::size_t size);

// Takes the lock `name` (1 to 64 characters of letters, digits, '.', '_' and
// '-'; the file is "<name>.lock") in `folder`, or in the default folder when
// `folder` is null. On `acquired` *out receives the lock; otherwise *out is
// null and, for `failed`, `why` (when not null) receives a short reason.
status acquire(const char* name, const char* folder, lock** out, char* why = nullptr,
               std::size_t why_size = 0);

// Releases a lock taken by acquire; null does nothing.
void release(lock* l);

}  // namespace platform::instance_lock
