// Handing the host's live contexts to a loaded module, so that both draw
// with one device and one set of tables.
//
// Three small records name the host's graphics system, collision library and
// core library. The host fills static instances (`*_module_export`) before
// the module starts; the module adopts them (`*_module_import`) during its
// start-up on the thread that loaded it, and detaches at unload. Modules run
// in this process, so an adopted record names the very objects the host
// uses: the render core and context blocks a graphics record names must be
// this program's own, or the import is refused.
//
// An import is all or nothing: a record whose sizes do not match this
// build's own is refused with E_FAIL and the module stays on its own system
// (its own render core, context blocks, matrix stack and collision record).
#pragma once

#include "engine/core/types.h"

namespace vmk {

struct cgs_system_share;
struct cgs_render_system;
struct cgs_render_context;
struct ct_export_block;
struct system_descriptor;
class cmm_matrix_stack;
class isl_allocator;

struct gs_module_contexts {
    cgs_system_share* system;  // null: the module's own graphics system
    cgs_render_system* core;
    cgs_render_context* blocks;  // the 16 render context blocks
};

struct ct_module_contexts {
    ct_export_block* collision;
    cmm_matrix_stack* matrix_stack;  // the exporting thread's
    isl_allocator* allocator;        // the collision record's allocator
};

struct sl_module_contexts {
    system_descriptor* core;
    isl_allocator* allocator;  // the core library's default allocator
};

// Host side: the static records, filled now; the fill forms write a caller's
// record the same way; releasing does nothing (the records are static).
gs_module_contexts* gs_module_export();
ct_module_contexts* ct_module_export();
sl_module_contexts* sl_module_export();
void gs_module_export_fill(gs_module_contexts* record);
void ct_module_export_fill(ct_module_contexts* record);
void sl_module_export_fill(sl_module_contexts* record);
void gs_module_export_release(gs_module_contexts* record);
void ct_module_export_release(ct_module_contexts* record);
void sl_module_export_release(sl_module_contexts* record);

// Module side: 0, or E_FAIL (nothing changed) for a refused record.
// Graphics: the system attached (null shared record: the module's own), the
// first context block made the calling thread's render context.
result gs_module_import(const gs_module_contexts* record);
// Collision: the record attached and its matrix stack made the calling
// thread's.
result ct_module_import(const ct_module_contexts* record);
// Core library: the host's context attached.
result sl_module_import(const sl_module_contexts* record);
// 0, or E_FAIL when nothing was attached.
result gs_module_detach();
result ct_module_detach();
result sl_module_detach();

}  // namespace vmk
