#include "engine/gs/gs_readback.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/core/lock.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_texture.h"
#include "engine/gs/render_core.h"

namespace vmk {
namespace {

namespace gpu = platform::gpu;

// Requests, frame closing, collecting and releasing (an owner lock: a
// release inside a request's lock is fine).
lock_word g_lock{0};
u64 g_completed = 0;

isl_allocator* allocator() {
    cgs_system* s = gs_context();
    return s != nullptr ? s->gs_allocator : nullptr;
}

// The device's maximum frame latency: 3 unless it reported another value.
u32 frame_latency() {
    const cgs_system* s = gs_context();
    return s != nullptr && s->max_frame_latency != 0 ? s->max_frame_latency : 3;
}

constexpr u64 k_pointer_bits = (u64{1} << 48) - 1;

cgs_texture_readback* entry_object(const cgs_readback_entry& e) {
    return reinterpret_cast<cgs_texture_readback*>(e.packed & k_pointer_bits);
}
u32 entry_copy(const cgs_readback_entry& e) { return static_cast<u32>(e.packed >> 48); }

void release_entries(cgs_readback_batch& batch) {
    for (u32 i = 0; i < batch.count; ++i) {
        gs_readback_release(entry_object(batch.data[i]));
    }
    batch.count = 0;
}

void free_parts(cgs_texture_readback* o) {
    for (u32 i = 0; i < o->copies.count; ++i) {
        gs_texture_release_handle(o->copies.data[i]);
    }
    o->copies.count = 0;
    if (o->buffer != nullptr) {
        if (isl_allocator* a = allocator()) {
            a->free(o->buffer);
        }
    }
    o->buffer = o->data = nullptr;
    o->next_copy = 0;
}

// Copies one collected entry into its object's buffer.
void read_copy(cgs_draw_state& ds, cgs_texture_readback* o, u32 i) {
    if (i >= o->copies.count || o->buffer == nullptr || ds.context == nullptr) {
        return;
    }
    const u32 handle = o->copies.data[i];
    const gs_texture_mapping m = gs_texture_map(ds.context, handle, gpu::D3D11_MAP_READ, 0);
    if (m.data == nullptr) {
        return;  // the buffer keeps what it had
    }
    // The mapping's own sizes bound the copy.
    const u32 rows = std::min(o->height_, m.height);
    const u32 bytes = std::min(o->row_pitch, m.row_pitch);
    const auto* from = static_cast<const u8*>(m.data);
    for (u32 y = 0; y < rows; ++y) {
        std::memcpy(o->buffer + u64{y} * o->row_pitch, from + u64{y} * m.row_pitch, bytes);
    }
    gs_texture_unmap(ds.context, handle, 0);
    o->data = o->buffer;
    ++g_completed;
}

}  // namespace

// ---------------------------------------------------------------- read-back

result gs_readback_init(cgs_texture_readback* o, s32 texture_id) {
    if (o == nullptr) {
        return k_fail;
    }
    gs_texture_info_record info;
    const result r =
        texture_id >= 0 ? gs_texture_info(&info, static_cast<u32>(texture_id) + 1) : k_fail;
    if (failed(r)) {
        return r;
    }
    isl_allocator* a = allocator();
    if (a == nullptr) {
        return k_fail;
    }
    free_parts(o);
    o->width_ = info.width;
    o->height_ = info.height;
    o->format = info.format;
    o->bytes_per_pixel = gs_format_bytes_per_element(info.format);
    o->row_pitch = o->width_ * o->bytes_per_pixel;
    o->lock_count = 0;
    const u32 copies = std::min(frame_latency() + 1, k_readback_copies_max);
    for (u32 i = 0; i < copies; ++i) {
        const u32 h = gs_texture_create_cached(k_texkind_2d, o->width_, o->height_, 0, 1, o->format,
                                               k_usage_staging_read_write, HashedName{}, 0, nullptr,
                                               false, nullptr);
        if (h == 0) {
            free_parts(o);
            return k_fail;
        }
        o->copies.push_back(h);
    }
    const std::size_t size = std::size_t{o->row_pitch} * o->height_;
    o->buffer = static_cast<u8*>(a->allocate(size != 0 ? size : 16, 16));
    if (o->buffer == nullptr) {
        free_parts(o);
        return k_fail;
    }
    return k_ok;
}

cgs_texture_readback* gs_readback_create(s32 texture_id) {
    isl_allocator* a = allocator();
    if (a == nullptr) {
        return nullptr;
    }
    void* block = a->allocate(sizeof(cgs_texture_readback), alignof(cgs_texture_readback));
    if (block == nullptr) {
        return nullptr;
    }
    auto* o = new (block) cgs_texture_readback;
    if (failed(gs_readback_init(o, texture_id))) {
        gs_readback_release(o);
        return nullptr;
    }
    return o;
}

u32 gs_readback_addref(u32* references) {
    owner_lock(g_lock);
    const u32 n = ++*references;
    owner_unlock(g_lock);
    return n;
}

u32 gs_readback_release(cgs_texture_readback* o) {
    if (o == nullptr) {
        return 0;
    }
    owner_lock(g_lock);
    const u32 n = o->references > 0 ? --o->references : 0;
    if (n == 0) {
        free_parts(o);
        o->~cgs_texture_readback();
        if (isl_allocator* a = allocator()) {
            a->free(o);
        }
    }
    owner_unlock(g_lock);
    return n;
}

bool cgs_texture_readback::request(s32 texture_id) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr || copies.count == 0 || texture_id < 0) {
        return false;
    }
    cgs_render_system& rs = *g_render_system;
    owner_lock(g_lock);
    cgs_readback_batch* batch = rs.pending_batch;
    if (batch == nullptr && rs.readback_ring.count < k_readback_batches) {
        // The record opened eight batches ago has been collected: fewer
        // than eight are waiting.
        batch = &rs.readback_batches[rs.next_batch];
        rs.next_batch = (rs.next_batch + 1) % k_readback_batches;
        batch->count = 0;
        rs.pending_batch = batch;
    }
    if (batch == nullptr || batch->full()) {
        owner_unlock(g_lock);
        return false;
    }
    auto* p = gs_record<cpacket_cmd_copy_texture>(c);
    if (p == nullptr) {
        owner_unlock(g_lock);
        return false;
    }
    const u32 i = next_copy;
    next_copy = i + 1 < copies.count ? i + 1 : 0;
    p->destination = copies.data[i];
    p->source = static_cast<u32>(texture_id) + 1;
    ++references;
    batch->push_back({reinterpret_cast<std::uintptr_t>(this) | u64{i} << 48});
    owner_unlock(g_lock);
    return true;
}

