#include "pc/exit_teardown.h"

namespace pc {

bool at_exit_delete_lock(vmk::critical_section& lock, exit_target target) {
    return target.add(
        [](void* p) noexcept {
            vmk::critical_section_delete(*static_cast<vmk::critical_section*>(p));
        },
        &lock);
}

}  // namespace pc
