#include "engine/file/archive.h"

#include <cstring>
#include <new>

#include "engine/core/allocator.h"
#include "engine/core/assert.h"
#include "engine/core/bytes.h"
#include "engine/core/system.h"
#include "engine/file/mount_tree.h"
#include "engine/file/refusal.h"
#include "engine/file/sllz.h"

namespace vmk {
namespace {

constexpr u8 k_magic[4] = {'P', 'A', 'R', 'C'};

bool has_magic(const u8* p) { return std::memcmp(p, k_magic, sizeof(k_magic)) == 0; }

u64 align_up(u64 v, u64 a) { return (v + a - 1) / a * a; }

// A byte range inside the block: [begin, end).
struct span {
    u64 begin;
    u64 end;
    bool empty() const { return begin == end; }
};

bool inside(const span& s, u64 lo, u64 hi) { return s.begin >= lo && s.end <= hi; }
bool overlap(const span& a, const span& b) {
    return !a.empty() && !b.empty() && a.begin < b.end && b.begin < a.end;
}

// What the checks found out about a directory.
struct layout {
    bool big_endian = false;
    bool prepared = false;
    u32 folder_count = 0;
    u32 file_count = 0;
    span folders{};
    span files{};
    u64 names_end = 0;
    u64 directory_size = 0;
    u64 pool_end = 0;  // prepared compact form: end of the name pool
    u64 member_end = 0;
};

// A name in the compact form must lie in the pool of the block.
bool rest_ok(const u8* block, const layout& l, u32 length, u64 rest) {
    if (length > k_parc_name_bytes) {
        return false;
    }
    if (length <= 4) {
        return true;  // no rest; the address is not read
    }
    const u64 base = reinterpret_cast<u64>(block);
    const u64 need = length - 4;
    return rest >= base + k_parc_header_bytes && rest <= base + l.pool_end &&
           need <= base + l.pool_end - rest;
}

// Checks everything the tables will be read by; changes nothing. The failed
// check and the offset of what it read, or an empty refusal.
refusal check(const u8* block, std::size_t block_size, u64 archive_size, bool compact, layout& l) {
    if (block == nullptr) {
        return {"no block", 0};
    }
    if (block_size < k_parc_header_bytes) {
        return {"shorter than the header", 0};
    }
    if (!has_magic(block)) {
        return {"no PARC magic", 0};
    }
    l.prepared = block[k_parc_prepared] == k_parc_prepared_mark;
    if (l.prepared && block[k_parc_byte_order] != 0) {
        // A prepared directory is always in the machine's order.
        return {"prepared directory marked big-endian", k_parc_byte_order};
    }
    l.big_endian = !l.prepared && block[k_parc_byte_order] != 0;
    const byte_order be = l.big_endian ? byte_order::big : byte_order::little;
    l.folder_count = load_u32(block + k_parc_folder_count, be);
    l.file_count = load_u32(block + k_parc_file_count, be);
    const u64 folder_offset = load_u32(block + k_parc_folder_offset, be);
    const u64 file_offset = load_u32(block + k_parc_file_offset, be);
    const u64 total = u64{l.folder_count} + l.file_count;  // below 2^33: no overflow below
    l.names_end = k_parc_header_bytes + k_parc_name_bytes * total;
    l.directory_size = k_parc_header_bytes + (k_parc_name_bytes + k_parc_entry_bytes) * total;
    l.folders = {folder_offset, folder_offset + k_parc_entry_bytes * u64{l.folder_count}};
    l.files = {file_offset, file_offset + k_parc_entry_bytes * u64{l.file_count}};
    if (l.directory_size > archive_size) {
        return {"directory counts larger than the archive", k_parc_folder_count};
    }
    const bool compact_form = l.prepared && compact;
    // An empty table may name any offset: it is placed at the end of the
    // directory (of the names, in the prepared compact form), never read.
    const u64 empty_at = compact_form ? k_parc_header_bytes : l.directory_size;
    if (l.folders.empty()) {
        l.folders = {empty_at, empty_at};
    }
    if (l.files.empty()) {
        l.files = {empty_at, empty_at};
    }
    if (compact_form) {
        // Names folded into a pool from offset 32; the entries follow it.
        if (!inside(l.folders, k_parc_header_bytes, block_size)) {
            return {"folder entries outside the block", k_parc_folder_offset};
        }
        if (!inside(l.files, k_parc_header_bytes, block_size)) {
            return {"file entries outside the block", k_parc_file_offset};
        }
        l.pool_end = block_size;
        if (!l.folders.empty()) {
            l.pool_end = std::min(l.pool_end, l.folders.begin);
        }
        if (!l.files.empty()) {
            l.pool_end = std::min(l.pool_end, l.files.begin);
        }
    } else {
        if (l.directory_size > block_size) {
            return {"directory larger than the block", k_parc_folder_count};
        }
        if (!inside(l.folders, l.names_end, l.directory_size)) {
            return {"folder entries outside the directory", k_parc_folder_offset};
        }
        if (!inside(l.files, l.names_end, l.directory_size)) {
            return {"file entries outside the directory", k_parc_file_offset};
        }
    }
    if (overlap(l.folders, l.files)) {
        return {"folder and file entries overlap", k_parc_folder_offset};
    }

    for (u32 i = 0; i < l.folder_count; ++i) {
        const u64 at = l.folders.begin + k_parc_entry_bytes * u64{i};
        const u8* e = block + at;
        const u64 sub_count = load_u32(e + 0, be);
        const u64 sub_first = load_u32(e + 4, be);
        const u64 file_count = load_u32(e + 8, be);
        const u64 file_first = load_u32(e + 12, be);
        if (sub_first + sub_count > l.folder_count) {
            return {"a folder's subfolders run past the folder count", at};
        }
        if (file_first + file_count > l.file_count) {
            return {"a folder's files run past the file count", at + 8};
        }
        if (compact_form && !rest_ok(block, l, load_u32(e + 20), load_u64(e + 24))) {
            return {"a folder name lies outside the name pool", at + 20};
        }
    }
    for (u32 i = 0; i < l.file_count; ++i) {
        const u64 at = l.files.begin + k_parc_entry_bytes * u64{i};
        const u8* e = block + at;
        const u32 flags = load_u32(e + 0, be);
        const u64 stored = load_u32(e + 8, be);
        const u32 high = load_u32(e + 20, be);
        const u64 offset = (u64{high & 0xFu} << 32) | load_u32(e + 12, be);
        if (offset > archive_size || stored > archive_size - offset) {
            return {"a member's data runs past the end of the archive", at + 8};
        }
        l.member_end = std::max(l.member_end, offset + stored);
        if (l.prepared && ((flags & k_parc_file_compact) != 0) != compact) {
            return {"a file entry is prepared in the other form", at};
        }
        if (compact_form && !rest_ok(block, l, high >> 24, load_u64(e + 24))) {
            return {"a file name lies outside the name pool", at + 20};
        }
    }
    return {};
}

void swap_words(u8* p, u64 count) {
    for (u64 i = 0; i < count; ++i) {
        store_u32(p + 4 * i, byte_swap(load_u32(p + 4 * i)));
    }
}

// Lower-cases a 64-byte name (A-Z) and clears the bytes after its end, so
// that names compare the same as whole records and in the compact form.
void normalize_name(u8* name) {
    std::size_t n = 0;
    while (n < k_parc_name_bytes && name[n] != 0) {
        if (name[n] >= 'A' && name[n] <= 'Z') {
            name[n] = static_cast<u8>(name[n] - 'A' + 'a');
        }
        ++n;
    }
    std::memset(name + n, 0, k_parc_name_bytes - n);
}

u32 name_length(const u8* name) {
    const void* nul = std::memchr(name, 0, k_parc_name_bytes);
    return nul == nullptr ? static_cast<u32>(k_parc_name_bytes)
                          : static_cast<u32>(static_cast<const u8*>(nul) - name);
}

// Folds the names into the entries: first 4 bytes and length inline, the rest
// appended to a pool written over the name table; then moves the entries
// right after the pool. Returns the end of the entries.
u64 compact(u8* block, layout& l) {
    u64 pool = k_parc_header_bytes;
    const u64 total = u64{l.folder_count} + l.file_count;
    for (u64 i = 0; i < total; ++i) {
        u8 name[k_parc_name_bytes];
        std::memcpy(name, block + k_parc_header_bytes + k_parc_name_bytes * i, sizeof(name));
        const u32 length = name_length(name);
        const bool folder = i < l.folder_count;
        u8* e = folder ? block + l.folders.begin + k_parc_entry_bytes * i
                       : block + l.files.begin + k_parc_entry_bytes * (i - l.folder_count);
        std::memcpy(e + 16, name, 4);
        u64 rest = 0;
        if (length > 4) {
            // The pool never overtakes the names still to be read: it grows by
            // at most 60 bytes per name, the table by 64.
            rest = reinterpret_cast<u64>(block + pool);
            std::memmove(block + pool, name + 4, length - 4);
            pool += length - 4;
        }
        store_u64(e + 24, rest);
        if (folder) {
            store_u32(e + 20, length);
        } else {
            store_u32(e + 0, load_u32(e + 0) | k_parc_file_compact);
            store_u32(e + 20, (load_u32(e + 20) & 0xFu) | (length << 24));
        }
    }
    // The entries go to the first 32-byte boundary after the pool, in the
    // order they had; both moves go down and so never overwrite what is
    // still to be moved.
    const u64 start = align_up(pool, k_parc_entry_bytes);
    const bool folders_first = l.folders.begin <= l.files.begin;
    span& first = folders_first ? l.folders : l.files;
    span& second = folders_first ? l.files : l.folders;
    const u64 first_size = first.end - first.begin;
    const u64 second_size = second.end - second.begin;
    std::memmove(block + start, block + first.begin, first_size);
    first = {start, start + first_size};
    std::memmove(block + first.end, block + second.begin, second_size);
    second = {first.end, first.end + second_size};
    store_u32(block + k_parc_folder_offset, static_cast<u32>(l.folders.begin));
    store_u32(block + k_parc_file_offset, static_cast<u32>(l.files.begin));
    l.pool_end = pool;
    return start + first_size + second_size;
}

}  // namespace

// ---- preparation ----

u64 parc_directory_size(const void* header, std::size_t size) {
    const auto* p = static_cast<const u8*>(header);
    if (p == nullptr || size < k_parc_header_bytes || !has_magic(p)) {
        return 0;
    }
    const byte_order be = p[k_parc_byte_order] != 0 && p[k_parc_prepared] != k_parc_prepared_mark
                              ? byte_order::big
                              : byte_order::little;
    const u64 total =
        u64{load_u32(p + k_parc_folder_count, be)} + load_u32(p + k_parc_file_count, be);
    return k_parc_header_bytes + (k_parc_name_bytes + k_parc_entry_bytes) * total;
}

parc_folder_entry parc_folder(const parc_tables& t, u32 index) {
    parc_folder_entry e;
    std::memcpy(&e, t.folders + k_parc_entry_bytes * u64{index}, sizeof(e));
    return e;
}

parc_file_entry parc_file(const parc_tables& t, u32 index) {
    parc_file_entry e;
    std::memcpy(&e, t.files + k_parc_entry_bytes * u64{index}, sizeof(e));
    return e;
}

result parc_prepare(void* block_in, std::size_t block_size, u64 archive_size, bool compact_form,
                    parc_tables* tables, const char* name) {
    auto* block = static_cast<u8*>(block_in);
    layout l;
    if (const refusal why = check(block, block_size, archive_size, compact_form, l)) {
        report_refusal(k_parc_what, why, block_size, name, block);
        return k_fail;
    }
    u64 resident = l.directory_size;
    if (!l.prepared) {
        if (l.big_endian) {
            swap_words(block + 8, 6);
            swap_words(block + l.folders.begin, 8 * u64{l.folder_count});
            swap_words(block + l.files.begin, 8 * u64{l.file_count});
        }
        const u64 total = u64{l.folder_count} + l.file_count;
        for (u64 i = 0; i < total; ++i) {
            normalize_name(block + k_parc_header_bytes + k_parc_name_bytes * i);
        }
        for (u32 i = 0; i < l.file_count; ++i) {
            u8* e = block + l.files.begin + k_parc_entry_bytes * u64{i};
            store_u32(e, load_u32(e) & ~k_parc_file_compact);
            store_u64(e + 24, 0);
        }
        for (u32 i = 0; i < l.folder_count; ++i) {
            store_u64(block + l.folders.begin + k_parc_entry_bytes * u64{i} + 24, 0);
        }
        const u64 data_size = align_up(l.member_end, k_parc_data_alignment);
        store_u32(block + k_parc_data_size_low, static_cast<u32>(data_size));
        block[k_parc_data_size_high] = static_cast<u8>(data_size >> 32);
        block[k_parc_byte_order] = 0;
        block[k_parc_prepared] = k_parc_prepared_mark;
        if (compact_form) {
            resident = compact(block, l);
        }
    } else if (compact_form) {
        resident = std::max(l.folders.end, l.files.end);
        resident = std::max<u64>(resident, k_parc_header_bytes);
    }
    if (tables != nullptr) {
        tables->block = block;
        tables->names = compact_form ? nullptr : block + k_parc_header_bytes;
        tables->folders = block + l.folders.begin;
        tables->files = block + l.files.begin;
        tables->folder_count = l.folder_count;
        tables->file_count = l.file_count;
        tables->member_end = l.member_end;
        tables->data_size = align_up(l.member_end, k_parc_data_alignment);
        tables->resident_size = static_cast<std::size_t>(resident);
    }
    return k_ok;
}

void parc_relocate(parc_tables* tables, void* block, bool compact_form) {
    if (tables == nullptr || tables->block == nullptr) {
        return;
    }
    // The tables keep their distances from the block start; only the base moves.
    auto* base = static_cast<u8*>(block);
    const s64 delta = reinterpret_cast<s64>(base) - reinterpret_cast<s64>(tables->block);
    const u64 folders_at = static_cast<u64>(tables->folders - tables->block);
    const u64 files_at = static_cast<u64>(tables->files - tables->block);
    tables->block = base;
    tables->names = compact_form ? nullptr : base + k_parc_header_bytes;
    tables->folders = base + folders_at;
    tables->files = base + files_at;
    if (!compact_form || delta == 0) {
        return;
    }
    auto move = [delta](u8* e) {
        const u64 rest = load_u64(e + 24);
        if (rest != 0) {
            store_u64(e + 24, static_cast<u64>(static_cast<s64>(rest) + delta));
        }
    };
    for (u32 i = 0; i < tables->folder_count; ++i) {
        move(tables->folders + k_parc_entry_bytes * u64{i});
    }
    for (u32 i = 0; i < tables->file_count; ++i) {
        move(tables->files + k_parc_entry_bytes * u64{i});
    }
}

// ---- csl_archive ----

csl_archive::csl_archive(const char* key, const char* path, u32 flags) {
    link_.archive = this;
    if (key != nullptr) {
        mount_name_set(link_.key, key, std::strlen(key));
    }
    if (path != nullptr) {
        std::strncpy(path_, path, sizeof(path_) - 1);
    }
    flags_.store(flags, std::memory_order_relaxed);
    handle_ = handle_register(this, k_handle_type_archive);
}

csl_archive::~csl_archive() {
    close_file();
    if (mounted()) {
        mount_remove(this);
    }
    drop_directory();
    if (handle_ != 0) {
        handle_unregister(handle_);
        handle_ = 0;
    }
}

u32 csl_archive::add_ref() { return refs_.fetch_add(1, std::memory_order_acq_rel) + 1; }

u32 csl_archive::release() {
    lock_word& lock = mount_tree().lock;
    owner_lock_exclusive(lock);
    u32 seen = refs_.load(std::memory_order_acquire);
    if (seen == 0) {
        owner_unlock_exclusive(lock);
        VMK_ASSERT(false, "archive released more often than referenced");
        return 0;
    }
    const u32 left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        // Unreachable from here on: out of the tree and the handle table while
        // the lock is held; deleted after it is released, so that closing the
        // file never waits on a reader of the tree.
        if (mounted()) {
            mount_remove(this);
        }
        if (handle_ != 0) {
            handle_unregister(handle_);
            handle_ = 0;
        }
    }
    owner_unlock_exclusive(lock);
    if (left == 0) {
        delete this;
    }
    return left;
}

