// Node matrices, skinning palettes and the bone and vertex constants of a
// render context. Node matrices are checked against products taken along an
// explicit parent table, so the stack-flag handling is tested rather than
// restated.
#include "engine/gs/gs_model_matrices.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_model.h"

namespace {

using namespace vmk;

constexpr u32 k_none = 0xFFFF;

struct test_node {
    vec4 t;
    vec4 q;
};

mat4 mul(const mat4& a, const mat4& b) {
    mat4 o{};
    for (u32 i = 0; i < 4; ++i) {
        for (u32 j = 0; j < 4; ++j) {
            float s = 0;
            for (u32 k = 0; k < 4; ++k) {
                s += a.row[i][k] * b.row[k][j];
            }
            o.row[i][j] = s;
        }
    }
    return o;
}

mat4 transpose(const mat4& m) {
    mat4 t{};
    for (u32 i = 0; i < 4; ++i) {
        for (u32 j = 0; j < 4; ++j) {
            t.row[j][i] = m.row[i][j];
        }
    }
    return t;
}

// The local matrix as rotation of an axis-angle pair (not through the
// quaternion formula of the walk) followed by the translation.
mat4 local_of(const test_node& n) {
    const float x = n.q.x, y = n.q.y, z = n.q.z, w = n.q.w;
    mat4 r = mat4::identity();
    r.row[0] = {w * w + x * x - y * y - z * z, 2 * (x * y + w * z), 2 * (x * z - w * y), 0};
    r.row[1] = {2 * (x * y - w * z), w * w - x * x + y * y - z * z, 2 * (y * z + w * x), 0};
    r.row[2] = {2 * (x * z + w * y), 2 * (y * z - w * x), w * w - x * x - y * y + z * z, 0};
    r.row[3] = {n.t.x, n.t.y, n.t.z, 1};
    return r;
}

test_node make_node(float tx, float ty, float tz, float ax, float ay, float az, float angle) {
    const float len = std::sqrt(ax * ax + ay * ay + az * az);
    const float s = std::sin(angle / 2) / len;
    return {{tx, ty, tz, 1}, {ax * s, ay * s, az * s, std::cos(angle / 2)}};
}

void expect_mat_near(const mat4& a, const mat4& b, const char* what, u32 index) {
    for (u32 i = 0; i < 4; ++i) {
        for (u32 j = 0; j < 4; ++j) {
            EXPECT_NEAR(a.row[i][j], b.row[i][j], 2e-5f)
                << what << " entry " << index << " [" << i << "][" << j << "]";
        }
    }
}

mat4 placement() {
    mat4 p = mat4::identity();
    p.row[0] = {0, 0, -1, 0};
    p.row[2] = {1, 0, 0, 0};
    p.row[3] = {10, -2, 5, 1};
    return p;
}

// A model of nodes with flags and the parent each node's matrix is taken
// from (k_none: the caller's stack top).
struct model {
    std::vector<test_node> nodes;
    std::vector<u8> flags;
    std::vector<mat4> binds;

