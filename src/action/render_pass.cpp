#include "src/action/render_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "src/action/action_draw.h"
#include "src/action/action_manager.h"
#include "src/action/action_state.h"
#include "src/render/render_service.h"

namespace action {

namespace {

using o = pass_order;

constexpr pass_row k_pass_table[k_pass_table_rows] = {
    {4, 137, 0, 0, 0, o::key_a},         // 0
    {3, 137, 0, 0, 0, o::plain},         // 1
    {2, 137, 0, 0, 0, o::key_d},         // 2 stage effect
    {0, 37, 0, 0, 0, o::plain},          // 3 stage effect
    {0, 129, 0, 0, 1, o::plain},         // 4 stage effect, clears 129
    {2, 137, 0, 0, 0, o::key_d},         // 5 normal-pass update first
    {0, 40, 0, 0, 0, o::far_to_near},    // 6
    {0, 36, 0, 0, 0, o::priority_near},  // 7
    {0, 40, 1, 0, 1, o::near_to_far},    // 8
    {1, 43, 0, 0, 1, o::key_b},          // 9 reflection
    {1, 44, 0, 0, 1, o::plain},          // 10 reflection
    {0, 103, 0, 1, 1, o::plain},         // 11
    {0, 104, 0, 1, 1, o::plain},         // 12
    {0, 105, 0, 1, 1, o::plain},         // 13
    {0, 137, 0, 0, 1, o::far_priority},  // 14
    {0, 137, 1, 0, 1, o::near_to_far},   // 15
    {0, 137, 0, 0, 1, o::nothing},       // 16
    {0, 37, 0, 0, 1, o::far_priority},   // 17
    {0, 37, 0, 0, 1, o::far_priority},   // 18
    {0, 137, 0, 0, 1, o::plain},         // 19
    {0, 137, 0, 0, 0, o::nothing},       // 20
    {0, 137, 0, 0, 1, o::key_b},         // 21 scene copy first
    {0, 137, 0, 0, 1, o::plain},         // 22 scene copy first
    {4, 137, 0, 0, 0, o::key_c},         // 23
    {4, 37, 0, 0, 0, o::plain},          // 24 final composite
    {4, 35, 0, 0, 0, o::key_a},          // 25
};

constexpr vmk::u32 row_mask(vmk::s32 row) {
    vmk::u32 mask = 0;
    for (vmk::s32 id = 0; id < k_pass_table_rows; ++id) {
        if (k_pass_table[id].camera_row == row) {
            mask |= 1u << id;
        }
    }
    return mask;
}
constexpr vmk::u32 k_row_masks[k_camera_rows] = {row_mask(0), row_mask(1), row_mask(2), row_mask(3),
                                                 row_mask(4)};

camera_matrix g_views[k_camera_rows];
camera_matrix g_projections[k_camera_rows];
camera_matrix g_main_view = k_identity_matrix;
camera_matrix g_main_projection = k_identity_matrix;

// The sorts' scratch: three groups of pairs and the merge buffer, each for a
// full list; shared by every pass on the draw phase's thread.
sort_pair g_groups[3][k_pass_entry_capacity];
sort_pair g_merge[k_pass_entry_capacity];

vmk::s32 clamp_row(vmk::s32 row) { return row >= 0 && row < k_camera_rows ? row : 0; }

template <bool Descending>
bool before(const sort_pair& x, const sort_pair& y) {
    return Descending ? x.key > y.key : x.key < y.key;
}

// Short lists: pairs carry their list position, and ordering by (key,
// position) in place gives the one stable order. When every key fits in 50
// bits (depth keys do up to depths of 5.5e9), key and position are packed into
// the key itself, the descending order through the negated key. The keys are
// not needed after the sort: only the entries are written back.
template <bool Descending>
void sort_by_key_then_position(sort_pair* a, vmk::u32 n) {
    constexpr vmk::s64 k_limit = vmk::s64{1} << 49;
    bool packable = true;
    for (vmk::u32 i = 0; i < n; ++i) {
        a[i].position = i;
        packable = packable && a[i].key > -k_limit && a[i].key < k_limit;
    }
    if (packable) {
        for (vmk::u32 i = 0; i < n; ++i) {
            const vmk::s64 key = Descending ? -a[i].key : a[i].key;
            // Multiplying keeps the sign where a shift of a negative would not.
            a[i].key = key * 8192 + static_cast<vmk::s64>(i);
        }
        std::sort(a, a + n, [](const sort_pair& x, const sort_pair& y) { return x.key < y.key; });
        return;
    }
    std::sort(a, a + n, [](const sort_pair& x, const sort_pair& y) {
        if (x.key != y.key) {
            return before<Descending>(x, y);
        }
        return x.position < y.position;
    });
}

// Long lists: bottom-up merges between the list and the scratch buffer, the
// left run winning ties, after short runs sorted by insertion. The branch-free
// merge keeps a full list of random keys fast where the short-list sort falls
// behind.
template <bool Descending>
void merge_sort(sort_pair* a, vmk::u32 n) {
    constexpr vmk::u32 k_run = 8;
    for (vmk::u32 start = 0; start < n; start += k_run) {
        const vmk::u32 end = start + k_run < n ? start + k_run : n;
        for (vmk::u32 i = start + 1; i < end; ++i) {
            const sort_pair x = a[i];
            vmk::u32 j = i;
            for (; j > start && before<Descending>(x, a[j - 1]); --j) {
                a[j] = a[j - 1];
            }
            a[j] = x;
        }
    }
    sort_pair* from = a;
    sort_pair* to = g_merge;
    for (vmk::u32 width = k_run; width < n; width *= 2) {
        for (vmk::u32 lo = 0; lo < n; lo += 2 * width) {
            const vmk::u32 mid = lo + width < n ? lo + width : n;
            const vmk::u32 hi = lo + 2 * width < n ? lo + 2 * width : n;
            const sort_pair* left = from + lo;
            const sort_pair* left_end = from + mid;
            const sort_pair* right = left_end;
            const sort_pair* right_end = from + hi;
            sort_pair* out = to + lo;
            while (left != left_end && right != right_end) {
                const bool take_right = before<Descending>(*right, *left);
                *out++ = take_right ? *right : *left;
                right += take_right;
                left += !take_right;
            }
            while (left != left_end) {
                *out++ = *left++;
            }
            while (right != right_end) {
                *out++ = *right++;
            }
        }
        std::swap(from, to);
    }
    if (from != a) {
        std::memcpy(a, from, sizeof(sort_pair) * n);
    }
}

// Where the merge sort overtakes the in-place sort (BM_PassSort).
constexpr vmk::u32 k_merge_from = 4096;

vmk::u8 key_of(const CDrawEntry* e, pass_order order) {
    switch (order) {
        case o::key_a:
            return e->m_key_a;
        case o::key_b:
            return e->m_key_b;
        case o::key_c:
            return e->m_key_c;
        default:
            return e->m_key_d;
    }
}

}  // namespace

const pass_row& pass_table_row(vmk::s32 pass) {
    return k_pass_table[pass >= 0 && pass < k_pass_table_rows ? pass : 0];
}

vmk::u32 GetPassViewMask(vmk::s32 row) {
    return row >= 0 && row < k_camera_rows ? k_row_masks[row] : 0u;
}

void InitPassTable() {
    for (vmk::s32 row = 0; row < k_camera_rows; ++row) {
        g_views[row] = k_identity_matrix;
        g_projections[row] = k_identity_matrix;
    }
}

void StoreCameraView(vmk::s32 row, const camera_matrix& view) {
    if (row >= 0 && row < k_camera_rows) {
        g_views[row] = view;
    }
}

void StoreCameraProjection(vmk::s32 row, const camera_matrix& projection) {
    if (row >= 0 && row < k_camera_rows) {
        g_projections[row] = projection;
    }
}

void StoreCameraRows(vmk::s32 row, const camera_matrix& view, const camera_matrix& projection) {
    StoreCameraView(row, view);
    StoreCameraProjection(row, projection);
}

const camera_matrix& GetCameraView(vmk::s32 row) { return g_views[clamp_row(row)]; }
const camera_matrix& GetCameraProjection(vmk::s32 row) { return g_projections[clamp_row(row)]; }

void LoadCameraRow(vmk::s32 row) {
    row = clamp_row(row);
    render::seam().load_camera(g_views[row].m, g_projections[row].m);
}

void SetMainCamera(const camera_matrix& view, const camera_matrix& projection) {
    g_main_view = view;
    g_main_projection = projection;
}

void UseMainCameraForRows() {
    const camera_matrix view = g_views[0];
    const camera_matrix projection = g_projections[0];
    for (vmk::s32 row : {0, 2, 3, 4}) {
        g_views[row] = g_main_view;
        g_projections[row] = g_main_projection;
    }
    g_main_view = view;
    g_main_projection = projection;
    LoadCameraRow(0);
}

vmk::s64 depth_sort_key(float depth) {
    const double d = static_cast<double>(depth) * 100.0 * 1024.0;
    if (std::isnan(d)) {
        return 0;
    }
    // 2^63 is exact in double; values at or past it saturate.
    constexpr double k_limit = 9223372036854775808.0;
    if (d >= k_limit) {
        return INT64_MAX;
    }
    if (d <= -k_limit) {
        return INT64_MIN;
    }
    return static_cast<vmk::s64>(d);  // the conversion truncates toward zero
}

void stable_sort_pairs(sort_pair* pairs, vmk::u32 n, bool descending) {
    if (n < 2 || n > k_pass_entry_capacity) {
        return;
    }
    if (n >= k_merge_from) {
        descending ? merge_sort<true>(pairs, n) : merge_sort<false>(pairs, n);
    } else if (descending) {
        sort_by_key_then_position<true>(pairs, n);
    } else {
        sort_by_key_then_position<false>(pairs, n);
    }
}

void sort_pass_entries(vmk::s32 pass, CDrawEntry** entries, vmk::u32 n) {
    if (pass < 0 || pass >= k_pass_table_rows || entries == nullptr || n < 2 ||
        n > k_pass_entry_capacity) {
        return;
    }
    const pass_row& row = k_pass_table[pass];
    switch (row.order) {
        case o::plain:
        case o::nothing:
            return;
        case o::key_a:
        case o::key_b:
        case o::key_c:
        case o::key_d: {
            sort_pair* pairs = g_groups[0];
            for (vmk::u32 i = 0; i < n; ++i) {
                pairs[i] = {entries[i] != nullptr ? key_of(entries[i], row.order) : 0, entries[i],
                            0};
            }
            stable_sort_pairs(pairs, n, false);
            for (vmk::u32 i = 0; i < n; ++i) {
                entries[i] = pairs[i].entry;
            }
            return;
        }
        default:
            break;
    }
    // Depth orders: group 0 and 1 are the visible entries (split by priority
    // for the mixed orders), group 2 the rest.
    const vmk::u32 bit = 1u << pass;
    const vmk::s32 camera = row.camera_row;
    const bool mixed = row.order == o::priority_near || row.order == o::far_priority;
    vmk::u32 count[3] = {0, 0, 0};
    for (vmk::u32 i = 0; i < n; ++i) {
        CDrawEntry* e = entries[i];
        if (e == nullptr || (e->m_visible_passes & bit) == 0) {
            g_groups[2][count[2]++] = {0, e, 0};
        } else if (mixed && e->m_priority != 0) {
            g_groups[1][count[1]++] = {e->m_priority, e, 0};
        } else {
            g_groups[0][count[0]++] = {depth_sort_key(e->m_depth[camera]), e, 0};
        }
    }
    const bool far_first = row.order == o::far_to_near || row.order == o::far_priority;
    stable_sort_pairs(g_groups[0], count[0], far_first);
    stable_sort_pairs(g_groups[1], count[1], false);
    // Order of the groups in the list.
    vmk::u32 order[3] = {0, 1, 2};
    if (row.order == o::priority_near) {
        order[0] = 1;
        order[1] = 0;
    }
    vmk::u32 at = 0;
    for (vmk::u32 g : order) {
        const bool reversed = g == 2 && row.order == o::far_to_near;
        for (vmk::u32 i = 0; i < count[g]; ++i) {
            entries[at++] = g_groups[g][reversed ? count[g] - 1 - i : i].entry;
        }
    }
}

}  // namespace action

