#include "pc/module_bridge.h"

#include <atomic>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/core/format.h"
#include "engine/core/module.h"
#include "engine/core/services/keyboard_state.h"
#include "engine/core/system.h"
#include "engine/core/thread_record.h"
#include "engine/ct/ct.h"
#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_module.h"
#include "src/action/action_manager.h"
#include "src/file/file_archive_tex.h"
#include "src/file/file_par.h"
#include "src/file/file_small_tables.h"
#include "src/file/file_texture_simple.h"
#include "src/memory/alloc.h"
#include "src/util/number_format.h"
#include "src/util/random.h"

// The placeholder of host entries not built yet. Written in assembly so that
// every result register a caller may read is 0: rax and rdx (integers,
// pointers, 128-bit pairs) and xmm0 and xmm1 (floats, doubles, vectors).
extern "C" vmk::u64 vmk_mgdll_host_placeholder();
asm(R"(
    .text
    .p2align 4
    .globl vmk_mgdll_host_placeholder
    .type vmk_mgdll_host_placeholder, @function
vmk_mgdll_host_placeholder:
    xorl %eax, %eax
    xorl %edx, %edx
    xorps %xmm0, %xmm0
    xorps %xmm1, %xmm1
    ret
    .size vmk_mgdll_host_placeholder, .-vmk_mgdll_host_placeholder
)");

