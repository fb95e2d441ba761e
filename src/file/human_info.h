// The human-info file ("data/chara_common/info.bin"): per-human information
// entries and named groups of 32-bit values, used in place. The file is kept
// resident from the mesh start-up to the end of the run.
//
// Layout (offsets from the start; multi-byte fields big-endian when byte 5 is
// non-zero, else little-endian):
//   16  u32 entry count N          20  u32 group count M
//   24  i32 run-time: self-relative offset of the group records
//   28  i32 run-time: 0 (the entry-object table lives outside the image)
//   32  i32 run-time: self-relative offset of the value counts
//   36  i32 run-time: 0 (the value-list table lives outside the image)
//   40  N x 40-byte entry records (five u16, then 30 bytes)
//   then M x 32-byte group records (a u16, then 30 bytes)
//   then M value-count bytes
//   then the u32 values of every group with values, group after group, packed
// The run-time words are written by the fix, whatever the file held there.
//
// Outside input: every count and range is checked against the image size (in
// 64 bits) before anything is written; an image that does not fit is refused
// with one line naming the check and the file, and nothing is swapped, built
// or registered. A big-endian image is swapped once (byte 5 stays set, so the
// fix must run once per image; the file object runs it from its parse hook).
//
// What the fix builds goes to the characters' seam (src/human/human_service.h):
// the groups are registered, one entry object is made per entry record. The
// release withdraws the groups and deletes the entry objects.
//
// Threads: the file's parse hook and its destruction run on the thread that
// serves data-file requests (the main thread).
#pragma once

#include "engine/core/types.h"
#include "src/file/file_base.h"

inline constexpr vmk::u32 k_human_info_header = 40;
inline constexpr vmk::u32 k_human_info_entry = 40;
inline constexpr vmk::u32 k_human_info_group = 32;
inline constexpr const char* k_human_info_path = "data/chara_common/info.bin";

// What a fixed image holds, and the blocks the fix took.
struct human_info_tables {
    vmk::u32 entry_count = 0;
    vmk::u32 group_count = 0;
    vmk::u8* entries = nullptr;        // N records, in the image
    vmk::u8* groups = nullptr;         // M records, in the image
    vmk::u8* counts = nullptr;         // M bytes, in the image
    const vmk::u8** values = nullptr;  // M value-list addresses (own block)
    void** entry_objects = nullptr;    // N entry objects (own block)
};

// Checks `size` bytes at `image`, swaps a big-endian image, writes the
// run-time words, registers the groups and makes the entry objects (blocks
// under heap selection (6, 0, 1)). The image, or null when it is refused or
// null / empty (`out` then stays empty). `source` names the file in the
// refusal line.
void* human_info_fix(void* image, vmk::u32 size, human_info_tables* out,
                     const char* source = nullptr);
// Deletes the entry objects, frees the two tables and withdraws the groups
// (when any were registered); `t` is left empty.
void human_info_release(human_info_tables& t);

class CFileHumanInfo : public CFileBase {
public:
    // Queues the load (heap 6, block from the top of the area).
    explicit CFileHumanInfo(const char* file_path = k_human_info_path);
    // Cancels and waits for a request still running, then releases the
    // tables; the base frees the image.
    ~CFileHumanInfo() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    // The fixed tables (empty until a successful load).
    human_info_tables tables;
};
