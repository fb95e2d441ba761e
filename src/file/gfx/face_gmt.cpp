#include "src/file/gfx/face_gmt.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/file/path.h"
#include "engine/gs/gs_gmt.h"
#include "engine/gs/gs_motion.h"
#include "src/file/gfx/chara_common.h"
#include "src/memory/alloc.h"

using vmk::HashedName;
using vmk::s32;
using vmk::u32;
using vmk::u8;

namespace {

constexpr HashedName k_bones[k_face_bones] = {
    HashedName("_BROW"),         HashedName("_EYEBROW_R"),   HashedName("_EYEBROW_R2"),
    HashedName("_TEMPLE_R"),     HashedName("_EYEBROW_L"),   HashedName("_EYEBROW_L2"),
    HashedName("_TEMPLE_L"),     HashedName("_EYELID_R"),    HashedName("_EYELID_L"),
    HashedName("_EYE_R"),        HashedName("_EYE_L"),       HashedName("_EYELID_UND_R"),
    HashedName("_EYELID_UND_L"), HashedName("_EYE_SIDE_R"),  HashedName("_EYE_SIDE_L"),
    HashedName("_NOSE_SIDE_R"),  HashedName("_NOSE_SIDE_L"), HashedName("_NOSTRIL_R"),
    HashedName("_NOSTRIL_L"),    HashedName("_CHEEK_R"),     HashedName("_CHEEK_L"),
    HashedName("_CHEEK2_R"),     HashedName("_CHEEK2_L"),    HashedName("_LIP_TOP_R"),
    HashedName("_LIP_TOP_C"),    HashedName("_LIP_TOP_L"),   HashedName("_LIP_SIDE_R"),
    HashedName("_LIP_SIDE_L"),   HashedName("_JAW"),         HashedName("_CHIN"),
    HashedName("_LIP_BTM_R"),    HashedName("_LIP_BTM_C"),   HashedName("_LIP_BTM_L"),
    HashedName("_LIP_BTM"),      HashedName("_LIP_TOP")};

constexpr const char* k_on_demand_format = "data/chara_common/face_gmt_auth/%02u.gmt";

bool on_demand(u32 slot) { return slot >= k_face_on_demand_first && slot < k_face_slots; }

}  // namespace

const HashedName& face_bone_name(u32 bone) { return k_bones[bone < k_face_bones ? bone : 0]; }

s32 face_gmt_member_slot(const char* member) {
    if (member == nullptr) {
        return -1;
    }
    char stem[vmk::k_path_max];
    vmk::path_part(stem, sizeof stem, member, vmk::k_path_part_stem);
    const char* cut = std::strchr(stem, '_');
    if (cut == nullptr || cut == stem) {
        return -1;
    }
    u32 n = 0;
    for (const char* p = stem; p != cut; ++p) {
        if (*p < '0' || *p > '9' || n >= k_face_slots) {
            return -1;
        }
        n = n * 10 + static_cast<u32>(*p - '0');
    }
    return n < k_face_slots ? static_cast<s32>(n) : -1;
}

CFileFaceGmtPar::CFileFaceGmtPar(const char* file_path)
    : CFileParEx(file_path, k_heap_chara, nullptr, FILE_MODE_READ_HIGH, 0, 0, 1) {}

CFileFaceGmtPar::~CFileFaceGmtPar() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    for (u32 slot = 0; slot < k_face_slots; ++slot) {
        Release(static_cast<u8>(slot));
        if (slots[slot].motion != nullptr) {
            vmk::gs_resource_release(slots[slot].motion);
            slots[slot].motion = nullptr;
        }
    }
}

