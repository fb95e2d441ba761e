#include "src/file/gfx/file_motion.h"

#include "engine/gs/gs_motion_set.h"
#include "src/memory/alloc.h"

using vmk::cgs_motion_set;
using vmk::u32;
using vmk::u8;

namespace {

cgs_motion_set* make_set(void* block, u32 bytes, int heap) {
    if (block == nullptr || bytes == 0) {
        return nullptr;
    }
    mem_heap_scope selection(heap);
    return vmk::gs_motion_set_create(block, bytes);
}

}  // namespace

CFileMotion::CFileMotion(const char* file_path, int heap_id, int file_mode, int blocking)
    : CFileBase(file_path, heap_id, file_mode, blocking) {}

CFileMotion::~CFileMotion() {
    // The hooks must see the end of a request still running.
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    if (cgs_motion_set* main = resource) {
        resource = nullptr;
        vmk::gs_motion_set_release(main);
    }
    if (cgs_motion_set* early = early_resource.exchange(nullptr, std::memory_order_acq_rel)) {
        vmk::gs_motion_set_release(early);
    }
}

void CFileMotion::OnReadDone(u32) {
    cgs_motion_set* early = make_set(data, size, heap);
    // A refused block is refused again by the main creation: it is not tried
    // twice (one refusal line per file).
    early_refused.store(early == nullptr, std::memory_order_release);
    early_resource.store(early, std::memory_order_release);
}

void CFileMotion::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    if (!early_refused.load(std::memory_order_acquire)) {
        resource = make_set(data, loaded_size, heap);
    }
    if (!HasFlag(FILE_FOREIGN_BUFFER)) {
        mem_free(data);
    }
    data = nullptr;
}

cgs_motion_set* CFileMotion::CreateResource() {
    if (!Succeeded()) {
        return nullptr;
    }
    if (resource != nullptr) {
        vmk::gs_motion_set_add_reference(resource);
        return resource;
    }
    return make_set(data, size, heap);
}

cgs_motion_set* CFileMotion::CreateResourceIn(void* block, u32 bytes, int heap_id) const {
    return make_set(block, bytes, heap_id < 0 ? heap : heap_id);
}
