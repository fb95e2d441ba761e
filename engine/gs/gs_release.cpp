#include "engine/gs/gs_release.h"

#include <atomic>
#include <cstdio>

#include "engine/core/allocator.h"
#include "engine/core/assert.h"
#include "engine/core/lock.h"
#include "engine/core/sync.h"
#include "engine/core/thread.h"
#include "engine/core/thread_number.h"
#include "engine/core/timer.h"
#include "engine/gs/gs_debug_overlay.h"
#include "engine/gs/gs_occlusion.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/render_core.h"

namespace vmk {

namespace {

constexpr u64 k_address_bits = (u64{1} << 48) - 1;

void* payload_of(u64 entry) {
    return reinterpret_cast<void*>(static_cast<u64>(static_cast<s64>(entry << 16) >> 16));
}
u64 entry_of(u32 kind, const void* object) {
    return u64{kind} << 48 | (reinterpret_cast<u64>(object) & k_address_bits);
}

std::atomic<gs_release_fn> g_ring_ops[k_ring_kind_count];
std::atomic<gs_release_fn> g_list_ops[k_list_kind_count];

// ---- the ring ----

// The range queue and the handed-over counter are guarded by the lock.
bool ranges_full(const cgs_release_ranges& r) { return r.count == r.capacity; }
void ranges_push(cgs_release_ranges& r, u32 begin, u32 end) {
    r.entries[r.tail] = u64{end} << 32 | begin;
    r.tail = (r.tail + 1) % r.capacity;
    ++r.count;
}
u64 ranges_pop(cgs_release_ranges& r) {
    const u64 range = r.entries[r.head];
    r.head = (r.head + 1) % r.capacity;
    --r.count;
    return range;
}

// Pushes the entries written since the last hand-over and wakes the thread;
// called with the lock held and room in the queue. False when there was
// nothing to hand over.
bool push_written(cgs_system& s) {
    const u32 written = s.release.write_counter.load(std::memory_order_acquire);
    if (written == s.release.handed_over) {
        return false;
    }
    ranges_push(s.release_ranges, s.release.handed_over, written);
    s.release.handed_over = written;
    return true;
}

// Frees `count` entries from counter `begin`. A writer takes its counter
// before it stores the entry, so an entry handed over may not be there yet:
// the slot is waited for until it is non-zero (a stored entry never is).
void free_entries(cgs_system& s, u32 begin, u32 count) {
    for (u32 n = 0; n < count; ++n) {
        std::atomic<u64>& slot = s.release_ring[(begin + n) & k_gs_release_ring_mask];
        u64 entry;
        spin_waiter waiter;
        while ((entry = slot.load(std::memory_order_acquire)) == 0) {
            waiter.spin();
        }
        const u32 kind = static_cast<u32>(entry >> 48);
        if (kind >= k_ring_kind_count) {
            VMK_FATAL("deferred release: ring entry of an unknown kind");
        }
        if (gs_release_fn fn = g_ring_ops[kind].load(std::memory_order_acquire)) {
            fn(payload_of(entry));
        }
        // Release: a writer that finds the slot free sees it fully used.
        slot.store(0, std::memory_order_release);
    }
}

// ---- the list ----

struct release_list {
    u64* buffers[2] = {};
    u64* current = nullptr;
    std::atomic<u32> current_count{0};
    u64* submitted = nullptr;
    u32 submitted_count = 0;
};
release_list g_list;

}  // namespace

void gs_set_ring_release(u32 kind, gs_release_fn fn) {
    if (kind < k_ring_kind_count) {
        g_ring_ops[kind].store(fn, std::memory_order_release);
    }
}

bool gs_queue_release(u32 kind, const void* object) {
    cgs_system* s = gs_context();
    if (s == nullptr || object == nullptr) {
        return false;
    }
    const u32 owner = s->release.owner_index.load(std::memory_order_acquire);
    if (owner == 0 || thread_number() == owner) {
        return false;
    }
    if (kind >= k_ring_kind_count) {
        VMK_FATAL("deferred release: queued an unknown kind");
    }
    const u32 counter = s->release.write_counter.fetch_add(1, std::memory_order_acq_rel);
    u64 expected = 0;
    // Release: the release thread's acquire load sees the entry and what the
    // caller did to the object before.
    if (!s->release_ring[counter & k_gs_release_ring_mask].compare_exchange_strong(
            expected, entry_of(kind, object), std::memory_order_release,
            std::memory_order_relaxed)) {
        VMK_FATAL("deferred release: 262144 entries written and not yet freed");
    }
    return true;
}

result gs_start_release_thread(bool enable) {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return k_fail;
    }
    s->release.owner_index.store(0, std::memory_order_release);
    s->release.write_counter.store(0, std::memory_order_relaxed);
    s->release.handed_over = 0;
    if (!enable || s->release.thread != 0) {
        return k_ok;
    }
    if (semaphore_create(&s->release.semaphore, 0) == 0) {
        return k_fail;
    }
    if (thread(&s->release.thread, gs_deferred_release, s, "vmk::gs_deferred_release()",
               k_thread_any_processor, k_thread_priority_normal, 0x40000) == 0) {
        semaphore_destroy(s->release.semaphore);
        s->release.semaphore = 0;
        return k_fail;
    }
    u32 index;
    while ((index = s->release.owner_index.load(std::memory_order_acquire)) == 0) {
        yield();
    }
    s->release.thread_index = index;
    return k_ok;
}

