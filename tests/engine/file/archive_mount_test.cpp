#include "engine/file/archive_mount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/allocator.h"
#include "engine/core/system.h"
#include "engine/file/archive_lookup.h"
#include "engine/file/file_request.h"
#include "tests/engine/file/member_fixture.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/parc_writer.h"

namespace vmk {
namespace {

using fixtures::byte_order;
using fixtures::bytes;
using fixtures::parc_member;
using fixtures::parc_packing;
using testing::mount_mode;
using testing::random_bytes;

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

constexpr u32 status(u32 kind, u32 result) { return file_status_make(kind, 1, result); }

std::vector<parc_member> forms_members() {
    return {
        {"a/small.txt", text("a small stored member")},
        {"a/exact.bin", random_bytes(2048, 1)},
        {"a/over.bin", random_bytes(2049, 2)},
        {"b/big.bin", random_bytes(200000, 3)},
        {"c/v1small.bin", fixtures::parc_pattern(1500, 4), parc_packing::sllz_v1},
        {"c/v1big.bin", fixtures::parc_pattern(150000, 5), parc_packing::sllz_v1},
        {"c/v2small.bin", fixtures::parc_pattern(1800, 6), parc_packing::sllz_v2},
        {"c/v2big.bin", fixtures::parc_pattern(300000, 7), parc_packing::sllz_v2},
        {"c/v2stored.bin", random_bytes(140000, 8), parc_packing::sllz_v2},
        {"d/empty.bin", {}},
        {"d/empty_v1.bin", {}, parc_packing::sllz_v1},
        {"Mixed/Case.TXT", text("Mixed case")},
    };
}

class ArchiveMount : public testing::ArchiveFiles {};

// ---- reading members ----

TEST_F(ArchiveMount, EveryFormAndByteOrderReadsTheSameMembers) {
    const std::vector<parc_member> members = forms_members();
    const mount_mode modes[] = {mount_mode::standard,       mount_mode::compact,
                                mount_mode::memory,         mount_mode::memory_block,
                                mount_mode::async_standard, mount_mode::async_compact,
                                mount_mode::async_memory,   mount_mode::stream};
    for (byte_order order : {byte_order::little, byte_order::big}) {
        fixtures::parc_options o;
        o.order = order;
        write("data/forms.par", fixtures::parc_write(members, o));
        for (mount_mode m : modes) {
            SCOPED_TRACE(std::string(mode_name(m)) +
                         (order == byte_order::big ? " big-endian" : " little-endian"));
            const handle a = mount("data/forms.par", m);
            ASSERT_NE(a, 0u);
            const std::string base = point("data/forms.par") + "/";
            for (const parc_member& member : members) {
                SCOPED_TRACE(member.path);
                const std::string path = base + member.path;
                bytes got;
                ASSERT_TRUE(read_sync(path, &got));
                EXPECT_EQ(got, member.data);
                ASSERT_TRUE(read_async(path, &got));
                EXPECT_EQ(got, member.data);

                handle h = 0;
                file_open_sync(&h, path.c_str());
                ASSERT_NE(h, 0u);
                EXPECT_EQ(file_size(h), static_cast<s64>(member.data.size()));
                EXPECT_EQ(file_kind(h), testing::held_in_memory(m) ? 3u : 2u);
                const s64 size = static_cast<s64>(member.data.size());
                if (member.packing == parc_packing::stored) {
                    // Pieces at any offset, clipped at the end.
                    const s64 pieces[][2] = {{0, 1},          {1, 777},   {size / 3, 65538},
                                             {size - 5, 100}, {size, 10}, {65535, 70000}};
                    for (const auto& p : pieces) {
                        if (p[0] < 0 || p[0] > size) {
                            continue;
                        }
                        SCOPED_TRACE(p[0]);
                        ASSERT_EQ(file_seek(h, p[0], false), p[0]);
                        bytes piece(static_cast<std::size_t>(p[1]));
                        const s64 n = std::min(p[1], size - p[0]);
                        ASSERT_EQ(file_read_sync(h, piece.data(), static_cast<u32>(p[1])), n);
                        EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + n,
                                               member.data.begin() + p[0]));
                    }
                    // Reads go on from where the last one ended.
                    ASSERT_EQ(file_seek(h, 0, false), 0);
                    if (size >= 20) {
                        bytes two(10);
                        ASSERT_EQ(file_read_sync(h, two.data(), 10), 10);
                        ASSERT_EQ(file_read_sync(h, two.data(), 10), 10);
                        EXPECT_TRUE(std::equal(two.begin(), two.end(), member.data.begin() + 10));
                    }
                } else {
                    // A packed member has no position but its start and is read
                    // whole or not at all.
                    EXPECT_EQ(file_seek(h, 1, false), -1);
                    if (!member.data.empty()) {
                        bytes small(member.data.size() - 1);
                        EXPECT_EQ(file_read_sync(h, small.data(), static_cast<u32>(small.size())),
                                  -1);
                    }
                }
                EXPECT_EQ(file_close_sync(h), k_ok);
            }
            unmount_all();
        }
    }
}

