#include "src/entity/path.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/angle_table.h"
#include "engine/core/fast_math.h"
#include "src/entity/path_group.h"
#include "src/math/camera_math.h"
#include "src/stage/stage_service.h"

using vmk::s32;
using vmk::u32;
using vmk::u64;
using vmk::vec4;

namespace {

float dot3(const vec4& a, const vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length3(const vec4& v) { return std::sqrt(dot3(v, v)); }
vec4 cross3(const vec4& a, const vec4& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
vec4 point3(const vec4& v) { return {v.x, v.y, v.z, 0.0f}; }

}  // namespace

// ---- CPathNode ----

CPathNode::CPathNode(const vec4& position, float w) : width(w) {
    link_a.owner = this;
    link_b.owner = this;
    SetPosition(point3(position));
}

CPathNode::~CPathNode() {
    while (edges.last != nullptr) {
        auto* end = static_cast<CPathEnd*>(edges.last->owner);
        edges.erase(edges.last);
        end->node = nullptr;
    }
    if (group != nullptr) {
        group->RemoveNode(this);
    }
}

void CPathNode::LinkEdge(CPathEdge* edge, u32 end) {
    CPathEnd* rec = edge->EndRecord(end);
    rec->edge = edge;
    rec->node = this;
    rec->link.owner = rec;
    edges.push_back(&rec->link);
}

void CPathNode::UnlinkEdge(CPathEdge* edge, u32 end) {
    CPathEnd* rec = edge->EndRecord(end);
    if (rec->node == this && (rec->link.prev != nullptr || edges.first == &rec->link)) {
        edges.erase(&rec->link);
    }
}

CPathEnd* CPathNode::EdgeAt(u64 i) const {
    entity::list_link* at = edges.first;
    for (; at != nullptr && i > 0; --i) {
        at = at->next;
    }
    return at != nullptr ? static_cast<CPathEnd*>(at->owner) : nullptr;
}

CPathEdge* CPathNode::FindSharedEdge(const CPathNode* a, const CPathNode* b) {
    for (const entity::list_link* x = a->edges.first; x != nullptr; x = x->next) {
        const CPathEdge* edge = static_cast<const CPathEnd*>(x->owner)->edge;
        for (const entity::list_link* y = b->edges.first; y != nullptr; y = y->next) {
            if (static_cast<const CPathEnd*>(y->owner)->edge == edge) {
                return const_cast<CPathEdge*>(edge);
            }
        }
    }
    return nullptr;
}

void CPathNode::UpdateVisibility(const vec4& eye, bool (*in_view)(const vec4& centre)) {
    if ((node_flags & k_never_visible) != 0) {
        node_flags &= static_cast<vmk::u8>(~k_visible);
        return;
    }
    const vec4 d = position_ - eye;
    if (dot3(d, d) < 900.0f) {
        if (in_view != nullptr && in_view(position_)) {
            node_flags |= k_visible;
        } else {
            node_flags &= static_cast<vmk::u8>(~k_visible);
        }
    }
}

// ---- CPathEdge ----

CPathEdge::CPathEdge(CPathNode* node0, CPathNode* node1)
    : CPathEdge(node0, node1, node0->width, node1->width) {
    if (const CPathEdgeParams* p = GetEdgeParams()) {
        width_[0] = static_cast<float>(p->width[0]) * 0.01f;
        width_[1] = static_cast<float>(p->width[1]) * 0.01f;
        SetupGeometry();
    }
}

CPathEdge::CPathEdge(CPathNode* node0, CPathNode* node1, float w0, float w1) {
    link_a.owner = this;
    group_link.owner = this;
    width_[0] = w0;
    width_[1] = w1;
    node0->LinkEdge(this, 0);
    node1->LinkEdge(this, 1);
    SetupGeometry();
}

CPathEdge::~CPathEdge() {
    if (group != nullptr) {
        group->RemoveEdge(this);
    }
    lane_.reset();
    Unlink();
    while (attached_.first != nullptr) {
        auto* o = static_cast<CPathAttached*>(attached_.first->owner);
        o->Notify(1);
        attached_.erase(&o->link);
    }
    spots_.reset();
    spot_count_ = 0;
    ref.Set(nullptr);
    stage::seam().path_edge_destroyed();
}

void CPathEdge::SetupGeometry() {
    p_[0] = end_[0].node->point();
    p_[1] = end_[1].node->point();
    const vec4 p0 = p_[0];
    const vec4 p1 = p_[1];
    const vec4 along = p1 - p0;
    SetYaw(vmk::fast_atan2_angle16(along.x, along.z));
    length_ = length3(along);
    dir_ = length_ > 0.0f ? camera::normalize3(along) : vec4{};
    const vec4 n = camera::normalize3(vec4{p0.z - p1.z, 0.0f, p1.x - p0.x, 0.0f});
    const float w0 = width_[0];
    const float w1 = width_[1];
    corner_[0] = point3(p0 + n * w0);
    corner_[1] = point3(p1 + n * w1);
    corner_[2] = point3(p1 - n * w1);
    corner_[3] = point3(p0 - n * w0);
    normal_ = camera::normalize3(cross3(corner_[1] - corner_[0], corner_[2] - corner_[1]));
    corner_[0].w = dot3(corner_[0], normal_);
    area_ = (w0 + w1) * length_;
    vec4 lo = corner_[0];
    vec4 hi = corner_[0];
    for (const vec4& c : corner_) {
        lo = {std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z), 0.0f};
        hi = {std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z), 0.0f};
    }
    centre_ = point3((lo + hi) * 0.5f);
    half_ = point3((hi - lo) * 0.5f);
    centre_.w = length3(half_);
}

