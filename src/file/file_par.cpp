#include "src/file/file_par.h"

#include <cstring>
#include <new>

#include "engine/file/archive_mount.h"
#include "engine/file/file_request.h"
#include "engine/file/path.h"
#include "src/memory/alloc.h"

using vmk::u32;
using vmk::u8;

namespace {

constexpr std::size_t k_work_bytes = 1024;
constexpr std::size_t k_path_chars = FILE_PATH_BYTES - 1;
constexpr u32 k_close_priority = 3;

// a + sep + b into `out`; false (and `out` empty) when it would pass 259
// characters.
bool join(char (&out)[FILE_PATH_BYTES], const char* a, const char* sep, const char* b) {
    const std::size_t la = strnlen(a, FILE_PATH_BYTES);
    const std::size_t ls = std::strlen(sep);
    const std::size_t lb = strnlen(b, FILE_PATH_BYTES);
    if (la + ls + lb > k_path_chars) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, a, la);
    std::memcpy(out + la, sep, ls);
    std::memcpy(out + la + ls, b, lb);
    out[la + ls + lb] = '\0';
    return true;
}

void to_record(const vmk::archive_dir_entry& e, ParDirRecord* record) {
    record->is_file = e.kind == vmk::k_archive_entry_file ? 1 : 0;
    record->name_length = e.name_length;
    std::memcpy(record->name, e.name, sizeof record->name);
    record->name[sizeof record->name - 1] = '\0';
}

constexpr const char* k_kind_names[CFileParEffectSet::k_kinds] = {"ptc.par", "evt.spd", "evt.ind",
                                                                  "ply.chp"};

}  // namespace

void file_par_prefix(char (&out)[FILE_PATH_BYTES], const char* relative_path) {
    std::memset(out, 0, sizeof out);
    if (relative_path == nullptr) {
        return;
    }
    const std::size_t n = strnlen(relative_path, k_path_chars);
    if (n < 4) {
        return;
    }
    std::memcpy(out, relative_path, n - 4);
    out[n - 4] = '/';
}

// ---- CFileParBase ----

CFileParBase::CFileParBase(const char* file_path, int heap_id, const char* given_folder,
                           int file_mode, int sync, u8 stream_flag, void* buffer, u32 buffer_size)
    : CFileBase(file_path, heap_id, file_mode, 0, sync, stream_flag, buffer, buffer_size, 0, 1, 0),
      stream(stream_flag) {
    SetFolder(given_folder);
}

CFileParBase::~CFileParBase() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    DestroyMount();
    // The stream file is ours until a mount took it; a failed request has
    // closed it already.
    if (stream != 0 && !file_handed_over_ && handle != 0 && GetStatus() == FILE_STATUS_OK) {
        vmk::file_close(handle, nullptr, nullptr, k_close_priority);
    }
    handle = 0;
}

void CFileParBase::SetFolder(const char* given) {
    folder[0] = '\0';
    char text[k_work_bytes];
    if (given != nullptr) {
        if (!file_language_path(text, sizeof text, given)) {
            return;
        }
    } else {
        if (relative_path == nullptr) {
            return;
        }
        vmk::path_part(text, sizeof text, relative_path, vmk::k_path_part_no_extension);
    }
    // The path is text, never a format.
    char full[k_work_bytes];
    vmk::path_format(full, sizeof full, "%s", text);
    if (std::strlen(full) > k_path_chars) {
        return;  // never cut into another folder: not mounted
    }
    std::strcpy(folder, full);
}

void CFileParBase::OnLoaded(u32, u8, u32) { Mount(); }

vmk::handle CFileParBase::Mount() {
    if (GetStatus() != FILE_STATUS_OK || data == nullptr || folder[0] == '\0' || mount != 0) {
        return mount;
    }
    mem_heap_scope selection(k_heap_instance);
    if (stream != 0) {
        // The directory block over the file the header-only read left open.
        vmk::archive_mount_stream(&mount, folder, data, size, handle, 0);
        file_handed_over_ = mount != 0;
    } else {
        vmk::archive_mount_memory(&mount, folder, data, size, vmk::k_archive_mount_memory);
    }
    return mount;
}

