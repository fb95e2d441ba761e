// What the shader archive holder uses of the graphics layer: loading and
// releasing shader archives, reading an archive's members and status word,
// and registering a member's shader with the render core.
//
// The graphics layer installs its implementation; until one is installed no
// archive can be loaded (loads give null) and the other calls do nothing.
#pragma once

#include "engine/core/types.h"

namespace vmk {

class isl_allocator;

struct shader_archive;  // a loaded shader archive of the graphics layer
struct shader_member;   // one compiled shader inside it

// Load flags: 0 loads and parses before returning; this value starts an
// asynchronous load that finishes later (see shader_archive_status).
inline constexpr u32 k_shader_archive_async = 0x70000;
// Status word: 0 while an asynchronous load runs; bit 31 set when it failed.
inline constexpr u32 k_shader_archive_failed = 0x80000000u;

class isl_shader_graphics {
public:
    virtual ~isl_shader_graphics() = default;
    // Loads and parses an archive; null on failure. A null allocator means the
    // graphics system's own.
    virtual shader_archive* archive_load(const char* path, u32 flags, isl_allocator* allocator) = 0;
    // Releases an archive and its buffers.
    virtual void archive_release(shader_archive* archive) = 0;
    virtual u32 archive_member_count(const shader_archive* archive) = 0;
    virtual const shader_member* archive_member(const shader_archive* archive, u32 index) = 0;
    // The archive's status word (read with acquire order by the implementation).
    virtual u32 archive_status(const shader_archive* archive) = 0;
    // Registers the member's vertex or pixel shader in the render core's
    // shader table at the member's index.
    virtual void register_shader(const shader_member* member) = 0;
};

// Installs the graphics layer's implementation (null removes it); returns the
// previous one.
isl_shader_graphics* set_shader_graphics(isl_shader_graphics* graphics);

// The calls themselves, forwarded to the installed implementation.
shader_archive* shader_archive_load(const char* path, u32 flags, isl_allocator* allocator);
void shader_archive_release(shader_archive* archive);
u32 shader_archive_member_count(const shader_archive* archive);
const shader_member* shader_archive_member(const shader_archive* archive, u32 index);
u32 shader_archive_status(const shader_archive* archive);
void gs_register_shader(const shader_member* member);

}  // namespace vmk