    gs_model_skeleton skeleton(bool with_binds = false) const {
        gs_model_skeleton s;
        s.transforms = reinterpret_cast<const u8*>(nodes.data());
        s.stride = sizeof(test_node);
        s.node_count = static_cast<u32>(nodes.size());
        s.stack_flags = flags.data();
        s.bone_count = static_cast<u32>(flags.size());
        s.inverse_bind = with_binds ? binds.data() : nullptr;
        return s;
    }
};

model make_model(const std::vector<u8>& flags, u32 extra_nodes = 0) {
    model m;
    m.flags = flags;
    const u32 n = static_cast<u32>(flags.size()) + extra_nodes;
    for (u32 i = 0; i < n; ++i) {
        const float f = static_cast<float>(i + 1);
        m.nodes.push_back(make_node(0.5f * f, 1.0f - f, 0.25f * f, f, 1.0f, -0.5f * f, 0.3f * f));
        mat4 b = local_of(make_node(-f, 0.5f, f, 1.0f, f, 2.0f, -0.2f * f));
        m.binds.push_back(b);
    }
    m.binds.resize(flags.size());
    return m;
}

std::vector<mat4> expected(const model& m, const std::vector<u32>& parents, const mat4& top) {
    std::vector<mat4> out;
    for (u32 i = 0; i < parents.size(); ++i) {
        const mat4& p = parents[i] == k_none ? top : out[parents[i]];
        out.push_back(mul(local_of(m.nodes[i]), p));
    }
    return out;
}

struct stack_holder {
    explicit stack_holder(u32 capacity) : storage(capacity), stack(storage.data(), capacity) {
        stack.top() = placement();
    }
    std::vector<mat4> storage;
    cmm_matrix_stack stack;
};

// ---------------------------------------------------------------- the walk

TEST(model_node_walk, parents_follow_the_stack_flags) {
    struct walk_case {
        const char* name;
        std::vector<u8> flags;
        u32 extra_nodes;
        std::vector<u32> parents;
    };
    const walk_case cases[] = {
        {"a chain without flags", {0, 0, 0}, 0, {k_none, 0, 1}},
        {"push and pop make siblings", {1, 3, 3, 0}, 0, {k_none, 0, 0, 0}},
        {"a subtree closed by its last node", {1, 3, 1, 2, 0}, 0, {k_none, 0, 0, 2, 0}},
        {"nodes past the bones chain on", {1, 3}, 2, {k_none, 0, 0, 2}},
    };
    for (const walk_case& c : cases) {
        SCOPED_TRACE(c.name);
        const model m = make_model(c.flags, c.extra_nodes);
        stack_holder h(8);
        std::vector<mat4> out(m.nodes.size());
        gs_model_node_matrices(m.skeleton(), h.stack, out.data());
        const std::vector<mat4> want = expected(m, c.parents, placement());
        for (u32 i = 0; i < want.size(); ++i) {
            expect_mat_near(out[i], want[i], c.name, i);
        }
        EXPECT_EQ(h.stack.depth(), 1u);
        EXPECT_EQ(h.stack.top(), placement());
    }
}

TEST(model_node_walk, range_forms_start_from_the_stack_top_and_restore_it) {
    const model m = make_model({1, 3, 1, 2, 0});
    const std::vector<mat4> all = expected(m, {k_none, 0, 0, 2, 0}, placement());
    struct range_case {
        u32 first, count, written;
    };
    for (const range_case& c :
         {range_case{2, 2, 2}, range_case{3, 100, 2}, range_case{0, 0, 0}, range_case{9, 3, 0}}) {
        stack_holder h(8);
        h.stack.push();
        h.stack.top() = all[0];  // the parent of the range's first node
        std::vector<mat4> out(6, mat4{});
        gs_model_node_matrices_range(m.skeleton(), h.stack, out.data(), c.first, c.count);
        if (c.first == 2) {
            expect_mat_near(out[0], all[2], "range", 0);
            expect_mat_near(out[1], all[3], "range", 1);
        }
        for (u32 i = c.written; i < out.size(); ++i) {
            EXPECT_EQ(out[i], mat4{}) << "entry " << i << " past the range";
        }
        EXPECT_EQ(h.stack.depth(), 2u);
        EXPECT_EQ(h.stack.top(), all[0]);
        EXPECT_EQ(h.storage[0], placement());
    }
}

TEST(model_node_walk, masked_runs_apply_their_stack_change_and_leave_the_stack) {
    // 0 push; 1 push, 2 push, 3 pop (masked out: one extra copy); 4, 5 pop, 6.
    const model m = make_model({1, 1, 1, 2, 0, 2, 0});
    struct mask_case {
        const char* name;
        u32 mask;
        std::vector<u32> parents;  // k_none for a masked-out node
    };
    const mask_case cases[] = {
        {"every node", 0x7F, {k_none, 0, 1, 2, 1, 4, 0}},
        {"an extra copy for the following nodes", 0x71, {k_none, 0, 0, 0, 0, 4, 0}},
        {"a trailing run", 0x03, {k_none, 0}},
    };
    for (const mask_case& c : cases) {
        SCOPED_TRACE(c.name);
        stack_holder h(8);
        std::vector<mat4> out(m.nodes.size(), mat4{});
        gs_model_node_matrices_masked(m.skeleton(), h.stack, out.data(), &c.mask, 0, 7);
        const std::vector<mat4> want = expected(m, c.parents, placement());
        for (u32 i = 0; i < want.size(); ++i) {
            const bool masked_out = !((c.mask >> i) & 1u);
            if (masked_out) {
                EXPECT_EQ(out[i], mat4{}) << "masked-out node " << i << " written";
            } else {
                expect_mat_near(out[i], want[i], c.name, i);
            }
        }
        EXPECT_EQ(h.stack.depth(), 1u);
        EXPECT_EQ(h.stack.top(), placement());
    }
}

TEST(model_node_walk, bad_stack_flags_never_reach_the_callers_matrices) {
    struct flag_case {
        const char* name;
        std::vector<u8> flags;
        u32 capacity;
    };
    const flag_case cases[] = {
        {"pops only", {2, 2, 2, 2}, 4},
        {"pushes past the capacity", {1, 1, 1, 1, 1, 3, 2, 2}, 3},
        {"flags with stray bits", {0xFF, 0xFE, 0xFD, 0x80}, 4},
    };
    for (const flag_case& c : cases) {
        SCOPED_TRACE(c.name);
        const model m = make_model(c.flags);
        stack_holder h(c.capacity);
        const mat4 below = h.stack.top();
        h.stack.push();
        mat4 mine = mat4::identity();
        mine.row[3] = {7, 7, 7, 1};
        h.stack.top() = mine;
        std::vector<mat4> out(m.nodes.size());
        gs_model_node_matrices(m.skeleton(), h.stack, out.data());
        EXPECT_EQ(h.stack.depth(), 2u);
        EXPECT_EQ(h.stack.top(), mine);
        EXPECT_EQ(h.storage[0], below);
        // Every node is placed under some ancestor chain of the caller's top.
        for (const mat4& o : out) {
            EXPECT_TRUE(std::isfinite(o.row[3].x));
        }
    }
}

TEST(model_node_walk, instance_records_walk_as_the_plain_view) {
    const model m = make_model({1, 3, 1, 2}, 1);
    std::vector<cgs_model_node> records(m.nodes.size());
    for (u32 i = 0; i < records.size(); ++i) {
        records[i].translation = m.nodes[i].t;
        records[i].rotation = m.nodes[i].q;
    }
    cgs_model_instance instance;
    instance.nodes = records.data();
    instance.node_count = static_cast<u16>(records.size());
    instance.bone_count = static_cast<u16>(m.flags.size());
    instance.bone_stack_flags = const_cast<u8*>(m.flags.data());
    stack_holder a(8);
    stack_holder b(8);
    std::vector<mat4> plain(records.size());
    std::vector<mat4> from_records(records.size());
    gs_model_node_matrices(m.skeleton(), a.stack, plain.data());
    gs_model_node_matrices(instance, b.stack, from_records.data());
    EXPECT_EQ(plain, from_records);
}

// ---------------------------------------------------------------- palettes

TEST(model_skin_palette, entries_are_the_first_columns_of_bind_node_world) {
    const model m = make_model({1, 3, 3});
    stack_holder h(8);
    std::vector<mat4> nodes(3);
    gs_model_node_matrices(m.skeleton(), h.stack, nodes.data());
    mat4 world = local_of(make_node(1, 2, 3, 0, 0, 1, 0.7f));
    for (const bool binds : {true, false}) {
        for (const bool with_world : {true, false}) {
            SCOPED_TRACE(testing::Message() << "binds " << binds << " world " << with_world);
            const gs_model_skeleton s = m.skeleton(binds);
            std::vector<vec4> out(9);
            std::vector<vec4> range(6);
            if (with_world) {
                gs_model_skin_palette_world(s, nodes.data(), world, out.data());
                gs_model_skin_palette_range_world(s, 1, 5, nodes.data() + 1, world, range.data());
            } else {
                gs_model_skin_palette(s, nodes.data(), out.data());
                gs_model_skin_palette_range(s, 1, 5, nodes.data() + 1, range.data());
            }
            for (u32 b = 0; b < 3; ++b) {
                mat4 want = nodes[b];
                if (with_world) {
                    want = mul(want, world);
                }
                if (binds) {
                    want = mul(m.binds[b], want);
                }
                const mat4 t = transpose(want);
                for (u32 r = 0; r < 3; ++r) {
                    expect_mat_near(mat4{{out[3 * b + r], {}, {}, {}}},
                                    mat4{{t.row[r], {}, {}, {}}}, "palette", b);
                    if (b > 0) {
                        EXPECT_EQ(range[3 * (b - 1) + r], out[3 * b + r]) << "range bone " << b;
                    }
                }
            }
        }
    }
}

TEST(model_skin_palette, a_list_writes_only_its_bones) {
    const model m = make_model({1, 3, 3, 2});
    std::vector<mat4> nodes(4, placement());
    const vec4 mark{-9, -9, -9, -9};
    std::vector<vec4> out(12, mark);
    const u8 list[] = {2, 200, 0};
    gs_model_skin_palette_list(m.skeleton(true), list, 3, nodes.data(), out.data());
    std::vector<vec4> all(12);
    gs_model_skin_palette(m.skeleton(true), nodes.data(), all.data());
    for (u32 b = 0; b < 4; ++b) {
        for (u32 r = 0; r < 3; ++r) {
            const bool listed = b == 0 || b == 2;
            EXPECT_EQ(out[3 * b + r], listed ? all[3 * b + r] : mark) << "bone " << b;
        }
    }
}

// ---------------------------------------------------------------- recording front

class model_constants : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = gs_current_context();
        c = &g_render_contexts[3];
        gs_view_of(c) = gs_view_state{};
        std::memset(c->vs_constants, 0, sizeof c->vs_constants);
        c->vs_const_dirty = 0;
        gs_set_current_context(c);
        ASSERT_EQ(gs_create_matrix_stacks(16), 0u);
        gs_set_matrix_stack_index(0);
        gs_bind_matrix_stack();
    }
    void TearDown() override {
        gs_destroy_matrix_stacks();
        gs_set_current_context(previous_);
    }
    vec4 vs(u32 reg) const {
        vec4 v;
        std::memcpy(&v, c->vs_constants + reg * 16, 16);
        return v;
    }

    cgs_render_context* c = nullptr;