void CFileParBase::DestroyMount() {
    if (mount != 0) {
        vmk::archive_destroy(mount);
        mount = 0;
    }
}

vmk::handle CFileParBase::OpenListing() {
    vmk::handle listing = 0;
    if (mount != 0) {
        mem_heap_scope selection(k_heap_instance);
        vmk::archive_list_open(&listing, mount, folder);
    }
    return listing;
}

void CFileParBase::CloseListing(vmk::handle listing) { vmk::archive_list_close(listing); }

bool CFileParBase::ReadListing(vmk::handle listing, ParDirRecord* record) {
    vmk::archive_dir_entry e{};
    if (record == nullptr || vmk::failed(vmk::archive_list_next(&e, listing))) {
        return false;
    }
    to_record(e, record);
    return true;
}

void CFileParBase::PathPart(char* out260, const char* path, u32 part) {
    vmk::path_part(out260, FILE_PATH_BYTES, path, part);
}

// ---- CFilePar ----

CFilePar::CFilePar(const char* file_path, int heap_id, const char* given_folder, int file_mode)
    : CFileParBase(file_path, heap_id, given_folder, file_mode, 0, 1) {}

CFilePar* CFilePar::Create(const char* file_path, int heap_id, const char* given_folder,
                           int file_mode) {
    return new (std::nothrow) CFilePar(file_path, heap_id, given_folder, file_mode);
}

void CFilePar::Delete(CFilePar* file) { delete file; }

// ---- CFileParEx ----

CFileParEx::CFileParEx(const char* file_path, int heap_id, const char* given_folder, int file_mode,
                       int sync, u8 stream_flag, u8 walk_flag, void* buffer, u32 buffer_size)
    : CFileParBase(file_path, heap_id, given_folder, file_mode, sync, stream_flag, buffer,
                   buffer_size),
      walk(walk_flag) {}

CFileParEx::~CFileParEx() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
}

CFileParEx* CFileParEx::Create(const char* file_path, int heap_id, const char* given_folder,
                               int file_mode, int sync, u8 stream_flag, u8 walk_flag, void* buffer,
                               u32 buffer_size) {
    return new (std::nothrow) CFileParEx(file_path, heap_id, given_folder, file_mode, sync,
                                         stream_flag, walk_flag, buffer, buffer_size);
}

void CFileParEx::Delete(CFileParEx* file) { delete file; }

void CFileParEx::OnLoaded(u32, u8, u32) {
    if (GetStatus() != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    Mount();
    if (walk == 0 || mount == 0) {
        return;
    }
    WalkAndFinish();
}

void CFileParEx::OnMember(const char*) {}

void CFileParEx::WalkAndFinish() {
    WalkMembers("");
    if (stream == 0) {
        DestroyMount();
    }
    OnMember(nullptr);
}

void CFileParEx::RequestWalk() {
    if (walk == 0 && !IsLoaded()) {
        walk = 1;
        return;
    }
    if (mount != 0) {
        WalkAndFinish();
    }
}

void CFileParEx::WalkMembers(const char* sub_path) {
    char directory[FILE_PATH_BYTES];
    if (mount == 0 || sub_path == nullptr ||
        !join(directory, folder, sub_path[0] != '\0' ? "/" : "", sub_path)) {
        return;  // a directory past 259 characters is skipped
    }
    vmk::handle listing = 0;
    {
        mem_heap_scope selection(k_heap_instance);
        vmk::archive_list_open(&listing, mount, directory);
    }
    if (listing == 0) {
        return;
    }
    // One buffer serves both the deeper sub-path and the member path, so a
    // deep walk keeps its frames small.
    char next[FILE_PATH_BYTES];
    vmk::archive_dir_entry e{};
    while (vmk::succeeded(vmk::archive_list_next(&e, listing))) {
        if (e.kind == vmk::k_archive_entry_folder) {
            if (join(next, sub_path, "/", e.name)) {
                WalkMembers(next);
            }
        } else if (e.kind == vmk::k_archive_entry_file) {
            if (join(next, directory, "/", e.name)) {
                OnMember(next);
            }
        }
    }
    vmk::archive_list_close(listing);
}

// ---- CFileParListing ----

CFileParListing::CFileParListing(const char* file_path, int heap_id, const char* given_folder,
                                 int file_mode, int sync, u8 stream_flag, u8, void* buffer,
                                 u32 buffer_size)
    : CFileParBase(file_path, heap_id, given_folder, file_mode, sync, stream_flag, buffer,
                   buffer_size) {}

CFileParListing::~CFileParListing() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    if (listing != 0) {
        CloseListing(listing);
        listing = 0;
    }
}

