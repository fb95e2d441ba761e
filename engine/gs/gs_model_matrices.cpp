#include "engine/gs/gs_model_matrices.h"

#include <bit>
#include <cstring>

#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_model.h"

namespace vmk {

namespace {

alignas(64) mat4 g_scratch[k_render_contexts][k_scratch_palette];

inline __m128 splat(float v) { return _mm_set1_ps(v); }

inline __m128 combine3(__m128 x, __m128 y, __m128 z, __m128 r0, __m128 r1, __m128 r2) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, r0), _mm_mul_ps(y, r1)), _mm_mul_ps(z, r2));
}

// top = R x T x top for translation t and unit quaternion q, kept in
// registers and stored to the top and to `out`.
inline void node_apply(const float* t, const float* q, mat4& top, mat4& out) {
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    const float x2 = x + x, y2 = y + y, z2 = z + z;
    const float xx = x * x2, yy = y * y2, zz = z * z2;
    const float xy = x * y2, xz = x * z2, yz = y * z2;
    const float wx = w * x2, wy = w * y2, wz = w * z2;
    const __m128 r0 = to_m128(top.row[0]);
    const __m128 r1 = to_m128(top.row[1]);
    const __m128 r2 = to_m128(top.row[2]);
    const __m128 r3 = to_m128(top.row[3]);
    const __m128 o3 = _mm_add_ps(r3, combine3(splat(t[0]), splat(t[1]), splat(t[2]), r0, r1, r2));
    const __m128 o0 = combine3(splat(1.0f - (yy + zz)), splat(xy + wz), splat(xz - wy), r0, r1, r2);
    const __m128 o1 = combine3(splat(xy - wz), splat(1.0f - (xx + zz)), splat(yz + wx), r0, r1, r2);
    const __m128 o2 = combine3(splat(xz + wy), splat(yz - wx), splat(1.0f - (xx + yy)), r0, r1, r2);
    _mm_store_ps(&top.row[0].x, o0);
    _mm_store_ps(&top.row[1].x, o1);
    _mm_store_ps(&top.row[2].x, o2);
    _mm_store_ps(&top.row[3].x, o3);
    _mm_store_ps(&out.row[0].x, o0);
    _mm_store_ps(&out.row[1].x, o1);
    _mm_store_ps(&out.row[2].x, o2);
    _mm_store_ps(&out.row[3].x, o3);
}

// The walk over one stack: see the header for the floor and the refused
// pushes.
class walker {
public:
    walker(const gs_model_skeleton& s, cmm_matrix_stack& stack)
        : s_(s), stack_(stack), depth_(stack.depth()), saved_(stack.top()) {
        push();
        floor_ = stack_.depth();
    }
    ~walker() {
        while (stack_.depth() > depth_) {
            stack_.pop();
        }
    }
    walker(const walker&) = delete;
    walker& operator=(const walker&) = delete;

    u32 flags(u32 node) const {
        return node < s_.bone_count && s_.stack_flags != nullptr ? s_.stack_flags[node] : 0u;
    }

    void push() {
        if (!stack_.push()) {
            ++refused_;
        }
    }
    void pop() {
        if (refused_ > 0) {
            --refused_;
        } else if (stack_.depth() > floor_) {
            stack_.pop();
        } else {
            stack_.top() = saved_;
        }
    }
    // Net push - pop of masked-out nodes, applied before the next node.
    void shift(s32 net) {
        for (; net > 0; --net) {
            push();
        }
        for (; net < 0; ++net) {
            pop();
        }
    }

    void node(u32 i, mat4& out) {
        const u32 f = flags(i);
        if (f & 1u) {
            push();
        }
        const float* t = reinterpret_cast<const float*>(
            s_.transforms + std::size_t{i - s_.transforms_first} * s_.stride);
        node_apply(t, t + 4, stack_.top(), out);
        if (f & 2u) {
            pop();
        }
    }

private:
    const gs_model_skeleton& s_;
    cmm_matrix_stack& stack_;
    u32 depth_;
    u32 floor_ = 0;
    u32 refused_ = 0;
    mat4 saved_;
};

u32 clip(u32 first, u32 count, u32 total) {
    if (first >= total) {
        return 0;
    }
    return count < total - first ? count : total - first;
}