isl_allocator* csl_archive::block_allocator() const {
    return allocator_ != nullptr ? allocator_ : context().default_allocator;
}

void csl_archive::drop_directory() {
    if (directory_ != nullptr && (flags() & k_archive_owns_directory) != 0) {
        block_allocator()->free(directory_);
    }
    directory_ = nullptr;
    block_size_ = 0;
    tables_ = parc_tables{};
}

void csl_archive::take_directory(void* block, std::size_t block_size, const parc_tables& tables,
                                 u64 archive_size) {
    if (directory_ != nullptr && directory_ != block) {
        drop_directory();
    }
    directory_ = block;
    block_size_ = block_size;
    tables_ = tables;
    archive_size_ = archive_size;
}

result csl_archive::attach_data(void* block, std::size_t block_size, u64 archive_size) {
    if (block == nullptr) {
        return k_fail;
    }
    if (block_size < 4 || !has_magic(static_cast<const u8*>(block))) {
        report_refusal(k_parc_what, {"no PARC magic", 0}, block_size, path_, block);
        return k_fail;
    }
    return prepare(block, block_size, archive_size);
}

result csl_archive::mount(const mount_components& folder) { return mount_insert(this, folder); }

result csl_archive::unmount() { return mount_remove(this); }

// ---- directory reading ----