u8* cgs_texture_readback::lock() {
    if (data != nullptr) {
        ++lock_count;
    }
    return data;
}

void cgs_texture_readback::unlock() {
    if (data != nullptr && lock_count > 0) {
        --lock_count;
    }
}

void gs_readback_close_frame() {
    cgs_render_system& rs = *g_render_system;
    owner_lock(g_lock);
    if (cgs_readback_batch* batch = rs.pending_batch) {
        rs.pending_batch = nullptr;
        if (!rs.readback_ring.push({frame_latency() + 1, batch})) {
            release_entries(*batch);
        }
    }
    owner_unlock(g_lock);
}

void gs_readback_collect(cgs_draw_state& ds) {
    cgs_render_system& rs = *g_render_system;
    auto& ring = rs.readback_ring;
    cgs_readback_batch* ready = nullptr;
    owner_lock(g_lock);
    u32 at = ring.read;
    for (u32 n = 0; n < ring.count; ++n) {
        if (ring.slots[at].frames > 0) {
            --ring.slots[at].frames;
        }
        at = at == ring.last ? 0 : at + 1;
    }
    if (ring.count != 0 && ring.slots[ring.read].frames == 0) {
        cgs_ring_wait w;
        ring.pop(&w);
        ready = w.batch;
    }
    owner_unlock(g_lock);
    if (ready == nullptr) {
        return;
    }
    for (u32 i = 0; i < ready->count; ++i) {
        read_copy(ds, entry_object(ready->data[i]), entry_copy(ready->data[i]));
    }
    owner_lock(g_lock);
    release_entries(*ready);
    owner_unlock(g_lock);
}

