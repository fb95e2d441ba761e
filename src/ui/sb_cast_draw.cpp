// Evaluation of a layer's cast tree on the state stack, the draw records it
// queues and their submission to the 2D sprite batch.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/core/angle_table.h"
#include "engine/gs/gs_sprite.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/gs_system_shaders.h"
#include "src/ui/sb_cast.h"
#include "src/ui/sb_player.h"
#include "src/ui/sb_track.h"

namespace {

using vmk::s32;
using vmk::u16;
using vmk::u32;

// Keep-cache bits.
enum : u32 {
    k_keep_x = 1u << 0,
    k_keep_y = 1u << 1,
    k_keep_sx = 1u << 2,
    k_keep_sy = 1u << 3,
    k_keep_w = 1u << 4,
    k_keep_h = 1u << 5,
    k_keep_corner = 1u << 6,  // four bits
    k_keep_colour = 1u << 10,
    k_keep_colour2 = 1u << 11,
    k_keep_flags = 1u << 12,
    k_keep_pattern = 1u << 13,
};

constexpr s32 k_layout_flags[9] = {9, 10, 12, 17, 18, 20, 33, 34, 36};
constexpr float k_anchor[3] = {0.0f, -0.5f, -1.0f};

template <class T>
T through_cache(CSbCast& c, u32 bit, T& cached, T value, bool keep) {
    if (keep && (c.cache_bits & bit)) {
        return cached;
    }
    cached = value;
    c.cache_bits |= bit;
    return value;
}

// Constant tracks are read here; keyed ones go to the segment search.
inline float track_f(const SbbTrack& tr, float t, bool wrap, bool* keep, vmk::u8* hint = nullptr) {
    if (tr.flags & k_sbb_track_constant) {
        *keep = (tr.flags & k_sbb_track_keep) != 0;
        return std::bit_cast<float>(tr.value);
    }
    *keep = false;
    const SbbSegment* s = sb_track::keyed_segment(tr, t, wrap, nullptr, nullptr, hint);
    return s != nullptr ? sb_track::segment_float(*s, t) : 0.0f;
}
inline u32 track_c(const SbbTrack& tr, float t, bool wrap, bool* keep, vmk::u8* hint = nullptr) {
    if (tr.flags & k_sbb_track_constant) {
        *keep = (tr.flags & k_sbb_track_keep) != 0;
        return tr.value;
    }
    return sb_track_color(tr, t, wrap, keep, hint);
}

// The values of one evaluated cast that drawing needs beyond the state.
struct cast_values {
    float w = 0.0f;
    float h = 0.0f;
    u32 corner[4] = {};
    s32 texture = 0;
    float rect[4] = {0, 0, 1, 1};
};

// The wide-screen x adjustment of a cast with a stretch mode.
float widen_x(float x, const SbbTrack& track, float t, bool wrap, float wide) {
    float l = 0.0f;
    float h = 0.0f;
    sb_track_segment_ends(track, t, wrap, &l, &h);
    const float d = h - l;
    float f;
    float e;
    float o;
    if (d < 0.0f) {
        if (x > 0.0f) {
            f = 0.0f, e = l, o = 1.0f;
        } else {
            f = l > 0.0f ? 0.0f : -l, e = -h, o = -1.0f;
        }
    } else if (d == 0.0f) {
        f = 0.0f, e = std::fabs(x), o = x <= 0.0f ? -1.0f : 1.0f;
    } else if (x <= 0.0f) {
        f = 0.0f, e = -l, o = -1.0f;
    } else {
        f = std::max(l, 0.0f), e = h, o = 1.0f;
    }
    if (e == f) {
        return x;  // no span to scale over
    }
    return x + wide * (std::fabs(x) - f) * o / (e - f);
}

// A 16-bit angle from degrees (positive turns clockwise with y down).
s32 angle_of(float degrees) {
    if (degrees == 0.0f) {
        return 0;
    }
    const double a = static_cast<double>(degrees) * -182.04445;
    if (!std::isfinite(a)) {
        return 0;
    }
    return static_cast<s32>(std::lround(std::fmod(a, 65536.0)));
}

// Matrix rows are handled whole, as 4-lane vectors: rows written lane by
// lane and then read back whole stall the load on the pending stores.
using row = __m128;
inline row load_row(const float* p) { return _mm_loadu_ps(p); }
inline void store_row(float* p, row r) { _mm_storeu_ps(p, r); }
inline row mul_add(float a, row x, float b, row y, row t) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(a), x), _mm_mul_ps(_mm_set1_ps(b), y)), t);
}

