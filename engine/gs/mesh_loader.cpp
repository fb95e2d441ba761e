#include "engine/gs/mesh_loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/core/allocator.h"
#include "engine/core/lock.h"
#include "engine/core/sync.h"
#include "engine/core/thread.h"
#include "engine/file/buffer.h"
#include "engine/file/file_request.h"
#include "engine/file/refusal.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_texture.h"

namespace vmk {

namespace {

constexpr u32 k_path_room = 260;
constexpr u32 k_stack_bytes = 0x40000;
constexpr u32 k_startup_step_ms = 40;
constexpr s32 k_again = -2;
constexpr s32 k_slot_opening = 0x4000;
constexpr s32 k_slot_reading = 0x4001;
constexpr u32 k_create_flags = 0x102808;  // one user block, 0x800, 0x2000, no textures
constexpr u32 k_status_open = 0x10800;
constexpr u32 k_status_open_refused = 0x10180;
constexpr u32 k_status_read = 0x40800;
constexpr u32 k_status_close = 0x30800;
constexpr u32 k_status_close_refused = 0x30180;
constexpr u32 k_status_closed = 0x30100;
constexpr s32 k_worker_create = 2;
constexpr s32 k_worker_end = -1;
constexpr u64 k_key_exists = ~u64{0};
constexpr u64 k_key_missing = ~u64{0} - 1;
constexpr const char* k_what = "mesh_loader: model";

bool ended(u32 status) { return (status >> 8 & 0xFF) == 1; }
bool ok(u32 status) { return (status & 0xFF) == 0; }
u32 operation(u32 status) { return status >> 16 & 0xFF; }

isl_allocator* gs_allocator() { return gs_context()->gs_allocator; }

void copy_text(char* out, const char* in) {
    out[0] = '\0';
    if (in != nullptr) {
        std::snprintf(out, k_path_room, "%s", in);
    }
}

// "%s%s.dds" from a folder and a texture name (terminated first when it
// fills all 30 bytes); false when it does not fit.
bool texture_path(char* out, const char* folder, const HashedName& name) {
    char text[HashedName::k_name_bytes + 1] = {};
    std::memcpy(text, name.name, HashedName::k_name_bytes);
    char full[k_path_room + sizeof text + 8];
    const int n = std::snprintf(full, sizeof full, "%s%s.dds", folder, text);
    if (n <= 0 || static_cast<u32>(n) >= k_path_room) {
        return false;
    }
    std::memcpy(out, full, static_cast<u32>(n) + 1);
    return true;
}

void on_file_event(handle /*file*/, u32 status, void* user_data) {
    static_cast<mesh_loader::slot*>(user_data)->file_status.store(status);
}

void on_worker_done(mesh_loader::slot* s, s32 result) {
    s->worker_code.store(result);
    s->worker_busy.store(0);
}

s32 model_number_of(const cgs_model_instance* instance) {
    return instance != nullptr ? static_cast<s32>(instance->handle & 0xFFFF) - 1 : -1;
}

u32 process_main(void* argument) {
    auto* l = static_cast<mesh_loader*>(argument);
    l->process_control.store(0);
    for (;;) {
        l->process_idle.store(1);
        semaphore_wait(l->process_semaphore);
        l->process_idle.store(0);
        const s32 control = l->process_control.load();
        if (control == -1) {
            break;
        }
        for (;;) {
            if (l->process_control.load() != 0) {
                s32 asked = 1;
                l->process_control.compare_exchange_strong(asked, 2);  // stopped for cancel
                break;
            }
            s32 r;
            do {
                r = l->step();
            } while (r == k_again);
            if (r == -3 || r == -4) {
                l->process_status.store(static_cast<s32>(k_mesh_loader_running | l->status_flags));
                sleep(0);
                continue;
            }
            l->process_status.store(r);
            break;  // ended: wait for the next request
        }
    }
    l->process_status.store(-5);
    return 0;
}

u32 worker_main(void* argument) {
    auto* l = static_cast<mesh_loader*>(argument);
    l->worker_state.store(0);
    for (;;) {
        semaphore_wait(l->worker_semaphore);
        const s32 command = l->worker_command.load();
        if (command == k_worker_end) {
            break;
        }
        mesh_loader::slot* s = l->worker_argument.load();
        s32 result = 1;
        if (command == k_worker_create && s != nullptr) {
            // The texture is named by the file name part of its path.
            const char* name = s->path;
            for (const char* p = s->path; *p != '\0'; ++p) {
                if (*p == '/' || *p == '\\' || *p == ':') {
                    name = p + 1;
                }
            }
            s32 number = -1;
            if (s->buffer != nullptr && s->buffer->data() != nullptr) {
                number = gs_load_texture_image(s->buffer->data(), s->buffer->size(), name, 0,
                                               s->texture_flags);
            }
            s->texture.store(number);
            csl_buffer::release(s->buffer);
            s->buffer = nullptr;
            result = number == -1 ? k_fail : 0;
        }
        l->worker_command.store(0);
        l->worker_result.store(result);
        // Idle before the slot hears of it, so its next job finds the worker free.
        l->worker_state.store(0);
        if (s != nullptr) {
            on_worker_done(s, result);
        }
    }
    l->worker_state.store(-2);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- life

mesh_loader* mesh_loader::create_with_models(isl_allocator* allocator, u32 setting,
                                             const mesh_loader_models& models) {
    if (gs_context() == nullptr) {
        return nullptr;
    }
    void* at = gs_allocator()->allocate(sizeof(mesh_loader), 128);
    if (at == nullptr) {
        return nullptr;
    }
    std::memset(at, 0, sizeof(mesh_loader));
    auto* l = new (at) mesh_loader;
    l->allocator = allocator != nullptr ? allocator : gs_allocator();
    l->models = models;
    l->setting = setting;
    for (slot& s : l->slots) {
        s.owner = l;
    }
    semaphore_create(&l->worker_semaphore, 0);
    semaphore_create(&l->process_semaphore, 0);
    if (l->worker_semaphore != 0 && l->process_semaphore != 0) {
        thread(&l->worker_thread, worker_main, l, "vmk::mesh_loader::worker",
               k_thread_any_processor, 0, k_stack_bytes);
        thread(&l->process_thread, process_main, l, "vmk::mesh_loader::process",
               k_thread_any_processor, 0, k_stack_bytes);
    }
    // A request needs both threads: without either the loader is not made.
    if (l->worker_thread == 0 || l->process_thread == 0) {
        destroy(l);
        return nullptr;
    }
    while (l->worker_state.load() != 0) {
        sleep(k_startup_step_ms);
    }
    while (l->process_control.load() != 0) {
        sleep(k_startup_step_ms);
    }
    return l;
}

void mesh_loader::destroy(mesh_loader* l) {
    if (l == nullptr) {
        return;
    }
    l->cancel();
    if (l->process_thread != 0) {
        l->process_control.store(-1);
        semaphore_release(l->process_semaphore);
        thread_join(l->process_thread);
    }
    if (l->worker_thread != 0) {
        while (l->worker_state.load() == 1) {
            sleep(0);
        }
        l->worker_argument.store(nullptr);
        l->worker_command.store(k_worker_end);
        semaphore_release(l->worker_semaphore);
        thread_join(l->worker_thread);
    }
    if (l->process_semaphore != 0) {
        semaphore_destroy(l->process_semaphore);
    }
    if (l->worker_semaphore != 0) {
        semaphore_destroy(l->worker_semaphore);
    }
    l->~mesh_loader();
    gs_allocator()->free(l);
}

// ---------------------------------------------------------------- requests

result mesh_loader::load_model(void* image, const char* folder_, u32 flags, u32 value_,
                               u32 quality_, const char* fallback) {
    if (state.load() != 0) {
        return k_fail;
    }
    if (image == nullptr || quality_ > 15) {
        return k_fail;
    }
    if (std::memcmp(image, "GSGM", 4) != 0) {
        report_refusal(k_what, {"magic is not GSGM", 0}, 4, nullptr, image);
        return k_fail;
    }
    if (result_instance != nullptr) {
        models.release_deferred(result_instance);
        result_instance = nullptr;
    }
    std::memcpy(&model_key, static_cast<const u8*>(image) + 16, sizeof model_key);
    model = image;
    copy_text(folder, folder_);
    copy_text(fallback_folder, fallback);
    quality = quality_;
    request_flags = quality_ == 0 ? flags : (flags & 0x0FFFFFFFu) | quality_ << 28;
    value = value_;
    result_number = -1;
    model_number = -1;
    status_flags = 0;
    instance = nullptr;
    status.store(k_mesh_loader_running);
    process_status.store(k_mesh_loader_running);
    state.store(1);
    semaphore_release(process_semaphore);
    return k_ok;
}

result mesh_loader::load_textures(cgs_model_instance* target, const char* folder_, u32 flags,
                                  u32 quality_, const char* fallback) {
    if (state.load() != 0 || target == nullptr || quality_ > 15) {
        return k_fail;
    }
    if (result_instance != nullptr) {
        models.release_deferred(result_instance);
        result_instance = nullptr;
    }
    model_key = target->name;
    model = nullptr;
    copy_text(folder, folder_);
    copy_text(fallback_folder, fallback);
    quality = quality_;
    request_flags = flags;
    value = 0xFFFFFFFFu;
    result_number = model_number = model_number_of(target);
    status_flags = k_mesh_loader_created;
    models.add_reference(target);
    models.add_reference(target);  // one for the request, one for the result
    instance = target;
    result_instance = nullptr;
    status.store(static_cast<s32>(k_mesh_loader_created | k_mesh_loader_running));
    process_status.store(static_cast<s32>(k_mesh_loader_created | k_mesh_loader_running));
    state.store(3);
    semaphore_release(process_semaphore);
    return k_ok;
}

s32 mesh_loader::poll() {
    const s32 s = process_status.load();
    status.store(s);
    if ((s & 0xFFFF) != static_cast<s32>(k_mesh_loader_running) && result_instance != nullptr) {
        models.release_deferred(result_instance);
        result_instance = nullptr;
    }
    return s;
}

void mesh_loader::cancel() {
    if (state.load() != 0 || (status.load() & 0xFFFF) == static_cast<s32>(k_mesh_loader_running)) {
        // Ask the process thread to stop between steps; it answers 2, unless
        // it has already ended the request and waits for the next one.
        process_control.store(1);
        while (process_control.load() == 1 && !(process_idle.load() == 1 && state.load() == 0) &&
               process_status.load() != -5) {
            sleep(0);
        }
        process_control.store(0);
        // A request stopped part way ends without a model.
        s32 running = process_status.load();
        if ((running & 0xFFFF) == static_cast<s32>(k_mesh_loader_running)) {
            process_status.compare_exchange_strong(running, -1);
        }
    }
    while (worker_state.load() == 1) {
        sleep(0);
    }
    for (slot& s : slots) {
        cancel_slot(s);
    }
    status.store(process_status.load());
    if (result_instance != nullptr) {
        models.release_deferred(result_instance);
        result_instance = nullptr;
    }
    if (instance != nullptr) {
        // A request in flight holds two: the loader's and the result's.
        models.release_deferred(instance);
        models.release_deferred(instance);
        instance = nullptr;
    }
    model = nullptr;
    request_flags = value = quality = 0;
    texture_count = textures_done = 0;
    folder[0] = fallback_folder[0] = '\0';
    result_number = model_number = -1;
    state.store(0);
}

u32 mesh_loader::slot_path(char* out, u32 index) const {
    if (out == nullptr) {
        return 0;
    }
    out[0] = '\0';
    if (index >= 2 || slots[index].state.load() == 0) {
        return 0;
    }
    std::memcpy(out, slots[index].path, k_path_room);
    return 1;
}

// ---------------------------------------------------------------- the request step

void mesh_loader::hand_over() {
    // The instance carries two references of ours: the loader's goes now,
    // the result's when the caller polls the end.
    result_instance = instance;
    instance = nullptr;
    if (result_instance != nullptr) {
        models.release_deferred(result_instance);
    }
    result_number = -1;
    state.store(0);
}

u32* mesh_loader::own_texture_table(bool* numbers) const {
    // The render core's model set-up keeps the address of the instance's
    // own table at byte 80 of its first user block: numbers go there.
    if (gs_model_user_blocks(instance->flags) != 0) {
        u32* table;
        std::memcpy(&table, instance->user_block(0) + 80, sizeof table);
        if (table != nullptr) {
            *numbers = true;
            return table;
        }
    }
    *numbers = false;
    return instance->texture_handles;
}

void mesh_loader::finish_texture(u32 index, s32 number) {
    bool numbers = false;
    u32* table = own_texture_table(&numbers);
    if (table != nullptr && index < instance->texture_count) {
        std::atomic_ref<u32>(table[index])
            .store(numbers ? static_cast<u32>(number) : static_cast<u32>(number + 1));
    }
    if (++textures_done == texture_count) {
        status_flags |= k_mesh_loader_textures_done;
    }
}

s32 mesh_loader::list_textures() {
    const u32 count = instance->texture_count;
    if (count == 0) {
        const s32 n = model_number;
        hand_over();
        return n;
    }
    if (count > k_mesh_loader_max_textures) {
        // The order table holds 2,052 entries: such a model is not loaded here.
        char name[HashedName::k_name_bytes + 1] = {};
        std::memcpy(name, instance->name.name, HashedName::k_name_bytes);
        report_refusal(k_what, {"texture count above 2052", 0}, count, name, instance);
        models.release_deferred(instance);
        instance = nullptr;
        result_number = -1;
        state.store(0);
        return -1;
    }
    texture_count = count;
    texture_cursor = textures_done = 0;
    slot_texture[0] = slot_texture[1] = 0;
    u64 keys[k_mesh_loader_max_textures];
    for (u32 i = 0; i < count; ++i) {
        const HashedName& name = instance->texture_names[i];
        load_order[i] = static_cast<u16>(i);
        if (const u32 held = gs_texture_lookup(name, quality << 28)) {
            gs_texture_release_handle(held);  // only asked whether it exists
            keys[i] = k_key_exists;
            continue;
        }
        char path[k_path_room];
        const bool found = (texture_path(path, folder, name) && file_exists(path)) ||
                           (fallback_folder[0] != '\0' &&
                            texture_path(path, fallback_folder, name) && file_exists(path));
        // Located files keep their listed order (no archive places here).
        keys[i] = found ? 0 : k_key_missing;
    }
    std::stable_sort(load_order, load_order + count,
                     [&](u16 a, u16 b) { return keys[a] < keys[b]; });
    state.store(4);
    return k_again;
}

s32 mesh_loader::load_step() {
    for (u32 n = 0; n < 2; ++n) {
        slot& s = slots[n];
        if (s.state.load() == 0) {
            if (texture_cursor >= texture_count) {
                continue;
            }
            const u32 i = load_order[texture_cursor++];
            slot_texture[n] = i;
            const s32 current = static_cast<s32>(instance->texture_handles[i]) - 1;
            if (current != k_mesh_loader_default_texture) {
                finish_texture(i, current);
            } else {
                const HashedName& name = instance->texture_names[i];
                const u32 found = gs_texture_lookup(name, quality << 28);
                if (found != 0) {
                    gs_texture_release_id(k_mesh_loader_default_texture);
                    finish_texture(i, static_cast<s32>(found) - 1);
                } else {
                    char path[k_path_room] = {};
                    char fallback[k_path_room] = {};
                    const bool have = texture_path(path, folder, name);
                    if (fallback_folder[0] != '\0') {
                        texture_path(fallback, fallback_folder, name);
                    }
                    bool missing = !have;
                    if ((request_flags & 0x10) != 0 && !missing && !file_exists(path)) {
                        missing = fallback[0] == '\0' || !file_exists(fallback);
                        if (!missing) {
                            std::memcpy(path, fallback, k_path_room);
                        }
                        fallback[0] = '\0';
                    }
                    if (missing) {
                        gs_texture_release_id(k_mesh_loader_default_texture);
                        finish_texture(i, k_mesh_loader_missing_texture);
                    } else {
                        const s32 r = start_slot(s, path, quality, fallback);
                        if (r == k_fail) {
                            finish_texture(i, k_mesh_loader_default_texture);
                        } else if (r < k_slot_opening) {
                            gs_texture_release_id(k_mesh_loader_default_texture);
                            finish_texture(i, r);
                        }
                    }
                }
            }
        } else {
            const s32 r = step_slot(s);
            if (r < k_slot_opening && r != k_again) {
                gs_texture_release_id(k_mesh_loader_default_texture);
                finish_texture(slot_texture[n], r);
            }
        }
        if (textures_done == texture_count) {
            const s32 number = model_number;
            hand_over();
            return number;
        }
    }
    return slots[0].state.load() != 0 ? -3 : -4;
}

s32 mesh_loader::step() {
    switch (state.load()) {
        case 1: {
            HashedName key = model_key;
            if (static_cast<const u8*>(model)[5] != 0) {
                key.sum = static_cast<u16>(key.sum << 8 | key.sum >> 8);
            }
            if (cgs_model_instance* found = models.find(key, quality)) {
                models.add_reference(found);  // the loader's; the find's is the result's
                instance = found;
                status_flags |= k_mesh_loader_existed;
                const s32 n = model_number_of(found);
                hand_over();
                return n;
            }
            state.store(2);
            return k_again;
        }
        case 2: {
            const u32 flags = (request_flags & ~0x10u) | quality << 28 | k_create_flags;
            cgs_model_instance* made = models.create(model, folder, flags);
            if (made == nullptr) {
                state.store(0);
                result_number = -1;
                return -1;
            }
            instance = made;
            models.add_reference(made);
            models.add_reference(made);  // the loader's and the result's
            result_number = model_number = model_number_of(made);
            status_flags |= k_mesh_loader_created;
            if ((request_flags & 0x8) != 0) {
                const s32 n = model_number;
                hand_over();
                return n;
            }
            state.store(3);
            return k_again;
        }
        case 3:
            return list_textures();
        case 4:
            return load_step();
        default:
            return -1;
    }
}

// ---------------------------------------------------------------- read slots

s32 mesh_loader::start_slot(slot& s, const char* path, u32 flags, const char* fallback) {
    s.path[0] = s.fallback_path[0] = '\0';
    s.file_status.store(k_status_open);
    s.file = 0;
    file_open(&s.file, path, on_file_event, &s, 0);
    const char* opened = path;
    if (s.file == 0) {
        s.file_status.store(k_status_open_refused);
        if (fallback != nullptr && fallback[0] != '\0') {
            s.file_status.store(k_status_open);
            file_open(&s.file, fallback, on_file_event, &s, 0);
            opened = fallback;
            fallback = nullptr;
        }
        if (s.file == 0) {
            return k_fail;
        }
    }
    s.state.store(1);
    s.texture_flags = flags;
    s.buffer = nullptr;
    copy_text(s.path, opened);
    copy_text(s.fallback_path, fallback);
    return step_slot(s);
}

s32 mesh_loader::step_slot(slot& s) {
    for (;;) {
        const u32 st = s.file_status.load();
        switch (s.state.load()) {
            case 0:
                return k_again;
            case 1: {
                if (!ended(st)) {
                    return k_slot_opening;
                }
                if (!ok(st)) {
                    if (s.fallback_path[0] != '\0') {
                        char next[k_path_room];
                        std::memcpy(next, s.fallback_path, k_path_room);
                        file_close_sync(s.file);
                        s.file = 0;
                        s.fallback_path[0] = '\0';
                        copy_text(s.path, next);
                        s.file_status.store(k_status_open);
                        file_open(&s.file, s.path, on_file_event, &s, 0);
                        if (s.file == 0) {
                            cancel_slot(s);
                            gs_texture_add_ref(k_mesh_loader_default_texture);
                            return k_mesh_loader_default_texture;
                        }
                        continue;
                    }
                    cancel_slot(s);
                    gs_texture_add_ref(k_mesh_loader_default_texture);
                    return k_mesh_loader_default_texture;
                }
                const s64 size = file_size(s.file);
                if (size <= 0 || size > 0x7FFFFFFF) {
                    cancel_slot(s);
                    gs_texture_add_ref(k_mesh_loader_default_texture);
                    return k_mesh_loader_default_texture;
                }
                s.buffer = csl_buffer_create(static_cast<u32>(size), 64, allocator);
                if (s.buffer == nullptr) {
                    return k_slot_opening;  // tried again at the next step
                }
                s.file_status.store(k_status_read);
                if (failed(file_read(s.file, s.buffer->data(), static_cast<u32>(size),
                                     on_file_event, &s, 0))) {
                    cancel_slot(s);
                    gs_texture_add_ref(k_mesh_loader_default_texture);
                    return k_mesh_loader_default_texture;
                }
                s.state.store(2);
                return k_slot_opening;
            }
            case 2: {
                if (!ended(st)) {
                    return k_slot_reading;
                }
                if (!ok(st)) {
                    cancel_slot(s);
                    gs_texture_add_ref(k_mesh_loader_default_texture);
                    return k_mesh_loader_default_texture;
                }
                s.file_status.store(k_status_close);
                if (failed(file_close(s.file, on_file_event, &s, 0))) {
                    s.file_status.store(k_status_close_refused);
                    s.file = 0;
                    cancel_slot(s);
                    gs_texture_add_ref(k_mesh_loader_default_texture);
                    return k_mesh_loader_default_texture;
                }
                s.worker_busy.store(1);
                s.state.store(give_to_worker(s) ? 4 : 3);
                return k_slot_reading;
            }
            case 3:
                if (give_to_worker(s)) {
                    s.state.store(4);
                }
                return k_slot_opening;
            case 4:
                if (s.worker_busy.load() == 1) {
                    return k_slot_opening;
                }
                if (s.worker_code.load() < 0) {
                    cancel_slot(s);
                    gs_texture_add_ref(k_mesh_loader_default_texture);
                    return k_mesh_loader_default_texture;
                }
                s.state.store(5);
                continue;
            case 5: {
                if (!ended(st) || operation(st) != 3) {
                    return k_slot_opening;
                }
                // A close that failed still ends the request: the texture was made.
                s.file = 0;
                s.state.store(0);
                s.path[0] = '\0';
                return s.texture.exchange(-1);
            }
            default:
                return k_again;
        }
    }
}

bool mesh_loader::give_to_worker(slot& s) {
    s32 idle = 0;
    if (!worker_state.compare_exchange_strong(idle, 1)) {
        return false;
    }
    worker_command.store(k_worker_create);
    worker_result.store(0);
    worker_argument.store(&s);
    semaphore_release(worker_semaphore);
    return true;
}

void mesh_loader::cancel_slot(slot& s) {
    if (s.file != 0) {
        const u32 st = s.file_status.load();
        const bool closing = operation(st) == 3;
        if (!closing && !ended(st)) {
            file_cancel_wait(s.file);
        }
        if (!closing || !ended(st)) {
            if (closing) {
                while (!ended(s.file_status.load())) {
                    sleep(0);
                }
            } else {
                file_close_sync(s.file);
                s.file_status.store(k_status_closed);
            }
        }
        s.file = 0;
    }
    if (s.buffer != nullptr) {
        csl_buffer::release(s.buffer);
        s.buffer = nullptr;
    }
    const s32 t = s.texture.exchange(-1);
    if (t != -1) {
        gs_texture_release_id(t);
    }
    s.state.store(0);
    s.path[0] = '\0';
}

}  // namespace vmk
