#include "engine/gs/packets.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/debug_output/debug_output.h"

namespace vmk {

namespace {

// Constant blocks in float4 registers (first, last); a block covers units
// first / 4 to last / 4.
constexpr u32 k_vs_blocks[8][2] = {{0, 0},    {16, 35},   {52, 64},   {72, 79},
                                   {80, 103}, {104, 127}, {128, 207}, {224, 255}};
constexpr u32 k_ps_blocks[6][2] = {{0, 0}, {16, 35}, {52, 67}, {72, 75}, {116, 207}, {208, 223}};

constexpr u64 block_units(u32 first, u32 last) {
    u64 m = 0;
    for (u32 u = first / 4; u <= last / 4; ++u) {
        m |= 1ull << u;
    }
    return m;
}

template <std::size_t N>
constexpr u8 unit_block(const u32 (&blocks)[N][2], u32 unit) {
    for (u32 b = 1; b < N; ++b) {
        if ((block_units(blocks[b][0], blocks[b][1]) >> unit) & 1) {
            return static_cast<u8>(b);
        }
    }
    return 0;
}

const cgs_program_record& program(const cgs_program_record* table, u16 index) {
    static const cgs_program_record none{};
    return index < k_program_records ? table[index] : none;
}

u32 stage_block(cgs_render_context* c, const u8* shadow, u64 mask) {
    const u32 count = static_cast<u32>(std::popcount(mask));
    u8* at = gs_scratch_alloc(c, count * 64);
    if (at == nullptr) {
        return 0;
    }
    std::memcpy(at, shadow + std::countr_zero(mask) * 64, count * 64u);
    return static_cast<u32>(at - c->arena_base);
}

template <std::size_t N>
void send_constants(cgs_render_context* c, u64* dirty, u64 program_units, const u32 (&blocks)[N][2],
                    const u8* shadow, u8*& at, u32 first_bit, u64* gathered) {
    u64 u = *dirty & program_units;
    while (u != 0) {
        const u32 unit = static_cast<u32>(std::countr_zero(u));
        const u32 n = unit_block(blocks, unit);
        if (n == 0) {
            u &= u - 1;  // registers outside every block are never sent
            continue;
        }
        const u64 m = block_units(blocks[n][0], blocks[n][1]);
        const u32 offset = stage_block(c, shadow, m);
        std::memcpy(at, &offset, sizeof offset);
        at += sizeof offset;
        *gathered |= 1ull << (first_bit + n);
        u &= ~m;
        *dirty &= ~m;
    }
}

// Descriptor word: bits 0-2 filter, 4 anisotropic, 21-24 maximum anisotropy - 1.
void apply_anisotropy(gs_sampler_entry& e, u32 level) {
    u32 d = static_cast<u32>(e.key);
    if (level > 0) {
        d = (d & ~(0x7u | (0xFu << 21))) | ((level - 1) & 0xF) << 21 | 0x10;
    } else {
        const u32 w = e.filter_source;
        d = (d & ~(0x7u | 0x10u | (0xFu << 21))) | ((w >> 2) & 1) | ((w >> 1) & 1) << 1 |
            (w & 1) << 2;
    }
    e.key = (e.key & 0xFFFFFFFF00000000ull) | d;
}

void set_lod_word(gs_sampler_entry& e, u32 word) {
    e.key = (e.key & 0xFFFFFFFFull) | static_cast<u64>(word) << 32;
}

// The draw state of a packet that is not the context's last one: its groups
// would land inside a later packet.
[[noreturn]] void gs_snapshot_misplaced(const cgs_render_context* c) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "render context %u: draw state recorded for a packet that is not its last\n",
                  c->index());
    platform::debug_output::write(line);
    std::fputs(line, stderr);
    std::abort();
}

}  // namespace

u64 gs_vs_block_mask(u32 block) {
    return block >= 1 && block <= 7 ? block_units(k_vs_blocks[block][0], k_vs_blocks[block][1]) : 0;
}
u64 gs_ps_block_mask(u32 block) {
    return block >= 1 && block <= 5 ? block_units(k_ps_blocks[block][0], k_ps_blocks[block][1]) : 0;
}