u32 csl_archive::folder_count(u32 folder) const {
    if (!loaded() || folder >= tables_.folder_count) {
        return 0;
    }
    return parc_folder(tables_, folder).folder_count;
}

u32 csl_archive::folder_index(u32 folder, u32 i) const {
    if (!loaded() || folder >= tables_.folder_count) {
        return k_archive_no_index;
    }
    const parc_folder_entry e = parc_folder(tables_, folder);
    return i < e.folder_count ? e.first_folder + i : k_archive_no_index;
}

u32 csl_archive::file_count(u32 folder) const {
    if (!loaded() || folder >= tables_.folder_count) {
        return 0;
    }
    return parc_folder(tables_, folder).file_count;
}

u32 csl_archive::file_index(u32 folder, u32 i) const {
    if (!loaded() || folder >= tables_.folder_count) {
        return k_archive_no_index;
    }
    const parc_folder_entry e = parc_folder(tables_, folder);
    return i < e.file_count ? e.first_file + i : k_archive_no_index;
}

u32 csl_archive::name_of(bool folder, u32 index, char* buffer, u32 size) const {
    char name[k_parc_name_bytes + 1]{};
    u32 length = 0;
    if (tables_.names != nullptr) {
        const u64 slot = folder ? index : u64{tables_.folder_count} + index;
        const u8* n = tables_.names + k_parc_name_bytes * slot;
        length = name_length(n);
        std::memcpy(name, n, length);
    } else {
        u32 prefix = 0;
        u64 rest = 0;
        if (folder) {
            const parc_folder_entry e = parc_folder(tables_, index);
            prefix = e.name_prefix;
            length = e.name_length;
            rest = e.name_rest;
        } else {
            const parc_file_entry e = parc_file(tables_, index);
            prefix = e.name_prefix;
            length = parc_file_name_length(e);
            rest = e.name_rest;
        }
        length = std::min<u32>(length, k_parc_name_bytes);
        std::memcpy(name, &prefix, 4);
        if (length > 4 && rest != 0) {
            std::memcpy(name + 4, reinterpret_cast<const void*>(rest), length - 4);
        }
        name[length] = '\0';
    }
    if (buffer != nullptr && size > 0) {
        const u32 copied = std::min(length, size - 1);
        std::memcpy(buffer, name, copied);
        std::memset(buffer + copied, 0, size - copied);
    }
    return length;
}

