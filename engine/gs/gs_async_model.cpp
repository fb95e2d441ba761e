// The background model load: starting the read, building the instance when
// it arrives, and the registry's hooks.
#include <cstring>

#include "engine/core/allocator.h"
#include "engine/file/buffer.h"
#include "engine/gs/gs_async.h"
#include "engine/gs/gs_gmd.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_system.h"

namespace vmk {

namespace {

constexpr u32 k_folder_room = 260;
// What the build of a background load is asked: no texture binding of its
// own (the request loads them), no file tests.
constexpr u32 k_build_removes = k_model_test_texture_files;
constexpr u32 k_build_adds = k_model_no_textures;

cgs_async_resource_mesh* request_of(handle h) {
    auto* r = static_cast<cgs_async_resource*>(handle_get(h, gs_async_handle_type()));
    return r != nullptr && r->kind == k_async_kind_model ? static_cast<cgs_async_resource_mesh*>(r)
                                                         : nullptr;
}

// The read's owner argument carries the request's handle, never its
// address: the read may end after the request has gone.
cgs_async_resource_mesh* handle_as_owner(handle h) {
    return reinterpret_cast<cgs_async_resource_mesh*>(static_cast<std::uintptr_t>(h));
}

u64 read_done(s32 status, cgs_gmd_buffer* buffer, cgs_async_resource_mesh* owner) {
    const handle h = static_cast<handle>(reinterpret_cast<std::uintptr_t>(owner));
    return static_cast<u64>(static_cast<s64>(gs_model_request_done(status, buffer, h)));
}

// The texture folder: the one given, else the model path's folder (up to
// and including its last separator). Null when memory cannot be had.
char* folder_copy(const char* path, const char* folder) {
    char* out = static_cast<char*>(gs_context()->gs_allocator->allocate(k_folder_room, 1));
    if (out == nullptr) {
        return nullptr;
    }
    out[0] = '\0';
    if (folder != nullptr) {
        std::strncpy(out, folder, k_folder_room - 1);
        out[k_folder_room - 1] = '\0';
        return out;
    }
    u32 end = 0;
    for (u32 i = 0; path[i] != '\0' && i < k_folder_room - 1; ++i) {
        if (path[i] == '/' || path[i] == '\\' || path[i] == ':') {
            end = i + 1;
        }
    }
    std::memcpy(out, path, end);
    out[end] = '\0';
    return out;
}

}  // namespace

result gs_model_request_start(cgs_model_instance* instance, const char* path, const char* folder,
                              u32 flags, handle completion) {
    if (instance == nullptr || path == nullptr) {
        return k_fail;
    }
    auto* request = new cgs_async_resource_mesh(instance, flags);
    if (request == nullptr) {
        return k_fail;
    }
    request->folder = folder_copy(path, folder);
    const u32 type = gs_async_handle_type();
    request->own = type != 0 ? handle_register(request, type) : 0;
    if (request->folder == nullptr || request->own == 0) {
        delete request;
        return k_fail;
    }
    const handle own = request->own;
    if (completion != 0) {
        completion_list_add_handle(&request->waiters, completion);
    }
    owner_lock_exclusive(gs_async_requests_lock());
    std::atomic_ref<void*>(instance->async_resource).store(request);
    owner_unlock_exclusive(gs_async_requests_lock());

    cgs_gmd_buffer* file = nullptr;
    const result started = gs_gmd_load(&file, path, gs_async_read_flags(request->flags),
                                       gs_context()->gs_allocator, read_done, handle_as_owner(own));
    owner_lock_exclusive(gs_async_requests_lock());
    cgs_async_resource_mesh* live = request_of(own);
    bool tell = false;
    if (live != nullptr && failed(started)) {
        tell = instance->references.load(std::memory_order_acquire) != 0;
        gs_model_request_detach_locked(live, 2);
    } else if (live != nullptr) {
        live->file.store(file, std::memory_order_release);
        file = nullptr;
    }
    owner_unlock_exclusive(gs_async_requests_lock());
    if (live != nullptr && failed(started)) {
        gs_model_request_finish(live, k_async_failed, tell);
    }
    if (file != nullptr) {
        csl_buffer::release(file);  // the request ended before it could keep the read
    }
    return failed(started) ? k_fail : k_ok;
}

s32 gs_model_request_done(s32 status, cgs_gmd_buffer* buffer, handle h) {
    // The request and then its instance's lock. The instance's lock is only
    // tried: a teardown holds it while it ends the request, and the load's
    // starter may hold the registry's lock while it waits for this callback.
    cgs_async_resource_mesh* request = nullptr;
    cgs_model_instance* model = nullptr;
    for (;;) {
        owner_lock_exclusive(gs_async_requests_lock());
        request = request_of(h);
        model = request != nullptr ? request->model : nullptr;
        if (model == nullptr || model->references.load(std::memory_order_acquire) == 0 ||
            (buffer->flags() & k_buffer_detached) != 0) {
            // Ended, released or cancelled meanwhile: the teardown ends the request.
            owner_unlock_exclusive(gs_async_requests_lock());
            buffer->free_data();
            return k_async_failed;
        }
        if (owner_try_lock_exclusive(model->lock)) {
            request->holds.fetch_add(1, std::memory_order_acq_rel);
            owner_unlock_exclusive(gs_async_requests_lock());
            break;
        }
        owner_unlock_exclusive(gs_async_requests_lock());
        sleep(0);
    }
    s32 outcome = k_async_failed;
    bool textures = false;
    if (status >= 0) {
        const u32 flags = (model->flags & ~k_build_removes) | k_build_adds;
        const result built = cgs_model_instance::build_from_buffer(model, buffer, flags);
        if (!failed(built)) {
            const bool wants = (model->flags & (k_model_skeleton_only | k_model_no_textures)) == 0;
            if (!wants || model->texture_count == 0) {
                outcome = k_async_loaded;
            } else if (gs_model_textures_prepare(request)) {
                textures = true;  // the textures end the request
            }
        }
    }
    buffer->free_data();
    owner_lock_exclusive(gs_async_requests_lock());
    bool tell = false;
    const bool live = request_of(h) == request;
    if (live && !textures) {
        tell = model->references.load(std::memory_order_acquire) != 0;
        gs_model_request_detach_locked(request, outcome == k_async_loaded ? 0 : 2);
    }
    cgs_texture_group* group = request->textures;
    if (!live && textures) {
        // Ended during the build: no walk starts; the ender's deletion
        // drops the owner's reference after these.
        owner_lock_exclusive(group->lock);
        group->owner = nullptr;
        owner_unlock_exclusive(group->lock);
        cgs_texture_group::release(group, group->unstarted.exchange(0), false);
        textures = false;
    }
    owner_unlock_exclusive(gs_async_requests_lock());
    owner_unlock_exclusive(model->lock);
    request->holds.fetch_sub(1, std::memory_order_acq_rel);
    if (textures) {
        // Outside every lock: a texture read may wait for a callback.
        gs_model_textures_begin(group);
        return status;
    }
    if (live) {
        gs_model_request_finish(request, outcome, tell);
    }
    return outcome == k_async_failed ? k_async_failed : status;
}

void gs_model_async_install() {
    gs_model_settings& s = gs_model_config();
    s.request_start = gs_model_request_start;
    s.request_attach = gs_model_request_attach;
    s.request_end = gs_model_request_end;
}

}  // namespace vmk
