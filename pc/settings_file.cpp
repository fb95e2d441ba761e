#include "pc/settings_file.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/services/ini.h"
#include "engine/file/fs_helpers.h"
#include "pc/path_utf8.h"

namespace pc {

namespace {

constexpr char k_system_section[] = "System";
constexpr char k_version_key[] = "version_number";

// Which known folder each folder kind names: true for the local one.
constexpr bool k_kind_is_local[k_folder_kind_count] = {true,  false, false, false,
                                                       false, true,  false};

// Appends `text` at `length`; false (buffer untouched) when it does not fit.
bool append(char* buffer, std::size_t size, std::size_t& length, const char* text) {
    const std::size_t n = std::strlen(text);
    if (length + n + 1 > size) {
        return false;
    }
    std::memcpy(buffer + length, text, n + 1);
    length += n;
    return true;
}

}  // namespace

void SettingsFile::report(const char* format, ...) {
    char line[k_settings_path_max + 256];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    std::fprintf(stderr, "vornak5: %s\n", line);
}

bool get_known_folder(vmk::s32 folder_kind, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) {
        return false;
    }
    buffer[0] = '\0';
    if (folder_kind < 0 || folder_kind >= k_folder_kind_count) {
        return false;
    }
    const bool local = k_kind_is_local[folder_kind];
    std::size_t length = 0;
    bool ok = false;
    const char* named = std::getenv(local ? "XDG_DATA_HOME" : "XDG_CONFIG_HOME");
    if (named != nullptr && named[0] == '/') {
        ok = append(buffer, size, length, named);
    } else {
        const char* home = std::getenv("HOME");
        ok = home != nullptr && home[0] == '/' && append(buffer, size, length, home);
        while (ok && length > 0 && buffer[length - 1] == '/') {
            buffer[--length] = '\0';
        }
        ok = ok && append(buffer, size, length, local ? "/.local/share" : "/.config");
    }
    if (!ok) {
        buffer[0] = '\0';
        return false;
    }
    while (length > 1 && buffer[length - 1] == '/') {
        buffer[--length] = '\0';
    }
    return true;
}

bool make_settings_folder(vmk::s32 folder_kind, char* buffer, std::size_t size) {
    if (!get_known_folder(folder_kind, buffer, size)) {
        return false;
    }
    std::size_t length = std::strlen(buffer);
    for (const char* part : {"/Orvi", "/Vornak5"}) {
        if (!append(buffer, size, length, part)) {
            buffer[0] = '\0';
            return false;
        }
        if (!vmk::fs_exists(buffer)) {
            vmk::fs_create_directories(buffer);
        }
    }
    return true;
}

SettingsFile::~SettingsFile() { FreeDocument(); }

bool SettingsFile::BuildPath() {
    if (path_built_) {
        return true;
    }
    char composed[k_settings_path_max];
    if (!make_settings_folder(folder_kind_, composed, sizeof(composed))) {
        return false;
    }
    std::size_t length = std::strlen(composed);
    if (!append(composed, sizeof(composed), length, "/") ||
        !append(composed, sizeof(composed), length, GetFileName())) {
        return false;  // a cut path would name another file
    }
    for (char* c = composed; *c != '\0'; ++c) {
        if (*c == '\\') {
            *c = '/';
        }
    }
    std::memcpy(path_, composed, length + 1);
    path_built_ = true;
    return true;
}

void SettingsFile::WriteVersion() {
    if (ini_ != nullptr) {
        ini_->set_int(k_system_section, k_version_key, GetVersion(), false);
    }
}

void SettingsFile::FreeDocument() {
    if (ini_ != nullptr) {
        vmk::ini_file::close(ini_);
        ini_ = nullptr;
    }
}

