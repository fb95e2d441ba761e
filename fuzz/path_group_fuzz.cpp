// libFuzzer target for path networks: a group built from random nodes,
// widths, edges and flags, indexed, rebuilt after an edge leaves, and queried.
//
// Input: one byte of node count (at most 64), then per node four floats
// (x, y, z, width); then per edge two node bytes (taken modulo the count) and
// a flag byte (bit 0 disabled, bit 1 left out of nearest searches, bit 2 the
// include switch, bit 3 closed end on the first node); the remaining bytes are
// query points (three floats each). Non-finite values are welcome: every
// search must stay in bounds, return an edge of the group or null, and walks
// must end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "src/entity/path.h"
#include "src/entity/path_group.h"

using fuzz::check;
using vmk::vec4;

namespace {

struct reader {
    const std::uint8_t* at;
    std::size_t left;
    bool take(void* out, std::size_t n) {
        if (left < n) {
            return false;
        }
        std::memcpy(out, at, n);
        at += n;
        left -= n;
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reader in{data, size};
    std::uint8_t node_count = 0;
    if (!in.take(&node_count, 1) || node_count == 0) {
        return 0;
    }
    node_count = static_cast<std::uint8_t>(node_count > 64 ? 64 : node_count);
    std::vector<std::unique_ptr<CPathNode>> nodes;
    std::vector<std::unique_ptr<CPathEdge>> edges;
    auto group = std::make_unique<CPathGroup>(3);
    for (int i = 0; i < node_count; ++i) {
        float f[4] = {};
        if (!in.take(f, sizeof f)) {
            break;
        }
        nodes.push_back(std::make_unique<CPathNode>(vec4{f[0], f[1], f[2], 0}, f[3]));
        group->AddNode(nodes.back().get());
    }
    if (nodes.empty()) {
        return 0;
    }
    std::uint8_t e[3];
    int edge_budget = 200;
    while (edge_budget-- > 0 && in.left >= 12 + 3 && in.take(e, 3)) {
        CPathNode* a = nodes[e[0] % nodes.size()].get();
        CPathNode* b = nodes[e[1] % nodes.size()].get();
        edges.push_back(std::make_unique<CPathEdge>(a, b));
        CPathEdge* edge = edges.back().get();
        edge->state_flags |= (e[2] & 1) ? CPathEdge::k_state_disabled : 0;
        edge->state_flags |= (e[2] & 2) ? CPathEdge::k_state_skip_nearest : 0;
        edge->density = 1.0f;
        if (e[2] & 8) {
            a->node_flags |= CPathNode::k_closed_end;
        }
        CPathGroup::SetIncludeDisabled(e[2] & 4);
        edge->BuildSpots();
        check(edge->SpotCount() <= CPathEdge::k_max_spots);
        group->AddEdge(edge);
    }
    group->CreateIndex();
    group->Rebuild();
    check(group->index()->node_count() <= CPathEdgeTree::k_max_nodes);
    if (!edges.empty()) {
        edges.front().reset();  // leaves the group, which rebuilds
    }
    auto in_group = [&](const CPathEdge* found) {
        if (found == nullptr) {
            return true;
        }
        for (const auto& x : edges) {
            if (x.get() == found) {
                return true;
            }
        }
        return false;
    };
    float q[3];
    int query_budget = 64;
    while (query_budget-- > 0 && in.take(q, sizeof q)) {
        const vec4 p{q[0], q[1], q[2], 0};
        vec4 at;
        vmk::u32 kept = 0;
        CPathGroup::Nearest buffer[CPathGroup::k_max_candidates];
        CPathEdge* near = group->FindNearestEdges(&at, p, 500.0f, true, buffer, &kept, false);
        check(in_group(near));
        check(kept <= CPathGroup::k_max_candidates);
        for (vmk::u32 i = 1; i < kept; ++i) {
            check(buffer[i - 1].key <= buffer[i].key);
        }
        check(in_group(
            group->FindEdgeByHeading(&at, p, static_cast<vmk::s32>(q[0]) & 0xFFFF, 100.0f)));
        check(in_group(group->FindNearestByOutline(&at, p, 100.0f)));
        float along = 0;
        group->DistanceAlongChain(p, &along);
        vec4 pos, dir;
        float w = 0;
        group->PointAlongChain(q[1], &pos, &dir, &w);
        if (near != nullptr) {
            vec4 moving = p;
            CPathEdge* last = nullptr;
            near->Advance(&moving, q[2], &last);
            check(in_group(last));
            CPathEdge* out[32];
            CPathEdge::Collected counters;
            near->CollectWithin(out, 32, &counters, p, q[2]);
            check(counters.count <= 32);
        }
    }
    CPathGroup::SetIncludeDisabled(0);
    edges.clear();
    group.reset();
    nodes.clear();
    return 0;
}
