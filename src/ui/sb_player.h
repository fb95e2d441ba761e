// The scene player's playing objects: layers (one playing class instance
// each, on the slots' layer list and in their slot's group, sb_slots.h) and
// the cast-node handles that game code works through.
//
// - A layer plays one class of a bound scene image: animation index, time
//   (frames of the file's key times), speed, play flags, the layer transform
//   and the cast tree built from the class (sb_cast.h). Time advances by
//   step x speed x rate in each update (sb::frame_time(), which the frame's
//   driver keeps current: the action manager's step, 60 / frame rate, and
//   whether 2D time is held); it is clamped to [0, 5 184 000] frames.
// - Forward play ends one update after the time passed the animation's
//   length: the queued animation plays, or the layer stops (stop at end), or
//   it holds its last frame with the ended bit. Reversed play (bit 0x4000)
//   runs down to 0 and ends the same way one update after reaching 0: the
//   queued animation plays, or the layer stops (stop at end), or the
//   stop-at-end bit is set so that the next update stops it.
// - Every layer is on the player's layer list (sb_layer_link, sb_slots.h)
//   and on its group's list from creation until its slot is unbound or the
//   layer is deleted; unbinding takes the slot's layers off both, and the
//   layers stay their cast nodes' to delete.
// - The draw-record buffer holds the class's draw capacity, at most
//   k_sb_max_draw_records; records past it are dropped.
// - A cast event may start a particle effect drawn into a texture (through
//   the effects' seam); the layer shows that texture while the effect lives,
//   stops when it dies, and kills it when the layer is deleted.
// - A cast node without a layer ignores every operation and answers 0 or
//   null; cast operations on an id no cast has do nothing.
// - Main thread only.
#pragma once

#include <cstddef>

#include "engine/core/types.h"
#include "src/ui/sb_cast.h"

inline constexpr vmk::s32 k_sb_fail = static_cast<vmk::s32>(0x80004005u);
inline constexpr vmk::u32 k_sb_max_draw_records = 4096;

// Play flags of a layer.
inline constexpr vmk::u32 k_sb_playing = 0x0001;
inline constexpr vmk::u32 k_sb_paused = 0x0002;
inline constexpr vmk::u32 k_sb_stop_at_end = 0x0004;
inline constexpr vmk::u32 k_sb_queued = 0x0008;
inline constexpr vmk::u32 k_sb_ended = 0x0010;
inline constexpr vmk::u32 k_sb_override_all = 0x0020;
inline constexpr vmk::u32 k_sb_requested = 0x0040;
inline constexpr vmk::u32 k_sb_effect_alive = 0x0080;
inline constexpr vmk::u32 k_sb_effect_texture = 0x0100;
inline constexpr vmk::u32 k_sb_wrap = 0x0200;
inline constexpr vmk::u32 k_sb_while_hidden = 0x0400;
inline constexpr vmk::u32 k_sb_reverse = 0x4000;

// Request flags of a play request.
inline constexpr vmk::u32 k_sb_req_keep_time = 0x0001;
inline constexpr vmk::u32 k_sb_req_paused = 0x0002;
inline constexpr vmk::u32 k_sb_req_index = 0x0004;
inline constexpr vmk::u32 k_sb_req_keep_speed = 0x0008;
inline constexpr vmk::u32 k_sb_req_stop_at_end = 0x0010;
inline constexpr vmk::u32 k_sb_req_reset = 0x0020;
inline constexpr vmk::u32 k_sb_req_override_all = 0x0040;
inline constexpr vmk::u32 k_sb_req_wrap = 0x0100;
inline constexpr vmk::u32 k_sb_req_while_hidden = 0x0200;
inline constexpr vmk::u32 k_sb_req_reverse = 0x4000;

// Layer kinds.
inline constexpr vmk::u8 k_sb_kind_ordinary = 0;
inline constexpr vmk::u8 k_sb_kind_attached = 2;
inline constexpr vmk::u8 k_sb_kind_manual = 3;

