// The motion controller: slot clocks, sampling and blending of small motions
// written by the GSGT fixture writer, and the composition of poses into bone
// matrices, checked against products taken along an explicit parent table.
// Controllers of one binding also run on several threads at once.
#include "engine/gs/gs_motion_ctrl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "engine/core/hashed_name.h"
#include "engine/gs/gs_gmt.h"
#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_model_matrices.h"
#include "engine/gs/gs_motion.h"
#include "engine/gs/gs_motion_set.h"
#include "engine/gs/gs_name_table.h"
#include "tests/engine/gs/gs_context_fixture.h"
#include "tools/fixtures/gsgt_writer.h"

namespace {

using namespace vmk;

// ---------------------------------------------------------------- motions

// A motion of `length` frames built from a written block (prepared in place).
gs_motion* make_motion(u32 length, std::vector<fixtures::gsgt_row> rows) {
    fixtures::gsgt_file file;
    file.motions.push_back({0, length, 0, "clip", std::move(rows)});
    std::vector<u8> b = fixtures::write_gsgt(file);
    if (gs_gmt_relocate(b.data(), static_cast<u32>(b.size()), "test motion") < 0) {
        return nullptr;
    }
    return gs_motion_create(b.data(), b.size(), 0);
}

// ---------------------------------------------------------------- a model

const float k_s = std::sqrt(0.5f);

struct rest {
    const char* name;
    vec4 t;
    vec4 q;
    u8 flags;
};

// Bones: 0 root; 1 under 0 (pushes); 2 under 1 (pops after); 3 under 0.
// "free" has no row in any motion below.
const rest k_bones[] = {
    {"root", {0, 1, 0, 1}, {0, 0, 0, 1}, 0},
    {"spine", {0, 2, 0, 1}, {k_s, 0, 0, k_s}, 1},
    {"head", {1, 0, 0, 1}, {0, k_s, 0, k_s}, 2},
    {"free", {0, 0, 3, 1}, {0, 0, k_s, k_s}, 0},
};
constexpr u32 k_bone_count = 4;
const u32 k_parent[k_bone_count] = {~0u, 0, 1, 0};

struct model {
    cgs_model_instance instance;
    cgs_model_node nodes[k_bone_count];
    u8 flags[k_bone_count];

    model() {
        HashedName names[k_bone_count];
        for (u32 i = 0; i < k_bone_count; ++i) {
            nodes[i].index = static_cast<u16>(i);
            nodes[i].translation = k_bones[i].t;
            nodes[i].rotation = k_bones[i].q;
            flags[i] = k_bones[i].flags;
            names[i] = HashedName(k_bones[i].name);
        }
        instance.nodes = nodes;
        instance.node_count = k_bone_count;
        instance.bone_count = k_bone_count;
        instance.bone_stack_flags = flags;
        instance.bone_names = gs_name_table_acquire(names, k_bone_count);
    }
    ~model() { gs_name_table_release(instance.bone_names); }
};

// root: rotation 90 degrees about z at frame 0, about x at frame 20;
// translation (1, 2, 3) at 0 and (3, 2, 1) at 10. spine: translation y
// alone, 5 at frame 0. head: rotation about y by 90 degrees, one key.
std::vector<fixtures::gsgt_row> walk_rows() {
    using namespace fixtures;
    return {
        {"root",
         {gsgt_quat_float(1, {0, 20}, {{0, 0, k_s, k_s}, {k_s, 0, 0, k_s}}),
          gsgt_floats(gmt_type(1, 0), 6, {0, 10}, {1, 2, 3, 3, 2, 1})}},
        {"spine", {gsgt_floats(gmt_type(1, 2), 4, {0}, {5})}},
        {"head", {gsgt_quat_float(1, {0}, {{0, k_s, 0, k_s}})}},
    };
}

// Another motion: root translated by (10, 0, 0) at every time.
std::vector<fixtures::gsgt_row> slide_rows() {
    return {{"root", {fixtures::gsgt_floats(gmt_type(1, 0), 6, {0}, {10, 0, 0})}}};
}

mat4 local_of(const vec4& t, const vec4& q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    mat4 r = mat4::identity();
    r.row[0] = {w * w + x * x - y * y - z * z, 2 * (x * y + w * z), 2 * (x * z - w * y), 0};
    r.row[1] = {2 * (x * y - w * z), w * w - x * x + y * y - z * z, 2 * (y * z + w * x), 0};
    r.row[2] = {2 * (x * z + w * y), 2 * (y * z - w * x), w * w - x * x - y * y + z * z, 0};
    r.row[3] = {t.x, t.y, t.z, 1};
    return r;
}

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

void expect_vec(const vec4& a, const vec4& b, const char* what) {
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_NEAR(a[i], b[i], 1e-5f) << what << " lane " << i;
    }
}