void gs_enable_release_queue(bool on) {
    cgs_system* s = gs_context();
    if (s == nullptr || s->release.thread == 0) {
        return;
    }
    s->release.owner_index.store(on ? s->release.thread_index : 0, std::memory_order_release);
}

void gs_release_hand_over() {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return;
    }
    spin_lock(s->release.lock);
    while (ranges_full(s->release_ranges)) {
        spin_unlock(s->release.lock);
        yield();
        spin_lock(s->release.lock);
    }
    const bool pushed = push_written(*s);
    spin_unlock(s->release.lock);
    if (pushed) {
        semaphore_release(s->release.semaphore);
    }
}

u32 gs_release_flush() {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return 0;
    }
    for (;;) {
        spin_lock(s->release.lock);
        if (s->release_ranges.count != 0 || s->release.busy.load(std::memory_order_acquire) != 0) {
            spin_unlock(s->release.lock);
            yield();
            continue;
        }
        const u32 handed = s->release.handed_over;
        if (s->release.write_counter.load(std::memory_order_acquire) == handed) {
            spin_unlock(s->release.lock);
            return handed;
        }
        push_written(*s);
        spin_unlock(s->release.lock);
        semaphore_release(s->release.semaphore);
        yield();
    }
}

void gs_stop_release_thread() {
    cgs_system* s = gs_context();
    if (s == nullptr || s->release.thread == 0) {
        return;
    }
    s->release.owner_index.store(0, std::memory_order_release);
    gs_release_flush();
    semaphore_release(s->release.semaphore);
    thread_join(s->release.thread);
    s->release.thread = 0;
    semaphore_destroy(s->release.semaphore);
    s->release.semaphore = 0;
    s->release.thread_index = 0;
    // A writer that saw queuing on just before it went off may have taken a
    // counter after the flush: its entry is freed here, so nothing stays.
    const u32 written = s->release.write_counter.load(std::memory_order_acquire);
    free_entries(*s, s->release.handed_over, written - s->release.handed_over);
    s->release.handed_over = written;
}

u32 gs_deferred_release(void* argument) {
    auto* s = static_cast<cgs_system*>(argument);
    s->release.owner_index.store(thread_number(), std::memory_order_release);
    for (;;) {
        semaphore_wait(s->release.semaphore);
        spin_lock(s->release.lock);
        if (s->release_ranges.count == 0) {
            break;
        }
        const u64 range = ranges_pop(s->release_ranges);
        const u32 begin = static_cast<u32>(range);
        const u32 end = static_cast<u32>(range >> 32);
        // Counted, not compared by slot: a range may span the whole ring.
        s->release.busy.store(end - begin, std::memory_order_release);
        spin_unlock(s->release.lock);
        free_entries(*s, begin, end - begin);
        s->release.busy.store(0, std::memory_order_release);
    }
    spin_unlock(s->release.lock);
    s->release.owner_index.store(0, std::memory_order_release);
    return 0;
}

// ---------------------------------------------------------------- release list

void gs_set_list_release(u32 kind, gs_release_fn fn) {
    if (kind < k_list_kind_count) {
        g_list_ops[kind].store(fn, std::memory_order_release);
    }
}

bool gs_release_list_create() {
    if (g_list.buffers[0] != nullptr) {
        return true;
    }
    for (u64*& b : g_list.buffers) {
        b = static_cast<u64*>(system_alloc(sizeof(u64) * k_release_list_entries, 64));
    }
    if (g_list.buffers[0] == nullptr || g_list.buffers[1] == nullptr) {
        gs_release_list_destroy();
        return false;
    }
    g_list.current = g_list.buffers[0];
    g_list.submitted = g_list.buffers[1];
    g_list.current_count.store(0, std::memory_order_relaxed);
    g_list.submitted_count = 0;
    return true;
}

void gs_release_list_destroy() {
    for (u64*& b : g_list.buffers) {
        if (b != nullptr) {
            system_free(b);
        }
        b = nullptr;
    }
    g_list.current = g_list.submitted = nullptr;
    g_list.current_count.store(0, std::memory_order_relaxed);
    g_list.submitted_count = 0;
}

void gs_release_list_append(u32 kind, const void* payload) {
    if (g_list.current == nullptr) {
        VMK_FATAL("release list: appended before it was made");
    }
    const u32 index = g_list.current_count.fetch_add(1, std::memory_order_relaxed);
    if (index >= k_release_list_entries) {
        VMK_FATAL("release list: more than 1048576 releases in one frame");
    }
    g_list.current[index] = entry_of(kind, payload);
}

u32 gs_release_object(const void* buffer) {
    gs_release_list_append(k_list_buffer, buffer);
    return 0;
}

