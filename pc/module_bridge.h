// The minigame module bridge: the game hosts a module whose minigames and venue
// features run outside the program. Host and module share one table of
// 1,270 64-bit words, `ModuleHostTable`:
//
//   word 0          0
//   words 1-1102    the host's 1,070 entries (1,038 plain function addresses
//                   and 32 two-word member entries {thunk address, 0})
//   words 1103-1269 the module's entries, cleared by the host and filled by
//                   the module while it starts (layout: module_word_form)
//
// A member entry is {function address, this-adjustment[, virtual-base word]}:
// the function is a plain function that takes the object first, so neither
// side depends on a compiler's member-pointer layout. The host's member
// entries are thunks of ours; the low 32 bits of the second word are a signed
// byte adjustment applied to the object before the call.
//
// The module is found by name through the module layer: the name formatted
// from "mg_%s.so" and "w64" ("mg_w64.so") is looked up in the in-process
// registry first; only when shared libraries are switched on in the module
// layer is a library of that bare name loaded from the executable's own folder.
// No path from data or settings ever reaches the loader.
//
// Life of the module (all on the main thread):
//   start-up   make_engine_blocks (inside a heap selection)
//   game entry enter_play: unless the sequence is the live battle (242),
//              load inside heap 2 and keep the table in the module-table global
//   restart    restart_command: start again, reusing the table, when none runs
//   end        end_command: stop the module and free the table
//   shutdown   unload: stop what still runs, free the table and the blocks
//
// Without a module (missing, refused to start, or not loaded yet) is_loaded()
// is false and every call into the module (pc/module_calls.h) is a no-op that
// answers a default value.
#pragma once

#include <span>

#include "engine/core/handle.h"
#include "engine/core/types.h"
#include "src/core/module_service.h"

namespace vmk {
struct ct_export_block;
struct system_context;
struct system_descriptor;
}  // namespace vmk

namespace mgdll {

// ---- the host table -------------------------------------------------------

inline constexpr vmk::u32 k_table_words = 1270;
inline constexpr vmk::u32 k_table_bytes = k_table_words * 8;  // 10,160
inline constexpr vmk::u32 k_host_first_word = 1;
inline constexpr vmk::u32 k_host_last_word = 1102;
inline constexpr vmk::u32 k_module_first_word = 1103;
inline constexpr vmk::u32 k_module_last_word = 1269;
inline constexpr vmk::u32 k_host_entries = 1070;
inline constexpr vmk::u32 k_host_member_entries = 32;

// Host words the module is built against (see the layout in module_bridge.cpp).
inline constexpr vmk::u32 k_word_mem_alloc = 1;
inline constexpr vmk::u32 k_word_mem_alloc_aligned = 2;
inline constexpr vmk::u32 k_word_mem_alloc_high = 3;
inline constexpr vmk::u32 k_word_mem_alloc_high_aligned = 4;
inline constexpr vmk::u32 k_word_mem_free = 5;
inline constexpr vmk::u32 k_word_mem_pop_heap = 6;
inline constexpr vmk::u32 k_word_mem_push_heap = 7;
inline constexpr vmk::u32 k_word_mem_heap_name = 8;             // const char* (int heap)
inline constexpr vmk::u32 k_word_mem_reserve_module_block = 9;  // void* (): the 128 MiB block
inline constexpr vmk::u32 k_word_mem_query_a = 10;              // s32 (): always 1
inline constexpr vmk::u32 k_word_mem_query_b = 11;              // s32 (): always 1
inline constexpr vmk::u32 k_word_action_manager = 23;
inline constexpr vmk::u32 k_word_keyboard = 34;
inline constexpr vmk::u32 k_word_global_allocator = 46;
inline constexpr vmk::u32 k_word_shadow_map_manager = 48;
inline constexpr vmk::u32 k_word_sequence_attr = 114;
inline constexpr vmk::u32 k_word_thread_value = 145;
inline constexpr vmk::u32 k_word_random_next = 151;
inline constexpr vmk::u32 k_word_format_number = 152;  // const char* (int value)
// The archive and texture data files, at the end of the file system's run.
inline constexpr vmk::u32 k_word_mg_csv_create = 96;
inline constexpr vmk::u32 k_word_mg_csv_destroy = 97;
inline constexpr vmk::u32 k_word_par_ex_create = 98;
inline constexpr vmk::u32 k_word_par_ex_delete = 99;
inline constexpr vmk::u32 k_word_archive_tex_create = 100;
inline constexpr vmk::u32 k_word_texture_simple_create = 101;

struct ModuleHostTable {
    vmk::u64 words[k_table_words];

