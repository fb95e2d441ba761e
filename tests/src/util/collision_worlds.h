// Collision worlds of quads built in code, installed as the collision
// service's worlds 0 and 1 for the segment-cast and camera-probe tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/handle.h"
#include "engine/ct/ct_node.h"
#include "engine/ct/ct_world.h"
#include "src/phys_app/physics_service.h"
#include "tests/engine/ct/ct_node_fixture.h"
#include "tests/engine/ct/ct_test_util.h"

namespace util_test {

using vmk::vec4;

class CollisionWorlds : public ct_test::CtNodes, public physics::service {
protected:
    static constexpr vmk::u32 k_handles = 512;

    void SetUp() override {
        CtNodes::SetUp();
        // Room for more nodes than the probes' contact lists hold.
        vmk::handle_table_release();
        ASSERT_EQ(vmk::handle_table_init(k_handles), vmk::k_ok);
        physics::install_seam(this);
    }
    void TearDown() override {
        physics::install_seam(nullptr);
        for (auto& w : worlds_) {
            w.reset();
        }
        CtNodes::TearDown();
    }

    vmk::ct_world* collision_world(vmk::u32 index) override {
        return index < 2 ? worlds_[index].get() : nullptr;
    }

    // A quad a-b-c-d (counter-clockwise seen from the side it faces) for
    // world `index`, added by the next build(); `user` lands in hit records.
    void quad(vmk::u32 index, vec4 a, vec4 b, vec4 c, vec4 d, vmk::u32 category = 0xFFFF,
              vmk::u32 user = 0) {
        vmk::u32 id = 0;
        vmk::ct_create_primitive_quadrangle(&id, ct_test::quadrangle(a, b, c, d),
                                            static_cast<vmk::s32>(user), category, 0);
        ASSERT_NE(id, 0u);
        pending_[index].push_back(id);
    }
    // A node of the test's own making for world `index`: the world takes
    // the test's reference at the next build().
    void node(vmk::u32 index, vmk::ct_node* n) { pending_[index].push_back(n->node_handle()); }
    // An upright wall from (x0, z0) to (x1, z1), y from y0 to y1, facing
    // (z0 - z1, 0, x1 - x0).
    void wall(vmk::u32 index, float x0, float z0, float x1, float z1, float y0 = -10.0f,
              float y1 = 10.0f, vmk::u32 category = 0xFFFF, vmk::u32 user = 0) {
        quad(index, {x0, y0, z0, 0}, {x1, y0, z1, 0}, {x1, y1, z1, 0}, {x0, y1, z0, 0}, category,
             user);
    }
    // Gives every pending quad to its world (made on first use).
    void build() {
        for (vmk::u32 i = 0; i < 2; ++i) {
            if (pending_[i].empty()) {
                continue;
            }
            if (!worlds_[i]) {
                worlds_[i].reset(vmk::ct_world::create(256));
                ASSERT_NE(worlds_[i], nullptr);
            }
            worlds_[i]->begin_update();
            for (vmk::u32 id : pending_[i]) {
                EXPECT_EQ(worlds_[i]->add_node(id), 0);
                vmk::ct_release_node_id(id);
            }
            worlds_[i]->end_update();
            pending_[i].clear();
        }
    }

private:
    struct world_delete {
        void operator()(vmk::ct_world* w) const { delete w; }
    };
    std::unique_ptr<vmk::ct_world, world_delete> worlds_[2];
    std::vector<vmk::u32> pending_[2];
};

}  // namespace util_test
