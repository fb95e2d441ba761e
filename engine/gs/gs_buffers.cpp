#include "engine/gs/gs_buffers.h"

#include <cstring>
#include <new>

#include "engine/gs/gs_readback.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_vertex_format.h"

namespace vmk {

using namespace platform::gpu;

namespace {

isl_allocator* allocator() {
    cgs_system* s = gs_context();
    return s != nullptr ? s->gs_allocator : nullptr;
}

template <typename T>
T* allocate_object() {
    isl_allocator* a = allocator();
    void* memory = a != nullptr ? a->allocate(sizeof(T), alignof(T)) : nullptr;
    if (memory == nullptr) {
        return nullptr;
    }
    T* object = new (memory) T{};
    object->head.self_link = reinterpret_cast<u64>(object) & ((u64{1} << 48) - 1);
    return object;
}

template <typename T>
void free_object(T* object) {
    object->~T();
    // The context outlives every object made from its allocator.
    allocator()->free(object);
}

// The release every family shares: queue off the release thread, else count
// down and free at 0.
template <typename T, typename Destroy>
u32 release(T* object, u32 ring_kind, Destroy destroy) {
    if (object == nullptr) {
        return 0;
    }
    if (gs_queue_release(ring_kind, object)) {
        return 1;
    }
    const u32 left = object->head.references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        destroy(object);
        free_object(object);
    }
    return left;
}

template <typename T>
u32 add_ref(T* object) {
    return object == nullptr ? 0
                             : object->head.references.fetch_add(1, std::memory_order_relaxed) + 1;
}

void destroy_buffer(cgs_buffer* b) {
    if (b->companion != nullptr) {
        gs_index_buffer_release(static_cast<cgs_buffer*>(b->companion));
        b->companion = nullptr;
    }
    b->gpu.release();
    b->head.record = nullptr;
}

template <typename T>
void destroy_record(T* b) {
    b->gpu.release();
    b->head.record = nullptr;
}

void ring_buffer(void* o) { gs_buffer_release(static_cast<cgs_buffer*>(o)); }
void ring_index_buffer(void* o) { gs_index_buffer_release(static_cast<cgs_buffer*>(o)); }
// The render core's list (render side): a last reference takes the buffer's
// CPU index copy with it, so no later buffer at the same address finds it.
void list_index_buffer(void* o) {
    auto* b = static_cast<cgs_buffer*>(o);
    if (b != nullptr && b->head.references.load(std::memory_order_acquire) == 1) {
        gs_index_copy_forget(b);
    }
    gs_index_buffer_release(b);
}
void ring_rw_buffer(void* o) { gs_rw_buffer_release(static_cast<cgs_rw_buffer*>(o)); }
void ring_constant_buffer(void* o) {
    gs_constant_buffer_release(static_cast<cgs_constant_buffer*>(o));
}

// Buffer and views in one, the record emptied on any failure.
HRESULT with_views(cgs_device_buffer& record, const void* initial, u32 count, u32 stride, u32 word,
                   DXGI_FORMAT view_format) {
    HRESULT hr = record.create(initial, count, stride, word);
    if (SUCCEEDED(hr)) {
        hr = gs_create_buffer_views(&record, 0, count, view_format, word);
    }
    if (FAILED(hr)) {
        record.release();
    }
    return hr;
}

HRESULT raw_with_views(cgs_device_buffer& record, const void* initial, u32 byte_size, u32 word) {
    const u32 words = static_cast<u32>((u64{byte_size} + 3) / 4);
    word = (word & ~(0xFu << k_buffer_kind_shift)) | k_buffer_raw_bit;
    return with_views(record, initial, words, 4, word, DXGI_FORMAT_R32_TYPELESS);
}

HRESULT typed_or_structured(cgs_device_buffer& record, const void* initial, bool typed, u32 format,
                            u32 count, u32 element_size, u32 word) {
    if (typed) {
        return gs_create_typed_buffer_with_views(&record, initial, format, count, word);
    }
    return with_views(record, initial, count, element_size, word, DXGI_FORMAT_UNKNOWN);
}

}  // namespace