u32 csl_archive::folder_name(u32 folder, u32 i, char* buffer, u32 size) const {
    const u32 index = folder_index(folder, i);
    if (index == k_archive_no_index) {
        if (buffer != nullptr && size > 0) {
            std::memset(buffer, 0, size);
        }
        return 0;
    }
    return name_of(true, index, buffer, size);
}

u32 csl_archive::file_name(u32 folder, u32 i, char* buffer, u32 size) const {
    const u32 index = file_index(folder, i);
    if (index == k_archive_no_index) {
        if (buffer != nullptr && size > 0) {
            std::memset(buffer, 0, size);
        }
        return 0;
    }
    return name_of(false, index, buffer, size);
}

u64 csl_archive::file_size(u32 index) const {
    if (!loaded() || index >= tables_.file_count) {
        return 0;
    }
    return parc_file(tables_, index).size;
}

result csl_archive::member(u32 index, member_info* info) const {
    if (!loaded() || index >= tables_.file_count || info == nullptr) {
        return k_fail;
    }
    const parc_file_entry e = parc_file(tables_, index);
    info->offset = parc_file_offset(e);
    info->stored_size = e.stored_size;
    info->size = e.size;
    info->compressed = (e.flags & k_parc_file_compressed) != 0;
    return k_ok;
}

