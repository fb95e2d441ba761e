#include "src/entity/entity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/assert.h"
#include "src/entity/entity_registry.h"

namespace {

using vmk::u32;
using vmk::vec4;

// A minimal subclass made by the creation protocol.
struct marker_like : CEntity {
    int after_camera = 0;
    int after_collision = 0;
    void UpdateAfterCamera() override { ++after_camera; }
    void UpdateAfterCollision() override { ++after_collision; }
};

marker_like* create(const CSpawnRecord* record, const char* name) {
    CObjectBase::BeginConstruct();
    CObjectBase::SetSpawnRecord(record);
    auto* e = new marker_like;
    e->SetName(name);
    if (CEntityRegistry* r = entity::registry()) {
        r->Add(e);
    }
    e->InitRender();
    return e;
}

class Entity : public ::testing::Test {
protected:
    void SetUp() override { entity::name_table_reset(); }
    void TearDown() override { entity::name_table_reset(); }
    CEntityRegistry registry;
};

TEST_F(Entity, ProtocolTakesTheSpawnRecordAndItsId) {
    const u32 data[] = {0x06000012u, 7};
    const CSpawnRecord record{data};
    marker_like* e = create(&record, "EncountLoserPos");
    EXPECT_EQ(e->id(), 0x06000012u);
    EXPECT_EQ(e->HasSpawnRecord(), 1u);
    EXPECT_EQ(e->GetSpawnRecord(), &record);
    EXPECT_EQ(registry.FindById(0x06000012u), e);
    EXPECT_STREQ(e->name(), "encountloserpos");

    // The pending record went to the first object only.
    marker_like* plain = create(nullptr, "EncountLoserPos");
    EXPECT_EQ(plain->HasSpawnRecord(), 0u);
    EXPECT_EQ(plain->id(), CObjectBase::k_no_id);
    EXPECT_EQ(plain->name(), e->name());  // one interned entry

    e->UnregisterId();
    EXPECT_EQ(registry.FindById(0x06000012u), nullptr);
    DeleteObject(e);
    DeleteObject(plain);
    DeleteObject(nullptr);
}

TEST_F(Entity, RecordWithNoIdSetsTheFlagButStaysOutOfTheMap) {
    const u32 data[] = {0xFFFFFFFFu};
    const CSpawnRecord record{data};
    marker_like* e = create(&record, "x");
    EXPECT_EQ(e->HasSpawnRecord(), 1u);
    EXPECT_EQ(registry.IdCount(), 0u);
    EXPECT_EQ(registry.FindById(0xFFFFFFFFu), nullptr);
    delete e;
}

TEST_F(Entity, ASecondObjectWithAKnownIdIsNotEntered) {
    CEntity a;
    CEntity b;
    CEntityRegistry::AssignCategoryId(&a, 7, 0x1000005);  // number cut to 24 bits
    EXPECT_EQ(a.id(), 0x07000005u);
    const u32 same = 0x07000005u;
    CEntityRegistry::AssignId(&b, &same);
    EXPECT_EQ(registry.FindById(same), &a);
    b.UnregisterId();  // not b's entry: a stays
    EXPECT_EQ(registry.FindById(same), &a);
    EXPECT_EQ(b.id(), CObjectBase::k_no_id);
}

TEST_F(Entity, NameTableOverflowsAtThe257thNameAndKeepsFindingKnownOnes) {
    std::vector<CEntity> many(258);
    for (int i = 0; i < 257; ++i) {
        many[i].SetName(("name_" + std::to_string(i)).c_str());
    }
    EXPECT_STREQ(many[255].name(), "name_255");
    EXPECT_STREQ(many[256].name(), "overflow_entity_name");
    many[257].SetName("NAME_3");
    EXPECT_EQ(many[257].name(), many[3].name());
    EXPECT_EQ(entity::name_table_count(), 256u);
}

TEST_F(Entity, ThirtyByteNameReadsAsATerminatedString) {
    CEntity e;
    const char* long_name = "abcdefghijklmnopqrstuvwxyz0123456789";
    e.SetName(long_name);
    EXPECT_EQ(std::strlen(e.name()), 30u);
    EXPECT_EQ(std::string(e.name()), std::string(long_name, 30));
}

TEST_F(Entity, SameNamedComponentsComeBackInOrderOfAdding) {
    CEntity e;
    CEntityComponent first;
    CEntityComponent second;
    CEntityComponent other;
    e.AddComponent("MotionModule", &first);
    e.AddComponent("TalkModule", &other);
    e.AddComponent("motionmodule", &second);  // same key: names are lower-cased
    EXPECT_EQ(first.owner, &e);
    EXPECT_EQ(first.self, &first);
    EXPECT_EQ(e.FindComponent("MotionModule"), &first);
    EXPECT_EQ(e.RemoveComponent("MotionModule"), &first);
    EXPECT_EQ(e.RemoveComponent("MotionModule"), &second);
    EXPECT_EQ(e.RemoveComponent("MotionModule"), nullptr);
    EXPECT_EQ(e.ComponentCount(), 1u);
}

TEST(EntityGrid, KeysOfCoordinates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct row {
        float x, y, z;
        u32 key;
    };
    const row rows[] = {
        {4, 0, 0, 0x8DA6B343u},
        {0, 4, 0, 0xD8163841u},
        {0, 0, 4, 0xCB1AB31Fu},
        {3.9f, 0, 0, 0},
        {-0.5f, 0, 0, 0},
        {-1, 0, 0, 0x32594CBDu},
        {-1, -1, -1, 0x8F28615Du},
        // NaN and out-of-range coordinates become 0x80000000, cell 0x20000000.
        {nan, 0, 0, entity::grid_cell_key(0x20000000u, 0, 0)},
        {3e9f, 0, 0, entity::grid_cell_key(0x20000000u, 0, 0)},
        {0, -3e9f, 0, entity::grid_cell_key(0, 0x20000000u, 0)},
    };
    for (const row& r : rows) {
        EXPECT_EQ(entity::grid_key_of(vec4{r.x, r.y, r.z, 0}), r.key)
            << r.x << "," << r.y << "," << r.z;
    }
    EXPECT_EQ(entity::grid_coordinate(-1.0f) >> 2, 0x3FFFFFFFu);
}

TEST_F(Entity, GridKeepsInsertionOrderAndFollowsMoves) {
    CEntity a, b, c;
    for (CEntity* e : {&a, &b, &c}) {
        e->SetPosition(vec4{1, 0, 1, 0});
        e->UpdateGridCell();
    }
    auto cell = [&](const vec4& p) {
        std::vector<CEntity*> found;
        const auto r = registry.GetCellRange(entity::grid_key_of(p));
        for (entity::rb_node* n = r.first; n != r.last; n = CEntityRegistry::NextInGrid(n)) {
            found.push_back(CEntityRegistry::EntityOfGridNode(n));
        }
        return found;
    };
    EXPECT_EQ(cell(vec4{1, 0, 1, 0}), (std::vector<CEntity*>{&a, &b, &c}));
    b.SetPosition(vec4{9, 0, 1, 0});
    b.UpdateGridCell();
    EXPECT_EQ(cell(vec4{1, 0, 1, 0}), (std::vector<CEntity*>{&a, &c}));
    EXPECT_EQ(cell(vec4{9, 0, 1, 0}), (std::vector<CEntity*>{&b}));
    EXPECT_TRUE(registry.TreesValid());
    registry.RemoveGrid(&a);
    registry.RemoveGrid(&c);
    // b is still in the grid: its destructor takes it out.
}

// Random moves and removals against a reference list per cell, first over a
// few crowded cells, then over more cells than the cell index holds (cells
// left out are found by descending the tree) until the grid empties and the
// index takes every cell again.
TEST_F(Entity, GridCellsMatchAReferenceThroughMovesAndIndexOverflow) {
    struct phase {
        u32 entities;
        u32 spread;  // cells per axis
    };
    const phase phases[] = {{200, 3}, {CEntityRegistry::k_cell_limit + 400, 400}, {50, 2}};
    u32 seed = 7;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (const phase& ph : phases) {
        std::vector<CEntity> entities(ph.entities);
        std::vector<vec4> cells;
        std::vector<std::vector<CEntity*>> reference;
        const u32 cell_count = ph.spread * ph.spread;
        for (u32 c = 0; c < cell_count; ++c) {
            const float x = static_cast<float>(c % ph.spread),
                        z = static_cast<float>(c / ph.spread);
            cells.push_back(vec4{x * 4 + 1, 0, z * 4 + 1, 0});
            reference.emplace_back();
        }
        std::vector<int> at(ph.entities, -1);
        auto place = [&](u32 i, int c) {
            if (at[i] >= 0) {
                auto& list = reference[at[i]];
                list.erase(std::find(list.begin(), list.end(), &entities[i]));
            }
            at[i] = c;
            if (c < 0) {
                registry.RemoveGrid(&entities[i]);
                return;
            }
            reference[c].push_back(&entities[i]);
            entities[i].SetPosition(cells[c]);
            entities[i].UpdateGridCell();
        };
        auto matches = [&] {
            for (u32 c = 0; c < cell_count; ++c) {
                std::vector<CEntity*> found;
                const auto r = registry.GetCellRange(entity::grid_key_of(cells[c]));
                for (entity::rb_node* n = r.first; n != r.last;
                     n = CEntityRegistry::NextInGrid(n)) {
                    found.push_back(CEntityRegistry::EntityOfGridNode(n));
                }
                if (found != reference[c]) {
                    return false;
                }
            }
            return registry.TreesValid();
        };
        for (u32 i = 0; i < ph.entities; ++i) {
            place(i, static_cast<int>(i % cell_count));
        }
        ASSERT_TRUE(matches());
        for (u32 step = 0; step < 3 * ph.entities; ++step) {
            const u32 i = next() % ph.entities;
            place(i, next() % 5 == 0 ? -1 : static_cast<int>(next() % cell_count));
        }
        ASSERT_TRUE(matches());
        for (u32 i = 0; i < ph.entities; ++i) {
            place(i, -1);
        }
        ASSERT_EQ(registry.GridCount(), 0u);
        ASSERT_TRUE(matches());
    }
}

TEST_F(Entity, DestroyedEntityLeavesTheGridAndTheUpdateList) {
    auto* e = new marker_like;
    e->UpdateGridCell();
    registry.AddUpdateEntity(e);
    delete e;
    EXPECT_EQ(registry.GridCount(), 0u);
    EXPECT_EQ(registry.UpdateCount(), 0u);
}

TEST_F(Entity, LiveListTakesHumansOnly) {
    CEntity plain;
    CEntity human_a, human_b;
    human_a.flags |= CObjectBase::k_flag_live;
    human_b.flags |= CObjectBase::k_flag_live;
    EXPECT_EQ(registry.LiveBegin(), registry.LiveEnd());
    registry.Add(&plain);
    registry.Add(&human_a);
    registry.Add(&human_b);
    EXPECT_EQ(registry.LiveCount(), 2u);
    u32 at = registry.LiveBegin();
    EXPECT_EQ(registry.LiveAt(at), &human_a);
    at = registry.LiveNext(at);
    EXPECT_EQ(registry.LiveAt(at), &human_b);
    EXPECT_EQ(registry.LiveNext(at), registry.LiveEnd());
    registry.Remove(&human_a);
    EXPECT_EQ(registry.LiveAt(registry.LiveBegin()), &human_b);
}

// An entity that takes another out of the update list from its own update.
struct remover : marker_like {
    CEntity* victim = nullptr;
    void UpdateAfterCamera() override {
        marker_like::UpdateAfterCamera();
        if (victim != nullptr) {
            entity::registry()->RemoveUpdateEntity(victim);
            entity::registry()->RemoveUpdateEntity(this);
            entity::registry()->AddUpdateEntity(this);  // waits for the next pass
        }
    }
};

TEST_F(Entity, UpdatePassVisitsEntriesPresentAtItsStartOnce) {
    marker_like a, c;
    remover b;
    b.victim = &c;
    for (CEntity* e :
         {static_cast<CEntity*>(&a), static_cast<CEntity*>(&b), static_cast<CEntity*>(&c)}) {
        registry.AddUpdateEntity(e);
    }
    registry.UpdateAfterCameraPass();
    EXPECT_EQ(a.after_camera, 1);
    EXPECT_EQ(b.after_camera, 1);
    EXPECT_EQ(c.after_camera, 0);  // removed before its turn
    EXPECT_EQ(registry.UpdateCount(), 2u);
    EXPECT_EQ(registry.UpdateAt(0), &a);
    EXPECT_EQ(registry.UpdateAt(1), &b);
    EXPECT_FALSE(registry.RemoveUpdateEntity(&c));
    registry.UpdateAfterCollisionPass();
    EXPECT_EQ(a.after_collision, 1);
    EXPECT_EQ(b.after_collision, 1);
    registry.RemoveUpdateEntity(&a);
    registry.RemoveUpdateEntity(&b);
}

struct assert_counter {
    static inline int count = 0;
    static void handler(const char*, int, const char*) { ++count; }
};

TEST_F(Entity, FullUpdateListRefusesWithAnAssertion) {
    auto previous = vmk::set_assert_handler(&assert_counter::handler);
    std::vector<CEntity> many(CEntityRegistry::k_update_capacity + 1);
    for (CEntity& e : many) {
        registry.AddUpdateEntity(&e);
    }
    vmk::set_assert_handler(previous);
    EXPECT_EQ(assert_counter::count, 1);
    EXPECT_EQ(registry.UpdateCount(), CEntityRegistry::k_update_capacity);
    for (CEntity& e : many) {
        registry.RemoveUpdateEntity(&e);
    }
}

TEST_F(Entity, VisibilityAndReleaseOfRenderObjects) {
    struct counted_render : CEntityRenderObject {
        int* deleted;
        explicit counted_render(int* d) : deleted(d) {}
        ~counted_render() override { ++*deleted; }
    };
    int deleted = 0;
    CEntity e;
    auto* g = new CEntityGeometry;
    auto* r1 = new counted_render(&deleted);
    auto* r2 = new counted_render(&deleted);
    r1->geometry = g;
    e.AddGeometry(g);
    e.AddRenderObject(r1);
    e.AddRenderObject(r2);
    e.SetVisible(false);
    EXPECT_FALSE(e.IsVisible());
    EXPECT_EQ(r1->visible, 0u);
    EXPECT_EQ(r2->visible, 0u);
    EXPECT_EQ(g->hidden, 1u);
    e.SetVisible(true);
    EXPECT_TRUE(e.IsVisible());
    EXPECT_EQ(g->hidden, 0u);
    e.ReleaseRender();
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(e.RenderObjectCount(), 0u);
    EXPECT_EQ(e.GeometryCount(), 0u);
}

TEST(EntityDirections, FollowTheYaw) {
    CEntity e;
    e.SetYaw(0x4000);  // facing +x
    vec4 v;
    e.GetFrontDirection(&v);
    EXPECT_NEAR(v.x, 1.0f, 1e-6f);
    EXPECT_NEAR(v.z, 0.0f, 1e-6f);
    e.GetDirectionPlus90(&v);
    EXPECT_NEAR(v.x, 0.0f, 1e-6f);
    EXPECT_NEAR(v.z, -1.0f, 1e-6f);
    e.GetDirectionPlus45(&v);
    EXPECT_NEAR(v.x, 0.70710677f, 1e-6f);
    EXPECT_NEAR(v.z, -0.70710677f, 1e-6f);
    e.GetDirectionMinus135(&v);
    EXPECT_NEAR(v.x, -0.70710677f, 1e-6f);
    EXPECT_NEAR(v.z, 0.70710677f, 1e-6f);
}

}  // namespace

