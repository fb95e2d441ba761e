// The free camera's wall avoidance and framing: side limits of the stick
// turn, the turning-path test, the side-wall sweeps that apply the turn, the
// ceiling and floor sweeps, and the opponent, crowd and partner framing.
#include <algorithm>
#include <cmath>

#include "engine/core/angle_table.h"
#include "engine/core/fast_math.h"
#include "src/action/action_manager.h"
#include "src/camera/camera_free.h"
#include "src/camera/camera_free_math.h"
#include "src/camera/camera_probe.h"
#include "src/camera/camera_vec.h"
#include "src/sequence/sequence_service.h"

using camera::dot3;
using camera::xyz;
using vmk::s32;
using vmk::u32;
using vmk::vec4;

using namespace camera::free_math;

namespace {

constexpr u32 k_crowd_capacity = 63;

// The height of the eye over `from` at orbit distance d that sees `point`
// at its elevation.
float height_toward(const vec4& from, const vec4& point, float d) {
    const vec4 o = xyz(point - from);
    const s32 elevation = vmk::fast_atan2_angle16(o.y, hlength(o));
    return d * vmk::angle_tan(elevation);
}

}  // namespace

void CCameraFree::ApplySideLimits() {
    if (yaw_speed < 0) {
        const bool was = (state_flags & k_block_negative) != 0;
        state_flags &= ~k_block_positive;
        if (was) {
            yaw_speed = 0;
        }
    } else if (yaw_speed > 0) {
        const bool was = (state_flags & k_block_positive) != 0;
        state_flags &= ~k_block_negative;
        if (was) {
            yaw_speed = 0;
        }
    }
    bool obstructed = false;
    bool committed = false;
    if ((state_flags & (k_stopped_first | k_stopped_second)) ==
        (k_stopped_first | k_stopped_second)) {
        const vec4 view = GetViewDir();
        const float a1 = dot3(xyz(side_probe[0] - eye), view);
        const float a2 = dot3(xyz(side_probe[1] - eye), view);
        if (std::min(a1, a2) > 0.25f || std::max(a1, a2) > 1.8f) {
            if (a1 < a2) {
                if ((state_flags & k_force_positive) == 0) {
                    state_flags |= k_force_negative | k_block_positive;
                }
            } else if ((state_flags & k_force_negative) == 0) {
                state_flags |= k_force_positive | k_block_negative;
            }
            obstructed = true;
            committed = true;
        }
    }
    if (!committed) {
        obstructed = side_free[0] == 0.0f || side_free[1] == 0.0f;
    }
    if (obstructed) {
        if (obstruction_frames < 300) {
            ++obstruction_frames;
        }
    } else {
        obstruction_frames = 0;
        if ((state_flags & (k_turn_path_blocked | k_path_positive | k_path_negative)) == 0) {
            state_flags &= ~(k_force_positive | k_force_negative);
        }
    }
    if ((state_flags & k_force_negative) != 0) {
        yaw_speed = -turn_rate;
    } else if ((state_flags & k_force_positive) != 0) {
        yaw_speed = turn_rate;
    }
}