TEST_F(ArchiveMount, MembersComeBeforeLooseFilesAndClaimedPathsStayClaimed) {
    write("data/pack/readme.txt", text("the loose readme"));
    write("data/pack/loose_only.txt", text("only on disk"));
    write("data/other/x.txt", text("outside every archive"));
    write("data/pack.par", fixtures::parc_write({{"readme.txt", text("the archived readme")}}));
    const std::string readme = at("data/pack/readme.txt");
    const std::string loose_only = at("data/pack/loose_only.txt");
    const std::string other = at("data/other/x.txt");

    bytes got;
    ASSERT_TRUE(read_sync(readme, &got));
    EXPECT_EQ(got, text("the loose readme"));

    const handle a = mount("data/pack.par", mount_mode::standard);
    ASSERT_NE(a, 0u);
    ASSERT_TRUE(read_sync(readme, &got));
    EXPECT_EQ(got, text("the archived readme"));
    ASSERT_TRUE(read_async(readme, &got));
    EXPECT_EQ(got, text("the archived readme"));
    EXPECT_TRUE(file_exists(readme.c_str()));
    // Paths below the mount point that the archive lacks are claimed by it.
    handle h = 1;
    file_open_sync(&h, loose_only.c_str());
    EXPECT_EQ(h, 0u);
    EXPECT_FALSE(file_exists(loose_only.c_str()));
    struct seen {
        std::atomic<int> calls{0};
        std::atomic<handle> h{1};
        std::atomic<u32> status{0};
    } s;
    auto on_open = [](handle cb, u32 st, void* user) {
        auto* x = static_cast<seen*>(user);
        x->h.store(cb);
        x->status.store(st);
        x->calls.fetch_add(1);
    };
    file_open(&h, loose_only.c_str(), on_open, &s, 0);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(s.calls.load(), 1) << "called back before the return";
    EXPECT_EQ(s.h.load(), 0u);
    EXPECT_EQ(s.status.load(), status(k_file_kind_open, k_file_missing));
    // A member open also calls back before the return.
    s.calls.store(0);
    file_open(&h, readme.c_str(), on_open, &s, 0);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(s.calls.load(), 1);
    EXPECT_EQ(s.status.load(), status(k_file_kind_open, 0));
    EXPECT_EQ(file_close_sync(h), k_ok);
    // Paths outside every archive are loose files.
    ASSERT_TRUE(read_sync(other, &got));
    EXPECT_EQ(got, text("outside every archive"));
    handle entry_archive = 0;
    EXPECT_EQ(archive_lookup(&entry_archive, nullptr, other.c_str()), -1);
    EXPECT_EQ(archive_lookup(&entry_archive, nullptr, loose_only.c_str()), 1);
    EXPECT_EQ(entry_archive, a);

    // Unmounted, the loose files show again; mounted again, the member.
    ASSERT_EQ(archive_unmount(a), k_ok);
    ASSERT_TRUE(read_sync(readme, &got));
    EXPECT_EQ(got, text("the loose readme"));
    ASSERT_TRUE(read_sync(loose_only, &got));
    ASSERT_EQ(archive_remount(a), k_ok);
    ASSERT_TRUE(read_sync(readme, &got));
    EXPECT_EQ(got, text("the archived readme"));
    unmount_all();

    // An archive that lets missed paths fall through.
    ASSERT_NE(mount("data/pack.par", mount_mode::compact, k_archive_mount_fall_through), 0u);
    ASSERT_TRUE(read_sync(loose_only, &got));
    EXPECT_EQ(got, text("only on disk"));
    ASSERT_TRUE(read_sync(readme, &got));
    EXPECT_EQ(got, text("the archived readme"));
}