// ---- the passes ----

void CRenderPass::Draw() {
    const action::pass_row& row = action::pass_table_row(m_id);
    CActionManager* m = CActionManager::Get();
    if (row.order == action::pass_order::nothing || m == nullptr || m_id < 0 ||
        m_id >= action::k_render_pass_count) {
        return;
    }
    render::service& r = render::seam();
    if (!r.pass_gate(m_id)) {
        return;
    }
    if (m_id == 10 && m->CurrentPassCount(m_id) == 0) {
        return;
    }
    r.pass_before(m_id);
    action::sort_pass_entries(m_id, m->m_current[m_id], m->m_current_count[m_id]);
    Walk();
    r.pass_after(m_id);
}

void CRenderPass::Walk() {
    const action::pass_row& row = action::pass_table_row(m_id);
    render::service& r = render::seam();
    action::LoadCameraRow(row.camera_row);
    const vmk::s32 previous = r.bind_first_target(row.target);
    r.pass_walk_begin(m_id, m_id == 0 || m_id == 25 ? 3u : 7u);
    if (PreCheck()) {
        action::draw_pass(m_id, &row);
        PostWalk();
    }
    r.bind_first_target(previous);
    r.pass_walk_end(m_id);
}

bool CRenderPass::PreCheck() { return render::seam().pass_precheck(m_id); }

void CRenderPass::PostWalk() { render::seam().pass_post_walk(m_id); }

void CRenderPassRepeatFade::Draw() {
    CActionManager* m = CActionManager::Get();
    if (m == nullptr) {
        return;
    }
    // The output is composed after the walk; the fade band goes over it.
    const bool active = (m->m_repeat_flags & action::k_repeat_active) != 0;
    m_fade_offset = m->GetRepeatFadeOffset();
    render::service& r = render::seam();
    r.pass_transition(active, m_fade_offset);
    CRenderPass::Draw();
    if (active && m->m_fade_mode == 1) {
        m->DrawRepeatFade();
    }
}
