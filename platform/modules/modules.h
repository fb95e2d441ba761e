// Module libraries: code the program finds by name and asks for its exports.
//
// Modules built into the program register under a name and are found first.
// Shared libraries are opt-in, and only from the executable's own folder: a
// file name with a folder part is refused.
#pragma once

#include <cstddef>

namespace platform::modules {

struct library;

struct builtin_export {
    const char* name;
    void* address;
};

// Makes the exports of a module built into the program findable as `name`
// (the strings and the table must outlive the registration). False when the
// registry is full or the name is taken.
bool register_builtin(const char* name, const builtin_export* exports, std::size_t count);
void unregister_builtin(const char* name);

// Switches loading shared libraries from the executable's folder on or off (off at start).
void allow_shared_libraries(bool allow);

// Opens the built-in module `file_name`, else (when allowed) the shared
// library of that name in the executable's folder; null when neither exists.
library* open(const char* file_name);

// The address of export `name`, or null.
void* symbol(library* lib, const char* name);

// Closes what open gave.
void close(library* lib);

}  // namespace platform::modules