namespace {

vmk::u32 node_key(const entity::rb_node* n) { return n->key; }
bool key_less(const vmk::u32& a, const vmk::u32& b) { return a < b; }
using keyed = entity::rb_keyed<vmk::u32, &node_key, &key_less>;

// Random insertions and erasures keep the red-black rules, the header and
// the in-order walk sorted with equal keys in insertion order.
TEST(RbTree, RandomInsertAndEraseKeepTheRules) {
    std::vector<entity::rb_node> nodes(600);
    std::vector<bool> linked(nodes.size(), false);
    entity::rb_header tree;
    vmk::u32 seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int step = 0; step < 5000; ++step) {
        const size_t i = (next() >> 8) % nodes.size();
        if (linked[i]) {
            entity::rb_erase(tree, &nodes[i]);
        } else {
            nodes[i].key = (next() >> 8) % 50;  // many equal keys
            keyed::insert(tree, &nodes[i]);
        }
        linked[i] = !linked[i];
        if (step % 97 == 0) {
            ASSERT_TRUE(entity::rb_valid(tree)) << step;
        }
    }
    ASSERT_TRUE(entity::rb_valid(tree));
    vmk::u32 last = 0;
    for (const entity::rb_node* n = tree.leftmost; n != nullptr; n = entity::rb_next(n)) {
        EXPECT_LE(last, n->key);
        last = n->key;
    }
    entity::rb_clear(tree);
    EXPECT_EQ(tree.count, 0u);
    EXPECT_EQ(nodes[0].parent, nullptr);
}

}  // namespace
