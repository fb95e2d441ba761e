#include "src/stage/stage_parts.h"

#include "src/core/startup_globals.h"
#include "src/sound/sound_service.h"

namespace stage {

constinit stage_part_list g_stage_part_list;
constinit vmk::u32 g_stage_part_se_handle = 0;
constinit vmk::vec4 g_stage_part_shared[3] = {};

namespace {
const bool g_list_teardown_registered = core::register_exit_routine(
    [](void* list) { static_cast<stage_part_list*>(list)->teardown(); }, &g_stage_part_list);
}  // namespace

void stop_shared_sound() {
    if (g_stage_part_se_handle != 0) {
        snd::seam().se_stop(g_stage_part_se_handle);
        g_stage_part_se_handle = 0;
    }
}

vmk::vec4 keep_in_area(const vmk::vec4& position, bool area_b) {
    const vmk::vec4& ref = area_b ? kStagePartAreaBRef : kStagePartAreaARef;
    const vmk::vec4& size = area_b ? kStagePartAreaBSize : kStagePartAreaASize;
    vmk::vec4 p = position;
    const float x_low = ref.x - size.x * 0.5f;
    const float x_high = ref.x + size.x * 0.5f;
    p.x = p.x < x_low ? x_low : (p.x > x_high ? x_high : p.x);
    const float y_high = ref.y + size.y;
    p.y = p.y < ref.y ? ref.y : (p.y > y_high ? y_high : p.y);
    return p;
}

}  // namespace stage

vmk::u32 CStageParts::KindFromName(const vmk::HashedName& name) {
    for (vmk::u32 kind = 0; kind < stage::k_stage_part_kinds; ++kind) {
        if (kStagePartKindNames[kind] == name) {
            return kind;
        }
    }
    return stage::k_no_stage_part_kind;
}

bool CStageParts::Append(CStagePart* part) {
    stage::stage_part_list& list = stage::g_stage_part_list;
    if (part == nullptr || list.count >= stage::k_stage_part_list_capacity) {
        return false;
    }
    list.data[list.count++] = part;
    return true;
}

bool CStageParts::Remove(CStagePart* part) {
    stage::stage_part_list& list = stage::g_stage_part_list;
    for (vmk::u64 i = 0; i < list.count; ++i) {
        if (list.data[i] == part) {
            for (vmk::u64 j = i + 1; j < list.count; ++j) {
                list.data[j - 1] = list.data[j];
            }
            --list.count;
            list.data[list.count] = nullptr;
            return true;
        }
    }
    return false;
}

vmk::u64 CStageParts::Count() { return stage::g_stage_part_list.count; }

CStagePart* CStageParts::At(vmk::u64 index) {
    return index < stage::g_stage_part_list.count ? stage::g_stage_part_list.data[index] : nullptr;
}
