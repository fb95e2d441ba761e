#include "src/file/file_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/bytes.h"
#include "platform/debug_output/debug_output.h"
#include "src/file/file_services.h"
#include "tests/platform/debug_capture.h"
#include "tests/src/file/file_manager_fixture.h"
#include "tools/fixtures/db_table_writer.h"

namespace {

using fixtures::db_cell;
using fixtures::db_column;
using fixtures::db_field;
using fixtures::db_image;
using fixtures::db_table;
using fixtures::db_writer;
using fixtures::k_db_absent;
namespace hdr = fixtures::db_header;
using vmk::u32;
using vmk::u64;
using vmk::u8;

// The bytes of an image in a block of exactly their size, so that a read past
// the end is caught by the address sanitizer.
struct block {
    std::unique_ptr<u8[]> bytes;
    u32 size;

    explicit block(const std::string& s)
        : bytes(new u8[s.empty() ? 1 : s.size()]), size(static_cast<u32>(s.size())) {
        std::memcpy(bytes.get(), s.data(), s.size());
    }
    u8* get() { return bytes.get(); }
    std::string copy() const {
        return std::string(reinterpret_cast<const char*>(bytes.get()), size);
    }
    DbTable root() const { return DbTable::Root(bytes.get(), size); }
    DbTable at(u32 header) const { return DbTable(bytes.get(), size, bytes.get() + header); }
};

// A registry that keeps schemas and, when a file manager runs, table files
// (one per table, counted by reference).
class fake_registry final : public CDbRegistry {
public:
    struct entry {
        DbSchemaFn schema = nullptr;
        CFileDbTable* file = nullptr;
        u32 references = 0;
    };

    fake_registry() { entries.resize(db::k_table_count); }
    ~fake_registry() override {
        for (entry& e : entries) {
            delete e.file;
        }
    }

    void Load(u32 table, const char* path, const DbLoadCallback& callback, u64 value,
              int heap) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (table >= entries.size()) {
            return;
        }
        entry& e = entries[table];
        if (e.references == 0) {
            e.file = new CFileDbTable(table, path, heap, callback, value);
            paths.emplace_back(path);
        }
        ++e.references;
    }
    void Release(u32 table, u8) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (table >= entries.size() || entries[table].references == 0) {
            return;
        }
        entry& e = entries[table];
        if (--e.references == 0) {
            delete e.file;
            e.file = nullptr;
        }
    }
    const void* GetData(u32 table, u32* size) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (table >= entries.size() || entries[table].file == nullptr) {
            return nullptr;
        }
        return entries[table].file->GetTableData(size);
    }
    DbSchemaFn GetSchema(u32 table) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        return table < entries.size() ? entries[table].schema : nullptr;
    }
    bool IsLoaded(u32 table) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (table >= entries.size()) {
            return true;
        }
        return entries[table].file != nullptr && entries[table].file->IsLoaded();
    }
    void Resize(u32 count) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        entries.resize(count);
        ++resizes;
    }
    void RegisterSchema(u32 table, DbSchemaFn schema) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (table < entries.size() && entries[table].schema == nullptr) {
            entries[table].schema = schema;
        }
    }

    std::recursive_mutex mutex;
    std::vector<entry> entries;
    std::vector<std::string> paths;
    int resizes = 0;
};

class puid_database final : public CDbResidentData {
public:
    const void* GetPuidDatabase(u32* size) override {
        if (data == nullptr) {
            return nullptr;
        }
        *size = data->size;
        return data->get();
    }
    block* data = nullptr;
};

// Installs a registry for the test (schemas are looked up through it) and
// captures the debug output (where refused tables are named).
class DbTables : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = db::set_registry(&registry);
        previous_sink_ = platform::debug_output::set_sink(capture, &output);
    }
    void TearDown() override {
        platform::debug_output::set_sink(previous_sink_, nullptr);
        db::set_registry(previous_);
    }

    static void capture(const char* text, void* user) { *static_cast<std::string*>(user) += text; }

    fake_registry registry;
    std::string output;

private:
    CDbRegistry* previous_ = nullptr;
    platform::debug_output::sink previous_sink_ = nullptr;
};

// Everything the getters answer, over every row and column up to a bound and
// the nested tables reached, so that corrupt blocks are read end to end.
void read_everything(const DbTable& t, int depth = 0) {
    const u32 rows = std::min<u32>(t.RowCount(), 8) + 1;
    const u32 columns = std::min<u32>(t.ColumnCount(), 24) + 1;
    volatile u64 sink = 0;
    for (u32 r = 0; r < rows; ++r) {
        sink = sink + t.IsRowPresent(r);
        if (const char* name = t.GetRowName(r)) {
            sink = sink + std::strlen(name);
        }
        for (u32 c = 0; c < columns; ++c) {
            sink = sink + t.GetU8(r, c) + t.GetU16(r, c) + t.GetU32(r, c) + t.GetU64(r, c) +
                   t.GetBool(r, c) + std::strlen(t.GetString(r, c)) + t.GetComponent(r, c, 1) +
                   t.ColumnTypeByte(c);
            const float f = t.GetFloat(r, c) + static_cast<float>(t.GetDouble(r, c));
            sink = sink + (f == f);
            const DbVector v = t.GetVector(r, c);
            const DbColor k = t.GetColor(r, c);
            sink = sink + (v.x == v.w) + k.bytes[3];
            if (depth < 3) {
                read_everything(t.GetNested(r, c), depth + 1);
            }
        }
        for (u32 e = 0; e < 3; ++e) {
            sink = sink + std::strlen(db::message_text(t, r, e, ""));
        }
    }
}

// ---- names and paths -------------------------------------------------------

