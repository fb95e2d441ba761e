#include "engine/gs/gs_shader_stage.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "engine/core/lock.h"
#include "engine/file/buffer.h"
#include "engine/gs/gs_shader_input.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_vertex_decl.h"
#include "platform/gpu/shader_blob.h"

namespace vmk {

using namespace platform::gpu;

namespace {

using stage_tree =
    gs_digest_tree<cgs_stage_object, offsetof(cgs_stage_object, hook), &cgs_stage_object::key>;

u32 index_of(gs_shader_stage stage) { return static_cast<u32>(stage); }

cgs_slot_table& slots_of(cgs_system& s, gs_shader_stage stage) {
    return s.slot_tables[k_slots_vertex_shaders + index_of(stage)];
}

avl_hook*& tree_of(cgs_system& s, gs_shader_stage stage) {
    return s.shader_trees[k_tree_vertex_shaders + index_of(stage)];
}

// The 1-based slot of a handle value at the stage's bits.
u32 slot_of(gs_shader_stage stage, u64 handle) {
    return static_cast<u32>(handle >> gs_stage_handle_shift(stage)) & 0xFFFF;
}

// One device creation call of the stage's shader type.
template <class T>
HRESULT create_with(ID3D11Device* device,
                    HRESULT (ID3D11Device::*create)(const void*, SIZE_T, ID3D11ClassLinkage*, T**),
                    const void* code, u32 size, ID3D11DeviceChild** out) {
    T* s = nullptr;
    const HRESULT hr = (device->*create)(code, size, nullptr, &s);
    *out = s;
    return hr;
}

HRESULT create_device_shader(ID3D11Device* device, gs_shader_stage stage, const void* code,
                             u32 size, ID3D11DeviceChild** out) {
    if (device == nullptr) {
        return E_FAIL;
    }
    switch (stage) {
        case gs_shader_stage::vertex:
            return create_with(device, &ID3D11Device::CreateVertexShader, code, size, out);
        case gs_shader_stage::pixel:
            return create_with(device, &ID3D11Device::CreatePixelShader, code, size, out);
        case gs_shader_stage::geometry:
            return create_with(device, &ID3D11Device::CreateGeometryShader, code, size, out);
        case gs_shader_stage::hull:
            return create_with(device, &ID3D11Device::CreateHullShader, code, size, out);
        case gs_shader_stage::domain:
            return create_with(device, &ID3D11Device::CreateDomainShader, code, size, out);
        case gs_shader_stage::compute:
            return create_with(device, &ID3D11Device::CreateComputeShader, code, size, out);
    }
    return E_FAIL;
}

void add_code(cgs_stage_object& o, const char* name, u32 index) {
    const u32 code = gs_semantic_code(name, index);
    if (code != 0 && o.semantic_count < 16) {  // the first 16 are kept
        o.semantic_codes[o.semantic_count++] = static_cast<u8>(code);
    }
}

// Fills the stage's reflection data; a failed reflection leaves it empty.
void reflect(cgs_stage_object& o, const void* code, u32 size) {
    ID3D11ShaderReflection* r = nullptr;
    if (FAILED(D3DReflect(code, size, IID_ID3D11ShaderReflection, reinterpret_cast<void**>(&r))) ||
        r == nullptr) {
        return;
    }
    D3D11_SHADER_DESC desc{};
    if (SUCCEEDED(r->GetDesc(&desc))) {
        D3D11_SIGNATURE_PARAMETER_DESC p{};
        if (o.stage == gs_shader_stage::vertex) {
            for (UINT i = 0; i < desc.OutputParameters; ++i) {
                if (SUCCEEDED(r->GetOutputParameterDesc(i, &p))) {
                    add_code(o, p.SemanticName, p.SemanticIndex);
                }
            }
        } else if (o.stage == gs_shader_stage::pixel) {
            for (UINT i = 0; i < desc.InputParameters; ++i) {
                if (SUCCEEDED(r->GetInputParameterDesc(i, &p))) {
                    add_code(o, p.SemanticName, p.SemanticIndex);
                }
            }
            if (o.semantic_count != 0 && o.semantic_codes[o.semantic_count - 1] == 1) {
                --o.semantic_count;
            }
        } else if (o.stage == gs_shader_stage::hull) {
            o.control_points = desc.cControlPoints;
        } else if (o.stage == gs_shader_stage::compute) {
            UINT x = 0, y = 0, z = 0;
            r->GetThreadGroupSize(&x, &y, &z);
            o.group[0] = static_cast<u16>(x - 1);
            o.group[1] = static_cast<u16>(y - 1);
            o.group[2] = static_cast<u16>(z - 1);
        }
    }
    r->Release();
}

// Releases what the object holds, its slot and its cache entry, then frees it.
void destroy(cgs_system& system, cgs_stage_object* o) {
    if (o->decl != nullptr) {
        gs_vertex_decl_release(o->decl);
    }
    if (o->signature != nullptr) {
        gs_input_signature_release(o->signature);
    }
    if (o->shader != nullptr) {
        o->shader->Release();  // once: the object held one reference
    }
    if (o->packed != nullptr) {
        system.gs_allocator->free(o->packed);
    }
    if (o->handle != 0) {
        gs_slot_release(slots_of(system, o->stage), slot_of(o->stage, o->handle));
        stage_tree::remove(tree_of(system, o->stage), o);
    }
    o->~cgs_stage_object();
    system.gs_allocator->free(o);
}

// The vertex object's declaration, signature and packed copy: false when the
// container's format name or descriptors make no declaration.
bool vertex_extras(cgs_system& system, cgs_stage_object& o, const gs_stage_container& c) {
    o.decl = c.format_name[0] != 0 ? gs_vertex_decl_from_text(c.format_name)
                                   : gs_vertex_decl_get(system, c.descriptors);
    o.signature = gs_input_signature_get(system, c.descriptors);
    if (o.decl == nullptr || o.signature == nullptr) {
        return false;
    }
    o.full_size = c.bytecode_size;
    o.packed_size = gs_pack_words(nullptr, c.bytecode, c.bytecode_size);
    o.packed = static_cast<u8*>(system.gs_allocator->allocate(o.packed_size + 1, 16));
    if (o.packed == nullptr) {
        return false;
    }
    gs_pack_words(o.packed, c.bytecode, c.bytecode_size);
    return true;
}

}  // namespace

u32 gs_stage_handle_shift(gs_shader_stage stage) {
    switch (stage) {
        case gs_shader_stage::pixel:
        case gs_shader_stage::hull:
            return 16;
        case gs_shader_stage::domain:
            return 32;
        default:
            return 0;
    }
}

cgs_stage_object* gs_stage_lookup(cgs_system& system, gs_shader_stage stage, u64 handle) {
    if (index_of(stage) >= k_shader_stage_count) {
        return nullptr;
    }
    return static_cast<cgs_stage_object*>(
        gs_slot_lookup(slots_of(system, stage), slot_of(stage, handle)));
}

u64 gs_stage_load_unlocked(cgs_system& system, gs_shader_stage stage, const void* data, u64 size,
                           const char* name) {
    gs_stage_container c;
    if (index_of(stage) >= k_shader_stage_count ||
        !gs_stage_container_read(data, size, stage, c, name)) {
        return 0;
    }
    avl_hook*& root = tree_of(system, stage);
    if (cgs_stage_object* found = stage_tree::find(root, c.key)) {
        ++found->references;
        return found->handle;
    }
    void* memory = system.gs_allocator->allocate(sizeof(cgs_stage_object), 16);
    if (memory == nullptr) {
        return 0;
    }
    auto* o = new (memory) cgs_stage_object{};
    o->stage = stage;
    const u32 slot = gs_slot_alloc(slots_of(system, stage), o);
    if (slot == 0) {
        destroy(system, o);
        return 0;
    }
    o->handle = u64{slot} << gs_stage_handle_shift(stage);
    o->resource_word = c.resource_word;
    o->shader_word = c.shader_word;
    o->key = c.key;
    o->binding_count = c.binding_count;
    std::memcpy(o->bindings, c.bindings, sizeof o->bindings);
    const bool extras = stage != gs_shader_stage::vertex || vertex_extras(system, *o, c);
    if (!extras || FAILED(create_device_shader(gs_d3d_device(), stage, c.bytecode, c.bytecode_size,
                                               &o->shader))) {
        o->shader = nullptr;
        // Not in the cache yet: only the slot goes back.
        gs_slot_release(slots_of(system, stage), slot);
        o->handle = 0;
        destroy(system, o);
        return 0;
    }
    reflect(*o, c.bytecode, c.bytecode_size);
    stage_tree::insert(root, o);
    return o->handle;
}

u64 gs_stage_load(gs_shader_stage stage, const void* container, u64 size, const char* name) {
    cgs_system* system = gs_context();
    if (system == nullptr) {
        return 0;
    }
    critical_section_enter(system->registry_section);
    const u64 handle = gs_stage_load_unlocked(*system, stage, container, size, name);
    critical_section_leave(system->registry_section);
    return handle;
}

s32 gs_stage_add_ref_unlocked(cgs_system& system, gs_shader_stage stage, u64 handle) {
    cgs_stage_object* o = gs_stage_lookup(system, stage, handle);
    return o != nullptr ? ++o->references : 0;
}

s32 gs_stage_release_unlocked(cgs_system& system, gs_shader_stage stage, u64 handle) {
    cgs_stage_object* o = gs_stage_lookup(system, stage, handle);
    if (o == nullptr) {
        return 0;
    }
    const s32 count = --o->references;
    if (count == 0) {
        destroy(system, o);
    }
    return count;
}

s32 gs_stage_add_ref(gs_shader_stage stage, u64 handle) {
    cgs_system* system = gs_context();
    if (system == nullptr) {
        return 0;
    }
    critical_section_guard hold(system->registry_section);
    return gs_stage_add_ref_unlocked(*system, stage, handle);
}

s32 gs_stage_release(gs_shader_stage stage, u64 handle) {
    cgs_system* system = gs_context();
    if (system == nullptr) {
        return 0;
    }
    critical_section_guard hold(system->registry_section);
    return gs_stage_release_unlocked(*system, stage, handle);
}

u64 gs_stage_load_file(gs_shader_stage stage, const char* path) {
    csl_buffer* file = csl_buffer_load_file(path, k_shader_file_flags, nullptr);
    if (file == nullptr) {
        return 0;
    }
    char name[65] = {};
    std::strncpy(name, path, sizeof name - 1);
    const u64 handle = gs_stage_load(stage, file->data(), file->size(), name);
    csl_buffer::release(file);
    return handle;
}

result gs_cs_describe(gs_program_desc& desc, u64 handle) {
    desc = gs_program_desc{};
    cgs_system* system = gs_context();
    if (system == nullptr) {
        return k_fail;
    }
    critical_section_guard hold(system->registry_section);
    const cgs_stage_object* o = gs_stage_lookup(*system, gs_shader_stage::compute, handle);
    if (o == nullptr) {
        return k_fail;
    }
    desc.stage_mask = k_program_desc_compute;
    desc.compute_resource_word = o->resource_word;
    return 0;
}

// ---------------------------------------------------------------- input layouts

namespace {

u64 layout_key_of(const cgs_input_layout& l) { return l.key; }
using layout_tree = avl_tree<avl_unsigned_traits<cgs_input_layout, 0, &layout_key_of>>;

constexpr u32 k_missing_format_dxgi = 28;  // R8G8B8A8_UNORM

// Makes the device layout of `l` from the signature's entries.
void make_layout(cgs_system& system, cgs_input_layout& l, const cgs_input_signature& sig,
                 const cgs_stage_object& vs) {
    D3D11_INPUT_ELEMENT_DESC elements[32] = {};
    char names[32][17];
    u32 n = 0;
    for (u32 r = 0; r < 32; ++r) {
        const u32 code = sig.words[r] & 0x7F;
        if (sig.words[r] == 0) {
            continue;
        }
        gs_vertex_element_record e;
        const bool missing = gs_vertex_decl_find_element(l.decl, code, e) != 0;
        D3D11_INPUT_ELEMENT_DESC& d = elements[n];
        d.SemanticIndex = gs_semantic_split(names[n], sizeof names[n], e.name);
        d.SemanticName = names[n];
        d.Format = static_cast<DXGI_FORMAT>(missing ? k_missing_format_dxgi : e.format & 0x7F);
        d.InputSlot = e.stream;
        d.AlignedByteOffset = e.offset * 4;
        // A stream the format text joins with a single "_" carries one record
        // per instance; the flag is the step rate (1: every instance).
        d.InputSlotClass =
            e.stream_flag != 0 ? D3D11_INPUT_PER_INSTANCE_DATA : D3D11_INPUT_PER_VERTEX_DATA;
        d.InstanceDataStepRate = e.stream_flag;
        l.slot_mask |= 1u << e.stream;
        ++n;
    }
    if (n == 0) {
        return;
    }
    ID3D11Device* device = gs_d3d_device();
    void* code = system.gs_allocator->allocate(vs.full_size + 4, 16);
    if (device == nullptr || code == nullptr) {
        system.gs_allocator->free(code);
        return;
    }
    const u32 size = gs_unpack_words(code, vs.full_size, vs.packed, vs.packed_size);
    if (size != 0 && SUCCEEDED(device->CreateInputLayout(elements, n, code, size, &l.layout))) {
        l.flags |= 0x80000000u;
    } else {
        l.layout = nullptr;
    }
    system.gs_allocator->free(code);
}

}  // namespace

cgs_input_layout* gs_input_layout_get(cgs_vertex_decl* decl, cgs_stage_object* vs) {
    cgs_system* system = gs_context();
    if (system == nullptr || decl == nullptr || vs == nullptr || vs->signature == nullptr) {
        return nullptr;
    }
    cgs_input_signature& sig = *vs->signature;
    const u64 key = u64{sig.id} << 32 | decl->id;
    {
        rw_read_guard read(sig.layout_lock);
        if (cgs_input_layout* found = layout_tree::find(sig.layouts, key)) {
            return found;
        }
    }
    rw_write_guard write(sig.layout_lock);
    if (cgs_input_layout* found = layout_tree::find(sig.layouts, key)) {
        return found;
    }
    void* memory = system->gs_allocator->allocate(sizeof(cgs_input_layout), 16);
    if (memory == nullptr) {
        return nullptr;
    }
    auto* l = new (memory) cgs_input_layout{};
    l->key = key;
    l->decl = decl;
    gs_vertex_decl_add_ref(decl);
    make_layout(*system, *l, sig, *vs);  // a refusal keeps the layout without an object
    layout_tree::insert(sig.layouts, l);
    return l;
}

void gs_input_layouts_drop(cgs_input_signature* signature) {
    cgs_system* system = gs_context();
    if (signature == nullptr || system == nullptr) {
        return;
    }
    rw_write_guard write(signature->layout_lock);
    while (signature->layouts != nullptr) {
        cgs_input_layout* l = layout_tree::object_of(signature->layouts);
        layout_tree::remove(signature->layouts, l);
        gs_vertex_decl_release(l->decl);
        if (l->layout != nullptr) {
            l->layout->Release();
        }
        l->~cgs_input_layout();
        system->gs_allocator->free(l);
    }
}

}  // namespace vmk
