// libFuzzer target for 2D scene files.
//
// The input is a scene file in either byte order. It is checked; when
// accepted it is converted and bound to a scene slot, and every table, class,
// cast, track, key index and segment the converted image reaches is followed
// through its self-relative offsets and must lie inside the image. A refused
// input must leave its bytes untouched and its slot unbound.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/data_file_fuzz.h"
#include "fuzz/fuzz_check.h"
#include "src/ui/sb_format.h"
#include "src/ui/sb_slots.h"

using fuzz::check;
using vmk::u32;

namespace {

struct inside {
    const std::uint8_t* begin;
    std::size_t size;
    bool operator()(const void* p, std::size_t bytes) const {
        const auto* b = static_cast<const std::uint8_t*>(p);
        return b >= begin && bytes <= size && static_cast<std::size_t>(b - begin) <= size - bytes;
    }
};

void walk(const SbbHeader& h, const inside& in) {
    const SbbGroup* groups = sbb_groups(h);
    check(h.group_count <= k_sbb_max_groups);
    for (u32 g = 0; g < h.group_count; ++g) {
        check(in(groups + g, sizeof(SbbGroup)));
        for (u32 k = 0; k < groups[g].class_count; ++k) {
            const SbbClass* klass = sbb_class(groups[g], k);
            check(in(klass, sizeof(SbbClass)));
            std::vector<const SbbCast*> stack{sbb_root(*klass)};
            while (!stack.empty()) {
                const SbbCast* c = stack.back();
                stack.pop_back();
                check(in(c, sizeof(SbbCast)));
                for (u32 a = 0; a < klass->anim_count; ++a) {
                    const SbbTrackBlock* block = sbb_tracks(*c, a);
                    check(in(block, sizeof(SbbTrackBlock)));
                    for (const SbbTrack& t : block->tracks) {
                        if ((t.flags & k_sbb_track_constant) != 0) {
                            continue;
                        }
                        const SbbKey* keys = sbb_keys(t);
                        check(in(keys, 4u * t.key_count));
                        for (u32 i = 0; i < t.key_count; ++i) {
                            const SbbSegment* s = sbb_segment(keys, i);
                            check(in(s, 4 + 4 * sbb_segment_words(s->kind)));
                        }
                    }
                }
                if (const SbbExtraBlock* extra = sbb_extra(*c)) {
                    check(in(extra, 1));
                }
                if (const SbbCast* s = sbb_sibling(*c)) {
                    stack.push_back(s);
                }
                if (const SbbCast* ch = sbb_child(*c)) {
                    stack.push_back(ch);
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = [] {
        fuzz::data_file_fuzz_init();
        sb_init();
        return true;
    }();
    (void)started;
    if (size > (1u << 24)) {
        return 0;
    }
    const auto copy = fuzz::exact_copy(data, size);
    const bool valid = sbb_validate(copy.get(), static_cast<u32>(size));
    check(std::memcmp(copy.get(), data, size) == 0);
    if (valid) {
        // The converted image in a 4-byte aligned block of its exact size.
        std::vector<std::uint32_t> words((size + 3) / 4);
        std::memcpy(words.data(), data, size);
        check(sbb_load_image(words.data(), static_cast<u32>(size), "fuzz.sbb") == 0);
        const auto& h = *reinterpret_cast<const SbbHeader*>(words.data());
        walk(h, inside{reinterpret_cast<const std::uint8_t*>(words.data()), size});
    }
    // The hand-over binds (or refuses) the same bytes into a slot.
    CSbSlot& slot = *sb_slot(0);
    slot.flags = k_sb_slot_loading;
    const vmk::s32 r = sb_bind_image(0, "fuzz.sbb", nullptr, data, static_cast<u32>(size));
    check((r == 0) == valid);
    check(valid ? (slot.flags & k_sb_slot_bound) != 0 : (slot.flags & k_sb_slot_failed) != 0);
    if (valid) {
        float rect[4];
        for (u32 key : {0u, 1u, 0x10000u, 0xFFFFFFFFu}) {
            const vmk::s32 t = slot.GetCell(rect, key);
            check(t == -1 || t == 0);
        }
    }
    sb_unload_slot(0);
    return 0;
}
