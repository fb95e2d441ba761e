// Render-target sizes: the render scale's limits, the 16:9 letterbox rule,
// the resize that rebuilds the screen-sized pool slots, and the background
// resize thread.
//
// - The render size is window x render scale, the window raised to at least
//   800 x 600. The scale comes from the player's settings (outside input): a
//   non-finite or non-positive scale becomes 1, and a scale that would make
//   any pool row (the tallest is W x 5H) exceed int16 or the device's largest
//   texture is lowered until every row fits. Each change writes one log line.
// - A screen wider than 16:9 keeps its own aspect; any other is shown at
//   16:9 between a top and a bottom bar.
// - resize_render_targets runs on the thread that applies the settings while
//   no pass is recorded. Screen-sized slots 2, 33-41 and 50-56 are rebuilt;
//   107, 108, 110, 112-115 and 128-130 are rebuilt only when they existed;
//   0, 5, 6, 10-15 and 29 are released and left to be created on demand.
//   Fixed-size slots are untouched. The targets-rebuilt flag is set, and the
//   render size goes back to the graphics system.
// - Target sets 1 and 2 (dynamic resolution): a switch between render sizes
//   installs a set built ahead of it, each set a layout table of its own and
//   the screen-sized targets the resize would rebuild, made from that table.
//   Installing takes the set's targets into the emptied slots instead of
//   making textures at the switch; a set not built, or built for other sizes
//   than the switch asks for, is rebuilt there as the resize does (one log
//   line for the second case). An installed set is empty until built again.
// - resize_thread ("rt_resize_thread", 512 KB stack) idles on its own wake
//   event and waits on nothing else, so stopping it cannot hang on a render
//   thread that has already gone: stop sets quit, signals once, then waits
//   (bounded) for the thread's completion event and joins it. It builds the
//   target sets asked of it (the latest request per set), and releases both
//   sets when it ends. Start and stop belong to one thread (start-up /
//   shutdown); request_rebuild may be called from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "engine/core/handle.h"
#include "src/render/render_target_pool.h"

namespace render {

inline constexpr float k_aspect_16_9 = 1.7777778f;

// The largest texture edge of a device at `feature_level` (D3D numbering).
u32 device_texture_limit(u32 feature_level);

// The render scale the pool can be built with for a display of dw x dh on a
// device whose largest texture edge is `device_limit` (see above).
float clamp_render_scale(float scale, u32 dw, u32 dh, u32 device_limit);

// The screen-size record the shell keeps.
struct screen_size_record {
    float render_width = 0.0f;
    float render_height = 0.0f;
    float display_width = 0.0f;
    float display_height = 0.0f;
    float display_width2 = 0.0f;
    float display_height2 = 0.0f;
    float aspect = 0.0f;
    u8 forced_16_9 = 0;
};

// Writes the record (render sizes truncated to whole texels) and, when
// `table` is given, the sizes of its rows.
void set_screen_size(screen_size_record& record, float display_width, float display_height,
                     float render_width, float render_height, layout_table* table,
                     const pool_sizes& shadow);

struct letterbox {
    float top_bar = 0.0f;
    float picture_bottom = 0.0f;
};
// The 16:9 picture band of a screen: bars above and below when the screen is
// taller than 16:9; none otherwise (the picture never leaves the screen).
letterbox letterbox_for(float screen_width, float screen_height);

struct resize_request {
    u32 window_width = 800;
    u32 window_height = 600;
    float render_scale = 1.0f;
    u32 device_limit = 16384;
};
struct resize_result {
    screen_size_record screen;
    letterbox bars;
    float render_scale = 1.0f;  // after clamping
};
// Ends by handing the new sizes back to the graphics system (below).
resize_result resize_render_targets(CRenderTargetManager& pool, const resize_request& request);
// The resize in two steps (the dynamic-resolution switch releases first
// and rebuilds later): the screen-sized slots released, each one's
// presence noted in `was_created`; then the pool rebuilt for `request` with
// the slots kept only when present noted there.
using created_flags = bool[k_pool_slots];
void release_screen_targets(CRenderTargetManager& pool, created_flags& was_created);
resize_result rebuild_screen_targets(CRenderTargetManager& pool, const resize_request& request,
                                     const created_flags& was_created);
// The graphics system's size-dependent state after a resize: the render
// core's render size, its reciprocals and aspect (under the graphics
// system's resize lock), then its work buffers rebuilt for that size.
void hand_back_sizes(const pool_sizes& sizes);
// The pool sizes a request gives (window raised to 800 x 600, scale checked
// as above; the shadow size is `base`'s); the checked scale into `scale`.
pool_sizes sizes_for(const resize_request& request, const pool_sizes& base, float* scale);

// Set by every resize; the frame code reads and clears it.
bool targets_rebuilt();
void set_targets_rebuilt(bool on);

// What building a target set needs, taken from the pool on the asking
// thread: the set (1 or 2), the pool's sizes (for the shadow size), which
// of the slots rebuilt only when present are present, and the request.
struct set_request {
    u32 set = 1;
    pool_sizes base;
    bool present[k_pool_slots] = {};
    resize_request request;
};
set_request make_set_request(const CRenderTargetManager& pool, u32 set,
                             const resize_request& request);

// The two target sets. All calls lock the object: a build on the resize
// thread and an install on the main thread never overlap.
class target_sets {
public:
    target_sets() = default;
    ~target_sets() { release_all(); }
    target_sets(const target_sets&) = delete;
    target_sets& operator=(const target_sets&) = delete;

