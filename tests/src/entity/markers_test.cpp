#include "src/entity/markers.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "src/effect/effect_service.h"
#include "src/entity/entity_registry.h"

namespace {

using vmk::vec4;

struct particles : effect::service {
    std::set<vmk::u32> live;
    vmk::u32 next = 1;
    vmk::mat4 last_at{};
    vmk::u32 ptc_play(vmk::s32, const vmk::mat4& at, vmk::u32) override {
        last_at = at;
        live.insert(next);
        return next++;
    }
    void ptc_kill(vmk::u32 h) override { live.erase(h); }
};

TEST(Markers, EffectEntityKeepsOneParticle) {
    particles fx;
    effect::install_seam(&fx);
    {
        CEffectEntity e;
        e.Play(5, {1, 2, 3, 0}, 0x4000, {0, 1, 0, 0});
        e.Play(5, {1, 2, 3, 0}, 0x4000, {0, 1, 0, 0});
        EXPECT_EQ(fx.live.size(), 1u);
        EXPECT_EQ(fx.last_at.row[3], (vec4{1, 3, 3, 1}));
        EXPECT_NEAR(fx.last_at.row[2].x, 1.0f, 1e-6f);  // turned a quarter about y
        EXPECT_EQ(e.Stop(), effect::service::k_no_particle);
        EXPECT_TRUE(fx.live.empty());
        e.Play(6, {}, 0, {});
    }
    EXPECT_TRUE(fx.live.empty());  // the destructor kills it
    effect::install_seam(nullptr);
}

TEST(Markers, RangeListsAreBoundedAndTheHeadingFollowsTheFirstLine) {
    CQOrmRange range;
    std::vector<CEntity> others(17);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(range.AddArrow(&others[i]), i < 8);
    }
    EXPECT_EQ(range.GetHeading(), 0);
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(range.AddLine(&others[i]), i < 16);
    }
    EXPECT_EQ(range.ArrowCount(), 8u);
    EXPECT_EQ(range.LineCount(), 16u);
    others[0].SetYaw(0x4000);
    EXPECT_EQ(range.GetHeading(), 0x4000);
}

TEST(Markers, LoserPosReleaseAfterThePedestrianIsGone) {
    CEntityRegistry registry;
    struct peds : CEncountLoserPos::Pedestrians {
        CEntity* made = nullptr;
        int given_back = 0;
        CEntity* spawn(const vec4&, vmk::s32) override {
            made = new CEntity;
            const vmk::u32 id = 0x08000001u;
            CEntityRegistry::AssignId(made, &id);
            return made;
        }
        void give_back(CEntity*) override { ++given_back; }
    } p;
    CEncountLoserPos::SetPedestrians(&p);
    CEncountLoserPos pos;
    pos.SetYaw(0x1234);
    pos.Spawn(0);
    EXPECT_EQ(pos.spawned_id(), 0x08000001u);
    EXPECT_EQ(p.made->GetYaw(), 0x1234);
    delete p.made;
    pos.Release();
    EXPECT_EQ(p.given_back, 0);
    EXPECT_EQ(pos.spawned_id(), 0u);
    pos.Spawn(0);
    pos.Release();
    EXPECT_EQ(p.given_back, 1);
    delete p.made;
    CEncountLoserPos::SetPedestrians(nullptr);
}

TEST(Markers, SafetyRangePushesBackAcrossTheFaceItReaches) {
    CSeamlessEncountSafetyRange range({0, 0, 0, 0}, {4, 2, 4, 0}, 0);
    EXPECT_EQ(range.box().centre.w, 6.0f);
    // Well inside: no face reached.
    EXPECT_EQ(range.PushOut({0, 0, 0, 0}, 1.0f), (vec4{}));
    // Reaching past +x by 1: pushed back by its distance to the face plus r.
    vec4 push = range.PushOut({3.5f, 0.5f, 0, 0}, 1.5f);
    EXPECT_NEAR(push.x, -(0.5f + 1.5f), 1e-5f);
    EXPECT_NEAR(push.z, 0.0f, 1e-5f);
    EXPECT_NEAR(push.y, -0.5f, 1e-5f);
    // Turned a quarter: the long x extent lies along z, its -x face facing +z.
    CSeamlessEncountSafetyRange turned({0, 0, 0, 0}, {4, 2, 1, 0}, 0x4000);
    push = turned.PushOut({0, 0, 3.5f, 0}, 1.0f);
    EXPECT_NEAR(push.x, 0.0f, 1e-4f);
    EXPECT_NEAR(push.z, -(0.5f + 1.0f), 1e-4f);
}

}  // namespace