void gs_buffer_release_install() {
    gs_set_ring_release(k_ring_buffer, ring_buffer);
    gs_set_ring_release(k_ring_index_buffer, ring_index_buffer);
    gs_set_ring_release(k_ring_rw_buffer, ring_rw_buffer);
    gs_set_ring_release(k_ring_constant_buffer, ring_constant_buffer);
    gs_set_list_release(k_list_buffer, ring_buffer);
    gs_set_list_release(k_list_index_buffer, list_index_buffer);
}

// ---------------------------------------------------------------- buffers

namespace {

cgs_buffer* make_buffer(u64 format, u32 stride, u32 count, u32 kind, u32 flags, const void* initial,
                        u32 ring_kind) {
    gs_buffer_release_install();
    const u64 bytes = u64{count} * stride;
    if (stride == 0 || bytes == 0 || bytes > 0xFFFFFFFFu) {
        return nullptr;
    }
    cgs_buffer* b = allocate_object<cgs_buffer>();
    if (b == nullptr) {
        return nullptr;
    }
    b->format = format;
    b->count = count;
    b->stride = stride;
    b->head.kind = kind;
    b->head.byte_size = static_cast<u32>(bytes);
    b->head.record = &b->gpu;
    const u32 word = kind == k_buffer_kind_staging ? (flags & 0xF0000000u) | k_buffer_kind_staging
                                                   : flags | kind;
    if (FAILED(gs_create_plain_buffer(&b->gpu, initial, b->head.byte_size, word))) {
        release(b, ring_kind, destroy_buffer);
        return nullptr;
    }
    return b;
}

}  // namespace

cgs_buffer* gs_buffer_create(u64 format, u32 count, u32 kind, u32 flags, const void* initial) {
    const u32 stride = format == 0 ? 1 : gs_vertex_size(format);
    return make_buffer(format, stride, count, kind, flags, initial, k_ring_buffer);
}

u32 gs_buffer_add_ref(cgs_buffer* buffer) { return add_ref(buffer); }
u32 gs_buffer_release(cgs_buffer* buffer) { return release(buffer, k_ring_buffer, destroy_buffer); }

cgs_buffer* gs_index_buffer_create(u32 count, u32 kind, u32 flags, const void* initial) {
    return make_buffer(0, 2, count, kind, flags, initial, k_ring_index_buffer);
}

u32 gs_index_buffer_add_ref(cgs_buffer* buffer) { return add_ref(buffer); }
u32 gs_index_buffer_release(cgs_buffer* buffer) {
    return release(buffer, k_ring_index_buffer, destroy_buffer);
}

cgs_constant_buffer* gs_constant_buffer_create(u32 byte_size, u32 kind, u32 flags,
                                               const void* initial) {
    gs_buffer_release_install();
    if (byte_size == 0) {
        return nullptr;
    }
    cgs_constant_buffer* b = allocate_object<cgs_constant_buffer>();
    if (b == nullptr) {
        return nullptr;
    }
    b->head.kind = kind;
    b->head.byte_size = byte_size;
    b->head.record = &b->gpu;
    b->flags = flags;
    const u32 word =
        kind == k_buffer_kind_staging ? k_buffer_kind_staging : kind | (flags & ~(1u << 17));
    if (FAILED(gs_create_plain_buffer(&b->gpu, initial, byte_size, word))) {
        release(b, k_ring_constant_buffer, destroy_record<cgs_constant_buffer>);
        return nullptr;
    }
    return b;
}

u32 gs_constant_buffer_add_ref(cgs_constant_buffer* buffer) { return add_ref(buffer); }
u32 gs_constant_buffer_release(cgs_constant_buffer* buffer) {
    return release(buffer, k_ring_constant_buffer, destroy_record<cgs_constant_buffer>);
}

// ---------------------------------------------------------------- read-write buffers

u32 gs_rw_typed_element_size(u32 format) {
    switch (format) {
        case 0x80300287:
        case 0x80304288:
        case 0x80308286:
            return 12;
        case 0x811013AA:
        case 0x811053AB:
        case 0x811090A2:
        case 0x811093A9:
            return 4;
        case 0x81200791:
        case 0x81204792:
        case 0x8120848A:
        case 0x81208790:
            return 8;
        case 0x81400083:
        case 0x81404084:
        case 0x81408082:
            return 16;
        default:
            return 0;
    }
}

