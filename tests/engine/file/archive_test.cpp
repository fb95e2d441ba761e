#include "engine/file/archive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/file/file_request.h"
#include "engine/file/mount_tree.h"
#include "tests/engine/file/archive_fixture.h"
#include "tests/engine/file/file_layer_fixture.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/parc_writer.h"

namespace vmk {
namespace {

using fixtures::byte_order;
using fixtures::bytes;
using fixtures::parc_member;
using fixtures::parc_packing;
using testing::archive_ptr;
using testing::image;
using testing::memory_archive;
using testing::text;

const std::string k_long63(63, 'q');

std::vector<parc_member> sample_members() {
    return {
        {"readme.txt", text("read me first"), parc_packing::stored},
        {"Chara/Body/Arm.bin", fixtures::parc_pattern(3000, 1), parc_packing::stored},
        {"chara/body/leg.bin", fixtures::parc_pattern(500, 2), parc_packing::sllz_v1},
        {"chara/face/eye.dds", fixtures::parc_pattern(70000, 3), parc_packing::sllz_v2},
        {"chara/face/a.b", text("abc"), parc_packing::stored},
        {"chara/face/abcd", text("four"), parc_packing::stored},
        {"chara/face/abcde", text("five"), parc_packing::stored},
        {"chara/face/" + k_long63, text("long"), parc_packing::stored},
        {"empty/", {}, parc_packing::stored},
        {"Zeta.BIN", text("zeta"), parc_packing::stored},
        {"zz/nested.par", fixtures::parc_write({{"inner/deep.txt", text("deep inside")}}),
         parc_packing::stored},
    };
}

enum class kind { memory, standard, compact };
const kind k_kinds[] = {kind::memory, kind::standard, kind::compact};

const char* kind_name(kind k) {
    return k == kind::memory ? "memory" : k == kind::standard ? "standard" : "compact";
}

csl_archive* create(kind k, const char* key = "arc", const char* path = "data/arc") {
    switch (k) {
        case kind::memory:
            return archive_create_on_memory(key, path);
        case kind::standard:
            return archive_create_standard(key, path);
        case kind::compact:
            return archive_create_compact(key, path);
    }
    return nullptr;
}

// An archive of kind `k` prepared from `archive`: the in-memory kind over the
// whole image, the others over a block holding only the directory.
struct prepared {
    image block;
    archive_ptr arc;
    result status = k_fail;
};

void prepare(prepared& p, kind k, const bytes& archive) {
    const u64 dir = parc_directory_size(archive.data(), archive.size());
    if (k == kind::memory || dir == 0 || dir > archive.size()) {
        p.block = image(archive);
    } else {
        p.block = image(bytes(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(dir)));
    }
    p.arc.a = create(k);
    ASSERT_NE(p.arc.get(), nullptr);
    p.status = p.arc->attach_data(p.block.data.get(), p.block.size, archive.size());
}

// Every folder and file, depth first, as "D path" and "F path size".
void list(const csl_archive* a, u32 folder, const std::string& prefix,
          std::vector<std::string>& out) {
    archive_dir_entry e;
    for (u32 i = 0; succeeded(a->read_dir_entry(&e, folder, i)); ++i) {
        const std::string path = prefix + std::string(e.name, e.name_length);
        if (e.kind == k_archive_entry_folder) {
            out.push_back("D " + path);
            list(a, a->folder_index(folder, i), path + "/", out);
        } else {
            out.push_back("F " + path + " " + std::to_string(e.size));
        }
    }
}

std::vector<std::string> listing(const csl_archive* a) {
    std::vector<std::string> out;
    list(a, 0, "", out);
    return out;
}

class ArchiveTest : public testing::EngineTest {};

TEST_F(ArchiveTest, ByteOrdersAndFormsPrepareAndListAlike) {
    const bytes le = fixtures::parc_write(sample_members());
    fixtures::parc_options big;
    big.order = byte_order::big;
    const bytes be = fixtures::parc_write(sample_members(), big);

    prepared reference;
    prepare(reference, kind::standard, le);
    ASSERT_EQ(reference.status, k_ok);
    const std::vector<std::string> want = listing(reference.arc.get());
    const std::vector<std::string> spelled = {
        "D chara",
        "D chara/body",
        "F chara/body/arm.bin 3000",
        "F chara/body/leg.bin 500",
        "D chara/face",
        "F chara/face/a.b 3",
        "F chara/face/abcd 4",
        "F chara/face/abcde 4",
        "F chara/face/eye.dds 70000",
        "F chara/face/" + k_long63 + " 4",
        "D empty",
        "D zz",
        "F zz/nested.par " + std::to_string(sample_members()[10].data.size()),
        "F readme.txt 13",
        "F zeta.bin 4",
    };
    EXPECT_EQ(want, spelled);

    for (const bytes* archive : {&le, &be}) {
        for (kind k : k_kinds) {
            SCOPED_TRACE(std::string(kind_name(k)) + (archive == &be ? " big" : " little"));
            prepared p;
            prepare(p, k, *archive);
            ASSERT_EQ(p.status, k_ok);
            EXPECT_EQ(listing(p.arc.get()), want);
            EXPECT_EQ(p.block.data[5], 0);
            EXPECT_EQ(p.block.data[7], 0xFF);
        }
    }

    // The big-endian directory prepares to the bytes of its little-endian twin.
    prepared big_std;
    prepare(big_std, kind::standard, be);
    ASSERT_EQ(big_std.status, k_ok);
    ASSERT_EQ(big_std.block.size, reference.block.size);
    EXPECT_EQ(big_std.block.bytes(), reference.block.bytes());
}

TEST_F(ArchiveTest, DataSizeAndResidentSize) {
    fixtures::parc_layout layout;
    const bytes archive = fixtures::parc_write(sample_members(), {}, &layout);
    u64 end = 0;
    for (std::size_t i = 0; i < layout.files.size(); ++i) {
        end = std::max<u64>(end, layout.data_offsets[i] + layout.stored_sizes[i]);
    }
    const u64 data_size = (end + 2047) / 2048 * 2048;

    prepared std_arc;
    prepare(std_arc, kind::standard, archive);
    ASSERT_EQ(std_arc.status, k_ok);
    EXPECT_EQ(std_arc.arc->data_size(), data_size);
    EXPECT_EQ(std_arc.arc->resident_size(), layout.directory_size);
    const u32 low = load_u32(std_arc.block.data.get() + 12);
    EXPECT_EQ(low | u64{std_arc.block.data[6]} << 32, data_size);

    // In memory: the data size is rounded past the image's end; the resident
    // size stays inside it.
    prepared mem;
    prepare(mem, kind::memory, archive);
    ASSERT_EQ(mem.status, k_ok);
    EXPECT_EQ(mem.arc->archive_size(), archive.size());
    EXPECT_LE(mem.arc->resident_size(), archive.size());

    prepared compact;
    prepare(compact, kind::compact, archive);
    ASSERT_EQ(compact.status, k_ok);
    EXPECT_LT(compact.arc->resident_size(), layout.directory_size);
    EXPECT_EQ(compact.arc->tables().names, nullptr);
}

TEST_F(ArchiveTest, PreparedDirectoryPreparesUnchanged) {
    const bytes archive = fixtures::parc_write(sample_members());
    for (kind k : k_kinds) {
        SCOPED_TRACE(kind_name(k));
        prepared p;
        prepare(p, k, archive);
        ASSERT_EQ(p.status, k_ok);
        const bytes once = p.block.bytes();
        const std::vector<std::string> names = listing(p.arc.get());

        archive_ptr again(create(k, "again"));
        ASSERT_EQ(again->attach_data(p.block.data.get(), p.block.size, archive.size()), k_ok);
        EXPECT_EQ(p.block.bytes(), once);
        EXPECT_EQ(listing(again.get()), names);
        EXPECT_EQ(again->tables().folders, p.arc->tables().folders);
        EXPECT_EQ(again->tables().files, p.arc->tables().files);
        p.arc.reset();
    }
}

TEST_F(ArchiveTest, PreparedDirectoryOfTheOtherFormIsRefused) {
    const bytes archive = fixtures::parc_write(sample_members());
    prepared compact;
    prepare(compact, kind::compact, archive);
    ASSERT_EQ(compact.status, k_ok);
    archive_ptr standard(create(kind::standard, "s"));
    EXPECT_EQ(standard->attach_data(compact.block.data.get(), compact.block.size, archive.size()),
              k_fail);

    prepared plain;
    prepare(plain, kind::standard, archive);
    ASSERT_EQ(plain.status, k_ok);
    archive_ptr compact2(create(kind::compact, "c"));
    EXPECT_EQ(compact2->attach_data(plain.block.data.get(), plain.block.size, archive.size()),
              k_fail);
}

TEST_F(ArchiveTest, CompactDirectoryMovesWithItsBlock) {
    const bytes archive = fixtures::parc_write(sample_members());
    prepared p;
    prepare(p, kind::compact, archive);
    ASSERT_EQ(p.status, k_ok);
    const std::vector<std::string> names = listing(p.arc.get());
    const std::size_t resident = p.arc->resident_size();

    // A copy at another address: its rest-of-name addresses still point into
    // the old block, so attaching it as it is fails; once moved, it serves.
    image copy(bytes(p.block.data.get(), p.block.data.get() + resident));
    archive_ptr moved(create(kind::compact, "moved"));
    EXPECT_EQ(moved->attach_data(copy.data.get(), copy.size, archive.size()), k_fail);

    parc_tables t = p.arc->tables();
    parc_relocate(&t, copy.data.get(), true);
    ASSERT_EQ(moved->attach_data(copy.data.get(), copy.size, archive.size()), k_ok);
    p.arc.reset();
    p.block = image();  // the old block is gone
    EXPECT_EQ(listing(moved.get()), names);
    u32 index = 0;
    EXPECT_EQ(moved->find_file(("chara/face/" + k_long63).c_str(), &index), 0);
}

TEST_F(ArchiveTest, NamesOfTheCompactFormMatchTheStandardForm) {
    const bytes archive = fixtures::parc_write(sample_members());
    prepared s;
    prepared c;
    prepare(s, kind::standard, archive);
    prepare(c, kind::compact, archive);
    ASSERT_EQ(s.status, k_ok);
    ASSERT_EQ(c.status, k_ok);
    for (u32 folder = 0; folder < s.arc->tables().folder_count; ++folder) {
        for (u32 i = 0; i < s.arc->folder_count(folder); ++i) {
            char a[64];
            char b[64];
            EXPECT_EQ(s.arc->folder_name(folder, i, a, sizeof a),
                      c.arc->folder_name(folder, i, b, sizeof b));
            EXPECT_STREQ(a, b);
        }
        for (u32 i = 0; i < s.arc->file_count(folder); ++i) {
            char a[64];
            char b[64];
            EXPECT_EQ(s.arc->file_name(folder, i, a, sizeof a),
                      c.arc->file_name(folder, i, b, sizeof b));
            EXPECT_STREQ(a, b);
        }
    }
    // A short buffer gets a cut, terminated name and the full length back.
    const u32 face = s.arc->folder_index(s.arc->folder_index(0, 0), 1);
    for (const csl_archive* a : {s.arc.get(), c.arc.get()}) {
        char small[8];
        std::memset(small, 'x', sizeof small);
        EXPECT_EQ(a->file_name(face, 4, small, sizeof small), 63u);
        EXPECT_EQ(std::string(small), std::string(7, 'q'));
        char none[4] = {'x', 'x', 'x', 'x'};
        EXPECT_EQ(a->file_name(face, 99, none, sizeof none), 0u);
        EXPECT_EQ(none[0], '\0');
        EXPECT_EQ(none[3], '\0');
    }
}

TEST_F(ArchiveTest, FindFile) {
    fixtures::parc_layout layout;
    const bytes archive = fixtures::parc_write(sample_members(), {}, &layout);
    auto lower = [](std::string s) {
        for (char& c : s) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return s;
    };
    auto index_of = [&](const std::string& path) {
        for (u32 i = 0; i < layout.files.size(); ++i) {
            if (lower(layout.files[i]) == lower(path)) {
                return static_cast<s64>(i);
            }
        }
        return s64{-1};
    };
    struct lookup {
        std::string path;
        std::string found;  // layout path, "" when not found
    };
    const lookup cases[] = {
        {"readme.txt", "readme.txt"},
        {"README.TXT", "readme.txt"},
        {"zeta.bin", "Zeta.BIN"},
        {"chara/body/arm.bin", "Chara/Body/Arm.bin"},
        {"CHARA/Body/ARM.BIN", "Chara/Body/Arm.bin"},
        {"./chara//body/./leg.bin", "chara/body/leg.bin"},
        {"chara\\face\\a.b", "chara/face/a.b"},
        {"chara/face/abcd", "chara/face/abcd"},
        {"chara/face/abcde", "chara/face/abcde"},
        {"chara/face/abc", ""},
        {"chara/face/abcdef", ""},
        {"chara/face/" + k_long63, "chara/face/" + k_long63},
        {"chara/face/" + k_long63 + "q", ""},  // longer than any name: matches nothing
        {"chara/face", ""},                    // a folder is not a file
        {"chara/hand/a.b", ""},
        {"empty/x", ""},
        {"zz/nested.par", "zz/nested.par"},
        {"zz/nested.par/inner/deep.txt", ""},
        {"", ""},
    };
    for (kind k : k_kinds) {
        prepared p;
        prepare(p, k, archive);
        ASSERT_EQ(p.status, k_ok);
        for (const lookup& c : cases) {
            SCOPED_TRACE(std::string(kind_name(k)) + " " + c.path);
            u32 index = 12345;
            const result r = p.arc->find_file(c.path.c_str(), &index);
            if (c.found.empty()) {
                EXPECT_EQ(r, 1);
            } else {
                ASSERT_EQ(r, 0);
                EXPECT_EQ(lower(layout.files[index]), lower(c.found));
                EXPECT_EQ(static_cast<s64>(index), index_of(c.found));
            }
        }
    }
    archive_ptr empty(create(kind::memory, "empty"));
    u32 index = 0;
    EXPECT_EQ(empty->find_file("readme.txt", &index), k_fail);  // no directory
}

TEST_F(ArchiveTest, ExtractFromMemory) {
    fixtures::parc_layout layout;
    const std::vector<parc_member> members = sample_members();
    const bytes archive = fixtures::parc_write(members, {}, &layout);
    memory_archive m(archive, "arc");
    ASSERT_TRUE(m.attach());
    for (const parc_member& member : members) {
        if (member.path.back() == '/') {
            continue;
        }
        SCOPED_TRACE(member.path);
        u32 index = 0;
        ASSERT_EQ(m.arc->find_file(member.path.c_str(), &index), 0);
        EXPECT_EQ(m.arc->file_size(index), member.data.size());
        bytes out(member.data.size() + 7, 0xEE);
        ASSERT_EQ(m.arc->extract(index, out.data(), out.size()), member.data.size());
        EXPECT_TRUE(std::equal(member.data.begin(), member.data.end(), out.begin()));
        EXPECT_EQ(out.back(), 0xEE);

        auto* mem = static_cast<csl_archive_on_memory*>(m.arc.get());
        bytes again(member.data.size(), 0);
        EXPECT_EQ(mem->read_member(index, 0, again.data(), again.size()),
                  static_cast<s64>(member.data.size()));
        EXPECT_EQ(again, member.data);
        if (member.packing != parc_packing::stored) {
            // A compressed member is only decoded whole, from its start.
            EXPECT_EQ(m.arc->extract(index, out.data(), member.data.size() - 1), 0u);
            EXPECT_EQ(mem->read_member(index, 1, again.data(), again.size()), -1);
            EXPECT_EQ(mem->read_member(index, 0, again.data(), again.size() - 1), -1);
        } else if (member.data.size() > 2) {
            EXPECT_EQ(m.arc->extract(index, out.data(), 2), 2u);
            EXPECT_EQ(mem->read_member(index, member.data.size() - 1, again.data(), 10), 1);
            EXPECT_EQ(again[0], member.data.back());
            EXPECT_EQ(mem->read_member(index, member.data.size() + 1, again.data(), 10), -1);
        }
    }
    bytes out(16);
    EXPECT_EQ(m.arc->extract(layout.file_count, out.data(), out.size()), 0u);
    EXPECT_EQ(m.arc->file_size(layout.file_count), 0u);
}

TEST_F(ArchiveTest, NestedArchiveServesItsMembers) {
    const bytes archive = fixtures::parc_write(sample_members());
    memory_archive outer(archive, "outer");
    ASSERT_TRUE(outer.attach());
    u32 index = 0;
    ASSERT_EQ(outer.arc->find_file("zz/nested.par", &index), 0);
    bytes inner_bytes(outer.arc->file_size(index));
    ASSERT_EQ(outer.arc->extract(index, inner_bytes.data(), inner_bytes.size()),
              inner_bytes.size());
    memory_archive inner(inner_bytes, "nested");
    ASSERT_TRUE(inner.attach());
    ASSERT_EQ(inner.arc->find_file("inner/deep.txt", &index), 0);
    bytes out(inner.arc->file_size(index));
    EXPECT_EQ(inner.arc->extract(index, out.data(), out.size()), out.size());
    EXPECT_EQ(out, text("deep inside"));
}

TEST_F(ArchiveTest, DirectoryEntries) {
    const bytes archive = fixtures::parc_write(sample_members());
    for (kind k : k_kinds) {
        SCOPED_TRACE(kind_name(k));
        prepared p;
        prepare(p, k, archive);
        ASSERT_EQ(p.status, k_ok);
        archive_dir_entry e;
        // Root: folders chara, empty, zz, then files readme.txt, zeta.bin.
        ASSERT_EQ(csl_archive_read_dir_entry(p.arc.get(), &e, 0, 0), k_ok);
        EXPECT_EQ(e.kind, k_archive_entry_folder);
        EXPECT_EQ(e.size, 0u);
        EXPECT_STREQ(e.name, "chara");
        EXPECT_EQ(e.name_length, 5u);
        EXPECT_EQ(e.source_kind, k == kind::memory ? 3u : 2u);
        ASSERT_EQ(p.arc->read_dir_entry(&e, 0, 4), k_ok);
        EXPECT_EQ(e.kind, k_archive_entry_file);
        EXPECT_STREQ(e.name, "zeta.bin");
        EXPECT_EQ(e.size, 4u);
        EXPECT_EQ(p.arc->read_dir_entry(&e, 0, 5), k_fail);
        EXPECT_EQ(p.arc->read_dir_entry(&e, p.arc->tables().folder_count, 0), k_fail);
        EXPECT_EQ(csl_archive_read_dir_entry(nullptr, &e, 0, 0), k_fail);

        u8 entry[32];
        const u32 files = p.arc->tables().file_count;
        ASSERT_EQ(csl_archive_get_file_entry(p.arc.get(), entry, files - 1), k_ok);
        EXPECT_EQ(load_u32(entry + 4), 4u);  // the 63-character name is the last file
        std::memset(entry, 0xAB, sizeof entry);
        EXPECT_EQ(csl_archive_get_file_entry(p.arc.get(), entry, files), k_fail);
        EXPECT_EQ(std::count(entry, entry + 32, 0), 32);
    }
}

TEST_F(ArchiveTest, DirectorySizeFromHeader) {
    fixtures::parc_layout layout;
    const bytes le = fixtures::parc_write(sample_members(), {}, &layout);
    fixtures::parc_options big;
    big.order = byte_order::big;
    const bytes be = fixtures::parc_write(sample_members(), big);
    EXPECT_EQ(parc_directory_size(le.data(), le.size()), layout.directory_size);
    EXPECT_EQ(parc_directory_size(be.data(), be.size()), layout.directory_size);
    EXPECT_EQ(parc_directory_size(le.data(), 31), 0u);
    bytes bad = le;
    bad[0] = 'X';
    EXPECT_EQ(parc_directory_size(bad.data(), bad.size()), 0u);
    bytes huge = le;
    fixtures::parc_put32(huge, 16, 0xFFFFFFFFu);
    fixtures::parc_put32(huge, 24, 0xFFFFFFFFu);
    EXPECT_EQ(parc_directory_size(huge.data(), huge.size()), 32 + 96 * (2 * u64{0xFFFFFFFFu}));
}

// ---- corrupt input ----

struct corruption {
    const char* what;
    const char* check;  // what the refusal line names
    void (*apply)(bytes& a, const fixtures::parc_layout& l, byte_order o);
};

const corruption k_corruptions[] = {
    {"bad magic", "no PARC magic",
     [](bytes& a, const fixtures::parc_layout&, byte_order) { a[3] = 'X'; }},
    {"folder count overflows the directory size", "directory counts larger than the archive",
     [](bytes& a, const fixtures::parc_layout&, byte_order o) {
         fixtures::parc_put32(a, 16, 0xFFFFFFFFu, o);
     }},
    {"file count overflows the directory size", "directory counts larger than the archive",
     [](bytes& a, const fixtures::parc_layout&, byte_order o) {
         fixtures::parc_put32(a, 24, 0xAAAAAAABu, o);  // 96 x count wraps 32 bits
     }},
    {"one file too many", "folder entries outside the directory",
     [](bytes& a, const fixtures::parc_layout& l, byte_order o) {
         fixtures::parc_put32(a, 24, l.file_count + 1, o);
     }},
    {"folder entries past the directory", "folder entries outside the directory",
     [](bytes& a, const fixtures::parc_layout& l, byte_order o) {
         fixtures::parc_put32(a, 20, l.directory_size - 16, o);
     }},
    {"file entries past the end", "file entries outside the directory",
     [](bytes& a, const fixtures::parc_layout&, byte_order o) {
         fixtures::parc_put32(a, 28, 0xFFFFFFF0u, o);
     }},
    {"folder entries over the names", "folder entries outside the directory",
     [](bytes& a, const fixtures::parc_layout&, byte_order o) {
         fixtures::parc_put32(a, 20, 32, o);
     }},
    {"file entries over the folder entries", "folder and file entries overlap",
     [](bytes& a, const fixtures::parc_layout& l, byte_order o) {
         fixtures::parc_put32(a, 28, l.folder_offset + 32, o);
     }},
    {"subfolders past the last folder", "a folder's subfolders run past the folder count",
     [](bytes& a, const fixtures::parc_layout& l, byte_order o) {
         fixtures::parc_put32(a, l.folder_offset + 4, l.folder_count - 1, o);
     }},
    {"first subfolder wraps", "a folder's subfolders run past the folder count",
     [](bytes& a, const fixtures::parc_layout& l, byte_order o) {
         fixtures::parc_put32(a, l.folder_offset + 4, 0xFFFFFFFFu, o);
     }},
    {"files past the last file", "a folder's files run past the file count",
     [](bytes& a, const fixtures::parc_layout& l, byte_order o) {
         fixtures::parc_put32(a, l.folder_offset + 8, l.file_count + 1, o);
     }},
    {"first file wraps", "a folder's files run past the file count",
     [](bytes& a, const fixtures::parc_layout& l, byte_order o) {
         fixtures::parc_put32(a, l.folder_offset + 12, 0xFFFFFFFEu, o);
     }},
    {"member offset past the end", "a member's data runs past the end of the archive",
     [](bytes& a, const fixtures::parc_layout& l, byte_order o) {
         fixtures::parc_put32(a, l.file_offset + 12, static_cast<u32>(a.size()) + 1, o);
     }},
    {"member runs past the end", "a member's data runs past the end of the archive",
     [](bytes& a, const fixtures::parc_layout& l, byte_order o) {
         const std::size_t last = l.file_offset + 32 * (l.file_count - 1);
         fixtures::parc_put32(a, last + 8, fixtures::parc_get32(a, last + 8, o) + 1, o);
     }},
    {"member size wraps", "a member's data runs past the end of the archive",
     [](bytes& a, const fixtures::parc_layout& l, byte_order o) {
         fixtures::parc_put32(a, l.file_offset + 8, 0xFFFFFFFFu, o);
     }},
    {"member offset high bits", "a member's data runs past the end of the archive",
     [](bytes& a, const fixtures::parc_layout& l, byte_order o) {
         fixtures::parc_put32(a, l.file_offset + 20, 0xF, o);
     }},
    {"marked prepared but big-endian", "prepared directory marked big-endian",
     [](bytes& a, const fixtures::parc_layout&, byte_order) {
         a[5] = 1;
         a[7] = 0xFF;
     }},
};

TEST_F(ArchiveTest, CorruptDirectoriesFailUntouched) {
    for (byte_order order : {byte_order::little, byte_order::big}) {
        fixtures::parc_layout layout;
        fixtures::parc_options options;
        options.order = order;
        const bytes good = fixtures::parc_write(sample_members(), options, &layout);
        for (const corruption& c : k_corruptions) {
            if (order == byte_order::big &&
                std::string(c.what) == "marked prepared but big-endian") {
                continue;
            }
            bytes bad = good;
            c.apply(bad, layout, order);
            for (kind k : k_kinds) {
                SCOPED_TRACE(std::string(c.what) + ", " + kind_name(k) +
                             (order == byte_order::big ? ", big" : ", little"));
                testing_support::debug_capture output;
                prepared p;
                prepare(p, k, bad);
                EXPECT_EQ(p.status, k_fail);
                // One line, naming the check and the archive.
                const std::vector<std::string> lines = output.texts();
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_EQ(
                    lines[0].rfind(std::string("parc: archive refused: ") + c.check + " (byte ", 0),
                    0u)
                    << lines[0];
                EXPECT_NE(lines[0].find(", data/arc)\n"), std::string::npos) << lines[0];
                const u64 dir = parc_directory_size(bad.data(), bad.size());
                const std::size_t compared = k == kind::memory || dir == 0 || dir > bad.size()
                                                 ? bad.size()
                                                 : static_cast<std::size_t>(dir);
                EXPECT_TRUE(std::equal(bad.begin(),
                                       bad.begin() + static_cast<std::ptrdiff_t>(compared),
                                       p.block.data.get()));
                EXPECT_FALSE(p.arc->loaded());
                u32 index = 0;
                EXPECT_EQ(p.arc->find_file("readme.txt", &index), k_fail);
                archive_dir_entry e;
                EXPECT_EQ(p.arc->read_dir_entry(&e, 0, 0), k_fail);
            }
        }
    }
}

TEST_F(ArchiveTest, TruncatedImagesFail) {
    // Every cut of an archive fails in memory; a directory block that is cut
    // fails for the directory classes.
    const bytes good = fixtures::parc_write({{"a/b.bin", text("bbbb")}, {"c.bin", text("cc")}});
    const u64 dir = parc_directory_size(good.data(), good.size());
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        SCOPED_TRACE(cut);
        image block(bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
        archive_ptr mem(create(kind::memory));
        EXPECT_EQ(mem->attach_data(block.data.get(), block.size, block.size), k_fail);
        if (cut < dir) {
            for (kind k : {kind::standard, kind::compact}) {
                archive_ptr a(create(k));
                EXPECT_EQ(a->attach_data(block.data.get(), block.size, good.size()), k_fail);
            }
        }
    }
    // The whole image succeeds, and so does a directory whose archive size
    // covers its members exactly.
    image whole(good);
    archive_ptr mem(create(kind::memory));
    EXPECT_EQ(mem->attach_data(whole.data.get(), whole.size, whole.size), k_ok);
    image d(bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(dir)));
    archive_ptr s(create(kind::standard));
    EXPECT_EQ(s->attach_data(d.data.get(), d.size, good.size()), k_ok);
    image d2(bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(dir)));
    archive_ptr s2(create(kind::standard));
    EXPECT_EQ(s2->attach_data(d2.data.get(), d2.size, good.size() - 1), k_fail);
}

