// libFuzzer target for PARC archive preparation.
//
// The input is an archive image. It is prepared by the in-memory, standard and
// compact classes (each over its own copy, of exactly the input's size); when
// the image is not marked prepared, all three must agree on success, list the
// same entries and find the same files. A prepared compact directory is then
// moved to another block and must still serve; the in-memory archive is
// mounted, looked up through the tree and its small members extracted.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sanitizer/lsan_interface.h>

#include "engine/core/system.h"
#include "engine/file/archive.h"
#include "engine/file/mount_tree.h"
#include "fuzz/fuzz_check.h"
#include "platform/debug_output/debug_output.h"

namespace {

using vmk::csl_archive;
using vmk::u32;

constexpr u32 k_entries_max = 4096;  // listing work per archive
constexpr std::size_t k_extract_max = 1 << 20;

using fuzz::check;

struct block {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size;
    block(const std::uint8_t* bytes, std::size_t n)
        : data(new std::uint8_t[n == 0 ? 1 : n]), size(n) {
        if (n != 0) {
            std::memcpy(data.get(), bytes, n);
        }
    }
};

// Every folder's entries, bounded, as text.
std::string listing(const csl_archive* a) {
    std::string out;
    u32 budget = k_entries_max;
    const u32 folders = a->tables().folder_count;
    for (u32 f = 0; f < folders && budget > 0; ++f) {
        vmk::archive_dir_entry e;
        for (u32 i = 0; budget > 0 && vmk::succeeded(a->read_dir_entry(&e, f, i)); ++i, --budget) {
            check(e.name_length < sizeof e.name && e.name[e.name_length] == '\0');
            out += std::to_string(f) + (e.kind == vmk::k_archive_entry_folder ? " D " : " F ");
            out.append(e.name, e.name_length);
            out += " " + std::to_string(e.size) + "\n";
        }
    }
    return out;
}

// Paths to look up: names from the root and its first subfolders, and one
// made of the input's last bytes.
std::vector<std::string> paths(const csl_archive* a, const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> out;
    char name[64];
    const u32 root_files = a->file_count(0);
    for (u32 i = 0; i < root_files && i < 8; ++i) {
        a->file_name(0, i, name, sizeof name);
        out.emplace_back(name);
    }
    const u32 subfolders = a->folder_count(0);
    for (u32 i = 0; i < subfolders && i < 8; ++i) {
        a->folder_name(0, i, name, sizeof name);
        const std::string folder = name;
        const u32 sub = a->folder_index(0, i);
        for (u32 j = 0; j < a->file_count(sub) && j < 4; ++j) {
            a->file_name(sub, j, name, sizeof name);
            out.push_back(folder + "/" + name);
            out.push_back("./" + folder + "//" + name + "x");
        }
    }
    std::string tail;
    for (std::size_t i = size > 48 ? size - 48 : 0; i < size; ++i) {
        tail.push_back(data[i] == 0 ? '/' : static_cast<char>(data[i]));
    }
    out.push_back(tail);
    return out;
}

void run(const std::uint8_t* data, std::size_t size) {
    block mem_block(data, size);
    block std_block(data, size);
    block cmp_block(data, size);
    csl_archive* mem = vmk::archive_create_on_memory("mem", "fuzz/mem");
    csl_archive* std_arc = vmk::archive_create_standard("std", "fuzz/std");
    csl_archive* cmp = vmk::archive_create_compact("cmp", "fuzz/cmp");
    check(mem != nullptr && std_arc != nullptr && cmp != nullptr);

    const bool r_mem = vmk::succeeded(mem->attach_data(mem_block.data.get(), size, size));
    const bool r_std = vmk::succeeded(std_arc->attach_data(std_block.data.get(), size, size));
    const bool r_cmp = vmk::succeeded(cmp->attach_data(cmp_block.data.get(), size, size));
    const bool marked = size > 7 && data[7] == vmk::k_parc_prepared_mark;
    if (!marked) {
        check(r_mem == r_std && r_std == r_cmp);
    }

    std::string list_std;
    if (r_std) {
        list_std = listing(std_arc);
        check(std_arc->resident_size() <= size);
    }
    if (r_mem) {
        const std::string list_mem = listing(mem);
        check(marked || list_mem == list_std);
        check(mem->resident_size() <= size);
        // Small members come out whole; a member's data never lies outside.
        const u32 files = mem->tables().file_count;
        std::vector<std::uint8_t> out;
        for (u32 i = 0; i < files && i < 64; ++i) {
            csl_archive::member_info m;
            check(vmk::succeeded(mem->member(i, &m)));
            check(m.offset + m.stored_size <= size);
            if (m.size <= k_extract_max) {
                out.resize(m.size);
                mem->extract(i, out.data(), out.size());
            }
        }
        // Through the tree.
        vmk::mount_components folder;
        folder.split("fuzz");
        if (vmk::succeeded(mem->mount(folder))) {
            for (const std::string& p : paths(mem, data, size)) {
                vmk::handle h = 0;
                u32 index = 0;
                const vmk::s32 r = vmk::mount_find_file(("fuzz/mem/" + p).c_str(), &h, &index);
                check(r != 0 || index < files);
            }
            check(vmk::succeeded(mem->unmount()));
        }
    }
    if (r_cmp) {
        const std::string list_cmp = listing(cmp);
        check(marked || list_cmp == list_std);
        if (r_std && !marked) {
            for (const std::string& p : paths(std_arc, data, size)) {
                u32 a = 0;
                u32 b = 0;
                const vmk::result ra = std_arc->find_file(p.c_str(), &a);
                const vmk::result rb = cmp->find_file(p.c_str(), &b);
                check(ra == rb && (ra != 0 || a == b));
            }
        }
        // The compact directory moved to another block serves the same.
        const std::size_t resident = cmp->resident_size();
        check(resident <= size);
        block moved(cmp_block.data.get(), resident);
        vmk::parc_tables t = cmp->tables();
        vmk::parc_relocate(&t, moved.data.get(), true);
        csl_archive* again = vmk::archive_create_compact("again", "fuzz/again");
        check(again != nullptr);
        check(vmk::succeeded(again->attach_data(moved.data.get(), resident, size)));
        check(listing(again) == list_cmp);
        again->release();
    }
    mem->release();
    std_arc->release();
    cmp->release();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The engine stays up for the whole run; its page records keep tagged
    // addresses, which the leak checker cannot follow.
    __lsan_disable();
    vmk::system_init(nullptr);
    __lsan_enable();
    // Refused inputs are the common case here: their debug lines would only
    // slow the run down.
    platform::debug_output::set_sink([](const char*, void*) {}, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    run(data, size);
    return 0;
}