HRESULT gs_rw_buffer_init(cgs_rw_buffer* b, u32 count, u32 size_or_format, u32 kind,
                          u32 creation_flags, const void* initial) {
    if (b == nullptr) {
        return E_FAIL;
    }
    const bool typed = (creation_flags & k_rw_flag_typed) != 0;
    const u32 number = kind - k_rw_kind_base;
    if (number > 6) {
        return E_FAIL;
    }
    u32 element_size = size_or_format;
    if (typed) {
        if (number != 0 && number != 4 && number != 5 && number != 6) {
            return E_FAIL;
        }
        element_size = gs_rw_typed_element_size(size_or_format);
        if (element_size == 0) {
            return E_FAIL;
        }
    }
    const u64 bytes = u64{count} * element_size;
    if (bytes == 0 || bytes > 0xFFFFFFFFu) {
        return E_FAIL;
    }
    b->head.kind = kind;
    b->creation_flags = creation_flags;
    b->count = count;
    b->element_size = element_size;
    b->head.byte_size = static_cast<u32>(bytes);
    b->gpu.release();
    b->head.record = &b->gpu;
    cgs_device_buffer& r = b->gpu;
    const u32 indirect = (creation_flags & k_rw_flag_indirect) != 0 ? k_buffer_indirect_bit : 0;
    switch (number) {
        case 0:
            return typed_or_structured(r, initial, typed, size_or_format, count, element_size,
                                       0x8820);
        case 1:
            return with_views(r, initial, count, element_size, 0x8820 | k_buffer_counter_bit,
                              DXGI_FORMAT_UNKNOWN);
        case 2:
            return with_views(r, initial, count, element_size, 0x8820 | k_buffer_append_bit,
                              DXGI_FORMAT_UNKNOWN);
        case 3:
            return raw_with_views(r, initial, b->head.byte_size, 0x8820 | indirect);
        case 4:
            return r.create(initial, b->head.byte_size, 0, k_buffer_kind_staging);
        case 5:
            return typed ? typed_or_structured(r, initial, true, size_or_format, count,
                                               element_size, 0x8920)
                         : raw_with_views(r, initial, b->head.byte_size, 0x8920 | indirect);
        default:
            return typed_or_structured(r, initial, typed, size_or_format, count, element_size,
                                       0x0801);
    }
}

cgs_rw_buffer* gs_rw_buffer_create(u32 count, u32 size_or_format, u32 kind, u32 creation_flags,
                                   const void* initial) {
    gs_buffer_release_install();
    cgs_rw_buffer* b = allocate_object<cgs_rw_buffer>();
    if (b == nullptr) {
        return nullptr;
    }
    if (FAILED(gs_rw_buffer_init(b, count, size_or_format, kind, creation_flags, initial))) {
        release(b, k_ring_rw_buffer, destroy_record<cgs_rw_buffer>);
        return nullptr;
    }
    return b;
}

u32 gs_rw_buffer_add_ref(cgs_rw_buffer* buffer) { return add_ref(buffer); }
u32 gs_rw_buffer_release(cgs_rw_buffer* buffer) {
    return release(buffer, k_ring_rw_buffer, destroy_record<cgs_rw_buffer>);
}

// ---------------------------------------------------------------- constant-buffer pools

bool gs_cbuffer_slot(u32 id, u32 vectors, u32& slot, u32& rounded) {
    if (id >= k_cbuffer_ids || vectors == 0 || vectors > k_cbuffer_max_vectors) {
        return false;
    }
    u32 region;
    u32 cls;
    if (vectors <= 32) {
        region = 0;
        rounded = vectors;
        cls = vectors - 1;
    } else if (vectors <= 288) {
        region = 1;
        rounded = (vectors + 7) & ~7u;
        cls = (rounded - 32) / 8 - 1;
    } else {
        region = 2;
        rounded = (vectors + 15) & ~15u;
        cls = (rounded - 288) / 16 - 1;
    }
    slot = region * k_cbuffer_region_slots + id * k_cbuffer_classes + cls;
    return true;
}

