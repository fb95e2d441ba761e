#include "engine/gs/gs_debug_overlay.h"

#include <emmintrin.h>

#include <cstring>

#include "engine/core/format.h"
#include "engine/core/lock.h"
#include "engine/file/sllz.h"
#include "engine/gs/gs_context_ops.h"
#include "engine/gs/gs_draw_constants.h"
#include "engine/gs/gs_draw_state.h"
#include "engine/gs/gs_post_programs.h"
#include "engine/gs/gs_program.h"
#include "engine/gs/gs_states.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_texture.h"
#include "engine/gs/render_core.h"

namespace vmk {

namespace gpu = platform::gpu;

namespace {

cgs_debug_overlay g_overlay;

constexpr u32 k_point_list = 1;
constexpr u32 k_no_test_depth_state = 3;
constexpr u32 k_alternative_sampler_list = 1;
constexpr u32 k_default_sampler_list = 0;

lock_word* overlay_lock() {
    cgs_system* s = gs_context();
    return s != nullptr ? &s->registry_lock(k_lock_debug_overlay) : nullptr;
}

struct overlay_guard {
    lock_word* word = overlay_lock();
    overlay_guard() {
        if (word != nullptr) {
            spin_lock(*word);
        }
    }
    ~overlay_guard() {
        if (word != nullptr) {
            _mm_mfence();  // the queue's stores are seen before the lock is free
            spin_unlock(*word);
        }
    }
};

u32 read_u32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

void load_sampler_list(cgs_draw_state& ds, u32 which) {
    const cgs_system* s = gs_context();
    if (s != nullptr && which < k_gs_sampler_lists) {
        ds.extra_lists[k_samplers_pixel] = s->extra_sampler_lists[which];
        ds.dirty_groups |= k_ds_pixel_list;
    }
}

// One line: the constant block, then (length + 3) / 4 points of four codes.
void draw_line(cgs_draw_state& ds, const gs_text_style& style, float x, float y, const char* text,
               u32 length) {
    u8 codes[k_overlay_format_bytes + 4] = {};
    std::memcpy(codes, text, length);
    const u32 padded = (length + 3) / 4 * 4;
    struct {
        float x, y;
        u32 columns, cell;
        float size;
        u32 colour, mode, zero;
    } block{x, y, 16, 8, style.size, style.colour, style.mode, 0};
    static_assert(sizeof block == 32);
    if (ds.constants != nullptr) {
        ds.set_user_constants(gs_stage::geometry, &block, sizeof block);
    }
    if (ds.applied_topology != k_point_list) {
        ds.context->IASetPrimitiveTopology(
            static_cast<gpu::D3D11_PRIMITIVE_TOPOLOGY>(k_point_list));
        ds.applied_topology = k_point_list;
    }
    cgs_draw_context ctx;
    ctx.context = ds.context;
    ctx.ring = ds.geometry_ring;
    ctx.apply = [](void* user) { static_cast<cgs_draw_state*>(user)->apply(); };
    ctx.apply_user = &ds;
    ctx.topology = ds.applied_topology;
    gs_ctx_draw_up(ctx, codes, padded / 4, 4);
}

}  // namespace

cgs_debug_overlay& gs_debug_overlay() { return g_overlay; }

void gs_debug_overlay_init(u32 capacity) {
    cgs_debug_overlay& o = g_overlay;
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return;
    }
    alignas(16) static u8 image[k_overlay_font_bytes];
    const gs_builtin_block& font = k_gs_debug_font_blocks[0];
    if (sllz_check_header(font.data, font.size) != nullptr) {
        const sllz_header h = sllz_read_header(font.data);
        if (h.raw_size <= sizeof image &&
            !failed(sllz_decompress(image, sizeof image, font.data, font.size))) {
            o.font = gs_texture_from_image_memory(HashedName("debugfont"), image, h.raw_size, 0);
        }
    }
    alignas(16) static u8 work[k_builtin_work_bytes];
    const gs_builtin_block& text = k_gs_debug_text_blocks[0];
    const u32 size = gs_builtin_unpack(text, work);
    o.program = size != 0 ? gs_effect_program_create(work, size, text.name) : 0;
    o.buffer = capacity != 0 ? static_cast<u8*>(s->gs_allocator->allocate(capacity, 16)) : nullptr;
    o.capacity = o.buffer != nullptr ? capacity : 0;
    o.used = 0;
    o.count = 0;
    o.last = nullptr;
    o.enabled = 1;
}

