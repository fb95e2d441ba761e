#include "platform/movie/movie.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tools/fixtures/movie/movie_writer.h"

namespace {

namespace mv = platform::movie;
namespace se = platform::sound_engine;

// A movie's bytes as the engine's file.
class bytes_file final : public se::file_source {
public:
    explicit bytes_file(std::vector<std::uint8_t> b) : bytes_(std::move(b)) {}
    se::s64 size() override { return se::s64(bytes_.size()); }
    se::s64 read_at(void* buffer, se::u64 count, se::u64 offset) override {
        if (offset >= bytes_.size()) {
            return 0;
        }
        const std::size_t n = std::min<std::size_t>(count, bytes_.size() - offset);
        std::memcpy(buffer, bytes_.data() + offset, n);
        return se::s64(n);
    }

private:
    std::vector<std::uint8_t> bytes_;
};

std::vector<std::uint8_t> movie(const fixtures::movie_plan& plan) {
    std::string error;
    auto b = fixtures::make_movie(plan, &error);
    EXPECT_FALSE(b.empty()) << error;
    return b;
}

void open(mv::player& p, std::vector<std::uint8_t> bytes, int start = 0) {
    p.open(std::make_unique<bytes_file>(std::move(bytes)), "test.mkv", start);
}

// Services the player until `done` holds (5 s at most).
template <class F>
bool wait_for(mv::player& p, F done) {
    for (int i = 0; i < 5000; ++i) {
        p.service();
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Three planes in exact-size blocks (asan sees any write past them).
struct planes {
    std::vector<std::uint8_t> bytes[3];
    mv::dest_plane dst[3];
    planes(std::uint32_t w, std::uint32_t h, std::uint32_t cw, std::uint32_t ch) {
        const std::uint32_t ws[3] = {w, cw, cw};
        const std::uint32_t hs[3] = {h, ch, ch};
        for (int i = 0; i < 3; ++i) {
            bytes[i].assign(std::size_t(ws[i]) * hs[i], 0xEE);
            dst[i] = {bytes[i].data(), ws[i], ws[i], hs[i], bytes[i].size()};
        }
    }
    // The byte at column x, row y of plane i.
    std::uint8_t at(int i, std::uint32_t x, std::uint32_t y) const {
        return bytes[i][std::size_t(y) * dst[i].pitch + x];
    }
};

// The next due frame, the manual clock moved one step first.
int next_frame(mv::player& p, planes& out) {
    p.service();
    int got = -1;
    for (int i = 0; i < 5000 && got < 0 && p.get_status() == mv::status::playing; ++i) {
        got = p.copy_due_frame(out.dst);
        if (got < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return got;
}

TEST(Movie, OddFramesPlayInOrderWithTheirPlanes) {
    struct row {
        const char* name;
        fixtures::movie_codec codec;
        fixtures::movie_pixels pixels;
        bool exact;
    };
    const row rows[] = {
        {"ffv1 4:2:0", fixtures::movie_codec::ffv1, fixtures::movie_pixels::yuv420p, true},
        {"ffv1 4:2:2 converted", fixtures::movie_codec::ffv1, fixtures::movie_pixels::yuv422p,
         true},
        {"mpeg4", fixtures::movie_codec::mpeg4, fixtures::movie_pixels::yuv420p, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fixtures::movie_plan plan;
        plan.codec = r.codec;
        plan.pixels = r.pixels;
        mv::player p;
        p.set_manual_timer(1.0 / 30.0);
        open(p, movie(plan));
        EXPECT_TRUE(p.get_status() == mv::status::header || p.get_status() >= mv::status::header);
        ASSERT_TRUE(wait_for(p, [&] { return p.get_status() == mv::status::ready; }));
        mv::movie_info info;
        ASSERT_TRUE(p.info(&info));
        EXPECT_EQ(info.width, 34);
        EXPECT_EQ(info.height, 18);
        EXPECT_EQ(info.frames, plan.frames);
        bool due = true;
        EXPECT_EQ(p.current_frame(&due), -1) << "nothing before the start";
        planes out(34, 18, 17, 9);
        EXPECT_EQ(p.copy_due_frame(out.dst), -1);
        EXPECT_EQ(out.at(0, 0, 0), 0xEE);
        p.start();
        ASSERT_EQ(p.get_status(), mv::status::playing);
        for (int n = 0; n < plan.frames; ++n) {
            ASSERT_EQ(next_frame(p, out), n);
            const int slack = r.exact ? 0 : 3;
            EXPECT_NEAR(out.at(0, 33, 17), fixtures::movie_luma(n), slack);
            EXPECT_NEAR(out.at(1, 16, 8), fixtures::movie_u(n), slack);
            EXPECT_NEAR(out.at(2, 0, 8), fixtures::movie_v(n), slack);
        }
        EXPECT_TRUE(wait_for(p, [&] {
            bool d = false;
            p.current_frame(&d);
            return p.get_status() == mv::status::play_end;
        }));
        EXPECT_TRUE(p.stop_and_wait(2000));
        EXPECT_EQ(p.get_status(), mv::status::stopped);
    }
}

TEST(Movie, LoopStartsAgainAtFrameZeroAndStartFrameSkipsAhead) {
    fixtures::movie_plan plan;
    plan.frames = 4;
    const auto bytes = movie(plan);
    mv::player p;
    p.set_manual_timer(1.0 / 30.0);
    p.set_loop(true);
    open(p, bytes);
    p.start();  // plays as soon as it is ready
    ASSERT_TRUE(wait_for(p, [&] { return p.get_status() == mv::status::playing; }));
    planes out(34, 18, 17, 9);
    std::vector<int> seen;
    for (int i = 0; i < 9; ++i) {
        seen.push_back(next_frame(p, out));
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3, 0}));
    EXPECT_EQ(out.at(0, 0, 0), fixtures::movie_luma(0));

    mv::player from;
    from.set_manual_timer(1.0 / 30.0);
    open(from, bytes, 2);
    from.start();
    ASSERT_TRUE(wait_for(from, [&] { return from.get_status() == mv::status::playing; }));
    EXPECT_EQ(next_frame(from, out), 2);
    EXPECT_EQ(out.at(0, 5, 5), fixtures::movie_luma(2));
}

TEST(Movie, PauseHoldsTheClockAndStopEndsAtStatusZero) {
    fixtures::movie_plan plan;
    mv::player p;
    open(p, movie(plan));
    p.start();
    ASSERT_TRUE(wait_for(p, [&] { return p.get_status() == mv::status::playing; }));
    p.pause(true);
    const double held = p.clock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(p.clock(), held);
    p.pause(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(p.clock(), held);
    p.stop();
    EXPECT_TRUE(wait_for(p, [&] { return p.get_status() == mv::status::stopped; }));
    // A player destroyed while it decodes stops its thread.
    mv::player busy;
    open(busy, movie(plan));
}

TEST(Movie, PlanesAreClippedToTheDestination) {
    // A 5×3 source with distinct bytes.
    std::vector<std::uint8_t> y(5 * 3), u(3 * 2), v(3 * 2);
    for (std::size_t i = 0; i < y.size(); ++i) {
        y[i] = std::uint8_t(i + 1);
    }
    std::fill(u.begin(), u.end(), 0x40);
    std::fill(v.begin(), v.end(), 0xC0);
    const mv::src_plane src[3] = {{y.data(), 5, 5, 3}, {u.data(), 3, 3, 2}, {v.data(), 3, 3, 2}};
    struct row {
        const char* name;
        std::uint32_t w, h, pitch;
        std::uint64_t size;
        std::uint32_t rows_written, cols_written;
    };
    const row rows[] = {
        {"same size", 5, 3, 5, 15, 3, 5},
        {"smaller texture", 2, 2, 4, 8, 2, 2},
        {"larger texture", 8, 6, 8, 48, 3, 5},
        {"staging shorter than its rows", 5, 3, 8, 13, 2, 5},
        {"no room for one row", 5, 3, 8, 4, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::uint8_t> dy(r.size, 0xEE), du(64, 0xEE), dv(64, 0xEE);
        const mv::dest_plane dst[3] = {{dy.data(), r.pitch, r.w, r.h, r.size},
                                       {du.data(), 8, 8, 8, 64},
                                       {dv.data(), 8, 8, 8, 64}};
        mv::copy_planes(src, dst);
        for (std::uint32_t row_i = 0; row_i < r.h; ++row_i) {
            for (std::uint32_t col = 0; col < r.pitch; ++col) {
                const std::size_t at = std::size_t(row_i) * r.pitch + col;
                if (at >= r.size) {
                    continue;
                }
                const bool written = row_i < r.rows_written && col < r.cols_written;
                // Past the width is the pitch's padding, left alone; the
                // rest of the texture is black.
                const std::uint8_t expect = col >= r.w ? 0xEE : written ? y[row_i * 5 + col] : 16;
                EXPECT_EQ(dy[at], expect) << row_i << "," << col;
            }
        }
        EXPECT_EQ(du[8 + 2], 0x40);
        EXPECT_EQ(du[8 + 3], 128);
        EXPECT_EQ(dv[2 * 8], 128);
    }
}

TEST(Movie, ChromaIsAveragedDownTo420) {
    // A 3×3 frame: 4:2:2 chroma is 2×3, 4:4:4 chroma 3×3; 4:2:0 is 2×2.
    const std::vector<std::uint8_t> y(9, 7);
    const std::vector<std::uint8_t> c422 = {10, 20, 30, 41, 50, 60};
    const std::vector<std::uint8_t> c444 = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    struct row {
        const char* name;
        mv::layout from;
        const std::vector<std::uint8_t>* chroma;
        int pitch;
        std::uint8_t expected[4];
    };
    const row rows[] = {
        {"4:2:2", mv::layout::yuv422p, &c422, 2, {20, 31, 50, 60}},
        {"4:4:4", mv::layout::yuv444p, &c444, 3, {30, 45, 75, 90}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const mv::src_plane src[3] = {{y.data(), 3, 3, 3},
                                      {r.chroma->data(), r.pitch, r.pitch, 3},
                                      {r.chroma->data(), r.pitch, r.pitch, 3}};
        planes out(3, 3, 2, 2);
        mv::converter c;
        ASSERT_TRUE(c.convert(r.from, 3, 3, src, out.dst));
        EXPECT_EQ(out.at(0, 2, 2), 7);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(out.at(1, i % 2, i / 2), r.expected[i]) << i;
            EXPECT_EQ(out.at(2, i % 2, i / 2), r.expected[i]) << i;
        }
        planes small(3, 3, 1, 1);
        EXPECT_FALSE(c.convert(r.from, 3, 3, src, small.dst)) << "chroma planes too small";
    }
}

TEST(Movie, BadBytesEndInError) {
    fixtures::movie_plan plan;
    const auto good = movie(plan);
    auto wrong_magic = good;
    wrong_magic[0] ^= 0xFF;
    wrong_magic[1] ^= 0xFF;
    struct row {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const row rows[] = {
        {"empty", {}},
        {"noise", std::vector<std::uint8_t>(4096, 0x5A)},
        {"wrong magic", wrong_magic},
        {"cut in the header", std::vector<std::uint8_t>(good.begin(), good.begin() + 40)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        mv::player p;
        open(p, r.bytes);
        p.start();
        ASSERT_TRUE(wait_for(p, [&] { return p.get_status() == mv::status::error; }));
        mv::movie_info info;
        EXPECT_FALSE(p.info(&info));
        EXPECT_TRUE(p.stop_and_wait(1000));
    }
    mv::player none;
    none.open(nullptr, "missing.mkv", 0);
    EXPECT_EQ(none.get_status(), mv::status::error);

    // Cut in the pictures: whatever was read plays, then the movie ends.
    mv::player cut;
    cut.set_manual_timer(1.0 / 30.0);
    open(cut, std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() * 2 / 3));
    cut.start();
    planes out(34, 18, 17, 9);
    EXPECT_TRUE(wait_for(cut, [&] {
        cut.copy_due_frame(out.dst);
        return cut.get_status() == mv::status::play_end || cut.get_status() == mv::status::error;
    }));
}

TEST(Movie, SoundPlaysOnAStreamVoiceAndDrivesTheClock) {
    se::engine e;
    se::engine_config c;
    c.backend = se::backend_kind::manual;
    ASSERT_TRUE(e.initialize(c));
    const int pool = e.create_voice_pool({se::voice_kind::stream, 1, 2, 48000});
    se::player out(e, {pool, 260});
    fixtures::movie_plan plan;
    plan.sound = true;
    plan.frames = 8;
    mv::player p;
    p.set_audio(&out);
    open(p, movie(plan));
    ASSERT_TRUE(wait_for(p, [&] { return p.get_status() == mv::status::ready; }));
    mv::movie_info info;
    ASSERT_TRUE(p.info(&info));
    EXPECT_TRUE(info.has_audio);
    p.start();
    EXPECT_EQ(p.clock(), 0.0);
    planes frame(34, 18, 17, 9);
    std::vector<int> seen;
    for (int step = 0; step < 40 && p.get_status() == mv::status::playing; ++step) {
        e.execute_server();  // 800 samples: 1/60 s
        const int n = p.copy_due_frame(frame.dst);
        if (n >= 0) {
            seen.push_back(n);
        }
        p.service();
    }
    EXPECT_GT(p.clock(), 0.1);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GT(seen[i], seen[i - 1]);
    }
    EXPECT_NE(out.status(), se::playback_status::error);
    EXPECT_TRUE(p.stop_and_wait(2000));
    e.execute_server();
    EXPECT_NE(out.status(), se::playback_status::playing);
    e.finalize();
}

}  // namespace
