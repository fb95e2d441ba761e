// The model request object and the loading of a model's textures.
#include <cstdio>
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/file/buffer.h"
#include "engine/file/file_request.h"
#include "engine/gs/gs_async.h"
#include "engine/gs/gs_gmd.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_texture.h"

namespace vmk {

namespace {

constexpr u32 k_path_room = 260;
// Creation flags passed on to texture loads: the asynchronous bit and the category.
constexpr u32 k_texture_request_bits = 0xFE000000u;
constexpr u32 k_category_bits = 0xF0000000u;

lock_word g_requests_lock{0};

isl_allocator* gs_allocator() { return gs_context()->gs_allocator; }

// Stores `texture` into slot i, releasing what the slot held before.
void set_slot(cgs_model_instance* model, u32 i, u32 texture) {
    const u32 old = std::atomic_ref<u32>(model->texture_handles[i]).exchange(texture);
    if (old != 0 && old != texture) {
        gs_texture_release_handle(old);
    }
}

// The group's owner with a hold added, or null once it has ended.
cgs_async_resource_mesh* hold(cgs_texture_group* group) {
    owner_lock_exclusive(group->lock);
    cgs_async_resource_mesh* request = group->owner;
    if (request != nullptr) {
        request->holds.fetch_add(1, std::memory_order_acq_rel);
    }
    owner_unlock_exclusive(group->lock);
    return request;
}

void unhold(cgs_async_resource_mesh* request) {
    request->holds.fetch_sub(1, std::memory_order_acq_rel);
}

// Runs the walks asked for, one at a time: a walk asked for while another
// runs is taken by that walker. The textures that finished at once.
u32 run_walks(cgs_async_resource_mesh* request) {
    if (request->walks.fetch_add(1, std::memory_order_acq_rel) != 0) {
        return 0;
    }
    u32 finished = 0;
    do {
        finished += gs_model_textures_start(request);
    } while (request->walks.fetch_sub(1, std::memory_order_acq_rel) != 1);
    return finished;
}

// The textures no walk will take once the request has gone.
u32 abandoned(cgs_texture_group* group) {
    owner_lock_exclusive(group->lock);
    const bool ended = group->owner == nullptr;
    owner_unlock_exclusive(group->lock);
    return ended ? group->unstarted.exchange(0, std::memory_order_acq_rel) : 0;
}

// Every texture of the group has finished: the model is complete.
void complete(cgs_texture_group* group) {
    owner_lock_exclusive(gs_async_requests_lock());
    owner_lock_exclusive(group->lock);
    cgs_async_resource_mesh* request = group->owner;
    owner_unlock_exclusive(group->lock);
    bool tell = false;
    if (request != nullptr) {
        tell = request->model->references.load(std::memory_order_acquire) != 0;
        gs_model_request_detach_locked(request, 0);
    }
    owner_unlock_exclusive(gs_async_requests_lock());
    if (request != nullptr) {
        gs_model_request_finish(request, k_async_loaded, tell);
    }
}

}  // namespace

// ---------------------------------------------------------------- the request

lock_word& gs_async_requests_lock() { return g_requests_lock; }

cgs_async_resource_mesh::cgs_async_resource_mesh(cgs_model_instance* model_, u32 request_flags)
    : cgs_async_resource(k_async_kind_model, request_flags), model(model_) {
    completion_list_init(&waiters, reinterpret_cast<std::uintptr_t>(model_));
}

cgs_async_resource_mesh::~cgs_async_resource_mesh() {
    if (cgs_gmd_buffer* b = file.exchange(nullptr, std::memory_order_acq_rel)) {
        csl_buffer::release(b);  // the last reference cancels a read still in flight
    }
    if (own != 0) {
        owner_lock_exclusive(gs_async_requests_lock());
        handle_unregister(own);
        own = 0;
        owner_unlock_exclusive(gs_async_requests_lock());
    }
    if (cgs_texture_group* group = textures) {
        textures = nullptr;
        owner_lock_exclusive(group->lock);
        if (group->owner == this) {
            group->owner = nullptr;  // the textures still loading end without us
        }
        owner_unlock_exclusive(group->lock);
        cgs_texture_group::release(group, 1, false);
    }
    if (folder != nullptr) {
        gs_allocator()->free(folder);
        folder = nullptr;
    }
    completion_list_clear(&waiters);
}

void gs_model_request_detach_locked(cgs_async_resource_mesh* request, s32 load_state) {
    cgs_model_instance* model = request->model;
    void* expected = request;
    std::atomic_ref<void*>(model->async_resource).compare_exchange_strong(expected, nullptr);
    model->load_state = load_state;
    if (request->own != 0) {
        handle_unregister(request->own);
        request->own = 0;
    }
    if (cgs_texture_group* group = request->textures) {
        owner_lock_exclusive(group->lock);
        if (group->owner == request) {
            group->owner = nullptr;  // no texture callback takes a new hold
        }
        owner_unlock_exclusive(group->lock);
    }
}

void gs_model_request_finish(cgs_async_resource_mesh* request, s32 outcome, bool tell) {
    // A walk in progress may be waiting for a file callback; none of those
    // waits for us, so the holds drain.
    while (request->holds.load(std::memory_order_acquire) != 0) {
        sleep(0);
    }
    if (tell) {
        completion_list_fire_all(&request->waiters, static_cast<u64>(static_cast<s64>(outcome)));
    }
    delete request;
}

bool gs_model_request_attach(cgs_model_instance* instance, handle completion) {
    owner_lock_exclusive(gs_async_requests_lock());
    auto* r =
        static_cast<cgs_async_resource*>(std::atomic_ref<void*>(instance->async_resource).load());
    const bool pending = r != nullptr && r->kind == k_async_kind_model;
    if (pending && completion != 0) {
        completion_list_add_handle(&static_cast<cgs_async_resource_mesh*>(r)->waiters, completion);
    }
    owner_unlock_exclusive(gs_async_requests_lock());
    return pending;
}

void gs_model_request_end(cgs_model_instance* instance) {
    owner_lock_exclusive(gs_async_requests_lock());
    auto* r =
        static_cast<cgs_async_resource*>(std::atomic_ref<void*>(instance->async_resource).load());
    cgs_async_resource_mesh* request = r != nullptr && r->kind == k_async_kind_model
                                           ? static_cast<cgs_async_resource_mesh*>(r)
                                           : nullptr;
    if (request != nullptr) {
        gs_model_request_detach_locked(request, instance->load_state);
    }
    owner_unlock_exclusive(gs_async_requests_lock());
    if (request != nullptr) {
        gs_model_request_finish(request, k_async_failed, false);  // waiters unlinked unheard
    }
}

// ---------------------------------------------------------------- the group

void* cgs_texture_group::operator new(std::size_t size) noexcept {
    return gs_allocator()->allocate(size, 16);
}

void cgs_texture_group::operator delete(void* pointer) noexcept {
    if (pointer != nullptr) {
        gs_allocator()->free(pointer);
    }
}

cgs_texture_group::cgs_texture_group(cgs_async_resource_mesh* owner_, u32 textures)
    : references(textures + 1),
      pending(textures),
      unstarted(textures),
      owner(owner_),
      events(gs_allocator()) {}

bool cgs_texture_group::take() {
    u32 seen = unstarted.load(std::memory_order_acquire);
    while (seen != 0 &&
           !unstarted.compare_exchange_weak(seen, seen - 1, std::memory_order_acq_rel)) {
    }
    return seen != 0;
}

cgs_texture_group::~cgs_texture_group() {
    for (u32 i = 0; i < events.count(); ++i) {
        completion_event_destroy_handle(events[i]);  // deferred when it is firing now
    }
}

void cgs_texture_group::begin_pass() {
    owner_lock_exclusive(lock);
    ++in_progress;
    owner_unlock_exclusive(lock);
}

void cgs_texture_group::end_pass(cgs_texture_group* group) {
    owner_lock_exclusive(group->lock);
    u32 n = 0;
    u32 signalled = 0;
    if (--group->in_progress == 0) {
        n = group->deferred;
        signalled = group->deferred_signalled;
        group->deferred = 0;
        group->deferred_signalled = 0;
    }
    owner_unlock_exclusive(group->lock);
    // The signalled part first: it may complete the model, whose request
    // drops the owner's reference, while the rest still holds the group.
    if (signalled != 0) {
        release(group, signalled, true);
    }
    if (n > signalled) {
        release(group, n - signalled, false);
    }
}

void cgs_texture_group::release(cgs_texture_group* group, u32 n, bool signal) {
    owner_lock_exclusive(group->lock);
    if (group->in_progress != 0) {
        group->deferred = static_cast<u16>(group->deferred + n);
        if (signal) {
            group->deferred_signalled = static_cast<u16>(group->deferred_signalled + n);
        }
        owner_unlock_exclusive(group->lock);
        return;
    }
    owner_unlock_exclusive(group->lock);
    if (signal && group->pending.fetch_sub(n, std::memory_order_acq_rel) == n) {
        complete(group);
    }
    if (group->references.fetch_sub(n, std::memory_order_acq_rel) == n) {
        delete group;
    }
}

// ---------------------------------------------------------------- the walk

bool gs_model_textures_prepare(cgs_async_resource_mesh* request) {
    auto* group = new cgs_texture_group(request, request->model->texture_count);
    if (group == nullptr) {
        return false;
    }
    request->textures = group;
    request->next_texture = 0;
    return true;
}

s32 gs_model_textures_begin(cgs_texture_group* group) {
    // The whole first walk is one pass, so the textures it finishes (all of
    // them, perhaps) end the request only after the walk has let go of it.
    group->begin_pass();
    u32 finished = 0;
    if (cgs_async_resource_mesh* request = hold(group)) {
        finished = run_walks(request);
        unhold(request);
    }
    finished += abandoned(group);
    if (finished != 0) {
        cgs_texture_group::release(group, finished, true);
    }
    cgs_texture_group::end_pass(group);
    return 0;
}

u32 gs_model_textures_start(cgs_async_resource_mesh* request) {
    cgs_model_instance* model = request->model;
    cgs_texture_group* group = request->textures;
    const u32 flags = model->flags & k_texture_request_bits;
    const char* folder = request->folder != nullptr ? request->folder : "";
    u32 finished = 0;
    // The caller's pass keeps a texture that completes at once from ending
    // the request under this walk.
    bool credit = true;
    while (credit && request->next_texture < model->texture_count) {
        owner_lock_exclusive(group->lock);
        const bool ended = group->owner != request;
        owner_unlock_exclusive(group->lock);
        if (ended || !group->take()) {
            break;  // the model has gone: its ender is waiting for this walk
        }
        const u32 i = request->next_texture++;
        const HashedName& key = model->texture_names[i];
        const u32 cached = gs_texture_lookup(key, flags & k_category_bits);
        if (cached != 0) {
            set_slot(model, i, cached);
            ++finished;
            continue;
        }
        char name[HashedName::k_name_bytes + 1] = {};
        std::memcpy(name, key.name, HashedName::k_name_bytes);
        char path[k_path_room];
        const int length = std::snprintf(path, sizeof path, "%s%s.dds", folder, name);
        if (length < 0 || static_cast<u32>(length) >= sizeof path || !file_exists(path)) {
            ++finished;  // no such file: the slot keeps what it has
            continue;
        }
        const handle event = completion_event_create(gs_model_texture_done, group);
        owner_lock_exclusive(group->lock);
        const bool kept = event != 0 && group->events.push_back(event) != k_grow_array_full;
        owner_unlock_exclusive(group->lock);
        if (!kept) {
            if (event != 0) {
                completion_event_destroy_handle(event);
            }
            ++finished;
            continue;
        }
        const u32 texture = gs_load_texture_by_name(path, flags, event);
        if (texture != 0) {
            set_slot(model, i, texture);
            // A load that failed before its handle reached the slot found
            // nothing to clear: clear it now (one of the two clears wins).
            if (gs_texture_load_failed(texture)) {
                gs_model_clear_texture(model, texture);
            }
            credit = false;  // one texture load per model at a time
        } else {
            ++finished;
        }
    }
    return finished;
}

void gs_model_texture_done(handle /*event*/, u64 status, u64 texture, void* user_data) {
    auto* group = static_cast<cgs_texture_group*>(user_data);
    group->begin_pass();
    u32 finished = 0;
    if (cgs_async_resource_mesh* request = hold(group)) {
        if (static_cast<s64>(status) != k_async_loaded) {
            gs_model_clear_texture(request->model, static_cast<u32>(texture));
        }
        finished = run_walks(request);
        unhold(request);
    }
    finished += abandoned(group);
    cgs_texture_group::release(group, finished + 1, true);
    cgs_texture_group::end_pass(group);
}

void gs_model_clear_texture(cgs_model_instance* model, u32 texture) {
    for (u32 i = 0; i < model->texture_count; ++i) {
        u32 expected = texture;
        if (std::atomic_ref<u32>(model->texture_handles[i])
                .compare_exchange_strong(expected, k_model_default_texture)) {
            gs_texture_handle_add_ref(k_model_default_texture);
            gs_texture_release_handle(texture);
            return;
        }
    }
}

}  // namespace vmk
