#include "src/render/render_target_resize.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/sync.h"
#include "engine/core/thread.h"
#include "engine/gs/gs_service.h"
#include "engine/gs/render_core.h"
#include "platform/debug_output/debug_output.h"

namespace render {

namespace {

constexpr u32 k_min_width = 800;
constexpr u32 k_min_height = 600;
constexpr u32 k_int16_edge = 0x7FFF;
constexpr u32 k_resize_stack = 512 * 1024;
// The tallest screen-sized row is W x 5H.
constexpr u32 k_height_rows = 5;

std::atomic<bool> g_rebuilt{false};

// Screen-sized slots: rebuilt always, rebuilt when present, left empty.
constexpr u16 k_always[] = {2, 33, 34, 35, 36, 37, 38, 39, 40, 41, 50, 51, 52, 53, 54, 55, 56};
constexpr u16 k_when_present[] = {107, 108, 110, 112, 113, 114, 115, 128, 129, 130};
constexpr u16 k_on_demand[] = {0, 5, 6, 10, 11, 12, 13, 14, 15, 29};

void log_line(const char* text) { platform::debug_output::write(text); }

}  // namespace

u32 device_texture_limit(u32 feature_level) { return feature_level >= 0xB000 ? 16384 : 8192; }

float clamp_render_scale(float scale, u32 dw, u32 dh, u32 device_limit) {
    char line[160];
    float s = scale;
    if (!std::isfinite(s) || s <= 0.0f) {
        std::snprintf(line, sizeof line,
                      "render targets: render scale %g refused (not a positive number), 1 used\n",
                      static_cast<double>(scale));
        log_line(line);
        s = 1.0f;
    }
    const u32 limit = std::min(device_limit == 0 ? k_int16_edge : device_limit, k_int16_edge);
    const double wmax = static_cast<double>(limit) / std::max<u32>(dw, 1);
    const double hmax = static_cast<double>(limit / k_height_rows) / std::max<u32>(dh, 1);
    double top = std::min(wmax, hmax);
    // Truncation in float must still land inside the limits.
    while (top > 0.0 &&
           (static_cast<u32>(static_cast<float>(top) * static_cast<float>(dw)) > limit ||
            static_cast<u32>(static_cast<float>(top) * static_cast<float>(dh)) >
                limit / k_height_rows)) {
        top = std::nextafter(static_cast<float>(top), 0.0f);
    }
    if (static_cast<double>(s) > top) {
        std::snprintf(line, sizeof line,
                      "render targets: render scale %g too large for %u x %u (largest texture "
                      "%u), %g used\n",
                      static_cast<double>(s), dw, dh, limit, top);
        log_line(line);
        s = static_cast<float>(top);
    }
    return s;
}

void set_screen_size(screen_size_record& record, float display_width, float display_height,
                     float render_width, float render_height, layout_table* table,
                     const pool_sizes& shadow) {
    record.render_width = static_cast<float>(static_cast<u32>(render_width));
    record.render_height = static_cast<float>(static_cast<u32>(render_height));
    record.display_width = record.display_width2 = display_width;
    record.display_height = record.display_height2 = display_height;
    const u32 h = static_cast<u32>(record.render_height);
    if (h < static_cast<u32>(record.render_width * 9.0f * 0.0625f)) {
        record.aspect = record.render_width / record.render_height;
        record.forced_16_9 = 0;
    } else {
        record.aspect = k_aspect_16_9;
        record.forced_16_9 = 1;
    }
    if (table != nullptr) {
        pool_sizes sizes = shadow;
        sizes.render_width = static_cast<u32>(record.render_width);
        sizes.render_height = h;
        sizes.display_width = static_cast<u32>(display_width);
        sizes.display_height = static_cast<u32>(display_height);
        fill_layout_sizes(*table, sizes);
    }
}

letterbox letterbox_for(float screen_width, float screen_height) {
    const float picture = std::min(screen_width * 0.5625f, screen_height);
    letterbox out;
    out.top_bar = (screen_height - picture) * 0.5f;
    if (out.top_bar < 1.0f) {
        out.top_bar = 0.0f;
    }
    out.picture_bottom = out.top_bar + picture;
    return out;
}

pool_sizes sizes_for(const resize_request& request, const pool_sizes& base, float* scale) {
    const u32 dw = std::max(request.window_width, k_min_width);
    const u32 dh = std::max(request.window_height, k_min_height);
    const float s = clamp_render_scale(request.render_scale, dw, dh, request.device_limit);
    pool_sizes sizes = base;
    sizes.render_width = std::max<u32>(static_cast<u32>(static_cast<float>(dw) * s), 1);
    sizes.render_height = std::max<u32>(static_cast<u32>(static_cast<float>(dh) * s), 1);
    sizes.display_width = dw;
    sizes.display_height = dh;
    if (scale != nullptr) {
        *scale = s;
    }
    return sizes;
}

void release_screen_targets(CRenderTargetManager& pool, created_flags& was_created) {
    std::fill(std::begin(was_created), std::end(was_created), false);
    auto drop = [&](u16 id) {
        if (pool.target(id) != nullptr) {
            was_created[id] = true;
            pool.release(id);
        }
    };
    std::for_each(std::begin(k_always), std::end(k_always), drop);
    std::for_each(std::begin(k_when_present), std::end(k_when_present), drop);
    std::for_each(std::begin(k_on_demand), std::end(k_on_demand), drop);
}

resize_result rebuild_screen_targets(CRenderTargetManager& pool, const resize_request& request,
                                     const created_flags& was_created) {
    resize_result out;
    const pool_sizes sizes = sizes_for(request, pool.sizes(), &out.render_scale);
    const float fw = static_cast<float>(sizes.display_width);
    const float fh = static_cast<float>(sizes.display_height);
    set_screen_size(out.screen, fw, fh, fw * out.render_scale, fh * out.render_scale, nullptr,
                    sizes);
    set_targets_rebuilt(true);
    pool.set_sizes(sizes);
    pool.set_screen(fw, fh);
    out.bars = letterbox_for(pool.screen_width(), pool.screen_height());

    // Recreated in id order, so that a sharer finds the slot it shares from.
    bool rebuild[k_pool_slots] = {};
    for (u16 id : k_always) {
        rebuild[id] = true;
    }
    for (u16 id : k_when_present) {
        rebuild[id] = was_created[id];
    }
    for (u32 id = 0; id < k_pool_slots; ++id) {
        if (rebuild[id]) {
            pool.create(id);
        }
    }
    hand_back_sizes(sizes);
    return out;
}

resize_result resize_render_targets(CRenderTargetManager& pool, const resize_request& request) {
    created_flags was_created;
    release_screen_targets(pool, was_created);
    return rebuild_screen_targets(pool, request, was_created);
}

void hand_back_sizes(const pool_sizes& sizes) {
    const float w = static_cast<float>(sizes.render_width);
    const float h = static_cast<float>(sizes.render_height);
    vmk::gs_service& gs = vmk::gs_seam();
    gs.lock_resize();
    vmk::cgs_render_system& rs = *vmk::g_render_system;
    rs.render_size[0] = w;
    rs.render_size[1] = h;
    rs.render_size[2] = w > 0.0f ? 1.0f / w : 0.0f;
    rs.render_size[3] = h > 0.0f ? 1.0f / h : 0.0f;
    rs.render_aspect = h > 0.0f ? w / h : 0.0f;
    gs.unlock_resize();
    vmk::gs_create_work_buffers();
}

bool targets_rebuilt() { return g_rebuilt.load(std::memory_order_acquire); }
void set_targets_rebuilt(bool on) { g_rebuilt.store(on, std::memory_order_release); }

// ---------------------------------------------------------------- target sets

namespace {

bool valid_set(u32 set) { return set == 1 || set == 2; }

bool same_request(const resize_request& a, const resize_request& b) {
    return a.window_width == b.window_width && a.window_height == b.window_height &&
           a.render_scale == b.render_scale && a.device_limit == b.device_limit;
}

bool in_list(const u16* first, const u16* last, u32 id) {
    return std::find(first, last, static_cast<u16>(id)) != last;
}
bool always_rebuilt(u32 id) { return in_list(std::begin(k_always), std::end(k_always), id); }
bool rebuilt_when_present(u32 id) {
    return in_list(std::begin(k_when_present), std::end(k_when_present), id);
}

}  // namespace

set_request make_set_request(const CRenderTargetManager& pool, u32 set,
                             const resize_request& request) {
    set_request r;
    r.set = set;
    r.base = pool.sizes();
    r.request = request;
    for (u16 id : k_when_present) {
        r.present[id] = pool.target(id) != nullptr;
    }
    return r;
}

void target_sets::release_records(alternate& a) {
    // Sharers go before the targets they share from.
    for (u32 i = k_pool_slots; i-- > 0;) {
        delete a.records[i];
        a.records[i] = nullptr;
    }
    a.ready = false;
}

bool target_sets::prepare(const set_request& request) {
    if (!valid_set(request.set)) {
        char line[96];
        std::snprintf(line, sizeof line, "render targets: target set %u refused (1 or 2)\n",
                      request.set);
        log_line(line);
        return false;
    }
    const std::lock_guard<std::mutex> guard(lock_);
    std::unique_ptr<alternate>& slot = sets_[request.set - 1];
    if (!slot) {
        slot = std::make_unique<alternate>();
    }
    alternate& a = *slot;
    release_records(a);
    a.request = request.request;
    a.sizes = sizes_for(request.request, request.base, &a.result.render_scale);
    const float fw = static_cast<float>(a.sizes.display_width);
    const float fh = static_cast<float>(a.sizes.display_height);
    fill_layout(a.layout, a.sizes);
    set_screen_size(a.result.screen, fw, fh, fw * a.result.render_scale, fh * a.result.render_scale,
                    nullptr, a.sizes);
    a.result.bars = letterbox_for(fw, fh);
    for (u32 id = 0; id < k_pool_slots; ++id) {
        if (!always_rebuilt(id) && !(rebuilt_when_present(id) && request.present[id])) {
            continue;
        }
        // Every source of a screen-sized row is screen-sized too: it is
        // taken from this set (one the set does not hold makes its own).
        const target_row& row = a.layout[id];
        const CRenderTarget* colour =
            row.colour_from < k_pool_slots ? a.records[row.colour_from] : nullptr;
        const CRenderTarget* depth =
            row.depth_from < k_pool_slots ? a.records[row.depth_from] : nullptr;
        char name[24];
        std::snprintf(name, sizeof name, "rt%03u_set%u", id, request.set);
        a.records[id] = new CRenderTarget(row, colour, depth, 0, name);
    }
    a.ready = true;
    return true;
}

resize_result target_sets::install(u32 set, CRenderTargetManager& pool,
                                   const resize_request& request, const created_flags& was_created,
                                   bool* prepared) {
    std::unique_lock<std::mutex> guard(lock_);
    alternate* a = valid_set(set) ? sets_[set - 1].get() : nullptr;
    const bool usable = a != nullptr && a->ready && same_request(a->request, request) &&
                        a->sizes.shadow_width == pool.sizes().shadow_width &&
                        a->sizes.shadow_height == pool.sizes().shadow_height;
    if (prepared != nullptr) {
        *prepared = usable;
    }
    if (!usable) {
        if (a != nullptr && a->ready) {
            char line[120];
            std::snprintf(line, sizeof line,
                          "render targets: target set %u was built for other sizes; rebuilt "
                          "at the switch\n",
                          set);
            log_line(line);
            release_records(*a);
        }
        guard.unlock();
        return rebuild_screen_targets(pool, request, was_created);
    }
    set_targets_rebuilt(true);
    pool.set_sizes(a->sizes);
    pool.set_screen(static_cast<float>(a->sizes.display_width),
                    static_cast<float>(a->sizes.display_height));
    for (u32 id = 0; id < k_pool_slots; ++id) {
        CRenderTarget* record = a->records[id];
        a->records[id] = nullptr;
        const bool wanted = always_rebuilt(id) || (rebuilt_when_present(id) && was_created[id]);
        if (!wanted) {
            delete record;
        } else if (record != nullptr) {
            pool.adopt(id, record);
        } else {
            pool.create(id);
        }
    }
    a->ready = false;
    const resize_result out = a->result;
    const pool_sizes sizes = a->sizes;
    guard.unlock();
    hand_back_sizes(sizes);
    return out;
}

bool target_sets::ready(u32 set) const {
    const std::lock_guard<std::mutex> guard(lock_);
    return valid_set(set) && sets_[set - 1] && sets_[set - 1]->ready;
}

const layout_table* target_sets::layout(u32 set) const {
    const std::lock_guard<std::mutex> guard(lock_);
    return valid_set(set) && sets_[set - 1] ? &sets_[set - 1]->layout : nullptr;
}

const CRenderTarget* target_sets::target(u32 set, u32 id) const {
    const std::lock_guard<std::mutex> guard(lock_);
    return valid_set(set) && sets_[set - 1] && id < k_pool_slots ? sets_[set - 1]->records[id]
                                                                 : nullptr;
}

void target_sets::release_all() {
    const std::lock_guard<std::mutex> guard(lock_);
    for (std::unique_ptr<alternate>& a : sets_) {
        if (a) {
            release_records(*a);
        }
        a.reset();
    }
}

// ---------------------------------------------------------------- resize thread

resize_thread::resize_thread() = default;

resize_thread::~resize_thread() { stop(); }

bool resize_thread::start(target_sets* sets) {
    if (thread_ != 0) {
        return true;
    }
    sets_ = sets;
    quit_.store(0, std::memory_order_relaxed);
    if (vmk::event_create(&wake_, 0) == 0 || vmk::event_create(&done_, 0) == 0) {
        vmk::event_destroy(wake_);
        vmk::event_destroy(done_);
        wake_ = done_ = 0;
        return false;
    }
    if (vmk::thread(&thread_, &resize_thread::entry, this, "rt_resize_thread",
                    vmk::k_thread_any_processor, vmk::k_thread_priority_normal,
                    k_resize_stack) == 0) {
        vmk::event_destroy(wake_);
        vmk::event_destroy(done_);
        wake_ = done_ = 0;
        return false;
    }
    return true;
}

bool resize_thread::stop(u32 timeout_ms) {
    if (thread_ == 0) {
        return false;
    }
    // Quit is stored before the wake is signalled, and the thread clears its
    // wake before it reads quit, so the one signal cannot be lost.
    quit_.store(1, std::memory_order_release);
    vmk::event_set(wake_);
    if (vmk::event_wait(done_, timeout_ms) != vmk::k_wait_object_0) {
        log_line("render targets: rt_resize_thread did not finish in time; left to end\n");
        // The thread still holds this object and its events: keep them.
        thread_ = 0;
        return false;
    }
    vmk::thread_join(thread_);
    thread_ = 0;
    vmk::event_destroy(wake_);
    vmk::event_destroy(done_);
    wake_ = done_ = 0;
    return true;
}

void resize_thread::request_rebuild(const set_request& request) {
    if (!valid_set(request.set)) {
        return;
    }
    {
        const std::lock_guard<std::mutex> guard(pending_lock_);
        pending_[request.set - 1] = std::make_unique<set_request>(request);
    }
    if (wake_ != 0) {
        vmk::event_set(wake_);
    }
}

u32 resize_thread::entry(void* self) { return static_cast<resize_thread*>(self)->run(); }

u32 resize_thread::run() {
    for (;;) {
        // Clearing the wake before reading the flags: a signal given after
        // the reads stays set for the wait below.
        vmk::event_reset(wake_);
        if (quit_.load(std::memory_order_acquire) != 0) {
            break;
        }
        for (std::unique_ptr<set_request>& slot : pending_) {
            std::unique_ptr<set_request> job;
            {
                const std::lock_guard<std::mutex> guard(pending_lock_);
                job = std::move(slot);
            }
            if (job) {
                if (sets_ != nullptr) {
                    sets_->prepare(*job);
                }
                builds_.fetch_add(1, std::memory_order_release);
            }
        }
        vmk::event_wait(wake_);
    }
    if (sets_ != nullptr) {
        sets_->release_all();
    }
    vmk::event_set(done_);
    return 0;
}

}  // namespace render
