// What the database tables ask of the rest of the game, behind small
// replaceable interfaces:
//   - the table registry held by the action manager (CDbRegistry): it counts
//     references per table index, owns each table's data file (CFileDbTable)
//     and keeps the schema callbacks;
//   - the resident data's puid database (the data block of kind 5), which the
//     row lookup by name searches.
// The text language comes from the data-file services (src/file/file_services.h).
//
// Nothing is installed by default: without a registry the load calls do
// nothing and the queries answer "no data"; without a puid database the row
// lookup answers 0. The game installs the real objects at start-up; tests
// install fakes.
#pragma once

#include <atomic>
#include <vector>

#include "engine/core/types.h"
#include "src/file/file_base.h"

// One expected column of a row-layout table: column index, descriptor type,
// cell offset inside the row record, third value (all compared), fourth value
// (kept, not compared).
struct DbSchemaEntry {
    vmk::u32 column = 0;
    vmk::u32 type = 0;
    vmk::u32 offset = 0;
    vmk::u32 third = 0;
    vmk::u32 fourth = 0;
};

// A schema callback appends the table's expected columns to `out`.
using DbSchemaFn = void (*)(std::vector<DbSchemaEntry>& out);

// The completion callback object of a table load: called once the table's
// fix-up has run, with the table index and the caller's value. A null
// function is the empty object (nothing is called).
struct DbLoadCallback {
    void (*function)(void* context, vmk::u32 table, vmk::u64 value) = nullptr;
    void* context = nullptr;

    explicit operator bool() const { return function != nullptr; }
    void operator()(vmk::u32 table, vmk::u64 value) const {
        if (function != nullptr) {
            function(context, table, value);
        }
    }
};

// The database table registry: one entry per table index of {schema
// callback, data file, reference count}. Every call takes the registry's own
// lock; indices past the registry are answered as noted.
class CDbRegistry {
public:
    virtual ~CDbRegistry() = default;

    // Creates the table's data file (CFileDbTable: `path`, `heap`,
    // FILE_MODE_READ, asynchronous, with `callback` and `value`) when the
    // entry has no reference yet; counts one reference either way.
    virtual void Load(vmk::u32 table, const char* path, const DbLoadCallback& callback,
                      vmk::u64 value, int heap) = 0;
    // Drops one reference; the data file is deleted at 0.
    virtual void Release(vmk::u32 table, vmk::u8 flag) = 0;
    // The table's fixed-up data block and its size, or null (no file, not
    // loaded, the load or the fix-up failed, or an index past the registry).
    virtual const void* GetData(vmk::u32 table, vmk::u32* size) = 0;
    // The stored schema callback, or null.
    virtual DbSchemaFn GetSchema(vmk::u32 table) = 0;
    // Whether the table's data file has finished loading; true for an index
    // past the registry, false when there is no file.
    virtual bool IsLoaded(vmk::u32 table) = 0;
    // Resizes to `count` entries (new entries empty).
    virtual void Resize(vmk::u32 count) = 0;
    // Stores `schema` for the table unless one is already stored.
    virtual void RegisterSchema(vmk::u32 table, DbSchemaFn schema) = 0;
};

// The data file of one database table. When its data has arrived the parse
// hook fixes the table up in place (db::fixup_loaded) and then calls the
// completion callback, under a heap selection of the file's heap. A table
// whose load or fix-up failed keeps no usable data: GetTableData answers null.
class CFileDbTable : public CFileBase {
public:
    CFileDbTable(vmk::u32 table, const char* path, int heap, const DbLoadCallback& callback,
                 vmk::u64 value);

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    // The fixed-up block and its size once the parse hook has accepted the
    // table; null before that and after a failed load or fix-up.
    const void* GetTableData(vmk::u32* out_size) const;
    // Whether the parse hook has run (successfully or not).
    bool IsParsed() const { return parsed_.load(std::memory_order_acquire); }
    vmk::u32 Table() const { return table_; }

private:
    vmk::u32 table_;
    DbLoadCallback callback_;
    vmk::u64 value_;
    std::atomic<bool> parsed_{false};
    std::atomic<bool> usable_{false};
};

// The resident data's puid database (kind 5): its data block and size, or
// null while it is not loaded.
class CDbResidentData {
public:
    virtual ~CDbResidentData() = default;
    virtual const void* GetPuidDatabase(vmk::u32* size) = 0;
};

namespace db {

// The installed registry, or null. Installing returns the previous one.
CDbRegistry* registry();
CDbRegistry* set_registry(CDbRegistry* registry);

// The installed resident data, or null. Installing returns the previous one.
CDbResidentData* resident_data();
CDbResidentData* set_resident_data(CDbResidentData* resident);

}  // namespace db