void rotate(float* m, float s, float c) {
    const row x = load_row(m);
    const row y = load_row(m + 4);
    store_row(m, mul_add(c, x, s, y, _mm_setzero_ps()));
    store_row(m + 4, mul_add(c, y, -s, x, _mm_setzero_ps()));
}

void set_identity_axes(float* m) {
    store_row(m, _mm_setr_ps(1, 0, 0, 0));
    store_row(m + 4, _mm_setr_ps(0, 1, 0, 0));
    store_row(m + 8, _mm_setr_ps(0, 0, 1, 0));
}

// Point (x, y) of the cast's plane through the state's matrix.
void place(float* out, const CSbDrawState& s, float x, float y) {
    store_row(out, mul_add(x, load_row((s.matrix + 4 * 0)), y, load_row((s.matrix + 4 * 1)),
                           load_row((s.matrix + 4 * 3))));
}

float pivot_offset(float size, s32 design, float pivot) {
    if (design != 0) {
        return -(size / static_cast<float>(design) * pivot);
    }
    const s32 i = pivot >= 0.0f && pivot < 3.0f ? static_cast<s32>(pivot) : 0;
    return size * k_anchor[i];
}

// Evaluates one cast into `s` (a copy of its parent's state). The update
// pass reads tracks 0 to 6 and 11, the draw pass all 15.
cast_values evaluate(CSbCast& c, CSbDrawState& s, const CSbLayer& layer, bool draw) {
    const SbDisplay& disp = sb::display();
    const bool wrap = (layer.play_flags & k_sb_wrap) != 0;
    float t;
    if (c.flags & k_sb_cast_frozen) {
        t = c.frozen_time;
    } else {
        t = layer.time;
        c.frozen_time = t;
    }
    const SbbTrack* tr = c.tracks->tracks;
    const u32 parent_colour = s.colour;
    const u32 parent_colour2 = s.colour2;
    const u32 parent_flags = s.flags_word;
    bool keep = false;
    cast_values v;
    // Once a pass has run in this animation, a constant track's value is its
    // cached one (the keep cache holds it), so only keyed tracks are read.
    const u32 live = (c.primed & (draw ? 2u : 1u)) ? c.keyed_mask : 0x7FFFu;
    const auto hint = [&c](u32 i) {
        return ((c.ascending_mask >> i) & 1) ? &c.key_hint[i] : nullptr;
    };
    const auto value_f = [&](u32 i, u32 bit, float& cached) {
        if (!((live >> i) & 1)) {
            return cached;
        }
        const float value = track_f(tr[i], t, wrap, &keep, hint(i));
        return through_cache(c, bit, cached, value, keep);
    };
    const auto value_c = [&](u32 i, u32 bit, u32& cached) {
        if (!((live >> i) & 1)) {
            return cached;
        }
        const u32 value = track_c(tr[i], t, wrap, &keep, hint(i));
        return through_cache(c, bit, cached, value, keep);
    };

    // 1-3: position
    float x;
    if ((live & 1) || c.stretch != 0) {
        x = track_f(tr[k_sbb_track_x], t, wrap, &keep, hint(k_sbb_track_x));
        if (c.stretch != 0 && !disp.pillarboxed && disp.wide_offset != 0.0f && x != 0.0f) {
            x = widen_x(x, tr[k_sbb_track_x], t, wrap, disp.wide_offset);
        }
        x = through_cache(c, k_keep_x, c.cx, x, keep);
    } else {
        x = c.cx;
    }
    float y = value_f(k_sbb_track_y, k_keep_y, c.cy);
    if (c.flags & k_sb_cast_pos_offset) {
        x += c.offset[0];
        y += c.offset[1];
    }
    if (!disp.pillarboxed) {
        if (c.flags & k_sb_cast_shift_left) {
            x -= disp.wide_offset;
        }
        if (c.flags & k_sb_cast_shift_right) {
            x += disp.wide_offset;
        }
    }
    const row translation =
        (c.flags & k_sbb_cast_relative)
            ? mul_add(x, load_row((s.matrix + 4 * 0)), y, load_row((s.matrix + 4 * 1)),
                      load_row((s.matrix + 4 * 3)))
            : _mm_setr_ps(x, y, 0.0f, 1.0f);

    // 4: what the cast inherits
    const u32 inherit = c.flags & (k_sbb_cast_inherit_rotation | k_sbb_cast_inherit_scale);
    if (inherit == k_sbb_cast_inherit_rotation) {
        std::memcpy(s.matrix, s.rotation, sizeof(float) * 12);
        s.scale[0] = s.scale[1] = s.scale[2] = 1.0f;
    } else if (inherit == k_sbb_cast_inherit_scale) {
        store_row((s.matrix + 4 * 0), _mm_setr_ps(s.scale[0], 0, 0, 0));
        store_row((s.matrix + 4 * 1), _mm_setr_ps(0, s.scale[1], 0, 0));
        store_row((s.matrix + 4 * 2), _mm_setr_ps(0, 0, s.scale[2], 0));
        set_identity_axes(s.rotation);
        s.rotated = 0;
    } else if (inherit == 0) {
        set_identity_axes(s.matrix);
        set_identity_axes(s.rotation);
        s.rotated = 0;
        s.scale[0] = s.scale[1] = s.scale[2] = 1.0f;
    }
    store_row((s.matrix + 4 * 3), translation);
    store_row((s.rotation + 4 * 3), translation);

    // 5: rotation about the screen axis
    if (live & (1u << k_sbb_track_rotation)) {
        bool ignored = false;
        c.cangle = angle_of(track_f(tr[k_sbb_track_rotation], t, wrap, &ignored));
    }
    s32 angle = c.cangle;
    if (c.flags & k_sb_cast_rot_offset) {
        angle += c.rot_offset[2];
    }
    if ((angle & 0xFFFF) != 0) {
        const float sn = vmk::angle_sin(angle);
        const float cs = vmk::angle_cos(angle);
        rotate(s.matrix, sn, cs);
        rotate(s.rotation, sn, cs);
    }
    s.rotated = 1;

    // 6: scale
    float sx = value_f(k_sbb_track_scale_x, k_keep_sx, c.csx);
    float sy = value_f(k_sbb_track_scale_y, k_keep_sy, c.csy);
    if (c.flags & k_sb_cast_scale_factor) {
        if (draw) {
            sx *= c.scale_factor[0];
            sy *= c.scale_factor[1];
        } else {
            sx += c.scale_factor[0];
            sy += c.scale_factor[1];
        }
    }
    if (draw && !disp.pillarboxed && (c.flags & k_sb_cast_stretch_x)) {
        sx *= disp.aspect * 0.5625f;
    }
    store_row((s.matrix + 4 * 0), _mm_mul_ps(load_row((s.matrix + 4 * 0)), _mm_set1_ps(sx)));
    store_row((s.matrix + 4 * 1), _mm_mul_ps(load_row((s.matrix + 4 * 1)), _mm_set1_ps(sy)));
    s.scale[0] *= sx;
    s.scale[1] *= sy;

    // 7: colour
    u32 colour = value_c(k_sbb_track_colour, k_keep_colour, c.ccolour);
    if (c.flags & k_sb_cast_colour_mul) {
        colour = sb::colour_mul(colour, c.colour_mul);
    }
    s.colour = (c.flags & k_sbb_cast_mul_colour) ? sb::colour_mul(parent_colour, colour) : colour;

    // width and height (both passes)
    v.w = value_f(k_sbb_track_width, k_keep_w, c.cw);
    v.h = value_f(k_sbb_track_height, k_keep_h, c.ch);

    // 8: the draw pass's second colour, flags word, corners and pattern
    if (draw) {
        const u32 c2 = value_c(k_sbb_track_colour2, k_keep_colour2, c.ccolour2);
        s.colour2 = (c.flags & k_sbb_cast_mul_colour2) || (layer.display & 1)
                        ? sb::colour_mul(parent_colour2, c2)
                        : c2;
        u32 fw = c.cflags;
        if (live & (1u << k_sbb_track_flags)) {
            fw = static_cast<u32>(sb_track_int(tr[k_sbb_track_flags], t, wrap, &keep));
            fw = through_cache(c, k_keep_flags, c.cflags, fw, keep);
        }
        if (c.flags & k_sb_cast_hidden) {
            fw |= 1;
        }
        s.flags_word = (c.flags & k_sbb_cast_or_flags) ? (parent_flags | fw) : fw;
        for (u32 i = 0; i < 4; ++i) {
            v.corner[i] = value_c(k_sbb_track_colour_tl + i, k_keep_corner << i, c.ccorner[i]);
        }
        float rect[4];
        const float pt = c.pattern_frame != -1 ? static_cast<float>(c.pattern_frame) : t;
        s32 texture = 0;
        keep = true;  // a constant pattern already cached stays
        if (live & (1u << k_sbb_track_pattern)) {
            texture = sb_track_pattern(tr[k_sbb_track_pattern], pt, wrap, *layer.slot, rect, &keep);
        }
        if (!(keep && (c.cache_bits & k_keep_pattern))) {
            c.ctexture = texture;
            for (u32 i = 0; i < 4; ++i) {
                c.crect[i] = rect[i];
            }
            c.cache_bits |= k_keep_pattern;
        }
        v.texture = c.ctexture;
        for (u32 i = 0; i < 4; ++i) {
            v.rect[i] = c.crect[i];
        }
        if (c.flags & k_sbb_cast_flip_h) {
            std::swap(v.rect[0], v.rect[2]);
        }
        if (c.flags & k_sbb_cast_flip_v) {
            std::swap(v.rect[1], v.rect[3]);
        }
    }

    c.primed |= draw ? 3u : 1u;

    // 9: bindings
    if (c.bind_position != nullptr) {
        if (c.bind_flags & k_sb_bind_full_state) {
            std::memcpy(c.bind_position, &s, sizeof s);
        } else {
            auto* out = static_cast<float*>(c.bind_position);
            out[0] = s.matrix[4 * 3 + 0];
            out[1] = s.matrix[4 * 3 + 1];
        }
        if (c.bind_flags & k_sb_bind_position_once) {
            c.bind_position = nullptr;
            c.bind_flags &= ~(k_sb_bind_position_once | k_sb_bind_full_state);
        }
    }
    if (c.bind_size != nullptr) {
        c.bind_size[0] = c.record->design_w;
        c.bind_size[1] = c.record->design_h;
        if (c.bind_flags & k_sb_bind_size_once) {
            c.bind_size = nullptr;
            c.bind_flags &= ~k_sb_bind_size_once;
        }
    }
    if (c.bind_text != nullptr) {
        if (const SbbExtraBlock* e = sbb_extra(*c.record)) {
            SbTextStyle& out = *c.bind_text;
            out.palette = e->palette;
            out.size =
                disp.text_language == 2 ? static_cast<u32>(e->text_size * 0.9f) : e->text_size;
            out.layout = e->layout < 9 ? k_layout_flags[e->layout] : -1;
            out.alpha = s.colour >> 24;
            out.spacing = e->line_spacing == 0xFFFF ? 0 : e->line_spacing;
            out.edge_mode = e->edge_mode;
            c.flags |= k_sb_cast_text_written;
        }
        if (c.bind_flags & k_sb_bind_text_once) {
            c.bind_text = nullptr;
            c.bind_flags &= ~k_sb_bind_text_once;
        }
    }
    return v;
}

