// Small data files that keep their bytes for an owner:
//
// - CFileMep: effect parameters (".mep"): a 16-byte header kept as it is,
//   then big-endian 32-bit words swapped in place at load. A file shorter
//   than the header is refused (no words); bytes after the last whole word
//   are left alone.
// - CFilePlayerPos: the scenario's player positions ("player_pos.bin"):
//   big-endian header of 4 words {record offset, record count, -, -}, then
//   48-byte records: word 0 offset of the position name (Shift-JIS text),
//   word 5 a group value, word 10 offset of an optional 4 x 4 float matrix.
//   Offsets are from the file start; on load the records' offsets become
//   self-relative. Every offset and count is checked first (records, names
//   terminated and matrices inside the file, no word claimed twice); a file
//   failing a check loads with no records.
// - CFileCsvPlain: a column table with empty load hooks, whose text reads are
//   never null.
//
// Refusals write one line naming the check and the file
// (engine/file/refusal.h). Threads: the parse hooks run where CFileBase runs
// them; queries from the thread that owns the object.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_base.h"
#include "src/file/file_csv.h"

inline constexpr vmk::u32 MEP_HEADER_BYTES = 16;

class CFileMep : public CFileBase {
public:
    CFileMep(const char* path, int heap, int mode, int blocking);
    ~CFileMep() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    // The words after the header (null before a load, and after a refused
    // one); GetWordCount of them.
    const vmk::u32* GetWords() const { return words; }
    vmk::u32 GetWordCount() const { return word_count; }

    const vmk::u32* words = nullptr;
    vmk::u32 word_count = 0;
};

// One player position record once loaded (offset words self-relative).
struct PlayerPosRecord {
    vmk::u32 name;  // 0
    vmk::u32 words1[4];
    vmk::u32 group;  // 5
    vmk::u32 words6[4];
    vmk::u32 matrix;  // 10: 16 floats, or 0
    vmk::u32 word11;

    const char* Name() const;
    const float* Matrix() const;
};
static_assert(sizeof(PlayerPosRecord) == 48);

class CFilePlayerPos : public CFileBase {
public:
    CFilePlayerPos(const char* path, int heap, int mode, int blocking);
    ~CFilePlayerPos() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    vmk::u32 GetCount() const { return header == nullptr ? 0 : header[1]; }
    // Null when not loaded or past the count.
    const PlayerPosRecord* GetRecord(vmk::u32 index) const;
    // The first record whose name equals `name` exactly; a name that looks
    // like UTF-8 is turned into Shift-JIS first (names of 255 bytes at most).
    const PlayerPosRecord* FindRecord(const char* name) const;
    vmk::u32 FindIndex(const char* name) const;  // 0xFFFFFFFF when none
    bool HasMatrix(vmk::u32 index) const;
    // Appends to out[*count] every record with a matrix (then every index of
    // a record whose group equals `group`; nothing for 0xFFFFFFFF), stopping
    // once *count reaches `capacity`.
    void CollectWithMatrix(const PlayerPosRecord** out, vmk::u32 capacity, vmk::u32* count) const;
    void CollectGroup(vmk::u32 group, vmk::u32* out, vmk::u32 capacity, vmk::u32* count) const;

    const vmk::u32* header = nullptr;  // null unless loaded
};

class CFileCsvPlain : public CFileCsv {
public:
    CFileCsvPlain(const char* path, int heap, int mode);

    void OnTableLoaded() override {}
    void OnTableFailed(vmk::u32, vmk::u8, vmk::u32) override {}

    // GetString, or "" where that is null.
    const char* GetText(vmk::u32 column, vmk::u32 row) const;

    // A new table (global operator new), or null.
    static CFileCsvPlain* Create(const char* path, int heap, int mode);
};

// Deletes a data file through its destructor; nothing for null.
void file_object_delete(CFileBase* file);
