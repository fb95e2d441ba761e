#include "engine/gs/gs_states.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "engine/core/lock.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/packets.h"

namespace vmk {

using namespace platform::gpu;

// ---------------------------------------------------------------- words

u32 gs_pack_blend(u32 enable, u32 source, u32 destination, u32 operation, u32 source_alpha,
                  u32 destination_alpha, u32 alpha_operation, u32 write_mask) {
    return (enable & 1) | (source & 0x1F) << 1 | (destination & 0x1F) << 6 | (operation & 7) << 11 |
           (source_alpha & 0x1F) << 14 | (destination_alpha & 0x1F) << 19 |
           (alpha_operation & 7) << 24 | (write_mask & 0xF) << 27;
}

u64 gs_pack_depth_stencil(u32 depth_enable, u32 depth_write, u32 depth_function, u32 flag,
                          u32 stencil_enable, u32 read_mask, u32 write_mask, u32 value,
                          u32 front_fail, u32 front_depth_fail, u32 front_pass, u32 front_function,
                          u32 back_fail, u32 back_depth_fail, u32 back_pass, u32 back_function) {
    const u32 low = (depth_enable & 1) | (depth_write & 1) << 1 | (depth_function & 0xF) << 2 |
                    (flag & 1) << 6 | (stencil_enable & 1) << 7 | (read_mask & 0xFF) << 8 |
                    (write_mask & 0xFF) << 16 | (value & 0xFF) << 24;
    const u32 high = (front_fail & 0xF) | (front_depth_fail & 0xF) << 4 | (front_pass & 0xF) << 8 |
                     (front_function & 0xF) << 12 | (back_fail & 0xF) << 16 |
                     (back_depth_fail & 0xF) << 20 | (back_pass & 0xF) << 24 |
                     (back_function & 0xF) << 28;
    return u64{high} << 32 | low;
}

namespace {

// rint(64 x value) of a LOD clamped to 0-15; NaN reads 0.
u64 lod_field(float lod) {
    const float l = std::fmin(std::fmax(lod, 0.0f), 15.0f);
    return static_cast<u64>(std::rint(64.0f * l));
}

}  // namespace

u64 gs_pack_sampler(u32 min_filter, u32 mag_filter, u32 mip_filter, u32 comparison,
                    u32 max_anisotropy, u32 address_u, u32 address_v, u32 address_w, float bias,
                    float min_lod, float max_lod, u32 border_index) {
    const bool compare = comparison != 1;
    u64 filter;
    if (min_filter == 64 || mag_filter == 64) {
        filter = compare ? 0xD5 : 0x55;
    } else {
        filter =
            (min_filter & 3) << 4 | (mag_filter & 3) << 2 | (mip_filter & 3) | (compare ? 0x80 : 0);
    }
    const u64 anisotropy = max_anisotropy <= 1 ? 0 : max_anisotropy >= 16 ? 15 : max_anisotropy - 1;
    const float b = std::isnan(bias) ? 0.0f : std::fmin(std::fmax(bias, -16.0f), 15.99f);
    const u64 bias_field = static_cast<u64>(static_cast<s64>(std::rint(128.0f * b))) & 0xFFF;
    return filter | u64(address_u & 7) << 8 | u64(address_v & 7) << 11 | u64(address_w & 7) << 14 |
           u64((comparison - 1) & 7) << 17 | anisotropy << 20 | u64(border_index & 0xFF) << 24 |
           bias_field << 32 | lod_field(min_lod) << 44 | lod_field(max_lod) << 54;
}

D3D11_RENDER_TARGET_BLEND_DESC gs_blend_target_desc(u32 w) {
    D3D11_RENDER_TARGET_BLEND_DESC t{};
    t.BlendEnable = w & 1;
    t.SrcBlend = static_cast<D3D11_BLEND>((w >> 1) & 0x1F);
    t.DestBlend = static_cast<D3D11_BLEND>((w >> 6) & 0x1F);
    t.BlendOp = static_cast<D3D11_BLEND_OP>((w >> 11) & 7);
    t.SrcBlendAlpha = static_cast<D3D11_BLEND>((w >> 14) & 0x1F);
    t.DestBlendAlpha = static_cast<D3D11_BLEND>((w >> 19) & 0x1F);
    t.BlendOpAlpha = static_cast<D3D11_BLEND_OP>((w >> 24) & 7);
    t.RenderTargetWriteMask = static_cast<UINT8>((w >> 27) & 0xF);
    return t;
}

D3D11_DEPTH_STENCIL_DESC gs_depth_stencil_desc(u64 w) {
    D3D11_DEPTH_STENCIL_DESC d{};
    d.DepthEnable = w & 1;
    d.DepthWriteMask = (w & 2) ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
    d.DepthFunc = static_cast<D3D11_COMPARISON_FUNC>((w >> 2) & 0xF);
    d.StencilEnable = (w >> 7) & 1;
    d.StencilReadMask = static_cast<UINT8>(w >> 8);
    d.StencilWriteMask = static_cast<UINT8>(w >> 16);
    auto face = [&](u32 shift) {
        D3D11_DEPTH_STENCILOP_DESC f{};
        f.StencilFailOp = static_cast<D3D11_STENCIL_OP>((w >> shift) & 0xF);
        f.StencilDepthFailOp = static_cast<D3D11_STENCIL_OP>((w >> (shift + 4)) & 0xF);
        f.StencilPassOp = static_cast<D3D11_STENCIL_OP>((w >> (shift + 8)) & 0xF);
        f.StencilFunc = static_cast<D3D11_COMPARISON_FUNC>((w >> (shift + 12)) & 0xF);
        return f;
    };
    d.FrontFace = face(32);
    d.BackFace = face(48);
    return d;
}

D3D11_SAMPLER_DESC gs_sampler_desc(u64 w) {
    D3D11_SAMPLER_DESC d{};
    d.Filter = static_cast<D3D11_FILTER>(w & 0xFF);
    d.AddressU = static_cast<D3D11_TEXTURE_ADDRESS_MODE>((w >> 8) & 7);
    d.AddressV = static_cast<D3D11_TEXTURE_ADDRESS_MODE>((w >> 11) & 7);
    d.AddressW = static_cast<D3D11_TEXTURE_ADDRESS_MODE>((w >> 14) & 7);
    const s32 bias = static_cast<s32>(static_cast<u32>(w >> 32) << 20) >> 20;  // signed 12 bits
    d.MipLODBias = static_cast<float>(bias) / 128.0f;
    d.MaxAnisotropy = static_cast<UINT>((w >> 20) & 0xF) + 1;
    d.ComparisonFunc = static_cast<D3D11_COMPARISON_FUNC>(((w >> 17) & 7) + 1);
    const u32 argb = gs_border_colour_argb(static_cast<u32>((w >> 24) & 0xFF));
    d.BorderColor[0] = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
    d.BorderColor[1] = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
    d.BorderColor[2] = static_cast<float>(argb & 0xFF) / 255.0f;
    d.BorderColor[3] = static_cast<float>(argb >> 24) / 255.0f;
    d.MinLOD = static_cast<float>((w >> 44) & 0x3FF) / 64.0f;
    d.MaxLOD = static_cast<float>((w >> 54) & 0x3FF) / 64.0f;
    return d;
}

HRESULT gs_create_blend_state_n(ID3D11Device* device, cgs_blend_record& record, const u32* words,
                                u32 count, u32 alpha_to_coverage) {
    if (device == nullptr || count > 8) {
        return E_INVALIDARG;
    }
    D3D11_BLEND_DESC desc{};
    desc.AlphaToCoverageEnable = alpha_to_coverage != 0;
    desc.IndependentBlendEnable = 1;
    for (u32 i = 0; i < count; ++i) {
        desc.RenderTarget[i] = gs_blend_target_desc(words[i]);
    }
    const HRESULT hr = device->CreateBlendState(&desc, &record.state);
    if (FAILED(hr)) {
        record.state = nullptr;
        return hr;
    }
    record.alpha_to_coverage = alpha_to_coverage;
    record.count = count;
    std::memcpy(record.words, words, sizeof(u32) * count);
    return hr;
}

HRESULT gs_create_blend_state(ID3D11Device* device, cgs_blend_record& record, u32 word,
                              u32 alpha_to_coverage) {
    if (device == nullptr) {
        return E_INVALIDARG;
    }
    D3D11_BLEND_DESC desc{};
    desc.AlphaToCoverageEnable = alpha_to_coverage != 0;
    desc.RenderTarget[0] = gs_blend_target_desc(word);
    const HRESULT hr = device->CreateBlendState(&desc, &record.state);
    if (FAILED(hr)) {
        record.state = nullptr;
        return hr;
    }
    record.alpha_to_coverage = alpha_to_coverage;
    record.count = 1;
    record.words[0] = word;
    return hr;
}

HRESULT gs_create_depth_stencil_state(ID3D11Device* device, cgs_depth_stencil_record& record,
                                      u64 word) {
    if (device == nullptr) {
        return E_INVALIDARG;
    }
    const D3D11_DEPTH_STENCIL_DESC desc = gs_depth_stencil_desc(word);
    const HRESULT hr = device->CreateDepthStencilState(&desc, &record.state);
    if (FAILED(hr)) {
        record.state = nullptr;
        return hr;
    }
    record.word = word;
    return hr;
}

HRESULT gs_create_sampler_state(ID3D11Device* device, cgs_sampler_record& record, u64 word) {
    if (device == nullptr) {
        return E_INVALIDARG;
    }
    const D3D11_SAMPLER_DESC desc = gs_sampler_desc(word);
    const HRESULT hr = device->CreateSamplerState(&desc, &record.state);
    if (FAILED(hr)) {
        record.state = nullptr;
        return hr;
    }
    record.word = word;
    return hr;
}

namespace {
template <typename T>
void release_once(T*& p) {
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}
}  // namespace

void gs_release_state(cgs_blend_record& record) {
    release_once(record.state);
    record.alpha_to_coverage = 0;
    record.count = 0;
}
void gs_release_state(cgs_depth_stencil_record& record) {
    release_once(record.state);
    record.word = 0;
}
void gs_release_state(cgs_sampler_record& record) {
    release_once(record.state);
    record.word = 0;
}

// ---------------------------------------------------------------- keys

namespace {

// enable, BlendOp, BlendOpAlpha, Src, Dest, SrcAlpha, DestAlpha
struct blend_preset {
    u8 enable, op, op_alpha, src, dst, src_alpha, dst_alpha;
};
constexpr blend_preset k_presets[16] = {
    {0, 1, 1, 2, 1, 2, 1}, {1, 1, 1, 5, 6, 5, 6}, {1, 1, 1, 5, 2, 5, 2}, {1, 1, 1, 9, 1, 7, 1},
    {1, 1, 1, 2, 2, 2, 2}, {1, 3, 3, 5, 2, 5, 2}, {1, 3, 3, 2, 2, 2, 2}, {1, 1, 1, 9, 2, 7, 2},
    {1, 1, 1, 2, 6, 2, 6}, {1, 1, 1, 5, 6, 1, 6}, {1, 1, 1, 5, 2, 1, 2}, {1, 1, 1, 2, 5, 1, 2},
    {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0},
};

u32 preset_word(u32 preset, u32 mask) {
    const blend_preset& p = k_presets[preset & 0xF];
    return gs_pack_blend(p.enable, p.src, p.dst, p.op, p.src_alpha, p.dst_alpha, p.op_alpha, mask);
}

u32 key_byte(u64 key, u32 i) { return static_cast<u32>(key >> (8 * i)) & 0xFF; }

}  // namespace

u32 gs_blend_key_words(u64 key, u32 (&words)[8]) {
    for (u32& w : words) {
        w = k_default_blend_word;
    }
    const u32 count = static_cast<u32>(key >> 59) & 7;
    const u32 mode = static_cast<u32>(key >> 57) & 3;
    if (mode == 0) {
        const u32 preset = key & 0xF;
        const u32 mask = (key >> 4) & 0xF;
        const u32 w =
            preset == 14 ? gs_pack_blend(1, key_byte(key, 3), key_byte(key, 4), key_byte(key, 1),
                                         key_byte(key, 5), key_byte(key, 6), key_byte(key, 2), mask)
                         : preset_word(preset, mask);
        for (u32 i = 0; i < count; ++i) {
            words[i] = w;
        }
    } else if (mode == 1) {
        for (u32 i = 0; i < count; ++i) {
            const u32 b = key_byte(key, i);
            words[i] = preset_word(b & 0xF, b >> 4);
        }
    } else {
        constexpr u32 k_colour_bits = 0x3FFF;     // enable, Src, Dest, BlendOp
        constexpr u32 k_alpha_bits = 0x07FFC000;  // SrcAlpha, DestAlpha, BlendOpAlpha
        for (u32 i = 0; i < count && i < 4; ++i) {
            const u32 b = key_byte(key, i);
            const u32 alpha_preset = (key_byte(key, 4 + i / 2) >> (4 * (i & 1))) & 0xF;
            words[i] = (preset_word(b & 0xF, 0) & k_colour_bits) |
                       (preset_word(alpha_preset, 0) & k_alpha_bits) | (b >> 4) << 27;
        }
        for (u32 i = 4; i < count; ++i) {
            words[i] = words[0];
        }
    }
    return count;
}

u64 gs_sampler_key_word(u64 key) {
    const bool anisotropic = (key >> 4) & 1;
    const u32 min = anisotropic ? 64 : key & 1;
    const u32 mag = anisotropic ? 64 : (key >> 1) & 1;
    u32 comparison = static_cast<u32>(key >> 17) & 0xF;
    comparison = comparison == 0 ? 1 : comparison;  // 0 names no function: none
    const s32 bias = static_cast<s32>(static_cast<u32>(key >> 32) << 20) >> 20;
    return gs_pack_sampler(
        min, mag, (key >> 2) & 1, comparison, static_cast<u32>((key >> 21) & 0xF) + 1,
        (key >> 8) & 7, (key >> 11) & 7, (key >> 14) & 7, static_cast<float>(bias) / 128.0f,
        static_cast<float>((key >> 44) & 0x3FF) / 64.0f,
        static_cast<float>((key >> 54) & 0x3FF) / 64.0f, static_cast<u32>(key >> 25) & 0x7F);
}

u64 gs_default_blend_key(s32 colour_count) {
    return (k_default_blend_key & ~(u64{7} << 59)) | u64(static_cast<u32>(colour_count) & 7) << 59;
}

u64 gs_default_depth_stencil_key(u32 target_flags, u32& travelling_value) {
    u64 key = k_default_depth_stencil_key;
    travelling_value = 0;
    if ((target_flags & 0x170000) == 0) {
        key = (key & ~u64{0x3F}) | u64{8} << 2;  // no depth target: test and write off, ALWAYS
        travelling_value = 3;
    } else if (target_flags & 0x100000) {
        key = (key & ~u64{0x3F}) | 1 | u64{4} << 2;  // read-only depth: LESS_EQUAL, no write
        travelling_value = 1;
    }
    return key;
}

// ---------------------------------------------------------------- caches

namespace {

using blend_tree = avl_tree<avl_unsigned_traits<cgs_blend_state, 0, &cgs_blend_state::key>>;
using depth_tree =
    avl_tree<avl_unsigned_traits<cgs_depth_stencil_state, 0, &cgs_depth_stencil_state::key>>;

// Find-or-create over a tree: `build` fills a new node.
template <typename Tree, typename Build>
typename Tree::object_type* tree_get(cgs_system& system, gs_registry_lock which, avl_hook*& root,
                                     u64 key, Build build) {
    using object = typename Tree::object_type;
    lock_word& lock = system.registry_lock(which);
    {
        rw_read_guard read(lock);
        if (object* found = Tree::find(root, key)) {
            return found;
        }
    }
    rw_write_guard write(lock);
    if (object* found = Tree::find(root, key)) {
        return found;
    }
    void* memory = system.gs_allocator->allocate(sizeof(object), alignof(object));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* node = new (memory) object{};
    node->key = key;
    build(*node);  // a refusal keeps the node, without a device object
    Tree::insert(root, node);
    return node;
}

template <typename Tree>
void tree_clear(cgs_system& system, gs_registry_lock which, avl_hook*& root) {
    rw_write_guard write(system.registry_lock(which));
    while (root != nullptr) {
        using object = typename Tree::object_type;
        object* node = Tree::object_of(root);
        Tree::remove(root, node);
        gs_release_state(node->record);
        node->~object();
        system.gs_allocator->free(node);
    }
}

// The first entry whose key is not below `key`.
u32 lower_bound(const cgs_sampler_entry* entries, u32 count, u64 key) {
    u32 lo = 0;
    while (count > 0) {
        const u32 half = count / 2;
        if (entries[lo + half].key < key) {
            lo += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return lo;
}

}  // namespace

cgs_blend_state* gs_blend_state_get(cgs_system& system, ID3D11Device* device, u64 key) {
    return tree_get<blend_tree>(
        system, k_lock_blend_states, system.blend_cache, key, [&](cgs_blend_state& node) {
            u32 words[8];
            const u32 count = gs_blend_key_words(key, words);
            gs_create_blend_state_n(device, node.record, words, count, (key >> 56) & 1);
        });
}

cgs_depth_stencil_state* gs_depth_stencil_state_get(cgs_system& system, ID3D11Device* device,
                                                    u64 key) {
    return tree_get<depth_tree>(system, k_lock_depth_stencil_states, system.depth_stencil_cache,
                                key, [&](cgs_depth_stencil_state& node) {
                                    gs_create_depth_stencil_state(device, node.record, key);
                                });
}

cgs_sampler_state* gs_sampler_state_get(cgs_system& system, ID3D11Device* device, u64 key) {
    cgs_sampler_states& array = system.sampler_states;
    lock_word& lock = system.registry_lock(k_lock_sampler_states);
    {
        rw_read_guard read(lock);
        const auto* entries = static_cast<const cgs_sampler_entry*>(array.entries);
        const u32 at = lower_bound(entries, array.count, key);
        if (at < array.count && entries[at].key == key) {
            return entries[at].state;
        }
    }
    rw_write_guard write(lock);
    auto* entries = static_cast<cgs_sampler_entry*>(array.entries);
    const u32 at = lower_bound(entries, array.count, key);
    if (at < array.count && entries[at].key == key) {
        return entries[at].state;
    }
    if (array.count == array.capacity) {
        const u32 c = array.capacity;
        const u32 grown = c == 0 ? 4 : (c + (c + 1) / 2 + 3) & ~3u;
        auto* bigger = static_cast<cgs_sampler_entry*>(system.gs_allocator->allocate(
            sizeof(cgs_sampler_entry) * grown, alignof(cgs_sampler_entry)));
        if (bigger == nullptr) {
            return nullptr;
        }
        if (entries != nullptr) {
            std::memcpy(bigger, entries, sizeof(cgs_sampler_entry) * array.count);
            system.gs_allocator->free(entries);
        }
        entries = bigger;
        array.entries = bigger;
        array.capacity = grown;
    }
    void* memory =
        system.gs_allocator->allocate(sizeof(cgs_sampler_state), alignof(cgs_sampler_state));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* state = new (memory) cgs_sampler_state{};
    state->key = key;
    gs_create_sampler_state(device, state->record, gs_sampler_key_word(key));
    std::memmove(entries + at + 1, entries + at, sizeof(cgs_sampler_entry) * (array.count - at));
    entries[at] = {key, state};
    ++array.count;
    return state;
}

cgs_blend_state* gs_blend_state_get(u64 key) {
    cgs_system* s = gs_context();
    return s != nullptr ? gs_blend_state_get(*s, gs_d3d_device(), key) : nullptr;
}
cgs_depth_stencil_state* gs_depth_stencil_state_get(u64 key) {
    cgs_system* s = gs_context();
    return s != nullptr ? gs_depth_stencil_state_get(*s, gs_d3d_device(), key) : nullptr;
}
cgs_sampler_state* gs_sampler_state_get(u64 key) {
    cgs_system* s = gs_context();
    return s != nullptr ? gs_sampler_state_get(*s, gs_d3d_device(), key) : nullptr;
}

void gs_blend_state_cache_clear(cgs_system& system) {
    tree_clear<blend_tree>(system, k_lock_blend_states, system.blend_cache);
}
void gs_depth_stencil_state_cache_clear(cgs_system& system) {
    tree_clear<depth_tree>(system, k_lock_depth_stencil_states, system.depth_stencil_cache);
}

void gs_sampler_state_cache_clear(cgs_system& system) {
    rw_write_guard write(system.registry_lock(k_lock_sampler_states));
    auto* entries = static_cast<cgs_sampler_entry*>(system.sampler_states.entries);
    for (u32 i = 0; i < system.sampler_states.count; ++i) {
        gs_release_state(entries[i].state->record);
        entries[i].state->~cgs_sampler_state();
        system.gs_allocator->free(entries[i].state);
    }
    system.sampler_states.count = 0;
}

void gs_sampler_state_array_free(cgs_system& system) {
    gs_sampler_state_cache_clear(system);
    rw_write_guard write(system.registry_lock(k_lock_sampler_states));
    system.gs_allocator->free(system.sampler_states.entries);
    system.sampler_states.entries = nullptr;
    system.sampler_states.capacity = 0;
}

}  // namespace vmk
