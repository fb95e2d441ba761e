// Path networks: nodes (a point with a half-width) and edges (a strip between
// two nodes, with a half-width at each end), their geometry and queries.
//
// Edge corners: n = unit(z0 - z1, 0, x1 - x0) is the horizontal
// perpendicular; P0 = node0 + w0 n, P1 = node1 + w1 n, P2 = node1 - w1 n,
// P3 = node0 - w0 n. Lateral parameter t runs from -1 (the P0-P1 side) to +1
// (the P3-P2 side).
//
// A zero-length edge has a zero direction: every projection lands on node0
// (t 0, width w0, node0's height). Walks along the network are bounded
// (k_max_walk_edges), so a cycle of zero-length edges ends.
//
// Built and linked on the main thread; the geometric queries only read and
// may run on pedestrian jobs. Queries allocate nothing.
#pragma once

#include <memory>

#include "engine/core/tracked_ref.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/entity/entity.h"

class CPathEdge;
class CPathGroup;

// An edge's end: links the edge into the edge list of the node at that end.
struct CPathEnd {
    entity::list_link link;
    CPathEdge* edge = nullptr;
    class CPathNode* node = nullptr;
};

// An object bound to an edge (pedestrian, vehicle): told through Notify.
class CPathAttached {
public:
    CPathAttached() { link.owner = this; }
    virtual ~CPathAttached() = default;
    virtual void Notify(vmk::s32 value) = 0;

    entity::list_link link;
    vmk::u32 flags = 0;
};

// The pedestrian lane object an edge may own.
class CPathLane {
public:
    virtual ~CPathLane() = default;
    virtual const void* Query(const vmk::vec4& point) = 0;
};

// The placement entry of a path edge, as the message layer hands it over.
struct CPathEdgeParams {
    vmk::u16 width[2];  // hundredths of a unit
    vmk::u32 flags;
    vmk::u32 enabled;
    vmk::u32 time_value[3];  // spot switch per time of day
};

// One place for a pedestrian to stand on an edge.
struct CPathSpot {
    float x, y, z;
    CPathEdge* edge;
    vmk::u32 edge_id;
    vmk::u16 word;
    vmk::u8 flags[2];
};

class CPathNode : public CEntity {
public:
    static constexpr vmk::u8 k_closed_end = 0x1;
    static constexpr vmk::u8 k_visible = 0x2;
    static constexpr vmk::u8 k_never_visible = 0x4;

    CPathNode(const vmk::vec4& position, float width);
    // Unlinks every edge still in the list and leaves the group.
    ~CPathNode() override;

    void LinkEdge(CPathEdge* edge, vmk::u32 end);
    void UnlinkEdge(CPathEdge* edge, vmk::u32 end);
    static CPathEdge* FindSharedEdge(const CPathNode* a, const CPathNode* b);
    // `in_view` answers the view-volume test of a sphere at the node.
    void UpdateVisibility(const vmk::vec4& eye, bool (*in_view)(const vmk::vec4& centre));
    void SetGroup(CPathGroup* g) { group = g; }
    void ClearGroup() { group = nullptr; }
    const vmk::vec4& point() const { return position_; }

    vmk::u64 EdgeCount() const { return edges.count; }
    // The i-th end record of the edge list (walks the list).
    CPathEnd* EdgeAt(vmk::u64 i) const;

    entity::list_link link_a;
    entity::list_link link_b;  // in the group's node list
    entity::list_head edges;   // end records of the touching edges
    CPathGroup* group = nullptr;
    float width;
    vmk::u8 node_flags = 0;
};

class CPathEdge : public CEntity {
public:
    static constexpr vmk::u32 k_flag_blocked = 0x800;
    static constexpr vmk::u32 k_state_skip_nearest = 0x10000;
    static constexpr vmk::u32 k_state_skip_outline = 0x4000000;
    static constexpr vmk::u32 k_state_disabled = 0x40000000;
    static constexpr float k_spot_step = 4.5f;
    static constexpr vmk::u32 k_max_spots = 255;
    static constexpr vmk::u32 k_max_walk_edges = 4096;

    // Widths from the nodes, or from the placement entry when the edge has a
    // spawn record.
    CPathEdge(CPathNode* node0, CPathNode* node1);
    CPathEdge(CPathNode* node0, CPathNode* node1, float w0, float w1);
    // Leaves its group, tells its attached objects and the path-edge manager.
    ~CPathEdge() override;