TEST_F(ArchiveMount, MemberReadsFailOnceTheirArchiveIsGone) {
    write("data/gone.par",
          fixtures::parc_write({{"m.bin", random_bytes(5000, 1)}, {"s.txt", text("small")}}));
    for (mount_mode m : {mount_mode::standard, mount_mode::memory}) {
        SCOPED_TRACE(mode_name(m));
        const handle a = mount("data/gone.par", m);
        ASSERT_NE(a, 0u);
        handle h = 0;
        file_open_sync(&h, (point("data/gone.par") + "/m.bin").c_str());
        ASSERT_NE(h, 0u);
        unmount_all();
        EXPECT_EQ(archive_add_ref(a), nullptr);
        bytes out(5000);
        EXPECT_EQ(file_read_sync(h, out.data(), 5000), -1);
        EXPECT_EQ(file_size(h), -1);
        EXPECT_EQ(file_close_sync(h), k_ok);
    }
}

// ---- mounting ----

TEST_F(ArchiveMount, ArchivesShorterThanTheFirstReadMount) {
    const bytes tiny = fixtures::parc_write({{"t.txt", text("tiny")}});
    ASSERT_LT(tiny.size(), 2048u);
    write("data/tiny.par", tiny);
    for (mount_mode m : {mount_mode::standard, mount_mode::compact, mount_mode::async_standard,
                         mount_mode::async_compact, mount_mode::memory}) {
        SCOPED_TRACE(mode_name(m));
        ASSERT_NE(mount("data/tiny.par", m), 0u);
        bytes got;
        ASSERT_TRUE(read_sync(point("data/tiny.par") + "/t.txt", &got));
        EXPECT_EQ(got, text("tiny"));
        unmount_all();
    }
    // A directory of exactly 2048 bytes, and one past it.
    for (int entries : {21, 22}) {
        SCOPED_TRACE(entries);
        std::vector<parc_member> members;
        for (int i = 0; i < entries - 1; ++i) {
            members.push_back({"f" + std::to_string(100 + i), text("member " + std::to_string(i))});
        }
        write("data/dir.par", fixtures::parc_write(members));
        ASSERT_NE(mount("data/dir.par", mount_mode::standard), 0u);
        bytes got;
        ASSERT_TRUE(
            read_sync(point("data/dir.par") + "/f" + std::to_string(100 + entries - 2), &got));
        EXPECT_EQ(got, text("member " + std::to_string(entries - 2)));
        unmount_all();
    }
    // 32 bytes or less is no archive; nor is a file without the magic. Each
    // refusal writes one line naming the check and the file; a missing file
    // is no refusal.
    bytes header(32, 0);
    std::memcpy(header.data(), "PARC", 4);
    write("data/short.par", header);
    bytes magic = tiny;
    magic[0] = 'X';
    write("data/magic.par", magic);
    struct refused {
        const char* file;
        mount_mode mode;
        const char* check;  // null: no line
    };
    const refused cases[] = {
        {"data/short.par", mount_mode::standard, "nothing after the header"},
        {"data/short.par", mount_mode::compact, "nothing after the header"},
        {"data/magic.par", mount_mode::standard, "no PARC magic"},
        {"data/magic.par", mount_mode::compact, "no PARC magic"},
        {"data/magic.par", mount_mode::async_standard, "no PARC magic"},
        {"data/magic.par", mount_mode::memory, "no PARC magic"},
        {"data/missing.par", mount_mode::standard, nullptr},
        {"data/missing.par", mount_mode::compact, nullptr},
        {"data/missing.par", mount_mode::async_standard, nullptr},
    };
    testing_support::debug_capture output;
    for (const refused& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ", " + mode_name(c.mode));
        output.clear();
        EXPECT_EQ(mount(c.file, c.mode), 0u);
        const std::vector<std::string> lines = output.texts();
        if (c.check == nullptr) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(std::string("parc: archive refused: ") + c.check + " (byte ", 0),
                  0u)
            << lines[0];
        // The file, or its mount point (the path without its extension).
        const std::string stem = std::string(c.file).substr(0, std::strlen(c.file) - 4);
        EXPECT_NE(lines[0].find(stem), std::string::npos) << lines[0];
    }
    EXPECT_EQ(mount_tree().root, nullptr);
}

