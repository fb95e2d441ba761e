// The rasterizer-state cache: one device rasterizer-state object per distinct
// 64-bit raster key, shared by every draw state.
//
// Raster key bits: 0-1 fill mode, 2-3 cull mode, 4 scissor, 5 multisample,
// 6 antialiased lines, 7 depth clip, 8-31 depth bias (signed 24-bit), 32-47
// and 48-63 the top halves of the bias clamp and slope-scaled bias floats.
// Key 159 (solid, cull back, scissor and depth clip on) is the default.
//
// The cache is a tree in the graphics-system context guarded by its reader/
// writer lock 0: look-ups read, a miss looks again under the writer lock and
// only then creates and links the node, so each key gets exactly one device
// object whatever the number of threads asking. A key the device refuses
// (fill or cull bits naming no mode) is not cached: get answers null and the
// caller keeps its current state.
#pragma once

#include "engine/core/avl.h"
#include "engine/core/types.h"
#include "platform/gpu/gpu.h"

namespace vmk {

struct cgs_system;

inline constexpr u64 k_default_raster_key = 0x9F;
inline constexpr u64 k_raster_multisample_bit = 0x20;

// A cached state object and its key; a record whose creation failed keeps
// the default key and no object.
struct cgs_raster_record {
    platform::gpu::ID3D11RasterizerState* state = nullptr;
    u64 key = k_default_raster_key;
};

struct alignas(16) cgs_raster_node {
    avl_hook hook;
    cgs_raster_record record;
};

// The description a raster key stands for.
platform::gpu::D3D11_RASTERIZER_DESC gs_raster_desc(u64 key);
// Creates the device object of `key` into `record` (the key stored only on
// success): the device's answer.
platform::gpu::HRESULT cgs_create_raster_state(platform::gpu::ID3D11Device* device,
                                               cgs_raster_record& record, u64 key);
// Releases the record's object and clears it.
void cgs_release_state_object(cgs_raster_record& record);

// The node of `key`, made on first use; null when the device refuses the key
// or there is no memory, device or context.
cgs_raster_node* gs_raster_state_get(cgs_system& system, platform::gpu::ID3D11Device* device,
                                     u64 key);
cgs_raster_node* gs_raster_state_get(u64 key);
// Empties the cache, releasing every object and freeing every node.
void gs_raster_state_cache_clear(cgs_system& system);
void gs_raster_state_cache_clear();

// A draw state's rasterizer request, reset to the default: dirty bit 0, the
// requested key 159 (191 when the first colour target is multisampled, that
// is its record's kind byte is not 1) with a zero word after it, and an
// applied key of all ones so the next draw looks the state up again.
struct cgs_raster_request {
    u64 dirty = 0;
    u64 requested_key = k_default_raster_key;
    u64 requested_words = 0;
    u64 applied_key = ~u64{0};

    // `first_target_kind`: the kind byte of the first colour-target record,
    // null when there is none.
    void reset(const u8* first_target_kind);
};

}  // namespace vmk
