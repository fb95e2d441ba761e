#include "src/entity/path_group.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/angle_table.h"
#include "src/math/camera_math.h"
#include "src/sequence/sequence_service.h"
#include "src/stage/stage_service.h"

using vmk::s32;
using vmk::u16;
using vmk::u32;
using vmk::u64;
using vmk::vec4;

namespace {

float dot3(const vec4& a, const vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length3(const vec4& v) { return std::sqrt(dot3(v, v)); }

s32 g_include_disabled = 0;

// Chain walks give up after this many edges (a loop without ends).
constexpr u32 k_max_chain_steps = 65536;

}  // namespace

// ---- CPathEdgeTree ----

void CPathEdgeTree::Build(CPathEdge* const* edges, u32 count) {
    std::memset(slots_, 0, sizeof slots_);
    occupied_ = std::min(count, k_capacity);
    for (u32 i = 0; i < occupied_; ++i) {
        slots_[i] = edges[i];
        build_[i] = edges[i];
    }
    lowest_free_ = occupied_;
    node_count_ = 1;
    nodes_[0] = Node{};
    Split(0, 0, occupied_);
    dirty_ = 0;
}

void CPathEdgeTree::Split(u32 root, u32 root_first, u32 root_count) {
    // Top-down with an explicit stack: (node, first, count).
    struct job {
        u32 node, first, count;
    };
    job stack[k_max_nodes];
    u32 depth = 0;
    stack[depth++] = {root, root_first, root_count};
    while (depth > 0) {
        const job j = stack[--depth];
        vec4 lo{};
        vec4 hi{};
        for (u32 i = 0; i < j.count; ++i) {
            const CPathEdge* e = build_[j.first + i];
            const vec4 elo = e->BoundsCentre() - e->BoundsHalf();
            const vec4 ehi = e->BoundsCentre() + e->BoundsHalf();
            if (i == 0) {
                lo = elo;
                hi = ehi;
            } else {
                lo = {std::min(lo.x, elo.x), std::min(lo.y, elo.y), std::min(lo.z, elo.z), 0.0f};
                hi = {std::max(hi.x, ehi.x), std::max(hi.y, ehi.y), std::max(hi.z, ehi.z), 0.0f};
            }
        }
        Bounds& b = bounds_[j.node];
        b.centre = (lo + hi) * 0.5f;
        b.half = (hi - lo) * 0.5f;
        b.centre.w = length3(b.half);
        b.half.w = std::bit_cast<float>(0xFFFFFFFFu);  // every category
        Node& n = nodes_[j.node];
        n = Node{static_cast<u16>(j.count), static_cast<u16>(j.first), {0, 0}};
        if (j.count <= k_leaf_edges || node_count_ + 2 > k_max_nodes) {
            continue;
        }
        // Longest axis, split at the middle of the box by edge-box centres.
        const float ext[3] = {b.half.x, b.half.y, b.half.z};
        const u32 axis = ext[0] >= ext[1] && ext[0] >= ext[2] ? 0 : (ext[1] >= ext[2] ? 1 : 2);
        const float mid = b.centre[axis];
        CPathEdge** begin = build_ + j.first;
        CPathEdge** cut = std::stable_partition(begin, begin + j.count, [&](const CPathEdge* e) {
            return e->BoundsCentre()[axis] < mid;
        });
        const u32 left = static_cast<u32>(cut - begin);
        if (left == 0 || left == j.count) {
            continue;  // equal boxes cannot be split: a leaf of them all
        }
        const u32 a = node_count_++;
        const u32 c = node_count_++;
        n.leaf_count = 0;
        n.child[0] = static_cast<u16>(a);
        n.child[1] = static_cast<u16>(c);
        stack[depth++] = {a, j.first, left};
        stack[depth++] = {c, j.first + left, j.count - left};
    }
}

void CPathEdgeTree::Remove(const CPathEdge* e) {
    for (u32 i = 0; i < occupied_; ++i) {
        if (build_[i] == e) {
            build_[i] = nullptr;
        }
        if (slots_[i] == e) {
            slots_[i] = nullptr;
            lowest_free_ = std::min(lowest_free_, i);
            dirty_ = 1;
        }
    }
}

u32 CPathEdgeTree::Query(const vec4& point, u32 mask, CPathEdge** out, u32 capacity) const {
    if (occupied_ == 0) {
        return 0;
    }
    u16 stack[k_max_nodes];
    u32 depth = 0;
    u32 written = 0;
    stack[depth++] = 0;
    while (depth > 0) {
        const u32 i = stack[--depth];
        const Bounds& b = bounds_[i];
        if ((std::bit_cast<u32>(b.half.w) & mask) == 0 ||
            std::fabs(point.x - b.centre.x) > b.half.x ||
            std::fabs(point.y - b.centre.y) > b.half.y ||
            std::fabs(point.z - b.centre.z) > b.half.z) {
            continue;
        }
        const Node& n = nodes_[i];
        for (u32 k = 0; k < n.leaf_count; ++k) {
            CPathEdge* e = build_[n.first_leaf + k];
            if (e != nullptr && e->BoxContains(point)) {
                if (written >= capacity) {
                    return written;
                }
                out[written++] = e;
            }
        }
        // Push the second child first so the first is walked first.
        for (s32 c = 1; c >= 0; --c) {
            if (n.child[c] != 0) {
                stack[depth++] = n.child[c];
            }
        }
    }
    return written;
}

// ---- CPathGroup ----

void CPathGroup::SetIncludeDisabled(s32 value) { g_include_disabled = value; }

CPathGroup::CPathGroup(s32 kind) : kind_(kind) {}

CPathGroup::~CPathGroup() {
    while (nodes_.first != nullptr) {
        auto* n = static_cast<CPathNode*>(nodes_.first->owner);
        stage::seam().path_node_left(kind_, n);
        nodes_.erase(&n->link_b);
        n->ClearGroup();
    }
    while (edges_.first != nullptr) {
        auto* e = static_cast<CPathEdge*>(edges_.first->owner);
        edges_.erase(&e->group_link);
        e->group = nullptr;
    }
    index_.reset();
    kind3_.reset();
}

void CPathGroup::AddEdge(CPathEdge* e) {
    if (e->group != nullptr) {
        e->group->edges_.erase(&e->group_link);
    }
    edges_.push_back(&e->group_link);
    e->group = this;
}

void CPathGroup::AddNode(CPathNode* n) {
    if (n->group != nullptr) {
        n->group->RemoveNode(n);
    }
    nodes_.push_back(&n->link_b);
    n->SetGroup(this);
    stage::seam().path_node_joined(kind_, n);
}

void CPathGroup::RemoveEdge(CPathEdge* e) {
    if (e->group != this) {
        return;
    }
    edges_.erase(&e->group_link);
    e->group = nullptr;
    if (!seq::seam().is_change_kind1()) {
        Rebuild();
    } else if (index_ != nullptr) {
        index_->Remove(e);  // no rebuild now, but no dangling entry either
    }
}

void CPathGroup::RemoveNode(CPathNode* n) {
    if (n->group != this) {
        return;
    }
    stage::seam().path_node_left(kind_, n);
    nodes_.erase(&n->link_b);
    n->ClearGroup();
}

void CPathGroup::CreateIndex() { index_ = std::make_unique<CPathEdgeTree>(); }

void CPathGroup::Rebuild() {
    if (index_ != nullptr) {
        CPathEdge* all[CPathEdgeTree::k_capacity];
        u32 n = 0;
        for (entity::list_link* at = edges_.first; at != nullptr && n < CPathEdgeTree::k_capacity;
             at = at->next) {
            all[n++] = static_cast<CPathEdge*>(at->owner);
        }
        index_->Build(all, n);
    }
    if (kind_ == 3 && kind3_ == nullptr) {
        BuildKind3();
    }
}

bool CPathGroup::Usable(const CPathEdge* e, bool include_flagged) const {
    if ((e->state_flags & CPathEdge::k_state_disabled) != 0 && g_include_disabled == 0) {
        return false;
    }
    return include_flagged || (e->state_flags & CPathEdge::k_state_skip_nearest) == 0;
}

u32 CPathGroup::Candidates(const vec4& point, CPathEdge** out) const {
    if (index_ != nullptr) {
        return index_->Query(point, 0xFFFFFFFFu, out, k_max_candidates);
    }
    u32 n = 0;
    for (entity::list_link* at = edges_.first; at != nullptr && n < k_max_candidates;
         at = at->next) {
        out[n++] = static_cast<CPathEdge*>(at->owner);
    }
    return n;
}

namespace {

// The edge-strip score: outside, the distance beyond the side; inside, -1 on
// the centre line up to 0 at the side.
float strip_score(const CPathEdge* e, const vec4& point, vec4* c) {
    *c = e->ClosestPointOnCenterLine(point);
    const float d = length3(point - *c);
    const float w = e->GetWidthAt(*c);
    return w <= d ? d - w : d / w - 1.0f;
}

// Stable bottom-up merge sort by key.
void merge_sort(CPathGroup::Nearest* a, u32 n) {
    CPathGroup::Nearest tmp[CPathGroup::k_max_candidates];
    CPathGroup::Nearest* src = a;
    CPathGroup::Nearest* dst = tmp;
    for (u32 width = 1; width < n; width *= 2) {
        for (u32 lo = 0; lo < n; lo += 2 * width) {
            const u32 mid = std::min(lo + width, n);
            const u32 hi = std::min(lo + 2 * width, n);
            u32 i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                dst[k++] = src[j].key < src[i].key ? src[j++] : src[i++];
            }
            while (i < mid) {
                dst[k++] = src[i++];
            }
            while (j < hi) {
                dst[k++] = src[j++];
            }
        }
        std::swap(src, dst);
    }
    if (src != a) {
        std::copy(src, src + n, a);
    }
}

}  // namespace

