// Small data files that hand their bytes to the subsystem owning the format:
//
// - CFileOccluder: a stage's occluders. Big-endian: a 256-byte header of 64
//   words (word 2 the version, 4 the bytes of the word block, 5 the bytes of
//   the 16-bit block, 6 the occluder count, 8 the offset of the first
//   256-byte occluder record, a multiple of 16), then the word block and the
//   16-bit block. The
//   load swaps the header and both blocks; a version-1 file's occluders are
//   prepared and made the occlusion culler's current set (the records lie in
//   the word block). Blocks and records are checked against the file first;
//   a file failing a check registers nothing.
// - CFileParticle: a prop's particle data, made into a resource of the
//   particle manager while one is live; the bytes are freed either way.
// - CFileBackup: a backup image of the game data ("backup_NNN.bin" in the
//   user data folder), kept and restored through the save data on request.
// - CFileSceneData: a 2D scene data block handed to the 2D scene player's
//   slot, with the file's name and a folder.
//
// Refusals write one line naming the check and the file
// (engine/file/refusal.h). Threads: the parse hooks run where CFileBase runs
// them; everything else on the thread that owns the object.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_base.h"

inline constexpr vmk::u32 OCCLUDER_HEADER_BYTES = 256;
inline constexpr vmk::u32 OCCLUDER_RECORD_BYTES = 256;
inline constexpr vmk::u32 BACKUP_SECTIONS = 55;

class CFileOccluder : public CFileBase {
public:
    CFileOccluder(const char* path, int heap, int mode, int blocking);
    // Drops the set from the culler when it is the current one.
    ~CFileOccluder() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    vmk::u32 count = 0;
    void** records = nullptr;  // `count` occluder records in `data`
};

class CFileParticle : public CFileBase {
public:
    CFileParticle(const char* path, int heap, int mode, int blocking);
    // Releases the resource through the particle manager while one is live.
    ~CFileParticle() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    void* resource = nullptr;
};

class CFileBackup : public CFileBase {
public:
    // `path` is used as it is (a full path).
    CFileBackup(const char* path, int heap, int mode, int blocking);
    ~CFileBackup() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    // Nothing while no image is held.
    void Restore() const;
    // The 55 sections one by one, then the finish.
    void RestoreSections() const;
    // The same; before section 7 one item of the current character's
    // inventory entry 7 is consumed unless it is empty (0 or 0xFFFE) or a
    // hand-equipment item.
    void RestoreSectionsWithItemFix() const;

    const vmk::u8* image = nullptr;
    vmk::u32 image_size = 0;

private:
    void RestoreEach(bool item_fix) const;
};

class CFileSceneData : public CFileBase {
public:
    // `folder` (null: none) is copied, cut to 259 characters.
    CFileSceneData(const char* path, int heap, int mode, int blocking, vmk::s32 slot,
                   const char* folder);
    ~CFileSceneData() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    vmk::s32 slot = 0;
    char folder[FILE_PATH_BYTES]{};
    vmk::s32 result = 0;  // the scene player's answer to the hand-over
};
