#include "engine/gs/gs_render_texture.h"

#include <cstring>

#include "engine/gs/fixed_containers.h"
#include "engine/gs/gs_depth_target.h"
#include "engine/gs/gs_draw_targets.h"
#include "engine/gs/gs_packet_state.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/gs_targets.h"

namespace vmk {

namespace {

struct attachment {
    u64 key;  // texture id
    cgs_depth_target* object;
};

struct context_target {
    cgs_depth_target* object = nullptr;
    float size[4] = {};
};

gs_render_texture_ops g_ops;
lock_word g_lock{0};
t_fixed_vector<attachment, k_render_texture_attachments> g_table;
u32 g_first_use[k_texture_sampler_words / 32] = {};
context_target g_context_targets[k_render_contexts];

context_target& target_of(const cgs_render_context* c) { return g_context_targets[c->index()]; }

void set_size(context_target& t, float w, float h) {
    t.size[0] = w;
    t.size[1] = h;
    t.size[2] = w > 0.0f ? 1.0f / w : 0.0f;
    t.size[3] = h > 0.0f ? 1.0f / h : 0.0f;
}

bool is_render_texture(s32 id) {
    u32 flags = 0, size = 0;
    bool has_target = false;
    return id >= 0 && g_ops.describe != nullptr && g_ops.describe(id, &flags, &has_target, &size) &&
           (flags & 2) != 0 && has_target;
}

// Takes the first-use bit of a depth id: true when it was set.
bool take_first_use(s32 id) {
    if (id < 0 || static_cast<u32>(id) >= k_texture_sampler_words) {
        return false;
    }
    u32& word = g_first_use[id / 32];
    const u32 bit = 1u << (id % 32);
    const bool set = (word & bit) != 0;
    word &= ~bit;
    return set;
}

// The cull setting back to 0; dirty only when the key changed.
void reset_cull(cgs_render_context* c) {
    c->cull_index = 0;
    const u64 cull = k_cull_modes[c->mirror_row & 1][0];
    c->rasterizer_key = (c->rasterizer_key & ~u64{0xC}) | cull << 2;
    if (c->rasterizer_key != c->sent_rasterizer_key) {
        c->dirty |= k_dirty_rasterizer;
    } else {
        c->dirty &= ~k_dirty_rasterizer;
    }
}

s32 finish_creation(s32 id, cgs_depth_target* object) {
    if (id < 0) {
        return -1;
    }
    gs_set_texture_filter(id, 1);
    gs_set_texture_address(id, 1, -1, -1);
    if (id < static_cast<s32>(k_texture_sampler_words)) {
        u16& word = g_render_system->sampler_words[id];
        word = static_cast<u16>((word & ~(0xFu << 12)) | 1u << 12);  // comparison bits := 1
    }
    gs_set_render_texture_object(id, object);
    return id;
}

}  // namespace

gs_render_texture_ops gs_set_render_texture_ops(const gs_render_texture_ops& ops) {
    const gs_render_texture_ops previous = g_ops;
    g_ops = ops;
    return previous;
}

void gs_mark_depth_first_use(s32 depth_id) {
    if (depth_id >= 0 && static_cast<u32>(depth_id) < k_texture_sampler_words) {
        g_first_use[depth_id / 32] |= 1u << (depth_id % 32);
    }
}

// ---------------------------------------------------------------- creation and attachments

s32 gs_create_render_texture(u32 width, u32 height, cgs_depth_target* object, u32 format, u32 mips,
                             u32, u32, const char* /*name*/) {
    if (g_ops.create == nullptr || width == 0 || height == 0 || width > 0x7FFF || height > 0x7FFF) {
        return -1;
    }
    u32 size = width | height << 16;
    if (g_ops.remap != nullptr) {
        size = g_ops.remap(size, true);
    }
    if (format == 0) {
        format = k_render_texture_format;
    } else if (format == 0x8EAD5) {
        format = 0x104E0C1;
    }
    return finish_creation(g_ops.create(size & 0xFFFF, size >> 16, format, mips), object);
}

s32 gs_create_square_render_texture(u32 edge, cgs_depth_target* object, u32 format, u32 mips) {
    if (g_ops.create_square == nullptr || edge == 0) {
        return -1;
    }
    return finish_creation(
        g_ops.create_square(edge, mips, format != 0 ? format : k_render_texture_format), object);
}

result gs_set_render_texture_object(s32 id, cgs_depth_target* object) {
    if (!is_render_texture(id)) {
        return k_fail;
    }
    cgs_depth_target* previous = nullptr;
    {
        spin_guard guard(g_lock);
        s32 at = fixed_vector_find(g_table, static_cast<u64>(id));
        if (at < 0) {
            if (g_table.full()) {
                return k_fail;
            }
            u32 i = 0;
            while (i < g_table.count && g_table.data[i].key < static_cast<u64>(id)) {
                ++i;
            }
            std::memmove(g_table.data + i + 1, g_table.data + i,
                         (g_table.count - i) * sizeof(attachment));
            ++g_table.count;
            g_table.data[i] = {static_cast<u64>(id), nullptr};
            at = static_cast<s32>(i);
        }
        previous = g_table.data[at].object;
        if (object != nullptr) {
            object->references.fetch_add(1, std::memory_order_relaxed);
        }
        g_table.data[at].object = object;
    }
    gs_depth_target_release(previous);
    return k_ok;
}

cgs_depth_target* gs_render_texture_object(s32 id) {
    spin_guard guard(g_lock);
    const s32 at = fixed_vector_find(g_table, static_cast<u64>(id));
    return at >= 0 ? g_table.data[at].object : nullptr;
}

void gs_release_render_texture_hook(s32 id, u32 flags) {
    if ((flags & 2) == 0) {
        return;
    }
    cgs_depth_target* object = nullptr;
    {
        spin_guard guard(g_lock);
        const s32 at = fixed_vector_find(g_table, static_cast<u64>(id));
        if (at < 0) {
            return;
        }
        object = g_table.data[at].object;
        std::memmove(g_table.data + at, g_table.data + at + 1,
                     (g_table.count - static_cast<u32>(at) - 1) * sizeof(attachment));
        --g_table.count;
    }
    gs_depth_target_release(object);
}

// ---------------------------------------------------------------- recording

void gs_set_render_target(s32 colour, u32 subresource) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    context_target& t = target_of(c);
    const s64 pair = static_cast<s64>(u64{static_cast<u32>(colour)} << 32 | subresource);
    if (pair != c->target_pair) {
        gs_flush(false);
        if (t.object != nullptr && t.object->texture != 0) {
            if (auto* p = gs_record<cpacket_cmd_depth_resolve>(c)) {
                p->depth = static_cast<s32>(t.object->texture - 1);
            }
        }
        if (colour == 0) {
            set_size(t, g_render_system->render_size[0], g_render_system->render_size[1]);
            gs_record<cpacket_cmd_rt_bind>(c);
            t.object = nullptr;
        } else {
            bool found = false;
            cgs_depth_target* object = nullptr;
            {
                spin_guard guard(g_lock);
                const s32 at = fixed_vector_find(g_table, static_cast<u64>(colour));
                if (at >= 0) {
                    found = true;
                    object = g_table.data[at].object;
                }
            }
            u32 flags = 0, size = 0;
            bool has_target = false;
            if (found && g_ops.describe != nullptr &&
                g_ops.describe(colour, &flags, &has_target, &size)) {
                size &= 0x7FFF7FFF;
                if (g_ops.remap != nullptr) {
                    size = g_ops.remap(size, false);
                }
                set_size(t, static_cast<float>(size & 0xFFFF), static_cast<float>(size >> 16));
                gs_set_depth_state(object != nullptr ? gs_get_depth_state() : 3);
                t.object = object;
                const s32 depth = object != nullptr ? static_cast<s32>(object->texture) - 1 : -1;
                if (auto* p = gs_record<cpacket_cmd_rt_bind_tex>(c)) {
                    p->colour = colour;
                    p->subresource = subresource;
                    p->object = object;
                    p->prepare = take_first_use(depth) ? depth : -1;
                }
            }
        }
        c->target_pair = pair;
    }
    reset_cull(c);
    if (g_ops.target_changed != nullptr) {
        g_ops.target_changed(t.size[0], t.size[1]);
    }
    c->invalidate();
}

