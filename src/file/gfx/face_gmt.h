// The face-motion archive ("data/chara_common/face_gmt.par"): up to 16 face
// motions in numbered slots 0-15, each with the row of every one of the 35
// face bones in it. Slots 8-15 also load on demand, one file each, from
// "data/chara_common/face_gmt_auth/NN.gmt" (NN = slot - 8), for the faces of
// cutscenes, and are released again after a frame in which nobody asked for
// them.
//
// Members: a member whose file stem is a decimal number below 16, a '_' and
// any further text fills that slot (the first one of each number counts);
// other members are not read. A motion file is prepared in place (its
// checks refuse a bad file with one line), its first motion built, and the
// image freed; a file that fails leaves its slot empty.
//
// On-demand slots: Acquire of an empty slot starts its file and answers
// false; an Acquire after the file has loaded builds the motion and answers
// true. A file that fails leaves the slot empty (the next Acquire asks
// again). ReleaseUnused, once per frame, empties every slot 8-15 not
// acquired since the last call (its motion released, a pending file cancelled
// and deleted), archive-filled ones included.
//
// Rows: a bone absent from the motion, or at a row past 254, keeps row 255.
//
// Threads: main thread only (the on-demand files are served there).
#pragma once

#include "engine/core/hashed_name.h"
#include "engine/core/types.h"
#include "src/file/file_par.h"

namespace vmk {
struct gs_motion;
struct gs_anim_values;
}  // namespace vmk

inline constexpr vmk::u32 k_face_slots = 16;
inline constexpr vmk::u32 k_face_on_demand_first = 8;
inline constexpr vmk::u32 k_face_bones = 35;
inline constexpr vmk::u8 k_face_row_absent = 255;
inline constexpr const char* k_face_gmt_path = "data/chara_common/face_gmt.par";

// The face bones, in the order of a slot's rows.
const vmk::HashedName& face_bone_name(vmk::u32 bone);

// The slot a face-motion member names by its file stem: 0-15, or -1 when
// the stem is not a number, a '_' and more, or the number is 16 or more.
vmk::s32 face_gmt_member_slot(const char* member);

struct face_slot {
    vmk::gs_motion* motion = nullptr;
    vmk::u8 rows[k_face_bones]{};
    vmk::u8 used = 0;  // acquired since the last ReleaseUnused (slots 8-15)
};

class CFileFaceGmtPar : public CFileParEx {
public:
    explicit CFileFaceGmtPar(const char* file_path = k_face_gmt_path);
    // Cancels and waits for a request still running; releases the motions
    // and deletes the pending files.
    ~CFileFaceGmtPar() override;

    void OnMember(const char* member) override;

    // Whether the slot has a motion (slots 8-15: see above; false from 16).
    bool Acquire(vmk::u8 slot);
    // The acquired motion's length in frames, 0 without one.
    float GetLength(vmk::u8 slot);
    // Evaluates the first face bone named `key` that the acquired motion
    // holds into `out`, every channel, at `time`: 1, or 0 (nothing written)
    // without a motion or such a bone.
    int EvaluateBone(vmk::u8 slot, vmk::gs_anim_values* out, float time,
                     const vmk::HashedName& key);
    // Slots 8-15: starts the slot's file when it has neither motion nor file
    // (without marking it used); empties the slot.
    void Request(vmk::u8 slot);
    void Release(vmk::u8 slot);
    // Empties the slots 8-15 not acquired since the last call; clears the marks.
    void ReleaseUnused();

    face_slot slots[k_face_slots];
    CFileBase* files[k_face_slots - k_face_on_demand_first]{};

private:
    // Builds slot `slot` from a motion file image (prepared in place).
    bool Fill(vmk::u32 slot, void* image, vmk::u32 size, const char* source);
    void StartFile(vmk::u32 slot);
    // Builds the slot from a finished file and deletes the file.
    void FinishFile(vmk::u32 slot);
};
