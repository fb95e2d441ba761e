#include "engine/gs/gs_motion_ctrl.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/core/allocator.h"
#include "engine/gs/gs_gmt.h"
#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_model_matrices.h"
#include "engine/gs/gs_motion.h"
#include "engine/gs/gs_motion_set.h"
#include "engine/gs/gs_node_map.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_system.h"

namespace vmk {

namespace {

isl_allocator& allocator() {
    cgs_system* s = gs_context();
    return *(s != nullptr ? s : &gs_builtin_context())->gs_allocator;
}

// ---------------------------------------------------------------- bones

// The bones of a call: first .. first + n - 1, those whose mask bit is set
// when there is a mask.
struct bone_run {
    u32 first = 0;
    u32 n = 0;
    const u32* mask = nullptr;

    bool has(u32 bone) const { return mask == nullptr || ((mask[bone / 32] >> (bone & 31)) & 1u); }
    template <class F>
    void each(F f) const {
        for (u32 i = 0; i < n; ++i) {
            if (has(first + i)) {
                f(first + i, i);
            }
        }
    }
    bool any() const {
        for (u32 i = 0; i < n; ++i) {
            if (has(first + i)) {
                return true;
            }
        }
        return false;
    }
};

// Bones with a node record: the instance's bones, cut to its nodes.
u32 bone_total(const cgs_model_instance* instance) {
    if (instance == nullptr || instance->nodes == nullptr) {
        return 0;
    }
    return instance->bone_count < instance->node_count ? instance->bone_count
                                                       : instance->node_count;
}

bone_run run_of(const cgs_model_instance* instance, u32 first, u32 count, const u32* mask) {
    const u32 total = bone_total(instance);
    bone_run r;
    r.first = first;
    r.mask = mask;
    if (first < total) {
        r.n = count < total - first ? count : total - first;
    }
    return r;
}

// ---------------------------------------------------------------- sampling

// What one slot plays: the motion, its node map and the time (clamped to 0
// or above; NaN reads as 0).
struct playing {
    const gs_motion* motion = nullptr;
    const cgs_node_map* map = nullptr;
    float time = 0.0f;

    // The bone's row, or -1.
    s32 row_of(u32 bone) const {
        const s32 row = bone < map->node_count ? map->group_of(bone) : -1;
        return row >= 0 && static_cast<u32>(row) < motion->row_count ? row : -1;
    }
};

// The last slot (in 4-byte units) at which any interpolator's 16 bytes still
// fit the value record.
constexpr u32 k_last_slot = (k_anim_values_bytes - 16) / 4;

bool is_searched(const gs_anim_cache& c, u32 track) {
    return (c.searched[track / 64] >> (track & 63)) & 1u;
}

// The bone's pose at the slot's time: the rest pose, each rotation or
// translation channel of its row written over the part it animates.
void sample_bone(const playing& p, gs_anim_cache& cache, const cgs_model_node& rest, u32 bone,
                 vec4& t, vec4& q) {
    gs_anim_values v;
    v.translation = rest.translation;
    v.rotation = rest.rotation;
    const s32 row = p.row_of(bone);
    if (row >= 0) {
        const gs_anim_row* r = p.motion->row(static_cast<u32>(row));
        const gs_anim_channel* ch = r->channels();
        u8* base = reinterpret_cast<u8*>(&v);
        for (u32 c = 0; c < r->channel_count; ++c) {
            const gs_anim_channel& channel = ch[c];
            // Groups 0 (rotation) and 1 (translation) only. The motion's build
            // keeps every slot inside the record; the test costs nothing.
            if (channel.group() > 1 || channel.track >= p.motion->track_count ||
                channel.track >= k_motion_max_time_tracks || channel.slot() > k_last_slot) {
                continue;
            }
            const u32 track = channel.track;
            if (!is_searched(cache, track)) {
                cache.keys[track] = gs_track_find_key(p.motion->track(track), p.time);
                cache.searched[track / 64] |= u64{1} << (track & 63);
            }
            gs_track_interpolator(channel.kind())(channel, base + 4 * channel.slot(),
                                                  cache.keys[track]);
        }
    }
    t = v.translation;
    q = v.rotation;
}

// The pose parts of an output entry: a pose, or the first 32 bytes of a
// matrix.
vec4& translation_of(gs_pose* out, u32 i) { return out[i].translation; }
vec4& rotation_of(gs_pose* out, u32 i) { return out[i].rotation; }
vec4& translation_of(mat4* out, u32 i) { return out[i].row[0]; }
vec4& rotation_of(mat4* out, u32 i) { return out[i].row[1]; }

float length_of(const vec4& q) { return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w); }

}  // namespace