cgs_constant_buffer* cgs_cbuffer_pool::get(u32 id, u32 vectors) {
    u32 slot;
    u32 rounded;
    if (!gs_cbuffer_slot(id, vectors, slot, rounded)) {
        return nullptr;
    }
    if (cgs_constant_buffer* b = slots[slot]) {
        return b;
    }
    slots[slot] = gs_constant_buffer_create(rounded * 16, 0x40A, 0x20000, nullptr);
    ++created;
    return slots[slot];
}

void cgs_cbuffer_pool::release_all() {
    if (created == 0) {
        return;
    }
    for (cgs_constant_buffer*& s : slots) {
        if (cgs_constant_buffer* b = s) {
            s = nullptr;
            gs_constant_buffer_release(b);
        }
    }
    created = 0;
}

cgs_constant_buffer* gs_constant_buffer_upload(ID3D11DeviceContext* context, cgs_cbuffer_pool& pool,
                                               u32 id, u32 vectors, const void* data) {
    cgs_constant_buffer* b = pool.get(id, vectors);
    if (b == nullptr || context == nullptr) {
        return b;
    }
    rw_lock_exclusive(b->head.lock);
    b->head.count_update();
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (SUCCEEDED(context->Map(b->gpu.buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)) &&
        mapped.pData != nullptr) {
        std::memcpy(mapped.pData, data, std::size_t{vectors} * 16);
        context->Unmap(b->gpu.buffer, 0);
    }
    rw_unlock_exclusive(b->head.lock);
    return b;
}

// ---------------------------------------------------------------- geometry rings

namespace {

constexpr u32 k_ring_vertex_format = 0xE00003;  // three floats and a byte colour: 16 bytes

u64 round64(u64 n) { return (n + 63) & ~u64{63}; }

// One fill step of either side of a ring.
void* map_fill(ID3D11DeviceContext* context, cgs_buffer* buffer, u64 need, u32 capacity,
               u32& offset, u32& frame, u32& start) {
    if (buffer == nullptr || need > capacity) {
        return nullptr;
    }
    cgs_system* s = gs_context();
    const u32 now = s != nullptr ? s->frame_number : 0;
    D3D11_MAP type = D3D11_MAP_WRITE_NO_OVERWRITE;
    if (frame != now || offset + need > capacity) {
        frame = now;
        offset = 0;
        type = D3D11_MAP_WRITE_DISCARD;
    }
    rw_lock_exclusive(buffer->head.lock);
    buffer->head.count_update();
    start = offset;
    offset = static_cast<u32>(offset + need);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (context == nullptr || FAILED(context->Map(buffer->gpu.buffer, 0, type, 0, &mapped)) ||
        mapped.pData == nullptr) {
        rw_unlock_exclusive(buffer->head.lock);
        return nullptr;
    }
    return static_cast<u8*>(mapped.pData) + start;
}

}  // namespace

bool cgs_geometry_ring::create(u32 vertex_bytes, u32 index_bytes, bool with_staging) {
    const u64 vc = round64(vertex_bytes);
    const u64 ic = round64(index_bytes);
    if (vc > 0xFFFFFFC0u || ic > 0xFFFFFFC0u) {
        return false;
    }
    vertex_capacity = static_cast<u32>(vc);
    index_capacity = static_cast<u32>(ic);
    bool ok = true;
    if (vertex_capacity != 0) {
        vertices = gs_buffer_create(k_ring_vertex_format, vertex_capacity / 16, 0x10A, 0, nullptr);
        ok &= vertices != nullptr;
    }
    if (index_capacity != 0) {
        indices = gs_index_buffer_create(index_capacity / 2, 0x20A, 0, nullptr);
        ok &= indices != nullptr;
    }
    if (with_staging && vertex_capacity != 0) {
        isl_allocator* a = allocator();
        staging = a != nullptr ? static_cast<u8*>(a->allocate(2 * vc, 16)) : nullptr;
        staging_middle = staging != nullptr ? staging + vertex_capacity : nullptr;
        ok &= staging != nullptr;
    }
    return ok;
}