    // Builds the set (a set number other than 1 or 2 is refused with one log
    // line): its layout table for the request's sizes, then its targets in
    // id order, sharing only within the set. A set built before is released
    // first.
    bool prepare(const set_request& request);
    // After release_screen_targets: the set's targets into the pool when it
    // was built for `request` (same window, scale, device limit and shadow
    // size), else the pool rebuilt for `request`. `prepared` (may be null)
    // tells which.
    resize_result install(u32 set, CRenderTargetManager& pool, const resize_request& request,
                          const created_flags& was_created, bool* prepared = nullptr);
    bool ready(u32 set) const;
    // The set's layout table (null for a set never built or a bad number)
    // and its target of a pool id (null when it holds none).
    const layout_table* layout(u32 set) const;
    const CRenderTarget* target(u32 set, u32 id) const;
    void release_all();

private:
    struct alternate {
        layout_table layout = {};
        pool_sizes sizes;
        resize_request request;
        resize_result result;
        CRenderTarget* records[k_pool_slots] = {};
        bool ready = false;
    };
    static void release_records(alternate& a);

    std::unique_ptr<alternate> sets_[2];
    mutable std::mutex lock_;
};

class resize_thread {
public:
    resize_thread();
    ~resize_thread();  // stops the thread
    resize_thread(const resize_thread&) = delete;
    resize_thread& operator=(const resize_thread&) = delete;

    // Starts the thread once (later calls do nothing): whether it runs. It
    // builds into `sets` (may be null: requests are then only counted),
    // which must outlive the thread.
    bool start(target_sets* sets);
    // Ends the thread: true when it finished within `timeout_ms` (then it is
    // joined); false when it was not running or did not finish in time (one
    // log line; the thread is then left to end on its own).
    bool stop(u32 timeout_ms = 5000);
    bool running() const { return thread_ != 0; }
    // Asks the thread to build a target set; a request for a set not yet
    // taken up replaces the earlier one. A bad set number is dropped.
    void request_rebuild(const set_request& request);
    // Requests taken up so far (tests and diagnostics).
    u32 builds() const { return builds_.load(std::memory_order_acquire); }

private:
    static u32 entry(void* self);
    u32 run();

    target_sets* sets_ = nullptr;
    vmk::handle thread_ = 0;
    vmk::handle wake_ = 0;
    vmk::handle done_ = 0;
    std::atomic<u32> quit_{0};
    std::atomic<u32> builds_{0};
    std::mutex pending_lock_;
    std::unique_ptr<set_request> pending_[2];
};

}  // namespace render
