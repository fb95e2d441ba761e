// Marker and spawn-point entities that placement data puts into a stage: a
// point carrying a particle effect, the point where a beaten encounter
// opponent is left standing, the finishing-move markers (arrow, group, line,
// range) and the boxes around encounter areas.
//
// Oriented boxes: centre (w: length of the half extents), half extents, and
// the rotation (0, s, 0, c) of half the yaw, s and c its sine and cosine, so
// that the box turns by the yaw about y.
//
// Main thread only.
#pragma once

#include "engine/core/tracked_ref.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/entity/entity.h"

struct COrientedBox {
    vmk::vec4 centre{};
    vmk::vec4 half{};
    vmk::vec4 rotation{0.0f, 0.0f, 0.0f, 1.0f};
    vmk::s32 angle = 0;  // the full turn the rotation stands for (16-bit units)

    // `half_yaw` is half the turn, in 16-bit units.
    void Set(const vmk::vec4& centre, const vmk::vec4& half, vmk::s32 half_yaw);
    // A vector turned by the box rotation.
    vmk::vec4 Rotate(const vmk::vec4& v) const;
};

class CEffectEntity : public CEntity {
public:
    CEffectEntity();
    ~CEffectEntity() override;
    // Kills the current particle, places the entity and starts `effect` at
    // position + offset turned by the yaw; answers the new handle.
    vmk::u32 Play(vmk::s32 effect, const vmk::vec4& position, vmk::s32 yaw,
                  const vmk::vec4& offset);
    vmk::u32 Stop();
    void SetVisible(bool visible) override;
    vmk::u32 particle() const { return particle_; }

private:
    vmk::u32 particle_;
};

class CEncountLoserPos : public CEntity {
public:
    // The pedestrian manager as this point needs it.
    class Pedestrians {
    public:
        virtual ~Pedestrians() = default;
        virtual CEntity* spawn(const vmk::vec4& /*at*/, vmk::s32 /*argument*/) { return nullptr; }
        virtual void give_back(CEntity* /*pedestrian*/) {}
    };
    static void SetPedestrians(Pedestrians* p);  // null: none

    CEncountLoserPos();
    void Spawn(vmk::s32 argument);
    void Release();
    vmk::u32 spawned_id() const { return spawned_id_; }

    vmk::s32 kind = 0;

private:
    vmk::u32 spawned_id_ = 0;
};

class CQOrmArrow : public CEntity {
public:
    CQOrmArrow();
    ~CQOrmArrow() override { target.Set(nullptr); }
    vmk::TrackedRef target;
    void* extra = nullptr;
};

class CQormGroup : public CEntity {
public:
    CQormGroup();
};

class CQOrmLine : public CEntity {
public:
    CQOrmLine();
    ~CQOrmLine() override { ref.Set(nullptr); }
    vmk::u32 words[4] = {};
    vmk::s32 value = 0;
    vmk::TrackedRef ref;
    vmk::s32 value2 = 0;
};

class CQOrmRange : public CEntity {
public:
    static constexpr vmk::u32 k_max_arrows = 8;
    static constexpr vmk::u32 k_max_lines = 16;

    CQOrmRange();
    ~CQOrmRange() override;
    virtual void Hook() {}

    // The yaw is read as a signed 23-bit number; the rotation uses half of it.
    void SetBox(const vmk::vec4& centre, const vmk::vec4& half, vmk::s32 yaw);
    // Full lists ignore further entries (false).
    bool AddArrow(CEntity* e);
    bool AddLine(CEntity* e);
    vmk::s32 GetHeading() const;
    vmk::u64 ArrowCount() const { return arrow_count_; }
    vmk::u64 LineCount() const { return line_count_; }
    const COrientedBox& box() const { return box_; }

    vmk::s32 value = 0;
    vmk::s16 value16 = 0;

private:
    COrientedBox box_;
    CEntity* arrows_[k_max_arrows] = {};
    vmk::u64 arrow_count_ = 0;
    CEntity* lines_[k_max_lines] = {};
    vmk::u64 line_count_ = 0;
};

class CSeamlessEncountSafetyRange : public CEntity {
public:
    CSeamlessEncountSafetyRange(const vmk::vec4& position, const vmk::vec4& half, vmk::s32 yaw);
    // For each face the sphere reaches beyond, the push that face gives; x
    // and z accumulate, y is the box centre's height less the sphere's.
    vmk::vec4 PushOut(const vmk::vec4& centre, float radius) const;
    const COrientedBox& box() const { return box_; }

private:
    COrientedBox box_;
};