CPathEdge* CPathGroup::FindNearestEdges(vec4* out_point, const vec4& point, float radius,
                                        bool sorted, Nearest* buffer, u32* kept,
                                        bool include_flagged) const {
    CPathEdge* cand[k_max_candidates];
    Nearest local[k_max_candidates];
    Nearest* rec = buffer != nullptr ? buffer : local;
    const u32 n = Candidates(point, cand);
    u32 k = 0;
    u32 best = 0;
    for (u32 i = 0; i < n; ++i) {
        CPathEdge* e = cand[i];
        if (!Usable(e, include_flagged)) {
            continue;
        }
        vec4 c;
        const float score = strip_score(e, point, &c);
        if (!(score < radius)) {
            continue;
        }
        // Radii are at most a few hundred: the key fits easily.
        rec[k] = Nearest{e, score, static_cast<s32>(score * 1024.0f), c};
        if (rec[k].key < rec[best].key) {
            best = k;
        }
        ++k;
    }
    if (kept != nullptr) {
        *kept = k;
    }
    if (k == 0) {
        return nullptr;
    }
    if (sorted && k > 1) {
        merge_sort(rec, k);
        best = 0;
    }
    if (out_point != nullptr) {
        *out_point = rec[best].point;
    }
    return rec[best].edge;
}