void CCameraFree::AvoidTurnObstruction() {
    if (view_blocked != 0) {
        state_flags &= ~(k_path_positive | k_path_negative);
        return;
    }
    state_flags &= ~k_turn_path_blocked;
    if (yaw_speed == 0 && (state_flags & (k_path_positive | k_path_negative)) == 0) {
        return;
    }
    const vec4 a = safe_focus;
    vec4 at;
    if (cast(&at, a, eye + camera::unit_direction(eye, target) * 0.19f, 0.2f, k_mask_eye) <
        k_no_hit) {
        state_flags |= k_turn_path_blocked;
    }
    s32 t = 0;
    if (auto_turn_on != 0) {
        t = wrap16(yaw_speed);
    } else if (yaw_speed != 0) {
        t = yaw_speed > 0 ? 512 : -512;
    } else {
        t = (state_flags & k_path_negative) != 0 ? -512 : 512;
    }
    const vec4 off = xyz(eye - a);
    const float r = hlength(off);
    const s32 y = yaw_of(off) + t;
    const vec4 p = a + vec4{r * vmk::angle_sin(y), height, r * vmk::angle_cos(y), 0.0f};
    const vec4 wv = xyz(a - p);
    const float f = length3(wv);
    if (!(f > 0.0f)) {
        return;
    }
    const vec4 i = wv * (1.0f / f);
    vec4 c;
    if (cast(&c, a, p + i * 0.2f - hunit(wv) * 0.05f, 0.2f, k_mask_focus) >= k_no_hit) {
        if ((state_flags & (k_turn_path_blocked | k_stopped_first | k_stopped_second)) == 0) {
            state_flags &= ~(k_path_positive | k_path_negative);
        }
        return;
    }
    const vec4 wall = xyz(c - i * 0.2f);
    const float n = length3(xyz(a - wall));
    if (!(n < f)) {
        return;
    }
    const vec4 q = xyz(p - a) - i * 0.05f;
    const vec4 k = camera::rotate_y16(hunit(q), 0xC000);
    camera::sweep_result wide;
    camera::sweep_segment(a - k * 0.2f, a + k * 0.2f, q, k_mask_focus, &wide);
    if (!(length3(q) * fraction_of(wide) - n <= 0.3f)) {
        return;
    }
    if (yaw_speed < 0) {
        state_flags = (state_flags | k_path_negative) & ~k_path_positive;
    } else if (yaw_speed > 0) {
        state_flags = (state_flags | k_path_positive) & ~k_path_negative;
    }
    if (hlength(xyz(a - wall)) >= 1.0f) {
        float move = f - n;
        if (auto_turn_on == 0) {
            move = std::min(move, 0.18f);
        }
        eye = p + i * move;
        distance = distance_goal = hlength(xyz(eye - a));
    } else if ((state_flags & (k_close_positive | k_close_negative)) == 0) {
        yaw_speed = 0;
        auto_turn_on = 0;
    }
}

