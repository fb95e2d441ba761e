#include "engine/gs/gs_mesh_attribute.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/core/angle_table.h"
#include "engine/core/bytes.h"
#include "engine/core/lock.h"
#include "engine/core/services/crc32c.h"
#include "engine/gs/gs_constant_block.h"
#include "engine/gs/gs_draw_state.h"
#include "engine/gs/gs_screen.h"
#include "engine/gs/gs_system.h"

namespace vmk {

namespace gpu = platform::gpu;

namespace {

// ---- the mesh attribute cache

int compare_words(const u8* a, const u8* b) {
    for (u32 i = 0; i < k_mesh_attribute_bytes; i += 4) {
        s32 x;
        s32 y;
        std::memcpy(&x, a + i, 4);
        std::memcpy(&y, b + i, 4);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

struct attribute_traits {
    using object_type = cgs_mesh_attribute;
    using key_type = gs_mesh_attribute_identity;
    static constexpr std::ptrdiff_t hook_offset = offsetof(cgs_mesh_attribute, node);
    static key_type key_of(const cgs_mesh_attribute& b) { return {b.identity, b.descriptor}; }
    static int compare(const key_type& a, const key_type& b) {
        if (a.identity != b.identity) {
            return a.identity < b.identity ? -1 : 1;
        }
        return compare_words(a.descriptor, b.descriptor);
    }
};
using attribute_tree = avl_tree<attribute_traits>;

lock_word& attribute_lock(cgs_system& s) { return s.registry_lock(k_lock_mesh_attributes); }
avl_hook*& attribute_root(cgs_system& s) { return s.resource_trees[k_tree_mesh_attributes]; }

// ---- the animation cache

struct uv_traits {
    using object_type = cgs_uv_animation;
    using key_type = gs_uv_key;
    static constexpr std::ptrdiff_t hook_offset = offsetof(cgs_uv_animation, node);
    static const key_type& key_of(const cgs_uv_animation& r) { return r.key; }
    static int compare(const key_type& a, const key_type& b) {
        const auto* x = reinterpret_cast<const u8*>(&a);
        const auto* y = reinterpret_cast<const u8*>(&b);
        for (u32 i = 0; i < sizeof(gs_uv_key); i += 8) {
            const u64 p = load_le64(x + i);
            const u64 q = load_le64(y + i);
            if (p != q) {
                return p < q ? -1 : 1;
            }
        }
        return 0;
    }
};
using uv_tree = avl_tree<uv_traits>;

lock_word& uv_lock(cgs_system& s) { return s.registry_lock(k_lock_uv_animations); }
avl_hook*& uv_root(cgs_system& s) { return s.resource_trees[k_tree_uv_animations]; }

float frac(float x) { return x - std::trunc(x); }

float flip_count(float given, float derived) {
    if (given != 0.0f) {
        return given;
    }
    return std::isfinite(derived) ? std::rint(derived) : 0.0f;
}

// U and V of a flip-book layer: L0 cell width, L1 cell height, L2 frames, L3
// first frame, L4 columns, L5 1 / columns, L6 frames per time unit.
void flip_book(const float* l, float t, float& u, float& v) {
    const float frames = flip_count(l[2], l[4] / l[1]);
    const float columns = flip_count(l[4], 1.0f / l[0]);
    if (!(frames > 0.0f) || !(columns > 0.0f) || !std::isfinite(frames) ||
        !std::isfinite(columns)) {
        u = 0.0f;
        v = 0.0f;
        return;
    }
    const float f = std::floor(t * l[6]);
    const float frame = f - std::trunc(f / frames) * frames + l[3];
    u = (frame - std::trunc(frame / columns) * columns) * l[0];
    v = std::floor(frame * l[5]) * l[1];
}

float pulse(const float* p, float t) {
    return (gs_turn_sine((t + p[3]) * p[2] + 0.25f) * 0.5f + 0.5f) * p[0] + p[1];
}

void bind_slot(cgs_draw_state& ds, u32 table, gpu::stage stage, u32 slot,
               const cgs_constant_buffer* b) {
    if (ds.constant_buffers[table][slot] == b) {
        return;
    }
    ds.constant_buffers[table][slot] = b;
    if (ds.context != nullptr) {
        gpu::ID3D11Buffer* g = b != nullptr ? b->gpu.buffer : nullptr;
        ds.context->SetConstantBuffers(stage, slot, 1, &g);
    }
}

void bind_identity(cgs_draw_state& ds, bool always) {
    cgs_system* s = gs_context();
    const auto* b =
        s != nullptr ? static_cast<const cgs_constant_buffer*>(s->uv_identity_buffer) : nullptr;
    if (always) {
        ds.constant_buffers[k_cbuffers_vertex][k_uv_animation_slot] = nullptr;
        ds.constant_buffers[k_cbuffers_pixel][k_uv_animation_slot] = nullptr;
    }
    bind_slot(ds, k_cbuffers_vertex, gpu::stage::vertex, k_uv_animation_slot, b);
    bind_slot(ds, k_cbuffers_pixel, gpu::stage::pixel, k_uv_animation_slot, b);
}

void clear_mark(cgs_constant_block& block, u32 id) {
    block.dirty[id >> 6] &= ~(u64{1} << (63 - (id & 63)));
}

void apply(const cgs_uv_animation* record, cgs_draw_state& ds, const float (&offset)[8]) {
    cgs_constant_block* block = ds.constants;
    if (block == nullptr) {
        return;
    }
    const u32 id = gs_descriptor_id(k_cbuffer_fifth);
    float* data = block->vector(static_cast<u32>(gs_descriptor_offset(k_cbuffer_fifth)));
    float values[8];
    if (record == nullptr) {
        bind_identity(ds, false);
        for (u32 i = 0; i < 8; ++i) {
            values[i] = k_uv_identity[i] + offset[i];
        }
        std::memcpy(data, values, sizeof values);
        clear_mark(*block, id);
        block->descriptors[id] = 0;
        ds.uv_record = nullptr;
        return;
    }
    const float t = ds.time;
    if (ds.uv_record == record && ds.uv_time == t &&
        std::memcmp(ds.uv_offset, offset, sizeof offset) == 0) {
        return;
    }
    ds.uv_record = record;
    ds.uv_time = t;
    std::memcpy(ds.uv_offset, offset, sizeof offset);
    record->evaluate(t, values);
    for (u32 i = 0; i < 8; ++i) {
        values[i] += offset[i];
    }
    // Compared 16 bytes at a time: from the first half that differs on.
    u32 from = 8;
    if (std::memcmp(data, values, 16) != 0) {
        from = 0;
    } else if (std::memcmp(data + 4, values + 4, 16) != 0) {
        from = 4;
    }
    if (from == 8) {
        return;
    }
    std::memcpy(data + from, values + from, (8 - from) * sizeof(float));
    block->mark(id);
    block->descriptors[id] = k_cbuffer_fifth;
}

constexpr float k_no_offset[8] = {};

}  // namespace

// ---------------------------------------------------------------- mesh attributes

gs_mesh_attribute_identity cgs_mesh_attribute_identity(const void* descriptor) {
    return {crc32c(descriptor, k_mesh_attribute_bytes), static_cast<const u8*>(descriptor)};
}

void gs_mesh_attribute_image(const void* descriptor, float (&image)[48]) {
    const auto* d = static_cast<const u8*>(descriptor);
    std::memcpy(image, d + 16, 144);
    constexpr float k_byte = 1.0f / 255.0f;
    constexpr float k_eight = 8.0f / 255.0f;
    for (u32 i = 0; i < 4; ++i) {
        image[36 + i] = d[8 + i] * k_byte;
    }
    const float a = gs_half_to_float(load_le16(d));
    const float s = gs_half_to_float(load_le16(d + 2));
    for (u32 i = 0; i < 3; ++i) {
        image[40 + i] = d[4 + i] * k_byte * s;
        image[44 + i] = d[13] * k_eight;
    }
    image[43] = a;
    image[47] = d[12] * k_eight;
}

cgs_mesh_attribute* gs_mesh_attribute_get(const void* descriptor, u32 flags) {
    cgs_system* s = gs_context();
    if (s == nullptr || descriptor == nullptr) {
        return nullptr;
    }
    const gs_mesh_attribute_identity key = cgs_mesh_attribute_identity(descriptor);
    {
        rw_read_guard read(attribute_lock(*s));
        if (cgs_mesh_attribute* b = attribute_tree::find(attribute_root(*s), key)) {
            b->references.fetch_add(1, std::memory_order_relaxed);
            return b;
        }
    }
    rw_write_guard write(attribute_lock(*s));
    if (cgs_mesh_attribute* b = attribute_tree::find(attribute_root(*s), key)) {
        b->references.fetch_add(1, std::memory_order_relaxed);
        return b;
    }
    void* memory =
        s->gs_allocator->allocate(sizeof(cgs_mesh_attribute), alignof(cgs_mesh_attribute));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* b = new (memory) cgs_mesh_attribute{};
    b->identity = key.identity;
    std::memcpy(b->copy, descriptor, k_mesh_attribute_bytes);
    b->descriptor = b->copy;
    float image[48];
    gs_mesh_attribute_image(b->copy, image);
    b->buffer = gs_constant_buffer_create(k_mesh_attribute_buffer_bytes, k_mesh_attribute_kind,
                                          flags & 0xF0000000u, image);
    attribute_tree::insert(attribute_root(*s), b);
    return b;
}

cgs_mesh_attribute* gs_mesh_attribute_get_simple(const void* colour, float value, u32 flags) {
    alignas(16) u8 d[k_mesh_attribute_bytes] = {};
    std::memcpy(d, colour, 16);
    std::memcpy(d + 144, &value, sizeof value);
    return gs_mesh_attribute_get(d, flags);
}

u32 gs_mesh_attribute_addref(cgs_mesh_attribute* b) {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return gs_mesh_attribute_addref_locked(b);
    }
    rw_read_guard read(attribute_lock(*s));
    return b->references.fetch_add(1, std::memory_order_relaxed) + 1;
}

u32 gs_mesh_attribute_addref_locked(cgs_mesh_attribute* b) {
    return b->references.fetch_add(1, std::memory_order_relaxed) + 1;
}

u32 gs_mesh_attribute_release(cgs_mesh_attribute* b) {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return gs_mesh_attribute_release_locked(b);
    }
    rw_write_guard write(attribute_lock(*s));
    return gs_mesh_attribute_release_locked(b);
}

u32 gs_mesh_attribute_release_locked(cgs_mesh_attribute* b) {
    const u32 left = b->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        b->destroy(1);
    }
    return left;
}