// ---------------------------------------------------------------- binding

cgs_motion_binding::cgs_motion_binding(cgs_model_instance* instance, u32 count)
    : count_(count), instance_(instance) {}

cgs_motion_binding* cgs_motion_binding::create(cgs_model_instance* instance, u32 motion_count) {
    if (instance == nullptr) {
        return nullptr;
    }
    static_assert(sizeof(cgs_motion_binding) % alignof(entry) == 0);
    const std::size_t bytes =
        sizeof(cgs_motion_binding) + std::size_t{motion_count} * sizeof(entry);
    void* p = allocator().allocate(bytes, 16);
    if (p == nullptr) {
        return nullptr;
    }
    auto* b = new (p) cgs_motion_binding(instance, motion_count);
    for (u32 i = 0; i < motion_count; ++i) {
        new (&b->entries()[i]) entry{};
    }
    gs_model_add_reference(instance);
    return b;
}

cgs_motion_binding* cgs_motion_binding::create_from_set(cgs_model_instance* instance,
                                                        cgs_motion_set* set) {
    if (set == nullptr || !gs_motion_set_is_ready(set)) {
        return nullptr;
    }
    cgs_motion_binding* b = create(instance, set->motion_count);
    if (b != nullptr && failed(b->set_motions(0, set))) {
        b->release();
        return nullptr;
    }
    return b;
}

result cgs_motion_binding::set_motion(u32 index, gs_motion* motion) {
    if (index >= count_ || motion == nullptr || entries()[index].motion != nullptr) {
        return k_fail;
    }
    cgs_node_map* map = gs_node_map_get(instance_->bone_names, motion->names);
    if (map == nullptr) {
        return k_fail;
    }
    gs_motion_add_ref(motion);
    entries()[index] = {motion, map};
    return k_ok;
}

result cgs_motion_binding::set_motions(u32 first, cgs_motion_set* set) {
    if (set == nullptr || !gs_motion_set_is_ready(set)) {
        return k_fail;
    }
    result r = k_ok;
    for (u32 i = 0; i < set->motion_count && first < count_ && i < count_ - first; ++i) {
        gs_motion* m = gs_motion_set_clip(set, i);
        if (m != nullptr && failed(set_motion(first + i, m))) {
            r = k_fail;
        }
    }
    return r;
}

void cgs_motion_binding::clear_motion(u32 index) {
    if (index >= count_) {
        return;
    }
    entry& e = entries()[index];
    if (e.map != nullptr) {
        gs_node_map_release(e.map);
    }
    if (e.motion != nullptr) {
        gs_resource_release(e.motion);
    }
    e = {};
}

u32 cgs_motion_binding::add_reference() {
    return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

u32 cgs_motion_binding::release() {
    static const bool installed = [] {
        gs_set_ring_release(k_ring_model_data, [](void* object) {
            static_cast<cgs_motion_binding*>(object)->release();
        });
        return true;
    }();
    (void)installed;
    if (gs_queue_release(k_ring_model_data, this)) {
        return 1;
    }
    // acq_rel: the last release sees every write other holders made before
    // dropping theirs.
    const u32 left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        destroy(this);
    }
    return left;
}

