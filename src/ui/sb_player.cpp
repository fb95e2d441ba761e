#include "src/ui/sb_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/angle_table.h"
#include "src/effect/effect_service.h"
#include "src/ui/ui_service.h"

namespace {

using vmk::s32;
using vmk::u32;

SbFrameTime g_time;

u32 alpha_byte(float a) {
    return static_cast<u32>(std::lround(std::clamp(a, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

namespace sb {
SbFrameTime& frame_time() { return g_time; }
}  // namespace sb

// ---------------------------------------------------------------- layers

CSbLayer* CSbLayer::Create(CSbSlot* slot, CSbGroup* group, u32 class_index) {
    if (slot == nullptr || group == nullptr || group->record == nullptr ||
        class_index >= group->class_count) {
        return nullptr;
    }
    const SbbClass* klass = sbb_class(*group->record, class_index);
    auto* layer = new CSbLayer();
    layer->slot = slot;
    layer->slot_index = slot->index;
    layer->group = group;
    layer->class_index = class_index;
    layer->klass = klass;
    layer->transform.SetIdentity();
    layer->root = sb_build_tree(*klass, layer, slot->index);
    if (layer->root == nullptr) {
        delete layer;  // never listed
        return nullptr;
    }
    layer->record_capacity = std::min(klass->draw_capacity, k_sb_max_draw_records);
    layer->records = new SbDrawRecord[layer->record_capacity];
    sb_layer_link(layer);
    group->Append(layer);
    return layer;
}

CSbLayer::~CSbLayer() {
    KillParticle();
    // A layer off the list belongs to an unbound slot whose group is gone.
    if (Listed()) {
        if (group != nullptr) {
            group->Remove(this);
        }
        sb_layer_unlink(this);
    }
    sb_free_tree(root, slot_index);
    delete[] records;
}

void CSbLayer::KillParticle() {
    if (particle != effect::service::k_no_particle) {
        effect::seam().ptc_kill(particle);
        particle = effect::service::k_no_particle;
    }
}

void CSbLayer::AttachBegin(float sx, float sy) {
    saved_transform = transform;
    sb_set_scale(transform, sx, sy, 1.0f);
}

void CSbLayer::AttachEnd() { transform = saved_transform; }

float CSbLayer::AnimLength(u32 index) const {
    return klass->anim_lengths[index > 31 ? anim : index];
}

s32 CSbLayer::AnimIndexOf(u32 id) const {
    for (u32 i = 0; i < klass->anim_count; ++i) {
        if (klass->anim_ids[i] == id) {
            return static_cast<s32>(i);
        }
    }
    return -1;
}

void CSbLayer::SelectAnim(u32 index) {
    anim = static_cast<vmk::u16>(index);
    sb_point_tree(root, index);
}

void CSbLayer::ResetTransform() { transform.SetIdentity(); }

s32 CSbLayer::Play(u32 a, u32 flags) {
    if (!(flags & k_sb_req_index)) {
        const s32 index = AnimIndexOf(a);
        if (index < 0) {
            return k_sb_fail;
        }
        a = static_cast<u32>(index);
    }
    if (a >= klass->anim_count) {
        return k_sb_fail;
    }
    const s32 result = a == anim ? 1 : 0;
    if (result == 0) {
        SelectAnim(a);
    }
    if (!(flags & k_sb_req_keep_time)) {
        time = 0.0f;
    }
    if (!(flags & k_sb_req_keep_speed)) {
        speed = 1.0f;
    }
    if (flags & k_sb_req_reset) {
        ResetTransform();
    }
    u32 word = k_sb_playing | k_sb_requested | (play_flags & 0x3800);
    word |= flags & (k_sb_req_paused | k_sb_req_reverse);
    word |= (flags & k_sb_req_stop_at_end) ? k_sb_stop_at_end : 0;
    word |= (flags & k_sb_req_override_all) ? k_sb_override_all : 0;
    word |= (flags & k_sb_req_wrap) ? k_sb_wrap : 0;
    word |= (flags & k_sb_req_while_hidden) ? k_sb_while_hidden : 0;
    play_flags = static_cast<vmk::u16>(word);
    return result;
}

s32 CSbLayer::PlayReverse(u32 index) {
    if (index >= klass->anim_count) {
        return k_sb_fail;
    }
    if (index != anim) {
        SelectAnim(index);
    }
    play_flags = k_sb_reverse | k_sb_requested | k_sb_playing;
    time = AnimLength(index);
    return 0;
}

s32 CSbLayer::QueueNext(u32 a, u32 flags) {
    if (!(play_flags & k_sb_playing)) {
        return k_sb_fail;
    }
    queued_anim = a;
    queued_flags = flags;
    play_flags |= k_sb_queued;
    return 0;
}

// The end of the animation; true when it stopped the layer. Forward play ends
// one update after the time passed the length; reversed play one update
// after reaching 0 (so frame 0 shows once), and without stop at end it arms
// stop at end so that the next pass stops it.
bool CSbLayer::EndHandling(float before) {
    const bool reverse = (play_flags & k_sb_reverse) != 0;
    if (reverse) {
        if (time > 0.0f || before > 0.0f) {
            return false;
        }
    } else {
        const float length = AnimLength(anim);
        if (g_time.step * speed < 0.0f || time < length || before < length) {
            return false;
        }
    }
    if (play_flags & k_sb_queued) {
        const u32 a = queued_anim;
        const u32 f = queued_flags;
        play_flags &= ~k_sb_queued;
        queued_anim = queued_flags = 0;
        if (Play(a, f) < 0) {
            play_flags |= k_sb_ended;  // a queued request that fails holds the frame
        }
    } else if (play_flags & k_sb_stop_at_end) {
        play_flags = 0;
        return true;
    } else {
        play_flags |= reverse ? k_sb_stop_at_end : k_sb_ended;
    }
    return false;
}

u32 CSbLayer::Update(u32 frame_counter) {
    record_count = 0;
    m_frame_counter = frame_counter;
    if ((play_flags & k_sb_playing) && slot != nullptr) {
        time = std::clamp(time, 0.0f, k_sb_max_time);
        play_flags &= ~k_sb_ended;
        m_stack = sb::state_stack();
        CSbDrawState* stack = m_stack;
        stack[0] = transform;
        ApplyShift(stack[0]);
        if (transform.flags_word == 0 || (play_flags & k_sb_while_hidden)) {
            DrawChain(root, nullptr, 0);
            texture_override = 0xFFFF;
        }
        if (play_flags & k_sb_effect_alive) {
            effect::service& fx = effect::seam();
            const vmk::u32 texture = fx.ptc_alive(particle) ? fx.ptc_texture(particle) : 0;
            if (texture == 0) {
                // The effect this layer shows is gone: the layer stops with it.
                play_flags &= ~k_sb_effect_alive;
                KillParticle();
                play_flags = 0;
                return m_frame_counter;
            }
            if (play_flags & k_sb_effect_texture) {
                texture_override = static_cast<vmk::u16>(texture);
                play_flags &= ~k_sb_effect_texture;
            }
        }
        const float before = time;
        if (!(play_flags & k_sb_paused) && !g_time.frozen && (play_flags & k_sb_playing)) {
            const float step = g_time.step == 0.0f ? 1.0f : g_time.step;
            const float delta = step * speed * g_time.rate;
            if (play_flags & k_sb_reverse) {
                if (time > 0.0f) {
                    time = std::max(time - delta, 0.0f);
                }
            } else {
                time = std::min(time + delta, k_sb_max_time);
            }
        }
        if (play_flags & k_sb_playing) {
            EndHandling(before);
        }
        // What this update drew is shown, also when the end just stopped it.
        if ((display & 3) == 0 && (slot->flags & k_sb_slot_no_submit) == 0 &&
            kind != k_sb_kind_manual) {
            Submit();
        }
    }
    return m_frame_counter;
}

// The effect id of a cast name: the number after its first three
// characters, plus (c0 x 676 + c1 x 26 + c2 - 45 727) x 10 000 of their codes.
vmk::s32 sb_particle_id(const char* name, std::size_t size) {
    const std::size_t n = strnlen(name, size);
    if (n < 3) {
        return -1;
    }
    const auto code = [&](std::size_t i) {
        return static_cast<s32>(static_cast<unsigned char>(name[i]));
    };
    s32 number = 0;
    for (std::size_t i = 3; i < n && name[i] >= '0' && name[i] <= '9' && number < 100000000; ++i) {
        number = number * 10 + (name[i] - '0');
    }
    return number + (code(0) * 676 + code(1) * 26 + code(2) - 45727) * 10000;
}

void CSbLayer::StartParticle(const char* name, u32 size, u32 param) {
    if (size == 0 || param == 0 || name[0] == '\0') {
        return;
    }
    effect::service& fx = effect::seam();
    if (particle != effect::service::k_no_particle && fx.ptc_alive(particle)) {
        KillParticle();
    }
    particle = fx.ptc_play_2d(sb_particle_id(name, sizeof(SbbPlainCast::name)), size, param);
    if (particle != effect::service::k_no_particle && fx.ptc_alive(particle)) {
        texture_override = 0;
        play_flags |= k_sb_effect_alive | k_sb_effect_texture;
    }
}

void CSbLayer::RunEvent(CSbCast& cast) {
    const auto& rec = reinterpret_cast<const SbbPlainCast&>(*cast.record);
    if (rec.event_hold != 0) {
        return;
    }
    const u32 kind = rec.event_kind;
    const u32 a = rec.event_a;
    const u32 b = rec.event_b;
    CSbGroup* target = nullptr;
    if (kind > 100 && kind < 10000) {
        const auto* name = reinterpret_cast<const char*>(sbb_extra(rec.head));
        const s32 found = name != nullptr && name[0] != '\0' ? sb_find_slot(name) : -1;
        if (found >= 0 && a < k_sbb_max_groups) {
            target = sb_slot(static_cast<u32>(found))->groups[a];
        }
    }
    const auto each = [target](auto&& fn) {
        if (target == nullptr) {
            return;
        }
        for (std::size_t i = 0; i < target->layers.size(); ++i) {
            fn(*static_cast<CSbLayer*>(target->layers[i]));
        }
    };
    const u32 own = k_sb_req_index | (play_flags & k_sb_requested);
    switch (kind) {
        case 1:
            Play(a, own);
            break;
        case 2:
            QueueNext(a, own);
            break;
        case 101:
            Stop();
            each([b](CSbLayer& l) { l.Play(b, k_sb_req_index); });
            break;
        case 102:
            Stop();
            each([b](CSbLayer& l) { l.QueueNext(b, k_sb_req_index); });
            break;
        case 201:
            each([b](CSbLayer& l) { l.Play(b, k_sb_req_index); });
            break;
        case 202:
            each([b](CSbLayer& l) { l.QueueNext(b, k_sb_req_index); });
            break;
        case 1001:
            Stop();
            break;
        case 1002:
            play_flags |= k_sb_paused;
            break;
        case 1101:
            Stop();
            each([](CSbLayer& l) { l.Stop(); });
            break;
        case 1102:
            Stop();
            each([](CSbLayer& l) { l.play_flags |= k_sb_paused; });
            break;
        case 1201:
            each([](CSbLayer& l) { l.Stop(); });
            break;
        case 1202:
            each([](CSbLayer& l) { l.play_flags |= k_sb_paused; });
            break;
        case 10001:
            StartParticle(rec.name, a, b);
            break;
        case 11001:
            if (particle != effect::service::k_no_particle && effect::seam().ptc_alive(particle)) {
                KillParticle();
                texture_override = 0;
            }
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------- cast nodes

CSbCastNode::~CSbCastNode() { delete m_layer; }

void CSbCastNode::Init(CSbSlot* slot, CSbGroup* group, u32 k, u32 flags) {
    m_slot = slot;
    m_group = group;
    m_class = k;
    m_layer = CSbLayer::Create(slot, group, k);
    if (m_layer == nullptr) {
        return;
    }
    m_layer->Play(0, k_sb_req_index);
    if (flags == 0) {
        PauseAndHide();
    }
}

CSbCastNode* CSbCastNode::Clone() const {
    auto* node = new CSbCastNode();
    node->Init(m_slot, m_group, m_class, 0);
    return node;
}

vmk::s32 CSbCastNode::Play(u32 a, u32 f) {
    return m_layer != nullptr ? m_layer->Play(a, f | m_added_flags) : 0;
}
vmk::s32 CSbCastNode::QueueNext(u32 a, u32 f) {
    return m_layer != nullptr ? m_layer->QueueNext(a, f | m_added_flags) : 0;
}
vmk::s32 CSbCastNode::PlayReverse(u32 i) {
    return m_layer != nullptr ? m_layer->PlayReverse(i) : 0;
}
void CSbCastNode::Stop() {
    if (m_layer != nullptr) {
        m_layer->play_flags = 0;
    }
}
void CSbCastNode::Pause() {
    if (m_layer != nullptr) {
        m_layer->play_flags |= k_sb_paused;
    }
}
void CSbCastNode::Unpause() {
    if (m_layer != nullptr) {
        m_layer->play_flags &= ~k_sb_paused;
    }
}
void CSbCastNode::Resume(bool stop_at_end) {
    Unpause();
    if (m_layer != nullptr && stop_at_end) {
        m_layer->play_flags |= k_sb_stop_at_end;
    }
}
void CSbCastNode::PauseAndHide() {
    Pause();
    Hide();
}
void CSbCastNode::ResumeAndShow(bool stop_at_end) {
    Resume(stop_at_end);
    Show();
}
void CSbCastNode::Restart(bool keep_anim) {
    if (m_layer == nullptr) {
        return;
    }
    Stop();
    m_layer->play_flags |= k_sb_playing;
    m_layer->time = 0.0f;
    m_layer->Play(keep_anim ? m_layer->anim : 0, k_sb_req_index);
    Show();
}
bool CSbCastNode::IsPlaying() const { return (GetPlayFlags() & k_sb_playing) != 0; }
bool CSbCastNode::IsPaused() const { return (GetPlayFlags() & k_sb_paused) != 0; }
bool CSbCastNode::IsStopAtEnd() const { return (GetPlayFlags() & k_sb_stop_at_end) != 0; }
bool CSbCastNode::IsEndedOrLooping() const {
    if (m_layer == nullptr) {
        return false;
    }
    const u32 f = m_layer->play_flags;
    const bool loops = (m_layer->root->tracks->tracks[k_sbb_track_x].flags & k_sbb_track_loop) != 0;
    return (f & (k_sb_wrap | k_sb_ended)) != 0 || loops;
}
bool CSbCastNode::IsPausedHidden() const { return IsPaused() && IsHidden(); }
bool CSbCastNode::IsPlayingVisible() const { return IsPlaying() && !IsHidden(); }
u32 CSbCastNode::GetPlayFlags() const { return m_layer != nullptr ? m_layer->play_flags : 0; }
vmk::s32 CSbCastNode::GetAnimIndex() const { return m_layer != nullptr ? m_layer->anim : 0; }
vmk::s32 CSbCastNode::GetAnimId() const {
    if (m_layer == nullptr || m_layer->anim >= m_layer->AnimCount()) {
        return -1;
    }
    return m_layer->klass->anim_ids[m_layer->anim];
}
vmk::s32 CSbCastNode::GetQueuedIndex() const {
    return m_layer != nullptr && (m_layer->play_flags & k_sb_queued)
               ? static_cast<s32>(m_layer->queued_anim)
               : -1;
}
vmk::s32 CSbCastNode::GetQueuedId() const {
    const s32 q = GetQueuedIndex();
    if (q < 0 || static_cast<u32>(q) >= m_layer->AnimCount()) {
        return -1;
    }
    return m_layer->klass->anim_ids[q];
}

void CSbCastNode::SetSpeed(float s) {
    if (m_layer != nullptr) {
        m_layer->speed = s;
    }
}
float CSbCastNode::GetSpeed() const {
    if (m_layer == nullptr) {
        return 0.0f;
    }
    const float step = sb::frame_time().step;
    return m_layer->speed * (step == 0.0f ? 1.0f : step);
}
void CSbCastNode::SetTime(float t) {
    if (m_layer != nullptr) {
        m_layer->time = t;
        m_layer->play_flags |= k_sb_playing;
    }
}
float CSbCastNode::GetTime() const { return m_layer != nullptr ? m_layer->time : 0.0f; }
float CSbCastNode::GetAnimLength(u32 i) const {
    return m_layer != nullptr ? m_layer->AnimLength(i) : 0.0f;
}
float CSbCastNode::GetAnimLengthById(u32 id) const {
    if (m_layer == nullptr) {
        return 0.0f;
    }
    const s32 i = m_layer->AnimIndexOf(id);
    return m_layer->AnimLength(i < 0 ? 32u : static_cast<u32>(i));
}

void CSbCastNode::SetLayerFlags(u32 f) {
    if (m_layer != nullptr) {
        m_layer->display |= static_cast<vmk::u16>(f);
    }
}
void CSbCastNode::ClearLayerFlags(u32 f) {
    if (m_layer != nullptr) {
        m_layer->display &= static_cast<vmk::u16>(~f);
    }
}
void CSbCastNode::Show() { SetHidden(0); }
void CSbCastNode::SetHidden(u32 h) {
    if (m_layer != nullptr) {
        m_layer->transform.flags_word = h;
        m_layer->display =
            static_cast<vmk::u16>(h != 0 ? (m_layer->display | 4) : (m_layer->display & ~4u));
    }
}
bool CSbCastNode::IsHidden() const { return m_layer != nullptr && m_layer->IsHidden(); }
void CSbCastNode::ResetTransform() {
    if (m_layer != nullptr) {
        m_layer->ResetTransform();
    }
}
void CSbCastNode::SetPosition(float x, float y, float z) {
    if (m_layer != nullptr) {
        float* t = m_layer->transform.matrix + 4 * 3;
        t[0] = x, t[1] = y, t[2] = z, t[3] = 1.0f;
    }
}
float CSbCastNode::GetPositionX() const {
    return m_layer != nullptr ? m_layer->transform.matrix[4 * 3 + 0] : 0.0f;
}
float CSbCastNode::GetPositionY() const {
    return m_layer != nullptr ? m_layer->transform.matrix[4 * 3 + 1] : 0.0f;
}
float CSbCastNode::GetPositionZ() const {
    return m_layer != nullptr ? m_layer->transform.matrix[4 * 3 + 2] : 0.0f;
}

namespace {
// Rotation of the axis rows a and b of m: a' = c a + s b, b' = c b - s a.
void turn_rows(float* m, u32 a, u32 b, s32 angle) {
    const float s = vmk::angle_sin(angle);
    const float c = vmk::angle_cos(angle);
    for (u32 i = 0; i < 4; ++i) {
        const float x = m[4 * a + i];
        const float y = m[4 * b + i];
        m[4 * a + i] = c * x + s * y;
        m[4 * b + i] = c * y - s * x;
    }
}
}  // namespace

void CSbCastNode::SetRotation(s32 ax, s32 ay, s32 az) {
    if (m_layer == nullptr) {
        return;
    }
    // The axes become the stored scale alone: the old rotation goes, the
    // scale is kept once (not multiplied into itself).
    CSbDrawState& t = m_layer->transform;
    for (u32 r = 0; r < 3; ++r) {
        for (u32 c = 0; c < 4; ++c) {
            t.matrix[4 * r + c] = r == c ? t.scale[r] : 0.0f;
            t.rotation[4 * r + c] = r == c ? 1.0f : 0.0f;
        }
    }
    if (ax == 0 && ay == 0 && az == 0) {
        t.rotated = 0;
        return;
    }
    for (float* m : {t.matrix, t.rotation}) {
        turn_rows(m, 0, 1, az);
        turn_rows(m, 2, 0, ay);
        turn_rows(m, 1, 2, ax);
    }
    t.rotated = 1;
}
void sb_set_scale(CSbDrawState& t, float x, float y, float z) {
    for (u32 c = 0; c < 3; ++c) {
        const float len = std::sqrt(t.matrix[c] * t.matrix[c] + t.matrix[4 + c] * t.matrix[4 + c] +
                                    t.matrix[8 + c] * t.matrix[8 + c]);
        if (len > 0.0f) {
            for (u32 r = 0; r < 3; ++r) {
                t.matrix[4 * r + c] /= len;
            }
        }
    }
    const float f[3] = {x, y, z};
    for (u32 r = 0; r < 3; ++r) {
        for (u32 c = 0; c < 4; ++c) {
            t.matrix[4 * r + c] *= f[r];
        }
        t.scale[r] = f[r];
    }
}

void CSbCastNode::SetScale(float x, float y, float z) {
    if (m_layer != nullptr) {
        sb_set_scale(m_layer->transform, x, y, z);
    }
}
void CSbCastNode::SetPivot(float x, float y) { m_pivot[0] = x, m_pivot[1] = y; }
void CSbCastNode::SetPivotScale(float ox, float oy, float sx, float sy) {
    m_offset[0] = ox, m_offset[1] = oy, m_scale[0] = sx, m_scale[1] = sy;
}
void CSbCastNode::ApplyPivot() {
    SetScale(m_scale[0], m_scale[1], 1.0f);
    SetPosition((1.0f - m_scale[0]) * m_pivot[0] + m_offset[0],
                (1.0f - m_scale[1]) * m_pivot[1] + m_offset[1], 0.0f);
}
void CSbCastNode::SetAlpha(float a) {
    if (m_layer != nullptr) {
        m_layer->transform.colour = (m_layer->transform.colour & 0x00FFFFFFu) | alpha_byte(a) << 24;
    }
}
void CSbCastNode::SetColor(u32 c) {
    if (m_layer != nullptr) {
        m_layer->transform.colour = c;
    }
}
void CSbCastNode::SetFadeAlpha(float a) {
    if (m_layer != nullptr) {
        m_layer->tint = (m_layer->tint & 0x00FFFFFFu) | alpha_byte(a) << 24;
    }
}
void CSbCastNode::SetFadeColor(u32 c) {
    if (m_layer != nullptr) {
        m_layer->tint = c;
    }
}
u32 CSbCastNode::GetColor() const { return m_layer != nullptr ? m_layer->transform.colour : 0; }
void CSbCastNode::SetTransform(const CSbDrawState& state) {
    if (m_layer != nullptr) {
        m_layer->transform = state;
    }
}

void CSbCastNode::Evaluate() {
    if (m_layer != nullptr) {
        m_layer->Evaluate();
    }
}
void CSbCastNode::Draw() {
    if (m_layer != nullptr) {
        sb_draw_counter() = m_layer->Update(sb_draw_counter());
    }
}
void CSbCastNode::SetAttached(bool on) { SetKind(on ? k_sb_kind_attached : k_sb_kind_ordinary); }
void CSbCastNode::SetManual(bool on) { SetKind(on ? k_sb_kind_manual : k_sb_kind_ordinary); }
void CSbCastNode::SetKind(vmk::u8 k) {
    if (m_layer != nullptr) {
        m_layer->kind = k;
    }
}
void CSbCastNode::SetTexture(u32 h) {
    if (m_layer != nullptr) {
        m_layer->texture_override = static_cast<vmk::u16>(h);
    }
}
vmk::s32 CSbCastNode::GetTextureCell(float* rect, u32 key) const {
    return m_slot != nullptr && m_layer != nullptr ? m_slot->GetCell(rect, key) : 0;
}
void CSbCastNode::SetSortKey(s32 k) {
    if (m_layer != nullptr) {
        m_layer->sort_key = k;
    }
}
vmk::s32 CSbCastNode::GetSortKey() const { return m_layer != nullptr ? m_layer->sort_key : 0; }
void CSbCastNode::SetPriority(u32 p) {
    if (m_layer != nullptr) {
        m_layer->base_priority = static_cast<vmk::u16>(p);
    }
}
u32 CSbCastNode::GetPriority() const { return m_layer != nullptr ? m_layer->base_priority : 0; }
void CSbCastNode::SetUserFlag(bool on) {
    if (m_layer != nullptr) {
        m_layer->user = static_cast<vmk::u16>((m_layer->user & ~1u) | (on ? 1u : 0u));
    }
}
bool CSbCastNode::GetUserFlag() const { return m_layer != nullptr && (m_layer->user & 1) != 0; }

// ---- casts ----

CSbCast* CSbCastNode::FindCast(u32 a) const {
    return m_layer != nullptr ? sb_find_cast(m_layer->root, a) : nullptr;
}

namespace {
void set_bit(CSbCast* c, u32 bit, bool on) {
    if (c != nullptr) {
        c->flags = on ? (c->flags | bit) : (c->flags & ~bit);
    }
}
}  // namespace

void CSbCastNode::SetCastFlags(u32 a, u32 f) { set_bit(FindCast(a), f, true); }
void CSbCastNode::ClearCastFlags(u32 a, u32 f) { set_bit(FindCast(a), f, false); }
void CSbCastNode::SetCastStretch(u32 a, vmk::u8 m) {
    if (CSbCast* c = FindCast(a)) {
        c->stretch = m;
    }
}
void CSbCastNode::SetCastFrozen(u32 a, bool on) { set_bit(FindCast(a), k_sb_cast_frozen, on); }
void CSbCastNode::FreezeCastAt(u32 a, float t) {
    if (CSbCast* c = FindCast(a)) {
        c->flags |= k_sb_cast_frozen;
        c->frozen_time = t;
    }
}
float CSbCastNode::GetCastTime(u32 a) const {
    const CSbCast* c = FindCast(a);
    return c != nullptr ? c->frozen_time : 0.0f;
}
void CSbCastNode::FreezeCastAtRatio(u32 a, float r) {
    if (CSbCast* c = FindCast(a)) {
        FreezeCastAt(a, r * c->tracks->tracks[k_sbb_track_x].length);
    }
}
float CSbCastNode::GetCastTimeRatio(u32 a) const {
    const CSbCast* c = FindCast(a);
    return c != nullptr ? c->frozen_time * c->tracks->tracks[k_sbb_track_x].inv_length : 0.0f;
}
void CSbCastNode::SetCastTime(u32 a, float t) {
    if (t >= 0.0f) {
        FreezeCastAt(a, t);
    } else if (CSbCast* c = FindCast(a)) {
        c->flags &= ~k_sb_cast_frozen;
        c->frozen_time = 0.0f;
    }
}
void CSbCastNode::SetCastPatternFrame(u32 a, s32 f) {
    if (CSbCast* c = FindCast(a)) {
        c->pattern_frame = f;
    }
}
void CSbCastNode::SetCastHidden(u32 a, bool on) { set_bit(FindCast(a), k_sb_cast_hidden, on); }
bool CSbCastNode::IsCastHidden(u32 a) const {
    const CSbCast* c = FindCast(a);
    return c != nullptr && (c->flags & k_sb_cast_hidden) != 0;
}
void CSbCastNode::SetCastForceDraw(u32 a, bool on) {
    set_bit(FindCast(a), k_sb_cast_force_draw, on);
}
namespace {
s32 anchor_of(float half, float pivot) { return half > pivot ? 0 : half < pivot ? 2 : 1; }
}  // namespace
vmk::s32 CSbCastNode::GetCastAnchorH(u32 a) const {
    const CSbCast* c = FindCast(a);
    return c != nullptr ? anchor_of(c->record->design_w * 0.5f, c->record->pivot_x) : 1;
}
vmk::s32 CSbCastNode::GetCastAnchorV(u32 a) const {
    const CSbCast* c = FindCast(a);
    return c != nullptr ? anchor_of(c->record->design_h * 0.5f, c->record->pivot_y) : 1;
}
void CSbCastNode::BindCastSize(u32 a, float* out, bool once) {
    if (CSbCast* c = FindCast(a)) {
        c->bind_size = out;
        c->bind_flags =
            once ? (c->bind_flags | k_sb_bind_size_once) : (c->bind_flags & ~k_sb_bind_size_once);
    }
}
void CSbCastNode::BindCastText(u32 a, SbTextStyle* out, bool once) {
    CSbCast* c = FindCast(a);
    if (c != nullptr && (c->record->flags & k_sbb_cast_extra)) {
        c->bind_text = out;
        c->bind_flags =
            once ? (c->bind_flags | k_sb_bind_text_once) : (c->bind_flags & ~k_sb_bind_text_once);
    }
}
void CSbCastNode::SetCastOffset(u32 a, float x, float y, float z) {
    if (CSbCast* c = FindCast(a)) {
        c->flags |= k_sb_cast_pos_offset;
        c->offset[0] = x, c->offset[1] = y, c->offset[2] = z;
    }
}
void CSbCastNode::SetCastRotation3(u32 a, s32 x, s32 y, s32 z) {
    if (CSbCast* c = FindCast(a)) {
        c->flags |= k_sb_cast_rot_offset;
        c->rot_offset[0] = x, c->rot_offset[1] = y, c->rot_offset[2] = z;
    }
}
void CSbCastNode::SetCastRotation(u32 a, s32 r) { SetCastRotation3(a, 0, 0, r); }
void CSbCastNode::SetCastAlpha(u32 a, vmk::u8 b) {
    if (CSbCast* c = FindCast(a)) {
        c->flags |= k_sb_cast_colour_mul;
        c->colour_mul = (c->colour_mul & 0x00FFFFFFu) | u32{b} << 24;
    }
}
void CSbCastNode::SetCastScale(u32 a, float x, float y, float z) {
    if (CSbCast* c = FindCast(a)) {
        c->flags |= k_sb_cast_scale_factor;
        c->scale_factor[0] = x, c->scale_factor[1] = y, c->scale_factor[2] = z;
    }
}
void CSbCastNode::SetCastTexture(u32 a, u32 h) {
    if (CSbCast* c = FindCast(a)) {
        c->texture = h;
    }
}
CSbCast* CSbCastNode::GetCastTexture(u32 a, u32* out) const {
    CSbCast* c = FindCast(a);
    if (c != nullptr && out != nullptr) {
        *out = c->texture;
    }
    return c;
}
void CSbCastNode::GetCastPosition(u32 a, float* out, bool once) {
    if (CSbCast* c = FindCast(a)) {
        c->bind_position = out;
        c->bind_flags = (c->bind_flags & ~(k_sb_bind_full_state | k_sb_bind_position_once)) |
                        (once ? k_sb_bind_position_once : 0);
        m_layer->Evaluate();
    }
}
void CSbCastNode::GetCastSize(u32 a, float* out, bool once) {
    if (FindCast(a) != nullptr) {
        BindCastSize(a, out, once);
        m_layer->Evaluate();
    }
}
void CSbCastNode::FullStateBinding(u32 a, CSbDrawState* out, bool /*once*/) {
    CSbCast* c = FindCast(a);
    if (c == nullptr) {
        return;
    }
    // The full-state binding lasts one evaluation; the caller's own position
    // binding stays as it was.
    void* previous = c->bind_position;
    const u32 previous_flags = c->bind_flags;
    c->bind_position = out;
    c->bind_flags |= k_sb_bind_full_state | k_sb_bind_position_once;
    m_layer->Evaluate();
    c->bind_position = previous;
    c->bind_flags = previous_flags;
}
void CSbCastNode::GetCastColor(u32 a, u32* out, bool once) {
    CSbDrawState s;
    s.SetIdentity();
    if (FindCast(a) != nullptr) {
        FullStateBinding(a, &s, once);
        *out = s.colour;
    }
}
void CSbCastNode::GetCastColorSwapped(u32 a, u32* out, bool once) {
    u32 c = 0;
    if (FindCast(a) != nullptr) {
        GetCastColor(a, &c, once);
        *out = __builtin_bswap32(c);
    }
}
void CSbCastNode::GetCastScale(u32 a, float* out, bool once) {
    CSbDrawState s;
    s.SetIdentity();
    if (FindCast(a) != nullptr) {
        FullStateBinding(a, &s, once);
        out[0] = s.scale[0];
        out[1] = s.scale[1];
    }
}
void CSbCastNode::SetCastColor(u32 a, u32 c) {
    if (CSbCast* cast = FindCast(a)) {
        cast->flags |= k_sb_cast_colour_mul;
        cast->colour_mul = c;
    }
}
void CSbCastNode::ClearCastColor(u32 a) {
    if (CSbCast* c = FindCast(a)) {
        c->flags &= ~k_sb_cast_colour_mul;
        c->colour_mul = 0xFFFFFFFFu;
    }
}

bool CSbCastNode::GetTextCursor(u32 a, SbTextSetup* out, bool font_set_4) {
    CSbCast* c = FindCast(a);
    if (c == nullptr || out == nullptr || (c->record->flags & k_sbb_cast_extra) == 0) {
        return false;
    }
    float pos[2] = {0, 0};
    SbTextStyle style;
    void* previous = c->bind_position;
    const u32 previous_flags = c->bind_flags;
    c->bind_position = pos;
    c->bind_flags &= ~k_sb_bind_full_state;
    BindCastText(a, &style, true);
    m_layer->Evaluate();
    c->bind_position = previous;  // the caller's own bindings stay
    c->bind_flags = previous_flags;
    c->bind_text = nullptr;
    SbTextSetup t;
    t.x = static_cast<s32>(pos[0]);
    t.y = static_cast<s32>(pos[1]);
    t.colour = ui::seam().palette_color(style.palette);
    if (style.size != 0 && !m_layer->IsHidden()) {
        t.alpha = style.alpha * (t.colour >> 24) / 255;  // truncated
    }
    t.size = style.size;
    t.half_size = style.size / 2;
    t.pitch = font_set_4 ? style.size * 20 / 32 : style.size;
    t.spacing = style.spacing != 0 ? style.spacing : 34;
    t.edge_mode = style.edge_mode;
    t.layout = style.layout;
    *out = t;
    return true;
}
