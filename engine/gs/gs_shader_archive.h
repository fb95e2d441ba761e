// The shader archive: one data file (a PARC archive) holding all effects of a
// shader set. Its members whose extension is "fxo" (in any case) are effects
// (engine/gs/gs_effect.h); opening the archive turns each into a program
// (engine/gs/gs_program.h) and keeps the list of those programs, so that the
// whole set is released together. Other members are skipped.
//
// States: 0 while loading, 1 loaded, k_shader_archive_failed when loading
// failed. A failed archive keeps the programs that did load until it is
// destroyed. The list holds one reference on each program.
//
// Contract:
// - Read flag k_shader_archive_read_async makes the read asynchronous: open
//   returns at once in state 0 and the archive is parsed on the file layer's
//   completion, on its thread. A read that fails ends in the failed state, so
//   a caller polling gs_shader_archive_is_done always returns.
// - The state is written last; callers must not read the list before
//   gs_shader_archive_is_done answers true.
// - Destroy and unload cancel a read still in flight and wait for its
//   completion to end; no program is created after they return.
// - The archive is outside data: the archive layer checks its directory, the
//   effect reader every member; one refusal line names each refused input.
#pragma once

#include <atomic>

#include "engine/core/types.h"

namespace vmk {

class csl_buffer;
class isl_allocator;
struct cgs_effect_program;

inline constexpr u32 k_shader_archive_read_async = 0x10000;
inline constexpr s32 k_shader_archive_loading = 0;
inline constexpr s32 k_shader_archive_loaded = 1;
inline constexpr s32 k_shader_archive_failed = static_cast<s32>(0x80000000u);
// The name the archive is mounted under while it is parsed (not in the
// global archive tree).
inline constexpr const char* k_shader_archive_mount = "_shader_archive_";

struct cgs_shader_archive {
    std::atomic<s32> state{k_shader_archive_loading};
    cgs_effect_program** programs = nullptr;
    u32 capacity = 0;
    u32 count = 0;
    std::atomic<csl_buffer*> buffer{nullptr};  // while the file is read
    std::atomic<u32> reading{0};               // 1 until an asynchronous read has called back
};

// A new archive object loaded from `path` with `flags` (the file buffer from
// `allocator`; null: the engine's). Null when the file cannot be read, an
// asynchronous read cannot be started, or (synchronous) loading fails.
cgs_shader_archive* gs_shader_archive_open(const char* path, u32 flags, isl_allocator* allocator);
// The same load into an existing object (what it held is unloaded first):
// 0, or E_FAIL.
result gs_shader_archive_open_into(cgs_shader_archive* archive, const char* path, u32 flags,
                                   isl_allocator* allocator);
// Parses an archive image of `size` bytes (prepared in place) into the
// object: 0, or E_FAIL; sets the state. Refused members are named by their
// member names in the refusal lines.
result gs_shader_archive_parse(cgs_shader_archive* archive, void* data, u64 size);
// Cancels a pending read, releases the buffer and every program, and frees
// the list and the object. Null is allowed.
void gs_shader_archive_destroy(cgs_shader_archive* archive);
// As destroy, but keeps the object (empty list, capacity 0).
void gs_shader_archive_unload(cgs_shader_archive* archive);

bool gs_shader_archive_is_done(const cgs_shader_archive* archive);
// 1 when loading failed, else 0.
u32 gs_shader_archive_failed(const cgs_shader_archive* archive);
u32 gs_shader_archive_count(const cgs_shader_archive* archive);
// The program handle of list entry `index`, 0 past the count.
u64 gs_shader_archive_program(const cgs_shader_archive* archive, u32 index);

}  // namespace vmk
