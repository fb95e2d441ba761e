#include "src/file/file_stage_range.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "column_table_support.h"
#include "src/memory/alloc.h"
#include "src/phys_app/physics_service.h"
#include "src/stage/stage_parts_service.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/stage_range_writer.h"

namespace {

using csvtest::block;
using csvtest::feed;
using fixtures::bytes;
using vmk::u16;
using vmk::u32;

// Reactor indices by key; the keys asked for are kept.
class reactors final : public physics::service {
public:
    vmk::s32 find_reactor_param(const vmk::u8* key16) override {
        const std::array<vmk::u8, 16> key = to_key(key16);
        asked.push_back(key);
        const auto it = known.find(key);
        return it == known.end() ? -1 : it->second;
    }
    static std::array<vmk::u8, 16> to_key(const vmk::u8* p) {
        std::array<vmk::u8, 16> k{};
        std::copy(p, p + 16, k.begin());
        return k;
    }
    // The key of `name` as the physics layer stores it: upper case, each
    // 8-byte half read as a big-endian number of the name's bytes.
    static std::array<vmk::u8, 16> key_of(const std::string& name) {
        std::array<vmk::u8, 16> text{};
        for (std::size_t i = 0; i < name.size() && i < 15; ++i) {
            text[i] = static_cast<vmk::u8>(std::toupper(static_cast<unsigned char>(name[i])));
        }
        std::array<vmk::u8, 16> k{};
        for (u32 j = 0; j < 8; ++j) {
            k[j] = text[7 - j];
            k[8 + j] = text[15 - j];
        }
        return k;
    }

    std::map<std::array<vmk::u8, 16>, vmk::s32> known;
    std::vector<std::array<vmk::u8, 16>> asked;
};

class parts final : public stage_parts::service {
public:
    StageRangeHelper* create_range_helper(CFileStageRange& file) override {
        helpers.push_back(&file);
        return reinterpret_cast<StageRangeHelper*>(&helpers);
    }
    void add_range_param(StageRangeParam* record) override { records.push_back(record); }

    std::vector<CFileStageRange*> helpers;
    std::vector<StageRangeParam*> records;
};

fixtures::stage_range sample() {
    fixtures::stage_range r;
    r.value0 = 0x01020304;
    r.table_a = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    r.table_b = {{0x11, 0x12, 0x13, 0x14}, {0x15, 0x16, 0x17, 0x18}};
    for (u32 i = 0; i < 12; ++i) {
        r.block[i] = 0.5f * static_cast<float>(i);
    }
    r.id = 42;
    r.kind = 3;
    r.order = 9;
    r.value2 = 100;
    r.value3 = 200;
    r.pairs = {{10, 3}, {14, 0}, {14, 1}, {2, 7}};
    r.names = {"lamp_post", "bench"};
    return r;
}

class StageRange : public ::testing::Test {
protected:
    void SetUp() override {
        mem_startup();
        previous_reactors_ = physics::install_seam(&reactors_);
        previous_parts_ = stage_parts::install_seam(&parts_);
    }
    void TearDown() override {
        stage_parts::install_seam(previous_parts_);
        physics::install_seam(previous_reactors_);
        file_.reset();  // engine memory: freed before the heaps go
        block_.reset();
        mem_teardown();
    }

    CFileStageRange& load(const bytes& image) {
        file_ =
            std::make_unique<CFileStageRange>("data/stage/r.bin", k_heap_stage, FILE_MODE_READ, 1);
        block_ = std::make_unique<block>(image);
        feed(*file_, *block_);
        return *file_;
    }

