#include "src/entity/markers.h"

#include <cmath>

#include "engine/core/angle_table.h"
#include "engine/core/fast_math.h"
#include "src/effect/effect_service.h"
#include "src/entity/entity_registry.h"
#include "src/math/camera_math.h"

using vmk::s32;
using vmk::u32;
using vmk::vec4;

namespace {

float dot3(const vec4& a, const vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

CEncountLoserPos::Pedestrians g_no_pedestrians;
CEncountLoserPos::Pedestrians* g_pedestrians = &g_no_pedestrians;

}  // namespace

void COrientedBox::Set(const vec4& c, const vec4& h, s32 half_yaw) {
    centre = {c.x, c.y, c.z, std::sqrt(dot3(h, h))};
    half = {h.x, h.y, h.z, 0.0f};
    rotation = {0.0f, vmk::angle_sin(half_yaw), 0.0f, vmk::angle_cos(half_yaw)};
    angle = half_yaw * 2;
}

vec4 COrientedBox::Rotate(const vec4& v) const { return camera::rotate_y16(v, angle); }

// ---- CEffectEntity ----

CEffectEntity::CEffectEntity() : particle_(effect::service::k_no_particle) {
    SetName("EffectEntity");
}

CEffectEntity::~CEffectEntity() { Stop(); }

u32 CEffectEntity::Play(s32 effect_index, const vec4& position, s32 yaw, const vec4& offset) {
    Stop();
    SetPosition(position);
    SetYaw(yaw);
    const float s = vmk::angle_sin(yaw);
    const float c = vmk::angle_cos(yaw);
    vmk::mat4 at = vmk::mat4::identity();
    at.row[0] = {c, 0.0f, -s, 0.0f};
    at.row[2] = {s, 0.0f, c, 0.0f};
    at.row[3] = {position.x + offset.x, position.y + offset.y, position.z + offset.z, 1.0f};
    particle_ = effect::seam().ptc_play(effect_index, at, 7);
    return particle_;
}

u32 CEffectEntity::Stop() {
    if (particle_ != effect::service::k_no_particle) {
        effect::seam().ptc_kill(particle_);
        particle_ = effect::service::k_no_particle;
    }
    return particle_;
}

void CEffectEntity::SetVisible(bool visible) {
    if (particle_ != effect::service::k_no_particle) {
        effect::seam().ptc_set_visible(particle_, visible);
    }
    CEntity::SetVisible(visible);
}

// ---- CEncountLoserPos ----

void CEncountLoserPos::SetPedestrians(Pedestrians* p) {
    g_pedestrians = p != nullptr ? p : &g_no_pedestrians;
}

CEncountLoserPos::CEncountLoserPos() { SetName("EncountLoserPos"); }

void CEncountLoserPos::Spawn(s32 argument) {
    vec4 at;
    GetPosition(&at);
    if (CEntity* p = g_pedestrians->spawn(at, argument)) {
        p->SetYaw(GetYaw());
        spawned_id_ = p->id();
    }
}

void CEncountLoserPos::Release() {
    if (spawned_id_ == 0) {
        return;
    }
    CEntityRegistry* r = entity::registry();
    CObjectBase* o = r != nullptr ? r->FindById(spawned_id_) : nullptr;
    if (o != nullptr) {
        // Only entities enter the id map under a pedestrian's id.
        g_pedestrians->give_back(static_cast<CEntity*>(o));
    }
    spawned_id_ = 0;
}

// ---- finishing-move markers ----

CQOrmArrow::CQOrmArrow() { SetName("QOrmArrow"); }
CQormGroup::CQormGroup() { SetName("QormGroup"); }
CQOrmLine::CQOrmLine() { SetName("QOrmLine"); }
CQOrmRange::CQOrmRange() { SetName("QOrmRange"); }

CQOrmRange::~CQOrmRange() {
    arrow_count_ = 0;
    line_count_ = 0;
}

void CQOrmRange::SetBox(const vec4& centre, const vec4& half, s32 yaw) {
    // A signed 23-bit number: bit 22 is the sign.
    const s32 yaw23 = static_cast<s32>(static_cast<u32>(yaw) << 9) >> 9;
    box_.Set(centre, half, yaw23 / 2);
}

bool CQOrmRange::AddArrow(CEntity* e) {
    if (arrow_count_ >= k_max_arrows) {
        return false;
    }
    arrows_[arrow_count_++] = e;
    return true;
}

bool CQOrmRange::AddLine(CEntity* e) {
    if (line_count_ >= k_max_lines) {
        return false;
    }
    lines_[line_count_++] = e;
    return true;
}

s32 CQOrmRange::GetHeading() const {
    if (line_count_ == 0 || lines_[0] == nullptr) {
        return 0;
    }
    vec4 d;
    lines_[0]->GetFrontDirection(&d);
    return vmk::fast_atan2_angle16(d.x, d.z);
}

// ---- CSeamlessEncountSafetyRange ----

CSeamlessEncountSafetyRange::CSeamlessEncountSafetyRange(const vec4& position, const vec4& half,
                                                         s32 yaw) {
    SetName("SeamlessEncountSafetyRange");
    SetPosition(position);
    SetYaw(yaw);
    box_.Set(position, half, static_cast<s32>(static_cast<vmk::s16>(yaw)) / 2);
}

vec4 CSeamlessEncountSafetyRange::PushOut(const vec4& c, float r) const {
    vec4 result{};
    const float halves[3] = {box_.half.x, box_.half.y, box_.half.z};
    for (u32 k = 0; k < 6; ++k) {
        const u32 axis = k >> 1;
        const float sign = (k & 1) != 0 ? -1.0f : 1.0f;
        vec4 unit{};
        unit[axis] = sign;
        const vec4 n = box_.Rotate(unit);
        const float d = dot3(n, c + n * r);
        // The face's corner lies half an extent out along n from the centre.
        const float plane = dot3(n, box_.centre) + halves[axis];
        if (d > plane) {
            const float push = std::fabs(plane - dot3(c, n)) + r;
            result.x -= n.x * push;
            result.z -= n.z * push;
            result.y = box_.centre.y - c.y;
        }
    }
    return result;
}
