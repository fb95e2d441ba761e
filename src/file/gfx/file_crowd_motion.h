// CFileCrowdMotionPar: a crowd's shared motions for one skeleton, read from
// a motion archive (data/chara/crowd_motion.par, or crowd_motion_live.par).
//
// The owner constructs it with the skeleton and path and, before the archive
// has loaded, hands over the list of motion names it wants
// (SetMotionList); the archive keeps its own zeroed slot table of that many
// motion sets. During the archive's walk each member whose file stem equals
// a listed name fills the first such slot ("SetYoroi_stand_yari" fills slot
// 0 when it matches no name; other members are ignored). A member that fills
// a slot again replaces the slot's set. At the end of the walk the archive
// image is freed, a motion binding with one entry per name is made on the
// skeleton's model resource, each filled slot's first motion is bound at its
// index (a slot whose member was missing, or whose set could not be made,
// stays unbound) and a two-slot motion controller is made over the binding.
// Without a list, a skeleton or a model resource nothing is bound.
//
// The owner reads `controller` once the archive has finished (IsLoaded).
// The destructor waits for a request still running, then releases the
// controller, the binding and every set.
//
// Threads: the member hook runs on the thread serving the file manager (the
// main thread); the object belongs to it.
#pragma once

#include <vector>

#include "engine/core/hashed_name.h"
#include "engine/core/types.h"
#include "src/file/file_par.h"

class CMeshModel;

namespace vmk {
struct cgs_motion_set;
class cgs_motion_binding;
class cgs_game_motion_ctrl;
}  // namespace vmk

// The member that stands in for slot 0.
inline constexpr const char* k_crowd_fallback_member = "SetYoroi_stand_yari";
// Motion-file images shorter than this make no set.
inline constexpr vmk::u32 k_crowd_motion_min_bytes = 128;

class CFileCrowdMotionPar : public CFileParEx {
public:
    CFileCrowdMotionPar(CMeshModel* skeleton, const char* path);
    ~CFileCrowdMotionPar() override;

    // The wanted motions: `count` names at `list` (kept, not copied: the
    // owner's list must outlive the load), and as many empty slots.
    void SetMotionList(const vmk::HashedName* list, vmk::u32 count);

    void OnMember(const char* member) override;

    // Fields, in order (after those of CFileParEx).
    const vmk::HashedName* names = nullptr;
    CMeshModel* skeleton = nullptr;
    std::vector<vmk::cgs_motion_set*> motions;
    vmk::u32 count = 0;
    vmk::cgs_motion_binding* binding = nullptr;
    vmk::cgs_game_motion_ctrl* controller = nullptr;

private:
    void Bind();
};
