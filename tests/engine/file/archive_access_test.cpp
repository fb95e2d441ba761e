#include "engine/file/archive_access.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/file/async_queue.h"
#include "engine/file/file_object.h"
#include "engine/file/file_request.h"
#include "tests/engine/file/member_fixture.h"
#include "tools/fixtures/parc_writer.h"

namespace vmk {
namespace {

using fixtures::bytes;
using fixtures::parc_layout;
using fixtures::parc_member;
using fixtures::parc_options;
using fixtures::parc_packing;
using testing::mount_mode;
using testing::random_bytes;

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

std::vector<parc_member> inner_members() {
    return {
        {"x/plain.txt", text("plain inside")},
        {"x/big.bin", random_bytes(100000, 11)},
        {"y/v1.bin", fixtures::parc_pattern(5000, 12), parc_packing::sllz_v1},
        {"y/v2big.bin", fixtures::parc_pattern(200000, 13), parc_packing::sllz_v2},
        {"y/v2small.bin", fixtures::parc_pattern(1000, 14), parc_packing::sllz_v2},
    };
}

class ArchiveAccess : public testing::ArchiveFiles {
protected:
    // Every member of `members` reads back whole below `base`.
    void expect_members(const std::string& base, const std::vector<parc_member>& members) {
        for (const parc_member& m : members) {
            SCOPED_TRACE(base + m.path);
            bytes got;
            ASSERT_TRUE(read_sync(base + m.path, &got));
            EXPECT_EQ(got, m.data);
        }
    }
    // An archive of a filler and a target member placed at `target_offset`
    // (data alignment 1; the filler is stored).
    static bytes placed(const bytes& target, parc_packing packing, u64 target_offset,
                        parc_layout* layout = nullptr) {
        const u64 directory = 32 + 96 * 3;  // the root and two files
        const bytes filler(static_cast<std::size_t>(target_offset - directory), 0x5A);
        parc_options o;
        o.data_alignment = 1;
        parc_layout l;
        bytes archive =
            fixtures::parc_write({{"a_fill", filler}, {"b_target", target, packing}}, o, &l);
        EXPECT_EQ(l.data_offsets[1], target_offset);
        if (layout != nullptr) {
            *layout = l;
        }
        return archive;
    }
};

// ---- nesting ----

TEST_F(ArchiveAccess, NestedMembersReadLikeTheirLooseTwins) {
    const std::vector<parc_member> inner = inner_members();
    const bytes inner_bytes = fixtures::parc_write(inner);
    const bytes mid =
        fixtures::parc_write({{"note.txt", text("mid")}, {"sub/inner.par", inner_bytes}});
    write("data/twin.par", inner_bytes);
    write("data/outer.par", mid);
    write("data/deep.par", fixtures::parc_write({{"mid.par", mid}}));

    ASSERT_NE(mount("data/twin.par", mount_mode::standard), 0u);
    expect_members(point("data/twin.par") + "/", inner);

    struct two {
        mount_mode outer;
        mount_mode inner;
    };
    const two pairs[] = {
        {mount_mode::standard, mount_mode::standard},
        {mount_mode::standard, mount_mode::compact},
        {mount_mode::standard, mount_mode::memory},
        {mount_mode::memory, mount_mode::standard},
        {mount_mode::memory, mount_mode::memory},
        {mount_mode::async_standard, mount_mode::async_compact},
    };
    for (const two& p : pairs) {
        SCOPED_TRACE(std::string(mode_name(p.outer)) + " / " + mode_name(p.inner));
        ASSERT_NE(mount("data/outer.par", p.outer), 0u);
        const std::string inner_path = point("data/outer.par") + "/sub/inner.par";
        ASSERT_NE(mount_path(inner_path, p.inner), 0u);
        expect_members(point("data/outer.par") + "/sub/inner/", inner);
        bytes got;
        ASSERT_TRUE(read_sync(point("data/outer.par") + "/note.txt", &got));
        EXPECT_EQ(got, text("mid"));
        unmount_all();
    }

    // Three levels: the offsets of every level add up.
    const mount_mode chains[][3] = {
        {mount_mode::standard, mount_mode::standard, mount_mode::standard},
        {mount_mode::standard, mount_mode::memory, mount_mode::compact},
        {mount_mode::memory, mount_mode::standard, mount_mode::standard},
    };
    for (const auto& c : chains) {
        SCOPED_TRACE(std::string(mode_name(c[0])) + " / " + mode_name(c[1]) + " / " +
                     mode_name(c[2]));
        ASSERT_NE(mount("data/deep.par", c[0]), 0u);
        const std::string deep = point("data/deep.par");
        ASSERT_NE(mount_path(deep + "/mid.par", c[1]), 0u);
        ASSERT_NE(mount_path(deep + "/mid/sub/inner.par", c[2]), 0u);
        expect_members(deep + "/mid/sub/inner/", inner);
        unmount_all();
    }
}

TEST_F(ArchiveAccess, APackedArchiveMemberMountsOnlyInMemory) {
    const std::vector<parc_member> inner = inner_members();
    write(
        "data/packed.par",
        fixtures::parc_write({{"inner.par", fixtures::parc_write(inner), parc_packing::sllz_v2}}));
    ASSERT_NE(mount("data/packed.par", mount_mode::standard), 0u);
    const std::string path = point("data/packed.par") + "/inner.par";
    // Its bytes on disk are no archive; unpacked whole they are.
    EXPECT_EQ(mount_path(path, mount_mode::standard), 0u);
    EXPECT_EQ(mount_path(path, mount_mode::compact), 0u);
    ASSERT_NE(mount_path(path, mount_mode::memory), 0u);
    expect_members(point("data/packed.par") + "/inner/", inner);
}

// ---- the block cache ----

TEST_F(ArchiveAccess, TheBlockCacheSharesBlocksAndEvictsTheLeastRecent) {
    // Members of 1000 bytes, 1024 apart: two to a 2048-byte block.
    std::vector<parc_member> members;
    for (int i = 0; i < 34; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "m%02d", i);
        members.push_back({name, random_bytes(1000, 100 + i)});
    }
    parc_options o;
    o.data_alignment = 1024;
    parc_layout layout;
    write("data/blocks.par", fixtures::parc_write(members, o, &layout));
    ASSERT_EQ(layout.data_offsets[0] % 2048, 0u);
    ASSERT_NE(mount("data/blocks.par", mount_mode::standard), 0u);
    const std::string base = point("data/blocks.par") + "/";
    auto read = [&](int i) {
        bytes got;
        ASSERT_TRUE(read_sync(base + members[i].path, &got));
        EXPECT_EQ(got, members[i].data);
    };
    access_->reset();
    read(0);
    read(1);
    EXPECT_EQ(access_->sizes(), std::vector<u32>{2048}) << "one read for two neighbours";
    for (int i = 2; i <= 32; i += 2) {
        read(i);  // sixteen more blocks
    }
    EXPECT_EQ(access_->reads(), 17u);
    read(1);  // the seventeenth block pushed the first one out
    EXPECT_EQ(access_->reads(), 18u);
    read(33);  // still cached
    read(5);
    EXPECT_EQ(access_->reads(), 18u);
    read(3);  // the least recent block went for the first one
    EXPECT_EQ(access_->reads(), 19u);
    unmount_all();

