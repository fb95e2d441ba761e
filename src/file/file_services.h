// What the data-file layer asks of the rest of the game, behind one small
// replaceable interface: the text language (for language folders), the sound
// system's pump and the frame work that keeps running while the file-request
// manager blocks, and the mesh builder's hold on data-block allocations.
//
// The default object answers "no hold", does nothing when pumped and reports
// the language set with file_set_text_language (English until then) and no
// user-data folder. The game
// installs its own object at start-up; tests install fakes.
#pragma once

#include "engine/core/types.h"

class CFileServices {
public:
    virtual ~CFileServices() = default;

    // File-name suffix of the current text language: "_ja", "_zh", "_ko" or "_en".
    virtual const char* GetLanguageSuffix();
    // The per-user data folder ('/' separators, no trailing '/'), or "" while
    // there is none: copies and caches meant for it are then not written.
    virtual const char* GetUserDataPath() { return ""; }
    // The next number of the game's global random-number generator; 0 until
    // the game installs services that reach it.
    virtual vmk::u32 NextRandom() { return 0; }
    // Pumps the sound system; called after every wait step of a blocking wait.
    virtual void PumpSound() {}
    // One update of the current stage while it is not ready; called once per
    // round of a wait for all requests, under heap selection (5, 0, 0).
    virtual void UpdateStageWhileLoading() {}
    // Pumps the mesh builder; once per round of a wait for all requests.
    virtual void PumpMeshBuilder() {}
    // True while the mesh builder holds a model: gated data-block allocations
    // wait until it is false.
    virtual bool MeshBuilderHasPending() { return false; }
};

// The installed services (never null: the default object when none is set).
CFileServices* file_services();
// Installs `services` (null: the default object); returns the previous one.
CFileServices* file_set_services(CFileServices* services);
// Whether services other than the default object are installed.
bool file_services_installed();

// Text languages of the default services: 0 Japanese, 1 Chinese, 2 Korean,
// 3 English. Values above 3 are taken as 3.
void file_set_text_language(vmk::u32 language);
vmk::u32 file_text_language();
// The suffix of a language: "_ja", "_zh", "_ko", "_en" (above 3: "_en").
const char* file_language_suffix(vmk::u32 language);