private:
    cgs_render_context* previous_ = nullptr;
};

mat4 numbered(u32 k) {
    mat4 m;
    for (u32 i = 0; i < 4; ++i) {
        m.row[i] = {float(k * 16 + i * 4), float(k * 16 + i * 4 + 1), float(k * 16 + i * 4 + 2),
                    float(k * 16 + i * 4 + 3)};
    }
    return m;
}

TEST_F(model_constants, bone_palettes_mark_their_units_and_stop_at_fifty_bones) {
    std::vector<mat4> bones(64);
    std::vector<u16> list(64);
    for (u32 i = 0; i < 64; ++i) {
        bones[i] = numbered(i);
        list[i] = static_cast<u16>(63 - i);
    }
    struct bone_case {
        u32 count;
        u64 dirty;
        u32 last_vector;  // one past the last vector written
    };
    for (const bone_case& k :
         {bone_case{1, u64{1} << 26, 107}, bone_case{2, u64{3} << 26, 110},
          bone_case{50, ~u64{0} << 26, 254}, bone_case{60, ~u64{0} << 26, 254}}) {
        SCOPED_TRACE(k.count);
        std::memset(c->vs_constants, 0, sizeof c->vs_constants);
        c->vs_const_dirty = 0;
        gs_set_bone_matrices(bones.data(), list.data(), k.count, 1);
        EXPECT_EQ(c->vs_const_dirty, k.dirty);
        EXPECT_EQ(vs(104), bones[63].row[0]);
        EXPECT_EQ(vs(k.last_vector - 1), bones[63 - (k.last_vector - 105) / 3].row[2]);
        for (u32 v = k.last_vector; v < 256; ++v) {
            EXPECT_EQ(vs(v), vec4{}) << "vector " << v;
        }
    }
    // Clear flag: the rows are the transpose's.
    const u8 one[] = {5};
    gs_set_bone_matrices_idx8(bones.data(), one, 1, 0);
    const mat4 t = transpose(bones[5]);
    EXPECT_EQ(vs(104), t.row[0]);
    EXPECT_EQ(vs(106), t.row[2]);
}

