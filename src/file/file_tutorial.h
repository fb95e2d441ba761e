// The tutorial table ("data/boot/tips_tutorial.bin"): one row per tutorial
// page, grouped into categories, with what unlocks each tutorial, the
// scenario flag that records it as shown, the play mode and character it
// applies to and its priority. The load turns the rows into records and runs
// the scheduler once; the tutorial manager runs it again as play goes on. The
// pages are offered to the tips screens category by category.
//
// Columns: the tips columns 0-6 (category name, second text, page text, show
// and hide conditions, second and third page texts), 7 marks a tutorial row
// (empty: a plain page), 9 number, 10 trigger condition (an empty list
// holds), 11 shown flag (a 16-bit pair: group, bit; 0xFFFF halves: none), 12
// "1" flag A, 13 play mode ("ADV", "BTL", "CHASE" or anything else: every
// mode), 14 kind ("必須" required or any other word 0, "ケア" care 1,
// "ミッション" mission 2), 15 character name (one of the five playable
// characters, else 5 = any), 16 priority offset (base 100, 0 or 1000 by
// kind), 17 text, 18 and 19 numbers, 20 "1" condition callback, 21 "1"
// auto-complete.
//
// Capacities: at most 8 categories (the rows of a ninth, and rows before the
// first named row, belong to no category and are not offered as tips pages);
// a category's pages past its 256th have no seen bit; each work list holds
// 256 records, and the scheduler appends nothing past that.
//
// Game data (the story seam): a progress record of four words per row (word
// 0 bit 31 done, bit 29 handled) and the seen bits of pages (page k =
// category x 256 + row within the category: bit 63 - k % 64 of word k / 64).
// Without them nothing is done or seen and marks are lost.
//
// Row 102 never sets its shown flag. Threads: the main thread.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_csv.h"
#include "src/file/file_tips.h"

struct TutorialRecord {
    vmk::u32 row = 0;
    vmk::u32 number = 0;
    const char* page_text = nullptr;
    const char* mode_word = nullptr;
    const char* second_page_text = nullptr;
    vmk::u32 value18 = 0;
    vmk::u32 value19 = 0;
    vmk::u32 present = 0;
    const char* text17 = nullptr;
    vmk::u32 callback_flag = 0;
    vmk::u32 flag_a = 0;
    const char* category_name = nullptr;
    vmk::u32 character = 0;  // 0-4, 5 = any
    vmk::u32 priority = 0;
    vmk::u32 plain_page = 0;
    vmk::u32 kind = 0;  // 0 required, 1 care, 2 mission
    vmk::u32 auto_complete = 0;
};

struct TutorialList {
    static constexpr vmk::u32 k_capacity = 256;
    TutorialRecord* items[k_capacity] = {};
    vmk::u32 count = 0;

    // False, adding nothing, when full.
    bool Append(TutorialRecord* record);
    bool Holds(const TutorialRecord* record) const;
};

struct TutorialCategory {
    vmk::u32 first_row = 0;
    vmk::u32 row_count = 0;
    const char* name = nullptr;
    const char* second_text = nullptr;
};

// Whether the tutorial of `row` may show now (the tutorial manager's test).
using tutorial_condition = bool (*)(void* user, vmk::u32 row);

class CFileTutorial : public CFileTipsTable {
public:
    static constexpr vmk::u32 k_max_categories = 8;
    static constexpr vmk::u32 k_category_pages = 256;
    static constexpr vmk::u32 k_any_character = 5;
    static constexpr vmk::u32 k_no_flag_row = 102;
    static constexpr vmk::u32 k_name_bytes = 260;

    CFileTutorial(const char* path = "data/boot/tips_tutorial.bin", int heap = 2,
                  int mode = FILE_MODE_READ_HIGH);
    ~CFileTutorial() override;

    // Builds the records and categories, then schedules once for any
    // character with a condition that never holds.
    void OnTableLoaded() override;

    // Rebuilds lists A, B and C for `character` (0-4, 5 any).
    void Schedule(tutorial_condition condition, void* user, vmk::u32 character);

    TutorialRecord* FindRecord(vmk::u32 row) const;
    vmk::u32 GetKind(vmk::u32 row) const;
    bool IsShown(vmk::u32 row) const;
    void MarkShown(vmk::u32 row);
    void MarkTutorialDone(const TutorialRecord* record);
    bool IsTutorialDone(vmk::u32 row) const;
    // Every row shown and done, with the scenario's notifications off.
    void CompleteAll();
    bool InListA(const TutorialRecord* record) const { return list_a.Holds(record); }
    bool InListB(const TutorialRecord* record) const { return list_b.Holds(record); }
    bool InListC(const TutorialRecord* record) const { return list_c.Holds(record); }
    bool InListA(vmk::u32 row) const { return InListA(FindRecord(row)); }
    bool InListB(vmk::u32 row) const { return InListB(FindRecord(row)); }
    bool InListC(vmk::u32 row) const { return InListC(FindRecord(row)); }
    // "<category>：<number, 3 digits>" in the name buffer.
    const char* DisplayName(vmk::u32 row);

    // The tips pages: entries are the categories with a visible row.
    vmk::u32 EntryCount() const override;

    TutorialRecord* records = nullptr;  // one per row (at least one) once loaded
    vmk::u32 record_count = 0;
    TutorialList list_a;
    TutorialList list_c;
    TutorialList list_b;
    TutorialCategory categories[k_max_categories];
    vmk::u32 category_count = 0;
    char name_buffer[k_name_bytes] = {};

private:
    bool FlagRef(vmk::u32 row, vmk::u32* group, vmk::u32* bit) const;
    bool FlagSet(vmk::u32 row) const;
    vmk::u32* Progress(vmk::u32 row) const;
    bool ModeApplies(const TutorialRecord& r) const;

protected:
    bool EntryRun(vmk::u32 entry, TipsRowRun* run, vmk::u32* index) const override;
    bool PageSeen(vmk::u32 index, vmk::u32 first, vmk::u32 row, bool mark) const override;
};