void gs_debug_overlay_release() {
    cgs_debug_overlay& o = g_overlay;
    cgs_system* s = gs_context();
    if (o.buffer != nullptr && s != nullptr) {
        s->gs_allocator->free(o.buffer);
    }
    if (o.font != 0) {
        gs_texture_release_handle(o.font);
    }
    if (o.program != 0) {
        gs_program_release(o.program);
    }
    o = cgs_debug_overlay{};
}

void gs_debug_overlay_print(float x, float y, const char* format, ...) {
    cgs_debug_overlay& o = g_overlay;
    if (o.enabled == 0 || o.buffer == nullptr || format == nullptr) {
        return;
    }
    char text[k_overlay_format_bytes];
    std::va_list args;
    va_start(args, format);
    const int n = str_vnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    const u32 length = static_cast<u32>(n) < sizeof text ? static_cast<u32>(n) : sizeof text - 1;
    const u32 size = (k_overlay_entry_head + length + 1 + 3) / 4 * 4;
    overlay_guard guard;
    // Positions travel in 14 and 16 bits of 4-byte words.
    if (o.used + size > o.capacity || (o.used + k_overlay_entry_head) / 4 > 0xFFFF ||
        o.used / 4 >= k_overlay_link_none) {
        return;
    }
    u8* at = o.buffer + o.used;
    const u32 previous =
        o.last != nullptr ? static_cast<u32>(o.last - o.buffer) / 4 : k_overlay_link_none;
    const u32 link = previous | ((o.used + k_overlay_entry_head) / 4) << 14;
    const float size_value = 12.0f;
    const u32 colour = 0xFFFFFFFF;
    std::memcpy(at, &x, 4);
    std::memcpy(at + 4, &y, 4);
    std::memcpy(at + 8, &size_value, 4);
    std::memcpy(at + 12, &colour, 4);
    std::memcpy(at + 16, &link, 4);
    std::memcpy(at + k_overlay_entry_head, text, length);
    std::memset(at + k_overlay_entry_head + length, 0, size - k_overlay_entry_head - length);
    o.last = at;
    o.used += size;
    ++o.count;
}

namespace {

// The draw state the window's text goes on at present: the render core's,
// which bound the back buffer for the frame's final copy and owns the
// device's immediate context on this thread, while the core runs; else the
// graphics system's own.
cgs_draw_state* present_draw_state(cgs_system& s) {
    cgs_render_system* rs = g_render_system;
    if (rs != nullptr && rs->immediate != nullptr && rs->immediate->context != nullptr) {
        return rs->immediate;
    }
    return s.immediate_draw_state;
}

// The back buffer with its own depth, bound on `ds` before the first text
// drawn over the window (a frame without text binds nothing).
struct window_pass {
    cgs_draw_state* ds;
    bool bound;
    void bind() {
        if (!bound) {
            const u32 back_buffer[1][2] = {{0, 0}};
            ds->set_targets(back_buffer, 1, k_default_target, 0);
            bound = true;
        }
    }
};

// Draws the queue on `ds` (binding `pass` first when given) and empties it.
void flush_on(cgs_draw_state& ds, window_pass* pass) {
    cgs_debug_overlay& o = g_overlay;
    overlay_guard guard;
    if (o.count == 0 || o.buffer == nullptr) {
        return;
    }
    if (pass != nullptr) {
        pass->bind();
    }
    // Oldest first: the links lead back from the last entry; each points
    // below the one before it.
    u32 order[k_overlay_format_bytes];
    u32 n = 0;
    for (u32 unit = static_cast<u32>(o.last - o.buffer) / 4; unit != k_overlay_link_none;) {
        const u32 offset = unit * 4;
        if (n == std::size(order) || offset + k_overlay_entry_head > o.used ||
            (n != 0 && offset >= order[n - 1])) {
            break;
        }
        order[n++] = offset;
        unit = read_u32(o.buffer + offset + 16) & 0x3FFF;
    }
    ds.dirty_groups |= k_ds_blend;
    u8 blend[8];
    std::memcpy(blend, &ds.blend_key, 8);
    if ((blend[0] & 0xF) == 0xE) {
        std::memset(blend + 1, 0xF0, 6);
    }
    blend[0] = static_cast<u8>((blend[0] & ~0xEu) | 1u);
    std::memcpy(&ds.blend_key, blend, 8);
    for (u32 i = n; i-- > 0;) {
        const u8* e = o.buffer + order[i];
        float x, y, size;
        std::memcpy(&x, e, 4);
        std::memcpy(&y, e + 4, 4);
        std::memcpy(&size, e + 8, 4);
        const u32 link = read_u32(e + 16);
        const u32 text = ((link >> 14) & 0xFFFF) * 4;
        if (text >= o.used || std::memchr(o.buffer + text, 0, o.used - text) == nullptr) {
            continue;
        }
        gs_text_style style;
        style.size = size;
        style.colour = read_u32(e + 12);
        style.mode = static_cast<u8>((link >> 31) * 2 + ((link >> 30) & 1));
        gs_draw_text_format(ds, style, x, y, "%s", reinterpret_cast<const char*>(o.buffer + text));
    }
    o.used = 0;
    o.last = nullptr;
    o.count = 0;
}

}  // namespace

