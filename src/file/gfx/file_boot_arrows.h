// CFileBootArrows: the marker models loaded at first start (talk arrows,
// weapon arrows, the snow minigame's marks, the taxi arrow), ten pairs of a
// texture and a model under data/boot/. The constructor queues all twenty
// files (texture i before model i); the destructor waits for each file still
// loading, pair by pair, texture before model, and deletes it, so no request
// outlives the object.
//
// Threads: built, read and destroyed on the thread that serves the file
// manager (the main thread).
#pragma once

#include "engine/core/types.h"

class CFileModel;
class CFileTextureSimple;

inline constexpr vmk::u32 k_boot_arrow_pairs = 10;

struct boot_arrow_names {
    const char* model;
    const char* texture;
};
extern const boot_arrow_names k_boot_arrow_files[k_boot_arrow_pairs];

class CFileBootArrows {
public:
    CFileBootArrows();
    ~CFileBootArrows();
    CFileBootArrows(const CFileBootArrows&) = delete;
    CFileBootArrows& operator=(const CFileBootArrows&) = delete;

    CFileTextureSimple* textures[k_boot_arrow_pairs]{};
    CFileModel* models[k_boot_arrow_pairs]{};
};
