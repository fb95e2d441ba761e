// The process-wide rules the program applies to a few system services:
//
// - COM start-up is counted for the whole process: only the first
//   initialisation reaches the system, later ones succeed at once; only the
//   uninitialisation that brings the count back to 0 reaches the system; an
//   unbalanced uninitialisation is ignored.
// - The open and save file dialogs leave the process's current folder alone:
//   the caller's request gains OFN_NOCHANGEDIR (and keeps it) before the dialog
//   runs; a null request is refused without calling the system.
// - Message boxes pass through unchanged.
//
// Nothing here touches the process's import table: these are the rules as
// plain functions, for the code that calls such services.
#pragma once

#include <atomic>
#include <utility>

#include "engine/core/types.h"

namespace core {

inline constexpr vmk::s32 k_s_ok = 0;
inline constexpr vmk::u32 k_ofn_nochangedir = 0x8;

// Initialisations not yet balanced by an uninitialisation, over all threads.
class com_init_counter {
public:
    constexpr com_init_counter() = default;
    com_init_counter(const com_init_counter&) = delete;
    com_init_counter& operator=(const com_init_counter&) = delete;

    // The first initialisation calls `system_init` and returns its result (the
    // count rises to 1 whatever it is); every later one returns S_OK.
    template <class SystemInit>
    vmk::s32 initialize(SystemInit&& system_init) {
        if (count_.fetch_add(1, std::memory_order_acq_rel) == 0) {
            return std::forward<SystemInit>(system_init)();
        }
        return k_s_ok;
    }

    // With the count at 0 does nothing; otherwise counts down and calls
    // `system_uninit` when the count has become 0. True when it called it.
    template <class SystemUninit>
    bool uninitialize(SystemUninit&& system_uninit) {
        vmk::u32 seen = count_.load(std::memory_order_acquire);
        do {
            if (seen == 0) {
                return false;
            }
        } while (!count_.compare_exchange_weak(seen, seen - 1, std::memory_order_acq_rel,
                                               std::memory_order_acquire));
        if (seen == 1) {
            std::forward<SystemUninit>(system_uninit)();
            return true;
        }
        return false;
    }

    vmk::u32 count() const { return count_.load(std::memory_order_acquire); }

private:
    std::atomic<vmk::u32> count_{0};
};

// The process's count.
extern constinit com_init_counter g_com_init_count;

// The file-dialog rule: 0 (FALSE) for a null request, without a system call;
// otherwise sets OFN_NOCHANGEDIR in the request's `Flags` and returns what
// `system_dialog(request)` returns.
template <class Request, class SystemDialog>
vmk::s32 redirect_file_dialog(Request* request, SystemDialog&& system_dialog) {
    if (request == nullptr) {
        return 0;
    }
    request->Flags |= k_ofn_nochangedir;
    return std::forward<SystemDialog>(system_dialog)(request);
}

}  // namespace core
