#include "engine/gs/gs_occlusion.h"

#include <cstring>
#include <new>

#include "engine/core/lock.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/render_core.h"

namespace {

using namespace vmk;

gs_occlusion_registry g_registry;
lock_word g_registry_lock{0};

isl_allocator* allocator() {
    cgs_system* s = gs_context();
    return s != nullptr ? s->gs_allocator : nullptr;
}

// Appends under the lock: false when the array cannot grow.
bool registry_add(tvmx::cocclusion_query* q) {
    gs_occlusion_registry& r = g_registry;
    if (r.count == r.capacity) {
        isl_allocator* a = allocator();
        u32 grown = r.capacity + (r.capacity + 1) / 2;
        grown = (grown + 7) & ~7u;
        grown = grown < 8 ? 8 : grown;
        auto** items = a != nullptr ? static_cast<tvmx::cocclusion_query**>(
                                          a->allocate(grown * sizeof(tvmx::cocclusion_query*), 8))
                                    : nullptr;
        if (items == nullptr) {
            return false;
        }
        if (r.count != 0) {
            std::memcpy(items, r.items, r.count * sizeof(tvmx::cocclusion_query*));
        }
        if (r.items != nullptr) {
            a->free(r.items);
        }
        r.items = items;
        r.capacity = grown;
    }
    r.items[r.count++] = q;
    return true;
}

void registry_remove(tvmx::cocclusion_query* q) {
    gs_occlusion_registry& r = g_registry;
    for (u32 i = 0; i < r.count; ++i) {
        if (r.items[i] == q) {
            std::memmove(r.items + i, r.items + i + 1, (r.count - i - 1) * sizeof(*r.items));
            --r.count;
            return;
        }
    }
}

// Unregisters and releases the queries; the memory stays.
void unregister_locked(tvmx::cocclusion_query* q) {
    if (q->delay != tvmx::k_occlusion_keep_queries) {
        gs_query_pool_destroy(q->queries);
    }
    registry_remove(q);
}

}  // namespace

tvmx::cocclusion_query* tvmx_occlusion_create() {
    isl_allocator* a = allocator();
    if (a == nullptr) {
        return nullptr;
    }
    owner_lock(g_registry_lock);
    void* block = a->allocate(sizeof(tvmx::cocclusion_query), alignof(tvmx::cocclusion_query));
    if (block == nullptr) {
        owner_unlock(g_registry_lock);
        return nullptr;
    }
    auto* q = new (block) tvmx::cocclusion_query;
    if (!registry_add(q)) {
        a->free(q);
        owner_unlock(g_registry_lock);
        return nullptr;
    }
    if (platform::gpu::FAILED(gs_query_pool_create_occlusion(q->queries, tvmx::k_occlusion_ring))) {
        tvmx_occlusion_destroy(q, k_occlusion_free);
        owner_unlock(g_registry_lock);
        return nullptr;
    }
    const u32 latency = gs_context()->device.max_frame_latency;
    q->delay = latency < 3 ? 2 : latency;
    owner_unlock(g_registry_lock);
    return q;
}

void tvmx_occlusion_destroy(tvmx::cocclusion_query* q, u32 flags) {
    if (q == nullptr) {
        return;
    }
    owner_lock(g_registry_lock);
    unregister_locked(q);
    owner_unlock(g_registry_lock);
    if ((flags & k_occlusion_free) != 0 && (flags & k_occlusion_keep_memory) == 0) {
        q->~cocclusion_query();
        if (isl_allocator* a = allocator()) {
            a->free(q);
        }
    }
}

void tvmx_occlusion_unregister(tvmx::cocclusion_query* q) {
    if (q == nullptr) {
        return;
    }
    owner_lock(g_registry_lock);
    unregister_locked(q);
    owner_unlock(g_registry_lock);
}

void tvmx_occlusion_begin(tvmx::cocclusion_query* q, cgs_draw_state* ds) {
    if (q == nullptr || ds == nullptr || ds->context == nullptr) {
        return;
    }
    q->ring_index = (q->ring_index + 1) & (tvmx::k_occlusion_ring - 1);
    // A slot whose result never came is begun again: its old result is lost.
    gs_query_begin(q->queries, ds->context, q->ring_index, k_query_op_poll);
}

void tvmx_occlusion_end(tvmx::cocclusion_query* q, cgs_draw_state* ds) {
    if (q == nullptr || ds == nullptr || ds->context == nullptr) {
        return;
    }
    gs_query_end(q->queries, ds->context, q->ring_index);
}

