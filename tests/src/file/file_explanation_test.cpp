#include "src/file/file_explanation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/src/file/story_fake.h"

namespace {

using namespace csvtest;
using fixtures::byte_order;
using vmk::u32;

std::string show(const char* s) { return s != nullptr ? std::string(s) : "(null)"; }

// A condition that holds while flag (99, 0) stays clear (an empty list does
// not hold: the rows read it with the default 0).
const std::vector<u32> k_always = {ct::condition(99, 0, false)};

const std::string k_ended = "\x8f\x49";  // Shift-JIS marks
const std::string k_cleared = "\x8d\xcf";
const std::string k_up = "\x81\xaa";

// Columns: 0 title, 1 chapter, 2 explanation, 3 alternative, 4 conditions, 5 mark.
// Chapter 3 has a second row that applies once flag (10, 1) is set; its title
// is inherited and its mark points up. Chapter 4's only row points up at nothing.
fixtures::bytes chapter_image(byte_order order = byte_order::little) {
    ct::options opts;
    opts.order = order;
    return ct::build(
        {ct::dense({"第一章", "第三章", "", ""}), ct::values(ct::int6, {1, 3, 3, 4}),
         ct::dense({"one", "three", "three later", "four"}), ct::dense({"", "three alt", "", ""}),
         ct::condition_lists({k_always, k_always, {ct::condition(10, 1, true)}, k_always}),
         ct::dense({k_ended, k_cleared, k_up, k_up})},
        4, opts);
}

class chapters : public CFileExplanation {
public:
    explicit chapters(vmk::s32 kind = 0)
        : CFileExplanation("data/boot/explanation.bin", kind, 2, FILE_MODE_READ_HIGH) {}
};

using FileExplanation = StoryTableTest;

TEST_F(FileExplanation, LaterRowsApplyOnceTheirConditionHolds) {
    for (byte_order order : {byte_order::little, byte_order::big}) {
        story.flags.clear();
        block image(chapter_image(order));
        chapters t;
        feed(t, image);
        ASSERT_NE(t.table, nullptr);

        EXPECT_EQ(t.FindChapterRow(3), 1);
        EXPECT_EQ(show(t.GetChapterText(3, true)), "three alt");
        EXPECT_EQ(show(t.GetChapterStatus(3)), k_cleared);

        story.Set(10, 1);
        EXPECT_EQ(t.FindChapterRow(3), 2);
        EXPECT_EQ(t.FindFirstChapterRow(3), 1);
        EXPECT_EQ(show(t.GetChapterTitle(3)), "第三章");            // inherited from the row above
        EXPECT_EQ(show(t.GetChapterText(3, true)), "three later");  // no alternative: main text
        EXPECT_EQ(show(t.GetChapterStatus(3)), k_cleared);          // the up-arrow resolved
        EXPECT_EQ(show(t.GetChapterTitle(4)), "第三章");
        EXPECT_EQ(show(t.GetChapterStatus(4)), "(null)");  // nothing above to point at
        EXPECT_EQ(show(t.GetChapterText(9, false)), k_chapter_text_missing);
        EXPECT_EQ(show(t.GetChapterTitle(9)), k_chapter_title_missing);
        EXPECT_EQ(t.FindChapterRow(9), -1);
    }
}

TEST_F(FileExplanation, CurrentChapterAndPremiumAdventure) {
    block image(chapter_image());
    chapters t;
    feed(t, image);
    story.words = {{k_scn_first_chapter, 1}, {k_scn_last_chapter, 4}};
    EXPECT_EQ(show(t.GetCurrentText(false)), "(null)");  // no chapter flag yet
    story.Set(1, 0);
    story.Set(3, 0);
    EXPECT_EQ(show(t.GetCurrentText(true)), "three alt");
    EXPECT_EQ(show(t.GetCurrentTitle()), "第三章");

    story.words[k_scn_premium_a_group] = 50;
    story.words[k_scn_premium_a_bit] = 2;
    story.Set(50, 2);
    EXPECT_NE(show(t.GetCurrentText(false)), "three");
    EXPECT_EQ(show(t.GetCurrentTitle()), "第三章");
    story.named[k_named_flag_premium] = 1;
    EXPECT_EQ(show(t.GetCurrentTitle()), k_premium_title);

    story.loaded = false;
    EXPECT_EQ(t.GetCurrentText(false), nullptr);
    EXPECT_EQ(t.GetCurrentTitle(), nullptr);
}

TEST_F(FileExplanation, ChapterListOfKindOne) {
    story.words = {{0x1b4, 1}, {0x1b8, 5}};  // ids 1 to 4
    block image(chapter_image());
    chapters t(1);
    feed(t, image);
    // 1, 3 and 4 have rows with explanations, 2 has none: all listed.
    ASSERT_EQ(t.chapter_count, 4u);
    ASSERT_NE(t.chapter_list, nullptr);
    EXPECT_EQ(t.chapter_done, 2u);
    EXPECT_EQ(show(t.chapter_list[0].mark), k_ended);
    EXPECT_EQ(show(t.chapter_list[1].text), k_chapter_text_missing);
    EXPECT_EQ(show(t.chapter_list[1].mark), "\x81\x40");
    EXPECT_EQ(show(t.chapter_list[2].mark), k_cleared);

    chapters resident(0);
    feed(resident, image);
    EXPECT_EQ(resident.chapter_list, nullptr);
}

// Columns: 0 group, 1 title, 2 id, 3 explanation, 4 alternative, 5 conditions,
// 6 mark (UTF-8).
fixtures::bytes substory_image() {
    return ct::build(
        {ct::dense({"G1", "", "", "", "G2", ""}), ct::dense({"S100", "", "S102", "", "S200", ""}),
         ct::values(ct::int6, {100, 101, 102, 102, 200, 201}),
         ct::dense({"t100", "", "t102", "t102 later", "t200", "t201"}),
         ct::dense({"", "", "", "", "alt200", ""}),
         ct::condition_lists(
             {k_always, k_always, k_always, {ct::condition(20, 0, true)}, k_always, k_always}),
         ct::dense({"完", "済", "終", "↑", "途中", "済"})},
        6);
}

class substories : public CFileExplanationSubstory {
public:
    substories() : CFileExplanationSubstory("data/boot/substory.bin", 2, FILE_MODE_READ_HIGH) {}
};

TEST_F(FileExplanation, SubstoryListsPerCharacter) {
    story.words = {{0x1b4, 100}, {0x1b8, 104}, {0x1cc, 200}, {0x1d0, 202}};
    block image(substory_image());
    substories t;
    feed(t, image);

    // 101 has no explanation: neither counted nor listed.
    EXPECT_EQ(t.GetListedCount(0), 2u);
    EXPECT_EQ(t.GetDoneCount(0), 2u);
    EXPECT_EQ(t.GetListedCount(1), 2u);
    EXPECT_EQ(t.GetDoneCount(1), 1u);  // "途中" is stored as no mark
    EXPECT_EQ(t.GetListedCount(5), 4u);
    EXPECT_EQ(t.GetDoneCount(5), 3u);
    EXPECT_EQ(t.GetSubstoryCount(0), 3u);
    EXPECT_EQ(t.GetSubstoryCount(2), 0u);  // empty range
    EXPECT_EQ(t.GetSubstoryCount(5), 1u);

    ASSERT_NE(t.GetRecord(1, 0), nullptr);
    EXPECT_EQ(t.GetRecord(1, 0)->index, 2u);
    EXPECT_EQ(show(t.GetEntryGroup(1, 0)), "G1");
    EXPECT_EQ(show(t.GetEntryName(1, 0)), "S102");
    EXPECT_EQ(t.IsEntryComplete(0, 0), 1u);
    EXPECT_EQ(t.IsEntryEnded(1, 0), 1u);
    EXPECT_EQ(t.IsEntryCleared(1, 1), 1u);
    EXPECT_EQ(t.IsEntryDone(0, 1), 0u);
    EXPECT_EQ(t.IsIndexDone(2, 0), 1u);
    EXPECT_EQ(t.IsIndexDone(1, 0), 0u);
    EXPECT_EQ(show(t.GetEntryStatusText(0, 0)), " ");
    ASSERT_EQ(text_db.calls.size(), 1u);
    EXPECT_EQ(text_db.calls[0], (std::pair<u32, std::string>{26, "完"}));
    // Past a list, and a character without one.
    EXPECT_EQ(t.GetRecord(2, 0), nullptr);
    EXPECT_EQ(show(t.GetEntryText(2, 0)), " ");
    EXPECT_EQ(show(t.GetEntryText(0, 3)), " ");
    EXPECT_EQ(t.IsEntryDone(0, 7), 0u);

    // Queries by id follow the flags; the lists follow them on a rebuild.
    EXPECT_EQ(show(t.GetText(200, true)), "alt200");
    story.Set(20, 0);
    EXPECT_EQ(show(t.GetText(102, false)), "t102 later");
    EXPECT_EQ(show(t.GetSubstoryName(102)), "S102");
    EXPECT_EQ(show(t.GetGroupName(102)), "G1");
    EXPECT_EQ(show(t.GetStatus(102)), "終");
    EXPECT_EQ(t.GetText(101, false), nullptr);
    t.Rebuild();
    EXPECT_EQ(show(t.GetEntryText(1, 0)), "t102 later");
    EXPECT_EQ(t.GetDoneCount(0), 2u);
}

TEST_F(FileExplanation, MissingOrMisshapenTablesAnswerNothing) {
    story.words = {{0x1b4, 100}, {0x1b8, 104}, {0x1b8 + 0x18, 0}};
    block image(substory_image());
    substories failed;
    feed(failed, image, FILE_STATUS_FAILED);
    EXPECT_EQ(failed.FindSubstoryRow(100), -1);
    EXPECT_EQ(failed.GetListedCount(5), 0u);
    chapters none;
    feed(none, image, FILE_STATUS_FAILED);
    EXPECT_EQ(none.GetChapterTitle(1), nullptr);
    EXPECT_EQ(show(none.GetChapterText(1, false)), k_chapter_text_missing);

    // The substory table read as chapters: every column has the wrong type.
    chapters wrong(1);
    feed(wrong, image);
    EXPECT_EQ(wrong.FindChapterRow(100), -1);
    EXPECT_EQ(wrong.GetChapterStatus(100), nullptr);
}

}  // namespace
