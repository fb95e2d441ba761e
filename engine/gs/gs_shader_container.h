// Shader stage containers: the header every programmable stage's shader
// arrives in (from effect parts, archive members, built-in blocks or single
// files), around its compiled blob.
//
// Layout (little-endian; offsets from the container's start):
//   0   magic "GSVS", "GSPS", "GSGS", "GSHS", "GSDS" or "GSCS"
//   4   32 (not read)          8   version, above 0x50000
//   12  payload size (not read)
//   16  resource word (u64): bits 32-35 the count n of binding words at 64
//   24  bytecode offset        28  bytecode size
//   32  16-byte shader key     48  shader word (u64)      56  (not read)
//   64  n binding words (n <= 15)
//   128 vertex only: 32 element descriptors
//   256 vertex only: the vertex format name, NUL-terminated within 128 bytes
// Containers are outside data: the reader takes the size of what holds the
// container and checks every field it uses against it, and that a vertex
// container's format name reads and its descriptors name known semantics
// (1-64) and element formats (0-9); a refused container writes one refusal
// line naming the check.
#pragma once

#include "engine/core/types.h"
#include "engine/file/refusal.h"
#include "engine/gs/gs_keys.h"

namespace vmk {

enum class gs_shader_stage : u32 { vertex, pixel, geometry, hull, domain, compute };
inline constexpr u32 k_shader_stage_count = 6;
inline constexpr u32 k_stage_header_bytes = 128;
inline constexpr u32 k_vertex_header_bytes = 384;
inline constexpr u32 k_stage_min_version = 0x50000;  // accepted: above it
inline constexpr u32 k_stage_max_bindings = 15;

// The magic of a stage ("GSVS" ...).
const char* gs_stage_magic(gs_shader_stage stage);

// What a checked container holds; pointers point into the container.
struct gs_stage_container {
    gs_shader_stage stage = gs_shader_stage::vertex;
    u32 version = 0;
    u64 resource_word = 0;
    u64 shader_word = 0;
    gs_digest key{};
    u32 binding_count = 0;
    u32 bindings[k_stage_max_bindings] = {};
    const u8* bytecode = nullptr;
    u32 bytecode_size = 0;
    // Vertex containers only.
    u32 descriptors[32] = {};
    const char* format_name = nullptr;  // "" when the shader has none
};

// Checks and reads the container of `stage` in `size` bytes: an empty
// refusal, or the check that failed and where.
refusal gs_stage_container_check(const void* data, u64 size, gs_shader_stage stage,
                                 gs_stage_container& out);
// The same, writing the refusal line (`name` names the source, may be null):
// true when the container can be used.
bool gs_stage_container_read(const void* data, u64 size, gs_shader_stage stage,
                             gs_stage_container& out, const char* name);

}  // namespace vmk