TEST(DbNames, TableNamesAndPaths) {
    EXPECT_STREQ(db::table_name(0), "");
    EXPECT_STREQ(db::table_name(4), "msg_replacer");
    EXPECT_STREQ(db::table_name(8), "db_unittest_test");
    EXPECT_STREQ(db::table_name(14), "msg");
    EXPECT_STREQ(db::table_name(20), "middle_file_minigame_billiard_cpu");
    EXPECT_STREQ(db::table_name(33), "middle_file_reactor_name");
    EXPECT_STREQ(db::table_name(338), "dispose_file_scenario_csv_chohan_bakuto");
    EXPECT_STREQ(db::table_name(339), "");
    EXPECT_STREQ(db::table_name(0xFFFFFFFF), "");

    file_testing::test_services services;
    CFileServices* previous = file_set_services(&services);
    char path[260];
    services.language = 3;
    EXPECT_STREQ(db::language_code(), "en");
    db::format_path(path, sizeof path, 14);
    EXPECT_STREQ(path, "data/db.kelvo/en/msg.bin");
    services.language = 2;
    db::format_path(path, sizeof path, 14);
    EXPECT_STREQ(path, "data/db.kelvo/ko/msg.bin");
    services.language = 0;
    db::format_path(path, sizeof path, 339);
    EXPECT_STREQ(path, "data/db.kelvo/ja/.bin");
    // The formatter is bounded.
    char small[12];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(db::format_path(small, 10, 14), 9);
    EXPECT_STREQ(small, "data/db.k");
    EXPECT_EQ(small[10], 'x');
    file_set_services(previous);
}