u32 gs_stage_vs_constants(cgs_render_context* c, u32 block) {
    const u64 m = gs_vs_block_mask(block);
    return m != 0 ? stage_block(c, c->vs_constants, m) : 0;
}
u32 gs_stage_ps_constants(cgs_render_context* c, u32 block) {
    const u64 m = gs_ps_block_mask(block);
    return m != 0 ? stage_block(c, c->ps_constants, m) : 0;
}

namespace {

// The packed groups: each field at its natural width, unaligned, in the order
// the draw-state snapshot gathers them (which writes them straight into the
// packet). Packing and unpacking walk the same order: `S` is a const snapshot
// for packing and a writable one for unpacking.
template <class S, class Field>
[[gnu::always_inline]] inline void each_field(u64 mask, S& s, Field&& f) {
    const u64 m = mask & k_snapshot_groups;
    if (m & k_dirty_rasterizer) f(s.rasterizer_key);
    if (m & k_dirty_blend) f(s.blend_key);
    if (m & k_dirty_depth_stencil) f(s.depth_key);
    if (m & k_dirty_stencil_ref) f(s.stencil_ref);
    if (m & k_dirty_vertex_program) f(s.vertex_program);
    if (m & k_dirty_input_layout) f(s.input_layout);
    if (m & k_dirty_pixel_program) f(s.pixel_program);
    for (u64 b = m & k_dirty_vertex_textures; b != 0; b &= b - 1) {
        f(s.vertex_textures[std::countr_zero(b) - 28]);
    }
    for (u64 b = m & k_dirty_pixel_textures; b != 0; b &= b - 1) {
        const u32 slot = static_cast<u32>(std::countr_zero(b)) - 12;
        f(s.pixel_textures[slot]);
        f(s.pixel_samplers[slot]);
    }
    if (m & k_dirty_vertex_buffer) {
        f(s.vertex_buffer);
        f(s.vertex_buffer_word);
    }
    if (m & k_dirty_instance_buffer) {
        f(s.instance_buffer);
        f(s.instance_buffer_word);
    }
    if (m & k_dirty_index_buffer) {
        f(s.index_buffer);
        f(s.index_buffer_word);
    }
    if (m & k_dirty_constant_triple) f(s.triple_offset);
    for (u64 b = m >> 33 & 0x7F; b != 0; b &= b - 1) {
        f(s.vs_blocks[std::countr_zero(b)]);
    }
    for (u64 b = m >> 41 & 0x1F; b != 0; b &= b - 1) {
        f(s.ps_blocks[std::countr_zero(b)]);
    }
}

[[gnu::always_inline]] inline u32 snapshot_bytes(u64 mask) {
    const u64 m = mask & k_snapshot_groups;
    const u32 bytes = 8 * static_cast<u32>(std::popcount(m & 0x47)) +    // keys, input layout
                      12 * static_cast<u32>(std::popcount(m & 0x380)) +  // buffer objects and words
                      2 * static_cast<u32>(std::popcount(m & 0x30)) +    // programs
                      ((m & k_dirty_stencil_ref) != 0 ? 1 : 0) +         // stencil reference
                      ((m & k_dirty_constant_triple) != 0 ? 4 : 0) +     // triple offset
                      4 * static_cast<u32>(std::popcount(m & k_dirty_pixel_textures)) +
                      2 * static_cast<u32>(std::popcount(m & k_dirty_vertex_textures)) +
                      4 * static_cast<u32>(std::popcount(m >> 32));  // constant blocks
    return (bytes + 7) & ~7u;
}

[[gnu::always_inline]] inline void pack_snapshot(u64 mask, const gs_draw_snapshot& s, u8* at) {
    each_field(mask, s, [&](const auto& v) {
        std::memcpy(at, &v, sizeof v);
        at += sizeof v;
    });
}

// Every group at once.
constexpr u32 k_snapshot_most_bytes = 200;

}  // namespace

u32 gs_snapshot_bytes(u64 mask) { return snapshot_bytes(mask); }
void gs_pack_snapshot(u64 mask, const gs_draw_snapshot& s, u8* at) { pack_snapshot(mask, s, at); }

void gs_unpack_snapshot(u64 mask, const u8* at, gs_draw_snapshot& s) {
    each_field(mask, s, [&](auto& v) {
        std::memcpy(&v, at, sizeof v);
        at += sizeof v;
    });
}

