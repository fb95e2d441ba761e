// An engine on the manual backend with the pools the game sets up (36 cue
// voices of 2 channels up to 56 kHz; streams 2 x 2ch, 4 x 6ch, 2 x 2ch), and
// helpers that render blocks and read them back.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound_engine/sound_engine.h"
#include "tools/fixtures/sound/sound_writer.h"

namespace sound_test {

namespace se = platform::sound_engine;

inline void collect_errors(const char* message, void* user) {
    static_cast<std::vector<std::string>*>(user)->emplace_back(message);
}

class engine_fixture : public ::testing::Test {
public:
    void SetUp() override {
        se::engine_config c;
        c.backend = se::backend_kind::manual;
        ASSERT_TRUE(engine.initialize(c, &collect_errors, &errors));
        cue_pool = engine.create_voice_pool({se::voice_kind::cue, 36, 2, 56000});
        stream_pools[0] = engine.create_voice_pool({se::voice_kind::stream, 2, 2, 48000});
        stream_pools[1] = engine.create_voice_pool({se::voice_kind::stream, 4, 6, 48000});
        stream_pools[2] = engine.create_voice_pool({se::voice_kind::stream, 2, 2, 48000});
        folder = std::filesystem::temp_directory_path() /
                 ("sound_engine_test_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        players.clear();
        engine.finalize();
        std::filesystem::remove_all(folder);
    }

    // Renders `frames` frames; 6 channels interleaved.
    std::vector<float> render(std::uint32_t frames) {
        std::vector<float> out(std::size_t{frames} * 6);
        engine.render(out.data(), frames);
        return out;
    }

    const se::cue_sheet* load_sheet(const std::vector<fixtures::cue_plan>& cues) {
        const auto files = fixtures::make_cue_sheet(cues);
        sheets.push_back(se::cue_sheet::load(files.sheet.data(), files.sheet.size(), "test.acb"));
        return sheets.back().get();
    }

    se::player& make_player(int stream_pool = -1) {
        players.push_back(std::make_unique<se::player>(engine, se::player_config{stream_pool}));
        return *players.back();
    }

    std::string write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    // Renders blocks until the player leaves `from` (at most `limit` frames).
    void render_while(se::player& p, se::playback_status from, std::uint32_t limit = 480000) {
        for (std::uint32_t done = 0; p.status() == from && done < limit; done += 1024) {
            render(1024);
        }
    }

    se::engine engine;
    std::vector<std::string> errors;
    int cue_pool = -1;
    int stream_pools[3] = {-1, -1, -1};
    std::vector<std::unique_ptr<se::cue_sheet>> sheets;
    std::vector<std::unique_ptr<se::player>> players;
    std::filesystem::path folder;
};

// One channel of a rendered block.
inline std::vector<float> channel(const std::vector<float>& block, int c) {
    std::vector<float> out;
    for (std::size_t i = c; i < block.size(); i += 6) {
        out.push_back(block[i]);
    }
    return out;
}

inline float rms(const std::vector<float>& x) {
    double sum = 0;
    for (const float v : x) {
        sum += double(v) * v;
    }
    return x.empty() ? 0.0f : float(std::sqrt(sum / double(x.size())));
}

}  // namespace sound_test