void expect_mat(const mat4& a, const mat4& b, const char* what, u32 index) {
    for (u32 i = 0; i < 4; ++i) {
        for (u32 j = 0; j < 4; ++j) {
            EXPECT_NEAR(a.row[i][j], b.row[i][j], 2e-5f) << what << " bone " << index;
        }
    }
}

class MotionCtrl : public gs_test::context_fixture {
protected:
    void SetUp() override {
        context_fixture::SetUp();
        gs_track_interp_select(1);
        m = new model;
        walk = make_motion(30, walk_rows());
        slide = make_motion(30, slide_rows());
        ASSERT_NE(walk, nullptr);
        ASSERT_NE(slide, nullptr);
        binding = cgs_motion_binding::create(&m->instance, 3);  // entry 2 stays empty
        ASSERT_NE(binding, nullptr);
        ASSERT_EQ(binding->set_motion(0, walk), k_ok);
        ASSERT_EQ(binding->set_motion(1, slide), k_ok);
        ctrl = cgs_motion_ctrl::create(binding, 2);
        ASSERT_NE(ctrl, nullptr);
    }
    void TearDown() override {
        gs_delete_object(ctrl);
        if (binding != nullptr) {
            EXPECT_EQ(binding->release(), 0u);
        }
        gs_resource_release(walk);
        gs_resource_release(slide);
        delete m;
        context_fixture::TearDown();
    }

    gs_motion_slot& slot(u32 i) { return *ctrl->slot(i); }

    model* m = nullptr;
    gs_motion* walk = nullptr;
    gs_motion* slide = nullptr;
    cgs_motion_binding* binding = nullptr;
    cgs_motion_ctrl* ctrl = nullptr;
};

// ---------------------------------------------------------------- binding

TEST_F(MotionCtrl, BindingEntriesAndReferences) {
    EXPECT_EQ(walk->refs.load(), 2);
    EXPECT_EQ(m->instance.references.load(), 2u);
    EXPECT_EQ(binding->motion_count(), 3u);
    EXPECT_EQ(binding->at(3), nullptr);

    struct {
        u32 index;
        gs_motion* motion;
    } const refused[] = {{0, slide}, {3, slide}, {200, walk}, {2, nullptr}};
    for (const auto& c : refused) {
        EXPECT_EQ(binding->set_motion(c.index, c.motion), k_fail) << c.index;
    }
    EXPECT_EQ(slide->refs.load(), 2);

    // A cleared entry plays as an empty slot until it is set again.
    binding->clear_motion(0);
    binding->clear_motion(99);
    EXPECT_EQ(walk->refs.load(), 1);
    EXPECT_EQ(binding->at(0)->motion, nullptr);
    EXPECT_EQ(binding->at(0)->map, nullptr);
    gs_pose out[k_bone_count];
    EXPECT_EQ(ctrl->sample_pose_all(out, 0), k_fail);
    EXPECT_EQ(ctrl->advance(1, 0), 0u);
    ASSERT_EQ(binding->set_motion(0, walk), k_ok);
    EXPECT_EQ(walk->refs.load(), 2);
    EXPECT_EQ(ctrl->sample_pose_all(out, 0), k_ok);

    // The controller holds one reference; a second binding shares the node map.
    EXPECT_EQ(binding->add_reference(), 3u);
    EXPECT_EQ(binding->release(), 2u);
    cgs_motion_binding* other = cgs_motion_binding::create(&m->instance, 1);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->set_motion(0, walk), k_ok);
    EXPECT_EQ(other->at(0)->map, binding->at(0)->map);
    EXPECT_EQ(other->release(), 0u);
    EXPECT_EQ(walk->refs.load(), 2);
    EXPECT_EQ(m->instance.references.load(), 2u);

    // A model without bone names maps no motion.
    cgs_model_instance bare;
    bare.nodes = m->nodes;
    bare.node_count = bare.bone_count = k_bone_count;
    cgs_motion_binding* unnamed = cgs_motion_binding::create(&bare, 1);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed->set_motion(0, walk), k_fail);
    EXPECT_EQ(unnamed->release(), 0u);
    EXPECT_EQ(bare.references.load(), 1u);
    EXPECT_EQ(cgs_motion_binding::create(nullptr, 1), nullptr);
    EXPECT_EQ(cgs_motion_ctrl::create(nullptr, 2), nullptr);
    EXPECT_EQ(cgs_motion_ctrl::create(binding, 0), nullptr);
}

