#include "src/file/gfx/stage_anim_model_set.h"

#include <cstring>

#include "engine/ct/ct_gct.h"
#include "engine/file/refusal.h"
#include "src/file/gfx/file_model.h"
#include "src/file/gfx/file_motion.h"
#include "src/memory/alloc.h"
#include "src/phys_app/physics_service.h"
#include "src/stage/stage_service.h"

using vmk::u32;
using vmk::u8;

namespace {

// An unsigned decimal kept to its low 8 bits; digits up to the first other
// character, 0 for none.
u8 decimal8(const char* text) {
    u32 value = 0;
    for (const char* p = text; p != nullptr && *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<u32>(*p - '0');
        value &= 0xFFu;  // only the low byte is kept, so wrap as we go
    }
    return static_cast<u8>(value);
}

}  // namespace

char* text_token(char* text, const char* separators, char** rest) {
    bool is_separator[256] = {};
    for (const char* s = separators; s != nullptr && *s != '\0'; ++s) {
        is_separator[static_cast<u8>(*s)] = true;
    }
    char* p = text != nullptr ? text : *rest;
    if (p == nullptr) {
        return nullptr;
    }
    while (*p != '\0' && is_separator[static_cast<u8>(*p)]) {
        ++p;
    }
    if (*p == '\0') {
        *rest = p;
        return nullptr;
    }
    char* token = p;
    while (*p != '\0' && !is_separator[static_cast<u8>(*p)]) {
        ++p;
    }
    if (*p != '\0') {
        *p++ = '\0';
    }
    *rest = p;
    return token;
}

// ---- StageAnimModelSet ----

StageAnimModelSet::~StageAnimModelSet() {
    if (built != nullptr) {
        stage::seam().destroy_anim_model(built);
        built = nullptr;
    }
    for (u32 i = 0; i < count; ++i) {
        delete motions[i];
    }
    delete model;
    delete[] motions;
}

void StageAnimModelSet::Cancel() {
    for (u32 i = 0; i < count; ++i) {
        if (motions[i] != nullptr) {
            motions[i]->Cancel();
            motions[i]->Wait();
        }
    }
    if (model != nullptr) {
        model->Cancel();
        model->Wait();
    }
}

bool StageAnimModelSet::IsLoaded() {
    for (u32 i = 0; i < count; ++i) {
        if (motions[i] != nullptr && !motions[i]->IsLoaded()) {
            return false;
        }
    }
    return model == nullptr || model->IsLoaded();
}

void StageAnimModelSet::WaitAll() {
    for (u32 i = 0; i < count; ++i) {
        if (motions[i] != nullptr) {
            motions[i]->Wait();
        }
    }
    if (model != nullptr) {
        model->Wait();
    }
}

void StageAnimModelSet::Build() {
    if (built != nullptr) {
        return;
    }
    {
        mem_heap_scope heap_scope(k_heap_instance);
        built = stage::seam().make_anim_model(model, motions, count, root);
    }
    if (built != nullptr && slot != 0) {
        stage::seam().register_anim_model(slot, built);
    }
}

bool StageAnimModelSet::CopyEntry(const char* entry, char (&out)[STAGE_ANIM_PATH_BYTES]) {
    const std::size_t length = entry == nullptr ? 0 : std::strlen(entry);
    if (entry == nullptr || length >= STAGE_ANIM_PATH_BYTES) {
        vmk::report_refusal("stage: animated model entry",
                            {entry == nullptr ? "no entry" : "entry of 260 characters or more", 0},
                            length, entry, nullptr);
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, entry, length + 1);
    return true;
}

char* StageAnimModelSet::ReadHead(const char* entry, char (&text)[STAGE_ANIM_PATH_BYTES],
                                  char** rest) {
    if (!CopyEntry(entry, text)) {
        return nullptr;
    }
    char* model_path = text_token(text, ",", rest);
    if (model_path != nullptr) {
        slot = decimal8(text_token(nullptr, ",", rest));
    }
    return model_path;
}

void StageAnimModelSet::MakeMotion(u32 index, const char* path, const options& o) {
    motions[index] = new CFileMotion(path, o.heap, o.motion_kind, o.sync);
}