    reactors reactors_;
    parts parts_;
    physics::service* previous_reactors_ = nullptr;
    stage_parts::service* previous_parts_ = nullptr;
    std::unique_ptr<CFileStageRange> file_;
    std::unique_ptr<block> block_;
};

TEST_F(StageRange, LoadsSwapsAndResolvesTheFirstReactorPair) {
    reactors_.known[reactors::key_of("lamp_post")] = 77;
    CFileStageRange& f = load(fixtures::stage_range_write(sample()));
    ASSERT_NE(f.header, nullptr);
    EXPECT_EQ(f.kind, 3);
    EXPECT_EQ(f.order, 9);
    EXPECT_EQ(f.Id(), 42);
    EXPECT_EQ(f.Value2(), 100);
    EXPECT_EQ(f.Value3(), 200);
    ASSERT_EQ(f.TableCount(), 2u);
    EXPECT_EQ(f.TableA(1)[2], 7u);
    EXPECT_EQ(f.TableB(0)[3], 0x14u);
    EXPECT_EQ(f.TableA(2), nullptr);
    EXPECT_EQ(reinterpret_cast<const float*>(f.block)[11], 5.5f);
    ASSERT_EQ(f.NameCount(), 2u);
    EXPECT_STREQ(f.Name(1), "bench");
    EXPECT_EQ(f.Name(2), nullptr);
    ASSERT_EQ(f.PairCount(), 4u);
    EXPECT_EQ(f.Pair(1)[1], 77);  // resolved
    EXPECT_EQ(f.Pair(2)[1], 1);   // a second kind-14 pair keeps its name index
    EXPECT_EQ(f.Pair(3)[0], 2);
    ASSERT_EQ(reactors_.asked.size(), 1u);
    EXPECT_EQ(reactors_.asked[0], reactors::key_of("lamp_post"));

    StageRangeInstance instance;
    ASSERT_TRUE(f.BuildInstance(instance));
    EXPECT_EQ(instance.block[4], 2.0f);
    EXPECT_EQ(instance.id, 42u);
    EXPECT_EQ(instance.kind, 3u);
    EXPECT_EQ(instance.order, 9u);
    EXPECT_EQ(instance.value2, 100u);
    EXPECT_EQ(instance.value3, 200u);
    ASSERT_EQ(parts_.helpers.size(), 1u);
    EXPECT_EQ(parts_.helpers[0], &f);
    EXPECT_NE(instance.helper, nullptr);
    ASSERT_EQ(instance.params.size(), 4u);
    ASSERT_EQ(parts_.records.size(), 4u);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(parts_.records[i], &instance.params[i]);
        EXPECT_EQ(instance.params[i].id, 42u);
        EXPECT_EQ(instance.params[i].kind, f.Pair(i)[0]);
        EXPECT_EQ(instance.params[i].value, f.Pair(i)[1]);
        EXPECT_EQ(instance.params[i].order, 9u);
    }
}

TEST_F(StageRange, SwapBackRestoresTheFileBytes) {
    const bytes image = fixtures::stage_range_write(sample());
    CFileStageRange& f = load(image);
    const std::size_t resolved = fixtures::stage_range_block_offset(sample()) + 60 + 4 + 2;
    f.SwapBack();
    EXPECT_EQ(f.header, nullptr);
    const bytes now(block_->get(), block_->get() + block_->size);
    bytes want = image;
    want[resolved] = 0xFF;  // the unknown reactor's 0xFFFF
    want[resolved + 1] = 0xFF;
    EXPECT_EQ(now, want);
}

TEST_F(StageRange, ReactorNamesOfEveryShape) {
    struct shape {
        const char* name;
        std::vector<std::string> names;
        u16 index;
        const char* known;  // null: nothing known
        u16 value;
        bool logged;
    };
    const std::string fifteen = "abcdefghijklmno";
    const shape shapes[] = {
        {"fifteen characters", {fifteen}, 0, "abcdefghijklmno", 5, false},
        {"sixteen characters", {fifteen + "p"}, 0, "abcdefghijklmno", 0xFFFF, true},
        {"index past the names", {"a"}, 1, "a", 0xFFFF, true},
        {"no names at all", {}, 0, nullptr, 0xFFFF, true},
        {"unknown name", {"ghost"}, 0, nullptr, 0xFFFF, false},
        {"empty name", {""}, 0, "ZZZZZ9999", 6, false},
    };
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.name);
        reactors_.known.clear();
        if (s.known != nullptr) {
            reactors_.known[reactors::key_of(s.known)] = s.value == 0xFFFF ? 5 : s.value;
        }
        fixtures::stage_range r = sample();
        r.names = s.names;
        r.pairs = {{14, s.index}};
        testing_support::debug_capture output;
        CFileStageRange& f = load(fixtures::stage_range_write(r));
        ASSERT_NE(f.header, nullptr);
        EXPECT_EQ(f.Pair(0)[1], s.value);
        EXPECT_EQ(output.texts().size(), s.logged ? 1u : 0u);
    }
}