void tvmx_occlusion_read_all() {
    owner_lock(g_registry_lock);
    for (u32 i = 0; i < g_registry.count; ++i) {
        tvmx::cocclusion_query& q = *g_registry.items[i];
        if (q.queries.entries == nullptr || q.delay >= tvmx::k_occlusion_ring) {
            continue;
        }
        // Oldest first, so the newest result that has arrived is kept. The
        // GPU answers queries in order: an entry read once stays behind.
        for (s32 age = tvmx::k_occlusion_ring - 1; age >= static_cast<s32>(q.delay); --age) {
            const u32 slot = (q.ring_index - static_cast<u32>(age)) & (tvmx::k_occlusion_ring - 1);
            const cgs_query_entry& e = q.queries.entries[slot];
            if (e.state != k_query_ended && e.state != k_query_asked) {
                continue;
            }
            const u64 v = gs_query_read64(q.queries, slot);
            if (e.state == k_query_done) {
                q.latest.store(static_cast<s64>(v & 0x7FFFFFFFFFFFFFFFull),
                               std::memory_order_relaxed);
                ++g_registry.completed;
            }
        }
    }
    owner_unlock(g_registry_lock);
}

namespace vmk {

gs_occlusion_registry& gs_occlusion_objects() { return g_registry; }

void gs_occlusion_registry_release() {
    owner_lock(g_registry_lock);
    if (g_registry.count == 0 && g_registry.items != nullptr) {
        if (isl_allocator* a = allocator()) {
            a->free(g_registry.items);
        }
        g_registry.items = nullptr;
        g_registry.capacity = 0;
    }
    owner_unlock(g_registry_lock);
}

vmk::result cgs_occlusion_query::init() {
    last_result = 0;
    query = tvmx_occlusion_create();
    return query != nullptr ? k_ok : k_fail;
}

void cgs_occlusion_query::term() {
    tvmx_occlusion_destroy(query, k_occlusion_free);
    query = nullptr;
}

void cgs_occlusion_query::begin_now(cgs_draw_state& ds) { tvmx_occlusion_begin(query, &ds); }
void cgs_occlusion_query::end_now(cgs_draw_state& ds) { tvmx_occlusion_end(query, &ds); }

u32 cgs_occlusion_query::result() {
    const s64 latest = query != nullptr ? query->latest.load(std::memory_order_relaxed) : -1;
    if (latest >= 0) {
        last_result = static_cast<s32>(latest);
    }
    return static_cast<u32>(last_result);
}

cgs_occlusion_query* gs_occlusion_create() {
    gs_occlusion_install_release();  // as buffers do: the first creation installs it
    cgs_system* s = gs_context();
    if (s == nullptr || s->gs_allocator == nullptr) {
        return nullptr;
    }
    void* block =
        s->gs_allocator->allocate(sizeof(cgs_occlusion_query), alignof(cgs_occlusion_query));
    if (block == nullptr) {
        return nullptr;
    }
    auto* q = new (block) cgs_occlusion_query;
    if (failed(q->init())) {
        s->gs_allocator->free(q);
        return nullptr;
    }
    return q;
}

void gs_occlusion_destroy(cgs_occlusion_query* q) {
    if (q == nullptr) {
        return;
    }
    q->term();
    if (isl_allocator* a = allocator()) {
        a->free(q);
    }
}

void gs_occlusion_begin(cgs_occlusion_query* q) {
    cgs_render_context* c = gs_current_context();
    if (q == nullptr || c == nullptr) {
        return;
    }
    if (auto* p = gs_record<cpacket_cmd_occlusion_begin>(c)) {
        p->query = q;
    }
}

void gs_occlusion_end(cgs_occlusion_query* q) {
    cgs_render_context* c = gs_current_context();
    if (q == nullptr || c == nullptr) {
        return;
    }
    if (auto* p = gs_record<cpacket_cmd_occlusion_end>(c)) {
        p->query = q;
    }
}

void gs_occlusion_release_deferred(cgs_occlusion_query* q) {
    if (q != nullptr) {
        gs_release_list_append(k_list_occlusion_query, q);
    }
}

void gs_occlusion_install_release() {
    gs_set_list_release(k_list_occlusion_query, [](void* object) {
        gs_occlusion_destroy(static_cast<cgs_occlusion_query*>(object));
    });
}

void cpacket_cmd_occlusion_begin::execute(cgs_draw_state& ds) {
    if (query != nullptr) {
        query->begin_now(ds);
    }
}

void cpacket_cmd_occlusion_end::execute(cgs_draw_state& ds) {
    if (query != nullptr) {
        query->end_now(ds);
    }
}

}  // namespace vmk
