// A file buffer of GCTD collision data (engine/ct/ct_gct.h) that prepares the
// image as soon as it is loaded, so that whoever hears of a ready buffer may
// register it (ct_register_gct_buffer) and query it at once.
//
// Loads follow the file buffer's flags (engine/file/buffer.h). Synchronous:
// create loads, prepares and answers a ready buffer, or null. Asynchronous
// (bit 16): create answers the buffer in state 0; when the load ends the
// buffer's own hook prepares the image on the thread that finished the read,
// sets the state (1, or 2 with the data freed when the read or the
// preparation failed) and then calls the caller's callback with 1 or -1. The
// callback may run before create returns and may release the caller's
// reference; a refused image logs one line naming the check and the file.
//
// The image must not be read before the buffer is ready. Release through
// csl_buffer::release; a GCT node registered over the image keeps its own
// reference to the buffer.
#pragma once

#include "engine/file/buffer.h"
#include "engine/file/path.h"

namespace vmk {

class cct_gct_buffer final : public csl_buffer {
public:
    // A new buffer (one reference, the caller's) loading `path`, or null when
    // the buffer cannot be had, the load fails or (synchronously) the image is
    // refused; a refused asynchronous start has called back with -1 first.
    static cct_gct_buffer* create(const char* path, u32 flags, isl_allocator* allocator,
                                  csl_buffer_callback callback, void* user_data);

    // The end of an asynchronous load: a non-negative status prepares the
    // image (a refusal turns the status into -1), then the caller's callback
    // runs with (status, buffer, user data). Answers the status.
    static s32 on_loaded(s32 status, csl_buffer* buffer);

    // Prepares the loaded image in place and sets the state from the answer
    // (ready for 0 or 1, failed for k_fail); answers as ct_gct_prepare does.
    s32 prepare();

private:
    cct_gct_buffer(u32 flags, isl_allocator* allocator, csl_buffer_callback callback,
                   void* user_data);

    csl_buffer_callback callback_ = nullptr;
    void* user_data_ = nullptr;
    // The path asked for, which names the file in a refusal even when the
    // buffer keeps no path after its data (flag bit 28).
    char source_[k_path_max] = {};
};

}  // namespace vmk