// ---- searching ----

namespace {

// Byte order of a component record (length `length`) against a name in the
// compact form: the 4-byte prefixes as big-endian numbers, then the rest, then
// the lengths. The same order as whole records.
int compare_compact(const char* record, u32 length, u32 prefix, u32 name_length, u64 rest) {
    const u32 a = load_be32(record);
    const u32 b = load_be32(&prefix);
    if (a != b) {
        return a < b ? -1 : 1;
    }
    if (length > 4 && name_length > 4) {
        const u32 n = std::min(length, name_length) - 4;
        const int c = std::memcmp(record + 4, reinterpret_cast<const void*>(rest), n);
        if (c != 0) {
            return c;
        }
    }
    return (length > name_length) - (length < name_length);
}

// Binary search of [first, first + count) with `compare(index)` giving the
// order of the key against entry `index`.
template <typename Compare>
u32 search(u32 first, u32 count, Compare compare) {
    u32 lo = first;
    u32 hi = first + count;
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        const int c = compare(mid);
        if (c == 0) {
            return mid;
        }
        if (c < 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return k_archive_no_index;
}

}  // namespace

int csl_archive::compare_folder(const char* record, u32 length, u32 index) const {
    if (tables_.names != nullptr) {
        return mount_name_compare(
            record, reinterpret_cast<const char*>(tables_.names + k_parc_name_bytes * u64{index}));
    }
    const u8* e = tables_.folders + k_parc_entry_bytes * u64{index};
    return compare_compact(record, length, load_u32(e + 16), load_u32(e + 20), load_u64(e + 24));
}

int csl_archive::compare_file(const char* record, u32 length, u32 index) const {
    if (tables_.names != nullptr) {
        return mount_name_compare(
            record, reinterpret_cast<const char*>(
                        tables_.names + k_parc_name_bytes * (u64{tables_.folder_count} + index)));
    }
    const u8* e = tables_.files + k_parc_entry_bytes * u64{index};
    return compare_compact(record, length, load_u32(e + 16), load_u32(e + 20) >> 24,
                           load_u64(e + 24));
}

u32 csl_archive::find_folder(const mount_components& path, u32 begin, u32 end) const {
    if (!loaded() || tables_.folder_count == 0) {
        return k_archive_no_index;
    }
    u32 folder = 0;
    for (u32 i = begin; i < end; ++i) {
        if (path.overlong(i)) {
            return k_archive_no_index;
        }
        const u8* e = tables_.folders + k_parc_entry_bytes * u64{folder};
        const u32 count = load_u32(e + 0);
        if (count == 0) {
            return k_archive_no_index;
        }
        const char* record = path.name(i);
        const u32 length = path.length(i);
        folder = search(load_u32(e + 4), count,
                        [&](u32 index) { return compare_folder(record, length, index); });
        if (folder == k_archive_no_index) {
            return k_archive_no_index;
        }
    }
    return folder;
}

result csl_archive::find_file(const mount_components& path, u32 begin, u32 end, u32* index) const {
    if (!loaded()) {
        return k_fail;
    }
    if (begin >= end || end > path.count()) {
        return 1;
    }
    const u32 folder = find_folder(path, begin, end - 1);
    const u32 last = end - 1;
    if (folder == k_archive_no_index || path.overlong(last)) {
        return 1;
    }
    const u8* e = tables_.folders + k_parc_entry_bytes * u64{folder};
    const char* record = path.name(last);
    const u32 length = path.length(last);
    const u32 found = search(load_u32(e + 12), load_u32(e + 8),
                             [&](u32 i) { return compare_file(record, length, i); });
    if (found == k_archive_no_index) {
        return 1;
    }
    if (index != nullptr) {
        *index = found;
    }
    return 0;
}

result csl_archive::find_file(const char* path, u32* index) const {
    if (!loaded()) {
        return k_fail;
    }
    mount_components c;
    if (failed(c.split(path))) {
        return 1;
    }
    return find_file(c, 0, c.count(), index);
}

// ---- listing ----

result csl_archive::read_dir_entry(archive_dir_entry* entry, u32 folder, u32 i) const {
    if (entry == nullptr) {
        return k_fail;
    }
    std::memset(entry, 0, sizeof(*entry));
    if (!loaded() || folder >= tables_.folder_count) {
        return k_fail;
    }
    const parc_folder_entry f = parc_folder(tables_, folder);
    entry->source_kind = in_memory() ? k_archive_source_memory : k_archive_source_file;
    if (i < f.folder_count) {
        entry->kind = k_archive_entry_folder;
        name_of(true, f.first_folder + i, entry->name, sizeof(entry->name));
    } else if (u64{i} - f.folder_count < f.file_count) {
        const u32 index = f.first_file + (i - f.folder_count);
        entry->kind = k_archive_entry_file;
        entry->size = parc_file(tables_, index).size;
        name_of(false, index, entry->name, sizeof(entry->name));
    } else {
        entry->source_kind = 0;
        return k_fail;
    }
    entry->name_length = static_cast<u32>(std::strlen(entry->name));
    return k_ok;
}

result csl_archive::get_file_entry(void* out32, u32 index) const {
    if (out32 == nullptr) {
        return k_fail;
    }
    if (!loaded() || index >= tables_.file_count) {
        std::memset(out32, 0, k_parc_entry_bytes);
        return k_fail;
    }
    std::memcpy(out32, tables_.files + k_parc_entry_bytes * u64{index}, k_parc_entry_bytes);
    return k_ok;
}

result csl_archive_read_dir_entry(csl_archive* archive, archive_dir_entry* entry, u32 folder,
                                  u32 i) {
    if (archive == nullptr) {
        return k_fail;
    }
    return archive->read_dir_entry(entry, folder, i);
}

result csl_archive_get_file_entry(csl_archive* archive, void* out32, u32 index) {
    if (archive == nullptr) {
        if (out32 != nullptr) {
            std::memset(out32, 0, k_parc_entry_bytes);
        }
        return k_fail;
    }
    return archive->get_file_entry(out32, index);
}

// ---- the in-memory class ----

csl_archive_on_memory::csl_archive_on_memory(const char* key, const char* path, u32 flags)
    : csl_archive(key, path, flags | k_archive_on_memory) {}

result csl_archive_on_memory::prepare(void* block, std::size_t block_size, u64 archive_size) {
    // The whole archive is the block: its members must lie inside it.
    const u64 size = std::min<u64>(archive_size, block_size);
    parc_tables t;
    if (failed(parc_prepare(block, block_size, size, false, &t, path_))) {
        return k_fail;
    }
    // The data size is rounded up to 2048 and may pass the image's end: the
    // resident size never does.
    t.resident_size = static_cast<std::size_t>(std::min<u64>(t.data_size, size));
    t.resident_size = std::max<std::size_t>(
        t.resident_size, k_parc_header_bytes + (k_parc_name_bytes + k_parc_entry_bytes) *
                                                   (u64{t.folder_count} + t.file_count));
    take_directory(block, block_size, t, size);
    return k_ok;
}

s64 csl_archive_on_memory::read_member(u32 index, u64 position, void* buffer, u64 size) const {
    member_info m;
    if (failed(member(index, &m)) || buffer == nullptr) {
        return -1;
    }
    const u8* data = image() + m.offset;
    if (m.compressed) {
        if (position != 0 || size < m.size) {
            return -1;
        }
        const result r = sllz_decompress(buffer, m.size, data, m.stored_size);
        return failed(r) ? -1 : static_cast<s64>(m.size);
    }
    const u64 stored = std::min<u64>(m.stored_size, m.size);
    if (position > stored) {
        return -1;
    }
    const u64 n = std::min(size, stored - position);
    std::memcpy(buffer, data + position, n);
    return static_cast<s64>(n);
}

u64 csl_archive_on_memory::extract(u32 index, void* buffer, u64 size) {
    member_info m;
    if (failed(member(index, &m)) || buffer == nullptr) {
        return 0;
    }
    const u64 n = std::min<u64>(size, m.size);
    if (m.compressed) {
        const result r = sllz_decompress(buffer, n, image() + m.offset, m.stored_size);
        return failed(r) ? 0 : n;
    }
    const u64 copied = std::min<u64>(n, m.stored_size);
    std::memcpy(buffer, image() + m.offset, copied);
    return copied;
}

// ---- the standard and compact classes ----

csl_archive_standard::csl_archive_standard(const char* key, const char* path, u32 flags)
    : csl_archive(key, path, flags) {
    critical_section_init(read_lock_);
}

csl_archive_standard::~csl_archive_standard() { critical_section_delete(read_lock_); }

result csl_archive_standard::prepare(void* block, std::size_t block_size, u64 archive_size) {
    parc_tables t;
    if (failed(parc_prepare(block, block_size, archive_size, false, &t, path_))) {
        return k_fail;
    }
    take_directory(block, block_size, t, archive_size);
    return k_ok;
}

csl_archive_compact::csl_archive_compact(const char* key, const char* path, u32 flags)
    : csl_archive_standard(key, path, flags | k_archive_compact) {}

result csl_archive_compact::prepare(void* block, std::size_t block_size, u64 archive_size) {
    parc_tables t;
    if (failed(parc_prepare(block, block_size, archive_size, true, &t, path_))) {
        return k_fail;
    }
    take_directory(block, block_size, t, archive_size);
    return k_ok;
}

// ---- creation ----

csl_archive* archive_create(const char* key, const char* path, u32 flags) {
    csl_archive* a = nullptr;
    if ((flags & k_archive_on_memory) != 0) {
        a = new (std::nothrow) csl_archive_on_memory(key, path, flags & ~k_archive_compact);
    } else if ((flags & k_archive_compact) != 0) {
        a = new (std::nothrow) csl_archive_compact(key, path, flags);
    } else {
        a = new (std::nothrow) csl_archive_standard(key, path, flags);
    }
    if (a != nullptr && a->archive_handle() == 0) {
        delete a;
        return nullptr;
    }
    return a;
}

csl_archive* archive_create_on_memory(const char* key, const char* path) {
    return archive_create(key, path, k_archive_on_memory);
}

csl_archive* archive_create_standard(const char* key, const char* path) {
    return archive_create(key, path, 0);
}

csl_archive* archive_create_compact(const char* key, const char* path) {
    return archive_create(key, path, k_archive_compact);
}

csl_archive* archive_from_handle(handle h) {
    return static_cast<csl_archive*>(handle_get(h, k_handle_type_archive));
}

}  // namespace vmk