TEST_F(MotionCtrl, BindingFromAMotionSet) {
    fixtures::gsgt_file file;
    file.name = "moves";
    file.motions.push_back({0, 30, 0, "walk", walk_rows()});
    file.motions.push_back({1, 30, 0, "slide", slide_rows()});
    std::vector<u8> block = fixtures::write_gsgt(file);
    cgs_motion_set* set = gs_motion_set_create(block.data(), block.size());
    ASSERT_NE(set, nullptr);

    // Entries are the set's motions in order; set_motions fills from an entry on
    // and stops at the binding's end.
    cgs_motion_binding* b = cgs_motion_binding::create_from_set(&m->instance, set);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->motion_count(), 2u);
    EXPECT_EQ(b->at(0)->motion, gs_motion_set_clip(set, 0));
    EXPECT_EQ(b->at(1)->motion, gs_motion_set_clip(set, 1));
    cgs_motion_binding* tail = cgs_motion_binding::create(&m->instance, 2);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(tail->set_motions(1, set), k_ok);
    EXPECT_EQ(tail->at(0)->motion, nullptr);
    EXPECT_EQ(tail->at(1)->motion, gs_motion_set_clip(set, 0));

    cgs_motion_ctrl* c = cgs_motion_ctrl::create(b, 2);
    ASSERT_NE(c, nullptr);
    c->set_slot(1, 1, 0);
    gs_pose out[1];
    ASSERT_EQ(c->sample_pose(out, 0, 1, 0), k_ok);
    expect_vec(out[0].translation, {10, 0, 0, 1}, "slide's root");
    gs_delete_object(c);
    gs_delete_object(nullptr);
    EXPECT_EQ(b->release(), 0u);
    EXPECT_EQ(tail->release(), 0u);
    EXPECT_EQ(gs_motion_set_release(set), 0u);
}

// ---------------------------------------------------------------- slots

TEST_F(MotionCtrl, SetupAndSlotModes) {
    EXPECT_EQ(slot(0).motion, 0);
    EXPECT_EQ(slot(0).weight, 1.0f);
    EXPECT_EQ(slot(1).motion, -1);
    EXPECT_EQ(slot(1).weight, 0.0f);
    EXPECT_EQ(slot(1).speed, 1.0f);
    EXPECT_EQ(ctrl->slot(2), nullptr);

    struct {
        s32 motion;
        u32 mode;
        s16 stored;
        u16 state;
    } const cases[] = {
        {1, 1, 1, k_motion_loop},  {1, 2, 1, 0},
        {1, 3, 1, k_motion_loop},  {0, 0, 0, 0},  // a motion's own default: play once
        {7, 1, -1, k_motion_loop}, {-1, 1, -1, k_motion_loop},
    };
    for (const auto& c : cases) {
        slot(1).time = 5;
        slot(1).weight = 0.25f;
        ctrl->set_slot(c.motion, c.mode, 1);
        EXPECT_EQ(slot(1).motion, c.stored) << c.motion << " mode " << c.mode;
        EXPECT_EQ(slot(1).state, c.state) << c.motion << " mode " << c.mode;
        EXPECT_EQ(slot(1).time, 0.0f);
        EXPECT_EQ(slot(1).weight, 0.25f);
    }
    ctrl->set_slot(1, 1, 9);  // past the slots: nothing
}