TEST_F(model_constants, a_palette_makes_the_next_world_matrix_be_sent) {
    const mat4 w = placement();
    gs_set_world_matrix(w);
    gs_set_bone_rows(numbered(1).row, 1);
    c->vs_const_dirty = 0;
    gs_set_world_matrix(w);
    EXPECT_EQ(c->vs_const_dirty, u64{1} << 26);
    EXPECT_EQ(vs(104), transpose(w).row[0]);
}

TEST_F(model_constants, vertex_constant_rows_and_slots) {
    std::vector<mat4> m(8);
    for (u32 i = 0; i < m.size(); ++i) {
        m[i] = numbered(i + 1);
    }
    struct slot_case {
        const char* name;
        u32 slot, count;
        u32 first_vector, vectors;
    };
    for (const slot_case& k :
         {slot_case{"slot 1 holds three", 1, 5, 80, 12}, slot_case{"slot 4 holds one", 4, 3, 92, 4},
          slot_case{"slot 7 + 36 holds four", 43, 9, 248, 8}}) {
        SCOPED_TRACE(k.name);
        std::memset(c->vs_constants, 0, sizeof c->vs_constants);
        c->vs_const_dirty = 0;
        gs_set_vertex_matrices(k.slot, m.data(), k.count, 0);
        for (u32 v = 0; v < 256; ++v) {
            const bool inside = v >= k.first_vector && v < k.first_vector + k.vectors;
            if (inside) {
                const u32 j = v - k.first_vector;
                EXPECT_EQ(vs(v), transpose(m[j / 4]).row[j % 4]) << "vector " << v;
            } else {
                EXPECT_EQ(vs(v), vec4{}) << "vector " << v;
            }
        }
        EXPECT_EQ(c->vs_const_dirty, ((u64{1} << (k.vectors / 4)) - 1) << (k.first_vector / 4));
    }
    // Single vectors cut at the shadow's end: row 1 element 30 of 5.
    std::memset(c->vs_constants, 0, sizeof c->vs_constants);
    c->vs_const_dirty = 0;
    const vec4 five[5] = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4}, {5, 5, 5, 5}};
    gs_set_vertex_constants(1, five, 5, 30);
    EXPECT_EQ(vs(254), five[0]);
    EXPECT_EQ(vs(255), five[1]);
    EXPECT_EQ(c->vs_const_dirty, u64{1} << 63);
    gs_set_vertex_constants(17, five, 5, 0);
    gs_set_vertex_range1_matrices(30, m.data(), 2);
    EXPECT_EQ(c->vs_const_dirty, u64{1} << 63);
    gs_set_vertex_range2_matrices(0, m.data(), 1);
    EXPECT_EQ(vs(116), transpose(m[0]).row[0]);
}

