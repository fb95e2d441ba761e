#include "engine/gs/gs_module.h"

#include "engine/core/system.h"
#include "engine/ct/ct.h"
#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/render_core.h"

namespace vmk {
namespace {
gs_module_contexts g_gs_export{};
ct_module_contexts g_ct_export{};
sl_module_contexts g_sl_export{};
}  // namespace

void gs_module_export_fill(gs_module_contexts* record) {
    record->system = gs_export_context();
    record->core = g_render_system;
    record->blocks = g_render_contexts;
}

void ct_module_export_fill(ct_module_contexts* record) {
    record->collision = ct_export();
    record->matrix_stack = gs_current_matrix_stack();
    record->allocator = record->collision->record->allocator;
}

void sl_module_export_fill(sl_module_contexts* record) {
    system_descriptor* d = system_get_context();
    d->size = sizeof(system_descriptor);
    d->context = &context();
    record->core = d;
    record->allocator = context().default_allocator;
}

gs_module_contexts* gs_module_export() {
    gs_module_export_fill(&g_gs_export);
    return &g_gs_export;
}
ct_module_contexts* ct_module_export() {
    ct_module_export_fill(&g_ct_export);
    return &g_ct_export;
}
sl_module_contexts* sl_module_export() {
    sl_module_export_fill(&g_sl_export);
    return &g_sl_export;
}
void gs_module_export_release(gs_module_contexts*) {}
void ct_module_export_release(ct_module_contexts*) {}
void sl_module_export_release(sl_module_contexts*) {}

result gs_module_import(const gs_module_contexts* record) {
    // The module shares this process's render core: a record naming any
    // other cannot be adopted.
    if (record == nullptr || record->core != g_render_system ||
        record->blocks != g_render_contexts) {
        return k_fail;
    }
    if (failed(gs_attach_context(record->system))) {
        return k_fail;
    }
    gs_set_current_context(&record->blocks[0]);
    return k_ok;
}

result ct_module_import(const ct_module_contexts* record) {
    if (record == nullptr || failed(ct_attach(record->collision))) {
        return k_fail;
    }
    gs_set_current_matrix_stack(record->matrix_stack);
    return k_ok;
}

result sl_module_import(const sl_module_contexts* record) {
    if (record == nullptr || failed(system_attach(record->core))) {
        return k_fail;
    }
    return k_ok;
}

result gs_module_detach() { return gs_detach_context(); }
result ct_module_detach() { return ct_detach(); }
result sl_module_detach() { return system_detach(); }

}  // namespace vmk
