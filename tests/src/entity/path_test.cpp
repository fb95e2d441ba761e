#include "src/entity/path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "src/entity/path_group.h"
#include "src/stage/stage_service.h"

namespace {

using vmk::vec4;

void expect_near(const vec4& a, const vec4& b, float eps = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// Nodes and edges owned by a test; edges go first, as their owners do.
struct network {
    std::vector<std::unique_ptr<CPathNode>> nodes;
    std::vector<std::unique_ptr<CPathEdge>> edges;
    CPathNode* node(float x, float y, float z, float w = 1.0f) {
        nodes.push_back(std::make_unique<CPathNode>(vec4{x, y, z, 0}, w));
        return nodes.back().get();
    }
    CPathEdge* edge(CPathNode* a, CPathNode* b, float w0, float w1) {
        edges.push_back(std::make_unique<CPathEdge>(a, b, w0, w1));
        return edges.back().get();
    }
    CPathEdge* edge(CPathNode* a, CPathNode* b) {
        edges.push_back(std::make_unique<CPathEdge>(a, b));
        return edges.back().get();
    }
    ~network() {
        edges.clear();
        nodes.clear();
    }
};

TEST(PathEdge, GeometryOfAStrip) {
    network n;
    CPathEdge* e = n.edge(n.node(0, 0, 0), n.node(10, 0, 0), 1.0f, 2.0f);
    expect_near(e->Corner(0), {0, 0, 1, 0});
    expect_near(e->Corner(1), {10, 0, 2, 0});
    expect_near(e->Corner(2), {10, 0, -2, 0});
    expect_near(e->Corner(3), {0, 0, -1, 0});
    EXPECT_FLOAT_EQ(e->Length(), 10.0f);
    EXPECT_FLOAT_EQ(e->Area(), 30.0f);
    EXPECT_FLOAT_EQ(e->GetWidthAt({5, 0, 0, 0}), 1.5f);
    EXPECT_EQ(e->GetYaw() & 0xFFFF, 0x4000);  // front direction along the edge
    EXPECT_FLOAT_EQ(e->ProjectPoint({15, 3, 0, 0}), 1.5f);
    expect_near(e->ClosestPointOnCenterLine({15, 3, 0, 0}), {10, 0, 0, 0});

    // The side lines: t = -1 is the P0-P1 side, +1 the P3-P2 side; past
    // node1 the corner ends the line.
    expect_near(e->GetPointAt({5, 0, 1.5f, 0}, -1.0f), {5, 0, 1.5f, 0});
    expect_near(e->GetPointAt({5, 0, -1.5f, 0}, 1.0f), {5, 0, -1.5f, 0});
    expect_near(e->GetPointAt({-5, 0, 0, 0}, 1.0f), {0, 0, -1, 0});
    expect_near(e->GetPointAt({20, 0, 0, 0}, -1.0f), {10, 0, 2, 0});
    EXPECT_NEAR(e->GetLateralParam({5, 0, 0.75f, 0}, 0x4000), -0.5f, 1e-5f);
    EXPECT_NEAR(e->GetLateralParam({5, 0, 0.75f, 0}, -0x4000), 0.5f, 1e-5f);

    EXPECT_TRUE(e->ContainsPoint({5, 0, 1.4f, 0}));
    EXPECT_FALSE(e->ContainsPoint({5, 0, 1.6f, 0}));
    EXPECT_TRUE(e->ContainsPoint({-0.5f, 0, 0, 0}));  // within w0 of node0
}

TEST(PathEdge, ZeroLengthEdgeProjectsOntoNode0) {
    network n;
    CPathNode* a = n.node(3, 2, 1);
    CPathEdge* e = n.edge(a, n.node(3, 2, 1), 1.0f, 2.0f);
    const vec4 p{7, 0, 7, 0};
    EXPECT_EQ(e->ProjectPoint(p), 0.0f);
    EXPECT_EQ(e->GetWidthAt(p), 1.0f);
    EXPECT_EQ(e->GetHeightAt(p), 2.0f);
    expect_near(e->ClosestPointOnCenterLine(p), {3, 2, 1, 0});
    const float t = e->GetLateralParam(p, 0);
    EXPECT_TRUE(std::isfinite(t));
}

TEST(PathEdge, SpotsByLength) {
    struct row {
        float length;
        std::vector<float> at;
    };
    const row rows[] = {
        {4.0f, {2.0f}},
        {10.0f, {2.25f, 6.75f, 11.25f}},
        {11.0f, {2.25f, 6.75f, 10.0f}},
        {4.5f, {2.25f, 6.75f}},
    };
    for (const row& r : rows) {
        network n;
        CPathEdge* e = n.edge(n.node(0, 0, 0), n.node(r.length, 0, 0), 1, 1);
        e->BuildSpots();
        ASSERT_EQ(e->SpotCount(), r.at.size()) << r.length;
        for (size_t i = 0; i < r.at.size(); ++i) {
            EXPECT_NEAR(e->Spot(static_cast<vmk::u32>(i)).x, r.at[i], 1e-4f) << r.length;
            EXPECT_EQ(e->Spot(static_cast<vmk::u32>(i)).edge, e);
        }
    }
    // A long edge gets the 255 spots its count can hold, each in place.
    network n;
    CPathEdge* e = n.edge(n.node(0, 0, 0), n.node(2000, 0, 0), 1, 1);
    e->BuildSpots();
    ASSERT_EQ(e->SpotCount(), 255u);
    EXPECT_NEAR(e->Spot(254).x, 254 * 4.5f + 2.25f, 1e-2f);
}

TEST(PathEdge, AdvanceWithinAcrossAndAtTheEnd) {
    network n;
    CPathNode* a = n.node(0, 0, 0);
    CPathNode* b = n.node(10, 0, 0);
    CPathNode* c = n.node(20, 0, 0);
    CPathEdge* ab = n.edge(a, b, 1, 1);
    CPathEdge* bc = n.edge(b, c, 1, 1);
    CPathEdge* last = nullptr;

    vec4 p{4, 0, 0, 0};
    expect_near(ab->Advance(&p, 3.0f, &last), {7, 0, 0, 0});
    EXPECT_EQ(last, ab);

    // Exactly the remaining length: onto the next edge with nothing left.
    p = {4, 0, 0, 0};
    expect_near(ab->Advance(&p, 6.0f, &last), {10, 0, 0, 0});
    EXPECT_EQ(last, bc);

    p = {4, 0, 0, 0};
    expect_near(ab->Advance(&p, 9.0f, &last), {13, 0, 0, 0});
    EXPECT_EQ(last, bc);

    // Backwards from bc onto ab.
    p = {13, 0, 0, 0};
    expect_near(bc->Advance(&p, -5.0f, &last), {8, 0, 0, 0});
    EXPECT_EQ(last, ab);

    // Nothing continues past c: the point stays.
    p = {15, 0, 0, 0};
    expect_near(bc->Advance(&p, 100.0f, &last), {15, 0, 0, 0});
    EXPECT_EQ(last, bc);
}

TEST(PathEdge, WalksOverAZeroLengthCycleEnd) {
    network n;
    CPathNode* a = n.node(0, 0, 0);
    CPathNode* b = n.node(0, 0, 0);
    CPathEdge* ab = n.edge(a, b, 1, 1);
    n.edge(b, a, 1, 1);
    vec4 p{0, 0, 0, 0};
    CPathEdge* last = nullptr;
    ab->Advance(&p, 5.0f, &last);  // ends instead of looping forever

    CPathEdge* out[16];
    CPathEdge::Collected counters;
    ab->CollectWithin(out, 16, &counters, p, 5.0f);
    EXPECT_EQ(counters.count, 16u);
}

TEST(PathEdge, ChoosesTheNextEdgeClosestToTheReference) {
    network n;
    CPathNode* a = n.node(0, 0, 0);
    CPathNode* b = n.node(10, 0, 0);
    CPathEdge* ab = n.edge(a, b, 1, 1);
    CPathEdge* left = n.edge(b, n.node(10, 0, 10), 1, 1);
    CPathEdge* ahead = n.edge(b, n.node(20, 0, 1), 1, 1);
    n.edge(n.node(20, 0, -5), b, 1, 1);  // ends at b: not a continuation
    EXPECT_EQ(ab->ChooseNextEdge({1, 0, 0, 0}, false), ahead);
    EXPECT_EQ(ab->ChooseNextEdge({0, 0, 1, 0}, false), left);
    EXPECT_EQ(ab->ChooseNextEdge({1, 0, 0, 0}, true), nullptr);
    EXPECT_EQ(CPathNode::FindSharedEdge(a, b), ab);

    CPathEdge* out[8];
    CPathEdge::Collected counters;
    ab->CollectWithin(out, 8, &counters, {5, 0, 0, 0}, 8.0f);
    EXPECT_EQ(counters.count, 4u);  // ab and the three others at b
    EXPECT_EQ(counters.reverse_count, 1u);
    EXPECT_EQ(counters.first_reverse, 3u);
}

struct group_fixture : ::testing::Test {
    network n;
    CPathGroup group{1};
    CPathEdge* add(CPathEdge* e) {
        group.AddEdge(e);
        return e;
    }
    void TearDown() override { CPathGroup::SetIncludeDisabled(0); }
};

TEST_F(group_fixture, OverlappingEdgesAndTheIncludeSwitch) {
    CPathEdge* e1 = add(n.edge(n.node(0, 0, 0), n.node(10, 0, 0), 2, 2));
    CPathEdge* e2 = add(n.edge(n.node(0, 0, 1), n.node(10, 0, 1), 2, 2));
    group.CreateIndex();
    group.Rebuild();
    vec4 at;
    vmk::u32 kept = 0;
    CPathGroup::Nearest buffer[CPathGroup::k_max_candidates];
    EXPECT_EQ(group.FindNearestEdges(&at, {5, 0, 0.8f, 0}, 100.0f, true, buffer, &kept, false), e2);
    EXPECT_EQ(kept, 2u);
    EXPECT_EQ(buffer[1].edge, e1);
    expect_near(at, {5, 0, 1, 0});

    e2->state_flags |= CPathEdge::k_state_disabled;
    EXPECT_EQ(group.FindNearestEdges(&at, {5, 0, 1.0f, 0}, 100.0f, true, nullptr, nullptr, false),
              e1);
    CPathGroup::SetIncludeDisabled(1);
    EXPECT_EQ(group.FindNearestEdges(&at, {5, 0, 1.0f, 0}, 100.0f, true, nullptr, nullptr, false),
              e2);

    e1->state_flags |= CPathEdge::k_state_skip_nearest;
    CPathGroup::SetIncludeDisabled(0);
    EXPECT_EQ(group.FindNearestEdges(&at, {5, 0, 0, 0}, 100.0f, true, nullptr, nullptr, false),
              nullptr);
    EXPECT_EQ(group.FindNearestEdges(&at, {5, 0, 0, 0}, 100.0f, true, nullptr, nullptr, true), e1);
}

TEST_F(group_fixture, HeadingPrefersTheMatchingDirectionInside) {
    CPathNode* c = n.node(0, 0, 0);
    CPathEdge* east = add(n.edge(c, n.node(10, 0, 0), 3, 3));
    CPathEdge* north = add(n.edge(c, n.node(0, 0, 10), 3, 3));
    vec4 at;
    EXPECT_EQ(group.FindEdgeByHeading(&at, {1, 0, 1, 0}, 0x4000, 100.0f), east);
    EXPECT_EQ(group.FindEdgeByHeading(&at, {1, 0, 1, 0}, 0, 100.0f), north);
}

TEST_F(group_fixture, ClosedEndThatIsTheOnlyEnd) {
    CPathNode* a = n.node(0, 0, 0);
    CPathNode* b = n.node(10, 0, 0);
    CPathNode* c = n.node(5, 0, 8);
    CPathNode* d = n.node(-10, 0, 0);
    for (CPathNode* x : {a, b, c, d}) {
        group.AddNode(x);
    }
    add(n.edge(a, b, 1, 1));
    add(n.edge(b, c, 1, 1));
    add(n.edge(c, a, 1, 1));
    CPathEdge* tail = add(n.edge(d, a, 1, 1));
    d->node_flags |= CPathNode::k_closed_end;
    EXPECT_EQ(group.CountOpenEnds(), 0u);
    CPathNode* node = nullptr;
    CPathEdge* edge = nullptr;
    EXPECT_FALSE(group.GetOpenEnd(0, &node, &edge));
    ASSERT_TRUE(group.GetClosedEnd(0, &node, &edge));
    EXPECT_EQ(node, d);
    EXPECT_EQ(edge, tail);
    vec4 pos, dir;
    float w = 0;
    EXPECT_FALSE(group.PointAlongChain(3.0f, &pos, &dir, &w));  // no open end to start from
}

TEST_F(group_fixture, ChainWalks) {
    CPathNode* a = n.node(0, 0, 0);
    CPathNode* b = n.node(10, 0, 0);
    CPathNode* c = n.node(20, 0, 0);
    for (CPathNode* x : {a, b, c}) {
        group.AddNode(x);
    }
    CPathEdge* ab = add(n.edge(a, b, 1, 1));
    CPathEdge* bc = add(n.edge(b, c, 1, 3));
    EXPECT_EQ(group.CountOpenEnds(), 2u);
    vec4 pos, dir;
    float w = 0;
    ASSERT_TRUE(group.PointAlongChain(15.0f, &pos, &dir, &w));
    expect_near(pos, {15, 0, 0, 0});
    expect_near(dir, {1, 0, 0, 0});
    EXPECT_FLOAT_EQ(w, 2.0f);
    float along = 0;
    ASSERT_TRUE(group.DistanceAlongChain({15, 0, 0.1f, 0}, &along));
    EXPECT_NEAR(along, 15.0f, 1e-4f);
    CPathNode* next = nullptr;
    CPathEdge* next_edge = nullptr;
    ASSERT_TRUE(CPathGroup::StepChain(a, ab, &next, &next_edge));
    EXPECT_EQ(next, b);
    EXPECT_EQ(next_edge, bc);
    EXPECT_FALSE(CPathGroup::StepChain(b, bc, &next, &next_edge));  // c is open with no other edge
    EXPECT_FALSE(CPathGroup::StepChain(nullptr, bc, &next, &next_edge));
}

TEST_F(group_fixture, IndexAgreesWithTheScanAndSurvivesEqualBoxes) {
    // A grid of edges, then forty edges with one box.
    for (int i = 0; i < 20; ++i) {
        for (int k = 0; k < 20; ++k) {
            const float x = static_cast<float>(i) * 6.0f;
            const float z = static_cast<float>(k) * 6.0f;
            add(n.edge(n.node(x, 0, z), n.node(x + 5, 0, z), 1, 1));
        }
    }
    for (int i = 0; i < 40; ++i) {
        add(n.edge(n.node(200, 0, 0), n.node(210, 0, 0), 1, 1));
    }
    group.CreateIndex();
    group.Rebuild();
    ASSERT_LE(group.index()->node_count(), CPathEdgeTree::k_max_nodes);
    for (int i = 0; i < 200; ++i) {
        const vec4 p{static_cast<float>(i % 23) * 5.3f, 0, static_cast<float>(i % 17) * 7.1f, 0};
        vec4 a;
        CPathEdge* via_index = group.FindNearestEdges(&a, p, 100.0f, true, nullptr, nullptr, false);
        // Without an index every edge is a candidate; the tree only gives
        // edges whose boxes hold the point, so compare on those points.
        CPathEdge* cand[CPathGroup::k_max_candidates];
        const vmk::u32 k = group.index()->Query(p, 0xFFFFFFFFu, cand, CPathGroup::k_max_candidates);
        vmk::u32 brute = 0;
        for (auto& e : n.edges) {
            brute += e->BoxContains(p) ? 1 : 0;
        }
        EXPECT_EQ(k, brute) << i;
        if (via_index != nullptr) {
            EXPECT_TRUE(via_index->BoxContains(p));
        }
    }
    vec4 at;
    EXPECT_NE(group.FindNearestEdges(&at, {205, 0, 0, 0}, 100.0f, true, nullptr, nullptr, false),
              nullptr);
}

TEST(PathGroupKind3, SpawnEdgesEndNodesAndBlockedEdges) {
    network n;
    CPathGroup group{3};
    CPathNode* a = n.node(0, 0, 0);
    CPathNode* b = n.node(12, 0, 0);
    CPathNode* c = n.node(15, 0, 0);
    for (CPathNode* x : {a, b, c}) {
        group.AddNode(x);
    }
    CPathEdge* long_edge = n.edge(a, b, 1, 1);
    CPathEdge* short_edge = n.edge(b, c, 1, 1);
    group.AddEdge(long_edge);
    group.AddEdge(short_edge);
    struct walls : stage::service {
        bool wall_hit(const vec4& p, const vec4&) override { return p.x > 13.0f; }
    } stage_objects;
    stage::install_seam(&stage_objects);
    group.Rebuild();
    stage::install_seam(nullptr);
    ASSERT_NE(group.kind3(), nullptr);
    ASSERT_EQ(group.kind3()->spawn_count, 1u);
    EXPECT_EQ(group.kind3()->spawn[0], long_edge);
    ASSERT_EQ(group.kind3()->end_count, 1u);
    EXPECT_EQ(group.kind3()->ends[0], c);
    EXPECT_EQ(short_edge->edge_flags & CPathEdge::k_flag_blocked, CPathEdge::k_flag_blocked);
    EXPECT_EQ(long_edge->edge_flags & CPathEdge::k_flag_blocked, 0u);
}

TEST(PathEdge, DestroyedEdgeLeavesItsGroupAndNodes) {
    CPathNode a({0, 0, 0, 0}, 1);
    CPathNode b({10, 0, 0, 0}, 1);
    CPathGroup group{1};
    group.CreateIndex();
    {
        CPathEdge e(&a, &b, 1, 1);
        group.AddEdge(&e);
        group.Rebuild();
        EXPECT_EQ(a.EdgeCount(), 1u);
    }
    EXPECT_EQ(group.EdgeCount(), 0u);
    EXPECT_EQ(a.EdgeCount(), 0u);
    EXPECT_EQ(b.EdgeCount(), 0u);
    vec4 at;
    EXPECT_EQ(group.FindNearestEdges(&at, {5, 0, 0, 0}, 100.0f, true, nullptr, nullptr, false),
              nullptr);
}

// The path-group and path-edge managers hear of every join and leave, a move
// between groups and a group's end included, and of every destroyed edge.
TEST(PathGroup, TellsTheManagersOfNodesAndEdges) {
    struct managers : stage::service {
        std::vector<std::pair<int, CPathNode*>> heard;  // +kind joined, -kind left
        int edges_destroyed = 0;
        void path_node_joined(vmk::s32 kind, CPathNode* n) override { heard.push_back({kind, n}); }
        void path_node_left(vmk::s32 kind, CPathNode* n) override { heard.push_back({-kind, n}); }
        void path_edge_destroyed() override { ++edges_destroyed; }
    } m;
    stage::install_seam(&m);
    CPathNode a({0, 0, 0, 0}, 1);
    CPathNode b({10, 0, 0, 0}, 1);
    CPathGroup second{2};
    {
        CPathGroup first{1};
        first.AddNode(&a);
        first.AddNode(&b);
        first.RemoveNode(&a);
        first.RemoveNode(&a);  // not a member any more: nothing told
        second.AddNode(&b);    // leaves the first group, joins the second
        first.AddNode(&a);
        { CPathEdge e(&a, &b, 1, 1); }
    }
    const std::vector<std::pair<int, CPathNode*>> expected = {{1, &a}, {1, &b}, {-1, &a}, {-1, &b},
                                                              {2, &b}, {1, &a}, {-1, &a}};
    EXPECT_EQ(m.heard, expected);
    EXPECT_EQ(m.edges_destroyed, 1);
    second.RemoveNode(&b);
    stage::install_seam(nullptr);
}

}  // namespace
