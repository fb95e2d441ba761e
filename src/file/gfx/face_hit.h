// The face-hit archive ("data/chara_common/face_hit.par"): 25 face-hit images
// in five groups of five face areas, slot = 5 x group + area. The resident
// data loads it with face_hit_load and drops it with face_hit_unload; the
// cutscene model nodes ask it for the face-hit data of a model.
//
// A member's file stem picks its slot: the group is 0 when the stem contains
// none of "01", "02", "03", "04", else 1 + the index of the first of them it
// contains (tested in that order); the area is the index of the first of
// "leftunder", "rightunder", "leftside", "rightside", "upper" it contains
// (in that order), 0 when none. Each member is read whole and fixed in place
// by the characters' face-animation fix; the first member of a slot counts,
// a later one for the same slot is freed.
//
// Threads: main thread only.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_par.h"

inline constexpr vmk::u32 k_face_hit_slots = 25;
inline constexpr vmk::u32 k_face_hit_areas = 5;
inline constexpr const char* k_face_hit_path = "data/chara_common/face_hit.par";

// The slot of a member path (0-24).
vmk::u32 face_hit_slot(const char* member);

class CFileFaceHitPar : public CFileParEx {
public:
    explicit CFileFaceHitPar(const char* file_path = k_face_hit_path);
    // Cancels and waits for a request still running; frees the images.
    ~CFileFaceHitPar() override;

    void OnMember(const char* member) override;

    void* images[k_face_hit_slots]{};
    vmk::u32 sizes[k_face_hit_slots]{};
};

// Creates the global face-hit archive when there is none (its load queued).
void face_hit_load();
// Deletes the global face-hit archive; nothing when there is none.
void face_hit_unload();
CFileFaceHitPar* face_hit_archive();
// The face-hit image of `slot`, handed to the characters' face-hit apply with
// `target`; null (nothing applied) without the archive, a target, a name, for
// the name "unknown", a slot past 24 or an empty slot.
const void* face_hit_get(const char* model_name, vmk::u32 slot, void* target);
