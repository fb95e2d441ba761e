// Small resident tables: the battle parameters, the battle captions, the coin
// lockers and the cabaret profile list.
//
// - CFileBattleParam (data/boot/battleparam.bin): column 1 a value, column 2
//   a name, by row. The newest table publishes itself in g_battle_param;
//   its destructor takes itself out again.
// - CFileCaption (data/boot/caption.bin): one CaptionRecord per row, built at
//   load. Column 0 is the caption's name, 1 its condition list, 2 the
//   scenario flag (a pair of group and bit) that marks it seen.
// - CFileCoinLocker (data/stay/coinlocker.bin): column 0 a value (type 11),
//   column 2 a scenario flag as the captions'.
// - CFileCompleteCabaProfile (data/pause/caba_profile.bin): a completion
//   list grouped on column 0 (condition 11, name 12); the group texts are
//   read at the group's first row.
//
// Rows and groups past the table's count answer as empty cells: null, or ""
// where an accessor gives "" for an empty cell. Threads: as CFileCsv.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_complete.h"
#include "src/file/file_csv.h"

class CFileBattleParam : public CFileCsv {
public:
    explicit CFileBattleParam(const char* path = "data/boot/battleparam.bin", int heap = 2,
                              int mode = FILE_MODE_READ_HIGH);
    ~CFileBattleParam() override;
    void OnTableLoaded() override {}

    vmk::u32 GetValue(vmk::u32 row) const { return GetInt(1, row); }
    const char* GetName(vmk::u32 row) const { return GetString(2, row); }
};

// The battle parameter table cameras and fighters read, or null.
extern CFileBattleParam* g_battle_param;

struct CaptionRecord {
    const char* texts[5];  // columns 6, 0, 3, 4, 5; null where empty
    float value7;          // column 7 read as an unsigned number
    float value8;          // column 8 likewise
};

class CFileCaption : public CFileCsv {
public:
    explicit CFileCaption(const char* path = "data/boot/caption.bin", int heap = 2,
                          int mode = FILE_MODE_READ_HIGH)
        : CFileCsv(path, heap, mode, 0) {}
    ~CFileCaption() override;

    // Slot 6: one record per row (none for a table without rows).
    void OnTableLoaded() override;

    // Record i; null before load and past the last row.
    const CaptionRecord* GetRecord(vmk::u32 i) const;
    // The first record whose column-0 text is `name` exactly; null when none.
    const CaptionRecord* FindRecord(const char* name) const;
    vmk::u32 GetCount() const { return records != nullptr ? record_count : 0; }
    // The first row whose column-1 condition holds, or 0xFFFFFFFF.
    vmk::u32 FindFirstActive() const;
    // Sets the column-2 flag of row i, when the row has one.
    void SetSeenFlag(vmk::u32 i) const;

    CaptionRecord* records = nullptr;
    vmk::u32 record_count = 0;
};

class CFileCoinLocker : public CFileCsv {
public:
    explicit CFileCoinLocker(const char* path = "data/stay/coinlocker.bin", int heap = 19)
        : CFileCsv(path, heap, FILE_MODE_READ, 0) {}
    void OnTableLoaded() override {}

    vmk::u32 GetValue(vmk::u32 row) const { return GetInt11(0, row); }
    // Sets the column-2 flag of `row`, when the row has one.
    void SetFlag(vmk::u32 row) const;
};

// Sets the scenario flag that the pair cell (column, row) names; nothing when
// either half is 0xFFFF (or there is no such cell).
void csv_set_pair_flag(const CFileCsv& file, vmk::u32 column, vmk::u32 row);

class CFileCompleteCabaProfile : public CFileComplete {
public:
    explicit CFileCompleteCabaProfile(const char* path = "data/pause/caba_profile.bin",
                                      int heap = 2, int mode = FILE_MODE_READ)
        : CFileComplete(path, heap, mode, 0, 11, 12) {}

    // Column `column`'s text at the group's first row: columns 1-9 give ""
    // when the cell is empty (or the group is past the count), 10 and 13
    // null; other columns answer null.
    const char* GetGroupText(vmk::u32 group, vmk::u32 column);
};