TEST_F(MotionCtrl, AdvanceWrapsEndsAndPredicts) {
    struct {
        u16 state;
        float time, step, speed;
        float expect_time;
        u32 expect_state;
    } const cases[] = {
        // Looping, length 30.
        {k_motion_loop, 29, 2, 1, 1, k_motion_loop | k_motion_wrapped},
        {k_motion_loop, 28, 2, 1, 0, k_motion_loop | k_motion_wrapped},  // the end is the start
        {k_motion_loop, 1, -2, 1, 29, k_motion_loop | k_motion_wrapped},
        {k_motion_loop, 10, 2, 1, 12, k_motion_loop},
        {k_motion_loop, 27, 2, 1, 29, k_motion_loop | k_motion_will_wrap},
        {k_motion_loop, 3, -2, 1, 1, k_motion_loop | k_motion_will_wrap},
        {k_motion_loop, 10, 1, 2, 12, k_motion_loop},
        // Caller bits stay, old event bits go.
        {0x0FF1 | k_motion_wrapped, 10, 2, 1, 12, 0x0FF1},
        // Once.
        {0, 29, 2, 1, 30, k_motion_ended | k_motion_will_end},
        {0, 27, 2, 1, 29, k_motion_will_end},
        {0, 10, 2, 1, 12, 0},
        {0, 1, -2, 1, 0, k_motion_ended | k_motion_will_end},
        {0, 3, -2, 1, 1, k_motion_will_end},
        {0, 30, 0, 1, 30, k_motion_ended | k_motion_will_end},
    };
    for (const auto& c : cases) {
        slot(0).state = c.state;
        slot(0).time = c.time;
        slot(0).speed = c.speed;
        EXPECT_EQ(ctrl->advance(c.step, 0), c.expect_state) << c.time << " + " << c.step;
        EXPECT_EQ(slot(0).state, c.expect_state);
        EXPECT_FLOAT_EQ(slot(0).time, c.expect_time) << c.time << " + " << c.step;
    }
    // Empty slots and slots on an empty entry: state 0, answer 0.
    for (s16 motion : {s16{-1}, s16{2}}) {
        slot(1).motion = motion;
        slot(1).state = 0x0FFF;
        EXPECT_EQ(ctrl->advance(1, 1), 0u);
        EXPECT_EQ(slot(1).state, 0u);
    }
    EXPECT_EQ(ctrl->advance(1, 5), 0u);
}

// ---------------------------------------------------------------- poses

// walk at frame 5: root (2, 2, 2) turned 90 degrees about z, halfway towards
// x (slerp: equal parts); spine (0, 5, 0) keeps its rest x and z and rest
// rotation; head keeps its rest translation, turned about y; free: rest.
struct expected_pose {
    vec4 t;
    vec4 q;
};
expected_pose walk_at_5(u32 bone) {
    switch (bone) {
        case 0: {
            // slerp((0, 0, s, s), (s, 0, 0, s), 0.25) along a 60-degree arc.
            const float a = std::sin(0.75f * 1.0471976f) / std::sin(1.0471976f);
            const float b = std::sin(0.25f * 1.0471976f) / std::sin(1.0471976f);
            return {{2, 2, 2, 1}, {b * k_s, 0, a * k_s, (a + b) * k_s}};
        }
        case 1:
            return {{0, 5, 0, 1}, k_bones[1].q};
        case 2:
            return {k_bones[2].t, {0, k_s, 0, k_s}};
        default:
            return {k_bones[bone].t, k_bones[bone].q};
    }
}

