// The tips table ("data/pause/tips.bin") and the interface through which the
// tips screens read tips pages without knowing which table is behind them.
//
// Tips table columns: 0 entry title (a row with a title starts an entry, the
// rows after it without one are its further pages), 1 entry subtitle, 2 page
// text, 3 show condition, 4 hide condition, 5 second page text, 6 third page
// text. A row is visible unless its hide condition holds (an empty hide list
// never holds); then its show condition decides (an empty show list holds).
// Page n of an entry is its n-th visible row. Rows before the first titled
// row belong to no entry but count in the row counts.
//
// Seen marks are one byte per table row in the game data (the story seam);
// without game data, or past its bytes, nothing is seen and marks are lost.
// Every query of an entry, page or row outside the table answers 0, the empty
// text (titles, subtitles, first and second page texts) or null (third page
// text); so does every query of a table that failed to load.
//
// Threads: the parse hook runs where CFileBase runs it; queries from the
// thread that owns the object (the main thread).
#pragma once

#include "engine/core/types.h"
#include "src/file/file_csv.h"

class ITipsSource {
public:
    virtual ~ITipsSource() = default;
    virtual vmk::u32 EntryCount() const = 0;
    virtual const char* EntryTitle(vmk::u32 entry) const = 0;
    virtual const char* EntrySubtitle(vmk::u32 entry) const = 0;
    virtual vmk::u32 VisiblePageCount(vmk::u32 entry) const = 0;
    virtual const char* PageText(vmk::u32 entry, vmk::u32 page) const = 0;
    virtual const char* SecondPageText(vmk::u32 entry, vmk::u32 page) const = 0;
    virtual const char* ThirdPageText(vmk::u32 entry, vmk::u32 page) const = 0;
    virtual bool IsPageSeen(vmk::u32 entry, vmk::u32 page) const = 0;
    virtual void MarkPageSeen(vmk::u32 entry, vmk::u32 page) = 0;
    virtual bool IsRowVisible(vmk::u32 row) const = 0;
    virtual vmk::u32 RowCount() const = 0;
    virtual vmk::u32 VisibleRowCount() const = 0;
};

// A run of rows: an entry of the tips table, a category of the tutorial.
struct TipsRowRun {
    vmk::u32 first_row = 0;
    vmk::u32 row_count = 0;
};

// The tips pages of a column table (the tips columns 0-6), shared by the tips
// and tutorial tables: entries are runs of rows that the table class names.
class CFileTipsTable : public CFileCsv, public ITipsSource {
public:
    CFileTipsTable(const char* path, int heap, int mode) : CFileCsv(path, heap, mode, 0) {}

    const char* EntryTitle(vmk::u32 entry) const override;
    const char* EntrySubtitle(vmk::u32 entry) const override;
    vmk::u32 VisiblePageCount(vmk::u32 entry) const override;
    const char* PageText(vmk::u32 entry, vmk::u32 page) const override;
    const char* SecondPageText(vmk::u32 entry, vmk::u32 page) const override;
    const char* ThirdPageText(vmk::u32 entry, vmk::u32 page) const override;
    bool IsPageSeen(vmk::u32 entry, vmk::u32 page) const override;
    void MarkPageSeen(vmk::u32 entry, vmk::u32 page) override;
    bool IsRowVisible(vmk::u32 row) const override;
    vmk::u32 RowCount() const override;
    vmk::u32 VisibleRowCount() const override;

protected:
    // The rows of entry `entry` and the index of its run (the table's own
    // numbering of its seen marks), or false.
    virtual bool EntryRun(vmk::u32 entry, TipsRowRun* run, vmk::u32* index) const = 0;
    // The seen mark of `row`, the page of run `index` that starts at `first`:
    // set first when `mark`; false when the game data has no mark for it.
    virtual bool PageSeen(vmk::u32 index, vmk::u32 first, vmk::u32 row, bool mark) const = 0;

private:
    const char* PageCell(vmk::u32 entry, vmk::u32 page, vmk::u32 column, const char* missing) const;
    bool Page(vmk::u32 entry, vmk::u32 page, vmk::u32* index, vmk::u32* first, vmk::u32* row) const;
};

class CFileTips : public CFileTipsTable {
public:
    CFileTips(const char* path = "data/pause/tips.bin", int heap = 2, int mode = FILE_MODE_READ);
    ~CFileTips() override;

    // Groups the rows into entries.
    void OnTableLoaded() override;

    vmk::u32 EntryCount() const override { return entry_count; }

    vmk::u32 entry_count = 0;
    TipsRowRun* entries = nullptr;  // mem_alloc, heap 2

protected:
    bool EntryRun(vmk::u32 entry, TipsRowRun* run, vmk::u32* index) const override;
    bool PageSeen(vmk::u32 index, vmk::u32 first, vmk::u32 row, bool mark) const override;
};