// a x m with a's rows 0-2 taken as directions and row 3 as a point.
inline mat4 affine(const mat4& a, const mat4& m) {
    const __m128 r0 = to_m128(m.row[0]);
    const __m128 r1 = to_m128(m.row[1]);
    const __m128 r2 = to_m128(m.row[2]);
    mat4 out;
    for (u32 i = 0; i < 3; ++i) {
        const vec4& v = a.row[i];
        out.row[i] = from_m128(combine3(splat(v.x), splat(v.y), splat(v.z), r0, r1, r2));
    }
    const vec4& v = a.row[3];
    out.row[3] = from_m128(
        _mm_add_ps(combine3(splat(v.x), splat(v.y), splat(v.z), r0, r1, r2), to_m128(m.row[3])));
    return out;
}

inline void store_t(const mat4& s, mat4& out) {
    __m128 r0 = to_m128(s.row[0]);
    __m128 r1 = to_m128(s.row[1]);
    __m128 r2 = to_m128(s.row[2]);
    __m128 r3 = to_m128(s.row[3]);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    out.row[0] = from_m128(r0);
    out.row[1] = from_m128(r1);
    out.row[2] = from_m128(r2);
    out.row[3] = from_m128(r3);
}

inline void store_3x4(const mat4& s, vec4* out) {
    mat4 t;
    store_t(s, t);
    out[0] = t.row[0];
    out[1] = t.row[1];
    out[2] = t.row[2];
}

const mat4* bind_of(const gs_model_skeleton& s, u32 bone) {
    return s.inverse_bind != nullptr ? s.inverse_bind + bone : nullptr;
}

void palette(const gs_model_skeleton& s, u32 first, u32 count, const mat4* nodes, const mat4* world,
             vec4* out) {
    const u32 n = clip(first, count, s.bone_count);
    for (u32 i = 0; i < n; ++i) {
        store_3x4(gs_skin_matrix(bind_of(s, first + i), nodes[i], world), out + 3 * i);
    }
}

void palette_list(const gs_model_skeleton& s, const u8* bones, u32 count, const mat4* nodes,
                  const mat4* world, vec4* out) {
    for (u32 k = 0; k < count; ++k) {
        const u32 b = bones[k];
        if (b < s.bone_count) {
            store_3x4(gs_skin_matrix(bind_of(s, b), nodes[b], world), out + 3 * b);
        }
    }
}

// ---- recording front

cmm_matrix_stack* thread_stack() { return gs_current_matrix_stack(); }

// The output array of a calc form: the caller's, or the scratch palette.
mat4* output_or_scratch(mat4* out) {
    if (out != nullptr) {
        return out;
    }
    const cgs_render_context* c = gs_current_context();
    return c != nullptr ? gs_scratch_palette(c) : nullptr;
}

bool is_scratch(const void* p) {
    const auto* b = reinterpret_cast<const u8*>(&g_scratch[0][0]);
    const auto* q = static_cast<const u8*>(p);
    return q >= b && q < b + sizeof g_scratch;
}

// Skinning over bones first .. first + count - 1 from `in`, written by
// `store` at element i. Either array being the scratch palette cuts the run
// to the palette's room.
template <class Store>
void skin_run(const gs_model_skeleton& s, u32 first, u32 count, const mat4* parent, const mat4* in,
              Store store) {
    u32 n = clip(first, count, s.bone_count);
    for (u32 i = 0; i < n; ++i) {
        // The input is read whole before the entry is stored, so an in-place
        // 3x4 run (output 48 bytes a bone, input 64) never reads its own output.
        const mat4 node = parent != nullptr ? affine(in[i], *parent) : in[i];
        store(i, s.inverse_bind != nullptr ? affine(s.inverse_bind[first + i], node) : node);
    }
}

mat4* calc_skin(const gs_model_skeleton& s, u32 first, u32 count, const mat4* parent, mat4* out,
                const mat4* in) {
    out = output_or_scratch(out);
    in = in != nullptr ? in : output_or_scratch(nullptr);
    if (out == nullptr || in == nullptr) {
        return nullptr;
    }
    if (is_scratch(out) || is_scratch(in)) {
        count = count < k_scratch_palette ? count : k_scratch_palette;
    }
    skin_run(s, first, count, parent, in, [out](u32 i, const mat4& m) { store_t(m, out[i]); });
    return out;
}

vec4* calc_skin_3x4(const gs_model_skeleton& s, const mat4* parent, vec4* out, const mat4* in) {
    mat4* out4 = output_or_scratch(reinterpret_cast<mat4*>(out));
    in = in != nullptr ? in : output_or_scratch(nullptr);
    if (out4 == nullptr || in == nullptr) {
        return nullptr;
    }
    out = reinterpret_cast<vec4*>(out4);
    u32 count = s.bone_count;
    if (is_scratch(out) || is_scratch(in)) {
        count = count < k_scratch_palette ? count : k_scratch_palette;
    }
    skin_run(s, 0, count, parent, in, [out](u32 i, const mat4& m) { store_3x4(m, out + 3 * i); });
    return out;
}