TEST(DbNames, CallsWithoutARegistryDoNothing) {
    CDbRegistry* previous = db::set_registry(nullptr);
    db::init();
    db::load(14, DbLoadCallback{}, 0, 2);
    db::release(14);
    EXPECT_TRUE(db::is_loaded(14));
    u32 size = 7;
    EXPECT_EQ(db::get_data(14, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(db::get_table(14).IsNull());
    EXPECT_EQ(db::get_schema(14), nullptr);
    EXPECT_STREQ(db::message_text(0, 0, "default"), "default");
    db::set_registry(previous);
}

// ---- typed reads -------------------------------------------------------------

db_column column(u8 type, std::vector<db_cell> cells) {
    db_column c;
    c.type = type;
    c.cells = std::move(cells);
    return c;
}

TEST_F(DbTables, ColumnLayoutReadsEveryTypeAndConverts) {
    db_writer w;
    db_table t;
    t.rows = 2;
    t.strings = {"zero", "one", "two"};
    t.columns = {
        column(db::k_col_u32, {db_cell::u(0x1234), db_cell::u(7)}),          // 0
        column(db::k_col_u16, {db_cell::u(0xBEEF), db_cell::u(1)}),          // 1
        column(db::k_col_u8, {db_cell::u(200), db_cell::u(1)}),              // 2
        column(db::k_col_s32, {db_cell::s(-3), db_cell::s(1)}),              // 3
        column(db::k_col_s16, {db_cell::s(-300), db_cell::s(1)}),            // 4
        column(db::k_col_s8, {db_cell::s(-1), db_cell::s(5)}),               // 5
        column(db::k_col_bit, {db_cell::u(1), db_cell::u(0)}),               // 6
        column(db::k_col_f32, {db_cell::f32(300.9f), db_cell::f32(-2.7f)}),  // 7
        column(db::k_col_u64, {db_cell::u(1ull << 63), db_cell::u(9)}),      // 8
        column(db::k_col_nested, {db_cell::nested(1), db_cell::u(0)}),       // 9
        column(db::k_col_s64, {db_cell::s(-7), db_cell::s(1)}),              // 10
        column(db::k_col_f64, {db_cell::f64(1e300), db_cell::f64(-0.5)}),    // 11
        column(db::k_col_unread, {}),                                        // 12
        column(db::k_col_u32_alt, {db_cell::u(2), db_cell::u(99)}),          // 13
        column(db::k_col_bit, {}),                                           // 14
        column(db::k_col_bit, {db_cell::u(1), db_cell::u(1)}),               // 15
        column(db::k_col_u32, {db_cell::u(5), db_cell::u(5)}),               // 16
    };
    t.columns[14].place = db_column::placement::absent;  // every row reads 1
    t.columns[15].place = db_column::placement::zero;    // every row reads 0
    t.columns[16].place = db_column::placement::absent;  // an absent column
    w.add(t);
    db_table nested;
    nested.rows = 4;
    w.add(nested);
    block b(w.build().bytes);
    const DbTable table = b.root();
    ASSERT_FALSE(table.IsNull());

    EXPECT_EQ(table.GetU8(0, 0), 0x34);
    EXPECT_EQ(table.GetU32(0, 1), 0xBEEFu);
    EXPECT_EQ(table.GetU16(0, 2), 200);
    EXPECT_EQ(table.GetU32(0, 3), 0xFFFFFFFDu);
    EXPECT_EQ(table.GetU64(0, 4), static_cast<u64>(-300));
    EXPECT_EQ(table.GetU32(0, 5), 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(table.GetFloat(1, 5), 5.0f);
    EXPECT_FLOAT_EQ(table.GetFloat(0, 8), 9.223372e18f);
    EXPECT_DOUBLE_EQ(table.GetDouble(0, 8), 9223372036854775808.0);
    EXPECT_EQ(table.GetU8(0, 7), 44);            // 300.9 -> 300, cut to 8 bits
    EXPECT_EQ(table.GetU32(1, 7), 0xFFFFFFFEu);  // -2.7 -> -2
    EXPECT_EQ(table.GetU64(0, 11), ~u64{0});     // past the 64-bit range: saturated
    EXPECT_EQ(table.GetU32(1, 11), 0u);          // -0.5 -> 0
    EXPECT_DOUBLE_EQ(table.GetDouble(0, 10), -7.0);
    EXPECT_EQ(table.GetU32(0, 12), 0u);  // type 12 is not read
    EXPECT_EQ(table.GetU64(0, 9), 0u);   // nested cells are not numbers
    EXPECT_EQ(table.GetU32(0, 16), 0u);  // absent column

    // Bits: stored, every row (0xFFFFFFFF), no row (0); only bit columns are booleans.
    EXPECT_TRUE(table.GetBool(0, 6));
    EXPECT_FALSE(table.GetBool(1, 6));
    EXPECT_TRUE(table.GetBool(0, 14));
    EXPECT_TRUE(table.GetBool(1, 14));
    EXPECT_FALSE(table.GetBool(0, 15));
    EXPECT_FALSE(table.GetBool(1, 15));
    EXPECT_FALSE(table.GetBool(0, 0));

    // Texts: integer cells index the string table.
    EXPECT_STREQ(table.GetString(0, 13), "two");
    EXPECT_STREQ(table.GetString(1, 13), "");  // index past the string count
    EXPECT_STREQ(table.GetString(1, 5), "");   // 5 past the string count too
    EXPECT_STREQ(table.GetString(1, 2), "one");
    EXPECT_STREQ(table.GetString(0, 7), "");  // floats are not indices

    // Nested cells are offsets the reader adds to the block.
    EXPECT_EQ(table.GetNested(0, 9).RowCount(), 4u);
    EXPECT_TRUE(table.GetNested(1, 9).IsNull());

    // Out of range.
    EXPECT_EQ(table.GetU32(2, 0), 0u);
    EXPECT_EQ(table.GetU32(0, 17), 0u);
    EXPECT_STREQ(table.GetString(2, 13), "");
    EXPECT_FALSE(DbTable().GetBool(0, 14));
    EXPECT_STREQ(DbTable().GetString(0, 0), "");
}

TEST_F(DbTables, CompoundColumnsNameTheirComponents) {
    db_writer w;
    db_table t;
    t.rows = 2;
    t.columns = {
        column(db::k_col_u8, {db_cell::u(10), db_cell::u(20)}),
        column(db::k_col_u8, {db_cell::u(1), db_cell::u(2)}),
        column(db::k_col_u8, {db_cell::u(3), db_cell::u(4)}),
        column(db::k_col_u8, {db_cell::u(0), db_cell::u(0)}),
        column(db::k_col_f32, {db_cell::f32(1.5f), db_cell::f32(0)}),
        column(db::k_col_f32, {db_cell::f32(2.5f), db_cell::f32(0)}),
        column(db::k_col_f32, {db_cell::f32(3.5f), db_cell::f32(0)}),
        column(db::k_col_f32, {db_cell::f32(4.5f), db_cell::f32(0)}),
        column(db::k_col_u8, {db_cell::u(0), db_cell::u(0)}),
    };
    t.columns[3].compound = true;
    t.columns[3].components = {1, 2};
    t.columns[8].compound = true;
    t.columns[8].components = {4, 5, 6, 7};
    w.add(t);
    block b(w.build().bytes);
    const DbTable table = b.root();

    EXPECT_EQ(table.GetComponent(0, 3, 0), 1);
    EXPECT_EQ(table.GetComponent(0, 3, 1), 3);
    EXPECT_EQ(table.GetComponent(0, 3, 2), 10);   // no component 2: column 0
    EXPECT_EQ(table.GetComponent(1, 0, 0), 20);   // not a compound column: column 0
    EXPECT_EQ(table.GetComponent(1, 99, 0), 20);  // past the columns: column 0
    const DbColor c = table.GetColor(1, 3);
    EXPECT_EQ(c.bytes[0], 2);
    EXPECT_EQ(c.bytes[1], 4);
    EXPECT_EQ(c.bytes[2], 20);
    EXPECT_EQ(c.bytes[3], 20);
    const DbVector v = table.GetVector(0, 8);
    EXPECT_FLOAT_EQ(v.x, 1.5f);
    EXPECT_FLOAT_EQ(v.y, 2.5f);
    EXPECT_FLOAT_EQ(v.z, 3.5f);
    EXPECT_FLOAT_EQ(v.w, 4.5f);
}

db_field field(u32 type, u32 offset, u32 third = 0) {
    db_field f;
    f.type = type;
    f.offset = offset;
    f.third = third;
    return f;
}

TEST_F(DbTables, RowLayoutReadsEveryTypeAfterTheFixUp) {
    db_writer w;
    db_table t;
    t.row_layout = true;
    t.rows = 1;
    t.strings = {"first", "second"};
    t.fields = {
        field(db::k_row_u64, 0),            // 0
        field(db::k_row_u32, 8),            // 1
        field(db::k_row_u16, 12),           // 2
        field(db::k_row_u8, 14),            // 3
        field(db::k_row_s64, 16),           // 4
        field(db::k_row_s32, 24),           // 5
        field(db::k_row_s16, 28),           // 6
        field(db::k_row_s8, 30),            // 7
        field(db::k_row_f64, 32),           // 8
        field(db::k_row_f32, 40),           // 9
        field(db::k_row_text, 48),          // 10
        field(db::k_row_nested, 56),        // 11
        field(db::k_row_vector, 64),        // 12
        field(db::k_row_u32, k_db_absent),  // 13
        field(99, 44),                      // 14: unknown type
    };
    t.records = {{db_cell::u(1ull << 63), db_cell::u(0x100), db_cell::u(0x1234), db_cell::u(0xFF),
                  db_cell::s(-5), db_cell::s(-1), db_cell::s(-2), db_cell::s(-1), db_cell::f64(2.5),
                  db_cell::f32(-2.7f), db_cell::u(1), db_cell::nested(1), db_cell::vec(1, 2, 3, 4),
                  db_cell::u(0), db_cell::u(0)}};
    w.add(t);
    db_table nested;
    nested.rows = 3;
    w.add(nested);
    block b(w.build().bytes);
    ASSERT_EQ(db::fixup_loaded(b.get(), b.size), vmk::k_ok);
    const DbTable table = b.root();
    EXPECT_NE(table.Flags() & db::k_flag_fixed, 0u);

    EXPECT_EQ(table.GetU64(0, 0), 1ull << 63);
    EXPECT_FLOAT_EQ(table.GetFloat(0, 0), 9.223372e18f);
    EXPECT_EQ(table.GetU16(0, 1), 0x100);
    EXPECT_EQ(table.GetU8(0, 1), 0);
    EXPECT_FALSE(table.GetBool(0, 1));  // 0x100 cut to 8 bits
    EXPECT_TRUE(table.GetBool(0, 3));
    EXPECT_EQ(table.GetU8(0, 2), 0x34);
    EXPECT_EQ(table.GetU32(0, 7), 0xFFFFFFFFu);
    EXPECT_EQ(table.GetU64(0, 6), static_cast<u64>(-2));
    EXPECT_DOUBLE_EQ(table.GetDouble(0, 4), -5.0);
    EXPECT_EQ(table.GetU32(0, 8), 2u);
    EXPECT_EQ(table.GetU32(0, 9), 0xFFFFFFFEu);
    EXPECT_STREQ(table.GetString(0, 10), "second");
    EXPECT_STREQ(table.GetString(0, 1), "");  // only text cells are texts
    EXPECT_EQ(table.GetU64(0, 10), 0u);       // a text cell is not a number
    EXPECT_EQ(table.GetNested(0, 11).RowCount(), 3u);
    EXPECT_EQ(table.GetU32(0, 11), 0u);
    const DbVector v = table.GetVector(0, 12);
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(v.z, 3.0f);
    EXPECT_EQ(v.w, 4.0f);
    EXPECT_FLOAT_EQ(table.GetVector(0, 1).x, 0.0f);
    const DbColor c = table.GetColor(0, 1);  // the cell read as 32 bits
    EXPECT_EQ(c.bytes[0], 0);
    EXPECT_EQ(c.bytes[1], 1);
    EXPECT_EQ(table.GetU32(0, 13), 0u);
    EXPECT_EQ(table.GetU32(0, 14), 0u);
    EXPECT_EQ(table.GetU32(1, 1), 0u);
    EXPECT_EQ(table.GetU32(0, 15), 0u);
}

// ---- the fix-up -------------------------------------------------------------

TEST_F(DbTables, TextCellsWithoutAStringTableReadEmpty) {
    db_writer w;
    db_table t;
    t.row_layout = true;
    t.rows = 2;
    t.fields = {field(db::k_row_text, 0)};
    t.records = {{db_cell::u(0)}, {db_cell::u(5)}};
    w.add(t);
    const db_image image = w.build();
    block b(image.bytes);
    ASSERT_EQ(db::fixup_loaded(b.get(), b.size), vmk::k_ok);
    EXPECT_STREQ(b.root().GetString(0, 0), "");
    EXPECT_STREQ(b.root().GetString(1, 0), "");
    // The cells now hold an address, not the stored index.
    EXPECT_NE(vmk::load_u64(b.get() + image.rows[0][0]), 0u);
}

// Root (3 rows: rows 0 and 1 share table 1, row 2 none) -> table 1 (texts;
// row 0 nests table 2) -> table 2 (texts).
db_image nested_image() {
    db_writer w;
    db_table root;
    root.row_layout = true;
    root.rows = 3;
    root.fields = {field(db::k_row_u32, 0), field(db::k_row_nested, 8)};
    root.records = {{db_cell::u(10), db_cell::nested(1)},
                    {db_cell::u(11), db_cell::nested(1)},
                    {db_cell::u(12), db_cell::u(0)}};
    root.row_names = {"a", "b", "c"};
    root.presence = std::vector<bool>{true, true, false};
    w.add(root);
    db_table list;
    list.row_layout = true;
    list.rows = 2;
    list.strings = {"alpha", "beta"};
    list.fields = {field(db::k_row_text, 0), field(db::k_row_nested, 8)};
    list.records = {{db_cell::u(0), db_cell::nested(2)}, {db_cell::u(1), db_cell::u(0)}};
    w.add(list);
    db_table deep;
    deep.row_layout = true;
    deep.rows = 1;
    deep.strings = {"deep"};
    deep.fields = {field(db::k_row_text, 0)};
    deep.records = {{db_cell::u(0)}};
    w.add(deep);
    return w.build();
}

TEST_F(DbTables, SharedAndDeeplyNestedTablesAreFixedUpOnce) {
    const db_image image = nested_image();
    block b(image.bytes);
    ASSERT_EQ(db::fixup_loaded(b.get(), b.size), vmk::k_ok);
    const DbTable root = b.root();
    const DbTable first = root.GetNested(0, 1);
    const DbTable second = root.GetNested(1, 1);
    ASSERT_FALSE(first.IsNull());
    EXPECT_EQ(first.Header(), second.Header());
    EXPECT_EQ(first.Header(), b.get() + image.headers[1]);
    EXPECT_TRUE(root.GetNested(2, 1).IsNull());
    EXPECT_STREQ(first.GetString(0, 0), "alpha");
    EXPECT_STREQ(first.GetString(1, 0), "beta");
    const DbTable deep = first.GetNested(0, 1);
    EXPECT_STREQ(deep.GetString(0, 0), "deep");
    for (const u32 h : image.headers) {
        EXPECT_NE(b.at(h).Flags() & db::k_flag_fixed, 0u);
        EXPECT_EQ(b.at(h).Flags() & db::k_flag_schema_ok, 0u);
    }

    // A second fix-up finds the fixed bit and changes nothing.
    const std::string fixed = b.copy();
    EXPECT_EQ(db::fixup(b.get(), b.size, b.get() + image.headers[0]), vmk::k_ok);
    EXPECT_EQ(b.copy(), fixed);
    EXPECT_STREQ(b.root().GetNested(1, 1).GetString(0, 0), "alpha");
    // The loader refuses a block that arrives marked fixed up.
    EXPECT_EQ(db::fixup_loaded(b.get(), b.size), vmk::k_fail);
    EXPECT_EQ(b.copy(), fixed);
}

TEST_F(DbTables, CyclesOfNestedTablesEnd) {
    db_writer w;
    db_table a;
    a.row_layout = true;
    a.rows = 2;
    a.strings = {"self"};
    a.fields = {field(db::k_row_text, 0), field(db::k_row_nested, 8)};
    a.records = {{db_cell::u(0), db_cell::nested(0)}, {db_cell::u(0), db_cell::nested(1)}};
    w.add(a);
    db_table b_table = a;
    b_table.records = {{db_cell::u(0), db_cell::nested(0)}, {db_cell::u(0), db_cell::nested(1)}};
    w.add(b_table);
    block b(w.build().bytes);
    ASSERT_EQ(db::fixup_loaded(b.get(), b.size), vmk::k_ok);
    const DbTable root = b.root();
    EXPECT_EQ(root.GetNested(0, 1).Header(), root.Header());
    EXPECT_STREQ(root.GetNested(1, 1).GetNested(0, 1).GetString(1, 0), "self");
}

TEST_F(DbTables, UnfixedRowTablesNeverLeadOutsideTheBlock) {
    const db_image image = nested_image();
    block b(image.bytes);
    // Stored indices and offsets are no addresses: they read as nothing.
    EXPECT_TRUE(b.root().GetNested(0, 1).IsNull());
    EXPECT_STREQ(b.at(image.headers[1]).GetString(0, 0), "");
    read_everything(b.root());
}

// ---- the schema check -------------------------------------------------------

u32 g_schema_variant = 0;

void test_schema(std::vector<DbSchemaEntry>& out) {
    switch (g_schema_variant) {
        case 0:  // matches
            out.push_back({1, db::k_row_nested, 0, 5, 99});
            out.push_back({0, db::k_row_u32, 8, 0, 0});
            break;
        case 1:  // empty list
            break;
        case 2:  // a column past the count
            out.push_back({7, db::k_row_u32, 8, 0, 0});
            break;
        case 3:  // wrong third value
            out.push_back({1, db::k_row_nested, 0, 6, 0});
            break;
        case 4:  // wrong type
            out.push_back({1, db::k_row_text, 0, 5, 0});
            break;
        case 5:  // wrong offset
            out.push_back({1, db::k_row_nested, 8, 5, 0});
            break;
        case 6:  // names the absent column 2 wrongly: skipped
            out.push_back({2, db::k_row_text, 100, 0, 0});
            out.push_back({1, db::k_row_nested, 0, 5, 0});
            break;
    }
}

TEST_F(DbTables, SchemaCheckSetsBit30OnlyWhenEveryPresentColumnMatches) {
    struct schema_case {
        const char* name;
        u32 variant;
        u32 schema_id;
        bool stored_bit30;
        bool expected;
    };
    const schema_case cases[] = {
        {"matching list", 0, 77, false, true},
        {"empty list", 1, 77, false, true},
        {"column past the count", 2, 77, false, false},
        {"third value differs", 3, 77, false, false},
        {"type differs", 4, 77, false, false},
        {"offset differs", 5, 77, false, false},
        {"absent column skipped", 6, 77, false, true},
        {"no schema registered", 0, 78, false, false},
        {"schema id 0", 0, 0, false, false},
        {"stored bit 30 is not trusted", 3, 77, true, false},
    };
    registry.RegisterSchema(77, test_schema);
    for (const schema_case& c : cases) {
        SCOPED_TRACE(c.name);
        g_schema_variant = c.variant;
        db_writer w;
        db_table t;
        t.row_layout = true;
        t.rows = 1;
        t.flags = c.schema_id | (c.stored_bit30 ? db::k_flag_schema_ok : 0);
        t.fields = {field(db::k_row_u32, 8), field(db::k_row_nested, 0, 5),
                    field(db::k_row_u32, k_db_absent)};
        t.records = {{db_cell::u(1), db_cell::u(0), db_cell::u(0)}};
        w.add(t);
        block b(w.build().bytes);
        ASSERT_EQ(db::fixup_loaded(b.get(), b.size), vmk::k_ok);
        EXPECT_EQ((b.root().Flags() & db::k_flag_schema_ok) != 0, c.expected);
        EXPECT_EQ(b.root().Flags() & db::k_flag_schema_mask, c.schema_id);
    }
}

// ---- the message lookup -----------------------------------------------------

// Table 14: rows 0 and 2 present; row 0 nests a two-text list, row 2 nests
// nothing. Column 1 (nested, type byte 9) lies at the start of each record.
db_image message_image(bool column_layout_list) {
    db_writer w;
    db_table msg;
    msg.row_layout = true;
    msg.rows = 3;
    msg.flags = db::k_table_msg;
    msg.presence = std::vector<bool>{true, false, true};
    msg.fields = {field(db::k_row_u32, 8), field(db::k_row_nested, 0)};
    msg.type_bytes = {db::k_col_u32, db::k_col_nested};
    msg.records = {{db_cell::u(0), db_cell::nested(1)},
                   {db_cell::u(1), db_cell::nested(1)},
                   {db_cell::u(2), db_cell::u(0)}};
    w.add(msg);
    db_table list;
    list.strings = {"hello", "world"};
    list.rows = 2;
    if (column_layout_list) {
        list.columns = {column(db::k_col_u32, {db_cell::u(0), db_cell::u(0)}),
                        column(db::k_col_u32, {db_cell::u(0), db_cell::u(1)})};
    } else {
        list.row_layout = true;
        list.flags = db::k_table_reactor_name;  // text at the start of each record
        list.fields = {field(db::k_row_u32, 8), field(db::k_row_text, 0)};
        list.records = {{db_cell::u(0), db_cell::u(0)}, {db_cell::u(0), db_cell::u(1)}};
    }
    w.add(list);
    return w.build();
}

TEST_F(DbTables, MessageLookupByBothRoads) {
    struct road {
        const char* name;
        bool schemas;
        bool column_layout_list;
    };
    const road roads[] = {
        {"schema matched: first eight bytes of the records", true, false},
        {"no schema: through the column descriptors", false, false},
        {"column-layout list", true, true},
    };
    for (const road& r : roads) {
        SCOPED_TRACE(r.name);
        fake_registry local;
        db::set_registry(&local);
        if (r.schemas) {
            local.RegisterSchema(db::k_table_msg, db::resident_schema(db::k_table_msg));
            local.RegisterSchema(db::k_table_reactor_name,
                                 db::resident_schema(db::k_table_reactor_name));
        }
        block b(message_image(r.column_layout_list).bytes);
        ASSERT_EQ(db::fixup_loaded(b.get(), b.size), vmk::k_ok);
        const DbTable msg = b.root();
        EXPECT_EQ((msg.Flags() & db::k_flag_schema_ok) != 0, r.schemas);
        EXPECT_STREQ(db::message_text(msg, 0, 0, "default"), "hello");
        EXPECT_STREQ(db::message_text(msg, 0, 1, "default"), "world");
        EXPECT_STREQ(db::message_text(msg, 0, 2, "default"), "");         // element past the list
        EXPECT_STREQ(db::message_text(msg, 1, 0, "default"), "default");  // absent row
        EXPECT_STREQ(db::message_text(msg, 2, 0, "default"), "");         // no nested list
        EXPECT_STREQ(db::message_text(msg, 3, 0, "default"), "default");  // past the rows
        EXPECT_STREQ(db::message_text(DbTable(), 0, 0, "default"), "default");
        db::set_registry(&registry);
    }
}

TEST_F(DbTables, MessageLookupWithoutNestedColumnType) {
    db_image image = message_image(false);
    // Column 1's type byte is not 9 and no schema matched: no list.
    const u32 types = fixtures::db_get_u32(image.bytes, image.headers[0] + hdr::column_types);
    image.bytes[types + 1] = static_cast<char>(db::k_col_u32);
    block b(image.bytes);
    ASSERT_EQ(db::fixup_loaded(b.get(), b.size), vmk::k_ok);
    EXPECT_STREQ(db::message_text(b.root(), 0, 0, "default"), "");
}

// ---- row lookup by name -------------------------------------------------------

TEST_F(DbTables, FindRowByNameComparesWholeNames) {
    db_writer w;
    db_table t;
    t.rows = 4;
    t.not_found = 77;
    t.row_names = {"abc", "ab", "abc", ""};
    w.add(t);
    block b(w.build().bytes);
    puid_database puid;
    CDbResidentData* previous = db::set_resident_data(&puid);
    EXPECT_EQ(db::find_row_by_name("ab"), 0u);  // not loaded
    puid.data = &b;
    EXPECT_EQ(db::find_row_by_name("abc"), 0u);
    EXPECT_EQ(db::find_row_by_name("ab"), 1u);
    EXPECT_EQ(db::find_row_by_name(""), 3u);
    EXPECT_EQ(db::find_row_by_name("a"), 77u);
    EXPECT_EQ(db::find_row_by_name("abcd"), 77u);
    EXPECT_EQ(db::find_row_by_name(nullptr), 77u);

    // A row count far past the row-name table only searches what is there.
    std::string grown = b.copy();
    const u32 root = fixtures::db_get_u32(grown, 16);
    fixtures::db_put_u32(grown, root + hdr::rows, 0xFFFFFFF0u);
    block big(grown);
    puid.data = &big;
    EXPECT_EQ(db::find_row_by_name("ab"), 1u);
    EXPECT_EQ(db::find_row_by_name("zz"), 77u);
    db::set_resident_data(previous);
}

// ---- corrupt and truncated tables ---------------------------------------------

struct corrupt_case {
    const char* name;
    std::function<void(db_image&)> patch;
};

void put_header(db_image& image, int table, u32 at, u32 value) {
    fixtures::db_put_u32(image.bytes, image.headers[table] + at, value);
}

TEST_F(DbTables, CorruptTablesAreRefusedUnchanged) {
    const auto size = [](const db_image& i) { return static_cast<u32>(i.bytes.size()); };
    const std::vector<corrupt_case> cases = {
        {"shorter than the root offset", [](db_image& i) { i.bytes.resize(19); }},
        {"empty", [](db_image& i) { i.bytes.clear(); }},
        {"root header past the end",
         [&](db_image& i) { fixtures::db_put_u32(i.bytes, 16, size(i) - 40); }},
        {"root stored as fixed up",
         [](db_image& i) {
             put_header(i, 0, hdr::flags, db::k_flag_row_layout | db::k_flag_fixed);
         }},
        {"nested table stored as fixed up",
         [](db_image& i) {
             put_header(i, 1, hdr::flags, db::k_flag_row_layout | db::k_flag_fixed);
         }},
        {"row count past the row offsets",
         [](db_image& i) { put_header(i, 0, hdr::rows, 1000000); }},
        {"huge column count", [](db_image& i) { put_header(i, 1, hdr::columns, 0x20000000); }},
        {"descriptors outside",
         [&](db_image& i) { put_header(i, 0, hdr::descriptors, size(i) - 8); }},
        {"row offsets outside", [&](db_image& i) { put_header(i, 2, hdr::offsets, size(i)); }},
        {"row record outside",
         [&](db_image& i) {
             const u32 offsets = fixtures::db_get_u32(i.bytes, i.headers[0] + hdr::offsets);
             fixtures::db_put_u32(i.bytes, offsets + 4, size(i) - 4);
         }},
        {"two rows share a record",
         [](db_image& i) {
             const u32 offsets = fixtures::db_get_u32(i.bytes, i.headers[0] + hdr::offsets);
             fixtures::db_put_u32(i.bytes, offsets + 4, i.rows[0][0]);
         }},
        {"two text columns share a cell",
         [&](db_image& i) {
             const u32 d = fixtures::db_get_u32(i.bytes, i.headers[1] + hdr::descriptors);
             fixtures::db_put_u32(i.bytes, d + 16, db::k_row_text);
             fixtures::db_put_u32(i.bytes, d + 16 + 4, 0);
         }},
        {"a rewritten cell over a header's flags",
         [](db_image& i) {
             const u32 offsets = fixtures::db_get_u32(i.bytes, i.headers[2] + hdr::offsets);
             fixtures::db_put_u32(i.bytes, offsets, i.headers[1] + hdr::flags);
         }},
        {"a rewritten cell over the root offset",
         [](db_image& i) {
             const u32 offsets = fixtures::db_get_u32(i.bytes, i.headers[2] + hdr::offsets);
             fixtures::db_put_u32(i.bytes, offsets, 16);
         }},
        {"a rewritten cell over a header's row count",
         [](db_image& i) {
             const u32 offsets = fixtures::db_get_u32(i.bytes, i.headers[2] + hdr::offsets);
             fixtures::db_put_u32(i.bytes, offsets, i.headers[0]);
         }},
        {"string table outside", [&](db_image& i) { put_header(i, 1, hdr::strings, size(i) - 4); }},
        {"string count past the table",
         [](db_image& i) { put_header(i, 1, hdr::string_count, 0x40000000); }},
        {"text offset past the end",
         [&](db_image& i) {
             const u32 strings = fixtures::db_get_u32(i.bytes, i.headers[1] + hdr::strings);
             fixtures::db_put_u32(i.bytes, strings + 4, size(i));
         }},
        {"text not terminated",
         [&](db_image& i) {
             const u32 strings = fixtures::db_get_u32(i.bytes, i.headers[2] + hdr::strings);
             const u32 end = size(i);
             i.bytes += "unterminated";
             fixtures::db_put_u32(i.bytes, strings, end);
         }},
        {"nested table past the end",
         [&](db_image& i) { fixtures::db_put_u64(i.bytes, i.rows[1][0] + 8, size(i) - 79); }},
        {"nested offset beyond 32 bits",
         [](db_image& i) { fixtures::db_put_u64(i.bytes, i.rows[1][0] + 8, 1ull << 40); }},
        {"row names outside", [&](db_image& i) { put_header(i, 0, hdr::row_names, size(i) - 8); }},
        {"presence outside", [&](db_image& i) { put_header(i, 0, hdr::presence, size(i) - 2); }},
        {"column types outside",
         [&](db_image& i) { put_header(i, 0, hdr::column_types, size(i) - 1); }},
    };
    for (const corrupt_case& c : cases) {
        SCOPED_TRACE(c.name);
        db_image image = nested_image();
        c.patch(image);
        block b(image.bytes);
        output.clear();
        EXPECT_EQ(db::fixup_loaded(b.get(), b.size), vmk::k_fail);
        // One line, naming the block (no file name is given here).
        EXPECT_EQ(output.rfind("db: table refused: ", 0), 0u) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        EXPECT_NE(output.find(", block 0x"), std::string::npos) << output;
        EXPECT_EQ(b.copy(), image.bytes);  // nothing rewritten
        read_everything(b.root());
    }
}

TEST_F(DbTables, CorruptColumnLayoutTablesAreRefused) {
    const auto build = [] {
        db_writer w;
        db_table t;
        t.rows = 3;
        t.strings = {"x"};
        t.columns = {column(db::k_col_u32, {db_cell::u(1), db_cell::u(2), db_cell::u(3)}),
                     column(db::k_col_bit, {db_cell::u(1)}),
                     column(db::k_col_u8, {db_cell::u(0), db_cell::u(0), db_cell::u(0)})};
        t.columns[2].compound = true;
        t.columns[2].components = {0, 1};
        w.add(t);
        return w.build();
    };
    const std::vector<corrupt_case> cases = {
        {"column data outside",
         [](db_image& i) {
             const u32 offsets = fixtures::db_get_u32(i.bytes, i.headers[0] + hdr::offsets);
             fixtures::db_put_u32(i.bytes, offsets, static_cast<u32>(i.bytes.size()) - 8);
         }},
        {"bit column outside",
         [](db_image& i) {
             const u32 offsets = fixtures::db_get_u32(i.bytes, i.headers[0] + hdr::offsets);
             fixtures::db_put_u32(i.bytes, offsets + 4, static_cast<u32>(i.bytes.size()));
         }},
        {"row count past the column data",
         [](db_image& i) { put_header(i, 0, hdr::rows, 1u << 30); }},
        {"column offsets outside",
         [](db_image& i) { put_header(i, 0, hdr::offsets, static_cast<u32>(i.bytes.size()) - 4); }},
        {"compound records outside",
         [](db_image& i) {
             put_header(i, 0, hdr::compounds, static_cast<u32>(i.bytes.size()) - 32);
         }},
    };
    const db_image good = build();
    {
        block b(good.bytes);
        ASSERT_EQ(db::fixup_loaded(b.get(), b.size), vmk::k_ok);
        // The column layout is only marked; everything else stays as stored.
        std::string expected = good.bytes;
        fixtures::db_put_u32(expected, good.headers[0] + hdr::flags, db::k_flag_fixed);
        EXPECT_EQ(b.copy(), expected);
    }
    for (const corrupt_case& c : cases) {
        SCOPED_TRACE(c.name);
        db_image image = build();
        c.patch(image);
        block b(image.bytes);
        EXPECT_EQ(db::fixup_loaded(b.get(), b.size), vmk::k_fail);
        EXPECT_EQ(b.copy(), image.bytes);
        read_everything(b.root());
    }
}

TEST_F(DbTables, EveryTruncationIsRefused) {
    const db_image image = nested_image();
    for (std::size_t length = 0; length < image.bytes.size(); ++length) {
        block b(image.bytes.substr(0, length));
        ASSERT_EQ(db::fixup_loaded(b.get(), b.size), vmk::k_fail) << "length " << length;
        read_everything(b.root());
    }
    block whole(image.bytes);
    EXPECT_EQ(db::fixup_loaded(whole.get(), whole.size), vmk::k_ok);
    read_everything(whole.root());
}

// ---- loading through the registry ---------------------------------------------

class DbLoading : public file_testing::FileManagerTest {
protected:
    void SetUp() override {
        FileManagerTest::SetUp();
        registry_ = new fake_registry();
        previous_ = db::set_registry(registry_);
    }
    void TearDown() override {
        db::set_registry(previous_);
        delete registry_;  // deletes the table files while the manager exists
        FileManagerTest::TearDown();
    }

    void put_table(u32 table, const std::string& bytes) {
        char path[260];
        db::format_path(path, sizeof path, table);
        put(path, bytes);
    }

    fake_registry* registry_ = nullptr;
    CDbRegistry* previous_ = nullptr;
};

struct callback_log {
    std::vector<std::pair<u32, u64>> calls;
    bool fixed_when_called = false;
};

void log_callback(void* context, u32 table, u64 value) {
    auto* log = static_cast<callback_log*>(context);
    log->calls.emplace_back(table, value);
    const DbTable t = db::get_table(table);
    log->fixed_when_called = !t.IsNull() && (t.Flags() & db::k_flag_fixed) != 0;
}

TEST_F(DbLoading, InitLoadsTheResidentTablesWithTheirSchemas) {
    put_table(db::k_table_msg, message_image(false).bytes);
    db::init();
    EXPECT_EQ(registry_->resizes, 1);
    EXPECT_EQ(registry_->entries.size(), db::k_table_count);
    const std::vector<std::string> expected = {
        "data/db.kelvo/en/db_unittest_test.bin", "data/db.kelvo/en/middle_file_reactor_name.bin",
        "data/db.kelvo/en/msg.bin", "data/db.kelvo/en/msg_replacer.bin"};
    EXPECT_EQ(registry_->paths, expected);
    for (const u32 t : {8u, 33u, 14u, 4u}) {
        EXPECT_EQ(db::get_schema(t), db::resident_schema(t));
        EXPECT_NE(db::get_schema(t), nullptr);
    }
    manager_->WaitAll();
    for (const u32 t : {8u, 33u, 14u, 4u}) {
        EXPECT_TRUE(db::is_loaded(t));
    }
    EXPECT_TRUE(db::is_loaded(500));  // past the registry
    EXPECT_FALSE(db::is_loaded(5));   // never requested
    // Missing files leave their tables without data.
    EXPECT_EQ(db::get_data(8), nullptr);
    EXPECT_TRUE(db::get_table(4).IsNull());
    // The message table was fixed up and matched its schema.
    const DbTable msg = db::get_table(db::k_table_msg);
    ASSERT_FALSE(msg.IsNull());
    EXPECT_NE(msg.Flags() & db::k_flag_schema_ok, 0u);
    EXPECT_STREQ(db::message_text(0, 1, "default"), "world");
    EXPECT_STREQ(db::message_text(1, 0, "default"), "default");
}

TEST_F(DbLoading, ASecondLoadOnlyCountsAReference) {
    put_table(db::k_table_msg, message_image(false).bytes);
    callback_log log;
    const DbLoadCallback callback{log_callback, &log};
    db::load(db::k_table_msg, callback, 0x1234, k_heap_instance);
    manager_->WaitAll();
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0], std::make_pair(db::k_table_msg, u64{0x1234}));
    EXPECT_TRUE(log.fixed_when_called);
    const void* data = db::get_data(db::k_table_msg);
    ASSERT_NE(data, nullptr);

    db::load(db::k_table_msg, callback, 0x5678, k_heap_instance, 1);
    manager_->WaitAll();
    EXPECT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(registry_->paths.size(), 1u);
    EXPECT_EQ(db::get_data(db::k_table_msg), data);
    EXPECT_STREQ(db::message_text(0, 0, "default"), "hello");  // not relocated twice

    db::release(db::k_table_msg);
    EXPECT_EQ(db::get_data(db::k_table_msg), data);
    db::release(db::k_table_msg, 0);
    EXPECT_EQ(db::get_data(db::k_table_msg), nullptr);
    EXPECT_FALSE(db::is_loaded(db::k_table_msg));
}

TEST_F(DbLoading, ACorruptTableFileKeepsNoData) {
    db_image image = message_image(false);
    image.bytes.resize(image.bytes.size() - 12);  // into the last row's text cell
    // A cut table and an empty file: each refusal names the file in one line.
    for (const std::string& bytes : {image.bytes, std::string()}) {
        SCOPED_TRACE(bytes.size());
        put_table(db::k_table_msg, bytes);
        callback_log log;
        testing_support::debug_capture output;
        db::load(db::k_table_msg, DbLoadCallback{log_callback, &log}, 9, k_heap_instance);
        manager_->WaitAll();
        EXPECT_TRUE(db::is_loaded(db::k_table_msg));
        EXPECT_EQ(log.calls.size(), 1u);  // the load has ended
        EXPECT_FALSE(log.fixed_when_called);
        EXPECT_EQ(db::get_data(db::k_table_msg), nullptr);
        EXPECT_TRUE(db::get_table(db::k_table_msg).IsNull());
        EXPECT_STREQ(db::message_text(0, 0, "default"), "default");
        const std::vector<std::string> lines = output.texts();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(bytes.empty() ? "db: table refused: the file is empty ("
                                               : "db: table refused: ",
                                 0),
                  0u)
            << lines[0];
        EXPECT_NE(lines[0].find("data/db.kelvo/en/msg.bin)\n"), std::string::npos) << lines[0];
        db::release(db::k_table_msg, 0);
    }
}

TEST_F(DbLoading, TheLanguageChoosesTheFolder) {
    services_.language = 2;
    put_table(db::k_table_msg, message_image(false).bytes);
    db::load(db::k_table_msg, DbLoadCallback{}, 0, k_heap_instance);
    manager_->WaitAll();
    ASSERT_EQ(registry_->paths.size(), 1u);
    EXPECT_EQ(registry_->paths[0], "data/db.kelvo/ko/msg.bin");
    EXPECT_NE(db::get_data(db::k_table_msg), nullptr);
}

}  // namespace