void cgs_motion_binding::destroy(cgs_motion_binding* b) {
    for (u32 i = 0; i < b->count_; ++i) {
        b->clear_motion(i);
    }
    gs_model_release(b->instance_);
    b->~cgs_motion_binding();
    allocator().free(b);
}

// ---------------------------------------------------------------- controller

void* cgs_motion_ctrl::operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocator().allocate(size, 16);
}

void* cgs_motion_ctrl::operator new(std::size_t size) {
    void* p = operator new(size, std::nothrow);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void cgs_motion_ctrl::operator delete(void* p) { allocator().free(p); }
void cgs_motion_ctrl::operator delete(void* p, const std::nothrow_t&) { allocator().free(p); }

cgs_motion_ctrl* cgs_motion_ctrl::create(cgs_motion_binding* binding, u32 slot_count) {
    cgs_motion_ctrl* c = new (std::nothrow) cgs_motion_ctrl;
    if (c != nullptr && failed(c->init(binding, slot_count))) {
        delete c;
        return nullptr;
    }
    return c;
}

cgs_motion_ctrl::~cgs_motion_ctrl() {
    if (slots_ != nullptr) {
        allocator().free(slots_);
    }
    if (binding_ != nullptr) {
        binding_->release();
    }
}

result cgs_motion_ctrl::init(cgs_motion_binding* binding, u32 slot_count) {
    if (binding == nullptr || slot_count == 0 || binding_ != nullptr) {
        return k_fail;
    }
    void* p = allocator().allocate(std::size_t{slot_count} * sizeof(gs_motion_slot), 16);
    if (p == nullptr) {
        return k_fail;
    }
    slots_ = static_cast<gs_motion_slot*>(p);
    for (u32 i = 0; i < slot_count; ++i) {
        new (&slots_[i]) gs_motion_slot{};
    }
    slots_[0].motion = 0;
    slots_[0].weight = 1.0f;
    slot_count_ = slot_count;
    binding->add_reference();
    binding_ = binding;
    return k_ok;
}

namespace {

// The binding entry a slot plays, or null.
const cgs_motion_binding::entry* entry_of(const cgs_motion_binding* b, const gs_motion_slot* s) {
    if (b == nullptr || s == nullptr || s->motion < 0) {
        return nullptr;
    }
    const cgs_motion_binding::entry* e = b->at(static_cast<u32>(s->motion));
    return e != nullptr && e->motion != nullptr && e->map != nullptr ? e : nullptr;
}

bool playing_of(const cgs_motion_binding* b, const gs_motion_slot* s, playing& p) {
    const cgs_motion_binding::entry* e = entry_of(b, s);
    if (e == nullptr) {
        return false;
    }
    p.motion = e->motion;
    p.map = e->map;
    p.time = s->time > 0.0f ? s->time : 0.0f;
    return true;
}

}  // namespace

void cgs_motion_ctrl::set_slot(s32 motion, u32 mode, u32 index) {
    gs_motion_slot* s = slot(index);
    if (s == nullptr) {
        return;
    }
    s->motion = motion >= 0 && static_cast<u32>(motion) < binding_->motion_count()
                    ? static_cast<s16>(motion)
                    : s16{-1};
    s->time = 0.0f;
    // Motions carry no loop default of their own: without a mode they play
    // once.
    s->state = (mode & 3u) != 0 ? static_cast<u16>(mode & k_motion_loop) : u16{0};
}

u32 cgs_motion_ctrl::advance(float step, u32 index) {
    gs_motion_slot* s = slot(index);
    if (s == nullptr) {
        return 0;
    }
    const cgs_motion_binding::entry* e = entry_of(binding_, s);
    if (e == nullptr) {
        s->state = 0;
        return 0;
    }
    const float d = step * s->speed;
    const float length = static_cast<float>(e->motion->frame_count);
    float t = s->time + d;
    u32 state = s->state & k_motion_caller_bits;
    if (state & k_motion_loop) {
        if (t >= length) {
            t -= length;
            state |= k_motion_wrapped;
        } else if (t < 0.0f) {
            t += length;
            state |= k_motion_wrapped;
        } else if (t + d < 0.0f || t + d >= length) {
            state |= k_motion_will_wrap;
        }
    } else {
        t = t < 0.0f ? 0.0f : (t > length ? length : t);
        if (d >= 0.0f) {
            state |=
                (t == length ? k_motion_ended : 0u) | (t + d >= length ? k_motion_will_end : 0u);
        } else {
            state |= (t == 0.0f ? k_motion_ended : 0u) | (t + d <= 0.0f ? k_motion_will_end : 0u);
        }
    }
    s->time = t;
    s->state = static_cast<u16>(state);
    return state;
}

// ---------------------------------------------------------------- blends

namespace {

// Weighted sum of every contributing slot's samples over the run into `out`
// (entry i for bone first + i), rotations then divided by their length. No
// contributing slot, or a sum of rotations that cancels: the rest pose.
template <class Out>
void blend(const cgs_motion_binding* b, const gs_motion_slot* slots, u32 slot_count,
           const cgs_model_instance& instance, const bone_run& run, Out* out) {
    run.each([&](u32, u32 i) {
        translation_of(out, i) = {};
        rotation_of(out, i) = {};
    });
    bool any = false;
    gs_anim_cache cache;
    for (u32 k = 0; k < slot_count; ++k) {
        playing p;
        const float w = slots[k].weight;
        if (!playing_of(b, &slots[k], p) || !(w > 0.0f)) {
            continue;
        }
        any = true;
        gs_anim_cache_reset(cache, p.motion, p.time);
        run.each([&](u32 bone, u32 i) {
            vec4 t;
            vec4 q;
            sample_bone(p, cache, instance.nodes[bone], bone, t, q);
            translation_of(out, i) += t * w;
            rotation_of(out, i) += q * w;
        });
    }
    run.each([&](u32 bone, u32 i) {
        const cgs_model_node& rest = instance.nodes[bone];
        if (!any) {
            translation_of(out, i) = rest.translation;
        }
        vec4& q = rotation_of(out, i);
        const float len = length_of(q);
        q = any && len > 0.0f ? q * (1.0f / len) : rest.rotation;
    });
}

const cgs_model_instance* pick(const cgs_motion_binding* b, const cgs_model_instance* given) {
    return given != nullptr ? given : b != nullptr ? b->instance() : nullptr;
}

// The node walk over poses kept for the run only (entry i for bone
// first + i), `stride` bytes apart.
gs_model_skeleton pose_skeleton(const cgs_model_instance& instance, const bone_run& run,
                                const void* poses, u32 stride) {
    gs_model_skeleton s = gs_model_skeleton_of(instance);
    s.node_count = run.first + run.n;
    s.transforms = static_cast<const u8*>(poses);
    s.transforms_first = run.first;
    s.stride = stride;
    return s;
}

void compose(const cgs_model_instance& instance, const bone_run& run, cmm_matrix_stack& stack,
             mat4* out, const void* poses, u32 stride) {
    if (run.n == 0) {
        return;
    }
    const gs_model_skeleton s = pose_skeleton(instance, run, poses, stride);
    if (run.mask != nullptr) {
        gs_model_node_matrices_masked(s, stack, out, run.mask, run.first, run.n);
    } else {
        gs_model_node_matrices_range(s, stack, out, run.first, run.n);
    }
}

}  // namespace

mat4* cgs_motion_ctrl::blend_matrices(cmm_matrix_stack& stack, mat4* out, u32 first, u32 count,
                                      const cgs_model_instance* instance) const {
    return blend_matrices_masked(stack, out, nullptr, first, count, instance);
}

mat4* cgs_motion_ctrl::blend_matrices_masked(cmm_matrix_stack& stack, mat4* out, const u32* mask,
                                             u32 first, u32 count,
                                             const cgs_model_instance* instance) const {
    const cgs_model_instance* m = pick(binding_, instance);
    const bone_run run = run_of(m, first, count, mask);
    if (run.n != 0) {
        blend(binding_, slots_, slot_count_, *m, run, out);
        compose(*m, run, stack, out, out, sizeof(mat4));
    }
    return out;
}

mat4* cgs_motion_ctrl::blend_matrices_all(cmm_matrix_stack& stack, mat4* out,
                                          const cgs_model_instance* instance) const {
    return blend_matrices_masked(stack, out, nullptr, 0, ~0u, instance);
}

mat4* cgs_motion_ctrl::blend_matrices(mat4* out, u32 first, u32 count) const {
    return blend_matrices_masked(out, nullptr, first, count);
}

mat4* cgs_motion_ctrl::blend_matrices_masked(mat4* out, const u32* mask, u32 first,
                                             u32 count) const {
    if (out == nullptr) {
        const cgs_render_context* c = gs_current_context();
        if (c == nullptr) {
            return nullptr;
        }
        out = gs_scratch_palette(c);
        count = count < k_scratch_palette ? count : k_scratch_palette;
    }
    if (cmm_matrix_stack* stack = gs_current_matrix_stack()) {
        return blend_matrices_masked(*stack, out, mask, first, count);
    }
    t_matrix_stack<256> own;
    return blend_matrices_masked(own, out, mask, first, count);
}

mat4* cgs_motion_ctrl::blend_matrices_all(mat4* out) const {
    return blend_matrices_masked(out, nullptr, 0, ~0u);
}

result cgs_motion_ctrl::sample_pose(gs_pose* out, u32 first, u32 count, u32 index,
                                    const cgs_model_instance* instance) const {
    return sample_pose_masked(out, nullptr, first, count, index, instance);
}

result cgs_motion_ctrl::sample_pose_all(gs_pose* out, u32 index,
                                        const cgs_model_instance* instance) const {
    return sample_pose_masked(out, nullptr, 0, ~0u, index, instance);
}

result cgs_motion_ctrl::sample_pose_masked(gs_pose* out, const u32* mask, u32 first, u32 count,
                                           u32 index, const cgs_model_instance* instance) const {
    playing p;
    if (!playing_of(binding_, slot(index), p)) {
        return k_fail;
    }
    const cgs_model_instance* m = pick(binding_, instance);
    const bone_run run = run_of(m, first, count, mask);
    gs_anim_cache cache;
    gs_anim_cache_reset(cache, p.motion, p.time);
    run.each([&](u32 bone, u32 i) {
        sample_bone(p, cache, m->nodes[bone], bone, out[i].translation, out[i].rotation);
    });
    return k_ok;
}

result cgs_motion_ctrl::blend_pose(gs_pose* out, u32 first, u32 count,
                                   const cgs_model_instance* instance) const {
    return blend_pose_masked(out, nullptr, first, count, instance);
}

result cgs_motion_ctrl::blend_pose_masked(gs_pose* out, const u32* mask, u32 first, u32 count,
                                          const cgs_model_instance* instance) const {
    const cgs_model_instance* m = pick(binding_, instance);
    const bone_run run = run_of(m, first, count, mask);
    if (!run.any()) {
        return 1;
    }
    blend(binding_, slots_, slot_count_, *m, run, out);
    return k_ok;
}

result cgs_motion_ctrl::blend_pose_all(gs_pose* out, const cgs_model_instance* instance) const {
    const cgs_model_instance* m = pick(binding_, instance);
    const bone_run run = run_of(m, 0, ~0u, nullptr);
    if (run.n != 0) {
        blend(binding_, slots_, slot_count_, *m, run, out);
    }
    return k_ok;
}

mat4* cgs_motion_ctrl::pose_matrices(cmm_matrix_stack& stack, mat4* out, u32 first, u32 count,
                                     const gs_pose* poses) const {
    return pose_matrices_masked(stack, out, nullptr, first, count, poses);
}

mat4* cgs_motion_ctrl::pose_matrices_masked(cmm_matrix_stack& stack, mat4* out, const u32* mask,
                                            u32 first, u32 count, const gs_pose* poses) const {
    const cgs_model_instance* m = pick(binding_, nullptr);
    const bone_run run = run_of(m, first, count, mask);
    if (run.n != 0) {
        compose(*m, run, stack, out, poses, sizeof(gs_pose));
    }
    return out;
}

mat4* cgs_motion_ctrl::pose_matrices_all(cmm_matrix_stack& stack, mat4* out,
                                         const gs_pose* poses) const {
    return pose_matrices_masked(stack, out, nullptr, 0, ~0u, poses);
}

mat4* cgs_motion_ctrl::pose_matrices(mat4* out, u32 first, u32 count, const gs_pose* poses) const {
    t_matrix_stack<256> stack;
    return pose_matrices_masked(stack, out, nullptr, first, count, poses);
}

mat4* cgs_motion_ctrl::pose_matrices_masked(mat4* out, const u32* mask, u32 first, u32 count,
                                            const gs_pose* poses) const {
    t_matrix_stack<256> stack;
    return pose_matrices_masked(stack, out, mask, first, count, poses);
}

mat4* cgs_motion_ctrl::pose_matrices_all(mat4* out, const gs_pose* poses) const {
    t_matrix_stack<256> stack;
    return pose_matrices_masked(stack, out, nullptr, 0, ~0u, poses);
}

result cgs_motion_ctrl::evaluate_channels(gs_anim_values* values, u32 bone, u32 index,
                                          u32 group_mask) const {
    playing p;
    if (!playing_of(binding_, slot(index), p)) {
        return k_fail;
    }
    values->groups = 0;
    values->reserved = 0;
    values->group6 = 0;
    const s32 row = p.row_of(bone);
    if (row < 0) {
        return k_fail;
    }
    gs_anim_evaluate(p.motion, values, static_cast<u32>(row), p.time, group_mask);
    return k_ok;
}

// ---------------------------------------------------------------- game controller

cgs_game_motion_ctrl::~cgs_game_motion_ctrl() { attach_resource(nullptr); }

u32 cgs_game_motion_ctrl::attach_resource(cgs_model_instance* resource) {
    cgs_model_instance* previous = resource_;
    if (resource != nullptr) {
        gs_model_add_reference(resource);
    }
    resource_ = resource;
    if (previous != nullptr) {
        gs_model_release(previous);
    }
    return resource == nullptr ? 1u : 0u;
}

cgs_game_motion_ctrl* gs_motion_ctrl_create(cgs_motion_binding* binding, u32 slot_count) {
    auto* c = new (std::nothrow) cgs_game_motion_ctrl;
    if (c != nullptr && failed(c->init(binding, slot_count))) {
        delete c;
        return nullptr;
    }
    return c;
}

// ---------------------------------------------------------------- one node

void gs_node_anim_matrix(const gs_node_anim& node, mat4* out) {
    // The node as the walk reads a node record: translation, then rotation.
    gs_pose pose{{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
    if (node.motion != nullptr) {
        gs_anim_values v;
        gs_anim_evaluate(node.motion, &v, node.row, node.time, 3);
        if (v.groups & (1u << k_gmt_group_translation)) {
            pose.translation = v.translation;
        }
        if (v.groups & (1u << k_gmt_group_rotation)) {
            pose.rotation = v.rotation;
        }
    }
    gs_model_skeleton s;
    s.transforms = reinterpret_cast<const u8*>(&pose);
    s.stride = sizeof pose;
    s.node_count = 1;
    if (cmm_matrix_stack* stack = gs_current_matrix_stack()) {
        gs_model_node_matrices_range(s, *stack, out, 0, 1);
        return;
    }
    t_matrix_stack<2> own;
    gs_model_node_matrices_range(s, own, out, 0, 1);
}

}  // namespace vmk
