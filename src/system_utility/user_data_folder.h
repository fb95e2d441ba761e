// The per-user data folder: "pb" inside "Vornak5" inside "Orvi" in the user's
// roaming application-data folder ($XDG_CONFIG_HOME, else ~/.config). It holds
// the photo-sticker booth's packs and captures and the continue-point backups;
// callers form file names in it with "%s/%s".
#pragma once

#include <cstddef>

#include "engine/core/types.h"

class CUserDataFolder {
public:
    static constexpr std::size_t k_path_bytes = 260;

    CUserDataFolder() = default;  // empty path
    virtual ~CUserDataFolder() = default;
    CUserDataFolder(const CUserDataFolder&) = delete;
    CUserDataFolder& operator=(const CUserDataFolder&) = delete;

    // Composes the path (UTF-8, '/' separators) and creates the folders that
    // are missing. Returns 1 whatever happens: when the roaming folder cannot
    // be had or the whole path does not fit 259 bytes, the path stays empty
    // (never a cut or relative path), and a folder that cannot be created shows
    // later as failing file operations in it.
    vmk::s32 Create();
    // Called right after Create; does nothing.
    void Initialize() {}
    // The path; "" before Create.
    const char* GetPath() const { return path_; }

private:
    char path_[k_path_bytes] = {};
};

// The application's one object (null while there is none).
extern constinit CUserDataFolder* g_user_data_folder;

// Application initialisation: allocates the object (in the caller's heap
// selection), constructs it, calls Create and Initialize and keeps it in
// g_user_data_folder. Does nothing when it exists already. Returns it.
CUserDataFolder* user_data_folder_startup();
// Shutdown: destroys the object and clears the global; nothing when none.
void user_data_folder_shutdown();
