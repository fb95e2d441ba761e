#include "src/file/file_base.h"

#include <cstring>
#include <new>

#include "engine/core/assert.h"
#include "engine/core/parse.h"
#include "engine/core/str.h"
#include "engine/file/path.h"
#include "src/file/file_manager.h"
#include "src/file/file_services.h"
#include "src/memory/alloc.h"

using vmk::u32;
using vmk::u8;

namespace {

// Room for a path made longer than the field (by the language folder or the
// root folder), so that such a path is recognised and refused, never cut.
constexpr std::size_t k_work_bytes = 1024;
constexpr std::size_t k_path_chars = FILE_PATH_BYTES - 1;
constexpr char k_minigame[] = "data/minigame/";

std::size_t bounded_length(const char* text, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && text[n] != '\0') {
        ++n;
    }
    return n;
}

// Copies at most size - 1 characters and a NUL.
void copy_cut(char* out, std::size_t size, const char* text) {
    const std::size_t n = bounded_length(text, size - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

bool file_language_path(char* out, std::size_t size, const char* path) {
    if (path == nullptr || out == nullptr || size == 0) {
        return false;
    }
    const char* found = std::strstr(path, k_minigame);
    if (found == nullptr) {
        if (bounded_length(path, size) >= size) {
            return false;
        }
        copy_cut(out, size, path);
        return true;
    }
    const std::size_t head = static_cast<std::size_t>(found - path) + sizeof k_minigame - 2;
    const char* suffix = file_services()->GetLanguageSuffix();
    if (suffix == nullptr) {
        suffix = "";
    }
    const std::size_t suffix_length = bounded_length(suffix, size);
    const char* rest = path + head;  // from the slash on
    const std::size_t rest_length = bounded_length(rest, size);
    if (head + suffix_length + rest_length >= size) {
        return false;
    }
    std::memcpy(out, path, head);
    std::memcpy(out + head, suffix, suffix_length);
    std::memcpy(out + head + suffix_length, rest, rest_length);
    out[head + suffix_length + rest_length] = '\0';
    return true;
}

namespace {

// The decimal digits at the end of the file name without its extension.
u32 trailing_number(const char* name) {
    char stem[FILE_PATH_BYTES];
    vmk::path_part(stem, sizeof stem, name, vmk::k_path_part_stem);
    std::size_t end = std::strlen(stem);
    std::size_t start = end;
    while (start > 0 && stem[start - 1] >= '0' && stem[start - 1] <= '9') {
        --start;
    }
    return start == end ? 0 : vmk::str_to_uint(stem + start);
}

}  // namespace

CFileBase::CFileBase(const char* file_path, int heap_id, int file_mode, int blocking, int sync,
                     u8 header_only, void* buffer, u32 buffer_size, u8 verbatim, u8 ungated,
                     u8 keep)
    : mode(static_cast<u8>(file_mode)), heap(static_cast<u8>(heap_id)), keep_opening(keep) {
    u8 initial = 0;
    if (heap_id != FILE_GATED_HEAP || ungated != 0) {
        initial |= FILE_UNGATED;
    }
    if (blocking != 0) {
        initial |= FILE_BLOCKING;
    }
    flags.store(initial, std::memory_order_relaxed);

    // The full path, built in room larger than the field: a path that does
    // not fit is refused (the request fails), never cut into another name.
    char work[k_work_bytes];
    char full[k_work_bytes];
    bool fits = file_path != nullptr;
    if (fits && verbatim != 0) {
        fits = bounded_length(file_path, k_work_bytes) < k_work_bytes;
        copy_cut(full, sizeof full, fits ? file_path : "");
        work[0] = '\0';
    } else if (fits) {
        fits = file_language_path(work, sizeof work, file_path);
        if (!fits) {
            work[0] = '\0';
        }
        // The path is text, never a format: a '%' in it stays a '%'.
        vmk::path_format(full, sizeof full, "%s", work);
    } else {
        work[0] = '\0';
        full[0] = '\0';
    }
    if (std::strlen(full) > k_path_chars) {
        fits = false;
    }
    copy_cut(path, sizeof path, full);

    const char* slash = std::strrchr(path, '/');
    name = slash != nullptr ? slash + 1 : path;
    if (verbatim == 0 && fits && work[0] != '\0') {
        char lower[k_work_bytes];
        copy_cut(lower, sizeof lower, work);
        vmk::str_lower(lower);
        relative_path = std::strstr(path, lower);
    }
    number = trailing_number(name);

    // A path that does not fit goes to the manager as null: the request then
    // fails through the normal completion.
    const char* request_path = fits ? path : nullptr;

    CFileManager* manager = CFileManager::Get();
    const bool has_buffer = buffer != nullptr;
    if (has_buffer) {
        data = buffer;
        flags.fetch_or(FILE_FOREIGN_BUFFER, std::memory_order_relaxed);
    }
    const bool reads = file_mode == FILE_MODE_READ || file_mode == FILE_MODE_READ_HIGH;
    const bool valid =
        has_buffer ? file_mode >= FILE_MODE_READ && file_mode <= FILE_MODE_WRITE : reads;
    if (!valid) {
        VMK_ASSERT(false, "CFileBase: a read into or write from a caller's buffer needs a buffer");
    }
    if (manager == nullptr || !valid) {
        status.store(FILE_STATUS_FAILED, std::memory_order_relaxed);
        flags.fetch_or(FILE_LOADED, std::memory_order_release);
        return;
    }

    const u8 flag_bits = flags.load(std::memory_order_relaxed);
    const u8 blocking_bit = (flag_bits & FILE_BLOCKING) != 0 ? 1 : 0;
    const u8 high = file_mode == FILE_MODE_READ_HIGH ? 1 : 0;
    const auto heap_byte = static_cast<vmk::s8>(heap_id);
    vmk::u16 id = FILE_NO_REQUEST;
    if (has_buffer && file_mode == FILE_MODE_WRITE) {
        id = manager->Enqueue(request_path, buffer, buffer_size, &CFileBase::OnRequestDone, this, 0,
                              nullptr, 0, 0, 0, 1, 0, 0);
    } else if (has_buffer && file_mode != FILE_MODE_READ_INTO) {
        id = manager->EnqueueLoaded(request_path, buffer, buffer_size, &CFileBase::OnRequestDone,
                                    this);
    } else if (sync != 0) {
        // Read at once: no request, no OnLoaded, not marked loaded; the
        // status tells the outcome.
        void* got = nullptr;
        u32 bytes = 0;
        if (fits) {
            mem_push_heap(heap_id, 0, 0);
            got = has_buffer ? manager->ReadFileSync(request_path, heap_byte, 0, true, buffer,
                                                     buffer_size, &bytes, false)
                             : manager->ReadFileSync(request_path, heap_byte, high, false, nullptr,
                                                     FILE_WHOLE_FILE, &bytes, false);
            mem_pop_heap();
        }
        if (!has_buffer) {
            data = got;
        }
        size = bytes;
        status.store(got != nullptr ? FILE_STATUS_OK : FILE_STATUS_FAILED,
                     std::memory_order_release);
        return;
    } else if (has_buffer) {
        mem_push_heap(heap_id, 0, 0);
        id = manager->Enqueue(request_path, buffer, buffer_size, &CFileBase::OnRequestDone, this,
                              blocking_bit, nullptr, -1, 0, header_only, 0, 0, 0);
        mem_pop_heap();
    } else {
        mem_push_heap(heap_id, 0, 0);
        id = manager->Enqueue(request_path, nullptr, FILE_WHOLE_FILE, &CFileBase::OnRequestDone,
                              this, blocking_bit, &data, heap_byte, high, header_only, 0,
                              (flag_bits & FILE_UNGATED) != 0 ? 1 : 0,
                              file_mode == FILE_MODE_READ ? keep : 0);
        mem_pop_heap();
    }
    request = id;
    if (id == FILE_NO_REQUEST) {
        // The ring refused the request: the object ends failed at once.
        status.store(FILE_STATUS_FAILED, std::memory_order_relaxed);
        flags.fetch_or(FILE_LOADED, std::memory_order_release);
    }
}

CFileBase::~CFileBase() {
    const u8 bits = flags.load(std::memory_order_acquire);
    CFileManager* manager = CFileManager::Get();
    if ((bits & FILE_LOADED) == 0 && manager != nullptr) {
        if ((bits & FILE_BLOCKING) == 0) {
            manager->Cancel(request);
        }
        manager->WaitRequest(request);
    }
    if ((flags.load(std::memory_order_acquire) & FILE_FOREIGN_BUFFER) == 0) {
        mem_free(data);
        data = nullptr;
    }
}

u32 CFileBase::Cancel() {
    const u8 bits = flags.load(std::memory_order_acquire);
    if ((bits & (FILE_LOADED | FILE_BLOCKING)) != 0) {
        return bits;
    }
    CFileManager* manager = CFileManager::Get();
    return manager != nullptr ? static_cast<u32>(manager->Cancel(request)) : 0;
}

u32 CFileBase::CancelAndWait() {
    Cancel();
    CFileManager* manager = CFileManager::Get();
    return manager != nullptr ? static_cast<u32>(manager->WaitRequest(request)) : 0;
}

void CFileBase::OnLoaded(u32, u8, u32) {}

bool CFileBase::IsLoaded() { return HasFlag(FILE_LOADED); }

void CFileBase::CreateResources(u32) {}

void CFileBase::OnReadDone(u32) {}

void CFileBase::Wait() {
    if (HasFlag(FILE_LOADED)) {
        return;
    }
    CFileManager* manager = CFileManager::Get();
    if (manager != nullptr) {
        manager->WaitRequest(request);
    }
    // The status keeps the outcome the completion stored; an object that had
    // no request to wait for keeps the outcome of its synchronous read.
    if (status.load(std::memory_order_acquire) == FILE_STATUS_PENDING) {
        status.store(FILE_STATUS_FAILED, std::memory_order_relaxed);
    }
    flags.fetch_or(FILE_LOADED, std::memory_order_release);
}

void CFileBase::OnRequestDone(void* owner, u32 done_size, u32 success, u32 done_handle,
                              u8 done_source) {
    auto* file = static_cast<CFileBase*>(owner);
    if (file == nullptr) {
        return;
    }
    const u8 outcome = success != 0 ? FILE_STATUS_OK : FILE_STATUS_FAILED;
    file->status.store(outcome, std::memory_order_release);
    file->size = done_size;
    file->handle = done_handle;
    file->source = done_source;
    file->OnLoaded(done_size, outcome, done_handle);
    file->flags.fetch_or(FILE_LOADED, std::memory_order_release);
}

CFileBase* CFileBase::Create(const char* file_path, int heap_id, int file_mode, int blocking,
                             int sync, u8 header_only, void* buffer, u32 buffer_size, u8 verbatim,
                             u8 ungated) {
    return new (std::nothrow) CFileBase(file_path, heap_id, file_mode, blocking, sync, header_only,
                                        buffer, buffer_size, verbatim, ungated, 0);
}

void CFileBase::Delete(CFileBase* file) { delete file; }
