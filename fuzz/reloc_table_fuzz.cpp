// libFuzzer target for the relocatable table files (fighter commands,
// finishing moves, motion properties) and the action set file.
//
// The input is handed, as a loaded block of exactly its size, to each file's
// parse hook (a fresh copy each: the relocation works in place), then every
// look-up is asked. Whatever a refused file leaves, the queries stay inside
// the block; a file that loaded answers names that end inside it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/core/hashed_name.h"
#include "fuzz/fuzz_check.h"
#include "platform/debug_output/debug_output.h"
#include "src/file/file_action_set.h"
#include "src/file/file_fighter_command.h"
#include "src/file/file_motion_property.h"
#include "src/memory/alloc.h"
#include "src/memory/startup.h"

namespace {

constexpr std::size_t k_max_input = 1 << 16;

using fuzz::check;

struct copy_block {
    copy_block(const std::uint8_t* bytes, std::size_t size)
        : data(new std::uint8_t[size == 0 ? 1 : size]), size(size) {
        if (size != 0) {
            std::memcpy(data.get(), bytes, size);
        }
    }
    bool holds(const void* p) const {
        const auto* b = data.get();
        return p >= b && p < b + size;
    }
    bool holds_text(const char* p) const {
        return holds(p) &&
               std::memchr(p, 0, data.get() + size - reinterpret_cast<const std::uint8_t*>(p)) !=
                   nullptr;
    }
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size;
};

void parse(CFileBase& file, copy_block& b) {
    file.data = b.data.get();
    file.flags.fetch_or(FILE_FOREIGN_BUFFER);
    file.OnLoaded(static_cast<vmk::u32>(b.size), FILE_STATUS_OK, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mem_startup();
    platform::debug_output::set_sink([](const char*, void*) {}, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > k_max_input) {
        return 0;
    }
    {
        copy_block b(bytes, size);
        CFileFighterCommand f("fuzz/command.cfc", k_heap_chara);
        parse(f, b);
        check(f.container == nullptr || f.container == b.data.get());
        for (vmk::u32 i = 0; i < f.EntryCount(); ++i) {
            const vmk::u8* e = f.Entry(i);
            check(e == nullptr || (b.holds(e) && b.holds(e + 23)));
        }
        f.BuildValueLists();
        check(f.GetValueList(0) == nullptr || f.EntryCount() != 0);
        f.GetValueList(0xFFFF);
    }
    {
        copy_block b(bytes, size);
        CFileQormCommand f("fuzz/qorm.chp", k_heap_chara);
        parse(f, b);
        f.BuildIndex();
        for (const vmk::u8* record : f.records) {
            check(record == nullptr || b.holds_text(reinterpret_cast<const char*>(record)));
        }
        f.FindEntry(vmk::HashedName("a"));
    }
    {
        copy_block b(bytes, size);
        CFileMotionProperty f("fuzz/property.bin", k_heap_chara);
        parse(f, b);
        const vmk::u32 n = f.SetCount();
        for (vmk::u32 id = 0; id < n + 9 && id < 64; ++id) {
            f.GetEntryCode(id);
            const vmk::u8* block = f.GetMotionBlock(id);
            check(block == nullptr || (b.holds(block) && b.holds(block + 15)));
        }
        for (vmk::u32 i = 0; i < f.MotionCount() && i < 64; ++i) {
            const char* name = f.GetMotionName(i);
            check(name == nullptr || b.holds_text(name));
        }
        f.GetBankName(0);
        f.FindMotionOfSetName("a");
        f.InitFreeSet(n + 3, 1, true, true, 1);
        check(f.GetEntryCode(n + 3) == 1);
    }
    {
        copy_block b(bytes, size);
        CFileActionSet f("fuzz/ActionSet.cas", k_heap_chara);
        parse(f, b);
        vmk::u32 out[16];
        for (vmk::u32 s = 0; s <= f.SetCount() && s < 16; ++s) {
            for (vmk::u32 a = 0; a < 4; ++a) {
                f.Select(s, a);
                check(f.GetMotionSets(out, 16, s, a) <= 16);
            }
        }
    }
    return 0;
}
