#include "engine/core/services/input_config.h"

#include <atomic>

namespace {

std::atomic<CInputConfig*> g_input_config{nullptr};

}  // namespace

CInputSettings* g_input_settings = nullptr;

CInputConfig* input_config() { return g_input_config.load(std::memory_order_acquire); }

CInputConfig* set_input_config(CInputConfig* config) {
    return g_input_config.exchange(config, std::memory_order_acq_rel);
}
