// The render passes the action manager owns, one per pass id 0-25, the pass
// table, the five camera rows and the passes' sorts.
//
// The draw phase calls the passes of the frame's pass set in order. A pass
// orders its current draw list by its own rule (stable: equal keys keep list
// order), writes the order back into the list (it holds until the next
// refill), binds its colour target, loads its camera row and calls Draw of
// every entry visible in the pass, then binds the previous target again.
// Passes 16 and 20 draw nothing. Pass 24 tells the renderer whether the
// repeat pass is active and its fade's offset (the output is composed from
// them after the walk), then draws the fade band over the output while the
// repeat pass is active in fade mode 1.
//
// Contract:
// - The passes, the sorts and their shared scratch (sized for one full list
//   of 8,192 entries, allocated with the program) run on the draw phase's
//   one thread; two passes never sort at once. Nothing is allocated per frame.
// - Everything the walk does to the render context, the targets, shadows,
//   lights and screen effects goes through the scene renderer's seam
//   (src/render/render_service.h); the default does nothing, so the walk
//   still calls the entries.
// - Camera rows are plain stores: camera and shadow code write them during
//   the frame on the frame's thread, the passes read them in the draw phase.
#pragma once

#include "engine/core/types.h"

class CDrawEntry;

namespace action {

// How a pass orders its list.
enum class pass_order : vmk::u8 {
    plain,          // list order
    key_a,          // ascending sort key A (passes 0, 25)
    key_b,          // key B (9, 21)
    key_c,          // key C (23)
    key_d,          // key D (2, 5)
    far_to_near,    // visible by descending depth key, then the rest reversed (6)
    near_to_far,    // visible by ascending depth key, then the rest (8, 15)
    priority_near,  // priorities ascending, then depth ascending, then the rest (7)
    far_priority,   // depth descending, then priorities ascending, then the rest (14, 17, 18)
    nothing,        // the pass draws nothing (16, 20)
};

// One row of the pass table.
struct pass_row {
    vmk::u8 camera_row;  // 0-4
    vmk::s16 target;     // colour target bound for the walk
    vmk::u8 blend;       // blend index written before every entry
    vmk::u8 alpha_test;  // non-zero: alpha test on for every entry
    vmk::u8 lighting;    // the lighting switch of the pass
    pass_order order;
};

inline constexpr vmk::s32 k_pass_table_rows = 26;

// The row of `pass` (0-25); pass 0's row for an id outside.
const pass_row& pass_table_row(vmk::s32 pass);
// The set of pass ids whose table row names camera row `row` (0 outside 0-4).
vmk::u32 GetPassViewMask(vmk::s32 row);
// All camera rows to identity (the action manager's construction).
void InitPassTable();

// A 4x4 matrix, row by row.
struct camera_matrix {
    float m[16];
};
inline constexpr camera_matrix k_identity_matrix{{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                                                  0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}};

// Rows outside 0-4 are ignored (the getters answer row 0).
void StoreCameraView(vmk::s32 row, const camera_matrix& view);
void StoreCameraProjection(vmk::s32 row, const camera_matrix& projection);
void StoreCameraRows(vmk::s32 row, const camera_matrix& view, const camera_matrix& projection);
const camera_matrix& GetCameraView(vmk::s32 row);
const camera_matrix& GetCameraProjection(vmk::s32 row);
// The render context's view and projection from the row.
void LoadCameraRow(vmk::s32 row);
// The main camera copy; UseMainCameraForRows puts it into rows 0, 2, 3, 4,
// keeps the previous row-0 pair as the new copy and loads row 0.
void SetMainCamera(const camera_matrix& view, const camera_matrix& projection);
void UseMainCameraForRows();

// The sort key of a depth: trunc(depth x 100 x 1024) in double precision,
// saturated at the ends of the 64-bit range; NaN sorts as 0.
vmk::s64 depth_sort_key(float depth);

// One element of the sorts.
struct sort_pair {
    vmk::s64 key;
    CDrawEntry* entry;
    vmk::u32 position;  // list position, set by the sort
};
// Stable sort of `n` pairs (ties keep their order; at most 8,192, more are
// left as they are), ascending or descending, without allocation; long
// lists use the shared scratch. The keys are scratch too: they hold other
// values afterwards.
void stable_sort_pairs(sort_pair* pairs, vmk::u32 n, bool descending);

// Orders `n` entries (at most 8,192; more are left in place) by the rule of
// `pass` and writes them back; uses the shared scratch.
void sort_pass_entries(vmk::s32 pass, CDrawEntry** entries, vmk::u32 n);

}  // namespace action

class CRenderPass {
public:
    explicit CRenderPass(vmk::s32 id) : m_id(id), m_bit(1u << (id & 31)) {}
    virtual ~CRenderPass() = default;
    CRenderPass(const CRenderPass&) = delete;
    CRenderPass& operator=(const CRenderPass&) = delete;

    // The pass's draw operation: its gate, the steps before, the sort, the
    // walk and the steps after.
    virtual void Draw();
    // The common walk: camera row, target, entries, previous target.
    void Walk();
    // Whether the walk calls the entries.
    bool PreCheck();
    // The pass's end steps inside the walk.
    void PostWalk();
    vmk::s32 Id() const { return m_id; }

    vmk::s32 m_id;
    vmk::u32 m_bit;
};

class CRenderPassRepeatFade final : public CRenderPass {
public:
    CRenderPassRepeatFade() : CRenderPass(k_id) {}
    void Draw() override;

    static constexpr vmk::s32 k_id = 24;
    float m_fade_offset = 0.0f;
};