CPathEdge* CPathGroup::FindEdgeByHeading(vec4* out_point, const vec4& point, s32 heading,
                                         float radius) const {
    CPathEdge* cand[k_max_candidates];
    const u32 n = Candidates(point, cand);
    const vec4 dh{vmk::angle_sin(heading), 0.0f, vmk::angle_cos(heading), 0.0f};
    float best_dot = -1.0f;
    float best_score = radius;
    CPathEdge* result = nullptr;
    vec4 result_point{};
    for (u32 i = 0; i < n; ++i) {
        CPathEdge* e = cand[i];
        if (!Usable(e, true)) {
            continue;
        }
        vec4 c;
        const float score = strip_score(e, point, &c);
        const float d = dot3(dh, e->Direction());
        if (e->ContainsPoint(point)) {
            if (d > best_dot) {
                result = e;
                result_point = c;
                best_dot = d;
            }
        } else if (score < best_score) {
            result = e;
            result_point = c;
            best_score = score;
            best_dot = d;
        }
    }
    if (result != nullptr && out_point != nullptr) {
        *out_point = result_point;
    }
    return result;
}

namespace {

// Squared distance from p to the segment a-b, heights counted twice.
float outline_distance_sq(const vec4& p, const vec4& a, const vec4& b) {
    const vec4 ab = b - a;
    const float len_sq = dot3(ab, ab);
    const float t = len_sq > 0.0f ? std::clamp(dot3(p - a, ab) / len_sq, 0.0f, 1.0f) : 0.0f;
    const vec4 d = p - (a + ab * t);
    return d.x * d.x + 2.0f * d.y * d.y + d.z * d.z;
}

}  // namespace

