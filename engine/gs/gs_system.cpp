#include "engine/gs/gs_system.h"

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/core/services/crc32c.h"
#include "engine/gs/gs_effect.h"
#include "engine/gs/gs_raster_state.h"
#include "engine/gs/gs_release.h"

namespace vmk {

namespace {

cgs_system g_builtin_object;

constexpr u64 k_address_bits = (u64{1} << 48) - 1;

constexpr u64 round_up_64(u64 bytes) { return (bytes + 63) & ~u64{63}; }

void* address_of(u64 word) {
    // Canonical user-space addresses: bit 47 repeated upwards.
    return reinterpret_cast<void*>(static_cast<u64>(static_cast<s64>(word << 16) >> 16));
}

std::atomic_ref<u64> link_of(void* member, u32 link_word) {
    return std::atomic_ref<u64>(static_cast<u64*>(member)[link_word]);
}

// The four default lists after the empty one: record i of list n is i OR base[n].
constexpr u32 k_sampler_list_bases[4] = {0x16D80, 0x12480, 0x16DF0, 0x124F0};

}  // namespace

std::atomic<cgs_system*> g_cgs_system{nullptr};

namespace {
gs_device_calls g_device_calls;
}  // namespace

gs_device_calls gs_install_device_calls(const gs_device_calls& calls) {
    const gs_device_calls previous = g_device_calls;
    g_device_calls = calls;
    return previous;
}

const gs_device_calls& gs_device() { return g_device_calls; }

platform::gpu::ID3D11Device* gs_d3d_device() {
    return g_device_calls.d3d_device != nullptr ? g_device_calls.d3d_device() : nullptr;
}

cgs_system& gs_builtin_context() { return g_builtin_object; }

// ---------------------------------------------------------------- slot tables

u64 gs_slot_table_bytes(u32 capacity) {
    const u64 words = (u64{capacity} + 63) / 64;
    return round_up_64(u64{capacity} * sizeof(void*)) + round_up_64(words * sizeof(u64));
}

bool gs_slot_table_place(cgs_slot_table& table, u32 capacity, void* block, u32 flags) {
    table = cgs_slot_table{};
    if (capacity > k_gs_max_slot_capacity || (capacity != 0 && block == nullptr)) {
        return false;
    }
    const u32 words = (capacity + 63) / 64;
    auto* bytes = static_cast<u8*>(block);
    table.items = reinterpret_cast<void**>(bytes);
    table.free_bits = reinterpret_cast<u64*>(bytes + round_up_64(u64{capacity} * sizeof(void*)));
    table.flags = flags;
    table.capacity = capacity;
    table.word_count = words;
    table.first_free_word = 0;
    for (u32 s = 0; s < capacity; ++s) {
        table.items[s] = nullptr;
    }
    for (u32 w = 0; w < words; ++w) {
        // Slots 64w .. 64w + 63 from the top bit down; only those below the
        // capacity are marked free.
        const u32 in_word = capacity - 64 * w >= 64 ? 64 : capacity - 64 * w;
        table.free_bits[w] = in_word == 64 ? ~u64{0} : ~(~u64{0} >> in_word);
    }
    return true;
}

u32 gs_slot_alloc(cgs_slot_table& table, void* object) {
    u32 i = table.first_free_word;
    if (i >= table.word_count || table.free_bits[i] == 0) {
        return 0;
    }
    u64& word = table.free_bits[i];
    const u32 lead = static_cast<u32>(std::countl_zero(word));  // 63 - b
    const u32 slot = 64 * i + lead;
    word &= ~(u64{1} << (63 - lead));
    table.items[slot] = object;
    if (word == 0) {
        do {
            ++i;
        } while (i < table.word_count && table.free_bits[i] == 0);
        table.first_free_word = i;
    }
    return slot + 1;
}

void gs_slot_release(cgs_slot_table& table, u32 handle) {
    const u32 slot = (handle & 0xFFFFu) - 1u;
    if (slot >= table.capacity) {
        return;
    }
    table.items[slot] = nullptr;
    const u32 w = slot / 64;
    table.free_bits[w] |= u64{1} << (63 - slot % 64);
    if (w < table.first_free_word) {
        table.first_free_word = w;
    }
}

bool gs_slot_tables_create(cgs_system& system, const u32 (&capacities)[k_gs_slot_table_count]) {
    u64 total = 0;
    for (u32 c : capacities) {
        if (c > k_gs_max_slot_capacity) {
            return false;
        }
        total += gs_slot_table_bytes(c);
    }
    void* block = system.gs_allocator->allocate(total == 0 ? 64 : total, 64);
    if (block == nullptr) {
        return false;
    }
    auto* at = static_cast<u8*>(block);
    for (u32 t = 0; t < k_gs_slot_table_count; ++t) {
        gs_slot_table_place(system.slot_tables[t], capacities[t], at, k_slot_table_shared);
        at += gs_slot_table_bytes(capacities[t]);
    }
    system.slot_block = block;
    return true;
}

void gs_slot_tables_release(cgs_system& system) {
    for (cgs_slot_table& t : system.slot_tables) {
        if ((t.flags & k_slot_table_shared) != 0) {
            t = cgs_slot_table{};
        }
    }
    if (system.slot_block != nullptr) {
        system.gs_allocator->free(system.slot_block);
        system.slot_block = nullptr;
    }
}

// ---------------------------------------------------------------- free lists

void gs_free_list_push(cgs_tagged_head& head, void* member, u32 link_word) {
    u64 seen = head.word.load(std::memory_order_relaxed);
    for (;;) {
        link_of(member, link_word).store(seen & k_address_bits, std::memory_order_relaxed);
        const u64 next =
            ((seen >> 48) + 1) << 48 | (reinterpret_cast<u64>(member) & k_address_bits);
        // Release: the member's contents and its link are seen by the popper.
        if (head.word.compare_exchange_weak(seen, next, std::memory_order_release,
                                            std::memory_order_relaxed)) {
            return;
        }
        _mm_pause();
    }
}

void* gs_free_list_pop(cgs_tagged_head& head, u32 link_word) {
    u64 seen = head.word.load(std::memory_order_acquire);
    for (;;) {
        void* first = address_of(seen & k_address_bits);
        if (first == nullptr) {
            return nullptr;
        }
        // Members are never freed while listed, so reading the link of a
        // member another thread has just taken is safe; the counter makes the
        // swap fail when that happened.
        const u64 link = link_of(first, link_word).load(std::memory_order_relaxed);
        const u64 next = ((seen >> 48) + 1) << 48 | (link & k_address_bits);
        if (head.word.compare_exchange_weak(seen, next, std::memory_order_acquire,
                                            std::memory_order_acquire)) {
            return first;
        }
        _mm_pause();
    }
}

// ---------------------------------------------------------------- sampler lists

void gs_sampler_list_build(cgs_sampler_list& list, const u32* records, u32 count) {
    list = cgs_sampler_list{};
    if (count > 16) {
        count = 16;
    }
    list.count = static_cast<u16>(count);
    for (u32 i = 0; i < count; ++i) {
        list.records[i] = records[i];
        list.mask = static_cast<u16>(list.mask | (1u << (records[i] % 16)));
    }
    // The sum starts at the count: the count-and-mask word, then the records.
    u8 bytes[4 + 4 * 16];
    std::memcpy(bytes, &list.count, 2);
    std::memcpy(bytes + 2, &list.mask, 2);
    std::memcpy(bytes + 4, list.records, sizeof list.records);
    list.id = crc32c(bytes, 4 + 4 * std::size_t{count});
}

// ---------------------------------------------------------------- the context

cgs_system::cgs_system()
    : byte_size(sizeof(cgs_system)),
      base_allocator(&default_allocator),
      gs_allocator(&default_allocator) {
    gs_sampler_list_build(extra_sampler_lists[0], nullptr, 0);
    for (u32 n = 0; n < 4; ++n) {
        u32 records[16];
        for (u32 i = 0; i < 16; ++i) {
            records[i] = i | k_sampler_list_bases[n];
        }
        gs_sampler_list_build(extra_sampler_lists[n + 1], records, 16);
    }
    critical_section_init(registry_section);
    release_ranges.entries = release_ranges.storage;
    release_ranges.capacity = k_gs_release_ranges;
    for (auto& e : release_ring) {
        e.store(0, std::memory_order_relaxed);
    }
}

cgs_system::~cgs_system() {
    release_ranges.count = 0;
    release_ranges.head = 0;
    release_ranges.tail = 0;
    critical_section_delete(registry_section);
    for (u32 t = k_gs_slot_table_count; t-- > 0;) {
        cgs_slot_table& table = slot_tables[t];
        if (table.items != nullptr && (table.flags & k_slot_table_shared) == 0) {
            gs_allocator->free(table.items);
        }
        table = cgs_slot_table{};
    }
    if (text_array.data != nullptr) {
        gs_allocator->free(text_array.data);
        text_array = cgs_text_array{};
    }
    // The registry trees only link their objects, which are freed by their
    // owners: emptying the roots unlinks them all.
    raster_cache = blend_cache = depth_stencil_cache = input_signatures = nullptr;
    std::memset(shader_trees, 0, sizeof shader_trees);
    std::memset(texture_trees, 0, sizeof texture_trees);
    std::memset(model_trees, 0, sizeof model_trees);
    std::memset(resource_trees, 0, sizeof resource_trees);
    if (sampler_states.entries != nullptr) {
        gs_allocator->free(sampler_states.entries);
        sampler_states = cgs_sampler_states{};
    }
}

// ---------------------------------------------------------------- start and stop

result gs_context_start(const gs_context_params& params) {
    cgs_system& s = g_builtin_object;
    s.base_allocator = params.allocator != nullptr ? params.allocator : &s.default_allocator;
    s.gs_allocator = s.base_allocator;
    s.resource_allocator =
        params.resource_allocator != nullptr ? params.resource_allocator : s.base_allocator;
    s.gamma = 1.0f;
    if (!gs_slot_tables_create(s, params.capacities)) {
        return k_fail;
    }
    if (!gs_release_list_create()) {
        gs_slot_tables_release(s);
        return k_fail;
    }
    g_cgs_system.store(&s, std::memory_order_release);
    if (failed(gs_start_release_thread(params.release_thread))) {
        g_cgs_system.store(nullptr, std::memory_order_release);
        gs_release_list_destroy();
        gs_slot_tables_release(s);
        return k_fail;
    }
    // Draws with an effect's geometry, hull or domain shaders find them here.
    gs_set_stage_program_lookup(gs_fx_stage_program_set);
    return k_ok;
}

void gs_context_stop() {
    cgs_system* s = gs_context();
    if (s != &g_builtin_object) {
        return;
    }
    gs_set_stage_program_lookup(nullptr);
    gs_stop_release_thread();
    gs_raster_state_cache_clear(*s);
    gs_release_list_destroy();
    gs_slot_tables_release(*s);
    g_cgs_system.store(nullptr, std::memory_order_release);
}

// ---------------------------------------------------------------- sharing

cgs_system_share* gs_export_context() {
    cgs_system* system = gs_context();
    if (system == nullptr) {
        return nullptr;
    }
    cgs_system_share& r = system->shared_record;
    r = cgs_system_share{};
    r.size = k_gs_share_bytes;
    r.context = reinterpret_cast<u64>(system);
    if (gs_device().export_state != nullptr) {
        tvmx_device_state state;
        gs_device().export_state(&state);
        std::memcpy(r.device_state, &state, sizeof state);
    }
    return &r;
}

result gs_attach_context(const cgs_system_share* record) {
    if (record == nullptr) {
        g_cgs_system.store(&g_builtin_object, std::memory_order_release);
        return 1;
    }
    if (record->size != k_gs_share_bytes || record->context == 0) {
        return k_fail;
    }
    auto* other = reinterpret_cast<cgs_system*>(record->context);
    if (other->byte_size != sizeof(cgs_system)) {
        return k_fail;
    }
    g_cgs_system.store(other, std::memory_order_release);
    if (gs_device().import_state != nullptr) {
        tvmx_device_state state;
        std::memcpy(&state, record->device_state, sizeof state);
        gs_device().import_state(&state);
    }
    return k_ok;
}

result gs_detach_context() {
    if (g_cgs_system.load(std::memory_order_acquire) == nullptr) {
        return k_fail;
    }
    g_cgs_system.store(nullptr, std::memory_order_release);
    return k_ok;
}

void gs_set_gamma(float value) {
    cgs_system* system = gs_context();
    if (system == nullptr) {
        return;
    }
    // NaN compares unequal to everything, itself included.
    if (value == system->gamma) {
        return;
    }
    system->gamma = value;
    if (gs_device().set_output_gamma != nullptr) {
        gs_device().set_output_gamma(&system->device, value);
    }
}

void gs_set_resource_hook(u32 index, gs_resource_hook hook) {
    cgs_system* system = gs_context();
    if (system != nullptr && index < k_gs_resource_hooks) {
        system->resource_hooks[index] = hook;
    }
}

}  // namespace vmk
