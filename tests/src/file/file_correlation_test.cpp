#include "src/file/file_correlation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/src/file/column_table_support.h"

namespace {

using namespace csvtest;
using vmk::u32;

std::string show(const char* s) { return s != nullptr ? std::string(s) : "(null)"; }

const std::vector<u32> k_always = {ct::condition(99, 0, false)};
const std::vector<u32> k_never = {ct::condition(99, 0, true)};

struct person_row {
    std::string group, sub, person, text, picture, note;
    std::vector<u32> shown = k_always, hidden = k_never;
};

fixtures::bytes person_image(const std::vector<person_row>& rows) {
    std::vector<std::string> c[9];
    std::vector<std::vector<u32>> shown;
    std::vector<std::vector<u32>> hidden;
    for (const person_row& r : rows) {
        c[0].push_back("");
        c[1].push_back(r.group);
        c[2].push_back(r.sub);
        c[3].push_back(r.person);
        c[4].push_back(r.text);
        c[7].push_back(r.picture);
        c[8].push_back(r.note);
        shown.push_back(r.shown);
        hidden.push_back(r.hidden);
    }
    const std::vector<std::string> empty(rows.size(), "");
    return ct::build(
        {ct::dense(c[0]), ct::dense(c[1]), ct::dense(c[2]), ct::dense(c[3]), ct::dense(c[4]),
         ct::condition_lists(shown), ct::condition_lists(hidden), ct::dense(c[7]), ct::dense(c[8])},
        static_cast<u32>(rows.size()));
}

class person_table : public CFileCorrelationPerson {
public:
    person_table()
        : CFileCorrelationPerson("data/pause/correlation_person.bin", 2, FILE_MODE_READ_HIGH) {}
};

using Correlation = TableTest;

TEST_F(Correlation, ChartOfGroupsSubGroupsAndPeople) {
    block image(person_image({
        {"", "early", "ghost", "", "", ""},  // before the first group: nowhere
        {"family", "parents", "father", "dad", "f.png", "n1"},
        {"", "", "mother", "mom", "m.png", ""},
        {"", "", "", "mom later", "", "n2"},                 // continues the person above
        {"", "", "secret", "", "", "", k_always, k_always},  // shown and hidden: left out
        {"", "kids", "son", "boy", "s.png", ""},
        {"", "kids", "son", "boy again", "", ""},  // same person: picture carried over
        {"friends", "school", "pal", "buddy", "p.png", ""},
        {"", "", "late", "", "", "", {ct::condition(5, 5, true)}},  // shown once (5, 5) is set
    }));
    person_table t;
    feed(t, image);
    ASSERT_EQ(t.entry_count, 6u);
    EXPECT_EQ(show(t.GetGroupName(0)), "family");
    EXPECT_EQ(show(t.GetGroupName(1)), "friends");
    EXPECT_EQ(t.GetSubGroupCount(0), 2u);
    EXPECT_EQ(show(t.GetSubGroupName(0, 1)), "kids");
    EXPECT_EQ(show(t.GetSubGroupName(0, 2)), "");  // equal to the count
    EXPECT_EQ(t.GetSubGroupName(0, 3), nullptr);   // above it
    EXPECT_EQ(t.GetSubGroupName(0, 99), nullptr);
    EXPECT_EQ(t.GetSubGroupName(7, 0), nullptr);
    EXPECT_EQ(t.GetPersonCount(0, 0), 3u);  // father, mother, mother again
    EXPECT_EQ(show(t.GetPersonName(0, 0, 1)), "mother");
    EXPECT_EQ(show(t.FindPersonText(0, 0, 1)), "mom");  // the first entry of the person
    EXPECT_EQ(show(t.entries[2].text), "mom later");
    EXPECT_EQ(show(t.entries[2].note), "n2");
    EXPECT_EQ(show(t.entries[2].picture), "m.png");
    EXPECT_EQ(t.GetPersonCount(0, 1), 2u);
    EXPECT_EQ(show(t.entries[4].picture), "s.png");
    EXPECT_EQ(show(t.FindPersonPicture(1, 0, 0)), "p.png");
    EXPECT_EQ(t.FindPersonNote(1, 1, 0), nullptr);
    EXPECT_EQ(t.CountPersonRows(), 8u);

    flags.Set(5, 5, true);
    t.Rebuild();
    EXPECT_EQ(t.entry_count, 7u);
    EXPECT_EQ(t.GetPersonCount(1, 0), 2u);
    EXPECT_EQ(show(t.GetPersonName(1, 0, 1)), "late");
}

TEST_F(Correlation, OverCapacityChartsKeepTheFirstOnes) {
    // Group 0: sub-group 0 with 30 people, then 17 more sub-groups; then
    // groups 1 to 5, the last with 100 people (past the 128 entries).
    std::vector<person_row> rows = {{"g0", "sub0", "p0", "", "", ""}};
    for (u32 p = 1; p < 30; ++p) {
        rows.push_back({"", "", "p" + std::to_string(p), "", "", ""});
    }
    for (u32 s = 1; s < 18; ++s) {
        rows.push_back({"", "sub" + std::to_string(s), "p", "", "", ""});
    }
    for (u32 g = 1; g < 6; ++g) {
        rows.push_back({"g" + std::to_string(g), "s", "p", "", "", ""});
    }
    for (u32 p = 0; p < 100; ++p) {
        rows.push_back({"", "", "q" + std::to_string(p), "", "", ""});
    }
    block image(person_image(rows));
    person_table t;
    feed(t, image);
    EXPECT_EQ(t.entry_count, k_chart_entries);
    EXPECT_EQ(t.GetPersonCount(0, 0), k_chart_people);
    EXPECT_EQ(show(t.GetPersonName(0, 0, 23)), "p23");
    EXPECT_EQ(t.GetSubGroupCount(0), k_chart_sub_groups);
    EXPECT_EQ(show(t.GetSubGroupName(0, 15)), "sub15");
    EXPECT_EQ(show(t.GetGroupName(4)), "g4");
    EXPECT_EQ(t.GetSubGroupCount(4), 1u);
    EXPECT_EQ(t.GetPersonCount(4, 0), 1u);  // the sixth group's entries had no room
}

TEST_F(Correlation, GroupListCountsNamedRows) {
    block image(ct::build({ct::dense({"a", "", "c"}), ct::condition_lists({k_always, {}, k_never}),
                           ct::dense({"x", "y", "z"})},
                          3));
    CFileCorrelationGroup t("data/pause/correlation_group.bin", 2, FILE_MODE_READ_HIGH);
    feed(t, image);
    EXPECT_EQ(t.CountNamed(), 2u);
    EXPECT_EQ(t.IsOpen(0), 1u);
    EXPECT_EQ(t.IsOpen(1), 0u);
}

}  // namespace
