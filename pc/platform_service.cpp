#include "pc/platform_service.h"

#include <atomic>

#include "engine/pad/pad_service.h"
#include "pc/app_main.h"

namespace pc {
namespace {

constinit CSystemService g_system_service;
std::atomic<CSystemService*> g_current{nullptr};

}  // namespace

void CSystemService::Start(vmk::u64, vmk::u64, vmk::u64, vmk::u64) {
    if (IsDecideFirstButton()) {
        vmk::pad_set_decide_cancel(k_decide_first_decide_button, k_decide_first_cancel_button);
    } else {
        vmk::pad_set_decide_cancel(k_decide_first_cancel_button, k_decide_first_decide_button);
    }
}

CSystemService& system_service() { return g_system_service; }

void platform_service_start(CSystemService* service, vmk::u64 a, vmk::u64 b, vmk::u64 c,
                            vmk::u64 d) {
    g_current.store(service, std::memory_order_release);
    if (service != nullptr) {
        service->Start(a, b, c, d);
    }
}

void platform_service_stop() {
    if (CSystemService* service = g_current.load(std::memory_order_acquire)) {
        service->Stop();
        g_current.store(nullptr, std::memory_order_release);
    }
}

CSystemService* platform_service_current() { return g_current.load(std::memory_order_acquire); }

// With no service current the queries answer as the program's own service.
bool platform_is_decide_first_button() {
    const CSystemService* s = platform_service_current();
    return (s != nullptr ? s : &g_system_service)->IsDecideFirstButton();
}

bool platform_restriction_a() {
    const CSystemService* s = platform_service_current();
    return (s != nullptr ? s : &g_system_service)->IsRestrictedA();
}

bool platform_restriction_b() {
    const CSystemService* s = platform_service_current();
    return (s != nullptr ? s : &g_system_service)->IsRestrictedB();
}

platform::window::handle GetMainWindow() { return shell().main_window; }

void platform_services::platform_service_start() {
    pc::platform_service_start(&g_system_service, 0, 0, 0, 0);
}

void platform_services::platform_service_stop() { pc::platform_service_stop(); }

}  // namespace pc
