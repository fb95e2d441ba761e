#include "src/device/vibration.h"

#include <memory>
#include <vector>

#include "engine/pad/vibration.h"
#include "src/action/action_manager.h"
#include "src/action/action_service.h"

namespace {

struct loaded_file {
    std::vector<vmk::u8> bytes;
    vmk::vibration_table table;
};

std::unique_ptr<loaded_file> g_file;
vmk::vibration_player g_player;

const vmk::vibration_table* table() { return g_file != nullptr ? &g_file->table : nullptr; }

}  // namespace

void vibration_load(const vmk::u8* data, vmk::u64 size, const char* name) {
    vibration_unload();
    auto file = std::make_unique<loaded_file>();
    file->bytes.assign(data, data + size);
    if (file->table.parse(file->bytes.data(), file->bytes.size(), name)) {
        g_file = std::move(file);
    }
}

void vibration_unload() {
    g_player.stop_all();
    g_file.reset();
}

void vibration_play(vmk::s32 pattern, vmk::s32 priority, vmk::s32, vmk::s32, vmk::s32 channel) {
    g_player.play(table(), pattern, priority, channel,
                  action::seam().IsLive(k_type_vibration_action));
}

void vibration_stop(vmk::s32 channel) { g_player.stop(channel); }

void vibration_update() {
    const CActionManager* m = CActionManager::Get();
    const vmk::s32 step = m != nullptr && m->m_step > 0 ? m->m_step : 1;
    g_player.step(table(), 0.5f * static_cast<float>(step));
}