// The clock of the layer updates: the action manager's time step (1 when
// 0), the frame loop's rate factor (60 / frame rate) and whether 2D time is
// frozen (state 14 or a held system event). 1, 1, not frozen until set.
struct SbFrameTime {
    float step = 1.0f;
    float rate = 1.0f;
    bool frozen = false;
};

class CSbLayer : public SbLayerBase {
public:
    // A layer for class `class_index` of `group`, playing from `slot`, put on
    // the layer list and the group's list; its tree is built from the cast
    // pool. Null when not even the root cast can be taken.
    static CSbLayer* Create(CSbSlot* slot, CSbGroup* group, vmk::u32 class_index);
    ~CSbLayer() override;
    CSbLayer(const CSbLayer&) = delete;
    CSbLayer& operator=(const CSbLayer&) = delete;

    // 1 when `a` was already current, 0 when it changed, k_sb_fail when out
    // of range (or an id not in the class's id table).
    vmk::s32 Play(vmk::u32 a, vmk::u32 flags);
    vmk::s32 PlayReverse(vmk::u32 index);
    vmk::s32 QueueNext(vmk::u32 a, vmk::u32 flags);
    void Stop() { play_flags = 0; }

    // The layer update: draws the tree at the current time, advances the
    // time, handles the end and submits the records. Answers the counter.
    vmk::u32 Update(vmk::u32 counter);
    // Evaluates the tree (update pass) without drawing: writes the bindings.
    void Evaluate();
    // Sends the queued records to the 2D sprite batch.
    void Submit();

    bool IsHidden() const override { return transform.flags_word != 0 || (display & 4) != 0; }
    vmk::u32 FrameUpdate(vmk::u32 counter) override { return Update(counter); }
    void AttachBegin(float sx, float sy) override;
    void AttachEnd() override;

    float AnimLength(vmk::u32 index) const;
    vmk::s32 AnimIndexOf(vmk::u32 id) const;  // -1 when no animation has it
    vmk::u32 AnimCount() const { return klass->anim_count; }
    void ResetTransform();
    bool Listed() const { return list_prev != nullptr || sb_layer_head() == this; }

    CSbSlot* slot = nullptr;
    vmk::u32 class_index = 0;
    CSbDrawState transform{};
    CSbDrawState saved_transform{};  // while the attached pass scales it
    const SbbClass* klass = nullptr;
    vmk::u16 anim = 0;
    vmk::u16 user = 0;
    vmk::u16 display = 0;
    vmk::u16 texture_override = 0xFFFF;
    CSbGroup* group = nullptr;
    CSbCast* root = nullptr;
    float time = 0.0f;
    float speed = 1.0f;
    vmk::u32 queued_anim = 0;
    vmk::u32 queued_flags = 0;
    vmk::u16 base_priority = 0xC000;
    vmk::u32 tint = 0xFFFFFFFFu;
    SbDrawRecord* records = nullptr;
    vmk::u32 record_capacity = 0;
    vmk::u32 record_count = 0;
    vmk::u32 counter = 0;
    vmk::u32 particle = 0xFFFFFFFFu;  // effect started by a cast event, none when all ones

private:
    CSbLayer() = default;
    void KillParticle();
    void StartParticle(const char* name, vmk::u32 size, vmk::u32 param);

    // While an update or evaluation runs: the state stack and the frame's
    // draw counter (handed in and answered by Update).
    CSbDrawState* m_stack = nullptr;
    vmk::u32 m_frame_counter = 0;

    void SelectAnim(vmk::u32 index);
    void DrawChain(CSbCast* first, CSbCast* parent, vmk::u32 depth);
    void EvaluateChain(CSbCast* first, vmk::u32 depth);
    void DrawSprite(const CSbCast& cast, const CSbDrawState& state, float w, float h,
                    const vmk::u32* corner, vmk::s32 texture, const float* rect);
    void SubmitRecord(const SbDrawRecord& record, bool at_once) const;
    void DrawNine(CSbCast& cast, const CSbDrawState& state);
    SbDrawRecord* NextRecord();  // null when the buffer is full
    void Commit(SbDrawRecord& record);
    void RunEvent(CSbCast& cast);
    void ApplyShift(CSbDrawState& state) const;
    bool EndHandling(float before);
};

