// The stage-block members that are not plain data:
//
// - Animated model sets: one profile entry names a model and its motion
//   files. "MDLANM" entries read "model path[,slot]": one motion, the model
//   path with a last "d" made "t" (".gmd" -> ".gmt"; another last character
//   keeps the path). "MDLAND" entries read "model path,slot,count,name,...":
//   `count` motions (8 bits) named relative to the model path's folder; an
//   entry with fewer names than its count gets those present. The slot (an
//   unsigned decimal, 8 bits) is the index in the stage's table of animated
//   models, 0 for none (also when the entry gives none). Entries are parsed
//   in a copy of 259 characters at most; a longer entry is refused (one
//   log line) and the set holds no files. Files are made under heap
//   selection (2, 0, 0): motions with the caller's heap, motion kind and
//   blocking flag, the model in heap 13 (file kind 0, creation flags 16,
//   step-by-step build requested). `Build` asks the stage to make the
//   animated model once everything has loaded and registers it at the slot.
// - CFileCollision: a stage ("STCOLI", world 0) or effect ("EFCOLI", world
//   1) collision file. Its bytes are prepared in place (the GCTD check, byte
//   swap and upgrade) when the read completes, or at the latest in the
//   parse hook; a prepared file becomes an inactive collision object of its
//   world. A file that does not prepare makes none (the preparation writes
//   the refusal line). `SetActive` switches the object; destroying the file
//   takes the object out of its world before the bytes go.
//
// text_token is the tokenizer the entries use: like strtok, but the
// position lives in the caller's `rest`, so no state is shared.
//
// Threads: main thread (the models and collision objects are made there);
// CFileCollision::OnReadDone runs on the read's delivery thread and touches
// only the bytes.
#pragma once

#include <atomic>

#include "engine/core/types.h"
#include "src/file/file_base.h"

class CFileModel;
class CFileMotion;
class StageAnimModel;

// The next token of `text` (null: continue from *rest), leading separators
// skipped; the separator ending it becomes NUL and *rest points past it.
// Null when only separators (or nothing) remain.
char* text_token(char* text, const char* separators, char** rest);

// Entry texts and folders: 259 characters and the NUL.
inline constexpr vmk::u32 STAGE_ANIM_PATH_BYTES = 260;
inline constexpr int STAGE_ANIM_MODEL_HEAP = 13;
inline constexpr vmk::u32 STAGE_ANIM_CREATION_FLAGS = 16;

class StageAnimModelSet {
public:
    StageAnimModelSet() = default;
    StageAnimModelSet(const StageAnimModelSet&) = delete;
    StageAnimModelSet& operator=(const StageAnimModelSet&) = delete;
    // Destroys the built model, every motion file and the model file.
    virtual ~StageAnimModelSet();

    // Cancels each file and waits for it.
    void Cancel();
    // Whether every file present is done (true when there is none).
    bool IsLoaded();
    void WaitAll();
    // Makes the animated model and registers it when the slot is not 0.
    void Build();

    // Fields, in order.
    CFileMotion** motions = nullptr;  // `count` files
    CFileModel* model = nullptr;
    StageAnimModel* built = nullptr;
    vmk::u8 count = 0;
    vmk::u8 slot = 0;
    vmk::u8 root = 0;  // 0 for MDLANM, 1 for MDLAND

protected:
    // Arguments shared by the two constructors.
    struct options {
        int heap;
        vmk::u32 model_kind;
        const char* texture_folder;
        bool build_on_load;
        int motion_kind;
        int caller_flag;
        int sync;
    };
    // Copies `entry` into `out` (false, logged, when it does not fit).
    static bool CopyEntry(const char* entry, char (&out)[STAGE_ANIM_PATH_BYTES]);
    // Copies `entry` into `text` and reads the model path (the answer, in
    // `text`; null when the entry gives none) and the slot; *rest is where
    // the tokens go on.
    char* ReadHead(const char* entry, char (&text)[STAGE_ANIM_PATH_BYTES], char** rest);
    void MakeMotion(vmk::u32 index, const char* path, const options& o);
    void MakeModel(const char* path, const options& o);
};

class StageAnimModelSetAnm final : public StageAnimModelSet {
public:
    StageAnimModelSetAnm(const char* entry, int heap, vmk::u32 model_kind,
                         const char* texture_folder, bool build_on_load, int motion_kind,
                         int caller_flag, int sync);
};

class StageAnimModelSetAnd final : public StageAnimModelSet {
public:
    StageAnimModelSetAnd(const char* entry, int heap, vmk::u32 model_kind,
                         const char* texture_folder, bool build_on_load, int motion_kind,
                         int caller_flag, int sync);
};

inline constexpr vmk::u32 COLLISION_WORLD_STAGE = 0;
inline constexpr vmk::u32 COLLISION_WORLD_EFFECT = 1;

class CFileCollision : public CFileBase {
public:
    CFileCollision(vmk::u32 world, const char* path, int heap, int mode, int blocking);
    // Takes the collision object out of its world, then the base frees the
    // bytes it was made over.
    ~CFileCollision() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;
    void OnReadDone(vmk::u32 file_handle) override;

    void SetActive(vmk::u32 value);

    // Fields, in order (after those of CFileBase).
    vmk::u32 world = 0;
    vmk::u32 collision = 0;  // handle, 0 = none
    vmk::u32 active = 0;

private:
    // Prepares the first `bytes` bytes once; whether they are prepared.
    bool Prepare(vmk::u32 bytes);
    // 0 not tried, 1 prepared, 2 refused; written by the read hook and read
    // by the parse hook, which the request's completion orders after it.
    std::atomic<vmk::u8> prepared_{0};
};
