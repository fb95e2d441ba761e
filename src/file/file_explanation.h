// The story explanations of the pause menu: chapters (data/boot/explanation.bin)
// and substories (data/boot/substory.bin).
//
// Several rows may describe one chapter or substory at different points of the
// story: each row has a condition list over the scenario flags, and the last
// row whose condition holds is the one that applies. Empty title cells inherit
// the nearest title above; a progress mark that is the single up-arrow stands
// for the mark of the previous applying row of the same chapter or substory.
// The chapter table holds Shift-JIS text (up-arrow 0x81 0xAA), the substory
// table UTF-8.
//
// Queries read the scenario flags at the time of the call; the substory lists
// are built at load (and again by Rebuild) from the flags of that moment.
// Record queries past a character's list answer as for no list.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_csv.h"

struct explanation_chapter {
    const char* title;
    const char* text;
    const char* mark;
};

struct explanation_substory {
    vmk::u32 index;  // substory id minus the first id of the character's range
    const char* group;
    const char* title;
    const char* text;
    const char* mark;  // "終", "済", "完" or ""
};

inline constexpr vmk::u32 k_story_characters = 5;
inline constexpr const char* k_chapter_text_missing = "章説明：ファイルに記述なし";
inline constexpr const char* k_chapter_title_missing = "章タイトル：ファイルに記述なし";
inline constexpr const char* k_premium_title = "プレミアムアドベンチャー中";

// Offsets into the scenario-state data block.
inline constexpr vmk::u32 k_scn_premium_a_group = 0x74;
inline constexpr vmk::u32 k_scn_premium_a_bit = 0x76;
inline constexpr vmk::u32 k_scn_premium_b_group = 0x9c;
inline constexpr vmk::u32 k_scn_premium_b_bit = 0x9e;
inline constexpr vmk::u32 k_scn_first_chapter = 0xe4;
inline constexpr vmk::u32 k_scn_last_chapter = 0x1b0;
inline constexpr vmk::u32 k_named_flag_premium = 29;

// Character c's substory id range [first, end) from the scenario data.
void substory_range(vmk::u32 character, vmk::u32* first, vmk::u32* end);

class CFileExplanation : public CFileCsv {
public:
    CFileExplanation(const char* path, vmk::s32 kind, int heap, int mode);
    ~CFileExplanation() override;

    // Slot 6: builds the chapter list for kind 1; nothing for other kinds.
    void OnTableLoaded() override;
    void Rebuild() { OnTableLoaded(); }

    vmk::s32 FindChapterRow(vmk::u32 chapter) const;
    vmk::s32 FindChapterRowAlt(vmk::u32 chapter) const { return FindChapterRow(chapter); }
    vmk::s32 FindFirstChapterRow(vmk::u32 chapter) const;
    const char* GetChapterText(vmk::u32 chapter, bool alternative) const;
    const char* GetChapterTitle(vmk::u32 chapter) const;
    const char* GetChapterStatus(vmk::u32 chapter) const;
    const char* GetCurrentText(bool alternative) const;
    const char* GetCurrentTitle() const;
    static void GetChapterRange(vmk::u32* first, vmk::u32* last);

    // Fields, in order.
    vmk::s32 chapter_kind;
    vmk::u32 chapter_count = 0;
    explanation_chapter* chapter_list = nullptr;
    vmk::u32 chapter_done = 0;

private:
    void FreeList();
};

class CFileExplanationSubstory : public CFileCsv {
public:
    CFileExplanationSubstory(const char* path, int heap, int mode);
    ~CFileExplanationSubstory() override;

    // Slot 6: builds the five characters' lists.
    void OnTableLoaded() override;
    void Rebuild() { OnTableLoaded(); }

    vmk::s32 FindSubstoryRow(vmk::u32 id) const;
    vmk::s32 FindSubstoryRowAlt(vmk::u32 id) const { return FindSubstoryRow(id); }
    vmk::s32 FindFirstSubstoryRow(vmk::u32 id) const;
    const char* GetText(vmk::u32 id, bool alternative) const;
    const char* GetStatus(vmk::u32 id) const;
    const char* GetSubstoryName(vmk::u32 id) const;
    const char* GetGroupName(vmk::u32 id) const;

    // Character 5 sums the five characters.
    vmk::u32 GetListedCount(vmk::u32 character) const;
    vmk::u32 GetDoneCount(vmk::u32 character) const;
    // Range size minus one (0 for an empty range); above 4, the five sizes
    // summed minus 5.
    vmk::u32 GetSubstoryCount(vmk::u32 character) const;

    const explanation_substory* GetRecord(vmk::u32 i, vmk::u32 character) const;
    const char* GetEntryText(vmk::u32 i, vmk::u32 character) const;
    const char* GetEntryGroup(vmk::u32 i, vmk::u32 character) const;
    const char* GetEntryName(vmk::u32 i, vmk::u32 character) const;
    const char* GetEntryStatusText(vmk::u32 i, vmk::u32 character) const;
    vmk::u32 IsEntryDone(vmk::u32 i, vmk::u32 character) const;
    vmk::u32 IsEntryComplete(vmk::u32 i, vmk::u32 character) const;
    vmk::u32 IsEntryEnded(vmk::u32 i, vmk::u32 character) const;
    vmk::u32 IsEntryCleared(vmk::u32 i, vmk::u32 character) const;
    vmk::u32 IsIndexDone(vmk::u32 index, vmk::u32 character) const;

    // Fields, in order.
    vmk::u32 substory_total[k_story_characters] = {};
    explanation_substory* substory_lists[k_story_characters] = {};
    vmk::u32 substory_done[k_story_characters] = {};

private:
    const char* Inherited(vmk::u32 column, vmk::u32 id) const;
    void FreeLists();
};