gs_draw_snapshot cpacket_base::snapshot() const {
    gs_draw_snapshot s;
    std::memset(&s, 0, sizeof s);
    if (groups_at != 0) {
        gs_unpack_snapshot(change_mask, reinterpret_cast<const u8*>(this) + groups_at, s);
    }
    return s;
}

void gs_snapshot_draw_state(cgs_render_context* c, cpacket_base* p, u64 group_mask) {
    cgs_render_system& rs = *g_render_system;
    // The groups go straight behind the packet, in the order each_field
    // walks, as they are gathered; room for all of them is checked first.
    auto* const base = reinterpret_cast<u8*>(p);
    u8* const start = c->write;
    if (start != base + p->next) [[unlikely]] {
        gs_snapshot_misplaced(c);
    }
    gs_packet_reserve(c, start, k_snapshot_most_bytes);
    u8* at = start;
    const auto put = [&at](const auto& v) {
        std::memcpy(at, &v, sizeof v);
        at += sizeof v;
    };
    u64 g = 0;
    const u64 d = c->dirty & group_mask;
    if (d != 0) {
        if ((d & k_dirty_rasterizer) && (c->rasterizer_key != c->sent_rasterizer_key ||
                                         c->rasterizer_words[0] != c->sent_rasterizer_words[0] ||
                                         c->rasterizer_words[1] != c->sent_rasterizer_words[1])) {
            c->sent_rasterizer_key = c->rasterizer_key;
            c->sent_rasterizer_words[0] = c->rasterizer_words[0];
            c->sent_rasterizer_words[1] = c->rasterizer_words[1];
            put(c->rasterizer_key);
            g |= k_dirty_rasterizer;
        }
        if ((d & k_dirty_blend) && c->blend_key != c->sent_blend_key) {
            c->sent_blend_key = c->blend_key;
            put(c->blend_key);
            g |= k_dirty_blend;
        }
        if ((d & k_dirty_depth_stencil) &&
            (c->depth_key != c->sent_depth_key || c->depth_index != c->sent_depth_index)) {
            c->sent_depth_key = c->depth_key;
            c->sent_depth_index = c->depth_index;
            put(c->depth_key);
            g |= k_dirty_depth_stencil;
        }
        if ((d & k_dirty_stencil_ref) && static_cast<s32>(c->stencil_ref) != c->sent_stencil_ref) {
            put(static_cast<u8>(c->stencil_ref));
            g |= k_dirty_stencil_ref;
        }
        if ((d & k_dirty_vertex_program) && c->vertex_program != c->sent_vertex_program) {
            c->sent_vertex_program = c->vertex_program;
            c->vertex_record = program(rs.vertex_programs, c->vertex_program);
            c->consumed = (c->consumed | (c->vertex_record.mask_word & 0xFFFF) << 12) &
                          ~k_dirty_vertex_textures;
            put(c->vertex_program);
            put(c->input_layout);
            g |= k_dirty_vertex_program | k_dirty_input_layout;
        } else if ((d & k_dirty_input_layout) && c->input_layout != c->sent_input_layout) {
            put(c->input_layout);
            g |= k_dirty_input_layout;
        }
        c->sent_input_layout = c->input_layout;
        if ((d & k_dirty_pixel_program) && c->pixel_program != c->sent_pixel_program) {
            c->sent_pixel_program = c->pixel_program;
            c->pixel_record = program(rs.pixel_programs, c->pixel_program);
            c->consumed = (c->consumed & ~k_dirty_pixel_textures) |
                          (c->pixel_record.mask_word & 0xFFFF) << 12;
            put(c->pixel_program);
            g |= k_dirty_pixel_program;
        }
        const u64 v = d & ((c->vertex_record.mask_word & 0xF) << 28);
        for (u64 bits = v; bits != 0; bits &= bits - 1) {
            const u32 slot = static_cast<u32>(std::countr_zero(bits)) - 28;
            put(static_cast<u16>(c->vertex_textures[slot][0] + 1));
        }
        const u64 t = d & ((c->pixel_record.mask_word & 0xFFFF) << 12);
        for (u64 bits = t; bits != 0; bits &= bits - 1) {
            const u32 slot = static_cast<u32>(std::countr_zero(bits)) - 12;
            put(static_cast<u16>(c->pixel_textures[slot][0] + 1));
            put(c->sampler_words[slot]);
        }
        g |= v | t;
        if (d & k_dirty_vertex_buffer) {
            put(c->vertex_buffer);
            put(c->vertex_buffer_word);
            g |= k_dirty_vertex_buffer;
        }
        if (d & k_dirty_instance_buffer) {
            put(c->instance_buffer);
            put(c->instance_buffer_word);
            g |= k_dirty_instance_buffer;
        }
        if (d & k_dirty_index_buffer) {
            put(c->index_buffer);
            put(c->index_buffer_word);
            g |= k_dirty_index_buffer;
        }
        if ((d & k_dirty_constant_triple) && std::memcmp(c->triple, c->sent_triple, 12) != 0) {
            std::memcpy(c->sent_triple, c->triple, 12);
            u32 offset = 0;
            if (u8* copy = gs_scratch_alloc(c, 64)) {
                std::memcpy(copy, c->triple, 16);
                offset = static_cast<u32>(copy - c->arena_base);
            }
            put(offset);
            g |= k_dirty_constant_triple;
        }
        c->dirty &= ~((d & 0x7FF) | v | t);
    }
    send_constants(c, &c->vs_const_dirty, c->vertex_record.unit_mask, k_vs_blocks, c->vs_constants,
                   at, 32, &g);
    send_constants(c, &c->ps_const_dirty, c->pixel_record.unit_mask, k_ps_blocks, c->ps_constants,
                   at, 40, &g);
    p->change_mask |= g;
    const u32 used = static_cast<u32>(at - start);
    if (used == 0) {
        return;
    }
    const u32 bytes = (used + 7) & ~7u;
    std::memset(at, 0, bytes - used);
    c->write = start + bytes;
    p->groups_at = p->next;
    p->next += bytes;
    c->last_packet_size = p->next;
}

