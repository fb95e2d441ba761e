#include "src/file/db_services.h"

#include "engine/file/refusal.h"
#include "src/file/file_db.h"
#include "src/memory/alloc.h"

namespace {

std::atomic<CDbRegistry*> g_registry{nullptr};
std::atomic<CDbResidentData*> g_resident{nullptr};

}  // namespace

CFileDbTable::CFileDbTable(vmk::u32 table, const char* path, int heap_id,
                           const DbLoadCallback& callback, vmk::u64 value)
    : CFileBase(path, heap_id, FILE_MODE_READ), table_(table), callback_(callback), value_(value) {}

void CFileDbTable::OnLoaded(vmk::u32 loaded_size, vmk::u8 loaded_status, vmk::u32) {
    mem_push_heap(k_heap_instance, 0, 0);
    // A failed or cancelled load, or a table the fix-up refuses, keeps no
    // usable data; the callback still learns that the load has ended.
    const bool loaded = loaded_status == FILE_STATUS_OK;
    const bool empty = loaded && (data == nullptr || loaded_size == 0);
    if (empty) {
        vmk::report_refusal(db::k_db_what, {"the file is empty", 0}, 0, path, nullptr);
    }
    const bool ok = loaded && !empty && vmk::succeeded(db::fixup_loaded(data, loaded_size, path));
    usable_.store(ok, std::memory_order_release);
    if (callback_) {
        mem_push_heap(heap, 0, 0);
        callback_(table_, value_);
        mem_pop_heap();
    }
    parsed_.store(true, std::memory_order_release);
    mem_pop_heap();
}

const void* CFileDbTable::GetTableData(vmk::u32* out_size) const {
    const bool ok = usable_.load(std::memory_order_acquire);
    if (out_size != nullptr) {
        *out_size = ok ? size : 0;
    }
    return ok ? data : nullptr;
}

namespace db {

CDbRegistry* registry() { return g_registry.load(std::memory_order_acquire); }

CDbRegistry* set_registry(CDbRegistry* r) {
    return g_registry.exchange(r, std::memory_order_acq_rel);
}

CDbResidentData* resident_data() { return g_resident.load(std::memory_order_acquire); }

CDbResidentData* set_resident_data(CDbResidentData* resident) {
    return g_resident.exchange(resident, std::memory_order_acq_rel);
}

}  // namespace db