void cgs_mesh_attribute::unlink() {
    if (buffer != nullptr) {
        gs_constant_buffer_release(buffer);
        buffer = nullptr;
    }
    if (cgs_system* s = gs_context()) {
        attribute_tree::remove(attribute_root(*s), this);
    }
}

void cgs_mesh_attribute::destroy(u32 flags) {
    unlink();
    cgs_system* s = gs_context();
    if ((flags & 1u) != 0 && (flags & 4u) == 0 && s != nullptr) {
        this->~cgs_mesh_attribute();
        s->gs_allocator->free(this);
    }
}

void gs_mesh_attribute_bind(const cgs_mesh_attribute* block, cgs_draw_state& ds) {
    const cgs_constant_buffer* b = block != nullptr ? block->buffer : nullptr;
    bind_slot(ds, k_cbuffers_vertex, gpu::stage::vertex, k_mesh_attribute_slot, b);
    bind_slot(ds, k_cbuffers_pixel, gpu::stage::pixel, k_mesh_attribute_slot, b);
}

// ---------------------------------------------------------------- animation

float gs_turn_sine(float x) {
    return angle_sin(static_cast<s32>(std::lrint(static_cast<double>(frac(x)) * 65536.0)));
}

void gs_uv_evaluate(const gs_uv_key& key, float t, float (&out)[8]) {
    std::memcpy(out, k_uv_identity, sizeof out);
    const u32 flags = key.flags;
    if ((flags & k_uv_active) == 0) {
        return;
    }
    for (u32 i = 0; i < 3; ++i) {
        const float* l = key.layers[i];
        if (flags & (1u << i)) {
            float u = t * l[0];
            if (flags & (1u << (16 + 2 * i))) {
                u += gs_turn_sine((t + l[3]) * l[1]) * l[2];
            }
            float v = t * l[4];
            if (flags & (1u << (17 + 2 * i))) {
                v += gs_turn_sine((t + l[7]) * l[5]) * l[6];
            }
            out[2 * i] = frac(u);
            out[2 * i + 1] = frac(v);
        } else if (flags & (1u << (i + 3))) {
            flip_book(l, t, out[2 * i], out[2 * i + 1]);
        }
    }
    if (flags & (1u << 22)) {
        out[6] = pulse(key.oscillators[0], t);
    }
    if (flags & (1u << 23)) {
        out[7] = pulse(key.oscillators[1], t);
    }
}

