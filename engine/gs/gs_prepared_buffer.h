// The start and the ends of a load into a file buffer whose block is prepared
// in place once read (model and motion files): `check` prepares the block and
// answers whether it may be used.
#pragma once

#include "engine/core/types.h"
#include "engine/file/buffer.h"
#include "engine/file/path.h"

namespace vmk {

// Starts the read of `path` into `buffer`, which the caller made: the buffer
// enrols (freed when it cannot), keeps the path for refusal lines and, for a
// background read, takes `on_loaded` as its load hook. The slot holds the
// buffer before the read starts, since a background completion may run
// before this returns. A foreground read ends through `finish`. On failure
// the slot is null and the buffer released.
template <class Buffer>
result gs_prepared_buffer_start(Buffer* buffer, Buffer** slot, const char* path, bool async,
                                s32 (*on_loaded)(s32, csl_buffer*), result (*finish)(Buffer*)) {
    if (!buffer->enrol(nullptr, nullptr)) {
        delete buffer;
        return k_fail;
    }
    path_normalize_bounded(buffer->source_, sizeof buffer->source_, path);
    if (async) {
        buffer->set_load_hook(on_loaded);
    }
    *slot = buffer;
    csl_buffer* loaded = nullptr;
    if (failed(Buffer::load_new(buffer, path, &loaded))) {
        *slot = nullptr;
        return k_fail;
    }
    if (!async && failed(finish(buffer))) {
        *slot = nullptr;
        csl_buffer::release(buffer);
        return k_fail;
    }
    return k_ok;
}

// A foreground load: the check's result becomes the buffer's.
template <class Buffer>
result gs_prepared_buffer_finish(Buffer* buffer, result (*check)(Buffer*)) {
    const result r = check(buffer);
    buffer->set_result(r);
    return r;
}

// A background load: a status of 0 or more whose block fails the check
// becomes -1; a failed buffer frees its bytes; then the buffer's callback
// sees the state the buffer ends in.
template <class Buffer>
s32 gs_prepared_buffer_loaded(s32 status, Buffer* buffer, result (*check)(Buffer*)) {
    if (status >= 0 && failed(check(buffer))) {
        status = -1;
    }
    if (status < 0) {
        buffer->free_data();
    }
    buffer->set_result(status);
    if (buffer->callback() != nullptr) {
        buffer->callback()(status, buffer, buffer->owner());
    }
    return status;
}

}  // namespace vmk
