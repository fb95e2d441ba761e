#include "engine/gs/gs_queries.h"

#include <cstring>
#include <new>

#include "engine/gs/gs_system.h"
#include "platform/threads/threads.h"

namespace vmk {

namespace gpu = platform::gpu;
using gpu::HRESULT;

namespace {

HRESULT create_query(gpu::ID3D11Device* device, u32 kind, u32 misc, gpu::ID3D11Query** out) {
    const gpu::D3D11_QUERY_DESC desc{static_cast<gpu::D3D11_QUERY>(kind), misc};
    *out = nullptr;
    if (kind == k_query_predicate) {
        gpu::ID3D11Predicate* p = nullptr;
        const HRESULT hr = device->CreatePredicate(&desc, &p);
        *out = p;
        return hr;
    }
    return device->CreateQuery(&desc, out);
}

cgs_query_entry* entry_at(const cgs_query_pool& pool, u32 index) {
    return index < pool.count && pool.entries != nullptr ? &pool.entries[index] : nullptr;
}

// The entry's data without flushing: S_OK with `out` filled, S_FALSE while
// not ready, or the device's failure. The whole result is asked for (the
// device takes only the query's own data size); `out` gets its low 64 bits.
HRESULT fetch(const cgs_query_pool& pool, const cgs_query_entry& e, u64& out) {
    if (pool.immediate == nullptr || e.query == nullptr) {
        return gpu::E_FAIL;
    }
    alignas(16) u8 data[128] = {};
    const u32 size = e.query->GetDataSize();
    if (size == 0 || size > sizeof data) {
        return gpu::E_FAIL;
    }
    const HRESULT hr =
        pool.immediate->GetData(e.query, data, size, gpu::D3D11_ASYNC_GETDATA_DONOTFLUSH);
    if (hr == gpu::S_OK) {
        out = 0;
        std::memcpy(&out, data, size < sizeof out ? size : sizeof out);
    }
    return hr;
}

// Read: the not-ready answer for entries never issued or not ready; else
// the data, and the entry is read.
bool read(cgs_query_pool& pool, u32 index, u64& out) {
    cgs_query_entry* e = entry_at(pool, index);
    if (e == nullptr || e->state == k_query_idle || e->state == k_query_begun) {
        return false;
    }
    if (fetch(pool, *e, out) != gpu::S_OK) {
        e->state = k_query_asked;
        return false;
    }
    e->state = k_query_done;
    return true;
}

}  // namespace

HRESULT gs_query_pool_create(cgs_query_pool& pool, u32 count, u32 kind, u32 misc_flags) {
    pool = cgs_query_pool{};
    cgs_system* s = gs_context();
    gpu::ID3D11Device* device = gs_d3d_device();
    if (count == 0) {
        return gpu::E_INVALIDARG;
    }
    if (s == nullptr || s->gs_allocator == nullptr || device == nullptr) {
        return gpu::E_FAIL;
    }
    void* block = s->gs_allocator->allocate(u64{count} * sizeof(cgs_query_entry), 16);
    if (block == nullptr) {
        return gpu::E_OUTOFMEMORY;
    }
    auto* entries = new (block) cgs_query_entry[count];
    for (u32 i = 0; i < count; ++i) {
        const HRESULT hr = create_query(device, kind, misc_flags, &entries[i].query);
        if (gpu::FAILED(hr) || entries[i].query == nullptr) {
            for (u32 j = 0; j < i; ++j) {
                entries[j].query->Release();
            }
            s->gs_allocator->free(block);
            return gpu::FAILED(hr) ? hr : gpu::E_FAIL;
        }
        entries[i].kind = static_cast<u8>(kind);
    }
    device->GetImmediateContext(&pool.immediate);
    pool.entries = entries;
    pool.kind = static_cast<u8>(kind);
    pool.count = count;
    return gpu::S_OK;
}

HRESULT gs_query_pool_create_event(cgs_query_pool& pool, u32 count) {
    return gs_query_pool_create(pool, count, k_query_event, 0);
}
HRESULT gs_query_pool_create_occlusion(cgs_query_pool& pool, u32 count) {
    return gs_query_pool_create(pool, count, k_query_occlusion, 0);
}
HRESULT gs_query_pool_create_timestamp(cgs_query_pool& pool, u32 count) {
    return gs_query_pool_create(pool, count, k_query_timestamp, 0);
}
HRESULT gs_query_pool_create_predicate(cgs_query_pool& pool, u32 count) {
    return gs_query_pool_create(pool, count, k_query_predicate, 0);
}

void gs_query_pool_destroy(cgs_query_pool& pool) {
    if (pool.entries != nullptr) {
        for (u32 i = 0; i < pool.count; ++i) {
            // One release: the pool holds one reference to each query.
            if (pool.entries[i].query != nullptr) {
                pool.entries[i].query->Release();
            }
        }
        if (cgs_system* s = gs_context(); s != nullptr && s->gs_allocator != nullptr) {
            s->gs_allocator->free(pool.entries);
        }
    }
    if (pool.immediate != nullptr) {
        pool.immediate->Release();
    }
    pool = cgs_query_pool{};
}

HRESULT gs_query_prepare(cgs_query_pool& pool, cgs_query_entry& e, u32 operation) {
    if (operation == k_query_op_check) {
        return (e.state & 3) != 0 ? k_e_pending : gpu::S_OK;
    }
    if (operation == k_query_op_poll) {
        if (e.state == k_query_done) {
            return gpu::S_OK;
        }
        u64 ignored = 0;
        return fetch(pool, e, ignored) == gpu::S_OK ? gpu::S_OK : gpu::S_FALSE;
    }
    gpu::ID3D11Device* device = gs_d3d_device();
    if (device == nullptr) {
        return gpu::E_FAIL;
    }
    gpu::ID3D11Query* fresh = nullptr;
    const HRESULT hr = create_query(device, e.kind, 0, &fresh);
    if (gpu::FAILED(hr) || fresh == nullptr) {
        return gpu::FAILED(hr) ? hr : gpu::E_FAIL;
    }
    if (e.query != nullptr) {
        e.query->Release();
    }
    e.query = fresh;
    e.state = k_query_idle;
    return hr;
}

HRESULT gs_query_begin(cgs_query_pool& pool, gpu::ID3D11DeviceContext* context, u32 index,
                       u32 operation) {
    cgs_query_entry* e = entry_at(pool, index);
    if (e == nullptr || context == nullptr) {
        return gpu::E_INVALIDARG;
    }
    const HRESULT hr = gs_query_prepare(pool, *e, operation);
    if (gpu::FAILED(hr)) {
        return hr;
    }
    context->Begin(e->query);
    e->state = k_query_begun;
    return hr;
}

HRESULT gs_query_end(cgs_query_pool& pool, gpu::ID3D11DeviceContext* context, u32 index) {
    cgs_query_entry* e = entry_at(pool, index);
    if (e == nullptr || context == nullptr) {
        return gpu::E_INVALIDARG;
    }
    context->End(e->query);
    e->state = k_query_ended;
    return gpu::S_OK;
}

HRESULT gs_query_prepare_end(cgs_query_pool& pool, gpu::ID3D11DeviceContext* context, u32 index,
                             u32 operation) {
    cgs_query_entry* e = entry_at(pool, index);
    if (e == nullptr || context == nullptr) {
        return gpu::E_INVALIDARG;
    }
    const HRESULT hr = gs_query_prepare(pool, *e, operation);
    if (gpu::FAILED(hr)) {
        return hr;
    }
    context->End(e->query);
    e->state = k_query_ended;
    return hr;
}

HRESULT gs_query_state(const cgs_query_pool& pool, u32 index) {
    const cgs_query_entry* e = entry_at(pool, index);
    if (e == nullptr) {
        return gpu::S_OK;
    }
    switch (e->state) {
        case k_query_begun:
            return gpu::E_FAIL;
        case k_query_ended:
        case k_query_asked:
            return k_e_pending;
        default:
            return gpu::S_OK;
    }
}

u32 gs_query_read32(cgs_query_pool& pool, u32 index) {
    u64 v = 0;
    return read(pool, index, v) ? static_cast<u32>(v) : 0;
}

u64 gs_query_read64(cgs_query_pool& pool, u32 index) {
    u64 v = 0;
    return read(pool, index, v) ? v : k_query_not_ready64;
}

u32 gs_query_pool_read32(cgs_query_pool& pool, u32 index) {
    return pool.state == k_query_pool_finished ? 1 : gs_query_read32(pool, index);
}

HRESULT gs_query_wait(cgs_query_pool& pool, u32 index) {
    cgs_query_entry* e = entry_at(pool, index);
    if (e == nullptr) {
        return gpu::E_INVALIDARG;
    }
    if (pool.state != k_query_pool_finished && e->state < k_query_ended) {
        return gpu::E_FAIL;
    }
    if (pool.immediate != nullptr) {
        pool.immediate->Flush();
    }
    for (;;) {
        if (pool.state == k_query_pool_finished || e->state == k_query_done) {
            return gpu::S_OK;
        }
        u64 v = 0;
        const HRESULT hr = fetch(pool, *e, v);
        if (hr == gpu::S_OK) {
            e->state = k_query_done;
            return hr;
        }
        if (hr != gpu::S_FALSE) {
            return hr;
        }
        e->state = k_query_asked;
        platform::threads::yield();
    }
}

void gs_frame_query_begin(cgs_query_pool& list, gpu::ID3D11DeviceContext* context,
                          u32 frame_index) {
    cgs_query_entry* e = entry_at(list, frame_index);
    if (e == nullptr || context == nullptr) {
        return;
    }
    context->Begin(e->query);
    e->state = k_query_begun;
}

void gs_frame_query_end(cgs_query_pool& list, gpu::ID3D11DeviceContext* context, u32 frame_index) {
    cgs_query_entry* e = entry_at(list, frame_index);
    if (e == nullptr || context == nullptr) {
        return;
    }
    context->End(e->query);
    e->state = k_query_ended;
}

void gs_frame_predication(cgs_query_pool& list, gpu::ID3D11DeviceContext* context, u32 frame_index,
                          bool value) {
    cgs_query_entry* e = entry_at(list, frame_index);
    if (e == nullptr || context == nullptr || e->kind != k_query_predicate) {
        return;
    }
    context->SetPredication(static_cast<gpu::ID3D11Predicate*>(e->query),
                            value ? gpu::TRUE : gpu::FALSE);
    e->state = k_query_done;
}

}  // namespace vmk
