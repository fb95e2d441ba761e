// A tiny module library for the module tests. Built twice: with both exports,
// and (MODULE_FIXTURE_NO_START) without module_start.
#include "tests/engine/core/module_fixture/module_fixture.h"

extern "C" {

#if !defined(MODULE_FIXTURE_NO_START)
static std::int32_t g_starts_in_image = 0;

__attribute__((visibility("default"))) std::int32_t module_start(std::uint32_t value,
                                                                 void* context) {
    auto* log = static_cast<module_fixture::log*>(context);
    ++g_starts_in_image;
    if (log != nullptr) {
        ++log->starts;
        log->start_value = value;
        log->starts_in_image = g_starts_in_image;
    }
    return value == module_fixture::k_refuse ? -1 : 0;
}
#endif

__attribute__((visibility("default"))) std::int32_t module_stop(std::uint32_t value,
                                                                void* context) {
    if (auto* log = static_cast<module_fixture::log*>(context)) {
        ++log->stops;
        log->stop_value = value;
    }
    return 0;
}

__attribute__((visibility("default"))) std::int32_t fixture_answer() { return 42; }

}  // extern "C"