bool CPathEdge::BoxContains(const vec4& p) const {
    return std::fabs(p.x - centre_.x) <= half_.x && std::fabs(p.y - centre_.y) <= half_.y &&
           std::fabs(p.z - centre_.z) <= half_.z;
}

s32 CPathEdge::GetEndIndexById(u32 id) const {
    for (s32 i = 0; i < 2; ++i) {
        if (end_[i].node != nullptr && end_[i].node->id() == id) {
            return i;
        }
    }
    return -1;
}

float CPathEdge::GetWidthAt(const vec4& point) const {
    if (!(length_ > 0.0f)) {
        return width_[0];
    }
    const float f = length3(p_[0] - point) / length_;
    return (1.0f - f) * width_[0] + f * width_[1];
}

float CPathEdge::ProjectPoint(const vec4& point) const {
    if (!(length_ > 0.0f)) {
        return 0.0f;
    }
    return dot3(point - p_[0], dir_) / length_;
}

vec4 CPathEdge::ClosestPointOnCenterLine(const vec4& point) const {
    const vec4 p0 = p_[0];
    const float along = std::clamp(dot3(point - p0, dir_), 0.0f, length_);
    return point3(p0 + dir_ * along);
}

float CPathEdge::GetHeightAt(const vec4& point) const {
    const vec4 p0 = p_[0];
    if (!(length_ > 0.0f)) {
        return p0.y;
    }
    const vec4 c = ClosestPointOnCenterLine(point);
    return p0.y + (p_[1].y - p0.y) * length3(c - p0) / length_;
}

float CPathEdge::GetLateralParam(const vec4& point, s32 travel_yaw) const {
    const vec4 p0 = p_[0];
    const vec4 c = ClosestPointOnCenterLine(point);
    const float f = length_ > 0.0f ? length3(c - p0) / length_ : 0.0f;
    const float g = length3(point - c);
    const float w = (1.0f - f) * width_[0] + f * width_[1];
    float r = w > 0.0f ? g / w : 0.0f;
    if (dot3(corner_[0] - p0, point - p0) > 0.0f) {
        r = -r;
    }
    const vec4 travel{vmk::angle_sin(travel_yaw), 0.0f, vmk::angle_cos(travel_yaw), 0.0f};
    if (dot3(travel, p_[1] - p0) < 0.0f) {
        r = -r;
    }
    return r;
}

vec4 CPathEdge::GetPointAt(const vec4& point, float t) const {
    const float v = (t + 1.0f) * 0.5f;
    const vec4 a = point3(corner_[0] + (corner_[3] - corner_[0]) * v);
    const vec4 b = point3(corner_[1] + (corner_[2] - corner_[1]) * v);
    const vec4 ab = b - a;
    const vec4 d = camera::normalize3(ab);
    const float along = std::clamp(dot3(point - a, d), 0.0f, length3(ab));
    return point3(a + d * along);
}