    // The same file mounted anew is read anew.
    ASSERT_NE(mount("data/blocks.par", mount_mode::standard), 0u);
    access_->reset();
    read(33);
    EXPECT_EQ(access_->reads(), 1u);
}

TEST_F(ArchiveAccess, MembersUpTo2048StoredBytesTakeTheBlockPath) {
    parc_options o;
    o.data_alignment = 2048;
    const std::vector<parc_member> members = {{"a", random_bytes(2048, 1)},
                                              {"b", random_bytes(2049, 2)}};
    write("data/edge.par", fixtures::parc_write(members, o));
    ASSERT_NE(mount("data/edge.par", mount_mode::standard), 0u);
    const std::string base = point("data/edge.par") + "/";
    access_->reset();
    for (int round = 0; round < 2; ++round) {
        expect_members(base, members);
    }
    // "a" once through the cache; "b" straight from the file each time.
    EXPECT_EQ(access_->sizes(), (std::vector<u32>{2048, 2049, 2049}));
}

TEST_F(ArchiveAccess, SmallMembersAcrossABlockBoundaryReadWhole) {
    for (parc_packing packing :
         {parc_packing::stored, parc_packing::sllz_v1, parc_packing::sllz_v2}) {
        SCOPED_TRACE(static_cast<int>(packing));
        const bytes target = fixtures::parc_pattern(600, 3);
        parc_layout layout;
        write("data/cross.par", placed(target, packing, 2000, &layout));
        ASSERT_LE(layout.stored_sizes[1], 2048u);
        ASSERT_GT(2000 + layout.stored_sizes[1], 2048u) << "the member crosses the boundary";
        for (mount_mode m : {mount_mode::standard, mount_mode::compact}) {
            ASSERT_NE(mount("data/cross.par", m), 0u);
            bytes got;
            for (int round = 0; round < 2; ++round) {
                ASSERT_TRUE(read_sync(point("data/cross.par") + "/b_target", &got));
                EXPECT_EQ(got, target);
            }
            unmount_all();
        }
    }
}

// ---- the stream path ----

TEST_F(ArchiveAccess, PackedMembersStartingJustBeforeA64KiBBoundaryDecode) {
    const bytes target = fixtures::parc_pattern(200000, 21);
    for (parc_packing packing : {parc_packing::sllz_v1, parc_packing::sllz_v2}) {
        for (u64 before : {0u, 1u, 2u, 8u, 15u, 16u, 17u, 1000u}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(packing)) + " " + std::to_string(before));
            write("data/edge64.par", placed(target, packing, 65536 - before));
            ASSERT_NE(mount("data/edge64.par", mount_mode::standard), 0u);
            access_->reset();
            bytes got;
            ASSERT_TRUE(read_sync(point("data/edge64.par") + "/b_target", &got));
            EXPECT_EQ(got, target);
            // The first piece ends at the boundary; the others are whole
            // 64 KiB pieces but the last.
            const std::vector<u32> sizes = access_->sizes();
            ASSERT_GE(sizes.size(), 2u);
            EXPECT_EQ(sizes[0], before == 0 ? 65536u : before);
            for (std::size_t i = 1; i + 1 < sizes.size(); ++i) {
                EXPECT_EQ(sizes[i], 65536u);
            }
            ASSERT_TRUE(read_async(point("data/edge64.par") + "/b_target", &got));
            EXPECT_EQ(got, target);
            unmount_all();
        }
    }
}

