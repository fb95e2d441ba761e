#include "src/entity/action_ext_base.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "src/entity/entity_registry.h"
#include "src/msg/msg_service.h"

namespace {

using vmk::u32;

struct registry_provider : msg::service {
    CPlacementRegistry* r = nullptr;
    CPlacementRegistry* placement_registry() override { return r; }
};

// Overrides only the object creation and the category.
class CActionMarkers : public CActionExtBase {
public:
    CActionMarkers() : CActionExtBase(300, 10, 2, action::k_parent_none) {}
    vmk::s32 GetCategory() override { return 7; }
    CEntity* CreateObject(CPlacementRecord*) override {
        ++created;
        return new CEntity;
    }
    int created = 0;
};

class ExtBase : public ::testing::Test {
protected:
    void SetUp() override {
        provider.r = &placement;
        msg::install_seam(&provider);
        for (u32 i = 0; i < 4; ++i) {
            auto r = std::make_unique<CPlacementRecord>();
            r->id = ((i < 3 ? 7u : 6u) << 24) | i;
            r->flags = static_cast<vmk::u8>(i << 5);  // kinds 0, 1, 2, 3
            r->position = {static_cast<float>(i), 0, 0, 0};
            r->angle = static_cast<vmk::s16>(0x100 * i);
            placement.AddRecord(r.get());
            placement.placement.push_back(r.get());
            records.push_back(std::move(r));
        }
        placement.Index();
    }
    void TearDown() override {
        for (auto& r : records) {
            if (CObjectBase* o = registry.FindById(r->id)) {
                delete o;
            }
        }
        msg::install_seam(nullptr);
    }
    CEntityRegistry registry;
    CPlacementRegistry placement;
    registry_provider provider;
    std::vector<std::unique_ptr<CPlacementRecord>> records;
};

TEST_F(ExtBase, ResetAllCreatesAndActivatesTheRecordsOfItsCategory) {
    CActionMarkers a;
    a.ResetAll(true);
    EXPECT_EQ(a.created, 3);
    const u32 kind_state[3] = {70, 71, 72};
    for (u32 i = 0; i < 3; ++i) {
        CObjectBase* o = registry.FindById(records[i]->id);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->GetSpawnRecord(), &records[i]->spawn);
        EXPECT_EQ(records[i]->state(0), 2u);
        EXPECT_EQ(records[i]->state(1), kind_state[i]);
        vmk::vec4 p;
        static_cast<CEntity*>(o)->GetPosition(&p);
        EXPECT_EQ(p.x, static_cast<float>(i));  // placed from its record
    }
    EXPECT_EQ(registry.FindById(records[3]->id), nullptr);  // another category
    EXPECT_EQ(placement.list(2).count, 3u);
    EXPECT_TRUE(placement.dirty);

    // Found by id the second time: nothing created.
    a.ResetAll(false);
    EXPECT_EQ(a.created, 3);
}

TEST_F(ExtBase, DisabledOrUnreadyRegistryDoesNothing) {
    CActionMarkers a;
    a.registry_enabled = 0;
    a.ActivateCategory(7, 0);
    EXPECT_EQ(a.created, 0);
    a.registry_enabled = 1;
    placement.ready = false;
    a.ActivateCategory(7, 0);
    a.ResetAll(true);
    EXPECT_EQ(a.created, 0);
    placement.ready = true;
    a.ActivateCategory(7, 0);
    EXPECT_EQ(a.created, 3);
}

TEST_F(ExtBase, MarkInactive) {
    CPlacementRecord& r = *records[0];
    placement.SetState(&r, 5);
    placement.SetState(&r, 70);
    placement.MarkInactive(&r);
    EXPECT_EQ(r.state(0), 5u);  // only range B moves
    EXPECT_EQ(r.state(1), 66u);

    CPlacementRecord& active = *records[1];
    placement.MarkActive(&active);
    placement.MarkInactive(&active);
    EXPECT_EQ(active.state(0), 1u);

    CPlacementRecord& cond = *records[2];
    cond.flags |= CPlacementRecord::k_conditional;
    cond.condition = [](const CPlacementRecord&) { return false; };
    placement.MarkInactive(&cond);
    EXPECT_EQ(cond.state(0), 5u);
    EXPECT_EQ(placement.list(5).count, 2u);
    EXPECT_FALSE(placement.SetState(&cond, 134));
}

TEST_F(ExtBase, DeactivateAllDestroysTheLiveObjects) {
    CActionMarkers a;
    a.ResetAll(false);
    for (auto& r : records) {
        placement.live.push_back(r.get());
    }
    a.ClearAll(false);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(registry.FindById(records[i]->id), nullptr);
        EXPECT_EQ(records[i]->state(0), 1u);
    }
}

}  // namespace
