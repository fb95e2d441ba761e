#include "platform/clock/clock.h"

#include <atomic>
#include <ctime>

namespace platform::clock {
namespace {

std::uint64_t os_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

std::uint64_t os_frequency() { return 1'000'000'000u; }

constexpr backend k_system{os_now, os_frequency};
std::atomic<const backend*> g_backend{&k_system};

}  // namespace

const backend* set_backend(const backend* b) {
    return g_backend.exchange(b != nullptr ? b : &k_system);
}

std::uint64_t now() { return g_backend.load(std::memory_order_acquire)->now(); }

std::uint64_t frequency() { return g_backend.load(std::memory_order_acquire)->frequency(); }

std::uint64_t process_cpu_ns() {
    timespec ts{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace platform::clock