TEST_F(StageRange, NoNamesAndNoReactorPairLooksNothingUp) {
    fixtures::stage_range r = sample();
    r.names.clear();
    r.pairs = {{10, 1}};
    r.kind = 5;
    CFileStageRange& f = load(fixtures::stage_range_write(r));
    ASSERT_NE(f.header, nullptr);
    EXPECT_EQ(f.names, nullptr);
    EXPECT_TRUE(reactors_.asked.empty());
    StageRangeInstance instance;
    ASSERT_TRUE(f.BuildInstance(instance));
    EXPECT_EQ(instance.kind, 5u);
    EXPECT_EQ(instance.helper, nullptr);  // only kind 3 gets a helper
    EXPECT_TRUE(parts_.helpers.empty());
}

TEST_F(StageRange, CorruptFilesLoadAsAbsentWithOneLine) {
    const fixtures::stage_range r = sample();
    const bytes good = fixtures::stage_range_write(r);
    const std::size_t at = fixtures::stage_range_block_offset(r);
    struct corruption {
        const char* name;
        bytes image;
        const char* check;
    };
    bytes tables = good;
    tables[3] = 0x40;  // 64 rows
    bytes pairs = good;
    pairs[at + 58] = 0x10;  // 4096 pairs
    bytes names = good;
    names[4] = 3;  // three names, two stored
    bytes unterminated = good;
    unterminated.pop_back();  // the last name loses its NUL
    const corruption cases[] = {
        {"shorter than the header", bytes(good.begin(), good.begin() + 15),
         "shorter than the header"},
        {"table count past the end", tables, "tables or block past the end"},
        {"block cut", bytes(good.begin(), good.begin() + at + 59), "tables or block past the end"},
        {"pair count past the end", pairs, "pairs past the end"},
        {"more names than stored", names, "name table past the end"},
        {"last name without its NUL", unterminated, "name table past the end"},
    };
    for (const corruption& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::debug_capture output;
        CFileStageRange& f = load(c.image);
        const std::vector<std::string> lines = output.texts();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(
            lines[0].rfind(std::string("stage: range file refused: ") + c.check + " (byte ", 0), 0u)
            << lines[0];
        EXPECT_EQ(f.header, nullptr);
        EXPECT_EQ(f.kind, 0);
        EXPECT_EQ(f.order, 0);
        EXPECT_EQ(f.PairCount(), 0u);
        StageRangeInstance instance;
        EXPECT_FALSE(f.BuildInstance(instance));
        // The bytes are untouched.
        EXPECT_TRUE(std::equal(c.image.begin(), c.image.end(), block_->get()));
    }
    // Every cut of the file, from a block of exactly its size.
    for (std::size_t n = 0; n < good.size(); ++n) {
        testing_support::debug_capture output;
        CFileStageRange& f = load(bytes(good.begin(), good.begin() + n));
        EXPECT_EQ(f.header, nullptr) << n;
        EXPECT_EQ(output.texts().size(), 1u) << n;
    }
    // A failed load.
    CFileStageRange failed("r.bin", k_heap_stage, FILE_MODE_READ, 1);
    block b(good);
    feed(failed, b, FILE_STATUS_FAILED);
    EXPECT_EQ(failed.kind, 0);
    EXPECT_EQ(failed.header, nullptr);
}

}  // namespace
