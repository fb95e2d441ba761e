#include "engine/gs/gs_async.h"

#include "engine/core/allocator.h"
#include "engine/core/lock.h"
#include "engine/file/buffer.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_texture.h"

namespace vmk {

namespace {

handle handle_of(void* user_data) {
    return static_cast<handle>(reinterpret_cast<std::uintptr_t>(user_data));
}

void texture_read_done(s32 status, csl_buffer* buffer, void* user_data) {
    gs_texture_request_done(status, buffer, user_data);
}

}  // namespace

u32 gs_async_handle_type() {
    static const u32 type = handle_type_register("AsyncResource");
    return type;
}

void* cgs_async_resource::operator new(std::size_t size) noexcept {
    // 16-byte alignment: requests are registered as engine handles.
    return gs_context()->gs_allocator->allocate(size, 16);
}

void cgs_async_resource::operator delete(void* pointer) noexcept {
    if (pointer != nullptr) {
        gs_context()->gs_allocator->free(pointer);
    }
}

cgs_async_resource_tex::cgs_async_resource_tex(cgs_texture* texture_, u32 request_flags)
    : cgs_async_resource(k_async_kind_texture, request_flags), texture(texture_) {
    completion_list_init(&waiters, texture_->handle);
}

void cgs_async_resource_tex::settle_locked() {
    if (own != 0) {
        handle_unregister(own);  // a read callback from here on finds nothing
        own = 0;
    }
    cgs_texture* t = texture;
    if (t == nullptr) {
        return;
    }
    texture = nullptr;
    if (t->attached == this) {
        t->attached = nullptr;
    }
    if (t->kind() == 0) {
        // Never loaded: a later load of the path tries again.
        gs_texture_forget_key_locked(t);
        outcome = k_async_failed;
    } else {
        outcome = t->refs.load(std::memory_order_acquire) != 0 ? k_async_loaded : k_async_failed;
    }
}

cgs_async_resource_tex::~cgs_async_resource_tex() {
    if (csl_buffer* b = file.exchange(nullptr, std::memory_order_acq_rel)) {
        csl_buffer::release(b);  // the last reference cancels a read still in flight
    }
    if (texture != nullptr || own != 0) {
        lock_word& lock = gs_texture_table_lock();
        owner_lock_exclusive(lock);
        settle_locked();
        owner_unlock_exclusive(lock);
    }
    completion_list_fire_all(&waiters, static_cast<u64>(static_cast<s64>(outcome)));
    completion_list_clear(&waiters);
}

cgs_async_resource_tex* gs_texture_request_make(cgs_texture* texture, const char* /*path*/,
                                                u32 request_flags, handle completion) {
    auto* request = new cgs_async_resource_tex(texture, request_flags);
    if (request == nullptr) {
        return nullptr;
    }
    const u32 type = gs_async_handle_type();
    request->own = type != 0 ? handle_register(request, type) : 0;
    if (request->own == 0) {
        request->texture = nullptr;  // never attached: nothing to decide or tell
        delete request;
        return nullptr;
    }
    if (completion != 0) {
        completion_list_add_handle(&request->waiters, completion);
    }
    texture->attached = request;
    return request;
}

void gs_texture_request_start(cgs_async_resource_tex* request, const char* path) {
    const handle own = request->own;
    csl_buffer* file = nullptr;
    // The callback may run before this returns (a refused read calls back at
    // once) and may end the request on another thread: the request is touched
    // again only when its handle still names it, under the table lock.
    const result started = csl_buffer_load(
        &file, path, gs_async_read_flags(request->flags), gs_context()->gs_allocator,
        texture_read_done, reinterpret_cast<void*>(static_cast<std::uintptr_t>(own)));
    lock_word& lock = gs_texture_table_lock();
    owner_lock_exclusive(lock);
    auto* live = static_cast<cgs_async_resource_tex*>(handle_get(own, gs_async_handle_type()));
    if (live != nullptr && failed(started)) {
        live->settle_locked();
    } else if (live != nullptr) {
        live->file.store(file, std::memory_order_release);
        file = nullptr;
    }
    owner_unlock_exclusive(lock);
    if (live != nullptr && failed(started)) {
        delete live;
    }
    if (file != nullptr) {
        csl_buffer::release(file);  // the request ended before it could keep the read
    }
}

s32 gs_texture_request_done(s32 status, csl_buffer* buffer, void* request_handle) {
    if ((buffer->flags() & k_buffer_detached) != 0) {
        buffer->free_data();  // cancelled: the request's end has been decided elsewhere
        return k_async_failed;
    }
    if (status < 0) {
        buffer->free_data();
    }
    lock_word& lock = gs_texture_table_lock();
    owner_lock_exclusive(lock);
    auto* request = static_cast<cgs_async_resource_tex*>(
        handle_get(handle_of(request_handle), gs_async_handle_type()));
    cgs_texture* t = request != nullptr ? request->texture : nullptr;
    if (t == nullptr || t->refs.load(std::memory_order_acquire) == 0) {
        // Released meanwhile: the texture's destruction ends the request.
        owner_unlock_exclusive(lock);
        buffer->free_data();
        return k_async_failed;
    }
    const result made = status >= 0 ? t->create_from_dds(buffer->data(), buffer->size()) : k_fail;
    request->settle_locked();
    owner_unlock_exclusive(lock);
    buffer->free_data();
    delete request;  // tells the waiters
    return failed(made) ? k_async_failed : status;
}

void gs_async_request_delete(cgs_async_resource* request) { delete request; }

}  // namespace vmk
