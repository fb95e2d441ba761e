// GPU query pools: occlusion counts, event fences, timestamps and occlusion
// predicates, kept in small pools with a state per entry.
//
// Contract:
// - A pool is created on the graphics device (gs_d3d_device) and keeps a
//   reference to the device's immediate context, through which every poll,
//   read and wait asks for data. Its entry array comes from the graphics
//   system's allocator. Creation returns the device's HRESULT, E_OUTOFMEMORY
//   when the array cannot be had, E_FAIL without a device or context, and
//   E_INVALIDARG for a count of 0; on failure the pool holds nothing.
// - Reads never stall the device: data is asked for with the do-not-flush
//   flag, and an answer that is not there yet is reported as not ready.
// - `gs_query_wait` flushes and waits until the entry's data is there,
//   whatever its value (an occlusion count of 0 included), or until the
//   device answers anything but "not yet"; waiting on an entry that was never
//   ended returns E_FAIL at once, since no data will ever come.
// - Indices outside the pool change nothing: state and reads answer as for
//   an entry that was never begun, begin and end return E_INVALIDARG.
// - Destroy releases each entry's query once and empties the pool; a second
//   destroy does nothing.
// - A pool is used by one thread at a time (the render side of the frame);
//   it has no lock of its own.
#pragma once

#include "engine/core/types.h"
#include "platform/gpu/gpu.h"

namespace vmk {

// Query kinds: the device's query values.
inline constexpr u8 k_query_event = 0;
inline constexpr u8 k_query_occlusion = 1;
inline constexpr u8 k_query_timestamp = 2;
inline constexpr u8 k_query_predicate = 5;

// Entry states.
enum : u8 {
    k_query_idle = 0,   // created, never begun, or recreated
    k_query_begun = 1,  // begun, not ended
    k_query_ended = 2,  // ended, result not asked for yet
    k_query_asked = 3,  // asked for, not ready
    k_query_done = 4,   // result read
};
// A pool whose state is this is finished: its reads answer 1.
inline constexpr u8 k_query_pool_finished = 4;

// Prepare operations.
inline constexpr u32 k_query_op_check = 0;
inline constexpr u32 k_query_op_poll = 2;
inline constexpr u32 k_query_op_recreate = 1;  // any other value recreates too

inline constexpr platform::gpu::HRESULT k_e_pending =
    platform::gpu::hresult(0x8000000A);  // E_PENDING
inline constexpr u64 k_query_not_ready64 = ~u64{0};

struct alignas(16) cgs_query_entry {
    platform::gpu::ID3D11Query* query = nullptr;  // an ID3D11Predicate for kind 5
    u8 state = k_query_idle;
    u8 kind = 0;
};

struct cgs_query_pool {
    cgs_query_entry* entries = nullptr;
    platform::gpu::ID3D11DeviceContext* immediate = nullptr;  // referenced
    u8 state = 0;
    u8 kind = 0;
    u32 count = 0;
};

platform::gpu::HRESULT gs_query_pool_create(cgs_query_pool& pool, u32 count, u32 kind,
                                            u32 misc_flags);
platform::gpu::HRESULT gs_query_pool_create_event(cgs_query_pool& pool, u32 count);
platform::gpu::HRESULT gs_query_pool_create_occlusion(cgs_query_pool& pool, u32 count);
platform::gpu::HRESULT gs_query_pool_create_timestamp(cgs_query_pool& pool, u32 count);
// `count`: the device layer's predicate setting.
platform::gpu::HRESULT gs_query_pool_create_predicate(cgs_query_pool& pool, u32 count);
void gs_query_pool_destroy(cgs_query_pool& pool);

// Check (0): E_PENDING while begun, ended or asked, else 0. Poll (2): 0 when
// read or the data is there now, 1 while it is not (or the device fails).
// Anything else: a fresh query of the entry's kind replaces the old one (the
// old result is lost); the creation's HRESULT.
platform::gpu::HRESULT gs_query_prepare(cgs_query_pool& pool, cgs_query_entry& entry,
                                        u32 operation);

// Prepare with `operation`, then Begin (state 1) unless prepare failed.
platform::gpu::HRESULT gs_query_begin(cgs_query_pool& pool,
                                      platform::gpu::ID3D11DeviceContext* context, u32 index,
                                      u32 operation);
// End (state 2).
platform::gpu::HRESULT gs_query_end(cgs_query_pool& pool,
                                    platform::gpu::ID3D11DeviceContext* context, u32 index);
// Prepare with `operation`, then End (state 2) unless prepare failed.
platform::gpu::HRESULT gs_query_prepare_end(cgs_query_pool& pool,
                                            platform::gpu::ID3D11DeviceContext* context, u32 index,
                                            u32 operation);

// E_FAIL while begun and not ended, E_PENDING while ended or asked and not
// ready, else 0.
platform::gpu::HRESULT gs_query_state(const cgs_query_pool& pool, u32 index);

// The entry's result: 0 (32-bit) or all ones (64-bit) when it was not issued
// or is not ready yet. 32-bit reads of a 64-bit kind answer the low word.
u32 gs_query_read32(cgs_query_pool& pool, u32 index);
u64 gs_query_read64(cgs_query_pool& pool, u32 index);
// 1 when the pool is finished, else as gs_query_read32.
u32 gs_query_pool_read32(cgs_query_pool& pool, u32 index);

// Flushes the immediate context and waits for an ended entry's data: S_OK
// once it is there (or the pool is finished), the device's answer when it is
// neither the data nor "not yet", E_FAIL for an entry never ended,
// E_INVALIDARG for an index outside the pool.
platform::gpu::HRESULT gs_query_wait(cgs_query_pool& pool, u32 index);

// The per-frame list: a pool whose entry `frame_index` (the device layer's
// current frame index) serves the current frame. An index outside the pool
// does nothing.
void gs_frame_query_begin(cgs_query_pool& list, platform::gpu::ID3D11DeviceContext* context,
                          u32 frame_index);
void gs_frame_query_end(cgs_query_pool& list, platform::gpu::ID3D11DeviceContext* context,
                        u32 frame_index);
// SetPredication with the current frame's predicate (the pool must be of
// kind 5); its state becomes 4.
void gs_frame_predication(cgs_query_pool& list, platform::gpu::ID3D11DeviceContext* context,
                          u32 frame_index, bool value);

}  // namespace vmk
