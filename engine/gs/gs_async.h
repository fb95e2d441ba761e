// Background loads of textures and models: the request objects that carry a
// load from the asynchronous file read to the finished resource.
//
// A texture loaded asynchronously by name gets a placeholder object at once
// (dimension kind 0, the placeholder's device record) and a
// `cgs_async_resource_tex` that reads the file; the read's callback makes the
// real device texture and deletes the request, whose destruction tells the
// waiting completions the result: 1 loaded, -1 failed or abandoned. Each
// completion fires once.
//
// Completions are completion events (engine/file/completion_event.h): the
// caller makes one with completion_event_create and keeps and destroys it; a
// request only fires it, with value a = the status (1 or -1 as a signed 64-bit
// value) and value b = the texture's handle.
//
// Lifetime and locks: a request is reached only through its texture object,
// under the texture table lock, or through its engine handle, looked up under
// that lock, so a read callback whose texture was released meanwhile finds
// nothing and gives up. Results are decided under the table lock; completions
// fire after it is left, so they may take any lock.
#pragma once

#include <atomic>
#include <cstddef>

#include "engine/core/handle.h"
#include "engine/core/types.h"
#include "engine/file/completion_event.h"

namespace vmk {

class csl_buffer;
struct cgs_texture;

inline constexpr u32 k_async_kind_texture = 1;
inline constexpr u32 k_async_kind_model = 2;
// The request flags a request keeps: bits 26-27, its read class.
inline constexpr u32 k_async_class_mask = 0x0C000000u;
// Read flags of a request's file load (SLLZ decoding, asynchronous), with the
// read priority (bits 17-19) = 2 + the read class.
inline constexpr u32 k_async_read_flags = 0x80010000u;
inline constexpr s32 k_async_loaded = 1;
inline constexpr s32 k_async_failed = -1;

constexpr u32 gs_async_read_flags(u32 request_flags) {
    return k_async_read_flags | (2u + ((request_flags & k_async_class_mask) >> 26)) << 17;
}

class cgs_async_resource {
public:
    // Requests live in the graphics system's allocator.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* pointer) noexcept;

    cgs_async_resource(u32 kind, u32 request_flags)
        : kind(kind), flags(request_flags & k_async_class_mask) {}
    cgs_async_resource(const cgs_async_resource&) = delete;
    cgs_async_resource& operator=(const cgs_async_resource&) = delete;
    virtual ~cgs_async_resource() = default;

    u32 kind;
    u32 flags;
};

class cgs_async_resource_tex final : public cgs_async_resource {
public:
    // `texture` is the placeholder object the request completes; its handle
    // is the waiters' value b.
    cgs_async_resource_tex(cgs_texture* texture, u32 request_flags);
    // Cancels and releases the read, decides the result when no one has
    // (under the table lock), fires the waiters with it and unlinks them.
    ~cgs_async_resource_tex() override;

    // Under the texture table lock: detaches the request from its texture and
    // decides the result. A texture still showing the placeholder failed: it
    // leaves its name cache (a later load tries again) and keeps the null
    // key. Otherwise 1 while the texture has references, -1 once it has none.
    void settle_locked();

    std::atomic<csl_buffer*> file{nullptr};
    cgs_texture* texture;
    completion_list waiters;
    u32 spare = 0;
    handle own = 0;  // names the request to its read callback
    s32 outcome = k_async_failed;
};

// Makes the request for a placeholder texture whose key was just entered,
// attaches `completion` (0 = none), makes it the texture's pending request
// and registers it. Null when memory or a handle cannot be had (nothing is
// left behind). The caller holds the table lock exclusively.
cgs_async_resource_tex* gs_texture_request_make(cgs_texture* texture, const char* path,
                                                u32 request_flags, handle completion);
// Starts the read of a request made above, outside the table lock (the
// caller holds a reference to the texture). When the read cannot start, the
// request ends at once with -1.
void gs_texture_request_start(cgs_async_resource_tex* request, const char* path);
// The read callback: makes the device texture from the file image and ends
// the request. -1 when the read failed or was cancelled, the image was
// refused, or the texture was released meanwhile (its destruction ends the
// request); otherwise the read's status.
s32 gs_texture_request_done(s32 status, csl_buffer* buffer, void* request_handle);

// The request a texture's destruction takes over: detached under the table
// lock (settled for a texture without references), deleted after it is left.
void gs_async_request_delete(cgs_async_resource* request);

}  // namespace vmk