void CCameraFree::ProbeSideWalls() {
    const vec4 a = safe_focus;
    const vec4 v = camera::unit_direction(eye, a);
    const vec4 h = hunit(a - eye);
    const vec4 l = camera::rotate_y16(h, 0x4000);
    const vec4 e0 = eye + v * 0.2f;
    CActionManager* am = CActionManager::Get();
    const s32 steps = am != nullptr && am->m_step != 0 ? am->m_step : 1;
    const s32 full = 768 * steps;
    bool blind = false;
    s32 g = 0;
    if (view_blocked != 0) {
        side_free[0] = side_free[1] = 0.0f;
        blind = true;
    } else {
        vec4 first = e0;
        vec4 second = e0;
        if (auto_turn_on != 0) {
            if (yaw_speed < 0) {
                first = target - v;
            } else if (yaw_speed > 0) {
                second = target - v;
            }
        } else {
            const float k =
                (state_flags & (k_block_negative | k_force_negative)) != 0 ? 0.15f : 0.2f;
            if (yaw_speed < 0 || (state_flags & k_path_negative) != 0) {
                first = e0 + v * k;
            } else if (yaw_speed > 0 || (state_flags & k_path_positive) != 0) {
                second = e0 + v * k;
            }
        }
        camera::sweep_result r1;
        camera::sweep_result r2;
        camera::sweep_segment(a, first, l, k_mask_focus, &r1);
        camera::sweep_segment(a, second, l * -1.0f, k_mask_focus, &r2);
        side_probe[0] = r1.hit != 0 ? xyz(r1.point) : (a + first) * 0.5f + l;
        side_probe[1] = r2.hit != 0 ? xyz(r2.point) : (a + second) * 0.5f - l;
        side_free[0] = fraction_of(r1);
        side_free[1] = fraction_of(r2);
        bool hit1 = false;
        bool hit2 = false;
        if (distance >= 0.75f) {
            hit1 = side_free[0] < k_no_hit;
            hit2 = side_free[1] < k_no_hit;
            const vec4 gap = xyz(side_probe[0] - side_probe[1]);
            if ((side_free[0] == 0.0f && side_free[1] == 0.0f) || dot3(gap, gap) <= 0.0025000002f) {
                blind = true;
            }
        }
        if (!blind) {
            const float base =
                (state_flags & (k_force_positive | k_force_negative)) != 0 ? 0.35f : 0.3f;
            const float m = std::max(base, 0.5f - vertical_free[1]);
            const vec4 p1 = hit1 ? side_probe[0] - l * m : side_probe[0];
            const vec4 p2 = hit2 ? side_probe[1] + l * m : side_probe[1];
            s32 a1 = yaw_of(p1 - a);
            s32 a2 = yaw_of(p2 - a);
            a1 = std::abs(a1) < 2 ? 0 : a1;
            a2 = std::abs(a2) < 2 ? 0 : a2;
            const s32 d1 = wrap16(a1 - yaw);
            const s32 d2 = wrap16(a2 - yaw);
            if (d1 > d2) {
                // Walls close on both sides: the turn waits, the side turn halves.
                a1 = a2 = wrap16(a1 - wrap16(a1 - a2) / 2);
                if (std::abs(side_turn_speed) >= 4) {
                    side_turn_speed /= 2;
                }
                state_flags |= k_stopped_first | k_stopped_second;
            } else {
                s32 next = yaw + yaw_speed;
                if (yaw_speed > 0 && hit2) {
                    const s32 limit = yaw + trunc_int(0.5f * static_cast<float>(d2));
                    if (wrap16(next - limit) > 0) {
                        next = limit;
                        yaw_speed = wrap16(limit - yaw);
                        state_flags |= k_stopped_second;
                    }
                } else if (yaw_speed < 0 && hit1) {
                    const s32 limit = yaw + trunc_int(0.5f * static_cast<float>(d1));
                    if (wrap16(next - limit) < 0) {
                        next = limit;
                        yaw_speed = wrap16(limit - yaw);
                        state_flags |= k_stopped_first;
                    }
                }
                yaw = wrap16(next);
                if (yaw_speed == 0) {
                    FrameOpponent();
                }
            }
            const s32 g1 = wrap16(a1 - yaw);
            const s32 g2 = wrap16(a2 - yaw);
            if (g1 > 0 && side_free[0] < side_free[1]) {
                g = g1;
            } else if (g2 < 0 && side_free[1] < side_free[0]) {
                g = g2;
            }
        }
    }
    if (blind) {
        if (previous_side_turn_speed != 0) {
            g = sign_of(previous_side_turn_speed) * full;
        } else {
            g = dot3(xyz(last_visible_focus - eye), l * -1.0f) >= 0.0f ? full : -full;
        }
    }
    s32 s = side_turn_speed;
    s -= sign_of(s) * std::min(std::abs(s), 256);
    if (g == 0) {
        side_turn_speed = s;
        yaw = wrap16(yaw + s);
        return;
    }
    const bool opposite = sign_of(g) * sign_of(s) < 0;
    const s32 b = opposite ? 0 : s;
    const s32 o = std::abs(g) < std::abs(s) && !opposite ? s : g;
    s32 next = b + clamp_to(trunc_int(0.75f * static_cast<float>(wrap16(o - b))), -384, 384);
    next = clamp_to(next, -full, full);
    yaw = wrap16(yaw + next);
    side_turn_speed = next;
}

