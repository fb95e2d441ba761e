// Render command packets: small polymorphic records constructed in place in
// a context's packet memory and replayed by `gs_execute_packets`.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "engine/gs/render_core.h"

namespace vmk {

struct cpacket {
    u64 change_mask = 0;
    u32 sequence = 0;
    u32 next = 0;  // byte distance to the next packet; 0 ends the chain

    virtual ~cpacket() = default;
    virtual void execute(cgs_draw_state& /*ds*/) {}
    virtual void hook() {}
};
static_assert(sizeof(cpacket) == 24);

struct cpacket_cmd : cpacket {};

struct cpacket_terminate : cpacket {};

// The draw-state snapshot of a draw packet, unpacked; a field is meaningful
// only when its change-mask bit is set (the others read 0).
struct gs_draw_snapshot {
    u64 rasterizer_key;
    u64 blend_key;
    u64 depth_key;
    u16 vertex_program;
    u16 pixel_program;
    u8 stencil_ref;
    void* input_layout;
    u16 pixel_samplers[16];
    u16 pixel_textures[16];
    u16 vertex_textures[4];
    u32 vs_blocks[7];
    u32 ps_blocks[5];
    u32 triple_offset;
    u32 index_buffer_word;
    void* vertex_buffer;
    void* instance_buffer;
    u32 vertex_buffer_word;
    u32 instance_buffer_word;
    void* index_buffer;
};

// The change-mask bits a snapshot carries.
inline constexpr u64 k_snapshot_groups =
    0x7FFull | k_dirty_pixel_textures | k_dirty_vertex_textures | 0x7Full << 33 | 0x1Full << 41;

// Draw packets. A draw packet carries only the groups its change mask names,
// packed back to back behind the packet's own fields (the packet's next
// offset covers them), in the order of their bits: a draw that changes two
// groups writes a few dozen bytes rather than the whole draw state, which
// keeps the lines a frame's recorders write and its replayers read few. The
// packed form is the snapshot's alone: `snapshot()` gives it back whole.
struct cpacket_base : cpacket {
    u32 groups_at = 0;  // byte offset of the packed groups from the packet
    u8 topology = 0;    // written by the draw class's recorder

