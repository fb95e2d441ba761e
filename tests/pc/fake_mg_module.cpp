#include "tests/pc/fake_mg_module.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/modules/modules.h"
#include "src/memory/alloc.h"

namespace fake_mg {
namespace {

using vmk::s32;
using vmk::s64;
using vmk::u32;
using vmk::u64;
using vmk::vec4;

state g_state;
testlog::call_log g_log;
mgdll::ModuleHostTable* g_table = nullptr;
const mgcall::module_state_record k_record{k_state_code};
vec4 g_static_vector{5.0f, 6.0f, 7.0f, 8.0f};

// ---- host entries, reached only through the table ----

template <class F>
F host(u32 word) {
    return reinterpret_cast<F>(g_table->words[word]);
}

void* host_alloc(std::size_t size) {
    return host<void* (*)(std::size_t, const char*, u32)>(mgdll::k_word_mem_alloc)(size, "fake", 1);
}
void host_free(void* p) { host<void (*)(void*)>(mgdll::k_word_mem_free)(p); }
// The table gives a module no query of the heap selection; the fake reads it
// directly to report where the host let it allocate.
int host_heap() { return mem_current_heap(); }

// ---- module entries ----

s32 sum(s32 a, s32 b) { return a + b; }

s32 shop(s32, s32, s32, s32, bool flag) {
    g_log.add(std::string("shop(") + (flag ? "true" : "false") + ")");
    return flag ? 1 : 2;
}

const mgcall::module_state_record* state_record() { return &k_record; }

void three_vectors(const vec4* a, const vec4* b, const vec4* c) {
    const vec4* in[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        g_state.vector_addresses[i] = in[i];
        g_state.vectors[i] = *in[i];
    }
}

s32 object_two_vectors(void* object, const vec4* a, const vec4* b, u32 w, u32 x, u32 y, u32 z) {
    g_state.vector_addresses[0] = a;
    g_state.vector_addresses[1] = b;
    g_state.vectors[0] = *a;
    g_state.vectors[1] = *b;
    const u32 ints[4] = {w, x, y, z};
    for (int i = 0; i < 4; ++i) {
        g_state.ints[i] = ints[i];
    }
    return object != nullptr ? 1 : 0;
}

// 1180: the answer in the scratch vector; 1181: a vector of its own; 1182: none.
const vec4* vector_in_scratch(void*, vec4* scratch) {
    *scratch = vec4{1.0f, 2.0f, 3.0f, 4.0f};
    return scratch;
}
const vec4* vector_own(void*, vec4*) { return &g_static_vector; }
const vec4* vector_none(void*, vec4*) { return nullptr; }

// The module-run minigame.
struct game {
    s32 kind;
    void* companion;
};

s32 game_kind() {
    g_log.add("kind");
    return k_game_kind;
}

void* create_game(s32 kind) {
    g_log.add("create(" + std::to_string(kind) + ", heap " + std::to_string(host_heap()) + ")");
    auto* g = static_cast<game*>(host_alloc(sizeof(game)));
    if (g != nullptr) {
        *g = game{kind, nullptr};
    }
    return g;
}

// The companion is 64 bytes; its member entries expect the object 16 bytes in.
void* create_companion(void* g) {
    g_log.add("companion");
    void* c = host_alloc(64);
    static_cast<game*>(g)->companion = c;
    return c;
}

void bind(void* main, void* companion) {
    const bool bound = static_cast<game*>(main)->companion == companion;
    g_log.add(std::string("bind(") + (bound ? "ok" : "bad") + ")");
}

void after_camera(void*) { g_log.add("after_camera"); }
void after_collision(void*, u64 argument, u32 context) {
    g_log.add("after_collision(" + std::to_string(argument) + ", " + std::to_string(context) + ")");
}
void after_visible(void*, u64 argument, u32 context) {
    g_log.add("after_visible(" + std::to_string(argument) + ", " + std::to_string(context) + ")");
}
void draw(void*, void* render_context) {
    g_log.add(std::string("draw(") + (render_context != nullptr ? "context" : "null") + ")");
}
bool input_query(void*) { return g_state.input_answer; }

// Member entries: `self` is the object after the this-adjustment.
void companion_command(void* self, s32 zero, s64 a, s64 b) {
    g_log.add("companion_command(+" + std::to_string(reinterpret_cast<std::uintptr_t>(self)) +
              ", " + std::to_string(zero) + ", " + std::to_string(a) + ", " + std::to_string(b) +
              ")");
}
void companion_step(void* self) {
    g_log.add("companion_step(+" + std::to_string(reinterpret_cast<std::uintptr_t>(self)) + ")");
}
std::uintptr_t member_self(void* self) { return reinterpret_cast<std::uintptr_t>(self); }

void release_game(void* p) {
    g_log.add("release");
    auto* g = static_cast<game*>(p);
    host_free(g->companion);
    host_free(g);
}

template <class F>
u64 address(F* f) {
    return reinterpret_cast<u64>(f);
}

void fill(mgdll::ModuleHostTable& t) {
    u64* w = t.words;
    w[1109] = address(&sum);
    w[1107] = address(&shop);
    w[1108] = address(&state_record);
    w[1135] = address(&three_vectors);
    w[1136] = address(&object_two_vectors);
    w[1180] = address(&vector_in_scratch);
    w[1181] = address(&vector_own);
    w[1182] = address(&vector_none);
    // 1104 and 1183 stay empty.
    w[1141] = address(&game_kind);
    w[1137] = address(&create_game);
    w[1140] = address(&create_companion);
    w[1215] = address(&bind);
    w[1216] = address(&after_camera);
    w[1217] = address(&after_collision);
    w[1218] = address(&after_visible);
    w[1219] = address(&draw);
    w[1226] = address(&input_query);
    w[1248] = address(&release_game);
    // Three-word member entries: function, adjustment, virtual-base word.
    w[1227] = address(&companion_command);
    w[1228] = static_cast<u32>(k_companion_adjustment);
    w[1229] = 0xDEAD;
    w[1230] = address(&companion_step);
    w[1231] = static_cast<u32>(k_companion_adjustment);
    // A two-word member entry with a negative adjustment (high half ignored).
    w[1197] = address(&member_self);
    w[1198] = 0xFFFFFFFF00000000ull | static_cast<u32>(k_member_adjustment_back);
}

s32 module_start(u32 size, void* context) {
    ++g_state.starts;
    g_state.start_size = size;
    if (size == sizeof(mgdll::ModuleStartArgs) && context != nullptr) {
        g_state.args = *static_cast<const mgdll::ModuleStartArgs*>(context);
    }
    if (g_state.start_result < 0) {
        return g_state.start_result;
    }
    g_table = g_state.args.table;
    if (g_table == nullptr) {
        return -1;
    }
    g_state.heap_at_start = host_heap();
    g_state.allocator_at_start = host<void* (*)()>(mgdll::k_word_global_allocator)();
    g_state.placeholder_answer = host<u64 (*)(u64, u64)>(mgdll::k_word_shadow_map_manager)(3, 4);
    void* p = host_alloc(32);
    g_state.host_alloc_worked = p != nullptr;
    host_free(p);
    if (g_state.fill) {
        fill(*g_table);
    }
    return 0;
}

s32 module_stop(u32 value, void* context) {
    ++g_state.stops;
    g_state.stop_value = value;
    g_state.stop_context = context;
    g_table = nullptr;
    return 0;
}

const platform::modules::builtin_export k_exports[] = {
    {"module_start", reinterpret_cast<void*>(&module_start)},
    {"module_stop", reinterpret_cast<void*>(&module_stop)},
};

char g_name[mgdll::k_module_name_bytes];

}  // namespace

state& get() { return g_state; }
testlog::call_log& log() { return g_log; }

void install() {
    g_state = state{};
    g_table = nullptr;
    g_log.take();
    mgdll::module_name(g_name);
    platform::modules::register_builtin(g_name, k_exports, std::size(k_exports));
}

void uninstall() { platform::modules::unregister_builtin(g_name); }

}  // namespace fake_mg