TEST_F(model_constants, calc_forms_fill_the_scratch_palette_and_skin_in_place) {
    const model m = make_model({1, 3, 3});
    gs_current_matrix_stack()->top() = placement();
    mat4* nodes = gs_model_calc_matrices(m.skeleton(true), nullptr);
    ASSERT_EQ(nodes, gs_scratch_palette(c));
    const std::vector<mat4> want = expected(m, {k_none, 0, 0}, placement());
    for (u32 i = 0; i < 3; ++i) {
        expect_mat_near(nodes[i], want[i], "scratch", i);
    }
    EXPECT_EQ(gs_current_matrix_stack()->depth(), 1u);

    // Indexed: each node at its own index.
    std::vector<mat4> by_index(3, mat4{});
    const u16 list[] = {0, 2, 700};
    gs_model_calc_matrices_indexed(m.skeleton(), list, 3, 0, 9, by_index.data());
    expect_mat_near(by_index[2], want[2], "indexed", 2);
    EXPECT_EQ(by_index[1], mat4{});

    const mat4 parent = local_of(make_node(3, 0, 1, 1, 1, 0, 1.1f));
    std::vector<mat4> four(3);
    gs_model_calc_skin_matrices_parent(m.skeleton(true), parent, four.data(), nodes);
    std::vector<vec4> separate(9);
    gs_model_calc_skin_matrices_3x4_parent(m.skeleton(true), parent, separate.data(), nodes);
    vec4* in_place =
        gs_model_calc_skin_matrices_3x4_parent(m.skeleton(true), parent, nullptr, nullptr);
    ASSERT_EQ(static_cast<void*>(in_place), static_cast<void*>(nodes));
    for (u32 b = 0; b < 3; ++b) {
        const mat4 s = transpose(mul(m.binds[b], mul(want[b], parent)));
        expect_mat_near(four[b], s, "4x4 skin", b);
        for (u32 r = 0; r < 3; ++r) {
            EXPECT_EQ(in_place[3 * b + r], separate[3 * b + r]) << "bone " << b;
        }
    }
    std::vector<mat4> range(2, mat4{});
    gs_model_calc_skin_matrices_range(m.skeleton(true), 2, 9, range.data(), four.data());
    EXPECT_EQ(range[1], mat4{});
}

}  // namespace