TEST_F(MotionCtrl, SampleOneSlot) {
    slot(0).time = 5;
    gs_pose out[k_bone_count] = {};
    ASSERT_EQ(ctrl->sample_pose_all(out, 0), k_ok);
    for (u32 b = 0; b < k_bone_count; ++b) {
        expect_vec(out[b].translation, walk_at_5(b).t, k_bones[b].name);
        expect_vec(out[b].rotation, walk_at_5(b).q, k_bones[b].name);
    }
    // A range past the end is cut; a mask picks bones, entry i for bone first + i.
    gs_pose part[8] = {};
    ASSERT_EQ(ctrl->sample_pose(part, 2, 8, 0), k_ok);
    expect_vec(part[0].translation, walk_at_5(2).t, "head");
    expect_vec(part[1].translation, walk_at_5(3).t, "free");
    EXPECT_EQ(part[2].translation, vec4{});
    gs_pose masked[k_bone_count] = {};
    const u32 mask = 0b0101;
    ASSERT_EQ(ctrl->sample_pose_masked(masked, &mask, 0, k_bone_count, 0), k_ok);
    expect_vec(masked[0].translation, walk_at_5(0).t, "root");
    EXPECT_EQ(masked[1].translation, vec4{});
    expect_vec(masked[2].translation, walk_at_5(2).t, "head");

    // Before the first key the first key counts.
    slot(0).time = -4;
    ASSERT_EQ(ctrl->sample_pose(out, 0, 1, 0), k_ok);
    expect_vec(out[0].translation, {1, 2, 3, 1}, "root at -4");

    // An empty slot writes nothing.
    gs_pose untouched[k_bone_count] = {};
    untouched[0].translation = {7, 7, 7, 7};
    EXPECT_EQ(ctrl->sample_pose_all(untouched, 1), k_fail);
    EXPECT_EQ(ctrl->sample_pose(untouched, 0, 4, 9), k_fail);
    EXPECT_EQ(untouched[0].translation, (vec4{7, 7, 7, 7}));
}

TEST_F(MotionCtrl, BlendWeights) {
    slot(0).time = 5;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct {
        const char* what;
        s16 second;
        float w0, w1;
        vec4 root_t;     // the root's blended translation
        bool rest;       // every bone at its rest pose
        bool rotations;  // rotations as walk's alone
    } const cases[] = {
        {"one motion twice, 0.5 and 0.5", 0, 0.5f, 0.5f, {2, 2, 2, 1}, false, true},
        {"weight 0 adds nothing", 1, 1, 0, {2, 2, 2, 1}, false, true},
        {"a negative weight adds nothing", 1, 1, -1, {2, 2, 2, 1}, false, true},
        {"NaN adds nothing", 1, 1, nan, {2, 2, 2, 1}, false, true},
        {"weights are not normalised", 1, 1, 1, {12, 2, 2, 2}, false, false},
        {"an empty entry adds nothing", 2, 1, 1, {2, 2, 2, 1}, false, true},
        {"no positive weight: the rest pose", 1, 0, nan, {}, true, true},
    };
    for (const auto& c : cases) {
        slot(0).weight = c.w0;
        slot(1).motion = c.second;
        slot(1).weight = c.w1;
        slot(1).time = 5;
        gs_pose out[k_bone_count] = {};
        ASSERT_EQ(ctrl->blend_pose_all(out), k_ok) << c.what;
        for (u32 b = 0; b < k_bone_count; ++b) {
            const expected_pose e =
                c.rest ? expected_pose{k_bones[b].t, k_bones[b].q} : walk_at_5(b);
            if (b == 0 && !c.rest) {
                expect_vec(out[b].translation, c.root_t, c.what);
            }
            if (c.rotations) {
                expect_vec(out[b].rotation, e.q, c.what);
                expect_vec(out[b].translation, b == 0 && !c.rest ? c.root_t : e.t, c.what);
            }
        }
    }
}

TEST_F(MotionCtrl, RotationsThatCancelGiveTheRestRotation) {
    // root: the negated rotation of walk's at frame 0.
    gs_motion* flip =
        make_motion(30, {{"root", {fixtures::gsgt_quat_short(2, {0}, {{0, 0, -k_s, -k_s}})}}});
    ASSERT_NE(flip, nullptr);
    cgs_motion_binding* b = cgs_motion_binding::create(&m->instance, 2);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->set_motion(0, walk), k_ok);
    ASSERT_EQ(b->set_motion(1, flip), k_ok);
    cgs_motion_ctrl* c = cgs_motion_ctrl::create(b, 2);
    ASSERT_NE(c, nullptr);
    c->slot(0)->weight = 0.5f;
    c->set_slot(1, 0, 1);
    c->slot(1)->weight = 0.5f;
    gs_pose out[1];
    ASSERT_EQ(c->blend_pose(out, 0, 1), k_ok);
    expect_vec(out[0].rotation, k_bones[0].q, "root");
    expect_vec(out[0].translation, {0.5f, 1.5f, 1.5f, 1}, "root");  // (1, 2, 3) and rest (0, 1, 0)
    gs_delete_object(c);
    EXPECT_EQ(b->release(), 0u);
    gs_resource_release(flip);
}