TEST_F(ArchiveMount, MountPointsHandlesAndInfo) {
    write("data/v1.2/pack.par", fixtures::parc_write({{"readme.txt", text("v1.2")}}));
    write("data/other.par", fixtures::parc_write({{"readme.txt", text("other")}}));
    // The default mount point drops the extension of the file name only.
    const handle first = mount("data/v1.2/pack.par", mount_mode::standard);
    ASSERT_NE(first, 0u);
    bytes got;
    ASSERT_TRUE(read_sync(at("data/v1.2/pack/readme.txt"), &got));
    // An explicit mount point, compared without case, "." components and
    // trailing separators.
    handle a = 0;
    ASSERT_NE(archive_mount(&a, at("data/other.par").c_str(), 0, nullptr, "Mods/./Pack/"), 0u);
    mounted_.push_back(a);
    ASSERT_TRUE(read_sync("MODS/pack/README.TXT", &got));
    EXPECT_EQ(got, text("other"));
    // A taken mount point refuses a second archive and keeps the first.
    handle second = 7;
    EXPECT_EQ(archive_mount(&second, at("data/v1.2/pack.par").c_str(), 0, nullptr, "mods/pack"),
              0u);
    EXPECT_EQ(second, 0u);
    handle memory = 7;
    bytes image = fixtures::parc_write({{"readme.txt", text("memory")}});
    EXPECT_EQ(archive_mount_memory(&memory, "mods/pack", image.data(), image.size(), 0), 0u);
    EXPECT_EQ(memory, 0u);
    ASSERT_TRUE(read_sync("mods/pack/readme.txt", &got));
    EXPECT_EQ(got, text("other"));

    archive_info_record info;
    ASSERT_EQ(archive_info(&info, a), k_ok);
    EXPECT_EQ(info.flags & k_archive_status_mask, k_archive_status_loaded);
    EXPECT_NE(info.flags & k_archive_mounted, 0u);
    EXPECT_STREQ(info.mount_path, "Mods/Pack/");
    EXPECT_NE(info.data, nullptr);
    EXPECT_GT(info.data_size, 0u);

    csl_archive* ref = archive_add_ref(a);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->archive_handle(), a);
    ref->release();

    // Remounting needs a free mount point.
    EXPECT_EQ(archive_remount(a), k_fail) << "mounted already";
    ASSERT_EQ(archive_unmount(a), k_ok);
    EXPECT_EQ(archive_lookup(nullptr, nullptr, "mods/pack/readme.txt"), -1);
    ASSERT_EQ(archive_remount(a), k_ok);
    EXPECT_EQ(archive_lookup(nullptr, nullptr, "mods/pack/readme.txt"), 0);

    // Destroyed: the handle is stale everywhere.
    ASSERT_EQ(archive_destroy(a), k_ok);
    EXPECT_EQ(archive_destroy(a), k_fail);
    EXPECT_EQ(archive_unmount(a), k_fail);
    EXPECT_EQ(archive_remount(a), k_fail);
    EXPECT_EQ(archive_add_ref(a), nullptr);
    EXPECT_EQ(archive_set_data(a, image.data(), image.size()), k_fail);
    ASSERT_EQ(archive_info(&info, a), k_fail);
    EXPECT_EQ(info.flags, 0x285u);
    EXPECT_EQ(info.data_size, 0u);
    EXPECT_EQ(info.mount_path, nullptr);
    EXPECT_EQ(info.data, nullptr);
    EXPECT_EQ(archive_lookup(nullptr, nullptr, "mods/pack/readme.txt"), -1);
    mounted_.erase(std::find(mounted_.begin(), mounted_.end(), a));
}