// The layer transform's axes divided by their column lengths and multiplied
// by (x, y, z) (rotation kept); the scale stored.
void sb_set_scale(CSbDrawState& state, float x, float y, float z);

// The effect id a cast event names with its cast name (at most `size`
// bytes): the number after the first three characters, plus
// (c0 x 676 + c1 x 26 + c2 - 45 727) x 10 000 of their character codes;
// -1 for a name shorter than three characters.
vmk::s32 sb_particle_id(const char* name, std::size_t size);

namespace sb {
SbFrameTime& frame_time();
}  // namespace sb

// How the font is to be set up to print the text of a text cast at its
// place (the caller applies it to the font and prints).
struct SbTextSetup {
    vmk::s32 x = 0;  // text origin, truncated to whole pixels
    vmk::s32 y = 0;
    vmk::u32 colour = 0xFFFFFFFFu;  // the UI palette colour of the style
    vmk::u32 alpha = 0;             // 0-255; 0 when the size is 0 or the layer is hidden
    vmk::u32 size = 0;              // glyph size; half size = size / 2
    vmk::u32 half_size = 0;
    vmk::u32 pitch = 0;    // the size, or size x 20 / 32 for font set 4
    vmk::u32 spacing = 0;  // line spacing, 34 when the style gives 0
    vmk::u32 edge_mode = 0;
    vmk::s32 layout = -1;  // layout flags
};

// The handle of one class instance of an opened scene.
class CSbCastNode {
public:
    CSbCastNode() = default;
    virtual ~CSbCastNode();
    CSbCastNode(const CSbCastNode&) = delete;
    CSbCastNode& operator=(const CSbCastNode&) = delete;

    // Takes group `group` of the slot, asks it for a layer for class `k` and
    // plays animation 0 (request flags 4); with flags 0 the layer then
    // pauses and hides.
    void Init(CSbSlot* slot, CSbGroup* group, vmk::u32 k, vmk::u32 flags);
    CSbCastNode* Clone() const;
    CSbLayer* Layer() const { return m_layer; }

    // play
    void AddPlayFlags(vmk::u32 f) { m_added_flags |= f; }
    vmk::s32 Play(vmk::u32 a, vmk::u32 f);
    vmk::s32 QueueNext(vmk::u32 a, vmk::u32 f);
    vmk::s32 PlayReverse(vmk::u32 i);
    void Stop();
    void Pause();
    void Unpause();
    void Resume(bool stop_at_end);
    void PauseAndHide();
    void ResumeAndShow(bool stop_at_end);
    void Restart(bool keep_anim);
    bool IsPlaying() const;
    bool IsPaused() const;
    bool IsStopAtEnd() const;
    bool IsEndedOrLooping() const;
    bool IsPausedHidden() const;
    bool IsPlayingVisible() const;
    vmk::u32 GetPlayFlags() const;
    vmk::s32 GetAnimIndex() const;
    vmk::s32 GetAnimId() const;
    vmk::s32 GetQueuedIndex() const;
    vmk::s32 GetQueuedId() const;

    // time
    void SetSpeed(float s);
    float GetSpeed() const;
    void SetTime(float t);
    float GetTime() const;
    float GetAnimLength(vmk::u32 i) const;
    float GetAnimLengthById(vmk::u32 id) const;

    // display and layer transform
    void SetLayerFlags(vmk::u32 f);
    void ClearLayerFlags(vmk::u32 f);
    void Show();
    void Hide() { SetHidden(1); }
    void SetHidden(vmk::u32 h);
    bool IsHidden() const;
    void ResetTransform();
    void SetPosition(float x, float y, float z);
    float GetPositionX() const;
    float GetPositionY() const;
    float GetPositionZ() const;
    void SetRotation(vmk::s32 ax, vmk::s32 ay, vmk::s32 az);
    void SetRotationZ(vmk::s32 a) { SetRotation(0, 0, a); }
    void SetScale(float x, float y, float z);
    void SetPivot(float x, float y);
    void SetPivotScale(float ox, float oy, float sx, float sy);
    void ApplyPivot();
    void SetAlpha(float a);
    void SetColor(vmk::u32 c);
    void SetFadeAlpha(float a);
    void SetFadeColor(vmk::u32 c);
    vmk::u32 GetColor() const;
    void SetTransform(const CSbDrawState& state);