// ---------------------------------------------------------------- execute slots

void cpacket_cmd_draw_context::execute(cgs_draw_state& ds) {
    gs_execute_packets(g_render_system, &ds, chain);
}

void cpacket_native_command::execute(cgs_draw_state& ds) {
    cgs_draw_state* state = &ds;
    if (callable.call != nullptr) {
        callable.call(&callable, &state);
    }
}

void cpacket_cmd_dbg_marker_push::execute(cgs_draw_state& /*ds*/) {}
void cpacket_cmd_dbg_marker_pop::execute(cgs_draw_state& /*ds*/) {}

void cpacket_cmd_set_viewport::execute(cgs_draw_state& ds) { ds.set_viewports(&viewport, nullptr); }
void cpacket_cmd_set_scissor::execute(cgs_draw_state& ds) { ds.set_viewports(nullptr, &scissor); }

void cpacket_cmd_tex_sampler_anisotropy::execute(cgs_draw_state& ds) {
    if (slot < 16) {
        ds.dirty_groups |= 1ull << (16 + slot);
        apply_anisotropy(ds.pixel_samplers[slot], level);
    }
}

void cpacket_cmd_tex_sampler_mask_anisotropy::execute(cgs_draw_state& ds) {
    for (u32 bits = mask & 0xFFFF; bits != 0; bits &= bits - 1) {
        const u32 slot = static_cast<u32>(std::countr_zero(bits));
        ds.dirty_groups |= 1ull << (16 + slot);
        apply_anisotropy(ds.pixel_samplers[slot], level);
    }
}

void cpacket_cmd_tex_sampler_border_color::execute(cgs_draw_state& /*ds*/) {
    if (slot < 16) {
        g_render_system->border_colours[slot] = gs_border_colour_index(colour);
    }
}

void cpacket_cmd_tex_sampler_lod_bias::execute(cgs_draw_state& ds) {
    if (slot < 16) {
        ds.dirty_groups |= 1ull << (16 + slot);
        set_lod_word(ds.pixel_samplers[slot], gs_lod_bias_word(bias));
    }
}

void cpacket_tesk_force_cmd_tex_sampler_lod_bias::execute(cgs_draw_state& ds) {
    if (slot < 16) {
        ds.dirty_groups |= 1ull << (16 + slot);
        set_lod_word(ds.pixel_samplers[slot], gs_forced_lod_word(level));
    }
}

