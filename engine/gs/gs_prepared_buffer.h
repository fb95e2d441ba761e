// The ends of a load into a file buffer whose block is prepared in place once
// read (model and motion files): `check` prepares the block and answers
// whether it may be used.
#pragma once

#include "engine/core/types.h"
#include "engine/file/buffer.h"

namespace vmk {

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