    gs_draw_snapshot snapshot() const;
};

// Bytes the packed groups of `mask` take (a multiple of 8).
u32 gs_snapshot_bytes(u64 mask);
// Packs the groups of `mask` from `s` to `out` (gs_snapshot_bytes(mask) bytes)
// and back.
void gs_pack_snapshot(u64 mask, const gs_draw_snapshot& s, u8* out);
void gs_unpack_snapshot(u64 mask, const u8* in, gs_draw_snapshot& s);

// Fills P's snapshot from context C with the recorder's group mask. P must be
// the packet C recorded last (its groups follow it in C's packet memory; the
// program stops with a message otherwise). Room for every group (200 bytes)
// must remain in C's packet memory, else the stop of a full chunk or slice.
void gs_snapshot_draw_state(cgs_render_context* c, cpacket_base* p, u64 group_mask);
// Copies constant block n (1..7 vertex, 1..5 pixel) to scratch: its arena offset.
u32 gs_stage_vs_constants(cgs_render_context* c, u32 block);
u32 gs_stage_ps_constants(cgs_render_context* c, u32 block);
// Per constant block its unit mask; per unit its block (0: none).
u64 gs_vs_block_mask(u32 block);
u64 gs_ps_block_mask(u32 block);

struct cpacket_cmd_draw_context : cpacket_cmd {
    cpacket* chain = nullptr;
    void execute(cgs_draw_state& ds) override;
};

// Foreign device work: a callable copied by value.
struct gs_native_callable {
    void (*call)(const gs_native_callable* self, cgs_draw_state** ds) = nullptr;
    u64 words[3] = {};
};

struct cpacket_native_command : cpacket_cmd {
    gs_native_callable callable;
    void execute(cgs_draw_state& ds) override;
};

struct cpacket_cmd_dbg_marker_push : cpacket_cmd {
    const char* name = nullptr;
    void execute(cgs_draw_state& ds) override;
};

struct cpacket_cmd_dbg_marker_pop : cpacket_cmd {
    void execute(cgs_draw_state& ds) override;
};

struct cpacket_cmd_set_viewport : cpacket_cmd {
    gs_viewport_record viewport{};
    void execute(cgs_draw_state& ds) override;
};

struct cpacket_cmd_set_scissor : cpacket_cmd {
    gs_scissor_record scissor{};
    void execute(cgs_draw_state& ds) override;
};

struct cpacket_cmd_tex_sampler_anisotropy : cpacket_cmd {
    u32 slot = 0;
    u32 level = 0;
    void execute(cgs_draw_state& ds) override;
};

struct cpacket_cmd_tex_sampler_mask_anisotropy : cpacket_cmd {
    u32 mask = 0;
    u32 level = 0;
    void execute(cgs_draw_state& ds) override;
};

struct cpacket_cmd_tex_sampler_border_color : cpacket_cmd {
    u32 slot = 0;
    u32 colour = 0;
    void execute(cgs_draw_state& ds) override;
};

struct cpacket_cmd_tex_sampler_lod_bias : cpacket_cmd {
    u32 slot = 0;
    float bias = 0.0f;
    void execute(cgs_draw_state& ds) override;
};

struct cpacket_tesk_force_cmd_tex_sampler_lod_bias : cpacket_cmd {
    u32 slot = 0;
    float level = 0.0f;
    void execute(cgs_draw_state& ds) override;
};

// A deferred row: its packets follow this one and end with a terminator;
// the next offset skips them.
struct cpacket_deferred : cpacket_cmd {
    cpacket* first = nullptr;
    u32 row = 0;
    u8* end = nullptr;
    void execute(cgs_draw_state& ds) override;
};

// The index of a border colour in the prepared table; 0 when not found.
inline constexpr u32 k_border_colour_count = 12;
u32 gs_border_colour_index(u32 argb);
// The ARGB colour of a table index; transparent black past the table.
u32 gs_border_colour_argb(u32 index);
// The LOD word of a bias setter and of a forced level.
u32 gs_lod_bias_word(float bias);
u32 gs_forced_lod_word(float level);

void gs_record_native_command(const gs_native_callable& callable);
void gs_marker_push(const char* name);
void gs_marker_pop();
void gs_set_viewport(const gs_viewport_record& viewport);
void gs_set_scissor(const gs_scissor_record& scissor);
void gs_set_sampler_anisotropy(u32 slot, u32 level);
void gs_set_sampler_mask_anisotropy(u32 mask, u32 level);
void gs_set_sampler_border_color(u32 slot, u32 argb);

// Checks that `size` bytes fit at the context's write pointer (the stop when
// they do not) and clears ahead of them; the write pointer stays.
inline void gs_packet_reserve(cgs_render_context* c, u8* p, u32 size) {
    if (static_cast<std::size_t>(p - c->packet_chunk) + size > c->packet_capacity) [[unlikely]] {
        gs_out_of_memory(c, "packet", c->packet_capacity);
    }
    if (reinterpret_cast<std::uintptr_t>(p) + size >
        reinterpret_cast<std::uintptr_t>(c->packet_run.cleared)) [[unlikely]] {
        gs_clear_ahead(c, p, size);
    }
}

inline void* gs_packet_alloc(cgs_render_context* c, u32 size) {
    u8* p = c != nullptr ? c->write : nullptr;
    if (p == nullptr) {
        return nullptr;
    }
    gs_packet_reserve(c, p, size);
    c->last_packet_size = size;
    c->write = p + size;
    return p;
}

template <class P>
P* gs_record(cgs_render_context* c) {
    constexpr u32 size = static_cast<u32>((sizeof(P) + 7) & ~std::size_t{7});
    void* at = gs_packet_alloc(c, size);
    if (at == nullptr) {
        return nullptr;
    }
    // Draw packets: every field has its initialiser (a value-initialised
    // packet would clear its padding too, with wide stores that the header's
    // later narrow reads cannot be forwarded from).
    P* p;
    if constexpr (std::is_base_of_v<cpacket_base, P>) {
        p = new (at) P;
    } else {
        p = new (at) P{};
    }
    u32 sequence = c->sequence_next;
    if (sequence == c->sequence_end) [[unlikely]] {
        sequence = gs_sequence_refill(c);
    }
    c->sequence_next = sequence + 1;
    ++c->packet_count;
    p->sequence = sequence;
    p->next = size;
    return p;
}

}  // namespace vmk