bool is_nine(const CSbCast* c) { return c != nullptr && sbb_is_nine(*c->record); }

}  // namespace

// ---------------------------------------------------------------- the layer's passes

void CSbLayer::ApplyShift(CSbDrawState& state) const {
    const SbDisplay& disp = sb::display();
    if (disp.pillarboxed || (display & 0x18) == 0) {
        return;
    }
    const float move =
        ((display & 0x10) ? disp.wide_offset : 0.0f) - ((display & 0x08) ? disp.wide_offset : 0.0f);
    for (u32 i = 0; i < 4; ++i) {
        state.matrix[4 * 3 + i] += move * state.matrix[4 * 0 + i];
        state.rotation[4 * 3 + i] += move * state.rotation[4 * 0 + i];
    }
}

void CSbLayer::EvaluateChain(CSbCast* first, u32 depth) {
    CSbDrawState* stack = m_stack;
    for (CSbCast* c = first; c != nullptr; c = c->sibling) {
        CSbDrawState& s = stack[depth + 1];
        s = stack[depth];
        evaluate(*c, s, *this, false);
        EvaluateChain(c->child, depth + 1);
    }
}

void CSbLayer::Evaluate() {
    if (root == nullptr || slot == nullptr) {
        return;
    }
    time = std::clamp(time, 0.0f, k_sb_max_time);
    m_stack = sb::state_stack();
    CSbDrawState* stack = m_stack;
    stack[0] = transform;
    ApplyShift(stack[0]);
    EvaluateChain(root, 0);
}

