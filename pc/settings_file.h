// User settings files: INI documents in the settings folder "Orvi/Vornak5"
// of a known user folder, each carrying its version in "System" /
// "version_number". A file that is missing or of another version is replaced
// by freshly written defaults; nothing is migrated.
//
// A derived class names the file and supplies the loading of its values, the
// writing of its defaults and the expected version.
//
// When the settings folder cannot be had (no known folder, or a path that does
// not fit), Open fails: no file is opened, touched or deleted anywhere, the
// derived object holds its defaults in memory, and the getters answer their
// defaults.
//
// The file is read only when it is a regular file of at most 1 MiB (the INI
// layer's cap); a FIFO, device or folder in its place is never waited on.
// Each of these writes one line on standard error naming the file and why:
// a file that cannot be read or created (the defaults apply, the file is left
// as it is and never rewritten), a file replaced by the defaults for its
// version (not a file that was simply missing), and a save that fails (once,
// until a save succeeds again).
#pragma once

#include <cstddef>

#include "engine/core/types.h"

namespace vmk {
class ini_file;
}

namespace pc {

// Known folders by folder kind: 0 and 5 the local application-data folder
// ($XDG_DATA_HOME, else ~/.local/share), 1-4 and 6 the roaming one
// ($XDG_CONFIG_HOME, else ~/.config).
inline constexpr vmk::s32 k_folder_kind_count = 7;
inline constexpr vmk::s32 k_settings_folder_kind = 2;  // roaming
inline constexpr std::size_t k_settings_path_max = 260;

// The known folder of the kind (absolute, no trailing '/') in `buffer`; false
// ("" written when size allows) for an unknown kind, a folder the environment
// does not name as an absolute path, or one that does not fit.
bool get_known_folder(vmk::s32 folder_kind, char* buffer, std::size_t size);
// "<known folder>/Orvi/Vornak5" in `buffer`, creating the two folders when
// missing (a folder that cannot be created is not an error here). False, and
// "" written, when the known folder cannot be had or the path does not fit.
bool make_settings_folder(vmk::s32 folder_kind, char* buffer, std::size_t size);

class SettingsFile {
public:
    SettingsFile() = default;
    virtual ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    // The bare file name ("graphics.ini").
    virtual const char* GetFileName() const = 0;
    // Reads every value from the open document into the object.
    virtual void Load() = 0;
    // Puts the defaults into the object and into the document (if open).
    virtual void WriteDefaults() = 0;
    // The expected version.
    virtual vmk::s32 GetVersion() const = 0;

    // Builds "<settings folder>/<file name>" once; false while it cannot be
    // built (the path stays "" and a later call tries again).
    bool BuildPath();
    // Opens the file: its values when it exists with the expected version,
    // else the defaults, written to a fresh file. True when a document is open
    // afterwards; false when the path cannot be built or the document cannot
    // be opened (the object then holds its defaults, nothing is written).
    bool Open();
    // Writes the version into the open document and the document to its file.
    void Save();
    // Save, then frees the document.
    void Close();
    // Copies the path into `buffer` (at most size - 1 bytes and a NUL) when a
    // file exists there.
    bool GetPathIfExists(char* buffer, std::size_t size);

    // Forwarded to the open document; defaults and no-ops while none is open.
    // The setters change the document in memory unless `save_now` is set.
    vmk::s32 GetInt(const char* section, const char* key, vmk::s32 fallback) const;
    float GetFloat(const char* section, const char* key, float fallback) const;
    void GetString(const char* section, const char* key, char* buffer, std::size_t size,
                   const char* fallback) const;
    void SetInt(const char* section, const char* key, vmk::s32 value, bool save_now);
    void SetFloat(const char* section, const char* key, float value, bool save_now);
    void SetString(const char* section, const char* key, const char* text, bool save_now);

    const char* GetPath() const { return path_; }
    bool IsOpen() const { return ini_ != nullptr; }

protected:
    vmk::ini_file* ini() const { return ini_; }
    // One line on standard error: "vornak5: " and the formatted text.
    static void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

private:
    void WriteVersion();
    void FreeDocument();

    vmk::s32 folder_kind_ = k_settings_folder_kind;
    vmk::ini_file* ini_ = nullptr;
    bool path_built_ = false;
    bool save_reported_ = false;  // a failed save was reported; none succeeded since
    char path_[k_settings_path_max] = {};
};

}  // namespace pc