TEST_F(MotionCtrl, BlendPoseMaskedWithNoBoneInRange) {
    gs_pose out[2] = {};
    out[0].translation = {7, 7, 7, 7};
    const u32 mask = 0b0011;
    EXPECT_EQ(ctrl->blend_pose_masked(out, &mask, 2, 2), 1);
    EXPECT_EQ(ctrl->blend_pose_masked(out, &mask, 4, 2), 1);  // past the bones
    EXPECT_EQ(out[0].translation, (vec4{7, 7, 7, 7}));
    EXPECT_EQ(ctrl->blend_pose_masked(out, &mask, 1, 2), 0);
    expect_vec(out[0].translation, walk_at_5(1).t, "spine at 0");
}

TEST_F(MotionCtrl, EvaluateChannels) {
    slot(0).time = 5;
    gs_anim_values v;
    std::memset(static_cast<void*>(&v), 0xAB, sizeof v);
    ASSERT_EQ(ctrl->evaluate_channels(&v, 0, 0, ~0u), k_ok);
    EXPECT_EQ(v.groups, 3u);
    expect_vec(v.translation, {2, 2, 2, 0}, "root");
    struct {
        u32 bone, slot;
    } const refused[] = {{3, 0}, {k_bone_count, 0}, {200, 0}};
    for (const auto& c : refused) {
        std::memset(static_cast<void*>(&v), 0xAB, sizeof v);
        EXPECT_EQ(ctrl->evaluate_channels(&v, c.bone, c.slot, ~0u), k_fail) << c.bone;
        EXPECT_EQ(v.groups, 0u);
        EXPECT_EQ(v.group6, 0u);
    }
    std::memset(static_cast<void*>(&v), 0xAB, sizeof v);
    EXPECT_EQ(ctrl->evaluate_channels(&v, 0, 1, ~0u), k_fail);  // empty slot
    EXPECT_NE(v.groups, 0u);
}

// ---------------------------------------------------------------- matrices

// Matrices of bones `first` ... of `poses` (entry i for bone first + i) along
// the parent table on top of `top`; bones in `skipped` are left out, their
// children composed on their parent's matrix.
std::vector<mat4> expected_matrices(const gs_pose* poses, u32 first, u32 n, const mat4& top,
                                    u32 skipped = 0) {
    std::vector<mat4> world(k_bone_count, top);
    for (u32 b = first; b < first + n; ++b) {
        const u32 p = k_parent[b];
        const mat4 parent = p == ~0u || p < first ? top : world[p];
        world[b] =
            ((skipped >> b) & 1u)
                ? parent
                : mul(local_of(poses[b - first].translation, poses[b - first].rotation), parent);
    }
    return std::vector<mat4>(world.begin() + first, world.begin() + first + n);
}

mat4 placement() {
    mat4 p = mat4::identity();
    p.row[0] = {0, 0, -1, 0};
    p.row[2] = {1, 0, 0, 0};
    p.row[3] = {10, -2, 5, 1};
    return p;
}

