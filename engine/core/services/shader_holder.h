// The shader archive holder: owns one loaded shader archive and registers the
// archive's shaders with the render core, so that draw code can use them by
// index. Application start-up creates one holder for the shader set.
#pragma once

#include <atomic>

#include "engine/core/types.h"

namespace vmk {

struct shader_archive;

struct shader_holder {
    std::atomic<s32> references{1};
    bool created = false;               // made by shader_holder_create: freed at 0
    shader_archive* archive = nullptr;  // none when loading failed
};

// Reference count 1, no archive (a holder the caller keeps in its own storage).
void shader_holder_init(shader_holder* holder);

// A holder with the archive at `path` loaded and its shaders registered (in
// member order); null when the path names no file or the archive cannot be
// loaded (the holder is then freed again).
shader_holder* shader_holder_create(const char* path);

// The same load and registration into an existing holder: 0, or E_FAIL when
// no archive was loaded (the holder then keeps what it had). A loaded archive
// replaces, and releases, the one the holder had.
result shader_holder_load(shader_holder* holder, const char* path);

// Starts an asynchronous load and polls the archive's status word every
// millisecond until it is set. A load that failed (status bit 31) is released
// and null returned; otherwise the archive replaces, and releases, the one the
// holder had and is returned. The shaders are not registered by this form.
shader_archive* shader_holder_load_wait(shader_holder* holder, const char* path);

// Releases the holder's archive, if any; the holder keeps none.
void shader_holder_release(shader_holder* holder);

// Takes one more reference.
void shader_holder_add_ref(shader_holder* holder);
// Drops one reference; the last releases the archive and frees a holder that
// shader_holder_create made. Returns the references left.
s32 shader_holder_drop(shader_holder* holder);

// Holders made by shader_holder_create and not yet freed.
u32 shader_holder_live_count();

}  // namespace vmk