void gs_release_list_swap() {
    u64* const full = g_list.current;
    g_list.current = g_list.submitted;
    g_list.submitted = full;
    g_list.submitted_count = g_list.current_count.exchange(0, std::memory_order_acq_rel);
}

void gs_process_release_queue() {
    const u64* entries = g_list.submitted;
    const u32 count = g_list.submitted_count;
    for (u32 i = 0; i < count; ++i) {
        const u32 kind = static_cast<u32>(entries[i] >> 48);
        if (kind == k_list_texture || kind >= k_list_kind_count) {
            continue;
        }
        if (gs_release_fn fn = g_list_ops[kind].load(std::memory_order_acquire)) {
            fn(payload_of(entries[i]));
        }
    }
    // Textures last: the objects above may still refer to them.
    gs_release_fn destroy_texture = g_list_ops[k_list_texture].load(std::memory_order_acquire);
    cgs_system* s = gs_context();
    if (destroy_texture != nullptr && s != nullptr) {
        const cgs_slot_table& textures = s->slot_tables[k_slots_textures];
        for (u32 i = 0; i < count; ++i) {
            if (entries[i] >= (u64{1} << 48)) {
                continue;
            }
            const u64 handle = entries[i];
            if (handle - 1 < textures.capacity && textures.items[handle - 1] != nullptr) {
                destroy_texture(reinterpret_cast<void*>(handle));
            }
        }
    }
    g_list.submitted_count = 0;
}

u32 gs_release_list_current_count() {
    const u32 n = g_list.current_count.load(std::memory_order_relaxed);
    return n < k_release_list_entries ? n : k_release_list_entries;
}
u32 gs_release_list_submitted_count() { return g_list.submitted_count; }

// ---------------------------------------------------------------- present

namespace {

bool device_ready(const cgs_system& s) {
    return s.device.swap_chain != nullptr && s.device.immediate != nullptr;
}

void unbind_targets(cgs_system& s) {
    if (s.device.immediate == nullptr) {
        return;
    }
    if (gs_device().unbind_targets != nullptr) {
        gs_device().unbind_targets(&s.device);
        return;
    }
    s.device.immediate->OMSetRenderTargets(0, nullptr, nullptr);
    tvmx::target_state& t = s.device.targets;
    for (auto*& view : t.colour) {
        view = nullptr;
    }
    t.depth = nullptr;
    t.colour_count = 0;
}

}  // namespace

void gs_present() {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return;
    }
    // The frame's debug text over the image, on its targets, then the
    // occlusion results that have arrived. The draw state forgets its
    // binding too: the views it names may be gone by the next frame.
    gs_debug_overlay_present();
    tvmx_occlusion_read_all();
    if (s->immediate_draw_state != nullptr) {
        s->immediate_draw_state->unbind_targets();
    }
    unbind_targets(*s);
    if (gs_device().present != nullptr && device_ready(*s)) {
        gs_device().present(&s->device, s->present_interval);
    }
    s->present_time = perf_counter_now();
    gs_release_hand_over();
    if (s->immediate_draw_state != nullptr) {
        // The device's context changes when the device is made again.
        s->immediate_draw_state->context = s->device.immediate;
    }
    ++s->present_count;
    ++s->frame_number;
}

result gs_resize_back_buffer(u32 width, u32 height, u32 format) {
    cgs_system* s = gs_context();
    if (s == nullptr || !device_ready(*s) || gs_device().resize_buffers == nullptr) {
        return 1;
    }
    width = width < 2 ? 1 : width;
    height = height < 2 ? 1 : height;
    if (width == s->screen_width && height == s->screen_height && format == s->resize_format) {
        return 1;
    }
    const result r = gs_device().resize_buffers(&s->device, width, height);
    if (failed(r)) {
        return r;
    }
    s->screen_width = s->device.colour_record.width;
    s->screen_height = s->device.colour_record.height;
    s->resize_format = format;
    return r;
}

void gs_unbind_and_wait_idle() {
    cgs_system* s = gs_context();
    if (s == nullptr || s->device.immediate == nullptr) {
        return;
    }
    unbind_targets(*s);
    if (gs_device().wait_gpu_idle != nullptr) {
        gs_device().wait_gpu_idle(&s->device);
    }
}

// ---------------------------------------------------------------- sample descriptions

u32 gs_sample_desc(u32 request, u32 vendor_id) {
    const u32 count = request & 0xFF;
    const u32 coverage = request >> 8;
    if (count <= 1) {
        return 1;
    }
    u32 quality;
    if (coverage == 0xFFFFFF) {
        quality = 0xFFFFFF;
    } else if (vendor_id == 0x1002 || vendor_id == 0x10DE) {
        const u32 wanted = u32{1} << (coverage & 31);
        quality = (count > wanted ? count : wanted) & 0xFFFFFF;
    } else {
        quality = 0xFFFFFF;
    }
    return count | quality << 8;
}

u32 gs_sample_desc(u32 request) {
    const cgs_system* s = gs_context();
    return gs_sample_desc(request, s == nullptr ? 0 : s->vendor_id);
}

}  // namespace vmk