u64 units(u32 v, u32 n) {
    if (n == 0) {
        return 0;
    }
    const u32 lo = v / 4;
    const u32 hi = (v + n + 3) / 4;
    const u64 upper = hi >= 64 ? ~u64{0} : (u64{1} << hi) - 1;
    return upper & ~((u64{1} << lo) - 1);
}

// Forgets the context's cached world matrix: an all-ones first word matches
// no matrix the setters compare with.
void forget_world(cgs_render_context* c) {
    gs_view_state& v = gs_view_of(c);
    const float ones = std::bit_cast<float>(0xFFFFFFFFu);
    v.world.row[0].x = ones;
    v.world_t.row[0].x = ones;
}

vec4* shadow(cgs_render_context* c, u32 v) { return reinterpret_cast<vec4*>(c->vs_constants) + v; }

template <class Index, class Rows>
void bones(const Index* list, u32 count, Rows rows) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    const u32 n = count < k_bone_palette_max ? count : k_bone_palette_max;
    vec4* out = shadow(c, k_bone_vector);
    for (u32 k = 0; k < n; ++k) {
        rows(list != nullptr ? u32{list[k]} : k, out + 3 * k);
    }
    c->vs_const_dirty |= units(k_bone_vector, 3 * n);
    forget_world(c);
}

template <class Index>
void bones_4x4(const mat4* m, const Index* list, u32 count, u32 flags) {
    if (flags & 1u) {
        bones(list, count, [m](u32 i, vec4* out) {
            out[0] = m[i].row[0];
            out[1] = m[i].row[1];
            out[2] = m[i].row[2];
        });
    } else {
        bones(list, count, [m](u32 i, vec4* out) { store_3x4(m[i], out); });
    }
}

struct constant_row {
    u16 base;
    u16 unit;
    u16 capacity;
};
constexpr constant_row k_rows[17] = {
    {16, 4, 1},  {224, 1, 32}, {116, 1, 92}, {76, 4, 4}, {92, 4, 1}, {96, 4, 1},
    {100, 4, 1}, {104, 4, 40}, {58, 1, 1},   {56, 1, 1}, {52, 4, 1}, {20, 1, 8},
    {28, 1, 8},  {72, 1, 4},   {60, 1, 1},   {59, 1, 1}, {64, 1, 1},
};

struct matrix_slot {
    u8 row;
    u8 first;
    u8 maximum;
};
constexpr matrix_slot k_slots[7] = {{3, 0, 4}, {3, 1, 3}, {3, 2, 2}, {3, 3, 1},
                                    {4, 0, 1}, {5, 0, 1}, {6, 0, 1}};

void range_matrices(u32 base, u32 offset, const mat4* m, u32 count) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr || base + offset >= k_vertex_vectors) {
        return;
    }
    const u32 room = (k_vertex_vectors - base - offset) / 4;
    const u32 n = count < room ? count : room;
    for (u32 i = 0; i < n; ++i) {
        mat4 t;
        store_t(m[i], t);
        gs_write_vs_vectors(c, base + offset + 4 * i, t.row, 4);
    }
}

}  // namespace

// ---------------------------------------------------------------- the walk

gs_model_skeleton gs_model_skeleton_of(const cgs_model_instance& instance) {
    gs_model_skeleton s;
    s.node_count = instance.nodes != nullptr ? instance.node_count : 0;
    s.transforms =
        s.node_count != 0 ? reinterpret_cast<const u8*>(&instance.nodes[0].translation) : nullptr;
    s.stride = sizeof(cgs_model_node);
    s.bone_count = instance.bone_count;
    s.stack_flags = instance.bone_stack_flags;
    s.inverse_bind = instance.inverse_bind;
    return s;
}

void gs_model_node_matrices(const gs_model_skeleton& s, cmm_matrix_stack& stack, mat4* out) {
    gs_model_node_matrices_range(s, stack, out, 0, s.node_count);
}

void gs_model_node_matrices_range(const gs_model_skeleton& s, cmm_matrix_stack& stack, mat4* out,
                                  u32 first, u32 count) {
    const u32 n = clip(first, count, s.node_count);
    if (n == 0) {
        return;
    }
    walker w(s, stack);
    for (u32 i = 0; i < n; ++i) {
        w.node(first + i, out[i]);
    }
}