void StageAnimModelSet::MakeModel(const char* path, const options& o) {
    model =
        new CFileModel(path, STAGE_ANIM_MODEL_HEAP, o.model_kind, o.texture_folder, o.build_on_load,
                       FILE_MODE_READ, o.caller_flag, o.sync, STAGE_ANIM_CREATION_FLAGS);
    model->SetBuildState(1);  // step-by-step build requested
}

StageAnimModelSetAnm::StageAnimModelSetAnm(const char* entry, int heap, u32 model_kind,
                                           const char* texture_folder, bool build_on_load,
                                           int motion_kind, int caller_flag, int sync) {
    root = 0;
    char text[STAGE_ANIM_PATH_BYTES];
    char* rest = nullptr;
    const char* model_path = ReadHead(entry, text, &rest);
    if (model_path == nullptr) {
        return;
    }
    char motion_path[STAGE_ANIM_PATH_BYTES];
    std::memcpy(motion_path, model_path, std::strlen(model_path) + 1);
    const std::size_t length = std::strlen(motion_path);
    if (motion_path[length - 1] == 'd') {
        motion_path[length - 1] = 't';
    }
    const options o{heap,        model_kind, texture_folder, build_on_load, motion_kind,
                    caller_flag, sync};
    mem_heap_scope heap_scope(k_heap_instance);
    motions = new CFileMotion* [1] {};
    count = 1;
    MakeMotion(0, motion_path, o);
    MakeModel(model_path, o);
}

StageAnimModelSetAnd::StageAnimModelSetAnd(const char* entry, int heap, u32 model_kind,
                                           const char* texture_folder, bool build_on_load,
                                           int motion_kind, int caller_flag, int sync) {
    root = 1;
    char text[STAGE_ANIM_PATH_BYTES];
    char* rest = nullptr;
    const char* model_path = ReadHead(entry, text, &rest);
    if (model_path == nullptr) {
        return;
    }
    const u8 wanted = decimal8(text_token(nullptr, ",", &rest));
    // The names present, up to the count.
    const char* names[256];
    u32 present = 0;
    while (present < wanted) {
        const char* name = text_token(nullptr, ",", &rest);
        if (name == nullptr) {
            break;
        }
        names[present++] = name;
    }
    const char* slash = std::strrchr(model_path, '/');
    const std::size_t folder =
        slash == nullptr ? 0 : static_cast<std::size_t>(slash - model_path) + 1;
    const options o{heap,        model_kind, texture_folder, build_on_load, motion_kind,
                    caller_flag, sync};
    mem_heap_scope heap_scope(k_heap_instance);
    motions = new CFileMotion* [present == 0 ? 1 : present] {};
    count = static_cast<u8>(present);
    for (u32 i = 0; i < present; ++i) {
        // Folder and name both come from the entry, which fits the buffer.
        char path[STAGE_ANIM_PATH_BYTES];
        std::memcpy(path, model_path, folder);
        std::memcpy(path + folder, names[i], std::strlen(names[i]) + 1);
        MakeMotion(i, path, o);
    }
    MakeModel(model_path, o);
}

// ---- CFileCollision ----

CFileCollision::CFileCollision(u32 collision_world, const char* file_path, int heap_id,
                               int file_mode, int blocking)
    : CFileBase(file_path, heap_id, file_mode, blocking), world(collision_world) {}

CFileCollision::~CFileCollision() {
    // The hooks must see the end of a request still running.
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    if (collision != 0) {
        physics::seam().set_collision_active(collision, 0, world);
        physics::seam().remove_collision(collision, world);
        collision = 0;
    }
}

bool CFileCollision::Prepare(u32 bytes) {
    u8 state = prepared_.load(std::memory_order_relaxed);
    if (state == 0) {
        // A prepared image is checked again and left as it is.
        const bool ok = data != nullptr && vmk::ct_gct_prepare(data, bytes, path) != vmk::k_fail;
        state = ok ? 1 : 2;
        prepared_.store(state, std::memory_order_relaxed);
    }
    return state == 1;
}

void CFileCollision::OnReadDone(u32) { Prepare(size); }

void CFileCollision::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    if (!Prepare(loaded_size)) {
        return;
    }
    collision = physics::seam().make_collision(data, loaded_size);
    if (collision != 0) {
        physics::seam().set_collision_active(collision, 0, world);
    }
    active = 0;
}

void CFileCollision::SetActive(u32 value) {
    if (collision != 0) {
        physics::seam().set_collision_active(collision, value, world);
        active = value;
    }
}
