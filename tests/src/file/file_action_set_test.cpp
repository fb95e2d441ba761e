#include "src/file/file_action_set.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/core/rand15.h"
#include "file_manager_fixture.h"
#include "reloc_support.h"
#include "src/file/file_motion_property.h"
#include "src/file/motion_files.h"
#include "src/motion/motion_service.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/reloc_table_writer.h"

namespace {

using file_testing::block;
using file_testing::feed;
using fixtures::byte_order;
using fixtures::bytes;
using vmk::u32;

// Motion set ids by name, as the property file would answer.
class motion_ids final : public motion::service {
public:
    motion_ids() { previous_ = motion::install_seam(this); }
    ~motion_ids() override { motion::install_seam(previous_); }
    motion_ids(const motion_ids&) = delete;
    motion_ids& operator=(const motion_ids&) = delete;

    vmk::s32 find_motion_property_id(const char* name) override {
        if (property != nullptr) {
            return static_cast<vmk::s32>(property->FindIdByName(name));
        }
        const auto found = ids.find(name);
        return found == ids.end() ? 0 : found->second;
    }

    std::map<std::string, vmk::s32> ids;
    CFileMotionProperty* property = nullptr;

private:
    motion::service* previous_ = nullptr;
};

// Set 0 "fighter": idle a, b, walk c, idle d. Set 1 "walker": 17 runs.
// Set 2 "empty": no entries. Actions: idle 0, walk 1, run 2.
fixtures::action_set_desc sample() {
    fixtures::action_set_desc d;
    d.sets = {"fighter", "walker", "empty"};
    d.actions = {"idle", "walk", "run"};
    d.entry_sets = {"a", "b", "c", "d"};
    d.entry_actions = {0, 0, 1, 0};
    for (int i = 0; i < 17; ++i) {
        d.entry_sets.push_back("r" + std::to_string(i));
        d.entry_actions.push_back(2);
    }
    d.range_ends = {4, 21, 21};
    return d;
}

class ActionSet : public file_testing::heap_test {
protected:
    void SetUp() override {
        heap_test::SetUp();
        ids_.ids = {{"a", 10}, {"b", 11}, {"c", 12}, {"d", 13}};
        for (int i = 0; i < 17; ++i) {
            ids_.ids["r" + std::to_string(i)] = 100 + i;
        }
        saved_ = vmk::rand15_state();
    }
    void TearDown() override {
        vmk::rand15_set_state(saved_);
        heap_test::TearDown();
    }
    motion_ids ids_;
    u32 saved_ = 0;
};

TEST_F(ActionSet, SelectPicksFromTheFirstRunInBothOrders) {
    for (byte_order order : {byte_order::little, byte_order::big}) {
        block b(fixtures::action_set_write(sample(), order));
        CFileActionSet f("data/motion/ActionSet.cas", 6);
        feed(f, b);
        EXPECT_EQ(f.data, nullptr);  // the bytes are let go after the parse
        ASSERT_EQ(f.SetCount(), 3u);
        ASSERT_EQ(f.EntryCount(), 21u);

        EXPECT_EQ(f.Select(0, 1), 12u);
        EXPECT_EQ(f.SelectByName("fighter", "walk"), 12u);
        EXPECT_EQ(f.SelectByName("fighter", "jump"), 0u);
        EXPECT_EQ(f.SelectByName("nobody", "walk"), 0u);
        EXPECT_EQ(f.Select(0, 2), 0u);  // no entry of that action
        EXPECT_EQ(f.Select(2, 0), 0u);  // an empty range
        EXPECT_EQ(f.Select(3, 0), 0u);  // past the sets

        // Only the first run counts: d is never a candidate.
        u32 out[32];
        ASSERT_EQ(f.GetMotionSets(out, 32, 0, 0), 2u);
        EXPECT_EQ(std::vector<u32>(out, out + 2), (std::vector<u32>{10, 11}));
        EXPECT_EQ(f.GetMotionSets(out, 1, 0, 0), 1u);
        // 16 of 17 candidates.
        ASSERT_EQ(f.GetMotionSets(out, 32, 1, 2), 16u);
        EXPECT_EQ(out[15], 115u);

        // Picks follow g = (g * 85 + 127) & 0x7FFF.
        vmk::rand15_set_state(0x1234);
        u32 g = 0x1234;
        for (int i = 0; i < 40; ++i) {
            g = vmk::rand15_step(g);
            EXPECT_EQ(f.Select(0, 0), 10u + g % 2);
            g = vmk::rand15_step(g);
            EXPECT_EQ(f.Select(1, 2), 100u + g % 16);
        }
        // One candidate draws nothing.
        f.Select(0, 1);
        EXPECT_EQ(vmk::rand15_state(), g);
    }
}

TEST_F(ActionSet, UnknownMotionSetNameGivesSetZero) {
    fixtures::action_set_desc d = sample();
    d.entry_sets[2] = "unknown";
    block b(fixtures::action_set_write(d, byte_order::big));
    CFileActionSet f("data/motion/ActionSet.cas", 6);
    feed(f, b);
    EXPECT_EQ(f.Select(0, 1), 0u);
}

TEST_F(ActionSet, CorruptFilesAreRefusedWithOneLine) {
    struct corruption {
        const char* name;
        const char* check;
        void (*apply)(bytes& b);
    };
    const corruption cases[] = {
        {"shorter than the header", "file shorter than the header", [](bytes& b) { b.resize(10); }},
        {"set names never end", "name list not ended by 0xFF inside the file",
         [](bytes& b) { b.resize(16 + 8); }},
        {"name without its NUL", "name not ended inside the file", [](bytes& b) { b.resize(18); }},
        {"entry actions cut", "entry actions past the end of the file",
         [](bytes& b) { b.resize(b.size() - 1); }},
        {"range end past the entries", "range end past the entries",
         [](bytes& b) {
             // The range ends follow the action names: find "run\0\xFF".
             const std::string s(b.begin(), b.end());
             std::size_t at = s.find(std::string("run\0\xFF", 5)) + 5;
             at += at & 1;
             b[at + 2] = 0x7F;  // set 1, in either order a large end
             b[at + 3] = 0x7F;
         }},
    };
    for (byte_order order : {byte_order::little, byte_order::big}) {
        for (const corruption& c : cases) {
            bytes image = fixtures::action_set_write(sample(), order);
            c.apply(image);
            block b(image);
            CFileActionSet f("data/motion/ActionSet.cas", 6);
            testing_support::debug_capture output;
            feed(f, b);
            const std::vector<std::string> lines = output.texts();
            SCOPED_TRACE(c.name);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(
                lines[0].rfind(std::string("action set: file refused: ") + c.check + " (byte ", 0),
                0u)
                << lines[0];
            EXPECT_EQ(f.SetCount(), 0u);
            EXPECT_EQ(f.Select(0, 0), 0u);
            EXPECT_EQ(f.SelectByName("fighter", "idle"), 0u);
        }
    }
}

// The motion manager's files through the file manager: the action set's
// names turned into the property file's set ids, and the look-ups.
class MotionFilesFromDisk : public file_testing::FileManagerTest {};

TEST_F(MotionFilesFromDisk, ActionSetsResolveThroughThePropertyFile) {
    fixtures::property_desc p;
    p.sets = {{"none", {0}}, {"a", {1}}, {"b", {2}}, {"c", {3}}};
    p.motions = {"m0", "m1", "m2", "m3"};
    p.banks = {"Combat", "Default"};
    put(MOTION_PROPERTY_PATH, fixtures::motion_property_write(p, byte_order::big));
    put(MOTION_ACTION_SET_PATH, fixtures::action_set_write(sample(), byte_order::big));
    CMotionFiles files;
    EXPECT_EQ(files.SetId("a"), 0u);  // nothing loaded yet: "none"
    EXPECT_EQ(files.ActionMotionSet(0, 1), 0u);
    files.Create();
    files.Wait();
    ASSERT_TRUE(files.IsLoaded());
    EXPECT_EQ(files.SetId("c"), 3u);
    EXPECT_EQ(files.SetIdOfLowerName("b"), 2u);
    EXPECT_EQ(files.MotionIndex("m2"), 2u);
    EXPECT_EQ(files.DefaultBank(), 1u);
    EXPECT_EQ(files.Bank("Combat"), 0u);
    EXPECT_STREQ(files.BankName(2), "INVALID");
    EXPECT_NE(files.SetRecord(3), nullptr);

    EXPECT_EQ(files.ActionMotionSet(0, 1), 3u);
    EXPECT_EQ(files.ActionMotionSetByName("fighter", "walk"), 3u);
    EXPECT_EQ(files.FirstMotion(files.ActionMotionSet(0, 1)), 3u);
    const u32 idle = files.ActionMotionSet(0, 0);
    EXPECT_TRUE(idle == 1u || idle == 2u) << idle;
    EXPECT_EQ(files.ActionMotionSet(1, 2), 0u);  // "r0".."r15" are no sets
}

}  // namespace
