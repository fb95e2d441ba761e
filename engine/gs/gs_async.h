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

#include "engine/core/grow_array.h"
#include "engine/core/handle.h"
#include "engine/core/lock.h"
#include "engine/core/types.h"
#include "engine/file/completion_event.h"

namespace vmk {

class csl_buffer;
class cgs_gmd_buffer;
class cgs_texture_group;
struct cgs_model_instance;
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

// ---------------------------------------------------------------- models
//
// A model loaded in the background is registered at once (load state 1) and
// carries a `cgs_async_resource_mesh` in its async resource pointer. When
// its file has been read and built, the model's textures load one after the
// other through a `cgs_texture_group`: cached textures are taken at once,
// missing files are skipped, and only one texture load per model is in
// flight. The model's completions fire once with (1 or -1, the instance);
// a texture that fails to load leaves the default texture (handle 4) in its
// slot and the model still completes with 1.
//
// Locks, in this order: the registry's model lock, the instance's own lock,
// the requests lock (gs_async_requests_lock), the group lock, the texture
// table lock. The model read's callback takes only the requests lock and
// tries the instance's lock, so a registry that holds its lock while it
// starts a load, or an instance's teardown that ends the request, never
// waits for it. No file read starts under a lock of ours. A request ends
// once: whoever ends it (the last texture, a failed read or build, the
// model's teardown) detaches it under the requests lock and from its group,
// waits until no callback or walk holds it any more, then tells the waiters
// and deletes it. Texture callbacks reach the request through the group's
// owner pointer, under the group lock, and hold it while they work. Only one
// walk runs at a time; a walk asked for meanwhile is run by the walker.
// Texture slots of the instance change by atomic exchange.

class cgs_async_resource_mesh final : public cgs_async_resource {
public:
    cgs_async_resource_mesh(cgs_model_instance* model, u32 request_flags);
    // Cancels a read in flight, detaches the texture group (which then ends
    // by itself), frees the folder copy and unlinks the waiters without a
    // result. Runs after the request was detached.
    ~cgs_async_resource_mesh() override;

    u32 state = 0;
    lock_word texture_lock{0};  // guards the texture walk
    std::atomic<cgs_gmd_buffer*> file{nullptr};
    cgs_model_instance* model;
    completion_list waiters;
    char* folder = nullptr;  // texture folder, ends with its separator or is empty
    cgs_texture_group* textures = nullptr;
    u32 next_texture = 0;
    handle own = 0;
    std::atomic<u32> holds{0};  // texture callbacks and walks working on the request
    std::atomic<u32> walks{0};  // walks asked for; the first asker runs them all
};

// The textures a model request loads. One reference per texture and one for
// the owner request; pending counts the textures still to finish. While a
// start pass is in progress, releases wait in the deferred count.
class cgs_texture_group {
public:
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* pointer) noexcept;

    cgs_texture_group(cgs_async_resource_mesh* owner, u32 textures);
    ~cgs_texture_group();  // destroys the completion events it made

    // Releases `n` finished textures (or the owner's reference, unsignalled):
    // deferred while a start pass runs; otherwise the pending count drops and
    // at 0 the model completes; the group goes with its last reference.
    static void release(cgs_texture_group* group, u32 n, bool signal);
    // Takes one unstarted texture; false when none is left.
    bool take();
    // The start-pass bracket around a texture load that may complete at once.
    void begin_pass();
    // Ends the bracket; the releases deferred meanwhile, when it was the last.
    static void end_pass(cgs_texture_group* group);

    std::atomic<u32> references;
    std::atomic<u32> pending;
    std::atomic<u32> unstarted;  // textures no walk has taken yet
    lock_word lock{0};
    u16 in_progress = 0;
    u16 deferred = 0;
    u16 deferred_signalled = 0;
    cgs_async_resource_mesh* owner;  // the model request, null once it has ended
    grow_array<handle> events;
};

// Requests' engine handle type.
u32 gs_async_handle_type();
// Guards which requests are live and their instances' pending request.
lock_word& gs_async_requests_lock();

// Makes the texture group of a request whose model has just been built
// (count = textures + 1, pending = textures). False when it cannot be had.
bool gs_model_textures_prepare(cgs_async_resource_mesh* request);
// Starts the walk of a prepared request, outside the model and instance
// locks; the group ends the request when every texture has finished (it may
// have ended before this returns). 0.
s32 gs_model_textures_begin(cgs_texture_group* group);
// One walk: from the next texture, takes cached textures into their slots,
// skips missing files and starts at most one texture load. The count of
// textures that finished at once. The caller holds the request.
u32 gs_model_textures_start(cgs_async_resource_mesh* request);
// One model texture ended: status 1, or anything else (its slot gets the
// default texture); then the walk goes on.
void gs_model_texture_done(handle event, u64 status, u64 texture, void* group);
// The first texture slot of `model` holding `texture` gets the default
// texture (a reference added to it; the old handle released).
void gs_model_clear_texture(cgs_model_instance* model, u32 texture);
// Ends a request under the requests lock: the instance's pending request is
// cleared, its load state set, the request unregistered and taken from its
// group. The caller then calls gs_model_request_finish after leaving the lock.
void gs_model_request_detach_locked(cgs_async_resource_mesh* request, s32 load_state);
// Waits until nothing holds the detached request, tells the waiters
// `outcome` (none when `tell` is false) and deletes it.
void gs_model_request_finish(cgs_async_resource_mesh* request, s32 outcome, bool tell);

// The model load calls of the registry (gs_model_config): start a
// background load of `path` into a registered instance (negative when the
// read cannot start; the request is then gone), attach a completion to a
// pending load (false once finished), end the request of a torn-down
// instance. gs_model_async_install sets them.
result gs_model_request_start(cgs_model_instance* instance, const char* path, const char* folder,
                              u32 flags, handle completion);
bool gs_model_request_attach(cgs_model_instance* instance, handle completion);
void gs_model_request_end(cgs_model_instance* instance);
// The model read callback: builds the instance and starts its textures.
s32 gs_model_request_done(s32 status, cgs_gmd_buffer* buffer, handle request);
void gs_model_async_install();

// The request a texture's destruction takes over: detached under the table
// lock (settled for a texture without references), deleted after it is left.
void gs_async_request_delete(cgs_async_resource* request);

}  // namespace vmk