TEST_F(MotionCtrl, BlendMatricesAlongTheBones) {
    slot(0).time = 5;
    gs_pose poses[k_bone_count];
    ASSERT_EQ(ctrl->blend_pose_all(poses), k_ok);

    t_matrix_stack<8> stack;
    stack.top() = placement();
    struct {
        const char* what;
        u32 first, count, mask, skipped;
    } const cases[] = {
        {"all", 0, ~0u, 0, 0},
        {"range", 0, k_bone_count, 0, 0},
        {"range from a child", 1, 2, 0, 0},
        {"range cut at the end", 2, 100, 0, 0},
        {"mask without spine", 0, k_bone_count, 0b1101, 0b0010},
        {"mask of head alone", 0, k_bone_count, 0b0100, 0b0011},
    };
    for (const auto& c : cases) {
        mat4 out[k_bone_count] = {};
        const u32 n = std::min(c.count, k_bone_count - c.first);
        if (c.mask != 0) {
            ctrl->blend_matrices_masked(stack, out, &c.mask, c.first, c.count);
        } else if (c.count == ~0u) {
            EXPECT_EQ(ctrl->blend_matrices_all(stack, out), out);
        } else {
            EXPECT_EQ(ctrl->blend_matrices(stack, out, c.first, c.count), out);
        }
        const std::vector<mat4> want =
            expected_matrices(poses + c.first, c.first, n, placement(), c.skipped);
        for (u32 i = 0; i < n; ++i) {
            if (c.mask == 0 || ((c.mask >> (c.first + i)) & 1u)) {
                expect_mat(out[i], want[i], c.what, c.first + i);
            }
        }
        EXPECT_EQ(stack.depth(), 1u) << c.what;
        EXPECT_EQ(stack.top(), placement()) << c.what;

        // The same poses composed by the caller give the same matrices.
        mat4 again[k_bone_count] = {};
        if (c.mask != 0) {
            ctrl->pose_matrices_masked(stack, again, &c.mask, c.first, c.count, poses + c.first);
        } else {
            ctrl->pose_matrices(stack, again, c.first, c.count, poses + c.first);
        }
        for (u32 i = 0; i < n; ++i) {
            if (c.mask == 0 || ((c.mask >> (c.first + i)) & 1u)) {
                expect_mat(again[i], want[i], c.what, c.first + i);
            }
        }
        EXPECT_EQ(stack.depth(), 1u) << c.what;
    }

    // Without a stack: a fresh one whose bottom is the identity.
    mat4 out[k_bone_count] = {};
    ctrl->pose_matrices_all(out, poses);
    const std::vector<mat4> want = expected_matrices(poses, 0, k_bone_count, mat4::identity());
    for (u32 i = 0; i < k_bone_count; ++i) {
        expect_mat(out[i], want[i], "own stack", i);
    }
}

TEST_F(MotionCtrl, BlendMatricesOnTheThreadsStackAndScratch) {
    slot(0).time = 5;
    gs_pose poses[k_bone_count];
    ASSERT_EQ(ctrl->blend_pose_all(poses), k_ok);
    const std::vector<mat4> from_identity =
        expected_matrices(poses, 0, k_bone_count, mat4::identity());

    // No context, no thread stack: a fresh stack, and no scratch to write.
    cgs_render_context* previous = gs_current_context();
    cmm_matrix_stack* previous_stack = gs_current_matrix_stack();
    gs_set_current_context(nullptr);
    gs_set_current_matrix_stack(nullptr);
    mat4 out[k_bone_count] = {};
    EXPECT_EQ(ctrl->blend_matrices_all(out), out);
    for (u32 i = 0; i < k_bone_count; ++i) {
        expect_mat(out[i], from_identity[i], "fresh stack", i);
    }
    EXPECT_EQ(ctrl->blend_matrices_all(nullptr), nullptr);

    // The thread's stack and the context's scratch palette.
    t_matrix_stack<8> stack;
    stack.top() = placement();
    gs_set_current_matrix_stack(&stack);
    cgs_render_context* c = &g_render_contexts[3];
    gs_set_current_context(c);
    mat4* scratch = ctrl->blend_matrices(nullptr, 1, 3);
    EXPECT_EQ(scratch, gs_scratch_palette(c));
    const std::vector<mat4> want = expected_matrices(poses + 1, 1, 3, placement());
    for (u32 i = 0; i < 3; ++i) {
        expect_mat(scratch[i], want[i], "scratch", 1 + i);
    }
    EXPECT_EQ(stack.depth(), 1u);
    gs_set_current_matrix_stack(previous_stack);
    gs_set_current_context(previous);
}

