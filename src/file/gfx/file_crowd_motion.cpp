#include "src/file/gfx/file_crowd_motion.h"

#include "engine/gs/gs_motion_ctrl.h"
#include "engine/gs/gs_motion_set.h"
#include "src/file/file_manager.h"
#include "src/file/gfx/mesh_model.h"
#include "src/memory/alloc.h"

using vmk::u32;

namespace {

constexpr int k_crowd_heap = 6;

}  // namespace

CFileCrowdMotionPar::CFileCrowdMotionPar(CMeshModel* model, const char* path)
    : CFileParEx(path, k_crowd_heap, nullptr, FILE_MODE_READ_HIGH, 0, 0, 1), skeleton(model) {}

CFileCrowdMotionPar::~CFileCrowdMotionPar() {
    // The walk may still be running on the serving thread.
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    if (controller != nullptr) {
        vmk::gs_delete_object(controller);
        controller = nullptr;
    }
    if (binding != nullptr) {
        binding->release();
        binding = nullptr;
    }
    for (vmk::cgs_motion_set*& set : motions) {
        if (set != nullptr) {
            vmk::gs_motion_set_release(set);
            set = nullptr;
        }
    }
}

void CFileCrowdMotionPar::SetMotionList(const vmk::HashedName* list, u32 n) {
    names = list;
    count = list != nullptr ? n : 0;
    motions.assign(count, nullptr);
}

void CFileCrowdMotionPar::OnMember(const char* member) {
    if (GetStatus() != FILE_STATUS_OK) {
        return;
    }
    if (member == nullptr) {
        Bind();
        return;
    }
    const vmk::HashedName key = vmk::HashedName::FromPathStem(member);
    u32 slot = count;
    for (u32 i = 0; i < count; ++i) {
        if (names[i] == key) {
            slot = i;
            break;
        }
    }
    if (slot == count) {
        if (count == 0 || !(key == vmk::HashedName(k_crowd_fallback_member))) {
            return;
        }
        slot = 0;
    }
    CFileManager* manager = CFileManager::Instance();
    if (manager == nullptr) {
        return;
    }
    mem_heap_scope selection(k_crowd_heap);
    u32 bytes = 0;
    void* image =
        manager->ReadFileSync(member, 1, 0, false, nullptr, FILE_WHOLE_FILE, &bytes, true);
    if (image == nullptr) {
        return;
    }
    vmk::cgs_motion_set* set =
        bytes >= k_crowd_motion_min_bytes ? vmk::gs_motion_set_create(image, bytes) : nullptr;
    mem_free(image);
    if (set == nullptr) {
        return;
    }
    if (motions[slot] != nullptr) {
        vmk::gs_motion_set_release(motions[slot]);
    }
    motions[slot] = set;
}

void CFileCrowdMotionPar::Bind() {
    if (data != nullptr && !HasFlag(FILE_FOREIGN_BUFFER)) {
        mem_free(data);
    }
    data = nullptr;
    if (count == 0 || skeleton == nullptr || skeleton->Resource() == nullptr ||
        binding != nullptr) {
        return;
    }
    binding = vmk::cgs_motion_binding::create(skeleton->Resource(), count);
    if (binding == nullptr) {
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        if (motions[i] != nullptr && motions[i]->motion_count != 0) {
            binding->set_motion(i, vmk::gs_motion_set_clip(motions[i], 0));
        }
    }
    controller = vmk::gs_motion_ctrl_create(binding, 2);
}
