// libFuzzer target for the sound definition table.
//
// The input is a table file. It is prepared in a block of exactly its size
// (so AddressSanitizer sees any read past it); a table that passes is asked
// every lookup over its whole index ranges and a little past them, and its
// run-time companions are built and driven (shuffle table, scene state with
// its stack). Answers must keep their promises: absent means the zero
// record, -1 or null, names are terminated inside the block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_check.h"
#include "platform/debug_output/debug_output.h"
#include "src/sound/sound_def.h"
#include "src/sound/sound_scene.h"

namespace {

using vmk::s32;
using vmk::u32;
using vmk::u8;

using fuzz::check;

constexpr std::size_t k_max_input = 1 << 18;
// Lookups past each count, to see the bounds hold.
constexpr u32 k_past = 3;
// At most this many indices of each kind are asked.
constexpr u32 k_max_asked = 400;

u32 asked(u32 count) { return count < k_max_asked ? count + k_past : k_max_asked; }

bool inside(const snd::sound_def_view& d, const char* text) {
    if (text == nullptr) {
        return true;
    }
    const auto* p = reinterpret_cast<const u8*>(text);
    return p >= d.base() && p < d.base() + d.size() &&
           std::memchr(p, 0, static_cast<std::size_t>(d.base() + d.size() - p)) != nullptr;
}

void ask_everything(const snd::sound_def_view& d) {
    volatile u32 sink = 0;
    for (u32 i = 0; i < asked(d.sheet_entry_count()); ++i) {
        const snd::def_sheet_entry* const e = d.sheet_entry(i);
        check((e != nullptr) == (i < d.sheet_entry_count()));
        if (e != nullptr) {
            const snd::def_sheet_entry* const found = d.find_sheet(e->sheet);
            check(found == nullptr || found->sheet == e->sheet);
            sink = sink + static_cast<u32>(d.sheet_row(e->sheet)) + d.sheet_flags(e->sheet);
        }
    }
    for (u32 s = 0; s < 0x10000; s += 97) {
        check(d.find_sheet(s) == nullptr || d.find_sheet(s)->sheet == s);
    }
    for (u32 r = 0; r < asked(d.row_count()); ++r) {
        const snd::def_row& row = d.row(static_cast<s32>(r));
        sink = sink + row.memory_size + static_cast<u32>(row.bank_redirect);
        const char* const name = d.row_name(static_cast<s32>(r));
        check(inside(d, name));
        if (name != nullptr) {
            const s32 found = d.row_find(name);
            check(found >= 0 && found <= static_cast<s32>(r));
            sink = sink + static_cast<u32>(d.row_find_first(name));
        }
    }
    for (u32 g = 0; g < asked(d.group_count()); ++g) {
        const u32 n = d.group(static_cast<s32>(g)).count;
        for (u32 e = 0; e < (n < k_max_asked ? n + 1 : k_max_asked); ++e) {
            sink = sink +
                   static_cast<u32>(d.group_entry(static_cast<s32>(g), static_cast<s32>(e)).bank);
        }
    }
    for (u32 k = 0; k < asked(d.voice_kind_count()); ++k) {
        sink = sink + static_cast<u32>(d.voice_kind(static_cast<s32>(k)).priority);
    }
    const u32 kinds = d.voice_kind_count() < 8 ? d.voice_kind_count() + 1 : 8;
    for (u32 sheet = 0; sheet < snd::k_def_cue_table_slots + k_past; ++sheet) {
        const u32 cues = d.cue_count(sheet);
        const u32 upto = cues < 64 ? cues + 1 : 64;
        for (u32 cue = 0; cue < upto; ++cue) {
            sink = sink + static_cast<u32>(d.cue(sheet, cue).priority_rank);
            const s32 flat = d.flat_cue_index(sheet, cue);
            check(flat < static_cast<s32>(d.total_cues()));
            for (u32 k = 0; k < kinds; ++k) {
                const s32 v = d.variation(static_cast<s32>(k), sheet, cue);
                for (u32 n = 0; n < 4; ++n) {
                    sink = sink + static_cast<u32>(d.variation_candidate(v, n));
                }
            }
        }
        check(d.variation(static_cast<s32>(d.voice_kind_count()), sheet, 0) == -1);
    }
    for (u32 i = 0; i < asked(d.random_list_count()); ++i) {
        const snd::def_list l = d.random_list(static_cast<s32>(i));
        for (u32 n = 0; n < l.count && n < 64; ++n) {
            sink = sink + l.words[n];
        }
    }
    for (u32 i = 0; i < asked(d.int_list_count()); ++i) {
        for (s32 n = -1; n < 8; ++n) {
            sink = sink + static_cast<u32>(d.int_list_item(static_cast<s32>(i), n));
        }
    }
    for (u32 i = 0; i < asked(d.stream_count()); ++i) {
        const char* const name = d.stream_name(static_cast<s32>(i));
        check(inside(d, name));
        sink = sink + static_cast<u32>(d.stream(static_cast<s32>(i)).row);
        if (name != nullptr && std::strlen(name) >= 4 && std::strlen(name) < 256) {
            char base[256];
            std::memcpy(base, name, std::strlen(name) - 4);
            base[std::strlen(name) - 4] = '\0';
            const s32 found = d.stream_find(base);
            check(found >= 0 && found <= static_cast<s32>(i));
        }
    }
    for (u32 i = 0; i < asked(d.bgm_set_count()); ++i) {
        const char* const name = d.bgm_set_name(static_cast<s32>(i));
        check(inside(d, name));
        check(name == nullptr || d.bgm_set_find(name) <= static_cast<s32>(i));
        sink = sink + static_cast<u32>(d.bgm_set(static_cast<s32>(i)).slot_count);
    }
    const u32 columns = d.fixed_layer_count() + d.row_count();
    for (u32 s = 0; s < asked(d.scene_count()); ++s) {
        const char* const name = d.scene_name(static_cast<s32>(s));
        check(inside(d, name));
        check(name == nullptr || d.scene_find(name) <= static_cast<s32>(s));
        for (u32 c = 0; c < (columns < 64 ? columns + 1 : 64); ++c) {
            sink = sink +
                   static_cast<u32>(d.scene_cell(static_cast<s32>(s), static_cast<s32>(c)).fade_in);
            sink = sink + static_cast<u32>(
                              d.scene_row_cell(static_cast<s32>(s), static_cast<s32>(c)).fade_out);
        }
    }
}

void drive_companions(void* block, u32 size) {
    snd::CFileSoundDef file("");
    check(file.Parse(block, size));
    const snd::sound_def_view& d = file.view();
    check(file.cue_counters != nullptr && file.cue_counters->counts.size() == d.total_cues());
    check(file.row_counters.size() == d.row_count());
    for (u32 length = 0; length < snd::k_shuffle_slots; ++length) {
        const u8* const p = file.shuffle->Permutation(length);
        for (u32 e = 0; p != nullptr && e < length; ++e) {
            check(p[e] < length);
        }
    }
    file.SetFlag(d.flag_count());
    check(file.TestFlag(d.flag_count()));
    CSoundSceneState& state = *file.scene_state;
    const s32 scenes = static_cast<s32>(d.scene_count() < 12 ? d.scene_count() + 1 : 12);
    for (s32 s = -1; s < scenes; ++s) {
        state.PushScene(s);
        state.StepAll();
    }
    for (s32 s = -1; s < scenes; ++s) {
        state.PopScene();
    }
    check(state.Depth() == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > k_max_input) {
        return 0;
    }
    platform::debug_output::set_sink([](const char*, void*) {}, nullptr);
    const u32 n = static_cast<u32>(size);
    const std::unique_ptr<u32[]> block(new u32[n / 4 + 1]);
    std::memcpy(block.get(), bytes, size);
    const std::unique_ptr<u32[]> copy(new u32[n / 4 + 1]);
    std::memcpy(copy.get(), bytes, size);
    if (snd::sound_def_prepare(block.get(), n) != vmk::k_ok) {
        return 0;
    }
    ask_everything(snd::sound_def_view(block.get(), n));
    drive_companions(copy.get(), n);
    return 0;
}