TEST_F(ArchiveAccess, TheStreamWorksWithoutTheSharedScratchBlock) {
    const bytes target = fixtures::parc_pattern(300000, 22);
    write("data/scratch.par", fixtures::parc_write({{"p.bin", target, parc_packing::sllz_v2}}));
    ASSERT_NE(mount("data/scratch.par", mount_mode::standard), 0u);
    void* scratch = inflate_scratch_take();
    ASSERT_NE(scratch, nullptr);
    bytes got;
    ASSERT_TRUE(read_sync(point("data/scratch.par") + "/p.bin", &got));
    EXPECT_EQ(got, target);
    inflate_scratch_return(scratch);
    ASSERT_TRUE(read_sync(point("data/scratch.par") + "/p.bin", &got));
    EXPECT_EQ(got, target);
    EXPECT_EQ(inflate_scratch_take(), scratch) << "given back after use";
    inflate_scratch_return(scratch);
}

TEST_F(ArchiveAccess, CancellingBetweenPiecesEndsTheRead) {
    const std::vector<parc_member> members = {
        {"direct.bin", random_bytes(300000, 31)},
        {"stream.bin", fixtures::parc_pattern(600000, 32), parc_packing::sllz_v2},
    };
    write("data/cancel.par", fixtures::parc_write(members));
    ASSERT_NE(mount("data/cancel.par", mount_mode::standard), 0u);
    for (const parc_member& m : members) {
        SCOPED_TRACE(m.path);
        handle h = 0;
        file_open_sync(&h, (point("data/cancel.par") + "/" + m.path).c_str());
        ASSERT_NE(h, 0u);
        access_->reset();
        access_->hold_from(2);
        std::atomic<int> calls{0};
        bytes out(m.data.size());
        ASSERT_EQ(
            file_read(
                h, out.data(), static_cast<u32>(out.size()),
                [](handle, u32, void* user) { static_cast<std::atomic<int>*>(user)->fetch_add(1); },
                &calls, 0),
            k_ok);
        ASSERT_TRUE(access_->wait_held());
        std::atomic<result> cancelled{1};
        std::thread canceller([&] { cancelled.store(file_cancel_wait(h)); });
        // Let the cancel reach the running request, then let the held read go.
        file_object* o = file_object_get(h);
        ASSERT_NE(o, nullptr);
        file_async_queue* q = file_archive_queue();
        EXPECT_TRUE(wait_for([&] {
            const u32 n = o->queue_node.load();
            return n == 0 || (n <= q->node_count && q->nodes[n - 1].cancel.load() != 0);
        }));
        access_->release();
        canceller.join();
        EXPECT_EQ(cancelled.load(), k_ok);
        EXPECT_EQ(access_->reads(), 2u) << "no piece after the cancel";
        EXPECT_EQ(file_status_result(file_status(h)), k_file_cancelled);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(calls.load(), 0);
        EXPECT_EQ(file_close_sync(h), k_ok);
    }
    // The queue and the archive go on serving.
    expect_members(point("data/cancel.par") + "/", members);
}