void gs_set_render_targets(const s32* colours, u32 count) {
    if (colours == nullptr || count == 0) {
        return;
    }
    if (count == 1) {
        gs_set_render_target(colours[0], 0);
        return;
    }
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    count = count < 4 ? count : 4;
    cgs_depth_target* object = nullptr;
    u32 flags = 0, size = 0;
    bool has_target = false;
    for (u32 i = 0; i < count; ++i) {
        if (!is_render_texture(colours[i])) {
            return;
        }
    }
    {
        spin_guard guard(g_lock);
        const s32 at = fixed_vector_find(g_table, static_cast<u64>(colours[0]));
        object = at >= 0 ? g_table.data[at].object : nullptr;
    }
    g_ops.describe(colours[0], &flags, &has_target, &size);
    size &= 0x7FFF7FFF;
    if (g_ops.remap != nullptr) {
        size = g_ops.remap(size, false);
    }
    context_target& t = target_of(c);
    gs_flush(false);
    if (t.object != nullptr && t.object->texture != 0) {
        if (auto* p = gs_record<cpacket_cmd_depth_resolve>(c)) {
            p->depth = static_cast<s32>(t.object->texture - 1);
        }
    }
    set_size(t, static_cast<float>(size & 0xFFFF), static_cast<float>(size >> 16));
    gs_set_depth_state(object != nullptr ? gs_get_depth_state() : 3);
    t.object = object;
    const s32 depth = object != nullptr ? static_cast<s32>(object->texture) - 1 : -1;
    if (auto* p = gs_record<cpacket_cmd_rt_bind_set>(c)) {
        std::memcpy(p->colours, colours, count * sizeof(s32));
        p->count = count;
        p->object = object;
        p->prepare = take_first_use(depth) ? depth : -1;
    }
    // No single (colour, subresource) pair names a set: the next single bind
    // always records.
    c->target_pair = -2;
    reset_cull(c);
    if (g_ops.target_changed != nullptr) {
        g_ops.target_changed(t.size[0], t.size[1]);
    }
    c->invalidate();
}

