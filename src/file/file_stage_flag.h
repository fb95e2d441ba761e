// The town-wide stage files the stage action loads when a stage starts:
//
// - CFileStageFlag ("data/stage/FLAG_DATA/stage_flag.dat"): big-endian
//   {header word, record size, record count (signed)}, then the records from
//   byte 12. The first 128 bytes of each record (32 words) are swapped in
//   place; bytes beyond are kept as stored. Records are at least 128 bytes,
//   a multiple of 4, and all of them lie inside the file; a file failing a
//   check keeps count 0 and no records.
// - CFileStreetName ("data/stage/FLAG_DATA/street_name.dat"): stage records
//   {next: 16-bit little-endian file offset of the next record, the stage id
//   name (NUL-terminated), the street list}; a list holds entries {key,
//   length, length bytes of text, NUL} ended by key 0xFF. Each record is
//   matched with the stage-name table (stage ids 0-261, through the story
//   seam); a match points that stage at its list (a later record of the
//   same stage replaces an earlier one, a name not in the table is skipped).
//   The walk goes on while the next offset is below the file size; a next
//   offset that does not advance, a name or list running past the end, or a
//   text without its NUL after `length` bytes refuses the whole file (no
//   stage has a list). Key 0xFF is never found.
//
// Refusals write one line naming the check and the file. Threads: the parse
// hooks run where CFileBase runs them; lookups from the thread that owns the
// object (FindCurrent asks the stage seam for the current stage).
#pragma once

#include "engine/core/types.h"
#include "src/file/file_base.h"

inline constexpr const char* FILE_STAGE_FLAG_PATH = "data/stage/FLAG_DATA/stage_flag.dat";
inline constexpr const char* FILE_STREET_NAME_PATH = "data/stage/FLAG_DATA/street_name.dat";

inline constexpr vmk::u32 STAGE_FLAG_SWAPPED_BYTES = 128;
inline constexpr vmk::u32 STREET_NAME_STAGES = 262;
inline constexpr vmk::u8 STREET_KEY_END = 0xFF;

class CFileStageFlag : public CFileBase {
public:
    CFileStageFlag(const char* path, int heap, int mode);
    ~CFileStageFlag() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    // Record `index` (record_size bytes), null past the count.
    const vmk::u8* GetRecord(vmk::u32 index) const;

    // Fields, in order (after those of CFileBase).
    vmk::s32 record_count = 0;
    vmk::s32 record_size = 0;
    const vmk::u8* records = nullptr;
    vmk::u32 header_word = 0;
};

class CFileStreetName : public CFileBase {
public:
    CFileStreetName(const char* path, int heap, int mode, int blocking);
    ~CFileStreetName() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    // The text of the street with `key` in the current stage's list (the
    // stage seam's stage index), or null.
    const char* FindCurrent(vmk::u8 key) const;
    // The same for stage `stage_id` (null past the table).
    const char* Find(vmk::s32 stage_id, vmk::u8 key) const;

    const vmk::u8* lists[STREET_NAME_STAGES]{};  // per stage id, its first entry or null
};