// ---- corrupt members ----

TEST_F(ArchiveAccess, CorruptMembersFailTheirReadCleanly) {
    const std::vector<parc_member> members = {
        {"a_v2big", fixtures::parc_pattern(200000, 41), parc_packing::sllz_v2},
        {"b_v1small", fixtures::parc_pattern(1500, 42), parc_packing::sllz_v1},
        {"c_v2small", fixtures::parc_pattern(1500, 43), parc_packing::sllz_v2},
        {"d_v1big", fixtures::parc_pattern(100000, 44), parc_packing::sllz_v1},
        {"e_plain", text("an intact member")},
    };
    parc_layout layout;
    const bytes good = fixtures::parc_write(members, {}, &layout);
    const std::size_t packed_count = 4;

    struct corruption {
        const char* name;
        void (*apply)(bytes& b, const parc_layout& l, std::size_t i);
        bool version1 = true;  // applies to the version-1 members too
    };
    const corruption cases[] = {
        {"magic",
         [](bytes& b, const parc_layout& l, std::size_t i) { b[l.data_offsets[i]] = 'X'; }},
        // An LZ stream carries no check: garbled version-1 data decodes to
        // other bytes, so only the zlib chunks are garbled.
        {"garbled body",
         [](bytes& b, const parc_layout& l, std::size_t i) {
             for (std::size_t k = 0; k < 40; ++k) {
                 b[l.data_offsets[i] + l.stored_sizes[i] / 2 + k] ^= 0xA5;
             }
         },
         false},
        {"container past the member",
         [](bytes& b, const parc_layout& l, std::size_t i) {
             fixtures::parc_put32(b, l.data_offsets[i] + 12, l.stored_sizes[i] + 4000);
         }},
        {"stored size cut",
         [](bytes& b, const parc_layout& l, std::size_t i) {
             fixtures::parc_put32(b, l.file_offset + 32 * i + 8, l.stored_sizes[i] / 2);
         }},
        {"size larger than packed",
         [](bytes& b, const parc_layout& l, std::size_t i) {
             const std::size_t e = l.file_offset + 32 * i + 4;
             fixtures::parc_put32(b, e, fixtures::parc_get32(b, e) + 1);
         }},
        {"size smaller than packed",
         [](bytes& b, const parc_layout& l, std::size_t i) {
             const std::size_t e = l.file_offset + 32 * i + 4;
             fixtures::parc_put32(b, e, fixtures::parc_get32(b, e) - 1);
         }},
        {"copy before the start",
         [](bytes& b, const parc_layout& l, std::size_t i) {
             // Version 1: the first item a copy 4081 bytes back; version 2: a
             // chunk that claims to be larger than the container.
             const std::size_t body = l.data_offsets[i] + 16;
             b[body] = 0xFF;
             b[body + 1] = 0x00;
             b[body + 2] = 0xFF;
         }},
    };
    for (const corruption& c : cases) {
        bytes bad = good;
        std::vector<std::size_t> hit;
        for (std::size_t i = 0; i < packed_count; ++i) {
            if (c.version1 || members[i].packing == parc_packing::sllz_v2) {
                c.apply(bad, layout, i);
                hit.push_back(i);
            }
        }
        write("data/bad.par", bad);
        for (mount_mode m : {mount_mode::standard, mount_mode::memory_block}) {
            SCOPED_TRACE(std::string(c.name) + " " + mode_name(m));
            ASSERT_NE(mount("data/bad.par", m), 0u);
            const std::string base = point("data/bad.par") + "/";
            for (std::size_t i : hit) {
                SCOPED_TRACE(members[i].path);
                bytes got;
                EXPECT_FALSE(read_sync(base + members[i].path, &got));
                EXPECT_FALSE(read_async(base + members[i].path, &got));
            }
            bytes got;
            ASSERT_TRUE(read_sync(base + "e_plain", &got));
            EXPECT_EQ(got, members[4].data);
            unmount_all();
        }
    }

    // Extents past the end of the archive refuse the whole archive.
    const std::size_t last = members.size() - 1;
    const auto at_end = [&](bytes b, u32 field, u32 value) {
        fixtures::parc_put32(b, layout.file_offset + 32 * last + field, value);
        return b;
    };
    const u32 size = static_cast<u32>(good.size());
    const bytes beyond[] = {
        at_end(good, 8, layout.stored_sizes[last] + 1),  // stored size one past the end
        at_end(good, 12, size),                          // data offset at the end, size > 0
        at_end(good, 20, 1),                             // data offset above 4 GiB
    };
    for (const bytes& b : beyond) {
        write("data/beyond.par", b);
        for (mount_mode m : {mount_mode::standard, mount_mode::compact, mount_mode::memory,
                             mount_mode::memory_block, mount_mode::async_standard}) {
            SCOPED_TRACE(mode_name(m));
            EXPECT_EQ(mount("data/beyond.par", m), 0u);
        }
    }

    // An inner archive whose member runs past the inner archive (but not past
    // the outer file) is refused too.
    parc_layout inner_layout;
    bytes inner = fixtures::parc_write({{"x.bin", random_bytes(500, 5)}}, {}, &inner_layout);
    fixtures::parc_put32(inner, inner_layout.file_offset + 8, inner_layout.stored_sizes[0] + 100);
    write("data/host.par",
          fixtures::parc_write({{"in.par", inner}, {"z_after.bin", random_bytes(5000, 6)}}));
    ASSERT_NE(mount("data/host.par", mount_mode::standard), 0u);
    for (mount_mode m : {mount_mode::standard, mount_mode::memory}) {
        EXPECT_EQ(mount_path(point("data/host.par") + "/in.par", m), 0u);
    }
}