void gs_readback_drain() {
    cgs_render_system& rs = *g_render_system;
    owner_lock(g_lock);
    cgs_ring_wait w;
    while (rs.readback_ring.pop(&w)) {
        release_entries(*w.batch);
    }
    if (rs.pending_batch != nullptr) {
        release_entries(*rs.pending_batch);
        rs.pending_batch = nullptr;
    }
    owner_unlock(g_lock);
}

u64 gs_readback_completed() { return g_completed; }

void cpacket_cmd_copy_texture::execute(cgs_draw_state& ds) { ds.copy_texture(destination, source); }

// ---------------------------------------------------------------- index updates

namespace {

// The staged image of the whole buffer, registered in the context's sorted
// list (an open image is reused), or null.
u16* stage_indices(cgs_render_context* c, cgs_buffer* ib) {
    if (c == nullptr || ib == nullptr || ib->count == 0 ||
        u64{ib->count} * 2 > ib->head.byte_size) {
        return nullptr;
    }
    auto& table = c->staged;
    const u64 key = reinterpret_cast<std::uintptr_t>(ib);
    u32 at = 0;
    while (at < table.count && table.data[at].key < key) {
        ++at;
    }
    if (at < table.count && table.data[at].key == key) {
        return static_cast<u16*>(table.data[at].data);
    }
    if (table.full()) {
        return nullptr;
    }
    u8* image = gs_scratch_alloc(c, (ib->count * 2 + 63) & ~63u);
    if (image == nullptr) {
        return nullptr;
    }
    std::memmove(table.data + at + 1, table.data + at,
                 (table.count - at) * sizeof(cgs_staged_upload));
    ++table.count;
    table.data[at] = {key, image};
    return reinterpret_cast<u16*>(image);
}

void commit_range(cgs_buffer* ib, u32 first, u32 count) {
    cgs_render_context* c = gs_current_context();
    if (c == nullptr || ib == nullptr) {
        return;
    }
    auto& table = c->staged;
    const s32 at = fixed_vector_find(table, reinterpret_cast<std::uintptr_t>(ib));
    if (at < 0) {
        return;
    }
    const u8* image = static_cast<const u8*>(table.data[at].data);
    std::memmove(table.data + at, table.data + at + 1,
                 (table.count - static_cast<u32>(at) - 1) * sizeof(cgs_staged_upload));
    --table.count;
    if (auto* p = gs_record<cpacket_cmd_ib_update>(c)) {
        p->buffer = ib;
        p->offset = static_cast<u32>(image - c->arena_base);
        p->first = first;
        p->count = count;
    }
}

}  // namespace

cgs_buffer* gs_create_updatable_index_buffer(u32 count) {
    return gs_index_buffer_create(count, k_buffer_kind_index, 0, nullptr);
}

u16* gs_lock_indices(cgs_buffer* ib) { return stage_indices(gs_current_context(), ib); }

void gs_commit_index_update(cgs_buffer* ib) {
    if (ib != nullptr) {
        commit_range(ib, 0, ib->count);
    }
}

bool gs_update_indices_offset(cgs_buffer* ib, const u16* indices, u32 count, u32 first, u16 base) {
    if (ib == nullptr || indices == nullptr) {
        return false;
    }
    const u32 n = count != 0 ? count : ib->count;
    if (u64{first} + n > ib->count) {
        return false;
    }
    u16* image = stage_indices(gs_current_context(), ib);
    if (image == nullptr) {
        return false;
    }
    u16* out = image + first;
    if (base == 0) {
        std::memcpy(out, indices, std::size_t{n} * 2);
    } else {
        for (u32 i = 0; i < n; ++i) {
            out[i] = indices[i] == 0xFFFF ? u16{0xFFFF} : static_cast<u16>(indices[i] + base);
        }
    }
    commit_range(ib, first, n);
    return true;
}

