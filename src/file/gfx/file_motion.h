// CFileMotion: one motion file (".gmt", a GSGT block) loaded through the file
// manager and made into the graphics system's motion set of that file.
//
// The set is made twice from the same bytes: once on the thread that delivers
// the read (the early resource), once when the request ends (the main
// resource). Sets are shared by the block's name, so the second creation finds
// the first and only adds a reference; the file holds both references and
// gives both back when destroyed (main first). The bytes are freed once the
// main resource is made (the set keeps its own copies). A block of 128 bytes
// or less, or one that does not prepare, makes no set (the graphics layer
// writes one refusal line; a block the early creation refused is not tried
// again).
//
// Threads: OnReadDone runs on the read's delivery thread and writes only the
// early resource; everything else runs on the thread that serves the file.
#pragma once

#include <atomic>

#include "engine/core/types.h"
#include "src/file/file_base.h"

namespace vmk {
struct cgs_motion_set;
}  // namespace vmk

class CFileMotion : public CFileBase {
public:
    // `heap` is the heap id the sets are made under; `mode` FILE_MODE_*.
    CFileMotion(const char* path, int heap, int mode, int blocking);
    ~CFileMotion() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;
    void OnReadDone(vmk::u32 file_handle) override;

    // Null unless the load succeeded; else the main resource with one more
    // reference for the caller, or (when there is none) a new one made from
    // the bytes while they are still held.
    vmk::cgs_motion_set* CreateResource();
    // A set made from `size` bytes of GSGT block at `block` under the file's
    // heap id (`heap` < 0) or the given one; the caller owns its reference.
    vmk::cgs_motion_set* CreateResourceIn(void* block, vmk::u32 size, int heap = -1) const;

    vmk::cgs_motion_set* GetResource() const { return resource; }
    vmk::cgs_motion_set* EarlyResource() const {
        return early_resource.load(std::memory_order_acquire);
    }

    // Fields, in order (after those of CFileBase).
    vmk::cgs_motion_set* resource = nullptr;
    std::atomic<vmk::cgs_motion_set*> early_resource{nullptr};
    // The early creation ran and refused the block (read by the completion,
    // which runs after the read hook on the serving side).
    std::atomic<bool> early_refused{false};
};
