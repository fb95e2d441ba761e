// libFuzzer target for database tables (and camera data text).
//
// The input is a table file. A copy of exactly its size is fixed up as a
// freshly loaded table (with the resident schemas registered, so the schema
// check runs); when the fix-up accepts it, a second fix-up must change
// nothing. Every getter is then run over the root table and the nested tables
// it reaches, the message lookup over its rows, and the row lookup by name
// over an untouched copy; the same reads run over that copy too, since the
// getters must be safe on tables that were never fixed up. The same bytes are
// finally read as a camera data text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/debug_output/debug_output.h"
#include "src/file/db_services.h"
#include "src/file/file_camera.h"
#include "src/file/file_db.h"

namespace {

using vmk::u32;
using vmk::u64;
using vmk::u8;

using fuzz::check;

// Schemas only: the fix-up asks the registry for them.
class schema_registry final : public CDbRegistry {
public:
    void Load(u32, const char*, const DbLoadCallback&, u64, int) override {}
    void Release(u32, u8) override {}
    const void* GetData(u32, u32*) override { return nullptr; }
    DbSchemaFn GetSchema(u32 table) override { return db::resident_schema(table); }
    bool IsLoaded(u32) override { return true; }
    void Resize(u32) override {}
    void RegisterSchema(u32, DbSchemaFn) override {}
};

class resident final : public CDbResidentData {
public:
    const void* GetPuidDatabase(u32* size) override {
        *size = size_;
        return data_;
    }
    void set(const void* data, u32 size) {
        data_ = data;
        size_ = size;
    }

private:
    const void* data_ = nullptr;
    u32 size_ = 0;
};

schema_registry g_registry;
resident g_resident;

struct block {
    std::unique_ptr<u8[]> bytes;
    u32 size;
    block(const u8* data, std::size_t n)
        : bytes(new u8[n == 0 ? 1 : n]), size(static_cast<u32>(n)) {
        if (n != 0) {
            std::memcpy(bytes.get(), data, n);
        }
    }
};

volatile u64 g_sink = 0;

void read_all(const DbTable& t, int depth) {
    if (t.IsNull()) {
        return;
    }
    const u32 rows = std::min<u32>(t.RowCount(), 16) + 1;
    const u32 columns = std::min<u32>(t.ColumnCount(), 32) + 1;
    u64 sum = 0;
    for (u32 r = 0; r < rows; ++r) {
        sum += t.IsRowPresent(r);
        if (const char* name = t.GetRowName(r)) {
            sum += std::strlen(name);
        }
        for (u32 c = 0; c < columns; ++c) {
            sum += t.GetU8(r, c) + t.GetU16(r, c) + t.GetU32(r, c) + t.GetU64(r, c);
            sum += t.GetBool(r, c) + t.ColumnTypeByte(c) + t.GetComponent(r, c, r);
            const char* text = t.GetString(r, c);
            check(text != nullptr);
            sum += std::strlen(text);
            const float f = t.GetFloat(r, c);
            const double d = t.GetDouble(r, c);
            sum += (f == f) + (d == d);
            const DbVector v = t.GetVector(r, c);
            const DbColor k = t.GetColor(r, c);
            sum += (v.x == v.y) + k.bytes[0] + k.bytes[3];
            if (depth < 3) {
                read_all(t.GetNested(r, c), depth + 1);
            }
        }
        for (u32 e = 0; e < 4; ++e) {
            const char* text = db::message_text(t, r, e, "default");
            check(text != nullptr);
            sum += std::strlen(text);
        }
    }
    g_sink = g_sink + sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    db::set_registry(&g_registry);
    db::set_resident_data(&g_resident);
    // Refused inputs are the common case here: their debug lines would only
    // slow the run down.
    platform::debug_output::set_sink([](const char*, void*) {}, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    block fixed(data, size);
    if (vmk::succeeded(db::fixup_loaded(fixed.bytes.get(), fixed.size))) {
        const DbTable root = DbTable::Root(fixed.bytes.get(), fixed.size);
        check(!root.IsNull());
        check((root.Flags() & db::k_flag_fixed) != 0);
        const std::string once(reinterpret_cast<const char*>(fixed.bytes.get()), fixed.size);
        check(vmk::succeeded(
            db::fixup(fixed.bytes.get(), fixed.size, const_cast<u8*>(root.Header()))));
        check(std::memcmp(once.data(), fixed.bytes.get(), fixed.size) == 0);
        read_all(root, 0);
    } else {
        // A refused table is left exactly as it was loaded.
        check(size == 0 || std::memcmp(data, fixed.bytes.get(), size) == 0);
    }

    block raw(data, size);
    read_all(DbTable::Root(raw.bytes.get(), raw.size), 0);
    g_resident.set(raw.bytes.get(), raw.size);
    std::string name;
    for (std::size_t i = size > 12 ? size - 12 : 0; i < size && data[i] != 0; ++i) {
        name.push_back(static_cast<char>(data[i]));
    }
    g_sink = g_sink + db::find_row_by_name(name.c_str());
    g_resident.set(nullptr, 0);

    CameraFileData camera;
    camera.ReadText(data, static_cast<u32>(size));
    check(camera.camera_index < CAMERA_DATA_MAX_SUB);
    return 0;
}