void cgs_uv_animation::evaluate(float t, float (&out)[8]) const { gs_uv_evaluate(key, t, out); }

cgs_uv_animation* gs_uv_animation_get(const gs_uv_key& key) {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return nullptr;
    }
    {
        rw_read_guard read(uv_lock(*s));
        if (cgs_uv_animation* r = uv_tree::find(uv_root(*s), key)) {
            r->references.fetch_add(1, std::memory_order_relaxed);
            return r;
        }
    }
    rw_write_guard write(uv_lock(*s));
    if (cgs_uv_animation* r = uv_tree::find(uv_root(*s), key)) {
        r->references.fetch_add(1, std::memory_order_relaxed);
        return r;
    }
    void* memory = s->gs_allocator->allocate(sizeof(cgs_uv_animation), alignof(cgs_uv_animation));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* r = new (memory) cgs_uv_animation{};
    r->key = key;
    uv_tree::insert(uv_root(*s), r);
    return r;
}

u32 gs_uv_animation_addref(cgs_uv_animation* r) {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return r->references.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    rw_read_guard read(uv_lock(*s));
    return r->references.fetch_add(1, std::memory_order_relaxed) + 1;
}

u32 gs_uv_animation_release(cgs_uv_animation* r) {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return r->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    }
    rw_write_guard write(uv_lock(*s));
    const u32 left = r->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        uv_tree::remove(uv_root(*s), r);
        r->~cgs_uv_animation();
        s->gs_allocator->free(r);
    }
    return left;
}

void gs_uv_animation_apply(const cgs_uv_animation* record, cgs_draw_state& ds) {
    apply(record, ds, k_no_offset);
}

void gs_uv_animation_apply_offset(const cgs_uv_animation* record, cgs_draw_state& ds,
                                  const float (&offset)[8]) {
    apply(record, ds, offset);
}

void gs_uv_animation_reset(cgs_draw_state& ds) { bind_identity(ds, true); }

void gs_uv_animation_forget(cgs_draw_state& ds) { ds.uv_record = nullptr; }

}  // namespace vmk
