#include "platform/modules/modules.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace platform::modules {
namespace {

struct builtin {
    const char* name = nullptr;
    const builtin_export* exports = nullptr;
    std::size_t count = 0;
};

constexpr std::size_t k_max_builtins = 32;

std::mutex g_mutex;
builtin g_builtins[k_max_builtins];
std::atomic<bool> g_allow_shared{false};

// Under g_mutex: the slot registered as `name`, or null.
builtin* find_locked(const char* name) {
    for (builtin& b : g_builtins) {
        if (b.name != nullptr && std::strcmp(b.name, name) == 0) {
            return &b;
        }
    }
    return nullptr;
}

// The folder of the running executable, with a trailing '/'; "" when unknown.
std::string executable_folder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) {
        return {};
    }
    std::string folder(path, static_cast<std::size_t>(n));
    const std::size_t slash = folder.rfind('/');
    return slash == std::string::npos ? std::string{} : folder.substr(0, slash + 1);
}

// A plain file name: no folder part, nothing that leaves the folder.
bool is_plain_file_name(const char* name) {
    return name[0] != '\0' && std::strchr(name, '/') == nullptr &&
           std::strchr(name, '\\') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

}  // namespace

struct library {
    const builtin_export* exports = nullptr;  // a built-in module
    std::size_t count = 0;
    void* shared = nullptr;  // a shared library
};

bool register_builtin(const char* name, const builtin_export* exports, std::size_t count) {
    if (name == nullptr || name[0] == '\0' || (exports == nullptr && count != 0)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(g_mutex);
    if (find_locked(name) != nullptr) {
        return false;
    }
    for (builtin& b : g_builtins) {
        if (b.name == nullptr) {
            b = builtin{name, exports, count};
            return true;
        }
    }
    return false;
}

void unregister_builtin(const char* name) {
    if (name == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(g_mutex);
    if (builtin* b = find_locked(name)) {
        *b = builtin{};
    }
}

void allow_shared_libraries(bool allow) { g_allow_shared.store(allow); }

library* open(const char* file_name) {
    if (file_name == nullptr) {
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        if (const builtin* b = find_locked(file_name)) {
            return new (std::nothrow) library{b->exports, b->count, nullptr};
        }
    }
    if (!g_allow_shared.load() || !is_plain_file_name(file_name)) {
        return nullptr;
    }
    const std::string folder = executable_folder();
    if (folder.empty()) {
        return nullptr;
    }
    const std::string path = folder + file_name;
    void* shared = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (shared == nullptr) {
        return nullptr;
    }
    auto* lib = new (std::nothrow) library{nullptr, 0, shared};
    if (lib == nullptr) {
        ::dlclose(shared);
    }
    return lib;
}

void* symbol(library* lib, const char* name) {
    if (lib == nullptr || name == nullptr) {
        return nullptr;
    }
    if (lib->shared != nullptr) {
        return ::dlsym(lib->shared, name);
    }
    for (std::size_t i = 0; i < lib->count; ++i) {
        if (lib->exports[i].name != nullptr && std::strcmp(lib->exports[i].name, name) == 0) {
            return lib->exports[i].address;
        }
    }
    return nullptr;
}

void close(library* lib) {
    if (lib == nullptr) {
        return;
    }
    if (lib->shared != nullptr) {
        ::dlclose(lib->shared);
    }
    delete lib;
}

}  // namespace platform::modules