namespace {
constexpr u32 k_border_colours[k_border_colour_count] = {
    0x00000000, 0xFF000000, 0xFFFFFFFF, 0x00FFFFFF, 0x000000FF, 0xFF0000FF,
    0x0000FF00, 0xFF00FF00, 0x00FF0000, 0xFFFF0000, 0x00808080, 0xFF808080};
}  // namespace

u32 gs_border_colour_index(u32 argb) {
    for (u32 i = 0; i < k_border_colour_count; ++i) {
        if (k_border_colours[i] == argb) {
            return i;
        }
    }
    return 0;
}

u32 gs_border_colour_argb(u32 index) {
    return index < k_border_colour_count ? k_border_colours[index] : 0;
}

u32 gs_lod_bias_word(float bias) {
    const float b = std::isnan(bias) ? 0.0f : std::fmin(std::fmax(bias, -16.0f), 16.0f);
    const u32 field = static_cast<u32>(static_cast<s32>(std::lround(128.0f * b))) & 0xFFF;
    return field | 960u << 22;
}

u32 gs_forced_lod_word(float level) {
    const float l = std::isnan(level) ? 0.0f : std::fmin(std::fmax(level, 0.0f), 15.0f);
    const u32 v = static_cast<u32>(std::lround(64.0f * l));
    return v << 22 | (v & 0x3FF) << 12 | (static_cast<u32>(-16 * 128) & 0xFFF);
}

// ---------------------------------------------------------------- recorders

void gs_record_native_command(const gs_native_callable& callable) {
    cgs_render_context* c = gs_current_context();
    if (auto* p = gs_record<cpacket_native_command>(c)) {
        p->callable = callable;
        c->invalidate();
    }
}

void gs_marker_push(const char* name) {
    if (auto* p = gs_record<cpacket_cmd_dbg_marker_push>(gs_current_context())) {
        p->name = name;
    }
}
void gs_marker_pop() { gs_record<cpacket_cmd_dbg_marker_pop>(gs_current_context()); }

void gs_set_viewport(const gs_viewport_record& viewport) {
    if (auto* p = gs_record<cpacket_cmd_set_viewport>(gs_current_context())) {
        p->viewport = viewport;
    }
}

void gs_set_scissor(const gs_scissor_record& scissor) {
    if (auto* p = gs_record<cpacket_cmd_set_scissor>(gs_current_context())) {
        p->scissor = scissor;
    }
}

void gs_set_sampler_anisotropy(u32 slot, u32 level) {
    if (auto* p = gs_record<cpacket_cmd_tex_sampler_anisotropy>(gs_current_context())) {
        p->slot = slot;
        p->level = level;
    }
}

void gs_set_sampler_mask_anisotropy(u32 mask, u32 level) {
    if (auto* p = gs_record<cpacket_cmd_tex_sampler_mask_anisotropy>(gs_current_context())) {
        p->mask = mask;
        p->level = level;
    }
}

void gs_set_sampler_border_color(u32 slot, u32 argb) {
    if (auto* p = gs_record<cpacket_cmd_tex_sampler_border_color>(gs_current_context())) {
        p->slot = slot;
        p->colour = argb;
    }
}

// ---------------------------------------------------------------- the chain walk

void gs_execute_packets(const cgs_render_system* core, cgs_draw_state* ds, cpacket* first) {
    if (ds == nullptr) {
        return;
    }
    const std::uintptr_t lo = core != nullptr ? reinterpret_cast<std::uintptr_t>(core->arena) : 0;
    const std::uintptr_t hi = lo != 0 ? lo + k_arena_bytes : 0;
    s32 count = 0;
    const cpacket* previous = nullptr;
    cpacket* p = first;
    const auto report = [&] {
        char line[96];
        std::snprintf(line, sizeof line, "*** Corrupted packet %d - %llx!\n", count,
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(previous)));
        platform::debug_output::write(line);
    };
    while (p != nullptr) {
        try {
            p->execute(*ds);
        } catch (...) {
            report();
            return;
        }
        previous = p;
        ++count;
        const u32 next = p->next;
        if (next == 0) {
            return;
        }
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p) + next;
        if (next % 8 != 0 || (hi != 0 && (at < lo || at + sizeof(cpacket) > hi))) {
            report();
            return;
        }
        p = reinterpret_cast<cpacket*>(at);
    }
}

}  // namespace vmk
