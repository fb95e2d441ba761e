#include "src/file/scenario_flags.h"

#include <atomic>

namespace {

// Every flag clear; changes are not kept; no stage names.
class all_clear_flags final : public scenario_flags {
public:
    vmk::u32 IsFlag(vmk::u32, vmk::u32, vmk::u32 wanted) override {
        return (wanted & 1u) == 0 ? 1u : 0u;
    }
    void SetFlag(vmk::u32, vmk::u32, vmk::u32) override {}
    const char* GetStageName(vmk::u32) override { return nullptr; }
};

all_clear_flags g_all_clear;
std::atomic<scenario_flags*> g_installed{nullptr};

}  // namespace

scenario_flags& scenario_flags_current() {
    scenario_flags* flags = g_installed.load(std::memory_order_acquire);
    return flags != nullptr ? *flags : g_all_clear;
}

scenario_flags* scenario_flags_install(scenario_flags* flags) {
    return g_installed.exchange(flags, std::memory_order_acq_rel);
}