TEST_F(ArchiveTest, EmptyArchives) {
    // No folders at all, and a root with nothing in it: both prepare and
    // answer every query without a match.
    bytes none(32, 0);
    std::memcpy(none.data(), "PARC", 4);
    fixtures::parc_put32(none, 20, 0xDEADBEEFu);  // empty tables may name any offset
    fixtures::parc_put32(none, 28, 0xDEADBEEFu);
    const bytes root_only = fixtures::parc_write({{"x/", {}}});
    const bytes* const archives[] = {&none, &root_only};
    for (const bytes* archive : archives) {
        for (kind k : k_kinds) {
            SCOPED_TRACE(kind_name(k));
            prepared p;
            prepare(p, k, *archive);
            ASSERT_EQ(p.status, k_ok);
            u32 index = 0;
            EXPECT_EQ(p.arc->find_file("x/y", &index), 1);
            EXPECT_EQ(p.arc->find_file("y", &index), 1);
            mount_components c;
            c.split("x");
            EXPECT_EQ(p.arc->find_folder(c, 0, 1), archive == &none ? k_archive_no_index : 1u);
        }
    }
}

TEST_F(ArchiveTest, AttachNeedsTheMagic) {
    archive_ptr a(create(kind::memory));
    u8 block[64] = {};
    EXPECT_EQ(a->attach_data(block, sizeof block, sizeof block), k_fail);
    EXPECT_EQ(a->attach_data(nullptr, 0, 0), k_fail);
}