void gs_model_node_matrices_masked(const gs_model_skeleton& s, cmm_matrix_stack& stack, mat4* out,
                                   const u32* mask, u32 first, u32 count) {
    const u32 n = clip(first, count, s.node_count);
    if (n == 0) {
        return;
    }
    walker w(s, stack);
    s32 net = 0;  // push - pop of the masked-out run so far
    for (u32 i = 0; i < n; ++i) {
        const u32 node = first + i;
        if ((mask[node / 32] >> (node & 31)) & 1u) {
            w.shift(net);
            net = 0;
            w.node(node, out[i]);
        } else {
            const u32 f = w.flags(node);
            net += static_cast<s32>(f & 1u) - static_cast<s32>((f >> 1) & 1u);
        }
    }
    // A trailing run changes nothing the caller sees: the walker pops back.
}

void gs_model_node_matrices(const cgs_model_instance& instance, cmm_matrix_stack& stack,
                            mat4* out) {
    gs_model_node_matrices(gs_model_skeleton_of(instance), stack, out);
}
void gs_model_node_matrices_range(const cgs_model_instance& instance, cmm_matrix_stack& stack,
                                  mat4* out, u32 first, u32 count) {
    gs_model_node_matrices_range(gs_model_skeleton_of(instance), stack, out, first, count);
}
void gs_model_node_matrices_masked(const cgs_model_instance& instance, cmm_matrix_stack& stack,
                                   mat4* out, const u32* mask, u32 first, u32 count) {
    gs_model_node_matrices_masked(gs_model_skeleton_of(instance), stack, out, mask, first, count);
}

// ---------------------------------------------------------------- palettes

mat4 gs_skin_matrix(const mat4* inverse_bind, const mat4& node, const mat4* world) {
    const mat4 n = world != nullptr ? affine(node, *world) : node;
    return inverse_bind != nullptr ? affine(*inverse_bind, n) : n;
}

void gs_model_skin_palette(const gs_model_skeleton& s, const mat4* nodes, vec4* out) {
    palette(s, 0, s.bone_count, nodes, nullptr, out);
}
void gs_model_skin_palette_world(const gs_model_skeleton& s, const mat4* nodes, const mat4& world,
                                 vec4* out) {
    palette(s, 0, s.bone_count, nodes, &world, out);
}
void gs_model_skin_palette_range(const gs_model_skeleton& s, u32 first, u32 count,
                                 const mat4* nodes, vec4* out) {
    palette(s, first, count, nodes, nullptr, out);
}
void gs_model_skin_palette_range_world(const gs_model_skeleton& s, u32 first, u32 count,
                                       const mat4* nodes, const mat4& world, vec4* out) {
    palette(s, first, count, nodes, &world, out);
}
void gs_model_skin_palette_list(const gs_model_skeleton& s, const u8* bones, u32 count,
                                const mat4* nodes, vec4* out) {
    palette_list(s, bones, count, nodes, nullptr, out);
}
void gs_model_skin_palette_list_world(const gs_model_skeleton& s, const u8* bones, u32 count,
                                      const mat4* nodes, const mat4& world, vec4* out) {
    palette_list(s, bones, count, nodes, &world, out);
}

// ---------------------------------------------------------------- recording front

mat4* gs_scratch_palette(const cgs_render_context* c) { return g_scratch[c->index()]; }

mat4* gs_model_calc_matrices(const gs_model_skeleton& s, mat4* out) {
    return gs_model_calc_matrices_range(s, 0, s.node_count, out);
}

mat4* gs_model_calc_matrices_range(const gs_model_skeleton& s, u32 first, u32 count, mat4* out) {
    out = output_or_scratch(out);
    cmm_matrix_stack* stack = thread_stack();
    if (out == nullptr || stack == nullptr) {
        return nullptr;
    }
    if (is_scratch(out)) {
        count = count < k_scratch_palette ? count : k_scratch_palette;
    }
    gs_model_node_matrices_range(s, *stack, out, first, count);
    return out;
}

mat4* gs_model_calc_matrices_indexed(const gs_model_skeleton& s, const u16* list, u32 list_size,
                                     u32 first, u32 count, mat4* out) {
    out = output_or_scratch(out);
    cmm_matrix_stack* stack = thread_stack();
    if (out == nullptr || stack == nullptr) {
        return nullptr;
    }
    const u32 limit =
        is_scratch(out) && s.node_count > k_scratch_palette ? k_scratch_palette : s.node_count;
    const u32 n = clip(first, count, list_size);
    if (n == 0) {
        return out;
    }
    walker w(s, *stack);
    for (u32 k = 0; k < n; ++k) {
        const u32 node = list[first + k];
        if (node < limit) {
            w.node(node, out[node]);
        }
    }
    return out;
}