namespace mgdll {
namespace {

using vmk::s32;
using vmk::u32;
using vmk::u64;

// ---- host functions of the shell ----

// Word 9: reserves the module's 128 MiB block on the first call (later calls
// keep it) and answers its address, null when the page allocator refused. The
// module cannot name the memory context, so the host passes the global one and
// ignores any argument.
void* host_reserve_module_block() {
    mem_reserve_module_block(mem_global_context());
    return mem_module_block();
}

// Words 10 and 11: two questions the module asks the memory manager before it
// uses memory; this memory manager always answers 1 (yes) to both.
s32 host_memory_query_a() { return 1; }
s32 host_memory_query_b() { return 1; }

// Word 23: the action manager (null before it is made and after it is gone).
CActionManager* host_action_manager() { return CActionManager::Get(); }

// Word 34: the keyboard and key-binding object (null while the input layer is down).
CInputKeyboard* host_keyboard() { return g_input_keyboard; }

// Word 46: the engine's global allocator object.
vmk::isl_allocator* host_global_allocator() { return vmk::context().default_allocator; }

// Word 145: the calling thread's engine thread value.
u32 host_thread_value() { return vmk::this_thread().engine_thread_number; }

template <class F>
host_function fn(F* f) {
    return reinterpret_cast<host_function>(f);
}

constexpr host_form P = host_form::plain;
constexpr host_form M = host_form::member;

constexpr const char* k_core = "Engine core library";
constexpr const char* k_shell = "Application shell and frame loop";
constexpr const char* k_action = "Action framework, entities and cameras";
constexpr const char* k_file = "File system and data files";

// Words 1-1102. A row with a function gives that function; a row without one
// stands for host functions of a subsystem that is not built yet, each entry
// the placeholder (member entries: {placeholder, 0}). When a subsystem comes,
// its rows name its functions (member entries our own thunks), word for word.
const host_range k_layout[] = {
    {1, 1, P, k_core, "mem_alloc", fn(&mem_alloc)},
    {2, 1, P, k_core, "mem_alloc_aligned", fn(&mem_alloc_aligned)},
    {3, 1, P, k_core, "mem_alloc_high", fn(&mem_alloc_high)},
    {4, 1, P, k_core, "mem_alloc_high_aligned", fn(&mem_alloc_high_aligned)},
    {5, 1, P, k_core, "mem_free", fn(&mem_free)},
    {6, 1, P, k_core, "mem_pop_heap", fn(&mem_pop_heap)},
    {7, 1, P, k_core, "mem_push_heap", fn(&mem_push_heap)},
    {8, 1, P, k_core, "mem_heap_name", fn(&mem_heap_name)},
    {9, 1, P, k_core, "mem_reserve_module_block", fn(&host_reserve_module_block)},
    {10, 1, P, k_core, "memory query answering 1", fn(&host_memory_query_a)},
    {11, 1, P, k_core, "memory query answering 1", fn(&host_memory_query_b)},
    {12, 11, P, k_action, "CreateActionById, CObjectBase::BeginConstruct, ...", nullptr},
    {23, 1, P, k_shell, "the action manager", fn(&host_action_manager)},
    {24, 10, P, k_action, "action manager and entity operations", nullptr},
    {34, 1, P, k_shell, "the keyboard and key-binding object", fn(&host_keyboard)},
    {35, 11, P, k_action, "CActionManager::PushTimeStep, camera operations, ...", nullptr},
    {46, 1, P, k_shell, "the engine's global allocator object", fn(&host_global_allocator)},
    {47, 1, P, k_action, "action operation", nullptr},
    {48, 1, P, k_shell, "the shadow-map manager", nullptr},
    {49, 11, P, k_action, "entity and camera operations", nullptr},
    {60, 36, P, k_file,
     "CFileManager::Enqueue, CFileManager::ReadFileSync, CFileManager::WaitAll, ...", nullptr},
    {96, 1, P, k_file, "CFileMgCsv::Create", fn(&CFileMgCsv::Create)},
    {97, 1, P, k_file, "CFileMgCsv::Destroy", fn(&CFileMgCsv::Destroy)},
    {98, 1, P, k_file, "CFileParEx::Create", fn(&CFileParEx::Create)},
    {99, 1, P, k_file, "CFileParEx::Delete", fn(&CFileParEx::Delete)},
    {100, 1, P, k_file, "CFileArchiveTex::Create", fn(&CFileArchiveTex::Create)},
    {101, 1, P, k_file, "CFileTextureSimple::Create", fn(&CFileTextureSimple::Create)},
    {102, 12, P, "Input", "vibration_play, CInputMouse::GetScaledDeltaX, ...", nullptr},
    {114, 1, P, k_shell, "seq::get_type_attr(type, 18)", nullptr},
    {115, 10, P, "Input", "input operations", nullptr},
    {125, 20, P, "Sound and movie", "se_play, se_play_at, cuesheet_load, stream_play, ...",
     nullptr},
    {145, 1, P, k_shell, "the calling thread's engine thread value", fn(&host_thread_value)},
    {146, 5, P, "Sound and movie", "sound operations", nullptr},
    {151, 1, P, k_shell, "random_next", fn(&random_next)},
    {152, 1, P, k_shell, "util::format_number", fn(&util::format_number)},
    {153, 7, P, k_shell, "shell utilities", nullptr},
    {160, 142, P, "Stage parts", "venue and machine stage parts", nullptr},
    {302, 94, P, "2D and UI framework", "CSprite2D::Create, CFont::SetAlpha, UI palette, ...",
     nullptr},
    {396, 16, M, "2D and UI framework", "UI cast-set and cast methods", nullptr},
    {428, 106, P, "Claw crane, table and gambling games", "card objects and operations", nullptr},
    {534, 90, P, "Batting center", "minigame camera and human operations", nullptr},
    {624, 68, P, "Scene rendering", "fade::start, fade::is_active, CRenderTargetManager::Bind, ...",
     nullptr},
    {692, 44, P, "Stage", "CActionStage::find_model, CActionStage::is_loaded, ...", nullptr},
    {736, 71, P, "UI screens",
     "CUIManager::RegisterScreen, CUIManager::FindScreen, CUIManager::RequestTexture, ...",
     nullptr},
    {807, 40, P, "Virtual-call thunks", "a fixed virtual operation of the object passed first",
     nullptr},
    {847, 23, P, "Characters and animation",
     "CMotionResourceManager::RequestMotionSet, CHumanModel::GetBonePosition, ...", nullptr},
    {870, 8, M, "Characters and animation", "motion-manager methods", nullptr},
    {886, 21, P, "Story progress and saves", "seq::get_type, seq::is_minigame, ...", nullptr},
    {907, 8, M, "Story progress and saves", "save-data methods", nullptr},
    {923, 27, P, "HUD actions", "CActionActionButton::Request, CActionWindowTalk::Command, ...",
     nullptr},
    {950, 23, P, "Enemy AI and finishing moves", "qorm::preload, qorm::is_playing, ...", nullptr},
    {973, 18, P, "Common screen actions", "common screen operations", nullptr},
    {991, 17, P, "Messages, talk and shops", "CCC::SetTalkTarget, core::get_language, ...",
     nullptr},
    {1008, 17, P, "Stage objects and items", "item::has, item::add, item::get_name, ...", nullptr},
    {1025, 15, P, "Physics props and cloth",
     "reactor::acquire_resources, reactor::create_object_default, ...", nullptr},
    {1040, 14, P, "Bowling, drum game and arcade host", "bowling, drum and arcade operations",
     nullptr},
    {1054, 13, P, "Fighters", "fighter operations", nullptr},
    {1067, 13, P, "Environment effects and particles", "ptc_play, ptc_kill, ptc_set_matrix, ...",
     nullptr},
    {1080, 9, P, "Menu and game-flow actions",
     "CActionPauseMan::SetPauseKind, CActionSelectPause::SetEnable, ...", nullptr},
    {1089, 14, P, "other subsystems",
     "screen filters, event effects, small minigames, message text, prompt glyphs, driving, "
     "string binder, pedestrians",
     nullptr},
};

// The bridge's globals; main thread writes, any thread reads.
std::atomic<ModuleHostTable*> g_module_table{nullptr};
std::atomic<ModuleEngineBlocks*> g_blocks{nullptr};

module_system_block g_system_block{};
module_collision_block g_collision_block{};
module_graphics_block g_graphics_block{};

// The handle field of the blocks record, read from any thread.
vmk::handle loaded_handle(ModuleEngineBlocks* blocks) {
    return blocks == nullptr
               ? 0
               : std::atomic_ref<vmk::handle>(blocks->module).load(std::memory_order_acquire);
}

void set_handle(ModuleEngineBlocks* blocks, vmk::handle h) {
    std::atomic_ref<vmk::handle>(blocks->module).store(h, std::memory_order_release);
}

// The global allocator's two hooks around loading and unloading (empty).
void hook_before_load() { vmk::context().default_allocator->reserved5(); }
void hook_after_unload() { vmk::context().default_allocator->reserved6(); }

}  // namespace

// ---- the table ----

void ModuleHostTable::Init() {
    words[0] = 0;
    const u64 placeholder_word = reinterpret_cast<u64>(placeholder());
    for (const host_range& r : k_layout) {
        u32 word = r.first;
        const u64 address =
            r.function != nullptr ? reinterpret_cast<u64>(r.function) : placeholder_word;
        for (u32 i = 0; i < r.count && word <= k_host_last_word; ++i) {
            words[word++] = address;
            if (r.form == host_form::member && word <= k_host_last_word) {
                words[word++] = 0;  // this-adjustment
            }
        }
    }
    ClearModuleWords();
}

void ModuleHostTable::ClearModuleWords() {
    for (u32 w = k_module_first_word; w <= k_module_last_word; ++w) {
        words[w] = 0;
    }
}

std::span<const host_range> host_layout() { return k_layout; }

host_function placeholder() { return reinterpret_cast<host_function>(&vmk_mgdll_host_placeholder); }

// ---- blocks ----

module_system_block* system_block() {
    g_system_block.system = vmk::system_get_context();
    g_system_block.context = &vmk::g_context;
    return &g_system_block;
}

module_collision_block* collision_block() {
    g_collision_block.collision = vmk::ct_export();
    g_collision_block.matrix_stack = vmk::gs_current_matrix_stack();
    g_collision_block.context = &vmk::g_context;
    return &g_collision_block;
}

module_graphics_block* graphics_block() {
    g_graphics_block.graphics = vmk::gs_module_export();
    g_graphics_block.main_object = nullptr;
    g_graphics_block.context = &vmk::g_context;
    return &g_graphics_block;
}

void release_system_block(module_system_block*) {}
void release_collision_block(module_collision_block*) {}
void release_graphics_block(module_graphics_block*) {}

void module_name(char (&out)[k_module_name_bytes]) {
    vmk::str_nprintf(out, sizeof(out), k_module_name_format, k_module_platform);
}

// ---- life ----

void make_engine_blocks_now() {
    if (g_blocks.load(std::memory_order_acquire) != nullptr) {
        return;
    }
    auto* blocks =
        static_cast<ModuleEngineBlocks*>(mem_alloc(sizeof(ModuleEngineBlocks), __FILE__, __LINE__));
    if (blocks == nullptr) {
        return;  // no blocks: no module can be started
    }
    std::memset(blocks, 0, sizeof(*blocks));
    blocks->system = system_block();
    blocks->collision = collision_block();
    blocks->graphics = graphics_block();
    g_blocks.store(blocks, std::memory_order_release);
}

ModuleHostTable* load() {
    if (is_loaded()) {
        return module_table();
    }
    auto* table =
        static_cast<ModuleHostTable*>(mem_alloc(sizeof(ModuleHostTable), __FILE__, __LINE__));
    if (table == nullptr) {
        return nullptr;  // a module without its table could not reach the host
    }
    table->Init();
    hook_before_load();
    start(engine_blocks(), table);
    return table;
}

void start(ModuleEngineBlocks* blocks, ModuleHostTable* table) {
    if (blocks == nullptr || table == nullptr || loaded_handle(blocks) != 0) {
        return;
    }
    char name[k_module_name_bytes];
    module_name(name);
    table->ClearModuleWords();
    ModuleStartArgs args{blocks->system, blocks->collision, blocks->graphics, table};
    vmk::handle h = 0;
    vmk::module_load(&h, name, k_start_args_size, &args);
    set_handle(blocks, h);
}

bool is_loaded() { return loaded_handle(g_blocks.load(std::memory_order_acquire)) != 0; }

void restart(ModuleHostTable* table) { start(engine_blocks(), table); }

void stop(ModuleHostTable* table) {
    if (ModuleEngineBlocks* blocks = engine_blocks(); blocks != nullptr) {
        if (const vmk::handle h = loaded_handle(blocks); h != 0) {
            set_handle(blocks, 0);  // calls into the module stop here
            vmk::module_unload(h, 0, nullptr);
        }
    }
    hook_after_unload();
    ModuleHostTable* expected = table;
    g_module_table.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    mem_free(table);
}

void unload_now() {
    if (ModuleHostTable* table = g_module_table.exchange(nullptr, std::memory_order_acq_rel)) {
        stop(table);
    }
    if (ModuleEngineBlocks* blocks = g_blocks.load(std::memory_order_acquire)) {
        if (loaded_handle(blocks) != 0) {
            stop(nullptr);  // a module started without the global table
        }
        g_blocks.store(nullptr, std::memory_order_release);
        release_system_block(blocks->system);
        release_collision_block(blocks->collision);
        release_graphics_block(blocks->graphics);
        mem_free(blocks);
    }
}

ModuleHostTable* module_table() { return g_module_table.load(std::memory_order_acquire); }
ModuleEngineBlocks* engine_blocks() { return g_blocks.load(std::memory_order_acquire); }

void enter_play(s32 sequence_type) {
    if (sequence_type == k_sequence_live_battle) {
        return;
    }
    if (ModuleHostTable* table = module_table()) {
        if (!is_loaded()) {
            restart(table);
        }
        return;
    }
    mem_push_heap(k_heap_instance, 0, 0);
    ModuleHostTable* table = load();
    mem_pop_heap();
    g_module_table.store(table, std::memory_order_release);
}

s32 restart_command(s32 sequence_type) {
    if (sequence_type != k_sequence_live_battle && !is_loaded()) {
        restart(module_table());
        return 1;
    }
    return 0;
}

void end_command() {
    if (ModuleHostTable* table = g_module_table.exchange(nullptr, std::memory_order_acq_rel)) {
        stop(table);
    }
}

// ---- the shell's seam ----

service& bridge_provider() {
    class provider final : public service {
    public:
        void make_engine_blocks() override { make_engine_blocks_now(); }
        void unload() override { unload_now(); }
    };
    static provider p;
    return p;
}

}  // namespace mgdll