TEST_F(ArchiveTest, ReleaseUnregistersTheHandle) {
    csl_archive* a = archive_create_standard("k", "p/k");
    ASSERT_NE(a, nullptr);
    const handle h = a->archive_handle();
    EXPECT_EQ(archive_from_handle(h), a);
    EXPECT_EQ(a->flags() & (k_archive_on_memory | k_archive_compact | k_archive_owns_directory),
              0u);
    EXPECT_EQ(a->add_ref(), 2u);
    EXPECT_EQ(a->release(), 1u);
    EXPECT_EQ(archive_acquire(h), a);
    EXPECT_EQ(a->release(), 1u);
    EXPECT_EQ(a->release(), 0u);
    EXPECT_EQ(archive_from_handle(h), nullptr);
    EXPECT_EQ(archive_acquire(h), nullptr);
}

// ---- loading through the file layer ----

class ArchiveLoad : public testing::FileLayer {
protected:
    struct done {
        std::atomic<int> calls{0};
        std::atomic<u32> status{0};
        std::atomic<handle> archive{0};
    };
    static void on_done(handle archive, u32 status, void* user) {
        auto* d = static_cast<done*>(user);
        d->archive.store(archive);
        d->status.store(status);
        d->calls.fetch_add(1);
    }
    // Loads `file` (under the data root) into an archive of kind `k` mounted
    // at `mount`; returns the completion status.
    u32 load(csl_archive* a, const std::string& file, u32 extra_flags = 0) {
        a->add_flags(extra_flags);
        done d;
        a->start_load(at(file).c_str(), &on_done, &d, 2, nullptr);
        for (int i = 0; i < 10000 && d.calls.load() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(d.calls.load(), 1);
        EXPECT_EQ(d.archive.load(), a->archive_handle());
        return d.status.load();
    }
    void write(const std::string& name, const bytes& b) {
        put(name, std::string(b.begin(), b.end()));
    }
    std::string mount_path(const std::string& file) {
        const std::string full = at(file);
        return full.substr(0, full.rfind('.'));
    }
};

TEST_F(ArchiveLoad, LoadsMountsAndExtracts) {
    const std::vector<parc_member> members = sample_members();
    write("data/chara.par", fixtures::parc_write(members));
    const std::string mount = mount_path("data/chara.par");
    for (kind k : k_kinds) {
        SCOPED_TRACE(kind_name(k));
        archive_ptr a(create(k, "chara", mount.c_str()));
        ASSERT_EQ(load(a.get(), "data/chara.par"), k_archive_status_loaded);
        EXPECT_TRUE(a->mounted());
        EXPECT_EQ(a->status(), k_archive_status_loaded);
        EXPECT_EQ(a->load_state(), k_archive_load_done);
        EXPECT_EQ(a->file_handle() != 0, k != kind::memory);
        for (const parc_member& m : members) {
            if (m.path.back() == '/') {
                continue;
            }
            SCOPED_TRACE(m.path);
            handle h = 0;
            u32 index = 0;
            ASSERT_EQ(mount_find_file((mount + "/" + m.path).c_str(), &h, &index), 0);
            EXPECT_EQ(h, a->archive_handle());
            bytes out(m.data.size());
            EXPECT_EQ(a->extract(index, out.data(), out.size()), m.data.size());
            EXPECT_EQ(out, m.data);
        }
        EXPECT_EQ(mount_find_file((mount + "/nothing.bin").c_str(), nullptr, nullptr), 1);
        a.reset();
        EXPECT_EQ(mount_find_file((mount + "/readme.txt").c_str(), nullptr, nullptr), -1);
    }
}

TEST_F(ArchiveLoad, DirectoryAtAndPastTheFirstBlock) {
    // 32 + 96 x 21 = 2048: one read. 22 entries: a second read for the rest.
    // And an archive shorter than the first block.
    for (int entries : {1, 20, 21, 22, 40}) {
        SCOPED_TRACE(entries);
        std::vector<parc_member> members;  // the root folder is one entry
        for (int i = 0; i < entries - 1; ++i) {
            members.push_back({"f" + std::to_string(100 + i), text("member " + std::to_string(i))});
        }
        const bytes archive = fixtures::parc_write(members);
        EXPECT_EQ(parc_directory_size(archive.data(), archive.size()), 32u + 96u * entries);
        const std::string name = "a" + std::to_string(entries) + ".par";
        write(name, archive);
        for (kind k : {kind::standard, kind::compact}) {
            SCOPED_TRACE(kind_name(k));
            archive_ptr a(
                create(k, name.substr(0, name.size() - 4).c_str(), mount_path(name).c_str()));
            ASSERT_EQ(load(a.get(), name), k_archive_status_loaded);
            EXPECT_EQ(a->tables().file_count, static_cast<u32>(entries - 1));
            if (entries > 1) {
                const std::string last = "f" + std::to_string(100 + entries - 2);
                u32 index = 0;
                ASSERT_EQ(a->find_file(last.c_str(), &index), 0);
                bytes out(a->file_size(index));
                EXPECT_EQ(a->extract(index, out.data(), out.size()), out.size());
                EXPECT_EQ(out, text("member " + std::to_string(entries - 2)));
            }
        }
    }
}

TEST_F(ArchiveLoad, FailuresReportTheirCode) {
    const bytes good = fixtures::parc_write(sample_members());
    bytes bad_magic = good;
    bad_magic[0] = 'Q';
    bytes truncated(good.begin(), good.begin() + 200);  // directory cut short
    bytes short_file(good.begin(), good.begin() + 31);
    bytes bad_dir = good;
    fixtures::parc_put32(bad_dir, 28, 0xFFFFFF00u);
    write("bad_magic.par", bad_magic);
    write("truncated.par", truncated);
    write("short.par", short_file);
    write("bad_dir.par", bad_dir);
    write("good.par", good);
    struct expect {
        const char* file;
        u32 status;
    };
    const expect cases[] = {
        {"bad_magic.par", 0x200 | k_archive_error_format},
        {"truncated.par", 0x200 | k_archive_error_format},
        {"short.par", 0x200 | k_archive_error_format},
        {"bad_dir.par", 0x200 | k_archive_error_format},
        {"missing.par", 0x200 | k_file_open_failed},
    };
    for (const expect& c : cases) {
        for (kind k : k_kinds) {
            SCOPED_TRACE(std::string(c.file) + " " + kind_name(k));
            archive_ptr a(create(k, "x", mount_path(c.file).c_str()));
            EXPECT_EQ(load(a.get(), c.file), c.status);
            EXPECT_EQ(a->status(), c.status);
            EXPECT_FALSE(a->mounted());
            EXPECT_FALSE(a->loaded());
            EXPECT_EQ(a->directory(), nullptr);
            EXPECT_EQ(a->file_handle(), 0u);
        }
    }
    // A second archive at a taken mount point fails with the mount error and
    // leaves the first where it was.
    archive_ptr first(create(kind::standard, "good", mount_path("good.par").c_str()));
    ASSERT_EQ(load(first.get(), "good.par"), k_archive_status_loaded);
    archive_ptr second(create(kind::memory, "good", mount_path("good.par").c_str()));
    EXPECT_EQ(load(second.get(), "good.par"), 0x200 | k_archive_error_mount);
    EXPECT_TRUE(first->mounted());
    EXPECT_FALSE(second->mounted());
    handle h = 0;
    EXPECT_EQ(mount_find_file((mount_path("good.par") + "/readme.txt").c_str(), &h, nullptr), 0);
    EXPECT_EQ(h, first->archive_handle());
}

TEST_F(ArchiveLoad, LoadWithoutMounting) {
    write("quiet.par", fixtures::parc_write(sample_members()));
    archive_ptr a(create(kind::compact, "quiet", mount_path("quiet.par").c_str()));
    ASSERT_EQ(load(a.get(), "quiet.par", k_archive_no_mount), k_archive_status_loaded);
    EXPECT_FALSE(a->mounted());
    u32 index = 0;
    EXPECT_EQ(a->find_file("readme.txt", &index), 0);
    EXPECT_EQ(mount_find_file((mount_path("quiet.par") + "/readme.txt").c_str(), nullptr, nullptr),
              -1);
}

TEST_F(ArchiveLoad, ReleaseFromTheCompletionCallback) {
    write("gone.par", fixtures::parc_write(sample_members()));
    csl_archive* a = create(kind::standard, "gone", mount_path("gone.par").c_str());
    ASSERT_NE(a, nullptr);
    const handle h = a->archive_handle();
    std::atomic<int> calls{0};
    a->start_load(
        at("gone.par").c_str(),
        [](handle archive, u32, void* user) {
            archive_from_handle(archive)->release();
            static_cast<std::atomic<int>*>(user)->fetch_add(1);
        },
        &calls, 0, nullptr);
    for (int i = 0; i < 10000 && calls.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(calls.load(), 1);
    for (int i = 0; i < 1000 && archive_from_handle(h) != nullptr; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(archive_from_handle(h), nullptr);
    EXPECT_EQ(mount_tree().root, nullptr);
}

}  // namespace
}  // namespace vmk
