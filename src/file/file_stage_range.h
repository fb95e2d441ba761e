// Stage range files: one big-endian record that places a range of the stage
// (a 48-byte block of three 4-float vectors, an id, a kind, a sort order, two
// values, parameter pairs and the names the pairs may refer to). The stage-part
// list sorts a stage's range files by order and builds a range instance from
// each (kind 5 is never built).
//
// Layout (offsets from the file start, N = table count, M = pair count):
//   0 version (16-bit, not read), 2 N (16-bit), 4 name count (8-bit),
//   5 three reserved bytes, 8 and 12 two 32-bit values (not read),
//   16 table A: N x 4 words, 16 + 16N table B: N x 4 words,
//   R = 16 + 32N the block: 12 words,
//   R + 48 id, kind, order, value 2, value 3, M (16-bit each),
//   R + 60 M pairs (kind, value) of 16-bit words, 4 reserved bytes,
//   R + 64 + 4M the names: name count NUL-terminated strings back to back.
//
// On load every part is checked against the loaded size (the names must end
// inside the file) before a byte is swapped; a file failing a check loads as
// absent (kind and order 0, no header) with one log line naming the check.
// The first pair of kind 14 names a reactor: its value, an index into the
// names, becomes the reactor parameter index the physics layer gives for the
// name's 16-byte key (upper case, each 8-byte half big-endian; an empty name
// stands for "ZZZZZ9999"). An index past the names, a name of 16 or more
// characters (it would not fit the key) and an unknown name give 0xFFFF; the
// first two are logged. Later kind-14 pairs keep their values.
//
// Threads: the parse hook runs where CFileBase runs it; BuildInstance and the
// reads belong to the main thread.
#pragma once

#include <memory>
#include <vector>

#include "engine/core/types.h"
#include "src/file/file_base.h"

class StageRangeHelper;

inline constexpr vmk::u32 k_stage_range_header_bytes = 16;
inline constexpr vmk::u32 k_stage_range_block_bytes = 48;
inline constexpr vmk::u16 k_stage_range_reactor_pair = 14;
inline constexpr vmk::u16 k_stage_range_no_reactor = 0xFFFF;
// Kinds the stage-part code treats apart.
inline constexpr vmk::u32 k_stage_range_kind_helper = 3;
inline constexpr vmk::u32 k_stage_range_kind_skipped = 5;

// One parameter record of a range instance.
struct StageRangeParam {
    vmk::u32 id = 0;
    vmk::u32 kind = 0;
    vmk::u32 value = 0;
    vmk::u32 order = 0;
};

// What BuildInstance fills for the stage-part code. The records stay where
// they are until the instance is built again or destroyed (the part list
// keeps pointers to them); the helper belongs to the stage-part code.
struct StageRangeInstance {
    float block[12] = {};
    vmk::u32 id = 0;
    vmk::u32 kind = 0;
    vmk::u32 order = 0;
    vmk::u32 value2 = 0;
    vmk::u32 value3 = 0;
    StageRangeHelper* helper = nullptr;
    std::vector<StageRangeParam> params;
};

class CFileStageRange : public CFileBase {
public:
    CFileStageRange(const char* path, int heap, int mode, int blocking);
    ~CFileStageRange() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    // Fills `instance` from the loaded file: the block, id, kind, order and
    // values; a helper for kind 3 (through the stage-parts seam); one record
    // per pair, each handed to the stage's part list. False (nothing changed)
    // when the file is not loaded.
    bool BuildInstance(StageRangeInstance& instance);

    // Puts the swapped words back into file order; the object then answers
    // as unloaded (kind and order are kept).
    void SwapBack();

    // Reads of the loaded file (0 / null when not loaded or out of range).
    vmk::u32 TableCount() const;
    vmk::u32 NameCount() const;
    const vmk::u32* TableA(vmk::u32 index) const;  // 4 words
    const vmk::u32* TableB(vmk::u32 index) const;
    vmk::u16 Id() const;
    vmk::u16 Value2() const;
    vmk::u16 Value3() const;
    vmk::u32 PairCount() const;
    // Pair `index` as {kind, value}.
    const vmk::u16* Pair(vmk::u32 index) const;
    const char* Name(vmk::u32 index) const;

    // Fields, in order (after those of CFileBase).
    vmk::u16 kind = 0;
    vmk::u16 order = 0;
    vmk::u8* header = nullptr;  // the file data; null unless loaded
    vmk::u32* table_a = nullptr;
    vmk::u32* table_b = nullptr;
    vmk::u8* block = nullptr;  // the block at R, then the 16-bit words
    const char** names = nullptr;

private:
    // Reverses the bytes of every word the layout has (both directions).
    void Swap(vmk::u32 tables, vmk::u32 pairs);
    const vmk::u16* Words() const;  // the six 16-bit words after the block

    std::unique_ptr<const char*[]> name_storage_;
};