bool gs_update_indices(cgs_buffer* ib, const u16* indices, u32 count, u32 first) {
    return gs_update_indices_offset(ib, indices, count, first, 0);
}

void gs_release_buffer_deferred(cgs_buffer* ib) {
    if (ib != nullptr) {
        gs_release_list_append(k_list_index_buffer, ib);
    }
}

const u16* gs_index_copy(const cgs_buffer* ib) {
    const auto& table = g_render_system->index_copies;
    const s32 at = fixed_vector_find(table, reinterpret_cast<std::uintptr_t>(ib));
    return at >= 0 ? static_cast<const u16*>(table.data[at].copy) : nullptr;
}

void gs_index_copy_forget(const cgs_buffer* ib) {
    auto& table = g_render_system->index_copies;
    const s32 at = fixed_vector_find(table, reinterpret_cast<std::uintptr_t>(ib));
    if (at < 0) {
        return;
    }
    if (isl_allocator* a = allocator()) {
        a->free(table.data[at].copy);
    }
    std::memmove(table.data + at, table.data + at + 1,
                 (table.count - static_cast<u32>(at) - 1) * sizeof(cgs_index_copy));
    --table.count;
}

void gs_index_copies_release() {
    auto& table = g_render_system->index_copies;
    isl_allocator* a = allocator();
    for (u32 i = 0; i < table.count; ++i) {
        if (a != nullptr) {
            a->free(table.data[i].copy);
        }
    }
    table.count = 0;
}

void cpacket_cmd_ib_update::execute(cgs_draw_state& ds) {
    cgs_render_system& rs = *g_render_system;
    if (buffer == nullptr || buffer->gpu.buffer == nullptr || ds.context == nullptr ||
        rs.arena == nullptr || count == 0 || u64{first} + count > buffer->count ||
        u64{offset} + u64{buffer->count} * 2 > k_arena_bytes) {
        return;
    }
    const u8* image = rs.arena + offset;
    const u32 begin = first * 2;
    const u32 end = (first + count) * 2;
    rw_lock_exclusive(buffer->head.lock);
    if (first == 0 && count == buffer->count) {
        ds.context->UpdateSubresource(buffer->gpu.buffer, 0, nullptr, image, 0, 0);
    } else {
        const gpu::D3D11_BOX box{begin, 0, 0, end, 1, 1};
        ds.context->UpdateSubresource(buffer->gpu.buffer, 0, &box, image + begin, 0, 0);
    }
    _mm_mfence();  // full fence (the unlock below is also a release)
    rw_unlock_exclusive(buffer->head.lock);

    // The CPU copy: one per buffer, sorted by the buffer's address.
    auto& table = rs.index_copies;
    const u64 key = reinterpret_cast<std::uintptr_t>(buffer);
    u32 at = 0;
    while (at < table.count && table.data[at].key < key) {
        ++at;
    }
    u8* copy = nullptr;
    if (at < table.count && table.data[at].key == key) {
        copy = static_cast<u8*>(table.data[at].copy);
    } else {
        isl_allocator* a = allocator();
        if (table.full() || a == nullptr) {
            return;
        }
        copy = static_cast<u8*>(a->allocate(std::size_t{buffer->count} * 2, 16));
        if (copy == nullptr) {
            return;
        }
        std::memset(copy, 0, std::size_t{buffer->count} * 2);
        std::memmove(table.data + at + 1, table.data + at,
                     (table.count - at) * sizeof(cgs_index_copy));
        ++table.count;
        table.data[at] = {key, copy};
    }
    std::memcpy(copy + begin, image + begin, end - begin);
}

}  // namespace vmk
