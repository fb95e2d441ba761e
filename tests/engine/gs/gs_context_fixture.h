// A fresh graphics-system context made current for one test, the previous
// current context and device calls restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine/gs/gs_system.h"

namespace gs_test {

class context_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        system = std::make_unique<vmk::cgs_system>();
        previous_ = vmk::g_cgs_system.exchange(system.get());
        previous_calls_ = vmk::gs_install_device_calls({});
    }
    void TearDown() override {
        vmk::gs_install_device_calls(previous_calls_);
        vmk::g_cgs_system.store(previous_);
    }

    std::unique_ptr<vmk::cgs_system> system;

private:
    vmk::cgs_system* previous_ = nullptr;
    vmk::gs_device_calls previous_calls_;
};

}  // namespace gs_test
