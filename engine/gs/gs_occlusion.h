// Occlusion tests: a ring of eight GPU occlusion queries per object, begun
// and ended around draws on the render side and read back a few frames later.
//
// Device layer (`tvmx_occlusion_*`): every object lives in a registry that
// the present step walks once a frame, reading the queries begun at least
// `delay` begins ago (2, or the device's maximum frame latency when that is 3
// or more) without stalling; the newest result that has arrived becomes the
// object's latest result (negative while none has). Creation, destruction
// and that walk hold the registry lock, so an object is never freed while it
// is read.
//
// Game side (`vmk::cgs_occlusion_query`): a wrapper whose begin and end are
// recorded as packets into the calling thread's render context, and whose
// result is the last one that arrived (0 before any).
#pragma once

#include <atomic>

#include "engine/core/types.h"
#include "engine/gs/gs_queries.h"
#include "engine/gs/packets.h"

namespace tvmx {

inline constexpr vmk::u32 k_occlusion_ring = 8;
// A delay word of all ones: the release leaves the query set alone.
inline constexpr vmk::u32 k_occlusion_keep_queries = 0xFFFFFFFFu;

struct alignas(32) cocclusion_query {
    vmk::u32 ring_index = 0;
    vmk::u32 delay = 0;
    std::atomic<vmk::s64> latest{-1};  // written by the present step, read by the game
    vmk::cgs_query_pool queries;
};

}  // namespace tvmx

inline constexpr vmk::u32 k_occlusion_free = 1;         // destroy flag: free the memory
inline constexpr vmk::u32 k_occlusion_keep_memory = 4;  // ... unless this is set too

tvmx::cocclusion_query* tvmx_occlusion_create();
void tvmx_occlusion_destroy(tvmx::cocclusion_query* query, vmk::u32 flags);
void tvmx_occlusion_unregister(tvmx::cocclusion_query* query);
void tvmx_occlusion_begin(tvmx::cocclusion_query* query, vmk::cgs_draw_state* ds);
void tvmx_occlusion_end(tvmx::cocclusion_query* query, vmk::cgs_draw_state* ds);
// The present step's read-back of every registered object.
void tvmx_occlusion_read_all();

namespace vmk {

// The registry (in creation order) and its lock; results that arrived.
struct gs_occlusion_registry {
    tvmx::cocclusion_query** items = nullptr;
    u32 capacity = 0;
    u32 count = 0;
    u64 completed = 0;  // query results read back since start-up
};
gs_occlusion_registry& gs_occlusion_objects();
// Frees the registry's array (at teardown, with no object left).
void gs_occlusion_registry_release();

struct alignas(32) cgs_occlusion_query {
    tvmx::cocclusion_query* query = nullptr;
    s32 last_result = 0;

    // 0, or E_FAIL when the device-layer object cannot be made.
    vmk::result init();
    void term();
    void begin_now(cgs_draw_state& ds);
    void end_now(cgs_draw_state& ds);
    // The latest result that arrived (kept once read), 0 before any.
    u32 result();
};

cgs_occlusion_query* gs_occlusion_create();
void gs_occlusion_destroy(cgs_occlusion_query* query);
void gs_occlusion_begin(cgs_occlusion_query* query);
void gs_occlusion_end(cgs_occlusion_query* query);
// Queues the wrapper on the render core's release list (kind 4): the render
// side destroys it after the frame that may still use it.
void gs_occlusion_release_deferred(cgs_occlusion_query* query);
// Installs the release list's operation for kind 4.
void gs_occlusion_install_release();

struct cpacket_cmd_occlusion_begin : cpacket_cmd {
    cgs_occlusion_query* query = nullptr;
    void execute(cgs_draw_state& ds) override;
};
struct cpacket_cmd_occlusion_end : cpacket_cmd {
    cgs_occlusion_query* query = nullptr;
    void execute(cgs_draw_state& ds) override;
};

}  // namespace vmk
