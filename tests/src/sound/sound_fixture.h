// A sound system on the manual backend, set up as the game does (voice and
// player pools), with a temporary folder for files and helpers for the
// project settings and cue sheets the tests load.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "src/sound/sound_driver.h"
#include "src/sound/sound_system.h"
#include "tools/fixtures/sound/sound_writer.h"

namespace sound_test {

namespace se = platform::sound_engine;

// Project settings with the bus setting the game attaches and AISAC names
// for controls 1 ("distance") and 7 ("filter").
inline fixtures::bytes game_project(bool with_bus_setting = true) {
    fixtures::sound_project p;
    p.aisac_names = {{"distance", 11}, {"filter", 17}};
    if (with_bus_setting) {
        p.bus_settings.push_back({snd::k_dsp_bus_setting, {}});
    }
    return fixtures::make_sound_project(p);
}

class SoundSystemTest : public ::testing::Test {
public:
    void SetUp() override {
        system = std::make_unique<snd::sound_system>(se::backend_kind::manual);
        ASSERT_TRUE(system->init());
        system->setup();
        folder = std::filesystem::temp_directory_path() /
                 ("game_sound_test_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        system->teardown();
        system->shutdown();
        system.reset();
        std::filesystem::remove_all(folder);
    }

    std::string write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::filesystem::path path = folder / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.string();
    }

    // Server steps until `done` holds (at most about ten seconds of sound).
    template <class F>
    bool run_until(F done) {
        for (int i = 0; i < 600; ++i) {
            if (done()) {
                return true;
            }
            system->execute_server();
        }
        return done();
    }

    // Registers the project settings through a holder (kept in `settings`).
    void register_settings(const fixtures::bytes& project) {
        settings = std::make_unique<snd::audio_port_manager_impl_adx2>(
            snd::make_acf_memory_source(project.data(), project.size()));
        settings->update();
    }

    std::unique_ptr<snd::sound_system> system;
    std::unique_ptr<snd::audio_port_manager_impl_adx2> settings;
    std::filesystem::path folder;
};

}  // namespace sound_test