    CPathNode* GetNode(vmk::u32 i) const { return end_[i & 1].node; }
    CPathNode* GetOtherNode(const CPathNode* n) const {
        return n == end_[0].node ? end_[1].node : end_[0].node;
    }
    vmk::s32 GetEndIndexById(vmk::u32 id) const;
    float GetEndWidth(vmk::u32 i) const { return width_[i & 1]; }
    float GetWidthAt(const vmk::vec4& point) const;
    float ProjectPoint(const vmk::vec4& point) const;
    vmk::vec4 ClosestPointOnCenterLine(const vmk::vec4& point) const;
    float GetHeightAt(const vmk::vec4& point) const;
    float GetLateralParam(const vmk::vec4& point, vmk::s32 travel_yaw) const;
    vmk::vec4 GetPointAt(const vmk::vec4& point, float t) const;
    vmk::vec4 GetEndPoint(const CPathNode* node, float t) const;
    bool ContainsPoint(const vmk::vec4& point) const;
    // Moves `point` (a centre point) by the signed distance along the network;
    // returns the new point and reports the edge it lies on.
    vmk::vec4 Advance(vmk::vec4* point, float distance, CPathEdge** final_edge);
    CPathEdge* ChooseNextEdge(const vmk::vec4& reference, bool backwards) const;
    // Appends every edge reachable within the signed distance, at most
    // `capacity` in all; answers the count written.
    struct Collected {
        vmk::u32 count = 0;
        vmk::u32 reverse_count = 0;
        vmk::u32 first_reverse = 0xFFFFFFFFu;
    };
    void CollectWithin(CPathEdge** out, vmk::u32 capacity, Collected* counters,
                       const vmk::vec4& point, float distance);

    void Attach(CPathAttached* o) { attached_.push_back(&o->link); }
    void Detach(CPathAttached* o) { attached_.erase(&o->link); }
    void NotifyAttached(vmk::u32 bit);
    void RefreshAttached(vmk::u8 stage_flag);
    void UpdateWeight(float weight);
    // `time_of_day` is the stage's time-of-day index.
    void BuildSpots(vmk::s32 time_of_day = 0);
    void Unlink();
    const CPathEdgeParams* GetEdgeParams() const {
        return static_cast<const CPathEdgeParams*>(GetSpawnParams());
    }
    const void* QueryLaneData(const vmk::vec4& point) const {
        return lane_ != nullptr ? lane_->Query(point) : nullptr;
    }
    void SetLane(CPathLane* lane) { lane_.reset(lane); }

    vmk::u32 SpotCount() const { return spot_count_; }
    const CPathSpot& Spot(vmk::u32 i) const { return spots_[i]; }
    const vmk::vec4& Corner(vmk::u32 i) const { return corner_[i & 3]; }
    const vmk::vec4& Normal() const { return normal_; }
    const vmk::vec4& BoundsCentre() const { return centre_; }
    const vmk::vec4& BoundsHalf() const { return half_; }
    float Length() const { return length_; }
    float Area() const { return area_; }
    // Unit direction node0 -> node1 (zero when the edge has no length).
    const vmk::vec4& Direction() const { return dir_; }
    bool BoxContains(const vmk::vec4& p) const;
    CPathEnd* EndRecord(vmk::u32 i) { return &end_[i & 1]; }
    const vmk::vec4& EndPoint(vmk::u32 i) const { return p_[i & 1]; }

    entity::list_link link_a;
    entity::list_link group_link;
    vmk::u32 edge_flags = 0;
    vmk::u32 state_flags = 0;
    float density = 0.0f;
    float weight = 0.0f;
    CPathGroup* group = nullptr;
    vmk::TrackedRef ref;

private:
    void SetupGeometry();

    entity::list_head attached_;
    vmk::vec4 normal_{};
    vmk::vec4 corner_[4]{};
    vmk::vec4 centre_{};
    vmk::vec4 half_{};
    vmk::vec4 dir_{};
    vmk::vec4 p_[2]{};  // the node points, kept so that queries never reach a node
    CPathEnd end_[2];
    std::unique_ptr<CPathLane> lane_;
    float area_ = 0.0f;
    float length_ = 0.0f;
    float width_[2] = {};
    std::unique_ptr<CPathSpot[]> spots_;
    vmk::u32 spot_count_ = 0;
};
