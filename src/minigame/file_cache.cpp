#include "src/minigame/file_cache.h"

#include <cstring>
#include <new>

#include "src/core/startup_globals.h"
#include "src/file/file_base.h"

namespace {

constinit FileCache g_file_cache_object;

CFileBase* make_plain_file(const char* name, int heap, int mode) {
    return new (std::nothrow) CFileBase(name, heap, mode);
}

void unlink(FileCacheEntry*& first, FileCacheEntry* entry) {
    if (entry->prev != nullptr) {
        entry->prev->next = entry->next;
    } else if (first == entry) {
        first = entry->next;
    }
    if (entry->next != nullptr) {
        entry->next->prev = entry->prev;
    }
    entry->prev = nullptr;
    entry->next = nullptr;
}

}  // namespace

constinit FileCache* g_file_cache = &g_file_cache_object;

namespace {
const bool g_exit_registered = core::register_exit_routine(
    [](void*) {
        g_file_cache_object.UnlinkAll();
        g_file_cache = nullptr;
    },
    nullptr);
}  // namespace

FileCache::~FileCache() = default;

FileCacheEntry* FileCache::Acquire(const char* name, int heap, int mode) {
    if (name == nullptr) {
        return nullptr;
    }
    const std::size_t length = ::strnlen(name, FileCacheEntry::k_name_capacity);
    if (length >= FileCacheEntry::k_name_capacity) {
        return nullptr;
    }
    for (FileCacheEntry* e = first_; e != nullptr; e = e->next) {
        if (e->length == length && std::memcmp(e->name, name, length) == 0) {
            ++e->count;
            return e;
        }
    }
    auto* entry = new (std::nothrow) FileCacheEntry;
    if (entry == nullptr) {
        return nullptr;
    }
    std::memcpy(entry->name, name, length);
    entry->length = static_cast<vmk::u32>(length);
    entry->file = (factory_ != nullptr ? factory_ : make_plain_file)(entry->name, heap, mode);
    if (entry->file == nullptr) {
        delete entry;
        return nullptr;
    }
    entry->next = first_;
    if (first_ != nullptr) {
        first_->prev = entry;
    }
    first_ = entry;
    return entry;
}

bool FileCache::Release(FileCacheEntry* entry) {
    FileCacheEntry* e = first_;
    while (e != nullptr && e != entry) {
        e = e->next;
    }
    if (e == nullptr) {
        return false;
    }
    if (--e->count == 0) {
        unlink(first_, e);
        delete e->file;
        delete e;
    }
    return true;
}

vmk::u32 FileCache::EntryCount() const {
    vmk::u32 n = 0;
    for (const FileCacheEntry* e = first_; e != nullptr; e = e->next) {
        ++n;
    }
    return n;
}

void FileCache::UnlinkAll() {
    while (first_ != nullptr) {
        unlink(first_, first_);
    }
}
