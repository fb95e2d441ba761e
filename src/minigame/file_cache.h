// The minigames' named data-file cache: a file asked for twice is loaded once
// and shared. The minigame code and the minigame module (through the module
// bridge's host functions) reach it through g_file_cache.
//
// The cache object and the pointer are constant-initialised; at exit the
// chain is unlinked (the entries are not freed: their holders own them) and
// the pointer becomes null. Main thread.
#pragma once

#include "engine/core/types.h"

class CFileBase;

struct FileCacheEntry {
    static constexpr vmk::u32 k_name_capacity = 260;  // names are shorter

    FileCacheEntry* prev = nullptr;
    FileCacheEntry* next = nullptr;
    vmk::u32 count = 1;
    vmk::u32 length = 0;
    char name[k_name_capacity] = {};
    CFileBase* file = nullptr;
};

class FileCache {
public:
    // Makes the file object of a new entry: null when it cannot be made.
    using file_factory = CFileBase* (*)(const char* name, int heap, int mode);

    constexpr FileCache() = default;
    FileCache(const FileCache&) = delete;
    FileCache& operator=(const FileCache&) = delete;
    virtual ~FileCache();

    // The entry of exactly this name (length first, then the characters; case
    // and '/' against '\' count) with one more reference, searched from the
    // most recently added; else a new entry (count 1) with its file object at
    // the front. Null for a null name, a name of 260 or more characters, or
    // when the entry or its file object cannot be made.
    FileCacheEntry* Acquire(const char* name, int heap, int mode);
    // Drops one reference; the last one destroys the entry's file object and
    // unlinks and frees the entry. False for an entry this cache does not hold.
    bool Release(FileCacheEntry* entry);

    FileCacheEntry* First() const { return first_; }
    vmk::u32 EntryCount() const;

    // The exit routine: unlinks every entry from the chain (not freeing them).
    void UnlinkAll();

    // Tests replace how file objects are made; null restores the default.
    void SetFileFactory(file_factory factory) { factory_ = factory; }

private:
    FileCacheEntry* first_ = nullptr;
    file_factory factory_ = nullptr;
};

// The cache (null after exit).
extern constinit FileCache* g_file_cache;
