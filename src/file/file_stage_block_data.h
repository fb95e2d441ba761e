// The small data files of a stage block that the stage code reads in place:
//
// - CFileStageConfig ("CONFIG"): a 16-byte header {word 0, version, word 2,
//   word 3} and a body from byte 16. Words 1-3 are big-endian and swapped;
//   word 0 is swapped only when the swapped version is 1 (version 0 keeps it
//   as stored).
// - CFileStageLayout ("PRGLAY"): big-endian; header {entry count, entry
//   offset}, 16-byte entries {id: 16-bit, point count n: 16-bit, points,
//   extra block, tail record}, n 32-byte points (two 4-float vectors), an
//   8-word extra block, a tail record {16-bit value, padding to byte 32,
//   value count c, c values}. File offsets become self-relative (0 = none).
// - CFileStreetMap ("STRMAP"): width and height (16-bit big-endian, cells),
//   then `height` rows of width / 8 bytes, bit (x mod 8) of byte x / 8 set
//   for a street cell. TestPoint(x, z) looks at cell (int(x + 256),
//   int(z + 256)), truncated toward zero: x from -256 down to just above -257
//   is column 0. Cells outside the map (negative, at or past the width or
//   height, past the row's bytes; NaN or huge coordinates) answer 0.
// - CFileStageShading ("STGSHL"): byte 5 a byte-order flag; when set the
//   words at bytes 8, 12, 16 and the 48 words from byte 32 are swapped. The
//   factor (byte 16) and twelve 4-float vectors (bytes 32-223) go to the
//   stage lighting action (129) when it is live; the bytes are then freed.
//   Destroying the file restores the lighting's built-in shading.
// - CFileSwitchTree ("SWTREE"): a 32-byte header (tag kept as stored, byte 4
//   kept, byte 5 a byte-order flag, six words at bytes 8-31) and the data
//   from byte 32, (word at byte 28) bytes of words. With the flag set the
//   header's words are swapped but bytes 0-5 keep their stored values (bytes
//   6 and 7 hold stored bytes 5 and 4), and the data words are swapped. In
//   either order a nonzero word at byte 20, a file offset, becomes
//   self-relative.
//
// Every size, count and offset is checked against the loaded bytes before
// one of them changes; a file that fails a check loads as absent (pointers
// null, the shading handed to nobody) and one refusal line names the check
// and the file.
//
// Threads: the parse hooks run where CFileBase runs them; the queries from
// the thread that owns the object.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_base.h"

// ---- CONFIG ----

class CFileStageConfig : public CFileBase {
public:
    CFileStageConfig(const char* path, int heap, int mode, int blocking);
    ~CFileStageConfig() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    // The four header words and the body (null until loaded, and after a
    // refused load); the body has GetBodySize() bytes.
    const vmk::u32* GetHeader() const { return header; }
    const vmk::u8* GetBody() const { return body; }
    vmk::u32 GetBodySize() const { return body_size; }

    const vmk::u32* header = nullptr;
    const vmk::u8* body = nullptr;
    vmk::u32 body_size = 0;
};

// ---- PRGLAY ----

inline constexpr vmk::u32 STAGE_LAYOUT_NONE = 0xFFFFFFFFu;

// A point: position, then the second vector.
struct StageLayoutPoint {
    float position[4];
    float vector[4];
};
static_assert(sizeof(StageLayoutPoint) == 32);

struct StageLayoutTail {
    vmk::u16 value;
    vmk::u8 padding[30];
    vmk::u32 count;
    vmk::u32 values[1];  // `count` of them
};

// One entry once loaded (offset words self-relative, 0 = none).
struct StageLayoutEntry {
    vmk::u16 id;
    vmk::u16 point_count;
    vmk::u32 points;
    vmk::u32 extra;
    vmk::u32 tail;

    const StageLayoutPoint* Points() const;
    const vmk::u32* Extra() const;  // 8 words, or null
    const StageLayoutTail* Tail() const;
};
static_assert(sizeof(StageLayoutEntry) == 16);

class CFileStageLayout : public CFileBase {
public:
    CFileStageLayout(const char* path, int heap, int mode, int blocking);
    ~CFileStageLayout() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    vmk::u32 GetEntryCount() const { return table == nullptr ? 0 : table[0]; }
    // Entry `index`; null past the count or when not loaded.
    const StageLayoutEntry* GetEntry(vmk::u32 index) const;
    // The first entry with `id`, or null.
    const StageLayoutEntry* FindEntry(vmk::u16 id) const;
    // The index of the first entry with `id` at or after `start`, or
    // STAGE_LAYOUT_NONE.
    vmk::u32 FindNextEntry(vmk::u16 id, vmk::u32 start) const;
    // The first and the second vector of point `point` of entry `index`
    // (4 floats); null past either count.
    const float* GetPointPosition(vmk::u32 index, vmk::u32 point) const;
    const float* GetPointVector(vmk::u32 index, vmk::u32 point) const;

    const vmk::u32* table = nullptr;  // {count, entries (self-relative)}; null unless loaded

private:
    const StageLayoutPoint* Point(vmk::u32 index, vmk::u32 point) const;
};

// ---- STRMAP ----

struct StreetMapHeader {
    vmk::u16 width;
    vmk::u16 height;
};

class CFileStreetMap : public CFileBase {
public:
    CFileStreetMap(const char* path, int heap, int mode, int blocking);
    ~CFileStreetMap() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    // 1 when the cell under (x, z) is a street, else 0 (see the top).
    vmk::u32 TestPoint(float x, float z) const;
    // The cell numbers TestPoint looks at; false (both 0) for a coordinate
    // that has none (NaN, or too large for a cell number).
    static bool CellOf(float x, float z, vmk::s32* cx, vmk::s32* cz);

    const StreetMapHeader* header = nullptr;  // null unless loaded
    const vmk::u8* bits = nullptr;
};

// ---- STGSHL ----

inline constexpr vmk::u32 STAGE_SHADING_BYTES = 224;

class CFileStageShading : public CFileBase {
public:
    CFileStageShading(const char* path, int heap, int mode, int blocking);
    // Restores the lighting's built-in shading (when the action is live).
    ~CFileStageShading() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;
};

// ---- SWTREE ----

inline constexpr vmk::u32 SWITCH_TREE_HEADER_BYTES = 32;

class CFileSwitchTree : public CFileBase {
public:
    CFileSwitchTree(const char* path, int heap, int mode, int blocking);
    ~CFileSwitchTree() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    // The whole file once loaded (header then data), else null.
    const vmk::u8* GetData() const { return tree; }
    // The data after the header and its byte count (the word at byte 28).
    const vmk::u32* GetWords() const;
    vmk::u32 GetDataBytes() const;
    // The target of the word at byte 20, or null.
    const vmk::u8* GetLinked() const;

    const vmk::u8* tree = nullptr;
};