void CFileFaceGmtPar::OnMember(const char* member) {
    if (member == nullptr || GetStatus() != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    const s32 slot = face_gmt_member_slot(member);
    if (slot < 0 || slots[slot].motion != nullptr) {
        return;
    }
    u32 bytes = 0;
    void* image = resident_member_read(member, k_heap_readbuf, 0, &bytes);
    if (image == nullptr) {
        return;
    }
    mem_push_heap(k_heap_chara, 0, 1);
    Fill(static_cast<u32>(slot), image, bytes, member);
    mem_pop_heap();
    mem_free(image);
}

bool CFileFaceGmtPar::Fill(u32 slot, void* image, u32 bytes, const char* source) {
    face_slot& s = slots[slot];
    if (vmk::gs_gmt_relocate(image, bytes, source) < 0) {
        return false;
    }
    vmk::gs_motion* motion = vmk::gs_motion_create(image, bytes, 0);
    if (motion == nullptr) {
        return false;
    }
    s.motion = motion;
    for (u32 bone = 0; bone < k_face_bones; ++bone) {
        const s32 row = vmk::gs_motion_find_row(motion, k_bones[bone]);
        s.rows[bone] =
            row >= 0 && row < k_face_row_absent ? static_cast<u8>(row) : k_face_row_absent;
    }
    return true;
}

bool CFileFaceGmtPar::Acquire(u8 slot) {
    if (slot >= k_face_slots) {
        return false;
    }
    face_slot& s = slots[slot];
    if (!on_demand(slot)) {
        return s.motion != nullptr;
    }
    CFileBase*& file = files[slot - k_face_on_demand_first];
    if (file != nullptr && file->IsLoaded()) {
        FinishFile(slot);
    } else if (s.motion == nullptr && file == nullptr) {
        StartFile(slot);
    }
    s.used = 1;
    return s.motion != nullptr;
}

float CFileFaceGmtPar::GetLength(u8 slot) {
    if (!Acquire(slot)) {
        return 0.0f;
    }
    return static_cast<float>(slots[slot].motion->frame_count);
}

int CFileFaceGmtPar::EvaluateBone(u8 slot, vmk::gs_anim_values* out, float time,
                                  const HashedName& key) {
    if (out == nullptr || !Acquire(slot)) {
        return 0;
    }
    const face_slot& s = slots[slot];
    for (u32 bone = 0; bone < k_face_bones; ++bone) {
        if (s.rows[bone] != k_face_row_absent && k_bones[bone] == key) {
            vmk::gs_anim_evaluate(s.motion, out, s.rows[bone], time, 0xFFFFFFFFu);
            return 1;
        }
    }
    return 0;
}

void CFileFaceGmtPar::Request(u8 slot) {
    if (on_demand(slot) && slots[slot].motion == nullptr &&
        files[slot - k_face_on_demand_first] == nullptr) {
        StartFile(slot);
    }
}

void CFileFaceGmtPar::Release(u8 slot) {
    if (!on_demand(slot)) {
        return;
    }
    face_slot& s = slots[slot];
    if (s.motion != nullptr) {
        vmk::gs_resource_release(s.motion);
        s.motion = nullptr;
    }
    CFileBase*& file = files[slot - k_face_on_demand_first];
    if (file != nullptr) {
        if (!file->IsLoaded()) {
            file->CancelAndWait();
        }
        delete file;
        file = nullptr;
    }
}

void CFileFaceGmtPar::ReleaseUnused() {
    for (u32 slot = k_face_on_demand_first; slot < k_face_slots; ++slot) {
        if (slots[slot].used == 0) {
            Release(static_cast<u8>(slot));
        }
        slots[slot].used = 0;
    }
}

void CFileFaceGmtPar::StartFile(u32 slot) {
    char file_path[FILE_PATH_BYTES];
    std::snprintf(file_path, sizeof file_path, k_on_demand_format, slot - k_face_on_demand_first);
    mem_heap_scope selection(k_heap_chara);
    files[slot - k_face_on_demand_first] =
        new (std::nothrow) CFileBase(file_path, k_heap_chara, FILE_MODE_READ);
}

void CFileFaceGmtPar::FinishFile(u32 slot) {
    CFileBase*& file = files[slot - k_face_on_demand_first];
    if (file->Succeeded() && file->data != nullptr && slots[slot].motion == nullptr) {
        mem_push_heap(k_heap_chara, 0, 1);
        Fill(slot, file->data, file->size, file->path);
        mem_pop_heap();
    }
    delete file;
    file = nullptr;
}