void CFileParListing::OnLoaded(u32, u8, u32) {
    if (Mount() != 0 && listing == 0) {
        listing = OpenListing();
    }
}

bool CFileParListing::ReadEntry(ParDirRecord* record) {
    return listing != 0 && ReadListing(listing, record);
}

void CFileParListing::Rewind() {
    if (listing != 0) {
        CloseListing(listing);
    }
    listing = OpenListing();
}

// ---- CFileParDirList ----

CFileParDirList::CFileParDirList(const char* file_path, int heap_id, const char* given_folder,
                                 int file_mode)
    : CFileParEx(file_path, heap_id, given_folder, file_mode, 0, 0, 1) {}

CFileParDirList::~CFileParDirList() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    CloseListings();
}

void CFileParDirList::OnLoaded(u32, u8, u32) {
    if (GetStatus() != FILE_STATUS_OK || data == nullptr || mounted_once != 0 ||
        folder[0] == '\0') {
        return;
    }
    mounted_once = 1;
    {
        mem_heap_scope selection(k_heap_instance);
        vmk::archive_mount_memory(&mount, folder, data, size, vmk::k_archive_mount_memory);
    }
    if (mount != 0) {
        OpenDir(folder);
    }
}

vmk::handle CFileParDirList::OpenDir(const char* folder_path) {
    vmk::handle h = 0;
    if (mount == 0 || folder_path == nullptr) {
        return 0;
    }
    mem_heap_scope selection(k_heap_instance);
    vmk::archive_list_open(&h, mount, folder_path);
    if (h != 0) {
        listings.insert(listings.begin(), h);
    }
    return h;
}

void CFileParDirList::CloseListings() {
    for (vmk::handle h : listings) {
        vmk::archive_list_close(h);
    }
    listings.clear();
}

void CFileParDirList::Close() {
    CloseListings();
    DestroyMount();
    if (!HasFlag(FILE_FOREIGN_BUFFER)) {
        mem_free(data);
    }
    data = nullptr;
}

// ---- CFileParEffectSet ----

CFileParEffectSet::CFileParEffectSet(const char* file_path, int heap_id, const char* given_folder,
                                     int file_mode)
    : CFileParEx(file_path, heap_id, given_folder, file_mode, 0, 0, 0) {
    RebuildPrefix();
}

void CFileParEffectSet::OnMember(const char* member) {
    if (GetStatus() != FILE_STATUS_OK || data == nullptr || member == nullptr) {
        return;
    }
    for (u32 i = 0; i < k_kinds; ++i) {
        if (std::strstr(member, k_kind_names[i]) != nullptr) {
            kind_mask |= 1u << i;
            return;
        }
    }
}

void CFileParEffectSet::WalkIfMounted() {
    if (mount != 0) {
        WalkMembers("");
    }
}

void CFileParEffectSet::RebuildPrefix() { file_par_prefix(prefix, relative_path); }

void CFileParEffectSet::ClearPrefix() { std::memset(prefix, 0, sizeof prefix); }

const char* CFileParEffectSet::KindName(u32 i) { return i < k_kinds ? k_kind_names[i] : nullptr; }