void cgs_geometry_ring::destroy() {
    if (vertices != nullptr) {
        gs_buffer_release(vertices);
        vertices = nullptr;
    }
    if (indices != nullptr) {
        gs_index_buffer_release(indices);
        indices = nullptr;
    }
    if (staging != nullptr) {
        allocator()->free(staging);
        staging = nullptr;
        staging_middle = nullptr;
    }
}

void* cgs_geometry_ring::map_vertices(ID3D11DeviceContext* context, u32 count, u32 stride) {
    vertex_count = count;
    vertex_stride = stride;
    return map_fill(context, vertices, round64(u64{count} * stride), vertex_capacity, vertex_offset,
                    vertex_frame, vertex_start);
}

void* cgs_geometry_ring::map_indices(ID3D11DeviceContext* context, u32 count) {
    index_count = count;
    return map_fill(context, indices, round64(u64{count} * 2), index_capacity, index_offset,
                    index_frame, index_start);
}

bool gs_draw_uploads_create(cgs_system& system, u32 count, u32 vertex_bytes, u32 index_bytes) {
    isl_allocator* a = system.gs_allocator;
    for (u32 i = 0; i < count; ++i) {
        void* p = a->allocate(sizeof(cgs_cbuffer_pool), alignof(cgs_cbuffer_pool));
        if (p == nullptr) {
            return false;
        }
        gs_free_list_push(system.cbuffer_pools, new (p) cgs_cbuffer_pool{}, k_cbuffer_pool_link);
    }
    for (u32 i = 0; i < count; ++i) {
        void* p = a->allocate(sizeof(cgs_geometry_ring), alignof(cgs_geometry_ring));
        if (p == nullptr) {
            return false;
        }
        auto* ring = new (p) cgs_geometry_ring{};
        const bool made = ring->create(vertex_bytes, index_bytes, true);
        gs_free_list_push(system.geometry_rings, ring, k_geometry_ring_link);
        if (!made) {
            return false;
        }
    }
    return true;
}

void gs_draw_uploads_destroy(cgs_system& system) {
    while (void* p = gs_free_list_pop(system.cbuffer_pools, k_cbuffer_pool_link)) {
        auto* pool = static_cast<cgs_cbuffer_pool*>(p);
        pool->release_all();
        pool->~cgs_cbuffer_pool();
        system.gs_allocator->free(pool);
    }
    while (void* p = gs_free_list_pop(system.geometry_rings, k_geometry_ring_link)) {
        auto* ring = static_cast<cgs_geometry_ring*>(p);
        ring->destroy();
        ring->~cgs_geometry_ring();
        system.gs_allocator->free(ring);
    }
}

cgs_cbuffer_pool* gs_cbuffer_pool_take(cgs_system& system) {
    return static_cast<cgs_cbuffer_pool*>(
        gs_free_list_pop(system.cbuffer_pools, k_cbuffer_pool_link));
}

void gs_cbuffer_pool_return(cgs_system& system, cgs_cbuffer_pool* pool) {
    if (pool != nullptr) {
        gs_free_list_push(system.cbuffer_pools, pool, k_cbuffer_pool_link);
    }
}

cgs_geometry_ring* gs_geometry_ring_take(cgs_system& system) {
    auto* ring = static_cast<cgs_geometry_ring*>(
        gs_free_list_pop(system.geometry_rings, k_geometry_ring_link));
    if (ring != nullptr) {
        ring->vertex_frame = system.frame_number - 1;
        ring->index_frame = system.frame_number - 1;
    }
    return ring;
}

void gs_geometry_ring_return(cgs_system& system, cgs_geometry_ring* ring) {
    if (ring != nullptr) {
        gs_free_list_push(system.geometry_rings, ring, k_geometry_ring_link);
    }
}

static_assert(offsetof(cgs_geometry_ring, link) == 8 * k_geometry_ring_link);
static_assert(offsetof(cgs_cbuffer_pool, link) == 8 * k_cbuffer_pool_link);

}  // namespace vmk