// ---- the access object itself ----

TEST_F(ArchiveAccess, TheAccessOperations) {
    const bytes data = random_bytes(5000, 51);
    write("data/ops.par", fixtures::parc_write({{"plain.bin", data},
                                                {"packed.bin", fixtures::parc_pattern(3000, 52),
                                                 parc_packing::sllz_v1}}));
    ASSERT_NE(mount("data/ops.par", mount_mode::standard), 0u);
    csl_file_access_archive* access = archive_access();
    ASSERT_NE(access, nullptr);
    const std::string plain = point("data/ops.par") + "/plain.bin";
    const std::string packed = point("data/ops.par") + "/packed.bin";

    EXPECT_TRUE(access->exists(plain.c_str()));
    EXPECT_FALSE(access->exists((point("data/ops.par") + "/none").c_str()));
    EXPECT_FALSE(access->exists(at("data/ops.par").c_str()));

    file_object* o = file_object_alloc(plain.c_str());
    ASSERT_NE(o, nullptr);
    const handle h = o->own_handle.load();
    EXPECT_FALSE(access->open_read((point("data/ops.par") + "/none").c_str(), h));
    ASSERT_TRUE(access->open_read(plain.c_str(), h));
    EXPECT_EQ(file_kind(h), 2u);
    EXPECT_EQ(access->size(h), 5000);
    EXPECT_EQ(access->seek(h, 10, false), 10);
    EXPECT_EQ(access->seek(h, 5, true), 15);
    EXPECT_EQ(access->seek(h, -100, true), 0);
    EXPECT_EQ(access->seek(h, 1 << 30, false), 5000);
    bytes out(5);
    EXPECT_EQ(access->read_at(h, out.data(), 5, 3), 5);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 3));
    EXPECT_EQ(o->position.load(), 8);
    EXPECT_EQ(access->read(h, out.data(), 5), 5);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 8));
    EXPECT_EQ(access->write(h, out.data(), 5), -1);
    EXPECT_FALSE(access->create_write(plain.c_str(), h));
    EXPECT_FALSE(access->remove(plain.c_str()));
    EXPECT_TRUE(access->close(h));
    file_object_free(o);
    EXPECT_EQ(access->read(h, out.data(), 5), -1) << "stale handle";
    EXPECT_EQ(access->size(h), -1);

    o = file_object_alloc(packed.c_str());
    ASSERT_NE(o, nullptr);
    const handle p = o->own_handle.load();
    ASSERT_TRUE(access->open_read(packed.c_str(), p));
    EXPECT_EQ(access->size(p), 3000);
    EXPECT_EQ(access->seek(p, 0, false), -1);
    bytes whole(3000);
    EXPECT_EQ(access->read_at(p, whole.data(), 2999, 0), -1);
    EXPECT_EQ(access->read_at(p, whole.data(), 3000, 0), 3000);
    EXPECT_EQ(whole, fixtures::parc_pattern(3000, 52));
    file_object_free(o);
}

