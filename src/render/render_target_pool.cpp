#include "src/render/render_target_pool.h"

#include <algorithm>
#include <cstdio>

#include "engine/gs/gs_depth_target.h"
#include "engine/gs/gs_render_texture.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/gs_texture.h"

namespace render {

namespace {

// Size codes of the layout: a non-negative code is that many texels; the
// others stand for the screen sizes.
enum : s32 {
    k_w = -1,
    k_h = -2,
    k_5h = -3,
    k_h4_768 = -4,  // H / 4 + 768
    k_dw = -5,
    k_dh = -6,
    k_r = -7,
    k_s = -8,
    k_w_shift = -16,  // k_w_shift - n: W >> n
    k_h_shift = -32,  // k_h_shift - n: H >> n
};
constexpr s32 wd(u32 n) { return k_w_shift - static_cast<s32>(n); }
constexpr s32 hd(u32 n) { return k_h_shift - static_cast<s32>(n); }

constexpr u32 A = k_format_argb8, F = k_format_r32f, X = k_format_alt, A8 = k_format_a8,
              C = k_format_rgba;
constexpr u32 OWN = k_own_depth, NONE = k_no_depth;
constexpr u16 N = k_no_link;

struct row_spec {
    s32 width, height;
    u32 colour_format, mode, depth_format;
    u16 colour_from, depth_from, link;
};

// clang-format off
constexpr row_spec k_rows[k_pool_slots] = {
    {k_w, k_h, 0, 0, OWN, N, N, N},          {512, 512, 0, 0, OWN, N, N, N},
    {k_w, k_h, 0, 0, OWN, N, 0, N},          {512, 256, 0, 0, OWN, N, 1, N},
    {512, 256, 0, 0, OWN, N, 1, 3},          {k_w, k_5h, A, 0, NONE, N, N, N},
    {k_w, k_h, A, 0, NONE, N, N, N},         {512, 2304, A, 0, NONE, N, N, N},
    {256, k_h4_768, A, 0, NONE, N, N, N},    {128, 384, A, 0, NONE, N, N, N},
    // 10-19
    {k_w, k_h, A, 0, NONE, 5, N, N},         {k_w, k_h, A, 0, NONE, 5, N, 10},
    {k_w, k_h, A, 0, NONE, 5, N, 11},        {k_w, k_h, A, 0, NONE, 5, N, 12},
    {k_w, k_h, A, 0, NONE, 5, N, 13},        {k_w, k_h, A, 0, NONE, 6, N, N},
    {512, 512, A, 0, NONE, 7, N, N},         {256, 256, A, 0, NONE, 7, N, N},
    {512, 512, A, 0, NONE, 7, N, 16},        {256, 256, A, 0, NONE, 7, N, 16},
    // 20-29
    {512, 256, A, 0, NONE, 7, N, 18},        {512, 256, A, 0, NONE, 7, N, 20},
    {512, 256, A, 0, NONE, 7, N, 21},        {512, 256, A, 0, NONE, 7, N, 22},
    {512, 256, A, 0, NONE, 7, N, 23},        {256, 256, A, 0, NONE, 8, N, N},
    {256, 256, A, 0, NONE, 8, N, 25},        {256, 128, A, 0, NONE, 8, N, 26},
    {256, 128, A, 0, NONE, 8, N, 27},        {wd(2), hd(2), F, 0, NONE, 8, N, 28},
    // 30-39
    {128, 128, A, 0, NONE, 9, N, N},         {128, 128, A, 0, NONE, 9, N, 30},
    {128, 128, A, 0, NONE, 9, N, 31},        {k_w, k_h, A, 0, OWN, 10, 2, N},
    {k_w, k_h, A, 0, OWN, 11, 2, N},         {k_dw, k_dh, A, 0, NONE, N, N, N},
    {k_w, k_h, A, 0, OWN, 12, 2, N},         {k_w, k_h, A, 0, OWN, 13, 2, N},
    {k_w, k_h, X, 0, OWN, 13, 2, N},         {k_w, k_h, A, 1, NONE, N, N, N},
    // 40-49
    {k_w, k_h, A, 0, OWN, 14, 2, N},         {k_w, k_h, A, 0, NONE, 15, N, N},
    {512, 256, A, 0, OWN, 20, 3, N},         {512, 256, A, 0, OWN, 21, 4, N},
    {512, 256, A, 0, OWN, 22, 4, N},         {256, 128, A, 0, NONE, 27, N, N},
    {128, 128, A, 0, NONE, 30, N, N},        {128, 128, A, 0, NONE, 31, N, N},
    {1024, 1024, A, 0, NONE, 18, N, N},      {512, 512, A, 0, NONE, 19, N, N},
    // 50-59
    {wd(1), hd(1), F, 0, NONE, N, N, N},     {wd(2), hd(2), F, 0, NONE, 29, N, N},
    {wd(3), hd(3), F, 0, NONE, N, N, N},     {wd(4), hd(4), F, 0, NONE, N, N, N},
    {wd(5), hd(5), F, 0, NONE, N, N, N},     {wd(6), hd(6), F, 0, NONE, N, N, N},
    {wd(7), hd(7), F, 0, NONE, N, N, N},     {1, 1, F, 2, NONE, N, N, N},
    {512, 512, A, 0, NONE, 16, N, N},        {256, 256, A, 0, NONE, 17, N, N},
    // 60-69
    {512, 256, A, 0, OWN, 23, 4, N},         {256, 256, A, 0, OWN, 25, 4, N},
    {512, 256, A, 0, NONE, 24, N, N},        {256, 128, A, 0, NONE, 28, N, N},
    {128, 64, A, 0, NONE, N, N, N},          {64, 32, A, 0, NONE, N, N, N},
    {32, 16, A, 0, NONE, N, N, N},           {16, 8, A, 0, NONE, N, N, N},
    {8, 4, A, 0, NONE, N, N, N},             {256, 256, A, 0, NONE, 26, N, N},
    // 70-79
    {128, 128, A, 0, NONE, 32, N, N},        {64, 64, A, 0, NONE, N, N, N},
    {32, 32, A, 0, NONE, N, N, N},           {16, 16, A, 0, NONE, N, N, N},
    {8, 8, A, 0, NONE, N, N, N},             {4, 4, A, 0, NONE, N, N, N},
    {1, 1, A, 0, NONE, N, N, N},             {16, 16, A, 0, NONE, N, N, N},
    {16, 16, A, 0, NONE, N, N, N},           {1024, 2048, 0, 0, OWN, N, N, N},
    // 80-89
    {512, 4096, 0, 0, OWN, N, N, N},         {k_r, k_s, 0, 0, OWN, N, 79, N},
    {k_r, k_s, 0, 0, OWN, N, 79, 81},        {512, 512, 0, 0, OWN, N, 80, N},
    {512, 512, 0, 0, OWN, N, 80, 83},        {512, 512, 0, 0, OWN, N, 80, 84},
    {512, 512, 0, 0, OWN, N, 80, 85},        {512, 512, 0, 0, OWN, N, 80, 86},
    {512, 512, 0, 0, OWN, N, 80, 87},        {512, 512, 0, 0, OWN, N, 80, 88},
    // 90-99
    {512, 512, 0, 0, OWN, N, 80, 89},        {1024, 2048, A8, 0, NONE, N, N, N},
    {512, 4096, A8, 0, NONE, N, N, N},       {k_r, k_s, A8, 0, OWN, 91, 81, N},
    {k_r, k_s, A8, 0, OWN, 91, 82, 93},      {512, 512, A8, 0, OWN, 92, 83, N},
    {512, 512, A8, 0, OWN, 92, 84, 95},      {512, 512, A8, 0, OWN, 92, 85, 96},
    {512, 512, A8, 0, OWN, 92, 86, 97},      {512, 512, A8, 0, OWN, 92, 87, 98},
    // 100-109
    {512, 512, A8, 0, OWN, 92, 88, 99},      {512, 512, A8, 0, OWN, 92, 89, 100},
    {512, 512, A8, 0, OWN, 92, 90, 101},     {k_dw, k_dh, F, 0, OWN, N, N, N},
    {k_dw, k_dh, A, 0, OWN, N, N, N},        {k_dw, k_dh, A, 0, OWN, N, N, N},
    {64, 64, F, 0, NONE, N, N, N},           {k_w, k_h, A, 0, NONE, N, N, N},
    {k_w, k_h, A, 0, NONE, N, N, N},         {512, 512, A, 0, OWN, N, N, N},
    // 110-119
    {k_w, k_h, A, 0, NONE, N, N, N},         {128, 128, A, 0, NONE, N, N, N},
    {wd(2), hd(2), A, 0, OWN, N, N, N},      {wd(3), hd(3), A, 0, OWN, N, N, N},
    {wd(2), hd(2), A, 0, OWN, N, N, N},      {wd(2), hd(2), A, 0, OWN, N, N, N},
    {32, 32, A, 0, NONE, N, N, N},           {512, 64, A, 0, NONE, N, N, N},
    {512, 16, F, 0, NONE, N, N, N},          {512, 4, F, 0, NONE, N, N, N},
    // 120-129
    {512, 1, F, 0, NONE, N, N, N},           {1024, 1024, A, 0, OWN, N, N, N},
    {1024, 1024, A, 0, OWN, N, N, N},        {1024, 1024, A, 0, OWN, N, N, N},
    {512, 512, A, 0, NONE, N, N, N},         {256, 256, A, 0, NONE, N, N, N},
    {256, 256, A, 0, NONE, N, N, N},         {256, 256, A, 0, NONE, N, N, N},
    {k_w, k_h, A, 0, NONE, N, N, N},         {k_w, k_h, A, 0, OWN, N, 2, N},
    // 130-134
    {k_w, k_h, A, 0, OWN, N, N, N},          {64, 128, A, 0, OWN, N, N, N},
    {512, 384, A, 0, OWN, N, N, N},          {256, 128, C, 2, NONE, N, N, N},
    {512, 384, A, 0, OWN, N, N, N},
};
// clang-format on

s16 resolve_size(s32 code, const pool_sizes& s) {
    auto at_least_1 = [](u32 v) { return std::min<u32>(std::max<u32>(v, 1), 0x7FFF); };
    if (code >= 0) {
        return static_cast<s16>(code);
    }
    u32 v = 1;
    if (code <= k_h_shift) {
        v = s.render_height >> static_cast<u32>(k_h_shift - code);
    } else if (code <= k_w_shift) {
        v = s.render_width >> static_cast<u32>(k_w_shift - code);
    } else {
        switch (code) {
            case k_w:
                v = s.render_width;
                break;
            case k_h:
                v = s.render_height;
                break;
            case k_5h:
                v = 5 * std::min<u32>(s.render_height, 0x7FFF);
                break;
            case k_h4_768:
                v = std::min<u32>(s.render_height, 0x7FFF) / 4 + 768;
                break;
            case k_dw:
                v = s.display_width;
                break;
            case k_dh:
                v = s.display_height;
                break;
            case k_r:
                v = s.shadow_width;
                break;
            case k_s:
                v = s.shadow_height;
                break;
            default:
                break;
        }
    }
    return static_cast<s16>(at_least_1(v));
}

// Bytes per texel of a colour format (depth surfaces count 4).
u32 texel_bytes(u32 format) { return format == k_format_a8 || format == k_format_alt ? 1 : 4; }

// The feature group of a pool id, or -1: 116; 117-120; 125; 128; 132-134.
int feature_group(u32 id) {
    if (id == 116) {
        return 0;
    }
    if (id >= 117 && id <= 120) {
        return 1;
    }
    if (id == 125) {
        return 2;
    }
    if (id == 128) {
        return 3;
    }
    if (id >= 132 && id <= 134) {
        return 4;
    }
    return -1;
}

CRenderTargetManager* g_manager = nullptr;

}  // namespace

void fill_layout_sizes(layout_table& table, const pool_sizes& sizes) {
    for (u32 i = 0; i < k_pool_slots; ++i) {
        table[i].width = resolve_size(k_rows[i].width, sizes);
        table[i].height = resolve_size(k_rows[i].height, sizes);
    }
}

void fill_layout(layout_table& table, const pool_sizes& sizes) {
    for (u32 i = 0; i < k_pool_slots; ++i) {
        const row_spec& r = k_rows[i];
        target_row& t = table[i];
        t.colour_format = r.colour_format;
        t.mode = r.mode;
        t.depth_format = r.depth_format;
        t.colour_from = r.colour_from;
        t.depth_from = r.depth_from;
        // One link column; the depth-only rows carry it on the depth side.
        t.link = r.colour_format != 0 ? r.link : k_no_link;
        t.link_depth = r.colour_format == 0 ? r.link : k_no_link;
    }
    fill_layout_sizes(table, sizes);
}

// ---------------------------------------------------------------- records

CRenderTarget::CRenderTarget(const target_row& row, const CRenderTarget* colour_source,
                             const CRenderTarget* depth_source, u32 band, const char* name)
    : width(row.width), height(row.height) {
    char label[48];
    bool depth_shared = false;
    if (row.depth_format != k_no_depth) {
        if (depth_source != nullptr && depth_source->depth_surface != nullptr) {
            depth_shared = true;
            depth_surface = depth_source->depth_surface;
            // The record's own hold; the source keeps its own.
            depth_surface->references.fetch_add(1, std::memory_order_relaxed);
        } else {
            std::snprintf(label, sizeof label, "%s_m_p_depth", name);
            depth_surface = vmk::gs_create_depth_target(
                static_cast<u32>(width), static_cast<u32>(height), row.depth_format,
                vmk::gs_depth_sampler_word(static_cast<u32>(width), static_cast<u32>(height)),
                label);
        }
        if (depth_surface != nullptr && depth_surface->texture != 0) {
            depth = static_cast<s32>(depth_surface->texture) - 1;
        }
    }
    if (row.colour_format == 0) {
        return;
    }
    if (colour_source != nullptr && colour_source->colour >= 0) {
        colour = colour_source->colour;
        vmk::gs_texture_add_ref(colour);
        band_y = band;
        shared_colour = true;
        // A shared depth goes with the shared texture when it differs from
        // the one attached; a depth made here stays with this record.
        if (depth_shared && vmk::gs_render_texture_object(colour) != depth_surface) {
            vmk::gs_set_render_texture_object(colour, depth_surface);
        }
        return;
    }
    std::snprintf(label, sizeof label, "%s_m_tex_id", name);
    colour = vmk::gs_create_render_texture(static_cast<u32>(width), static_cast<u32>(height),
                                           depth_surface, row.colour_format, 1, row.mode, 0, label);
    if (colour >= 0) {
        vmk::gs_set_texture_filter(colour, 1);
        vmk::gs_set_texture_address(colour, 0, 0, 0);
    } else {
        colour = -1;
    }
}

CRenderTarget::~CRenderTarget() {
    if (colour >= 0) {
        vmk::gs_texture_release_id(colour);
    }
    vmk::gs_depth_target_release(depth_surface);
}

// ---------------------------------------------------------------- manager

CRenderTargetManager::CRenderTargetManager(const pool_sizes& sizes) : sizes_(sizes) {
    programs_ = system_target_programs();
    blur_program_ = load_blur_program();
    programs_.blur_pixel = blur_program_;
    fill_layout(layout_, sizes_);
    for (u32 id : {2u, 3u, 4u}) {
        create(id);
    }
    for (u32 id = 33; id <= 78; ++id) {
        create(id);
    }
}

CRenderTargetManager::~CRenderTargetManager() {
    // Sharers go before the slots they share from.
    for (u32 i = k_pool_slots; i-- > 0;) {
        release(i);
    }
    release_blur_program(blur_program_);
    if (g_manager == this) {
        g_manager = nullptr;
    }
}

u32 CRenderTargetManager::slot_of(u32 id) const {
    if (id == k_scene_target) {
        return ping_pong_ == 0 ? 33 : 34;
    }
    if (id == k_scene_other) {
        return ping_pong_ == 0 ? 34 : 33;
    }
    return id;
}

CRenderTarget* CRenderTargetManager::slot_record(u32 slot) const {
    return slot < k_pool_slots ? slots_[slot] : nullptr;
}

CRenderTarget* CRenderTargetManager::target(u32 id) const { return slot_record(slot_of(id)); }

bool CRenderTargetManager::exists(u32 id) const {
    return id == k_back_buffer || target(id) != nullptr;
}

s32 CRenderTargetManager::texture(u32 id) const {
    const CRenderTarget* t = target(id);
    return t != nullptr ? t->colour : -1;
}

s32 CRenderTargetManager::depth_texture(u32 id) const {
    const CRenderTarget* t = target(id);
    return t != nullptr ? t->depth : -1;
}

float CRenderTargetManager::width(u32 id) const {
    const CRenderTarget* t = target(id);
    return t != nullptr ? static_cast<float>(t->width) : screen_width_;
}

float CRenderTargetManager::height(u32 id) const {
    const CRenderTarget* t = target(id);
    return t != nullptr ? static_cast<float>(t->height) : screen_height_;
}

bool CRenderTargetManager::create(u32 id) {
    if (id >= k_pool_slots) {
        return false;
    }
    if (slots_[id] != nullptr) {
        return true;
    }
    const target_row& row = layout_[id];
    const CRenderTarget* colour_source = slot_record(row.colour_from);
    const CRenderTarget* depth_source = slot_record(row.depth_from);
    // Views of slot 5 cover one band each of its five screen heights.
    const u32 band = id >= 10 && id <= 14 ? (id - 10) * static_cast<u32>(row.height) : 0;
    char name[16];
    std::snprintf(name, sizeof name, "rt%03u", id);
    auto* record = new CRenderTarget(row, colour_source, depth_source, band, name);
    vmk::spin_guard guard(lock_);
    slots_[id] = record;
    set_feature(id, true);
    return true;
}

void CRenderTargetManager::release(u32 id) {
    if (id >= k_pool_slots) {
        return;
    }
    CRenderTarget* record = nullptr;
    {
        vmk::spin_guard guard(lock_);
        record = slots_[id];
        slots_[id] = nullptr;
        set_feature(id, false);
    }
    // A bound target is unbound first: the render context keeps the bound
    // texture's depth object, which may go with this record.
    if (record != nullptr &&
        std::find(std::begin(bound_), std::end(bound_), record) != std::end(bound_)) {
        bind_back_buffer();
    }
    delete record;
}

void CRenderTargetManager::adopt(u32 id, CRenderTarget* record) {
    if (id >= k_pool_slots || record == nullptr) {
        delete record;
        return;
    }
    release(id);
    vmk::spin_guard guard(lock_);
    slots_[id] = record;
    set_feature(id, true);
}

void CRenderTargetManager::set_sizes(const pool_sizes& sizes) {
    sizes_ = sizes;
    fill_layout_sizes(layout_, sizes_);
}

void CRenderTargetManager::set_screen(float w, float h) {
    screen_width_ = std::max(w, 800.0f);
    screen_height_ = std::max(h, 600.0f);
}

u32 CRenderTargetManager::created_count() const {
    u32 n = 0;
    for (const CRenderTarget* t : slots_) {
        n += t != nullptr ? 1 : 0;
    }
    return n;
}

vmk::u64 CRenderTargetManager::owned_bytes() const {
    vmk::u64 bytes = 0;
    for (u32 i = 0; i < k_pool_slots; ++i) {
        const CRenderTarget* t = slots_[i];
        if (t == nullptr) {
            continue;
        }
        const vmk::u64 texels = static_cast<vmk::u64>(t->width) * static_cast<vmk::u64>(t->height);
        const CRenderTarget* cs = slot_record(layout_[i].colour_from);
        if (t->colour >= 0 && (cs == nullptr || cs->colour != t->colour)) {
            bytes += texels * texel_bytes(layout_[i].colour_format);
        }
        const CRenderTarget* ds = slot_record(layout_[i].depth_from);
        if (t->depth_surface != nullptr &&
            (ds == nullptr || ds->depth_surface != t->depth_surface)) {
            bytes += texels * 4;
        }
    }
    return bytes;
}

void CRenderTargetManager::set_feature(u32 id, bool on) {
    const int group = feature_group(id);
    if (group < 0) {
        return;
    }
    if (on) {
        features_[group] = 1;
        return;
    }
    // The group stays on while another of its slots holds a target.
    const u32 first[] = {116, 117, 125, 128, 132};
    const u32 last[] = {116, 120, 125, 128, 134};
    u8 any = 0;
    for (u32 i = first[group]; i <= last[group]; ++i) {
        any |= i != id && slots_[i] != nullptr ? 1 : 0;
    }
    features_[group] = any;
}

CRenderTargetManager* render_targets() { return g_manager; }
void set_render_targets(CRenderTargetManager* manager) { g_manager = manager; }

}  // namespace render