TEST_F(ArchiveMount, AsynchronousMountsReportThroughTheirCallback) {
    write("data/async.par", fixtures::parc_write({{"x.txt", text("async")}}));
    bytes bad = fixtures::parc_write({{"x.txt", text("async")}});
    fixtures::parc_put32(bad, 24, 1000);  // more files than the directory holds
    write("data/bad.par", bad);
    struct done {
        std::atomic<int> calls{0};
        std::atomic<u32> status{0};
        std::atomic<handle> archive{0};
        std::atomic<handle> written{0};
        handle* out = nullptr;
    };
    auto on_done = [](handle archive, u32 st, void* user) {
        auto* d = static_cast<done*>(user);
        d->written.store(*d->out);
        d->archive.store(archive);
        d->status.store(st);
        d->calls.fetch_add(1);
    };
    struct expect {
        const char* file;
        u32 flags;
        u32 status;
        const char* refusal;  // the start of the one line a refusal writes, or null
    };
    const char* const bad_line = "parc: archive refused: directory counts larger than the archive";
    const expect cases[] = {
        {"data/async.par", 0, k_archive_status_loaded, nullptr},
        {"data/async.par", k_archive_mount_preload | k_archive_mount_compact,
         k_archive_status_loaded, nullptr},
        {"data/async.par", k_archive_mount_memory, k_archive_status_loaded, nullptr},
        {"data/missing.par", 0, k_archive_status_failed | k_file_open_failed, nullptr},
        {"data/bad.par", 0, k_archive_status_failed | k_archive_error_format, bad_line},
        {"data/bad.par", k_archive_mount_memory, k_archive_status_failed | k_archive_error_format,
         bad_line},
    };
    testing_support::debug_capture output;
    for (const expect& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.flags));
        output.clear();
        done d;
        handle h = 0;
        d.out = &h;
        const handle returned =
            archive_mount_async(&h, at(c.file).c_str(), c.flags, on_done, &d, 3, nullptr, nullptr);
        ASSERT_NE(returned, 0u);
        EXPECT_EQ(returned, h);
        ASSERT_TRUE(wait_for([&] { return d.calls.load() != 0; }));
        const std::vector<std::string> lines = output.texts();
        if (c.refusal != nullptr) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].rfind(c.refusal, 0), 0u) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty());
        }
        EXPECT_EQ(d.written.load(), h) << "the handle is written before any callback";
        EXPECT_EQ(d.archive.load(), h);
        EXPECT_EQ(d.status.load(), c.status);
        archive_info_record info;
        ASSERT_EQ(archive_info(&info, h), k_ok);
        EXPECT_EQ(info.flags & k_archive_status_mask, c.status);
        bytes got;
        EXPECT_EQ(read_sync(point(c.file) + "/x.txt", &got), c.status == k_archive_status_loaded);
        ASSERT_EQ(archive_destroy(h), k_ok);
        EXPECT_EQ(d.calls.load(), 1);
    }
    // The file cache's preload form, at a mount point of its choice.
    {
        done d;
        handle h = 0;
        d.out = &h;
        ASSERT_EQ(archive_mount_preload(&h, at("data/async.par").c_str(), k_archive_mount_preload,
                                        on_done, &d, 5, "pre/Loaded"),
                  k_ok);
        ASSERT_TRUE(wait_for([&] { return d.calls.load() != 0; }));
        EXPECT_EQ(d.status.load(), k_archive_status_loaded);
        bytes got;
        ASSERT_TRUE(read_sync("pre/loaded/x.txt", &got));
        EXPECT_EQ(got, text("async"));
        archive_destroy_preload(h);
        EXPECT_EQ(archive_add_ref(h), nullptr);
    }
    // Destroyed while its load is in flight: nothing is left behind.
    for (int i = 0; i < 20; ++i) {
        handle h = 0;
        archive_mount_async(&h, at("data/async.par").c_str(), 0, nullptr, nullptr, 0, nullptr,
                            nullptr);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(archive_destroy(h), k_ok);
    }
    EXPECT_TRUE(wait_for([] { return mount_tree().root == nullptr; }));
    EXPECT_EQ(archive_lookup(nullptr, nullptr, (point("data/async.par") + "/x.txt").c_str()), -1);
}