void gs_debug_overlay_flush() {
    cgs_system* s = gs_context();
    if (s != nullptr && s->immediate_draw_state != nullptr) {
        flush_on(*s->immediate_draw_state, nullptr);
    }
}

void gs_debug_overlay_present() {
    cgs_system* s = gs_context();
    cgs_draw_state* ds = s != nullptr ? present_draw_state(*s) : nullptr;
    if (ds == nullptr || ds->context == nullptr) {
        return;
    }
    window_pass pass{ds, false};
    gs_visit_submitted_text(
        [](const gs_text_entry& e, const char* text, void* user) {
            auto* p = static_cast<window_pass*>(user);
            p->bind();
            gs_text_style style;
            style.size = e.size;
            style.colour = e.colour;
            style.mode = static_cast<u8>(e.link >> 30);
            gs_draw_text(*p->ds, style, e.x, e.y, text);
        },
        &pass);
    flush_on(*ds, &pass);
    if (pass.bound && ds != s->immediate_draw_state) {
        // As present does for the system's own: the views the binding names
        // may be gone by the next frame.
        ds->unbind_targets();
    }
}

void gs_draw_text(cgs_draw_state& ds, const gs_text_style& style, float x, float y,
                  const char* text) {
    const cgs_debug_overlay& o = g_overlay;
    if (o.enabled == 0 || text == nullptr || ds.context == nullptr) {
        return;
    }
    u32& slot = ds.texture_handles[k_textures_pixel];
    if (slot != o.font) {
        slot = o.font;
        const cgs_texture* t = gs_texture_object(o.font);
        gpu::ID3D11ShaderResourceView* view = t != nullptr ? t->device.views[0] : nullptr;
        ds.context->PSSetShaderResources(0, 1, &view);
        ds.textures[k_textures_pixel] = t != nullptr ? &t->device : nullptr;
    }
    ds.depth_stencil_key = (k_default_depth_stencil_key & ~u64{0x3F}) | u64{8} << 2;
    ds.depth_stencil_word = k_no_test_depth_state;
    ds.dirty_groups |= k_ds_depth_stencil;
    // One description for every target (mode 0): source-alpha over, all
    // four channels written.
    ds.blend_key = (ds.blend_key & ~(u64{0xFF} | u64{3} << 57)) | k_text_blend_byte;
    ds.program = o.program;
    ds.vertex_format = nullptr;
    ds.dirty_groups |=
        k_ds_vertex_program | k_ds_pixel_program | k_ds_stage_programs | k_ds_vertex_format;
    if ((style.mode & 2) != 0) {
        load_sampler_list(ds, k_alternative_sampler_list);
    }
    u32 length = 0;
    char line[k_overlay_format_bytes];
    for (u32 i = 0;; ++i) {
        const char c = text[i];
        if (c == '\r') {
            continue;
        }
        if (c != '\n' && c != '\0') {
            if (length < sizeof line) {
                line[length++] = c;
            }
            continue;
        }
        if (length != 0) {
            draw_line(ds, style, x, y, line, length);
        }
        length = 0;
        if (c == '\0') {
            break;
        }
        y += style.size + 1.0f;
    }
    load_sampler_list(ds, k_default_sampler_list);
}

void gs_draw_text_format(cgs_draw_state& ds, const gs_text_style& style, float x, float y,
                         const char* format, ...) {
    if (format == nullptr) {
        return;
    }
    char text[k_overlay_format_bytes];
    std::va_list args;
    va_start(args, format);
    const int n = str_vnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n >= 0) {
        gs_draw_text(ds, style, x, y, text);
    }
}

}  // namespace vmk
