#include "src/sound/cpk_mount.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/file/fs_helpers.h"
#include "platform/files/files.h"

namespace snd {
namespace {

// A relative path is taken below the data root (when one is set), as every
// data path of the game; the name found is then matched whatever its case.
bool resolve_data_path(const std::string& path, char* out, std::size_t size) {
    std::string full = path;
    char root[1024];
    if (!path.empty() && path[0] != '/' && vmk::fs_get_data_root(root, sizeof(root))) {
        full = std::string(root) + "/" + path;
    }
    return vmk::fs_resolve_read_path(full.c_str(), out, size);
}

// Opens paths below the data root, prefixed by a folder.
class data_files final : public se::file_system {
public:
    explicit data_files(std::string folder) : folder_(std::move(folder)) {}
    std::unique_ptr<se::file_source> open(const char* path) override {
        if (path == nullptr) {
            return nullptr;
        }
        const std::string wanted = folder_.empty() ? std::string(path) : folder_ + "/" + path;
        char resolved[1024];
        if (!resolve_data_path(wanted, resolved, sizeof(resolved))) {
            return nullptr;
        }
        return se::host_file_system().open(resolved);
    }

private:
    std::string folder_;
};

std::mutex g_mounts_lock;
std::vector<const cpk_mount*> g_mounts;

int count_files(const char* folder) {
    char resolved[1024];
    if (!resolve_data_path(folder, resolved, sizeof(resolved))) {
        return -1;
    }
    platform::files::directory* d = platform::files::directory_open(resolved);
    if (d == nullptr) {
        return -1;
    }
    int n = 0;
    bool is_directory = false;
    while (const char* entry = platform::files::directory_next(d, &is_directory)) {
        if (!is_directory && std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0) {
            ++n;
        }
    }
    platform::files::directory_close(d);
    return n;
}

}  // namespace

se::file_system& data_file_system() {
    static data_files files{std::string()};
    return files;
}

cpk_mount::cpk_mount(const char* name, const char* path) {
    std::snprintf(name_, sizeof(name_), "%s", name != nullptr ? name : "");
    std::snprintf(folder_, sizeof(folder_), "%s", path != nullptr ? path : "");
    if (char* dot = std::strrchr(folder_, '.');
        dot != nullptr && std::strchr(dot, '/') == nullptr && std::strcmp(dot, ".cpk") == 0) {
        *dot = '\0';
    }
    files_ = std::make_unique<data_files>(folder_);
    binder_ = std::make_unique<se::binder>(*files_, std::string());
    std::lock_guard<std::mutex> hold(g_mounts_lock);
    g_mounts.push_back(this);
}

cpk_mount::~cpk_mount() {
    std::lock_guard<std::mutex> hold(g_mounts_lock);
    std::erase(g_mounts, this);
}

void cpk_mount::update() {
    if (ready_ != 0) {
        return;
    }
    const int files = count_files(folder_);
    if (files >= 0) {
        content_files_ = files;
        ready_ = 1;
    }
}

const cpk_mount* find_mount(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(g_mounts_lock);
    for (const cpk_mount* m : g_mounts) {
        if (std::strcmp(m->name(), name) == 0) {
            return m;
        }
    }
    return nullptr;
}

}  // namespace snd