vec4 CPathEdge::GetEndPoint(const CPathNode* node, float t) const {
    const float v = (t + 1.0f) * 0.5f;
    if (node == end_[0].node) {
        return point3(corner_[3] + (corner_[0] - corner_[3]) * v);
    }
    return point3(corner_[1] + (corner_[2] - corner_[1]) * v);
}

bool CPathEdge::ContainsPoint(const vec4& point) const {
    if (dot3(normal_, normal_) > 0.0f) {
        bool inside = true;
        for (u32 i = 0; i < 4 && inside; ++i) {
            const vec4 side = corner_[(i + 1) & 3] - corner_[i];
            inside = dot3(cross3(side, point3(point - corner_[i])), normal_) >= 0.0f;
        }
        if (inside) {
            return true;
        }
    }
    const vec4 d0 = point - p_[0];
    const vec4 d1 = point - p_[1];
    return dot3(d0, d0) <= width_[0] * width_[0] || dot3(d1, d1) <= width_[1] * width_[1];
}

CPathEdge* CPathEdge::ChooseNextEdge(const vec4& reference, bool backwards) const {
    const CPathNode* arrival = end_[backwards ? 0 : 1].node;
    if (arrival == nullptr) {
        return nullptr;
    }
    CPathEdge* best = nullptr;
    float best_dot = 0.0f;
    for (const entity::list_link* at = arrival->edges.first; at != nullptr; at = at->next) {
        CPathEdge* e = static_cast<const CPathEnd*>(at->owner)->edge;
        if (e->end_[backwards ? 1 : 0].node != arrival) {
            continue;
        }
        const float d = dot3(backwards ? -e->dir_ : e->dir_, reference);
        if (best == nullptr || d > best_dot) {
            best = e;
            best_dot = d;
        }
    }
    return best;
}

vec4 CPathEdge::Advance(vec4* point, float distance, CPathEdge** final_edge) {
    const bool backwards = distance < 0.0f;
    const vec4 from = p_[backwards ? 1 : 0];
    const vec4 to = p_[backwards ? 0 : 1];
    const vec4 c = to - from;
    const vec4 uc = camera::normalize3(c);
    const float h = GetLateralParam(*point, vmk::fast_atan2_angle16(c.x, c.z));
    const float e = ProjectPoint(*point);
    const float remaining = backwards ? e * length_ : (1.0f - e) * length_;
    const float s = std::fabs(distance);
    if (final_edge != nullptr) {
        *final_edge = this;
    }
    if (s < remaining) {
        *point = point3(*point + uc * s);
        return GetPointAt(*point, h);
    }
    float w = s - remaining;
    const vec4 reference = h >= 0.0f ? uc : -uc;
    CPathEdge* at = this;
    for (u32 step = 0;; ++step) {
        CPathEdge* next =
            step < k_max_walk_edges ? at->ChooseNextEdge(reference, backwards) : nullptr;
        if (next == nullptr) {
            // Nothing continues the walk (or it went on too long): stay put.
            return GetPointAt(*point, h);
        }
        at = next;
        if (next->length_ > w) {
            break;
        }
        w -= next->length_;
    }
    if (final_edge != nullptr) {
        *final_edge = at;
    }
    const vec4 a = at->p_[backwards ? 1 : 0];
    const vec4 b = at->p_[backwards ? 0 : 1];
    *point = point3(a + camera::normalize3(b - a) * w);
    return at->GetPointAt(*point, h);
}

namespace {

struct collect_state {
    CPathEdge** out;
    u32 capacity;
    CPathEdge::Collected* counters;
    bool forwards;
};

bool append(collect_state& st, CPathEdge* e) {
    if (st.counters->count >= st.capacity) {
        return false;
    }
    st.out[st.counters->count++] = e;
    return true;
}

// Each step appends one edge, so the walk ends when the array is full even
// on a cycle of zero-length edges.
void walk_from(collect_state& st, CPathNode* node, float left, const CPathEdge* came_by) {
    for (entity::list_link* at = node->edges.first; at != nullptr; at = at->next) {
        CPathEdge* e = static_cast<CPathEnd*>(at->owner)->edge;
        if (e == came_by) {
            continue;
        }
        const u32 index = st.counters->count;
        if (!append(st, e)) {
            return;
        }
        if (st.forwards && e->GetNode(1) == node) {
            ++st.counters->reverse_count;
            st.counters->first_reverse = std::min(st.counters->first_reverse, index);
        }
        if (e->Length() <= left) {
            CPathNode* far = e->GetOtherNode(node);
            if (far != nullptr) {
                walk_from(st, far, left - e->Length(), e);
            }
        }
    }
}

}  // namespace