TEST_F(ArchiveMount, MemoryMountsAreBoundedByTheirSize) {
    fixtures::parc_layout layout;
    const bytes archive = fixtures::parc_write(
        {{"a.txt", text("first")}, {"b.bin", random_bytes(3000, 9)}}, {}, &layout);
    // The real size bounds every member: one byte short of the last member
    // and the archive is refused.
    const std::size_t end = layout.data_offsets[1] + layout.stored_sizes[1];
    ASSERT_EQ(end, archive.size());
    for (std::size_t size : {end - 1, std::size_t{31}, std::size_t{0}}) {
        SCOPED_TRACE(size);
        std::unique_ptr<u8[]> block(new u8[size + 1]);
        std::memcpy(block.get(), archive.data(), std::min(size, archive.size()));
        handle h = 9;
        EXPECT_EQ(archive_mount_memory(&h, "mem/arc", block.get(), size, 0), 0u);
        EXPECT_EQ(h, 0u);
    }
    handle h = 0;
    EXPECT_EQ(archive_mount_memory(&h, "mem/arc", nullptr, 100, 0), 0u);

    // Handed over (bit 23): the archive frees the block with its allocator.
    isl_allocator* alloc = context().default_allocator;
    void* block = alloc->allocate(archive.size(), 16);
    std::memcpy(block, archive.data(), archive.size());
    ASSERT_NE(archive_mount_memory(&h, "mem\\.\\Arc", block, archive.size(),
                                   k_archive_mount_memory | k_archive_mount_owned),
              0u);
    bytes got;
    ASSERT_TRUE(read_sync("mem/arc/b.bin", &got));
    EXPECT_EQ(got, random_bytes(3000, 9));
    EXPECT_EQ(archive_destroy(h), k_ok);  // frees the block (the leak checker would say)

    // A failed mount leaves a handed-over block with the caller.
    block = alloc->allocate(archive.size(), 16);
    std::memcpy(block, archive.data(), archive.size());
    bytes image = archive;
    ASSERT_NE(
        archive_mount_memory(&h, "mem/arc", image.data(), image.size(), k_archive_mount_memory),
        0u);
    const handle taken = h;
    EXPECT_EQ(archive_mount_memory(&h, "mem/arc", block, archive.size(),
                                   k_archive_mount_memory | k_archive_mount_owned),
              0u);
    alloc->free(block);
    // Loaded without mounting, then mounted.
    handle quiet = 0;
    bytes copy = archive;
    ASSERT_NE(archive_mount_memory(&quiet, "quiet/arc", copy.data(), copy.size(),
                                   k_archive_mount_memory | k_archive_mount_no_mount),
              0u);
    EXPECT_EQ(archive_lookup(nullptr, nullptr, "quiet/arc/a.txt"), -1);
    ASSERT_EQ(archive_remount(quiet), k_ok);
    EXPECT_EQ(archive_lookup(nullptr, nullptr, "quiet/arc/a.txt"), 0);
    EXPECT_EQ(archive_destroy(quiet), k_ok);
    EXPECT_EQ(archive_destroy(taken), k_ok);
}

// ---- listings ----

// A stream mount reads members through the caller's open file: the file's
// size bounds them, a refused mount leaves the file to the caller, and a
// mounted archive closes the file when it goes.
TEST_F(ArchiveMount, StreamMountsAreBoundedByTheirFile) {
    fixtures::parc_layout layout;
    const bytes archive = fixtures::parc_write(
        {{"a.txt", text("first")}, {"b.bin", random_bytes(3000, 9)}}, {}, &layout);
    const bytes directory(archive.begin(), archive.begin() + layout.directory_size);
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole file" : "one byte short");
        write("data/s.par", whole ? archive : bytes(archive.begin(), archive.end() - 1));
        handle file = 0;
        file_open_sync(&file, at("data/s.par").c_str());
        ASSERT_NE(file, 0u);
        bytes block = directory;
        const std::string mp = point("data/s.par");
        handle h = 9;
        EXPECT_EQ(archive_mount_stream(&h, mp.c_str(), block.data(), block.size(), file, 0) != 0,
                  whole);
        if (!whole) {
            EXPECT_EQ(h, 0u);
            EXPECT_EQ(file_close_sync(file), k_ok);  // still the caller's
            continue;
        }
        bytes got;
        ASSERT_TRUE(read_sync(mp + "/b.bin", &got));
        EXPECT_EQ(got, random_bytes(3000, 9));
        EXPECT_EQ(archive_destroy(h), k_ok);
        EXPECT_TRUE(wait_for([&] { return file_size(file) < 0; }));  // closed with the archive
    }
    handle h = 0;
    bytes block = directory;
    EXPECT_EQ(archive_mount_stream(&h, "x/y", block.data(), block.size(), 0, 0), 0u);
    EXPECT_EQ(archive_mount_stream(&h, "x/y", nullptr, block.size(), 1, 0), 0u);
}