void CSbLayer::DrawChain(CSbCast* first, CSbCast* parent, u32 depth) {
    CSbDrawState* stack = m_stack;
    for (CSbCast* c = first; c != nullptr; c = c->sibling) {
        if (texture_override != 0xFFFF && (c->texture == 0 || (play_flags & k_sb_override_all))) {
            c->texture = texture_override;
        }
        CSbDrawState& s = stack[depth + 1];
        s = stack[depth];
        const SbbCast& rec = *c->record;
        if (rec.anchor_cell >= 0 && rec.anchor_cell < 9 && is_nine(parent)) {
            const float* a = parent->anchors[rec.anchor_cell];
            for (u32 i = 0; i < 4; ++i) {
                s.matrix[4 * 3 + i] += a[0] * s.matrix[4 * 0 + i] + a[1] * s.matrix[4 * 1 + i] +
                                       a[2] * s.matrix[4 * 2 + i];
            }
        }
        const cast_values v = evaluate(*c, s, *this, true);
        ++m_frame_counter;
        const bool visible =
            (s.flags_word == 0 && (s.colour >> 24) != 0) || (c->flags & k_sb_cast_force_draw) != 0;
        if (rec.flags & (0x0040 | k_sbb_cast_extra | k_sbb_cast_nine)) {
            if ((rec.flags & k_sbb_cast_nine) && visible) {
                DrawNine(*c, s);
            }
        } else if (visible) {
            DrawSprite(*c, s, v.w, v.h, v.corner, v.texture, v.rect);
        }
        if (!sbb_is_nine(rec) && rec.event_flag != 0 && c->frozen_time == 0.0f) {
            RunEvent(*c);
        }
        if (s.flags_word == 0 ||
            (rec.flags & (k_sbb_cast_inherit_rotation | k_sbb_cast_mul_colour2))) {
            DrawChain(c->child, c, depth + 1);
        }
    }
}