void CPathEdge::CollectWithin(CPathEdge** out, u32 capacity, Collected* counters, const vec4& point,
                              float distance) {
    collect_state st{out, capacity, counters, distance >= 0.0f};
    if (!append(st, this)) {
        return;
    }
    const float e = ProjectPoint(point);
    const float remaining = st.forwards ? (1.0f - e) * length_ : e * length_;
    const float s = std::fabs(distance);
    CPathNode* far = end_[st.forwards ? 1 : 0].node;
    if (s > remaining && far != nullptr) {
        walk_from(st, far, s - remaining, this);
    }
}

void CPathEdge::NotifyAttached(u32 bit) {
    for (entity::list_link* at = attached_.first; at != nullptr; at = at->next) {
        auto* o = static_cast<CPathAttached*>(at->owner);
        o->flags |= 1u << (31 - (bit & 31));
        o->Notify(1);
    }
}

void CPathEdge::RefreshAttached(vmk::u8 stage_flag) {
    for (entity::list_link* at = attached_.first; at != nullptr; at = at->next) {
        static_cast<CPathAttached*>(at->owner)->Notify(stage_flag == 0 ? 1 : 0);
    }
}

void CPathEdge::UpdateWeight(float w) {
    if (const CPathEdgeParams* p = GetEdgeParams()) {
        if (p->enabled == 0) {
            state_flags |= k_state_disabled;
        } else {
            state_flags &= ~k_state_disabled;
        }
    }
    weight = w >= 0.0f ? w : density * area_;
}

void CPathEdge::BuildSpots(s32 time_of_day) {
    spots_.reset();
    spot_count_ = 0;
    // A length from bad placement data (NaN, infinite) places no spots; a
    // long edge gets the 255 the 8-bit count can hold.
    if (!(length_ >= 0.0f) || !std::isfinite(length_)) {
        return;
    }
    const float steps = std::floor(length_ / k_spot_step);
    const u32 e = steps >= static_cast<float>(k_max_spots) ? k_max_spots : static_cast<u32>(steps);
    u32 count = std::min(e + 1, k_max_spots);
    if (const CPathEdgeParams* p = GetEdgeParams()) {
        const u32 value = time_of_day == 0   ? p->time_value[2]
                          : time_of_day == 2 ? p->time_value[1]
                                             : p->time_value[0];
        if ((p->flags & 0x2000580u) != 0 || value == 0) {
            count = 0;
        }
    }
    if (count == 0) {
        return;
    }
    spots_ = std::make_unique<CPathSpot[]>(count);
    std::memset(spots_.get(), 0, count * sizeof(CPathSpot));
    spot_count_ = count;
    const vec4 p0 = p_[0];
    const vec4 p1 = p_[1];
    auto place = [&](u32 i, const vec4& at) {
        CPathSpot& s = spots_[i];
        s.x = at.x;
        s.y = at.y;
        s.z = at.z;
        s.edge = this;
        s.edge_id = id();
    };
    if (length_ < k_spot_step) {
        place(0, p0 + dir_ * (length_ * 0.5f));
        return;
    }
    const float rest = length_ - static_cast<float>(e) * k_spot_step;
    for (u32 i = 0; i < count; ++i) {
        if (rest > 1.0f && i == e) {
            place(i, p1 - dir_ * (rest * 0.5f));
        } else {
            place(i, p0 + dir_ * (static_cast<float>(i) * k_spot_step + 2.25f));
        }
    }
}

void CPathEdge::Unlink() {
    for (u32 i = 0; i < 2; ++i) {
        if (end_[i].node != nullptr) {
            end_[i].node->UnlinkEdge(this, i);
        }
    }
}
