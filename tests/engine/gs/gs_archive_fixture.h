// Shader archives over the started file layer: archive files written by the
// PARC writer into a temporary data root, effects by the effect writer.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/lock.h"
#include "engine/core/system.h"
#include "engine/file/file_object.h"
#include "engine/file/fs_helpers.h"
#include "engine/gs/gs_shader_archive.h"
#include "tests/engine/gs/gs_program_fixture.h"
#include "tools/fixtures/parc_writer.h"

namespace gs_test {

class archive_fixture : public program_fixture {
protected:
    void SetUp() override {
        program_fixture::SetUp();
        ASSERT_GE(vmk::system_init(nullptr), 0);
        ASSERT_EQ(vmk::file_initialize(32, nullptr), vmk::k_ok);
        char pattern[] = "/tmp/vmk_fx_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ASSERT_TRUE(vmk::fs_set_data_root(root_.c_str()));
    }
    void TearDown() override {
        vmk::file_terminate();
        vmk::system_shutdown();
        vmk::fs_set_data_root(nullptr);
        std::filesystem::remove_all(root_);
        program_fixture::TearDown();
    }

    // Writes an archive of the members; its path.
    std::string put(const char* name, const std::vector<fixtures::parc_member>& members) const {
        return put_bytes(name, fixtures::parc_write(members));
    }
    std::string put_bytes(const char* name, const bytes& data) const {
        const std::string path = root_ + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<long>(data.size()));
        return path;
    }
    static fixtures::parc_member effect(const char* path, const char* name, u8 key,
                                        fixtures::parc_packing packing = {}) {
        return {path, fixtures::write_effect(simple(name, key)), packing};
    }
    // Three effects, the second one cut short.
    std::string with_one_corrupt() const {
        fixtures::parc_member bad = effect("b.fxo", "fx_b", 2);
        bad.data.resize(60);
        return put("mixed.par", {effect("a.fxo", "fx_a", 1), bad, effect("c.fxo", "fx_c", 3)});
    }
    static void wait_done(const vmk::cgs_shader_archive* a) {
        for (int i = 0; i < 10000 && !vmk::gs_shader_archive_is_done(a); ++i) {
            vmk::sleep(1);
        }
        ASSERT_TRUE(vmk::gs_shader_archive_is_done(a));
    }

    std::string root_;
};

}  // namespace gs_test
