// Archive member access: the file access the archive-member queue serves
// member reads through, and the binding of file objects to archive members.
//
// A member of a standard or compact archive is read from the archive's file;
// a member of an archive that is itself a member of another archive is read
// from the outermost file with the offsets added up (an archive held in memory
// ends the walk: its image is read). Three read paths:
//   - block path: members of at most 2048 stored bytes come out of a cache of
//     sixteen 2048-byte blocks of the outermost file (least recently used
//     goes first), so neighbouring small members cost one read;
//   - direct path: larger stored members are read straight into the caller's
//     buffer in pieces that end at 64 KiB boundaries of the outermost file;
//   - stream path: larger compressed members are read in such pieces into two
//     64 KiB buffers and decoded while the next piece is being read.
// A compressed member is only read whole: from position 0 into a buffer that
// holds its unpacked size. Every offset and size is checked against the
// archive, the containing member and the file; a member that fails a check or
// does not decode fails its read with -1, and a read cancelled through its
// queue node ends with -2 (k_file_access_cancelled) between two pieces.
//
// Locks: reads of one archive are serialised by the archive's read lock (and
// those of the archives it is nested in, inner first); the block cache by the
// block lock (not held while a block is read from disk); the stream buffers by
// the stream lock (one stream at a time).
#pragma once

#include "engine/core/handle.h"
#include "engine/core/lock.h"
#include "engine/core/types.h"
#include "engine/file/file_access.h"

namespace vmk {

struct file_object;
class csl_archive;
class csl_archive_standard;

inline constexpr u32 k_archive_block_bytes = 2048;
inline constexpr u32 k_archive_block_count = 16;
inline constexpr u32 k_archive_stream_piece = 65536;
// Nesting deeper than this is refused.
inline constexpr u32 k_archive_nesting_max = 8;

class csl_file_access_archive final : public isl_file_access {
public:
    csl_file_access_archive();
    ~csl_file_access_archive() override;
    csl_file_access_archive(const csl_file_access_archive&) = delete;
    csl_file_access_archive& operator=(const csl_file_access_archive&) = delete;

    // False when the cache memory could not be had (every read then fails).
    bool valid() const { return memory_ != nullptr; }

    // Binds the object to the member the mount tree finds for `path`.
    bool open_read(const char* path, handle h) override;
    bool create_write(const char*, handle) override { return false; }  // read-only
    bool remove(const char*) override { return false; }
    bool close(handle) override { return true; }  // nothing to release
    bool exists(const char* path) override;
    // Reads at the object's position (which moves by the bytes read): the
    // bytes read, -1 on failure, -2 when the request was cancelled.
    s64 read(handle h, void* buffer, u32 count) override;
    s64 write(handle, const void*, u32) override { return -1; }
    // The member's size when read (its unpacked size).
    s64 size(handle h) override;
    // Uncompressed members only: the position clamped to [0, stored size];
    // -1 for a compressed member or a stale handle.
    s64 seek(handle h, s64 distance, bool relative) override;
    s64 read_at(handle h, void* buffer, u32 count, s64 position) override;

    // Drops the cached blocks of `file` (it is being closed).
    void forget(handle file);

private:
    struct cache_node {
        handle file = 0;  // 0 = empty
        u64 block = 0;    // offset of the block in the file
        u32 valid = 0;    // bytes read into it (short at the end of the file)
        s8 prev = -1;     // towards the most recently used
        s8 next = -1;     // towards the least recently used
    };
    struct source;
    struct member_read;

    s64 read_standard(csl_archive_standard* archive, u32 index, handle h, u32 node, u64 position,
                      void* buffer, u64 count);
    s64 read_blocks(const source& src, u64 offset, u8* out, u64 count);
    s64 read_direct(const source& src, const member_read& m, u8* out, u64 count);
    s64 read_stream(const source& src, const member_read& m, u8* out);

    // Block cache, under the block lock.
    const u8* fetch_block(handle file, u64 file_size, u64 block, u32* valid);
    void unlink(s8 i);
    void push_front(s8 i);
    void push_back(s8 i);

    u8* memory_ = nullptr;  // 16 blocks, stream buffers 0 and 1, the staging block
    u8* stream_[2] = {};
    u8* staging_ = nullptr;  // stream staging when the shared scratch block is lent out
    critical_section block_lock_;
    critical_section stream_lock_;
    cache_node nodes_[k_archive_block_count];
    s8 most_recent_ = -1;
    s8 least_recent_ = -1;
};

// Creates the file layer's archive access (from the system allocator); null
// when it cannot be made whole. Destroy it with system_free after its
// destructor, as the file layer does.
isl_file_access* archive_access_create();

// The installed archive access, or null.
csl_file_access_archive* archive_access();

// Drops the cached blocks of a file that is being closed.
void archive_access_forget(handle file);

// Binds a file object to member `index` of the archive `archive`: archive
// member (with the in-memory and compressed flags as the archive says), the
// archive handle and index, the containing file and the data offset, the size
// (the stored size; what may be read of an uncompressed member), position 0.
// k_fail, and the object untouched, for a stale handle or an index past the
// last file. The caller marks it open for reading.
result archive_member_bind(file_object* object, handle archive, u32 index);

// Reads a member of an archive held in memory at once on the calling thread:
// the bytes read, or -1 (stale handle, not such a member, not open for
// reading, busy, or a failed read).
s64 archive_member_read_now(handle h, void* buffer, u32 length);

// The unpacked size of the member a file object is bound to, or -1.
s64 archive_member_size(handle h);

}  // namespace vmk