bool SettingsFile::Open() {
    if (!BuildPath()) {
        // No settings folder: defaults in memory only.
        FreeDocument();
        report(
            "%s: no settings folder ($XDG_CONFIG_HOME and $HOME name none, or its path is "
            "too long); the defaults apply and nothing is saved",
            GetFileName());
        WriteDefaults();
        return false;
    }
    const bool existed = file_exists(path_);
    if (ini_ != nullptr) {
        Save();
        FreeDocument();
    }
    vmk::ini_open_error error = vmk::ini_open_error::none;
    ini_ = vmk::ini_file::open(path_, vmk::k_ini_create, nullptr, &error);
    if (ini_ == nullptr) {
        // The file cannot be read or made: it is left as it is (never deleted
        // or rewritten for being unreadable) and the defaults stay in memory.
        report("%s: %s; the defaults apply and %s", path_, vmk::ini_open_error_text(error),
               error == vmk::ini_open_error::cannot_create ? "nothing is saved"
                                                           : "the file is left as it is");
        WriteDefaults();
        return false;
    }
    const vmk::s32 stored = ini_->get_int(k_system_section, k_version_key, -1);
    if (existed && stored == GetVersion()) {
        Load();
        return true;
    }
    if (existed) {
        if (stored == -1) {
            report("%s: no valid version; replaced by the defaults", path_);
        } else {
            report("%s: version %d, not %d; replaced by the defaults", path_, stored, GetVersion());
        }
    }
    // Missing, of another version or without a version: replaced by defaults.
    FreeDocument();
    remove_file_if_exists(path_);
    ini_ = vmk::ini_file::open(path_, vmk::k_ini_create, nullptr, &error);
    if (ini_ == nullptr) {
        report("%s: %s; the defaults apply", path_, vmk::ini_open_error_text(error));
    }
    WriteDefaults();
    Save();
    return ini_ != nullptr;
}

void SettingsFile::Save() {
    if (ini_ == nullptr) {
        return;
    }
    WriteVersion();
    if (vmk::succeeded(ini_->save())) {
        save_reported_ = false;
    } else if (!save_reported_) {
        // Once until a save succeeds again: every later save would say the same.
        save_reported_ = true;
        report("%s: cannot be saved; the settings of this run are kept in memory only", path_);
    }
}

void SettingsFile::Close() {
    Save();
    FreeDocument();
}

bool SettingsFile::GetPathIfExists(char* buffer, std::size_t size) {
    if (!BuildPath() || !file_exists(path_) || buffer == nullptr || size == 0) {
        return false;
    }
    const std::size_t n = std::min(std::strlen(path_), size - 1);
    std::memcpy(buffer, path_, n);
    buffer[n] = '\0';
    return true;
}

vmk::s32 SettingsFile::GetInt(const char* section, const char* key, vmk::s32 fallback) const {
    return ini_ != nullptr ? ini_->get_int(section, key, fallback) : fallback;
}

float SettingsFile::GetFloat(const char* section, const char* key, float fallback) const {
    return ini_ != nullptr ? ini_->get_float(section, key, fallback) : fallback;
}

void SettingsFile::GetString(const char* section, const char* key, char* buffer, std::size_t size,
                             const char* fallback) const {
    if (ini_ != nullptr) {
        ini_->get_string(section, key, fallback, buffer, size);
    } else if (buffer != nullptr && size > 0) {
        const char* text = fallback != nullptr ? fallback : "";
        const std::size_t n = std::min(std::strlen(text), size - 1);
        std::memcpy(buffer, text, n);
        buffer[n] = '\0';
    }
}

void SettingsFile::SetInt(const char* section, const char* key, vmk::s32 value, bool save_now) {
    if (ini_ != nullptr) {
        ini_->set_int(section, key, value, save_now);
    }
}

void SettingsFile::SetFloat(const char* section, const char* key, float value, bool save_now) {
    if (ini_ != nullptr) {
        ini_->set_float(section, key, value, save_now);
    }
}

void SettingsFile::SetString(const char* section, const char* key, const char* text,
                             bool save_now) {
    if (ini_ != nullptr) {
        ini_->set_string(section, key, text, save_now);
    }
}

}  // namespace pc
