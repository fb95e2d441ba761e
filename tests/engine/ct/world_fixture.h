// A node for world tests that counts the calls it gets and answers as its
// script says, and a world fixture over the collision test set-up.
#pragma once

#include <atomic>
#include <memory>
#include <new>

#include "engine/ct/ct_world.h"
#include "tests/engine/ct/ct_node_fixture.h"
#include "tests/engine/ct/ct_test_util.h"

namespace ct_test {

// A box node whose ray, sphere and sweep queries answer from a script:
// `distance` >= 0 reports a nearest hit at that distance (within the query's
// reach), `answer` is the any-tests' answer. `tag` goes into the hit's user
// word so a test can tell who answered.
class scripted_node final : public vmk::ct_node_primitive {
public:
    static scripted_node* make(const vmk::ct_aabox& box, vmk::u32 category, vmk::u32 tag) {
        void* memory = vmk::ct_allocate(sizeof(scripted_node), alignof(scripted_node));
        auto* node = new (memory) scripted_node;
        vmk::ct_shape_aabox::init(node->shape_, box, tag, category);
        node->adopt(category);
        node->tag = tag;
        return node;
    }
    vmk::ct_node* destroy(vmk::u32 flags) override { return vmk::ct_node_destroy_as(this, flags); }

    bool nearest_ray(vmk::ct_hit& h, const vmk::ct_ray& r, vmk::u32) override {
        ++calls;
        return scripted_hit(h, r.p0, r.axis, r.p1.w);
    }
    bool nearest_sphere(vmk::ct_hit& h, const vmk::ct_sphere& s, vmk::u32) override {
        ++calls;
        return scripted_hit(h, s.centre, {}, 3.4e38f);
    }
    bool nearest_sweep(vmk::ct_hit& h, const vmk::ct_sweep& s, vmk::u32) override {
        ++calls;
        return scripted_hit(h, s.p0, s.axis, s.p1.w);
    }
    bool test_ray(const vmk::ct_ray&, vmk::u32) override { return ++calls, answer; }
    bool test_sphere(const vmk::ct_sphere&, vmk::u32) override { return ++calls, answer; }
    bool test_sweep(const vmk::ct_sweep&, vmk::u32) override { return ++calls, answer; }

    void set_active(bool on) { element_count_ = on ? 1 : 0; }
    void set_category(vmk::u32 mask) { category_ = mask; }
    void set_moving(bool on) { node_flags_ = on ? vmk::k_ct_node_moved : 0; }
    void move_to(const vmk::vec4& centre) {
        box_.centre = {centre.x, centre.y, centre.z, box_.centre.w};
    }

    std::atomic<int> calls{0};
    float distance = -1.0f;
    bool answer = false;
    vmk::u32 tag = 0;

private:
    bool scripted_hit(vmk::ct_hit& h, const vmk::vec4& start, const vmk::vec4& dir, float reach) {
        h.clear();
        if (distance < 0.0f || distance > reach) return false;
        h.flags = vmk::k_ct_hit_contact;
        h.user = tag;
        h.result = {start.x + dir.x * distance, start.y + dir.y * distance,
                    start.z + dir.z * distance, distance};
        h.set_node_handle(node_handle());
        return true;
    }
};

// A world of `capacity` over the counting allocator; nodes made with `box`
// are added in one bracket by `add`.
class CtWorld : public CtNodes {
protected:
    void TearDown() override {
        world.reset();
        CtNodes::TearDown();
    }
    void make(vmk::u32 capacity = 64) {
        world.reset(vmk::ct_world::create(capacity));
        ASSERT_NE(world, nullptr);
    }
    // A scripted node at `centre` with half extents `half`; the world gets
    // it, the test keeps no reference of its own.
    scripted_node* box(vmk::vec4 centre, float half = 0.5f, vmk::u32 category = 1,
                       vmk::u32 tag = 0) {
        scripted_node* node =
            scripted_node::make(aabox(centre, v(half, half, half)), category, tag);
        pending[pending_count++] = node;
        return node;
    }
    // Adds the nodes made since the last call in one bracket.
    void add() {
        world->begin_update();
        for (int i = 0; i < pending_count; ++i) {
            EXPECT_EQ(world->add_node(pending[i]->node_handle()), 0);
            pending[i]->release();
        }
        pending_count = 0;
        world->end_update();
    }

    struct world_delete {
        void operator()(vmk::ct_world* w) const { delete w; }
    };
    std::unique_ptr<vmk::ct_world, world_delete> world;
    scripted_node* pending[64] = {};
    int pending_count = 0;
};

}  // namespace ct_test