CPathEdge* CPathGroup::FindNearestByOutline(vec4* out_point, const vec4& point,
                                            float radius) const {
    CPathEdge* result = nullptr;
    float best = radius * radius;
    for (entity::list_link* at = edges_.first; at != nullptr; at = at->next) {
        auto* e = static_cast<CPathEdge*>(at->owner);
        if ((e->state_flags & CPathEdge::k_state_skip_outline) != 0) {
            continue;
        }
        for (u32 s = 0; s < 4; ++s) {
            vec4 a = e->Corner(s);
            vec4 b = e->Corner(s + 1);
            a.w = 0.0f;
            b.w = 0.0f;
            const float d = outline_distance_sq(point, a, b);
            if (d < best) {
                best = d;
                result = e;
            }
        }
    }
    if (result != nullptr && out_point != nullptr) {
        *out_point = result->ClosestPointOnCenterLine(point);
    }
    return result;
}

namespace {

bool closed_end(const CPathNode* n) {
    return n->EdgeCount() < 2 && (n->node_flags & CPathNode::k_closed_end) != 0;
}
bool open_end(const CPathNode* n) {
    return n->EdgeCount() < 2 && (n->node_flags & CPathNode::k_closed_end) == 0;
}
CPathEdge* first_edge(const CPathNode* n) {
    const CPathEnd* e = n->EdgeAt(0);
    return e != nullptr ? e->edge : nullptr;
}
// The first edge of the node's list other than `not_this`.
CPathEdge* other_edge(const CPathNode* n, const CPathEdge* not_this) {
    for (const entity::list_link* at = n->edges.first; at != nullptr; at = at->next) {
        CPathEdge* e = static_cast<const CPathEnd*>(at->owner)->edge;
        if (e != not_this) {
            return e;
        }
    }
    return nullptr;
}

}  // namespace

u32 CPathGroup::CountOpenEnds() const {
    u32 n = 0;
    for (entity::list_link* at = nodes_.first; at != nullptr; at = at->next) {
        n += open_end(static_cast<CPathNode*>(at->owner)) ? 1 : 0;
    }
    return n;
}

bool CPathGroup::GetOpenEnd(u32 n, CPathNode** node, CPathEdge** edge) const {
    for (entity::list_link* at = nodes_.first; at != nullptr; at = at->next) {
        auto* nd = static_cast<CPathNode*>(at->owner);
        if (open_end(nd) && n-- == 0) {
            *node = nd;
            *edge = first_edge(nd);
            return true;
        }
    }
    return false;
}

bool CPathGroup::GetClosedEnd(u32 n, CPathNode** node, CPathEdge** edge) const {
    for (entity::list_link* at = nodes_.first; at != nullptr; at = at->next) {
        auto* nd = static_cast<CPathNode*>(at->owner);
        if (closed_end(nd) && n-- == 0) {
            *node = nd;
            *edge = first_edge(nd);
            return true;
        }
    }
    return false;
}

bool CPathGroup::StepChain(CPathNode* node, CPathEdge* edge, CPathNode** next_node,
                           CPathEdge** next_edge) {
    if (node == nullptr || edge == nullptr) {
        return false;
    }
    CPathNode* next = edge->GetOtherNode(node);
    if (next == nullptr) {
        return false;
    }
    *next_node = next;
    if (closed_end(next)) {
        *next_edge = nullptr;
        return true;
    }
    *next_edge = other_edge(next, edge);
    return *next_edge != nullptr;
}

bool CPathGroup::PointAlongChain(float x, vec4* position, vec4* direction, float* width) const {
    CPathNode* near = nullptr;
    for (entity::list_link* at = nodes_.first; at != nullptr && near == nullptr; at = at->next) {
        auto* nd = static_cast<CPathNode*>(at->owner);
        if (open_end(nd)) {
            near = nd;
        }
    }
    CPathEdge* edge = near != nullptr ? first_edge(near) : nullptr;
    float sum = 0.0f;
    for (u32 step = 0; edge != nullptr && step < k_max_chain_steps; ++step) {
        CPathNode* far = edge->GetOtherNode(near);
        if (far == nullptr) {
            return false;
        }
        if (sum + edge->Length() > x || closed_end(far)) {
            const vec4 d = far->point() - near->point();
            vec4 u = camera::normalize3(d);
            if (dot3(u, u) == 0.0f) {
                u = vec4{0.0f, 0.0f, 1.0f, 0.0f};
            }
            *position = near->point() + u * (x - sum);
            position->w = 0.0f;
            *direction = u;
            *width = edge->GetWidthAt(*position);
            return true;
        }
        sum += edge->Length();
        CPathEdge* next = other_edge(far, edge);
        near = far;
        edge = next;
    }
    return false;
}

