#include "src/file/camera_services.h"

#include <atomic>

namespace {

std::atomic<CCameraServices*> g_camera_services{nullptr};

}  // namespace

CCameraServices* camera_services() { return g_camera_services.load(std::memory_order_acquire); }

CCameraServices* camera_set_services(CCameraServices* services) {
    return g_camera_services.exchange(services, std::memory_order_acq_rel);
}