// ---- threads ----

TEST_F(ArchiveAccess, ThreadsReadMembersOfSeveralArchivesTogether) {
    const std::vector<parc_member> inner = inner_members();
    const bytes inner_bytes = fixtures::parc_write(inner);
    write("data/t_std.par", inner_bytes);
    write("data/t_mem.par", inner_bytes);
    write("data/t_out.par", fixtures::parc_write({{"in.par", inner_bytes}}));
    ASSERT_NE(mount("data/t_std.par", mount_mode::standard), 0u);
    ASSERT_NE(mount("data/t_mem.par", mount_mode::memory), 0u);
    ASSERT_NE(mount("data/t_out.par", mount_mode::standard), 0u);
    ASSERT_NE(mount_path(point("data/t_out.par") + "/in.par", mount_mode::compact), 0u);
    const std::string bases[] = {point("data/t_std.par") + "/", point("data/t_mem.par") + "/",
                                 point("data/t_out.par") + "/in/"};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                for (std::size_t i = 0; i < inner.size(); ++i) {
                    const std::string& base = bases[(t + round + i) % 3];
                    bytes got;
                    const bool ok = (t + round) % 2 == 0 ? read_sync(base + inner[i].path, &got)
                                                         : read_async(base + inner[i].path, &got);
                    if (!ok || got != inner[i].data) {
                        failures.fetch_add(1);
                    }
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace vmk