bool CPathGroup::DistanceAlongChain(const vec4& point, float* distance) const {
    *distance = 0.0f;
    vec4 c;
    const CPathEdge* target = FindNearestEdges(&c, point, 100.0f, true, nullptr, nullptr, false);
    if (target == nullptr) {
        return false;
    }
    CPathNode* near = nullptr;
    for (entity::list_link* at = nodes_.first; at != nullptr && near == nullptr; at = at->next) {
        auto* nd = static_cast<CPathNode*>(at->owner);
        if (open_end(nd)) {
            near = nd;
        }
    }
    CPathEdge* edge = near != nullptr ? first_edge(near) : nullptr;
    float sum = 0.0f;
    for (u32 step = 0; edge != nullptr && step < k_max_chain_steps; ++step) {
        CPathNode* far = edge->GetOtherNode(near);
        if (far == nullptr) {
            return false;
        }
        if (edge == target || closed_end(far)) {
            *distance = sum + length3(c - near->point());
            return true;
        }
        sum += edge->Length();
        CPathEdge* next = other_edge(far, edge);
        near = far;
        edge = next;
    }
    return false;
}

void CPathGroup::BuildKind3() {
    kind3_ = std::make_unique<Kind3>();
    Kind3& k = *kind3_;
    vec4 offset{};
    float min_length = 10.0f;
    switch (stage::seam().area_index()) {
        case 0:
            min_length = 0.0f;
            break;
        case 2:
            offset = {7.5f, 0.0f, -10.5f, 0.0f};
            k.flag = 1;
            break;
        case 3:
            offset = {-154.0f, 0.0f, 92.0f, 0.0f};
            k.flag = 1;
            break;
        case 4:
            k.flag = 1;
            break;
        default:
            break;
    }
    // Whether some edge of the group starts (end 0) or ends (end 1) at `n`.
    auto touches = [](const CPathNode* n, u32 end) {
        for (const entity::list_link* at = n->edges.first; at != nullptr; at = at->next) {
            const CPathEnd* rec = static_cast<const CPathEnd*>(at->owner);
            if (rec->edge->GetNode(end) == n) {
                return true;
            }
        }
        return false;
    };
    vec4 near_point;
    const CPathEdge* nearest =
        k.flag != 0 ? FindNearestEdges(&near_point, offset, 500.0f, true, nullptr, nullptr, false)
                    : nullptr;
    if (k.flag == 0 || nearest != nullptr) {
        for (entity::list_link* at = edges_.first;
             at != nullptr && k.spawn_count < k_max_spawn_edges; at = at->next) {
            auto* e = static_cast<CPathEdge*>(at->owner);
            if (!(e->Length() >= min_length)) {
                continue;
            }
            if (k.flag != 0) {
                if (!(e->density > 0.0f) || !touches(e->GetNode(1), 0)) {
                    continue;
                }
                if (touches(e->GetNode(0), 1) && e != nearest) {
                    const vec4 mid = (e->EndPoint(0) + e->EndPoint(1)) * 0.5f;
                    if (!stage::seam().route_connected(nearest, e, mid, 30.0f)) {
                        continue;
                    }
                }
            }
            k.spawn[k.spawn_count++] = e;
        }
    }
    for (entity::list_link* at = nodes_.first; at != nullptr && k.end_count < k_max_end_nodes;
         at = at->next) {
        auto* n = static_cast<CPathNode*>(at->owner);
        if (touches(n, 1) && !touches(n, 0)) {
            k.ends[k.end_count++] = n;
        }
    }
    stage::service& walls = stage::seam();
    for (entity::list_link* at = edges_.first; at != nullptr; at = at->next) {
        auto* e = static_cast<CPathEdge*>(at->owner);
        const float steps = e->Length() / 3.0f;
        const u32 count = steps >= 1.0f ? static_cast<u32>(std::min(steps, 4096.0f)) : 1;
        for (u32 i = 1; i <= count; ++i) {
            const float f = static_cast<float>(i) / static_cast<float>(count + 1);
            const vec4 p = e->EndPoint(0) + (e->EndPoint(1) - e->EndPoint(0)) * f;
            if (walls.wall_hit(p, e->Direction())) {
                e->edge_flags |= CPathEdge::k_flag_blocked;
                break;
            }
        }
    }
}