void gs_set_render_target_by_record(const s32* record, u32 mode) {
    if (record != nullptr && mode == 1) {
        gs_set_render_target(record[0], 0);
    }
}

void gs_clear(u32 flags, u32 colour) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    if (auto* p = gs_record<cpacket_cmd_clear>(c)) {
        p->flags = flags;
        p->colour = colour;
    }
    c->invalidate();
}

void gs_resolve_render_target(s32 destination, u32 flags) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    if (auto* p = gs_record<cpacket_cmd_rt_resolve>(c)) {
        p->colour = static_cast<s32>(static_cast<u64>(c->target_pair) >> 32);
        p->destination = destination;
        p->flags = flags;
    }
    c->invalidate();
}

void gs_restore_render_target(s32 source, u32 flags) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    if (auto* p = gs_record<cpacket_cmd_rt_restore>(c)) {
        p->source = source;
        p->flags = flags;
    }
    gs_reset_copy_state(c);
    reset_cull(c);
    c->invalidate();
}

const float* gs_render_target_size(const cgs_render_context* c) { return target_of(c).size; }

// ---------------------------------------------------------------- replay

void cpacket_cmd_clear::execute(cgs_draw_state& ds) {
    ds.clear(flags, colour, 0);
    if (flags & k_clear_depth) {
        gs_executor_state(gs_executor_index()).written = 1;
    }
}

void cpacket_cmd_depth_resolve::execute(cgs_draw_state& ds) {
    gs_executor_flags& e = gs_executor_state(gs_executor_index());
    if (e.written != 0 && depth >= 0 && g_ops.copy_depth != nullptr) {
        g_ops.copy_depth(ds, static_cast<u32>(depth) + 1);
    }
    e.written = 0;
}

void cpacket_cmd_rt_bind::execute(cgs_draw_state& ds) {
    const u32 pairs[1][2] = {{0, 0}};
    ds.set_targets(pairs, 1, k_default_target, 0);
    gs_executor_state(gs_executor_index()).written = 0;
}

void cpacket_cmd_rt_bind_tex::execute(cgs_draw_state& ds) {
    const u32 pairs[1][2] = {{static_cast<u32>(colour) + 1, subresource & 0xFF}};
    const auto* depth =
        object != nullptr ? static_cast<const cgs_target*>(object->surface) : nullptr;
    ds.set_targets(pairs, 1, depth, 0);
    if (prepare >= 0 && g_ops.prepare_depth != nullptr) {
        g_ops.prepare_depth(ds, static_cast<u32>(prepare) + 1);
    }
    gs_executor_state(gs_executor_index()).written = 0;
}

void cpacket_cmd_rt_bind_set::execute(cgs_draw_state& ds) {
    u32 pairs[4][2] = {};
    for (u32 i = 0; i < count && i < 4; ++i) {
        pairs[i][0] = static_cast<u32>(colours[i]) + 1;
    }
    const auto* depth =
        object != nullptr ? static_cast<const cgs_target*>(object->surface) : nullptr;
    ds.set_targets(pairs, static_cast<s32>(count), depth, 0);
    if (prepare >= 0 && g_ops.prepare_depth != nullptr) {
        g_ops.prepare_depth(ds, static_cast<u32>(prepare) + 1);
    }
    gs_executor_state(gs_executor_index()).written = 0;
}

void cpacket_cmd_rt_resolve::execute(cgs_draw_state& ds) {
    const u32 n = (flags >> 8) & 7;
    if (n >= k_colour_targets) {
        return;
    }
    const u32 source = ds.target_handles[n][0];
    const u32 target = static_cast<u32>(destination) + 1;
    if (source == target && ds.target_handles[n][1] == 0) {
        return;  // the target itself
    }
    ds.resolve_texture(source, target, 0, 0, (flags & ~0x700u) | k_resolve_now);
}

void cpacket_cmd_rt_restore::execute(cgs_draw_state& ds) {
    const u32 n = (flags >> 8) & 7;
    if (n >= k_colour_targets) {
        return;
    }
    ds.copy_texture(ds.target_handles[n][0], static_cast<u32>(source) + 1);
}

}  // namespace vmk
