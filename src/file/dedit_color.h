// The edit-colour file ("data/chara_common/dedit_color.bin"): groups of colour
// triples from which the character renderer picks a human's colours, at random
// or by index. Kept resident from the mesh start-up to the end of the run.
//
// Layout: the group count G (u8) at 0; G colour counts (u8) from 1; then the
// 9-byte records of group 0, group 1, ...: three colours of 3 bytes
// (b0, b1, b2), each read as 0xFF000000 | b2 << 16 | b1 << 8 | b0.
//
// Outside input: a file whose records do not all fit is refused with one line
// naming the check and the file, and the object then holds no table.
//
// Picks: a group number not below G selects group 0. The shared 15-bit random
// state (engine/core/rand15.h) serves random picks: a seed whose low 24 bits
// are all ones uses and advances the shared state; any other seed replaces it
// by seed & 0xFFFFFF for the call and restores it after, so the same seed
// gives the same colours and the shared state is left alone. A pick with no
// table, from an empty group or at an index past the group's count writes no
// colour and leaves the state as it was.
//
// Threads: load and picks on the main thread (the random state is not locked).
#pragma once

#include "engine/core/types.h"
#include "src/file/file_base.h"

inline constexpr vmk::u32 k_dedit_color_record = 9;
inline constexpr vmk::u8 k_dedit_color_random = 255;
inline constexpr vmk::u32 k_dedit_color_shared_seed = 0xFFFFFF;
inline constexpr const char* k_dedit_color_path = "data/chara_common/dedit_color.bin";

// Checks `size` bytes at `image`: true when every record fits; else one
// refusal line naming `source`.
bool dedit_color_check(const void* image, vmk::u32 size, const char* source = nullptr);
// The first record of each group of a checked image into `groups` and the
// colour counts into `counts` (room for the image's group count each).
void dedit_color_index(const void* image, const vmk::u8** groups, vmk::u8* counts);
// A pick over such tables (`group_count` groups), as CFileDeditColor::GetColors.
vmk::u32 dedit_color_pick(const vmk::u8* const* groups, const vmk::u8* counts, vmk::u32 group_count,
                          vmk::u8 group, vmk::u8 index, vmk::u32* c0, vmk::u32* c1, vmk::u32* c2,
                          vmk::u32 seed);

class CFileDeditColor : public CFileBase {
public:
    // Queues the load (heap 6, block from the top of the area).
    explicit CFileDeditColor(const char* file_path = k_dedit_color_path);
    // Cancels and waits for a request still running, then frees the tables;
    // the base frees the image.
    ~CFileDeditColor() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    // The colours of record `index` (k_dedit_color_random: a random one) of
    // `group` into the non-null out-pointers; the random state after the call.
    vmk::u32 GetColors(vmk::u8 group, vmk::u8 index, vmk::u32* c0, vmk::u32* c1, vmk::u32* c2,
                       vmk::u32 seed);

    // Fields (after those of CFileBase): set by a successful load.
    vmk::u32 group_count = 0;
    const vmk::u8** groups = nullptr;  // first record of each group, in the image
    vmk::u8* counts = nullptr;         // a copy of the colour counts
};
