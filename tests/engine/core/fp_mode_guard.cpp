// Engine start-up switches the calling thread to flush-to-zero and
// denormals-are-zero. Tests that start the engine on the test thread would
// leave that mode to every test after them in the same process; this listener
// puts the mode each test started with back when it ends.
#include <gtest/gtest.h>

#include <immintrin.h>

namespace {

class fp_mode_guard final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { saved_ = _mm_getcsr(); }
    void OnTestEnd(const ::testing::TestInfo&) override { _mm_setcsr(saved_); }

    unsigned saved_ = 0;
};

const bool g_installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new fp_mode_guard);
    return true;
}();

}  // namespace
