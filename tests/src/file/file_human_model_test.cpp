#include "src/file/file_human_model.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "src/stage/stage_service.h"
#include "tests/src/file/column_table_support.h"

namespace {

using namespace csvtest;
using vmk::s32;
using vmk::u32;

// Stage character table: flags by human id.
class fake_stage final : public stage::service {
public:
    bool character_flags(s32 human, u32* out) override {
        const auto it = flags.find(human);
        if (it == flags.end()) {
            return false;
        }
        *out = it->second;
        return true;
    }
    std::map<s32, u32> flags;
};

// The story's scenario state, on top of the flags.
class fake_scenario final : public seq::service {
public:
    explicit fake_scenario(fake_flags& f) : flags(f) {}
    vmk::u32 IsFlag(u32 group, u32 bit, u32 wanted) override {
        return flags.IsFlag(group, bit, wanted);
    }
    const char* GetStageName(u32 id) override { return flags.GetStageName(id); }
    bool has_scenario_state() override { return exists; }
    fake_flags& flags;
    bool exists = true;
};

struct row {
    std::vector<std::uint32_t> condition;  // empty: none
    std::string id;                        // human name ("" none)
    std::string classes[6];
    std::string model;
    std::string character;
};

class HumanModel : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        previous_ = seq::install_seam(&scenario);
        previous_stage_ = stage::install_seam(&stage);
        // Human ids are the names' numbers in the name table.
        flags.stage_names = {{1, "h_one"}, {2, "h_two"}, {3, "h_three"}};
    }
    void TearDown() override {
        stage::install_seam(previous_stage_);
        seq::install_seam(previous_);
        TableTest::TearDown();
    }

    void load(const std::vector<row>& rows) {
        std::vector<std::vector<std::uint32_t>> lists;
        std::vector<std::string> ids, model, character;
        std::vector<std::vector<std::string>> classes(6);
        for (const row& r : rows) {
            lists.push_back(r.condition);
            ids.push_back(r.id);
            model.push_back(r.model);
            character.push_back(r.character);
            for (int c = 0; c < 6; ++c) {
                classes[c].push_back(r.classes[c]);
            }
        }
        std::vector<ct::column> columns = {ct::condition_lists(lists), ct::dense(ids, ct::stage)};
        for (auto& c : classes) {
            columns.push_back(ct::dense(c));
        }
        columns.push_back(ct::dense(model));
        columns.push_back(ct::dense(character));
        image_ = std::make_unique<block>(ct::build(columns, static_cast<u32>(rows.size())));
        feed(table, *image_);
        ASSERT_NE(table.table, nullptr);
    }

    fake_scenario scenario{flags};
    fake_stage stage;
    CFileHumanModelTable table;

private:
    std::unique_ptr<block> image_;
    seq::service* previous_ = nullptr;
    stage::service* previous_stage_ = nullptr;
};

std::string show(const char* s) { return s != nullptr ? std::string(s) : "(null)"; }

TEST_F(HumanModel, LaterRowsWinOnceTheirConditionHolds) {
    const u32 flag = ct::condition(2, 5, true);
    load({{{}, "h_one", {}, "m_first", "DELLMOR"},
          {{flag}, "h_one", {}, "m_later", "MELISU"},
          {{flag}, "", {}, "m_default", ""},
          {{}, "", {}, "m_bare", "VASKORT"}});
    EXPECT_EQ(table.FindRow(1), 0);
    EXPECT_EQ(show(table.GetModelName(1)), "m_first");
    EXPECT_EQ(table.GetCharacter(1), 1u);
    EXPECT_EQ(table.FindRow(2), -1) << "a bare row without a condition is skipped";

    flags.Set(2, 5, true);
    EXPECT_EQ(table.FindRow(1), 2) << "the conditioned bare row applies to every id";
    EXPECT_EQ(table.FindRow(2), 2);
    EXPECT_EQ(show(table.GetModelName(2)), "m_default");
    EXPECT_EQ(show(table.GetColumnString(9, 2)), "MELISU") << "nearest earlier character";
    EXPECT_EQ(table.GetCharacter(2), 4u);
}

TEST_F(HumanModel, ClassMarksApplyByStageFlags) {
    row marked{{}, "", {}, "m_class3", "BORQUEN"};
    marked.classes[3] = "x";
    load({{{}, "h_two", {}, "m_two", ""}, marked});
    stage.flags = {{1, 0x10000000u}, {2, 0x30000000u}, {3, 0x18000000u}};
    EXPECT_EQ(CFileHumanModelTable::ClassOf(1), 3);
    EXPECT_EQ(CFileHumanModelTable::ClassOf(2), 2);
    EXPECT_EQ(CFileHumanModelTable::ClassOf(3), 3);
    EXPECT_EQ(CFileHumanModelTable::ClassOf(9), k_human_class_none) << "no such row";
    EXPECT_EQ(CFileHumanModelTable::ClassOf(-1), k_human_class_none);
    stage.flags[4] = 0;
    EXPECT_EQ(CFileHumanModelTable::ClassOf(4), 5);

    EXPECT_EQ(show(table.GetModelName(1)), "m_class3");
    EXPECT_EQ(table.GetCharacter(1), 2u);
    EXPECT_EQ(show(table.GetModelName(2)), "m_two") << "class 2 is not marked";
    EXPECT_EQ(show(table.GetModelName(3)), "m_class3");
    EXPECT_EQ(table.GetCharacter(2), 0u) << "no character name up to row 0";
}

TEST_F(HumanModel, ModelNameComesFromTheNearestEarlierRow) {
    load({{{}, "h_one", {}, "m_base", "TORVA"}, {{}, "h_one", {}, "", "NOBODY"}});
    EXPECT_EQ(table.FindRow(1), 1);
    EXPECT_EQ(show(table.GetModelName(1)), "m_base");
    EXPECT_EQ(table.GetCharacter(1), 0u) << "an unknown name";
}

TEST_F(HumanModel, NothingWithoutScenarioStateOrTable) {
    load({{{}, "h_one", {}, "m", "MELISU"}});
    scenario.exists = false;
    EXPECT_EQ(table.FindRow(1), -1);
    EXPECT_EQ(table.PickRow(1), 0);
    EXPECT_EQ(table.GetModelName(1), nullptr);
    EXPECT_EQ(table.GetCharacter(1), 0u);

    scenario.exists = true;
    CFileHumanModelTable failed;
    fixtures::bytes bytes = ct::build({ct::dense({"x"})}, 1);
    bytes.resize(20);
    block image(bytes);
    feed(failed, image);
    EXPECT_EQ(failed.PickRow(1), -1);
    EXPECT_EQ(failed.GetModelName(1), nullptr);
}

}  // namespace