// The game's controller holds one attached model at a time and lets it go
// when another replaces it or the controller is deleted.
TEST_F(MotionCtrl, GameControllerHoldsOneAttachedModel) {
    cgs_game_motion_ctrl* game = gs_motion_ctrl_create(binding, 2);
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->slot(0)->motion, 0);
    EXPECT_EQ(game->slot(1)->motion, -1);
    EXPECT_EQ(game->resource(), nullptr);
    model other;
    EXPECT_EQ(game->attach_resource(&other.instance), 0u);
    EXPECT_EQ(other.instance.references.load(), 2u);
    EXPECT_EQ(game->attach_resource(&m->instance), 0u);
    EXPECT_EQ(other.instance.references.load(), 1u);
    EXPECT_EQ(m->instance.references.load(), 3u);
    EXPECT_EQ(game->attach_resource(nullptr), 1u);
    EXPECT_EQ(m->instance.references.load(), 2u);
    EXPECT_EQ(game->attach_resource(&other.instance), 0u);
    gs_delete_object(game);
    EXPECT_EQ(other.instance.references.load(), 1u);
    EXPECT_EQ(binding->add_reference(), 3u) << "the deleted controller let its binding go";
    EXPECT_EQ(binding->release(), 2u);
    EXPECT_EQ(gs_motion_ctrl_create(nullptr, 2), nullptr);
}

// One node driven by one row: the row's rotation and translation applied to
// the thread's stack top, the parts the row does not animate left out.
TEST_F(MotionCtrl, NodeAnimMatrixOnTheThreadsStack) {
    cmm_matrix_stack* previous = gs_current_matrix_stack();
    t_matrix_stack<4> stack;
    stack.top() = placement();
    gs_set_current_matrix_stack(&stack);
    const vec4 no_turn{0, 0, 0, 1};
    gs_anim_values v;
    gs_anim_evaluate(walk, &v, 0, 5, 3);
    const vec4 spine_t{0, 5, 0, 0};     // row 1 moves y alone, rotates nothing
    const vec4 head_q{0, k_s, 0, k_s};  // row 2 rotates alone
    struct {
        gs_node_anim node;
        mat4 want;
    } const cases[] = {
        {{walk, 0, 5}, mul(local_of(v.translation, v.rotation), placement())},
        {{walk, 1, 5}, mul(local_of(spine_t, no_turn), placement())},
        {{walk, 2, 5}, mul(local_of({}, head_q), placement())},
        {{walk, 99, 5}, placement()},
        {{nullptr, 0, 5}, placement()},
    };
    for (const auto& c : cases) {
        mat4 out;
        gs_node_anim_matrix(c.node, &out);
        expect_mat(out, c.want, "node", c.node.row);
        EXPECT_EQ(stack.depth(), 1u);
        expect_mat(stack.top(), placement(), "stack top", c.node.row);
    }
    // Without a thread stack: from the identity.
    gs_set_current_matrix_stack(nullptr);
    mat4 out;
    gs_node_anim_matrix({walk, 0, 5}, &out);
    expect_mat(out, local_of(v.translation, v.rotation), "no stack", 0);
    gs_set_current_matrix_stack(previous);
}

// Controllers of one binding on several threads at once: each takes and drops
// its reference to the binding and blends on its own stack, reading the
// shared motion, node map and model.
TEST_F(MotionCtrl, ControllersOfOneBindingOnSeveralThreads) {
    slot(0).time = 5;
    mat4 want[k_bone_count];
    t_matrix_stack<8> stack;
    ctrl->blend_matrices_all(stack, want);
    constexpr int k_threads = 4;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                cgs_motion_ctrl* c = cgs_motion_ctrl::create(binding, 2);
                if (c == nullptr) {
                    ++wrong;
                    return;
                }
                c->slot(0)->time = 3;
                c->advance(2, 0);
                t_matrix_stack<8> own;
                mat4 out[k_bone_count];
                c->blend_matrices_all(own, out);
                for (u32 i = 0; i < k_bone_count; ++i) {
                    wrong += out[i] == want[i] ? 0 : 1;
                }
                gs_delete_object(c);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(binding->add_reference(), 3u);  // the fixture's and its controller's
    EXPECT_EQ(binding->release(), 2u);
}

TEST(MatrixStack, HoldsItsOwnMatricesFromTheIdentity) {
    t_matrix_stack<2> s;
    EXPECT_EQ(s.depth(), 1u);
    EXPECT_EQ(s.top(), mat4::identity());
    s.top().row[3] = {1, 2, 3, 1};
    EXPECT_TRUE(s.push());
    EXPECT_EQ(s.top().row[3], (vec4{1, 2, 3, 1}));
    EXPECT_FALSE(s.push());  // full
    EXPECT_TRUE(s.pop());
    EXPECT_FALSE(s.pop());
}

}  // namespace
