#include "src/sound/talk_speech.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/file/fs_helpers.h"
#include "src/sound/cpk_mount.h"
#include "tests/src/sound/stream_test_support.h"

namespace {

using vmk::HashedName;
using vmk::s32;

class face final : public snd::talk_face {
public:
    void set_facial_motion(s32 clip, float time, float a, s32 b, s32 c) override {
        motions.push_back({clip, time, a, b, c});
    }
    float face_clip_time() override { return time; }
    void set_face_clip_time(float t) override { time = t; }

    struct motion {
        s32 clip;
        float time;
        float a;
        s32 b;
        s32 c;
    };
    std::vector<motion> motions;
    float time = 0.0f;
};

class clips final : public snd::talk_clip_source {
public:
    bool archive_loaded() override { return true; }
    s32 find_clip(const char* key) override { return std::string(key) == "DS_l1" ? 5 : 0; }
};

class TalkSpeech : public strmtest::StreamManagerTest {
protected:
    TalkSpeech() : StreamManagerTest(fixtures::sound_def::content{}) {}
    void SetUp() override {
        StreamManagerTest::SetUp();
        char saved[vmk::k_fs_path_max];
        had_root_ = vmk::fs_get_data_root(saved, sizeof(saved));
        saved_root_ = saved;
        folder_ = std::filesystem::temp_directory_path() /
                  ("talk_speech_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_ / "data/strmen/speech");
        for (const char* line : {"l1.hca", "l2.hca"}) {
            std::ofstream(folder_ / "data/strmen/speech" / line) << "x";
        }
        ASSERT_TRUE(vmk::fs_set_data_root(folder_.string().c_str()));
        snd::speech_manager()->mount()->update();
        ASSERT_TRUE(snd::speech_manager()->mount()->ready());
        previous_clips_ = snd::install_talk_clips(&clips_);
    }
    void TearDown() override {
        snd::install_talk_clips(previous_clips_);
        StreamManagerTest::TearDown();
        vmk::fs_set_data_root(had_root_ ? saved_root_.c_str() : nullptr);
        std::filesystem::remove_all(folder_);
    }

    vmk::s64 now = 1000;
    snd::CTalkSpeechPlayer talk{"conversation", [this] { return now; }};

private:
    clips clips_;
    snd::talk_clip_source* previous_clips_ = nullptr;
    std::filesystem::path folder_;
    std::string saved_root_;
    bool had_root_ = false;
};

TEST_F(TalkSpeech, TwoSlotsAlternateBetweenPreparedAndSpoken) {
    const HashedName l1("l1"), l2("l2");
    talk.Enqueue(l1, 1, 10);
    talk.Enqueue(l2, 1, 11);
    // One line is prepared at a time, in slot 0 first.
    EXPECT_EQ(talk.slots[0].phase, 0);
    EXPECT_EQ(talk.slots[0].clip, 5);
    EXPECT_EQ(talk.slots[1].phase, 5);
    EXPECT_EQ(port->get_name(talk.slots[0].handle), "speech:l1.hca");
    EXPECT_EQ(source->find("speech/l1.hca")->file, "speech/l1.hca");
    EXPECT_FALSE(talk.IsLineReady(l1));  // still preparing
    source->find("speech/l1.hca")->status = snd::k_stream_status_playing;
    EXPECT_TRUE(talk.IsLineReady(l1));
    EXPECT_FALSE(talk.IsLineReady(l2));

    auto speaker = std::make_shared<face>();
    talk.StartLine(speaker, l1, 8.0f, 30.0f);
    EXPECT_EQ(talk.playing, 0);
    EXPECT_EQ(talk.next, 1);
    ASSERT_EQ(speaker->motions.size(), 1u);
    EXPECT_EQ(speaker->motions[0].clip, 5);
    EXPECT_EQ(speaker->motions[0].b, 8);
    talk.Step();  // the delay has not run: slot 1 takes the next line
    EXPECT_EQ(talk.slots[0].phase, 1);
    EXPECT_EQ(talk.slots[1].phase, 0);
    EXPECT_EQ(port->get_name(talk.slots[1].handle), "speech:l2.hca");
    now += 200;  // 12 frames, past the delay of 8
    talk.Step();
    EXPECT_EQ(talk.slots[0].phase, 2);
    EXPECT_TRUE(talk.IsSpeaking());
    EXPECT_TRUE(talk.IsSpeaker(speaker.get()));
    EXPECT_FLOAT_EQ(talk.MouthLevel(), 0.5f);  // the playing stream's level

    // The next line starts: the first stops at once and the slots swap.
    const s32 first = talk.slots[0].handle;
    auto second = std::make_shared<face>();
    talk.StartLine(second, l2, 8.0f, 6.0f);
    EXPECT_FALSE(port->is_valid(first));
    EXPECT_EQ(talk.playing, 1);
    EXPECT_EQ(talk.next, 0);
    EXPECT_FALSE(talk.IsSpeaker(speaker.get()));
    EXPECT_TRUE(second->motions.empty());  // l2 has no clip
    talk.Step();
    EXPECT_FLOAT_EQ(talk.MouthLevel(), 0.75f);  // nothing further prepared

    // The line ends, then its end time (6 frames) runs out.
    now += 200;
    talk.Step();
    source->find("speech/l2.hca")->status = snd::k_stream_status_ended;
    port->update();  // started
    port->update();  // ended and freed
    talk.Step();
    EXPECT_EQ(talk.slots[1].phase, 3);
    EXPECT_TRUE(talk.IsSpeaking());
    now += 100;
    talk.Step();
    EXPECT_EQ(talk.slots[1].phase, 4);
    EXPECT_FALSE(talk.IsSpeaking());
}

TEST_F(TalkSpeech, QueueRulesAndLineTimes) {
    const HashedName l1("l1"), l9("l9");
    talk.Enqueue(l1, 0, 1);
    talk.Enqueue(l1, 0, 1);  // the only request again: just the repeat flag
    EXPECT_EQ(talk.repeat, 1);
    EXPECT_EQ(talk.queue.size(), 1u);
    talk.Enqueue(l9, 0, 2);
    talk.Enqueue(HashedName("l2"), 0, 2);  // id 2 again: the older request goes
    ASSERT_EQ(talk.queue.size(), 2u);
    EXPECT_EQ(talk.queue[1].key, HashedName("l2"));

    // Played seconds unknown: the line counts its total as played frames,
    // and with a face clip its time is half of that.
    source->find("speech/l1.hca")->status = snd::k_stream_status_playing;
    source->find("speech/l1.hca")->total = 96000;  // 120 frames
    talk.StartLine(std::make_shared<face>(), l1, 8.0f, 0.0f);
    EXPECT_FLOAT_EQ(talk.LineTime(), std::min(0.0f, -8.0f));
    now += 1000;
    talk.Step();
    talk.Step();
    EXPECT_EQ(talk.slots[0].phase, 2);
    EXPECT_FLOAT_EQ(talk.LineTime(), 60.0f);
    EXPECT_FLOAT_EQ(talk.LineTimeWithDelay(), 68.0f);

    // A line the speech archive lacks plays silently: straight to phase 3.
    snd::CTalkSpeechPlayer silent("other", [this] { return now; });
    silent.Enqueue(l9, 0, 1);
    EXPECT_EQ(silent.slots[0].handle, -1);
    EXPECT_TRUE(silent.IsLineReady(l9));
    silent.StartLine(nullptr, l9, 0.0f, 0.0f);
    silent.Step();
    EXPECT_EQ(silent.slots[0].phase, 3);
}

}  // namespace