mat4* gs_model_calc_skin_matrices(const gs_model_skeleton& s, mat4* out, const mat4* in) {
    return calc_skin(s, 0, s.bone_count, nullptr, out, in);
}
mat4* gs_model_calc_skin_matrices_parent(const gs_model_skeleton& s, const mat4& parent, mat4* out,
                                         const mat4* in) {
    return calc_skin(s, 0, s.bone_count, &parent, out, in);
}
mat4* gs_model_calc_skin_matrices_range(const gs_model_skeleton& s, u32 first, u32 count, mat4* out,
                                        const mat4* in) {
    return calc_skin(s, first, count, nullptr, out, in);
}
mat4* gs_model_calc_skin_matrices_range_parent(const gs_model_skeleton& s, u32 first, u32 count,
                                               const mat4& parent, mat4* out, const mat4* in) {
    return calc_skin(s, first, count, &parent, out, in);
}
vec4* gs_model_calc_skin_matrices_3x4(const gs_model_skeleton& s, vec4* out, const mat4* in) {
    return calc_skin_3x4(s, nullptr, out, in);
}
vec4* gs_model_calc_skin_matrices_3x4_parent(const gs_model_skeleton& s, const mat4& parent,
                                             vec4* out, const mat4* in) {
    return calc_skin_3x4(s, &parent, out, in);
}

u32 gs_write_vs_vectors(cgs_render_context* c, u32 v, const vec4* source, u32 n) {
    if (v >= k_vertex_vectors) {
        return 0;
    }
    n = n < k_vertex_vectors - v ? n : k_vertex_vectors - v;
    std::memcpy(shadow(c, v), source, std::size_t{n} * sizeof(vec4));
    c->vs_const_dirty |= units(v, n);
    return n;
}

void gs_set_bone_matrices(const mat4* matrices, const u16* list, u32 count, u32 flags) {
    bones_4x4(matrices, list, count, flags);
}
void gs_set_bone_matrices_idx8(const mat4* matrices, const u8* list, u32 count, u32 flags) {
    bones_4x4(matrices, list, count, flags);
}
void gs_set_bone_matrices_3x4(const vec4* matrices, const u16* list, u32 count) {
    bones(list, count, [matrices](u32 i, vec4* out) {
        std::memcpy(out, matrices + 3 * std::size_t{i}, 3 * sizeof(vec4));
    });
}
void gs_set_bone_matrices_3x4_idx8(const vec4* matrices, const u8* list, u32 count) {
    bones(list, count, [matrices](u32 i, vec4* out) {
        std::memcpy(out, matrices + 3 * std::size_t{i}, 3 * sizeof(vec4));
    });
}
void gs_set_bone_rows(const vec4* rows, u32 count) {
    bones(static_cast<const u8*>(nullptr), count, [rows](u32 i, vec4* out) {
        std::memcpy(out, rows + 3 * std::size_t{i}, 3 * sizeof(vec4));
    });
}

void gs_set_vertex_constants(u32 row, const vec4* source, u32 count, u32 first) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr || row >= 17) {
        return;
    }
    const constant_row& r = k_rows[row];
    const u64 v = r.base + u64{first} * r.unit;
    if (v >= k_vertex_vectors) {
        return;
    }
    const u64 n = u64{count} * r.unit;
    gs_write_vs_vectors(c, static_cast<u32>(v), source,
                        static_cast<u32>(n < k_vertex_vectors ? n : k_vertex_vectors));
}

void gs_set_vertex_matrices(u32 slot, const mat4* source, u32 count, u32 flags) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr) {
        return;
    }
    u32 row = 7;
    u32 first = 0;
    if (slot < 7) {
        row = k_slots[slot].row;
        first = k_slots[slot].first;
        count = count < k_slots[slot].maximum ? count : k_slots[slot].maximum;
    } else {
        first = slot - 7;
        if (first >= 40) {
            return;
        }
        count = count < 40 - first ? count : 40 - first;
    }
    mat4 top;
    if (source == nullptr) {
        cmm_matrix_stack* stack = thread_stack();
        top = stack != nullptr ? stack->top() : mat4::identity();
        source = &top;
        count = count < 1 ? count : 1;
    }
    mat4 staged[40];
    for (u32 i = 0; i < count; ++i) {
        if (flags & 1u) {
            staged[i] = source[i];
        } else {
            store_t(source[i], staged[i]);
        }
    }
    gs_set_vertex_constants(row, staged[0].row, count, first);
}

void gs_set_vertex_range2_matrices(u32 offset, const mat4* matrices, u32 count) {
    range_matrices(116, offset, matrices, count);
}
void gs_set_vertex_range1_matrices(u32 offset, const mat4* matrices, u32 count) {
    range_matrices(224, offset, matrices, count);
}

}  // namespace vmk