void CCameraFree::FrameOpponent() {
    camera::free_world_link& w = camera::free_world();
    CEntity* subject = GetSubject();
    if (aim_frames == 0 || subject == nullptr || w.active_fighter_count() != 1) {
        return;
    }
    CEntity* foe = w.opponent();
    if (foe == nullptr) {
        return;
    }
    auto point_of = [](CEntity* e) {
        vec4 root;
        vec4 position;
        e->GetRootPosition(&root);
        e->GetPosition(&position);
        return vec4{root.x, position.y + 1.0f, root.z, 0.0f};
    };
    const vec4 sp = point_of(subject);
    const vec4 fp = point_of(foe);
    const s32 h = yaw_of(fp - sp);
    const s32 o = yaw_of(saved_look_point - previous_eye);
    const float d = length3(xyz(fp - sp));
    s32 u = 2560;
    if (d < 1.0f) {
        u = 6144;
    } else if (d < 3.0f) {
        u = 2560 + trunc_int((3.0f - d) * 0.5f * 3584.0f);
    }
    auto clear = [&](s32 c) {
        const vec4 turned =
            saved_look_point + camera::rotate_y16(xyz(previous_eye - saved_look_point), c - o);
        vec4 at;
        return cast(&at, saved_look_point, turned, 0.01f, k_mask_focus) >= k_no_hit;
    };
    bool chosen = false;
    s32 c = 0;
    auto pick = [&](s32 first, s32 second, bool test_second) {
        if (clear(first)) {
            c = first;
            chosen = true;
        } else if (!test_second || clear(second)) {
            c = second;
            chosen = true;
        }
    };
    const s32 p = wrap16(o - h);
    const s32 h2 = h + 0x8000;
    const s32 p2 = wrap16(o - h2);
    if (p > 0 && p < u) {
        pick(h + u, h - u, true);
    } else if (p >= -5460 && p < 0) {
        pick(h - u, h + u, true);
    } else if (p2 > 0 && p2 < u) {
        pick(h2 + u, h2 - u, true);
    } else if (p2 > -u && p2 < 0) {
        pick(h2 - u, h2 + u, false);
    }
    const s32 q = chosen ? (wrap16(c - o) >> 4) : 0;
    const bool minus_side = chosen && (wrap16(c - (h - u)) == 0 || wrap16(c - (h2 - u)) == 0);
    const vmk::u8 side = minus_side ? 1 : 0;
    if (side != aim_side) {
        aim_side = side;
        aim_ramp = 0;
    }
    if (aim_ramp < 8) {
        ++aim_ramp;
    }
    yaw = wrap16(yaw + trunc_int(static_cast<float>(aim_ramp) * 0.125f * static_cast<float>(q)));
}

vec4 CCameraFree::FrameCrowd(const vec4& at, const vec4& previous) {
    (void)previous;
    seq::service& sq = seq::seam();
    if (sq.is_adventure() || (sq.is_battle() && crowd_framing == 0)) {
        crowd_offset = crowd_goal = crowd_shift = vec4{};
        return at;
    }
    camera::free_world_link& w = camera::free_world();
    CEntity* subject = GetSubject();
    vec4 subject_at{};
    if (subject != nullptr) {
        subject->GetPosition(&subject_at);
    }
    CEntity* near[k_crowd_capacity] = {};
    const u32 n = std::min(w.crowd(near, k_crowd_capacity), k_crowd_capacity);
    vec4 sum{};
    float total = 0.0f;
    for (u32 i = 0; i < n; ++i) {
        CEntity* f = near[i];
        if (f == nullptr || f == subject) {
            continue;
        }
        vec4 fp;
        f->GetPosition(&fp);
        s32 timer_value = 60;
        if (s32* timer = w.proximity_timer(f)) {
            if (length3(xyz(fp - subject_at)) < 5.0f) {
                *timer = std::min(*timer + 1, 60);
            } else {
                *timer = std::max(*timer - 1, 0);
            }
            timer_value = *timer;
        }
        vec4 offset{fp.x - at.x, 0.0f, fp.z - at.z, 0.0f};
        const float dist = hlength(offset);
        const float dy = std::fabs(fp.y - subject_at.y);
        if (dist >= 6.0f || dy >= 2.0f) {
            continue;
        }
        const float near_weight =
            dist <= framing_distance ? 1.0f : 1.0f - (dist - framing_distance) / framing_distance;
        const float height_weight = dy <= 1.0f ? 1.0f : 2.0f - dy;
        const float weight = w.framing_weight(f) * static_cast<float>(timer_value) / 60.0f *
                             std::max(near_weight, 0.0f) * height_weight;
        if (dist > 3.0f) {
            offset *= 3.0f / dist;
        }
        sum += offset * weight;
        total += weight;
    }
    crowd_goal = sum * (1.0f / (1.0f + total) * init_distance / 3.3f);
    const vec4 gap = xyz(crowd_shift - crowd_goal);
    if (dot3(gap, gap) > 0.010000001f) {
        crowd_shift = crowd_goal + camera::normalize3(gap) * 0.1f;
    }
    crowd_offset += (crowd_shift - crowd_offset) * (1.0f / 7.0f);
    const float seen = hlength(xyz(safe_focus - eye));
    const float scale = seen < 3.0f ? seen / 3.0f : 1.0f;
    vec4 moved = at + crowd_offset * scale;
    if (seen > 0.0f) {
        moved.y = eye.y + (moved.y - eye.y) * hlength(xyz(moved - eye)) / seen;
    }
    moved.w = 0.0f;
    return moved;
}