void CSbLayer::DrawSprite(const CSbCast& c, const CSbDrawState& s, float w, float h,
                          const u32* corner, s32 texture, const float* rect) {
    SbDrawRecord* r = NextRecord();
    if (r == nullptr) {
        return;  // the class's capacity: extra records are dropped
    }
    const SbbCast& rec = *c.record;
    r->kind = 1;
    r->unused[0] = r->unused[1] = r->unused[2] = 0;
    const s32 priority = rec.priority + base_priority - static_cast<s32>(m_frame_counter);
    r->priority = static_cast<u16>(std::clamp(priority, 0, 0xFFFF));
    const float px = pivot_offset(w, rec.design_w, rec.pivot_x);
    const float py = pivot_offset(h, rec.design_h, rec.pivot_y);
    place(r->corner[0], s, px, py);
    place(r->corner[1], s, px, py + h);
    place(r->corner[2], s, px + w, py + h);
    place(r->corner[3], s, px + w, py);
    for (u32 i = 0; i < 4; ++i) {
        r->colour[i] = s.colour == 0xFFFFFFFFu ? corner[i] : sb::colour_mul(corner[i], s.colour);
    }
    r->colour2 = s.colour2;
    r->cast_flags = rec.flags;
    r->texture = c.texture != 0 ? c.texture : static_cast<u32>(texture);
    for (u32 i = 0; i < 4; ++i) {
        r->rect[i] = rect[i];
    }
    Commit(*r);
}