TEST_F(ArchiveMount, ListingsWalkOneFolder) {
    const std::vector<parc_member> members = {
        {"readme.txt", text("read me")},
        {"chara/top.txt", text("top")},
        {"chara/body/arm.bin", random_bytes(300, 1)},
        {"chara/body/leg.bin", random_bytes(30000, 2), parc_packing::sllz_v2},
        {"chara/face/eye.dds", text("eye")},
    };
    write("data/list.par", fixtures::parc_write(members));
    for (mount_mode m : {mount_mode::standard, mount_mode::compact, mount_mode::memory}) {
        SCOPED_TRACE(mode_name(m));
        const handle a = mount("data/list.par", m);
        ASSERT_NE(a, 0u);
        const std::string base = point("data/list.par");
        auto walk = [&](const std::string& folder) {
            std::vector<std::string> out;
            handle l = 0;
            const handle returned = archive_list_open(&l, a, folder.c_str());
            EXPECT_EQ(returned, l);
            if (l == 0) {
                return out;
            }
            archive_dir_entry e;
            while (succeeded(archive_list_next(&e, l))) {
                out.push_back((e.kind == k_archive_entry_folder ? "D " : "F ") +
                              std::string(e.name, e.name_length) + " " + std::to_string(e.size));
                EXPECT_EQ(e.source_kind, testing::held_in_memory(m) ? 3u : 2u);
            }
            EXPECT_EQ(archive_list_next(&e, l), k_fail) << "stays at the end";
            archive_list_close(l);
            EXPECT_EQ(archive_list_next(&e, l), k_fail) << "closed";
            return out;
        };
        EXPECT_EQ(walk(base), (std::vector<std::string>{"D chara 0", "F readme.txt 7"}));
        EXPECT_EQ(walk(base + "/CHARA/"),
                  (std::vector<std::string>{"D body 0", "D face 0", "F top.txt 3"}));
        EXPECT_EQ(walk(base + "/chara/body"),
                  (std::vector<std::string>{"F arm.bin 300", "F leg.bin 30000"}));
        EXPECT_TRUE(walk(base + "/chara/legs").empty());
        EXPECT_TRUE(walk(at("data/elsewhere")).empty());

        // The entries of the directory.
        handle arc = 0;
        u32 index = 0;
        ASSERT_EQ(archive_lookup(&arc, &index, (base + "/chara/body/leg.bin").c_str()), 0);
        EXPECT_EQ(arc, a);
        parc_file_entry e{};
        ASSERT_EQ(archive_entry_info(&e, a, index), k_ok);
        EXPECT_EQ(e.flags & k_parc_file_compressed, k_parc_file_compressed);
        EXPECT_EQ(e.size, 30000u);
        EXPECT_EQ(archive_entry_info(&e, a, 99), k_fail);
        EXPECT_EQ(e.size, 0u);

        // A listing of an archive that went away fails cleanly.
        handle l = 0;
        ASSERT_NE(archive_list_open(&l, a, base.c_str()), 0u);
        unmount_all();
        archive_dir_entry de;
        EXPECT_EQ(archive_list_next(&de, l), k_fail);
        archive_list_close(l);
        EXPECT_EQ(archive_list_open(&l, a, base.c_str()), 0u);
        EXPECT_EQ(archive_entry_info(&e, a, index), k_fail);
    }
}

// ---- helpers ----

TEST(ArchiveMountHelpers, HeaderSizeAndNameTables) {
    bytes header(32, 0);
    std::memcpy(header.data(), "PARC", 4);
    fixtures::parc_put32(header, 16, 3);
    fixtures::parc_put32(header, 24, 4);
    EXPECT_EQ(parc_header_size(header.data()), 32 + 96 * 7);
    header[5] = 1;  // big-endian counts
    fixtures::parc_put32(header, 16, 3, byte_order::big);
    fixtures::parc_put32(header, 24, 4, byte_order::big);
    EXPECT_EQ(parc_header_size(header.data()), 32 + 96 * 7);
    header[0] = 'p';
    EXPECT_EQ(parc_header_size(header.data()), -1);

    char table[4][64] = {};
    std::strcpy(table[0], "alpha");
    std::strcpy(table[1], "beta");
    std::strcpy(table[2], "betamax");
    std::strcpy(table[3], "zeta");
    char key[64] = {};
    for (int i = 0; i < 4; ++i) {
        std::memcpy(key, table[i], 64);
        EXPECT_EQ(name_table_index(table[0], 4, key), i);
        EXPECT_EQ(name_table_find(table[0], 4, key), table[i]);
    }
    std::memset(key, 0, sizeof key);
    std::strcpy(key, "bet");
    EXPECT_EQ(name_table_index(table[0], 4, key), -1);
    EXPECT_EQ(name_table_find(table[0], 4, key), nullptr);
    EXPECT_EQ(name_table_index(table[0], 0, key), -1);
}

}  // namespace
}  // namespace vmk
