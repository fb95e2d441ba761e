// The mesh loader: turns a model image already in memory into a model
// instance and loads the instance's DDS textures, in the background, while
// the caller polls once per frame.
//
// Two threads per loader: "vmk::mesh_loader::process" runs the request (find
// or create the instance, list its textures, drive two read slots that read
// texture files asynchronously) and "vmk::mesh_loader::worker" turns a file
// image a slot has read into a texture. One request at a time; the caller
// never blocks.
//
// Capacities: a model of at most 2,052 textures (the order table); a larger
// one is refused at listing and the request ends with -1. Paths are 259
// characters at most; a longer texture path counts as not found.
//
// Threads: create, load_model, load_textures, poll, cancel and destroy are
// the caller's (one thread). Shared words are atomics; file events only
// store their status word.
//
// Models are reached through `mesh_loader_models` (the registry's operations
// by default), so the loader runs over any model store.
#pragma once

#include <atomic>

#include "engine/core/handle.h"
#include "engine/core/hashed_name.h"
#include "engine/core/types.h"

namespace vmk {

class csl_buffer;
class isl_allocator;
struct cgs_model_instance;

inline constexpr u32 k_mesh_loader_max_textures = 2052;
inline constexpr u32 k_mesh_loader_running = 0x1000;
inline constexpr u32 k_mesh_loader_existed = 0x30000000u;
inline constexpr u32 k_mesh_loader_created = 0x20000000u;
inline constexpr u32 k_mesh_loader_textures_done = 0x10000000u;
// Texture numbers (handle - 1) the loader hands out for textures it cannot load.
inline constexpr s32 k_mesh_loader_default_texture = 3;
inline constexpr s32 k_mesh_loader_missing_texture = 12;

// The model operations of a loader; the registry's unless given.
struct mesh_loader_models {
    // The instance of `key` in `category` with a reference added, or null.
    cgs_model_instance* (*find)(const HashedName& key, u32 category) = nullptr;
    // A new instance from the image (one reference), or null.
    cgs_model_instance* (*create)(void* image, const char* folder, u32 flags) = nullptr;
    u32 (*add_reference)(cgs_model_instance* instance) = nullptr;
    // Releases a reference on the render side's next release pass.
    void (*release_deferred)(cgs_model_instance* instance) = nullptr;
};
// The registry's operations.
const mesh_loader_models& mesh_loader_registry_models();

class mesh_loader {
public:
    struct slot {
        mesh_loader* owner = nullptr;
        std::atomic<u32> state{0};  // 0 idle, 1 opening, 2 reading, 3 waiting, 4 worker, 5 closing
        u32 texture_flags = 0;
        handle file = 0;
        std::atomic<s32> texture{-1};
        csl_buffer* buffer = nullptr;
        std::atomic<u32> file_status{0x100};
        std::atomic<u32> worker_busy{0};
        std::atomic<s32> worker_code{0};
        char path[260] = {};
        char fallback_path[260] = {};
    };

    // A loader with both threads waiting, or null when memory, a semaphore
    // or either thread cannot be had. `allocator` (null: the graphics
    // system's) gives the file buffers; `models` null: the registry's.
    static mesh_loader* create(u32 setting);
    static mesh_loader* create_with_allocator(isl_allocator* allocator, u32 setting);
    static mesh_loader* create_with_models(isl_allocator* allocator, u32 setting,
                                           const mesh_loader_models& models);
    // Cancels, ends both threads and frees the loader.
    static void destroy(mesh_loader* loader);

    // 0, or k_fail while a request runs or when the image is not a model.
    result load_model(void* image, const char* folder, u32 flags, u32 value, u32 quality,
                      const char* fallback_folder);
    // Loads the textures of an instance made for a background load. 0, or
    // k_fail while a request runs.
    result load_textures(cgs_model_instance* instance, const char* folder, u32 flags, u32 quality,
                         const char* fallback_folder);
    // 0x1000 | flags while running; the model number (below 4096) or -1
    // once ended; -3/-5 before and after the process thread.
    s32 poll();
    void cancel();
    // 1 and the slot's path while it works, else 0 and an empty string.
    u32 slot_path(char* out, u32 index) const;

    // ---- what the threads and tests look at ----
    u32 setting = 0;
    std::atomic<u32> state{0};
    void* model = nullptr;
    u32 request_flags = 0;
    u32 value = 0;
    u32 quality = 0;
    s32 model_number = -1;
    u32 status_flags = 0;
    s32 result_number = -1;
    cgs_model_instance* instance = nullptr;
    u32 texture_count = 0;
    u32 texture_cursor = 0;
    u32 textures_done = 0;
    u32 slot_texture[2] = {};
    std::atomic<s32> status{-5};
    HashedName model_key;
    char folder[260] = {};
    char fallback_folder[260] = {};
    handle worker_thread = 0;
    handle worker_semaphore = 0;
    handle process_thread = 0;
    handle process_semaphore = 0;
    std::atomic<s32> process_status{-3};
    std::atomic<s32> process_control{-1};  // 0 run, 1 stop asked, 2 stopped, -1 end
    std::atomic<u32> process_idle{0};      // 1 while the thread waits for a request
    cgs_model_instance* result_instance = nullptr;
    std::atomic<slot*> worker_argument{nullptr};
    isl_allocator* allocator = nullptr;
    std::atomic<s32> worker_command{0};
    std::atomic<s32> worker_state{-1};
    std::atomic<s32> worker_result{1};
    slot slots[2];
    mesh_loader_models models;
    u16 load_order[k_mesh_loader_max_textures] = {};

    // One step of the request: -2 to be called again at once, -3/-4 still
    // working, else the request's result.
    s32 step();

private:
    void hand_over();
    void finish_texture(u32 index, s32 number);
    s32 step_slot(slot& s);
    s32 start_slot(slot& s, const char* path, u32 texture_flags, const char* fallback);
    void cancel_slot(slot& s);
    bool give_to_worker(slot& s);
    s32 list_textures();
    s32 load_step();
    u32* own_texture_table(bool* numbers) const;
};

}  // namespace vmk