void CSbLayer::DrawNine(CSbCast& c, const CSbDrawState& s) {
    const auto& rec = reinterpret_cast<const SbbNineCast&>(*c.record);
    const u32 rows = rec.rows;
    const u32 columns = rec.columns;
    const u32 cells = std::min<u32>(rows * columns, k_sbb_nine_cells);
    if (rows == 0 || columns == 0) {
        return;
    }
    // Width, height and pattern at the cast's time (evaluated just before).
    const float w = c.cw;
    const float h = c.ch;
    float fixed_w = 0.0f;
    float fixed_h = 0.0f;
    u32 nfw = 0;
    u32 nfh = 0;
    if (rows == 3 && columns == 3) {
        for (u32 i : {0u, 4u, 8u}) {
            const SbbNineCell& cell = rec.cells[i];
            if (cell.flags & k_sbb_cell_fixed_w) {
                fixed_w += cell.fixed_w, ++nfw;
            }
            if (cell.flags & k_sbb_cell_fixed_h) {
                fixed_h += cell.fixed_h, ++nfh;
            }
        }
    } else {
        for (u32 i = 0; i < cells; ++i) {
            if (rec.cells[i].flags & k_sbb_cell_fixed_w) {
                fixed_w += rec.cells[i].fixed_w, ++nfw;
            }
        }
        if (rec.cells[0].flags & k_sbb_cell_fixed_h) {
            fixed_h += rec.cells[0].fixed_h, ++nfh;
        }
    }
    const float free_w = columns > nfw ? (w - fixed_w) / static_cast<float>(columns - nfw) : 0.0f;
    const float free_h = rows > nfh ? (h - fixed_h) / static_cast<float>(rows - nfh) : 0.0f;
    const float x0 = pivot_offset(w, rec.head.design_w, rec.head.pivot_x);
    float x = x0;
    float y = pivot_offset(h, rec.head.design_h, rec.head.pivot_y);
    for (u32 i = 0; i < cells; ++i) {
        const SbbNineCell& cell = rec.cells[i];
        const float cw = (cell.flags & k_sbb_cell_fixed_w) ? cell.fixed_w : free_w;
        const float ch = (cell.flags & k_sbb_cell_fixed_h) ? cell.fixed_h : free_h;
        c.anchors[i][0] = x + cw * 0.5f;
        c.anchors[i][1] = y + ch * 0.5f;
        c.anchors[i][2] = 0.0f;
        SbDrawRecord* slot_record = NextRecord();
        if (slot_record == nullptr) {
            return;
        }
        SbDrawRecord& r = *slot_record;
        r = SbDrawRecord{};
        r.kind = 1;
        const s32 priority = rec.head.priority + base_priority - static_cast<s32>(m_frame_counter);
        r.priority = static_cast<u16>(std::clamp(priority, 0, 0xFFFF));
        place(r.corner[0], s, x, y);
        place(r.corner[1], s, x, y + ch);
        place(r.corner[2], s, x + cw, y + ch);
        place(r.corner[3], s, x + cw, y);
        for (u32 k = 0; k < 4; ++k) {
            r.colour[k] = sb::colour_mul(cell.colour, sb::colour_mul(s.colour, cell.corner[k]));
        }
        r.colour2 = s.colour2;
        r.cast_flags = rec.head.flags;
        float cell_rect[4];
        const s32 cell_texture = slot->GetCell(cell_rect, cell.key);
        r.texture = c.texture != 0    ? c.texture
                    : c.ctexture != 0 ? static_cast<u32>(c.ctexture)
                                      : static_cast<u32>(std::max(cell_texture, 0));
        std::memcpy(r.rect, cell_rect, sizeof r.rect);
        if (cell.flags & 0x0400) {
            std::swap(r.rect[0], r.rect[2]);
        }
        if (cell.flags & 0x0200) {
            std::swap(r.rect[1], r.rect[3]);
        }
        Commit(r);
        x += cw;
        if (i % 3 == 2) {
            x = x0;
            y += ch;
        }
    }
}

SbDrawRecord* CSbLayer::NextRecord() {
    return record_count < record_capacity ? &records[record_count] : nullptr;
}

void CSbLayer::Commit(SbDrawRecord& r) {
    r.counter = counter;
    if (kind == k_sb_kind_manual) {
        // Drawn at once; the slot is reused by the next record.
        vmk::gs_set_depth_state(3);
        SubmitRecord(r, true);
        return;
    }
    ++record_count;
    ++counter;
}

void CSbLayer::SubmitRecord(const SbDrawRecord& r, bool at_once) const {
    vmk::gs_sprite sprite;
    // Texture handles are id + 1; handle 0 (none) becomes the batch's 0.
    sprite.texture = r.texture - 1;
    sprite.u0 = r.rect[0];
    sprite.v0 = r.rect[1];
    sprite.u1 = r.rect[2];
    sprite.v1 = r.rect[3];
    vmk::gs_sprite_pos pos;
    for (u32 i = 0; i < 4; ++i) {
        pos.corner[i].x = std::floor(r.corner[i][0]);
        pos.corner[i].y = std::floor(r.corner[i][1]);
        pos.corner[i].colour = sb::colour_mul(r.colour[i], tint);
    }
    u32 flags = (r.cast_flags & k_sbb_cast_alt_blend) ? 0x90u : 0x80u;
    if (r.cast_flags & k_sbb_cast_keep_write) {
        flags += 0x20;
    }
    const u32 program = vmk::gs_system_program_words().pixel[0];
    if (at_once) {
        vmk::gs_draw_sprite(sprite, pos, 0.0f, flags);
        return;
    }
    vmk::gs_sprite_batch_draw(program, sprite, pos, r.priority, flags);
}

void CSbLayer::Submit() {
    for (u32 i = 0; i < record_count; ++i) {
        SubmitRecord(records[i], false);
    }
}