void CCameraFree::FramePartner() {
    camera::free_world_link& w = camera::free_world();
    CEntity* partner = w.partner();
    CEntity* player = GetSubject();
    if (partner == nullptr || player == nullptr) {
        return;
    }
    // The distance the camera had before a partner or stage camera changed it.
    float new_distance = saved_distance + 0.2f;
    vec4 d;
    vec4 e;
    if (w.partner_posing(partner) && w.bone_position(partner, 14, &d) &&
        w.bone_position(player, 14, &e)) {
        if (focus_override_on != 0) {
            focus_override = xyz(d);
            vec4 dir = camera::normalize3(xyz(e - d));
            if (dot3(dir, dir) == 0.0f) {
                dir = {0.0f, 0.0f, 1.0f, 0.0f};
            }
            focus_aim_point = xyz(d) + dir * 3.0f;
            vertical_spring.goal = d.y - target.y;
            new_distance = 2.5f;
        } else {
            vec4 b0;
            vec4 b12;
            height_add = -1.0f;
            partner_frames = 0;
            vertical_spring.goal =
                w.bone_position(partner, 0, &b0) && w.bone_position(partner, 12, &b12)
                    ? b0.y - b12.y
                    : 0.0f;
            new_distance = std::max(d.y - e.y, 0.0f) + saved_distance + 0.2f;
        }
    } else {
        if (partner_frames <= 120) {
            ++partner_frames;
        }
        if (partner_frames > 120) {
            height_add = 0.0f;
        }
        vertical_spring.goal = 0.0f;
    }
    init_distance = new_distance;
    fov_add = 910;
}

void CCameraFree::ProbeVertical() {
    if (view_blocked != 0) {
        return;
    }
    const vec4 a = safe_focus;
    const vec4 line = camera::unit_direction(eye, a);
    const vec4 up{0.0f, 1.0f, 0.0f, 0.0f};
    const vec4 u = camera::normalize3(up - line * dot3(up, line));
    if (dot3(u, u) == 0.0f) {
        return;
    }
    const float d = distance;
    // Ceiling.
    camera::sweep_result top;
    camera::sweep_segment(a, eye_front, u, k_mask_focus, &top);
    vertical_probe[0] = top.hit != 0 ? xyz(top.point) : (a + eye_front) * 0.5f + u;
    vertical_free[0] = fraction_of(top);
    float after_ceiling = height;
    if (top.hit != 0) {
        const vec4 p = vertical_probe[0] - u * 0.25f;
        const vec4 hv{a.x - eye.x, 0.0f, a.z - eye.z, 0.0f};
        if (dot3(xyz(a - p), hv) > 1.1920929e-07f) {
            const vec4 gap = xyz(p - a);
            const float limit =
                dot3(gap, gap) <= 1.0f / 65536.0f ? -1.0f : std::max(-1.0f, height_toward(a, p, d));
            const float before = height;
            height = std::min(height, limit);
            height_goal = std::min(height_goal, limit);
            if (height != before) {
                state_flags |= k_lowered_by_ceiling;
            }
        }
        after_ceiling = height;
    }
    // Floor.
    camera::sweep_result bottom;
    camera::sweep_segment(a, eye_front, u * -1.0f, k_mask_focus, &bottom);
    vertical_probe[1] = bottom.hit != 0 ? xyz(bottom.point) : (a + eye_front) * 0.5f - u;
    vertical_free[1] = fraction_of(bottom);
    if (d >= 1.0f && bottom.hit != 0) {
        const vec4 p = vertical_probe[1] + u * 0.22f;
        const vec4 gap = xyz(p - a);
        const float floor_height = dot3(gap, gap) <= 1.0f / 65536.0f
                                       ? max_height
                                       : std::min(max_height, height_toward(a, p, d));
        const float before = height;
        height = std::max(height, floor_height);
        height_goal = std::max(height_goal, floor_height);
        if (height != before) {
            state_flags |= k_raised_by_floor;
        }
        if ((state_flags & (k_raised_by_floor | k_lowered_by_ceiling)) ==
            (k_raised_by_floor | k_lowered_by_ceiling)) {
            height = height_goal = (height + after_ceiling) * 0.5f;
        }
    }
}