    // drawing and order
    void Evaluate();
    void Draw();
    void SetAttached(bool on);
    void SetManual(bool on);
    void SetKind(vmk::u8 k);
    void SetTexture(vmk::u32 h);
    vmk::s32 GetTextureCell(float* rect, vmk::u32 key) const;
    void SetSortKey(vmk::s32 k);
    vmk::s32 GetSortKey() const;
    void SetPriority(vmk::u32 p);
    vmk::u32 GetPriority() const;
    void SetUserFlag(bool on);
    bool GetUserFlag() const;

    // casts
    void SetCastFlags(vmk::u32 a, vmk::u32 f);
    void ClearCastFlags(vmk::u32 a, vmk::u32 f);
    void SetCastStretch(vmk::u32 a, vmk::u8 m);
    void SetCastFrozen(vmk::u32 a, bool on);
    void FreezeCastAt(vmk::u32 a, float t);
    float GetCastTime(vmk::u32 a) const;
    void FreezeCastAtRatio(vmk::u32 a, float r);
    float GetCastTimeRatio(vmk::u32 a) const;
    void SetCastTime(vmk::u32 a, float t);
    void SetCastPatternFrame(vmk::u32 a, vmk::s32 f);
    void SetCastHidden(vmk::u32 a, bool on);
    bool IsCastHidden(vmk::u32 a) const;
    void SetCastForceDraw(vmk::u32 a, bool on);
    vmk::s32 GetCastAnchorH(vmk::u32 a) const;
    vmk::s32 GetCastAnchorV(vmk::u32 a) const;
    void BindCastSize(vmk::u32 a, float* out, bool once);
    void BindCastText(vmk::u32 a, SbTextStyle* out, bool once);
    void SetCastOffset(vmk::u32 a, float x, float y, float z);
    void SetCastRotation3(vmk::u32 a, vmk::s32 x, vmk::s32 y, vmk::s32 z);
    void SetCastRotation(vmk::u32 a, vmk::s32 r);
    void SetCastAlpha(vmk::u32 a, vmk::u8 b);
    void SetCastScale(vmk::u32 a, float x, float y, float z);
    void SetCastTexture(vmk::u32 a, vmk::u32 h);
    CSbCast* GetCastTexture(vmk::u32 a, vmk::u32* out) const;
    void GetCastPosition(vmk::u32 a, float* out, bool once);
    void GetCastSize(vmk::u32 a, float* out, bool once);
    void GetCastColor(vmk::u32 a, vmk::u32* out, bool once);
    void GetCastColorSwapped(vmk::u32 a, vmk::u32* out, bool once);
    void GetCastScale(vmk::u32 a, float* out, bool once);
    void SetCastColor(vmk::u32 a, vmk::u32 c);
    void ClearCastColor(vmk::u32 a);
    CSbCast* FindCast(vmk::u32 a) const;
    // The font set-up for text cast a (evaluated now, update pass); false
    // when there is no such text cast. `font_set_4`: the font's active set
    // is 4 (narrower pitch).
    bool GetTextCursor(vmk::u32 a, SbTextSetup* out, bool font_set_4 = false);

private:
    void FullStateBinding(vmk::u32 a, CSbDrawState* out, bool once);

    CSbSlot* m_slot = nullptr;
    CSbGroup* m_group = nullptr;
    CSbLayer* m_layer = nullptr;
    vmk::u32 m_class = 0;
    float m_pivot[2] = {0, 0};
    float m_offset[2] = {0, 0};
    float m_scale[2] = {1, 1};
    vmk::u32 m_added_flags = 0;
};