    // Word 0, then the host words in ascending order, then every module word
    // cleared (null functions and null member entries).
    void Init();
    // Clears the module words only.
    void ClearModuleWords();
};
static_assert(sizeof(ModuleHostTable) == k_table_bytes);

// What a word of the table holds.
enum class word_form : vmk::u8 {
    none,         // word 0 or outside the table
    host,         // a host word
    plain,        // a module function address
    member2,      // first word of a two-word module member entry
    member3,      // first word of a three-word module member entry
    member_tail,  // adjustment or virtual-base word of a member entry
};

constexpr word_form module_word_form(vmk::u32 word) {
    struct span_form {
        vmk::u32 first, last, stride;
        word_form form;
    };
    constexpr span_form spans[] = {
        {1103, 1196, 1, word_form::plain}, {1197, 1208, 2, word_form::member2},
        {1209, 1226, 1, word_form::plain}, {1227, 1247, 3, word_form::member3},
        {1248, 1251, 1, word_form::plain}, {1252, 1263, 3, word_form::member3},
        {1264, 1266, 1, word_form::plain}, {1267, 1269, 3, word_form::member3},
    };
    if (word >= k_host_first_word && word <= k_host_last_word) {
        return word_form::host;
    }
    for (const span_form& s : spans) {
        if (word >= s.first && word <= s.last) {
            return (word - s.first) % s.stride == 0 ? s.form : word_form::member_tail;
        }
    }
    return word_form::none;
}

// ---- the host half, as one table -----------------------------------------

enum class host_form : vmk::u8 { plain, member };

using host_function = void (*)();

// A run of host entries of one subsystem. `function` null means the
// subsystem is not built yet and every entry of the run is the placeholder.
struct host_range {
    vmk::u16 first;  // first word
    vmk::u16 count;  // entries (a member entry takes two words)
    host_form form;
    const char* subsystem;
    const char* name;  // the function, or what the placeholder stands for
    host_function function;
};

// The layout of words 1-1102, in ascending word order.
std::span<const host_range> host_layout();

// The placeholder of host entries whose subsystem is not built yet: it ignores
// its arguments and answers 0 in every integer and floating-point result
// register (0, null, false, 0.0).
host_function placeholder();

// ---- engine interface blocks -------------------------------------------

// The engine's system interface (handle table and system services).
struct module_system_block {
    vmk::system_descriptor* system;
    vmk::system_context** context;  // the engine global: the current system context
};

struct module_collision_block {
    vmk::ct_export_block* collision;  // the collision library's export block
    void* matrix_stack;               // the calling thread's matrix stack (null: none)
    vmk::system_context** context;
};

struct module_graphics_block {
    void* graphics;     // the host's contexts (vmk::gs_module_contexts, engine/gs/gs_module.h)
    void* main_object;  // the graphics system's main object (none yet: null)
    vmk::system_context** context;
};

// Static blocks, filled on every request; releasing one does nothing.
module_system_block* system_block();
module_collision_block* collision_block();
module_graphics_block* graphics_block();
void release_system_block(module_system_block* block);
void release_collision_block(module_collision_block* block);
void release_graphics_block(module_graphics_block* block);

struct ModuleEngineBlocks {
    module_system_block* system;
    module_collision_block* collision;
    module_graphics_block* graphics;
    vmk::handle module;  // 0 while no module is loaded
    vmk::u32 reserved;
};
static_assert(sizeof(ModuleEngineBlocks) == 32);

// The block handed to the module's "module_start" with the size 32.
struct ModuleStartArgs {
    module_system_block* system;
    module_collision_block* collision;
    module_graphics_block* graphics;
    ModuleHostTable* table;
};
static_assert(sizeof(ModuleStartArgs) == 32);
inline constexpr vmk::u32 k_start_args_size = sizeof(ModuleStartArgs);

// ---- the module's name --------------------------------------------------

inline constexpr const char* k_module_name_format = "mg_%s.so";
inline constexpr const char* k_module_platform = "w64";
inline constexpr vmk::u32 k_module_name_bytes = 260;

// The name the bridge loads ("mg_w64.so").
void module_name(char (&out)[k_module_name_bytes]);

// ---- life of the module ---------------------------------------------------

// The sequence type in which play begins without the module.
inline constexpr vmk::s32 k_sequence_live_battle = 242;

// Allocates the 32-byte blocks record in the selected heap and fills its
// three block pointers. A second call keeps the first record.
void make_engine_blocks_now();

// A new table (allocated in the selected heap, Init), the allocator's hook,
// then start(blocks, table). Null when the table cannot be allocated; then
// nothing is started. While a module runs nothing new is made and the
// module-table global is returned.
ModuleHostTable* load();

// Starts the module with the blocks and the table: clears the table's module
// words, loads by name with the size 32 and the start arguments, keeps the
// handle in the blocks. Nothing happens without blocks or table, or while a
// module runs.
void start(ModuleEngineBlocks* blocks, ModuleHostTable* table);

// True while a module is loaded and started.
bool is_loaded();

// start() with the global blocks and `table`.
void restart(ModuleHostTable* table);

// Stops the module when one runs ("module_stop" with 0 and null), calls the
// allocator's hook and frees `table` (the module-table global is cleared when
// it names `table`).
void stop(ModuleHostTable* table);

// Shutdown: stops the module and frees the table when the module-table global
// is set, then frees the blocks record.
void unload_now();

// The module-table global (null when none) and the blocks record.
ModuleHostTable* module_table();
ModuleEngineBlocks* engine_blocks();

// The sequence commands around play:
// - game entry: nothing in the live battle; with a table already kept, the
//   module is restarted when it does not run; else load() inside heap 2 and
//   keep the table.
void enter_play(vmk::s32 sequence_type);
// - restart: when the sequence is not the live battle and no module runs,
//   restart(module-table global) and answer 1 (done); otherwise 0, for the
//   sequence's default handling.
vmk::s32 restart_command(vmk::s32 sequence_type);
// - end: clears the module-table global and stops the module.
void end_command();

// The bridge's seam provider (src/core/module_service.h): make_engine_blocks_now()
// and unload_now(). Lives as long as the program.
service& bridge_provider();

}  // namespace mgdll
