// Path groups: the edges and nodes of one kind of path network, with a box
// tree over the edges (CPathEdgeTree) answering nearest-edge, heading and
// outline searches, and the chain walks over the group's open and closed ends.
//
// Capacities: 1,024 edge slots in the index (edges past them are left out of
// searches through it) and at most 1,024 tree nodes; a tree leaf holds at most
// 15 edges unless its edges cannot be split (equal boxes), when it holds them
// all. Searches take at most 512 candidates; kind-3 groups keep at most 512
// spawn edges and 512 end nodes. Chain walks stop after a bounded number of
// edges, so a closed loop without ends answers failure.
//
// A node joining or leaving a group (AddNode, RemoveNode, the group's end) is
// told to the path-group manager, and a kind-3 build asks the stage objects
// for its area, walls and routes, all through the stage seam.
//
// Built on the main thread; the searches only read and may run on pedestrian
// jobs. Searches allocate nothing.
#pragma once

#include <memory>

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/entity/entity.h"
#include "src/entity/path.h"

class CPathEdgeTree {
public:
    static constexpr vmk::u32 k_capacity = 1024;
    static constexpr vmk::u32 k_max_nodes = 1024;
    static constexpr vmk::u32 k_leaf_edges = 15;

    struct Node {
        vmk::u16 leaf_count;
        vmk::u16 first_leaf;
        vmk::u16 child[2];  // 0: none (the root is node 0)
    };
    struct Bounds {
        vmk::vec4 centre;  // w: radius
        vmk::vec4 half;    // w: category mask (bits)
    };

    // Clears the slots, takes up to 1,024 edges and builds the tree.
    void Build(CPathEdge* const* edges, vmk::u32 count);
    // Edges whose boxes contain the point, from nodes sharing a bit with
    // `mask`; at most `capacity` written. Answers the count.
    // Takes one edge out of the slots and leaves without a rebuild.
    void Remove(const CPathEdge* e);
    vmk::u32 Query(const vmk::vec4& point, vmk::u32 mask, CPathEdge** out, vmk::u32 capacity) const;

    vmk::u32 occupied() const { return occupied_; }
    vmk::u32 node_count() const { return node_count_; }
    const Node& node(vmk::u32 i) const { return nodes_[i]; }

private:
    void Split(vmk::u32 node, vmk::u32 first, vmk::u32 count);

    vmk::u32 dirty_ = 0;
    vmk::u32 occupied_ = 0;
    vmk::u32 lowest_free_ = 0;
    vmk::u32 node_count_ = 0;
    CPathEdge* slots_[k_capacity] = {};
    CPathEdge* build_[k_capacity] = {};
    Node nodes_[k_max_nodes] = {};
    Bounds bounds_[k_max_nodes] = {};
};

class CPathGroup : public CEntity {
public:
    static constexpr vmk::u32 k_max_candidates = 512;
    static constexpr vmk::u32 k_max_spawn_edges = 512;
    static constexpr vmk::u32 k_max_end_nodes = 512;

    // One kept edge of a nearest-edge search.
    struct Nearest {
        CPathEdge* edge;
        float score;
        vmk::s32 key;
        vmk::vec4 point;
    };

    // The kind-3 data: spawn edges and end nodes.
    struct Kind3 {
        vmk::u8 flag = 0;
        vmk::u16 spawn_count = 0;
        vmk::u16 end_count = 0;
        CPathEdge* spawn[k_max_spawn_edges] = {};
        CPathNode* ends[k_max_end_nodes] = {};
    };

    explicit CPathGroup(vmk::s32 kind);
    // Releases every node (each leave told), deletes the index and the kind-3
    // data.
    ~CPathGroup() override;

    void AddEdge(CPathEdge* e);
    void AddNode(CPathNode* n);
    // Takes the edge out and rebuilds (unless a kind-1 change is pending).
    void RemoveEdge(CPathEdge* e);
    void RemoveNode(CPathNode* n);
    void CreateIndex();
    void Rebuild();

    // The nearest edge within `radius` (score as the edge-strip distance),
    // its closest centre-line point in `out_point`. `buffer` (null: a local
    // one) receives the kept entries, sorted when `sorted`; `kept` their
    // count. Null when no edge is kept.
    CPathEdge* FindNearestEdges(vmk::vec4* out_point, const vmk::vec4& point, float radius,
                                bool sorted, Nearest* buffer, vmk::u32* kept,
                                bool include_flagged) const;
    CPathEdge* FindEdgeByHeading(vmk::vec4* out_point, const vmk::vec4& point, vmk::s32 heading,
                                 float radius) const;
    CPathEdge* FindNearestByOutline(vmk::vec4* out_point, const vmk::vec4& point,
                                    float radius) const;

    vmk::u32 CountOpenEnds() const;
    bool GetOpenEnd(vmk::u32 n, CPathNode** node, CPathEdge** edge) const;
    bool GetClosedEnd(vmk::u32 n, CPathNode** node, CPathEdge** edge) const;
    static bool StepChain(CPathNode* node, CPathEdge* edge, CPathNode** next_node,
                          CPathEdge** next_edge);
    bool PointAlongChain(float distance, vmk::vec4* position, vmk::vec4* direction,
                         float* width) const;
    bool DistanceAlongChain(const vmk::vec4& point, float* distance) const;

    void SetMode(vmk::s32 mode) { mode_ = mode; }
    vmk::s32 mode() const { return mode_; }
    vmk::s32 kind() const { return kind_; }
    static void SetIncludeDisabled(vmk::s32 value);

    vmk::u64 EdgeCount() const { return edges_.count; }
    vmk::u64 NodeCount() const { return nodes_.count; }
    const CPathEdgeTree* index() const { return index_.get(); }
    const Kind3* kind3() const { return kind3_.get(); }

private:
    vmk::u32 Candidates(const vmk::vec4& point, CPathEdge** out) const;
    bool Usable(const CPathEdge* e, bool include_flagged) const;
    void BuildKind3();

    entity::list_head edges_;
    vmk::s32 kind_;
    entity::list_head nodes_;
    std::unique_ptr<CPathEdgeTree> index_;
    vmk::s32 mode_ = 2;
    std::unique_ptr<Kind3> kind3_;
};
