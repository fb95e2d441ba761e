#include "engine/ct/ct_gct_buffer.h"

#include "engine/ct/ct_gct.h"

namespace vmk {

cct_gct_buffer::cct_gct_buffer(u32 flags, isl_allocator* allocator, csl_buffer_callback callback,
                               void* user_data)
    : csl_buffer(flags, allocator), callback_(callback), user_data_(user_data) {}

cct_gct_buffer* cct_gct_buffer::create(const char* path, u32 flags, isl_allocator* allocator,
                                       csl_buffer_callback callback, void* user_data) {
    auto* buffer = new cct_gct_buffer(flags & ~k_buffer_detached, allocator, callback, user_data);
    if (buffer == nullptr) {
        return nullptr;
    }
    // The caller's callback is called by this buffer's hook, not by a listener.
    if (!buffer->enrol(nullptr, nullptr)) {
        delete buffer;
        return nullptr;
    }
    // A path too long to normalise leaves the name empty; the load refuses it.
    path_normalize_bounded(buffer->source_, sizeof buffer->source_, path);
    const bool async = (flags & k_buffer_async) != 0;
    if (async) {
        buffer->set_load_hook(&cct_gct_buffer::on_loaded);
    }
    csl_buffer* loaded = nullptr;
    if (failed(load_new(buffer, path, &loaded))) {
        return nullptr;
    }
    if (!async && failed(buffer->prepare())) {
        release(buffer);
        return nullptr;
    }
    return buffer;
}

s32 cct_gct_buffer::on_loaded(s32 status, csl_buffer* buffer) {
    auto* self = static_cast<cct_gct_buffer*>(buffer);
    if (status >= 0 && failed(self->prepare())) {
        status = -1;
    }
    if (status < 0) {
        // The callback sees the state the buffer ends in: failed, no data.
        self->free_data();
        self->set_result(status);
    }
    if (self->callback_ != nullptr) {
        self->callback_(status, self, self->user_data_);
    }
    return status;
}

s32 cct_gct_buffer::prepare() {
    const result r = ct_gct_prepare(data(), size(), source_);
    set_result(r);
    return r;
}

}  // namespace vmk
