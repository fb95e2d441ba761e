#include "src/file/file_camera.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/src/file/file_manager_fixture.h"

namespace {

using vmk::u32;

constexpr float k_unset = -7.0f;  // what a fake camera holds in fields not handed over

class fake_camera final : public CCameraDataKind {
public:
    explicit fake_camera(u32 k) : kind(k) {
        min_h = max_h = init_h = init_d = min_t = max_t = follow = init_deg = k_unset;
        for (float& o : offset) {
            o = k_unset;
        }
        range_in = 0xDEAD;
        chain = -7;
    }

    void ApplyData() override { ++applied; }
    void SetPers(u32 index, float value) override { pers.emplace_back(index, value); }
    void SetPosition(u32 index, const float* xyzw) override {
        positions.emplace_back(index, std::array<float, 4>{xyzw[0], xyzw[1], xyzw[2], xyzw[3]});
    }
    void SetInterest(u32 index, const float* xyzw) override {
        interests.emplace_back(index, std::array<float, 4>{xyzw[0], xyzw[1], xyzw[2], xyzw[3]});
    }

    u32 kind;
    std::string name;
    bool in_registry = false;
    bool started = false;
    int applied = 0;
    std::vector<std::pair<u32, float>> pers;
    std::vector<std::pair<u32, std::array<float, 4>>> positions;
    std::vector<std::pair<u32, std::array<float, 4>>> interests;
};

class fake_services final : public CCameraServices {
public:
    CCameraDataKind* CreateCameraKind(u32 kind) override {
        cameras.push_back(std::make_unique<fake_camera>(kind));
        return cameras.back().get();
    }
    void SetName(CCameraDataKind* camera, const char* name) override {
        static_cast<fake_camera*>(camera)->name = name;
    }
    void AddToRegistry(CCameraDataKind* camera) override {
        static_cast<fake_camera*>(camera)->in_registry = true;
    }
    void StartEntity(CCameraDataKind* camera) override {
        static_cast<fake_camera*>(camera)->started = true;
    }
    u32 RegisterCamera(CCameraDataKind* camera) override {
        if (refuse) {
            return 0;
        }
        by_id[++next_id] = static_cast<fake_camera*>(camera);
        return next_id;
    }
    CCameraDataKind* FindCamera(u32 id) override {
        auto it = by_id.find(id);
        return it != by_id.end() ? it->second : nullptr;
    }

    std::vector<std::unique_ptr<fake_camera>> cameras;
    std::map<u32, fake_camera*> by_id;
    u32 next_id = 100;
    bool refuse = false;
};

class CameraData : public ::testing::Test {
protected:
    void SetUp() override { previous_ = camera_set_services(&services); }
    void TearDown() override { camera_set_services(previous_); }

    // Reads `text` from a block of exactly its size (no NUL after it).
    static CameraFileData read(const std::string& text) {
        CameraFileData d;
        std::unique_ptr<char[]> bytes(new char[text.empty() ? 1 : text.size()]);
        std::memcpy(bytes.get(), text.data(), text.size());
        d.ReadText(bytes.get(), static_cast<u32>(text.size()));
        return d;
    }

    fake_services services;

private:
    CCameraServices* previous_ = nullptr;
};

TEST_F(CameraData, ReadsTheKindAndSubCamerasInAnyCase) {
    for (const char* text : {"id 7 name pan cam 1 pers 45 px 1 py 2 pz 3",
                             "ID 7 Name PAN Cam 1 PERS 45 Px 1 pY 2 PZ 3"}) {
        SCOPED_TRACE(text);
        CameraFileData d = read(text);
        EXPECT_EQ(d.camera_id, 7u);
        EXPECT_EQ(d.kind, static_cast<u32>(CAMERA_KIND_PAN));
        EXPECT_EQ(d.camera_count, 2u);
        EXPECT_EQ(d.camera_index, 1u);
        EXPECT_EQ(d.pers[1], 45.0f);
        EXPECT_EQ(d.pers[0], CAMERA_DATA_NO_PERS);
        EXPECT_EQ(d.position[1][0], 1.0f);
        EXPECT_EQ(d.position[1][1], 2.0f);
        EXPECT_EQ(d.position[1][2], 3.0f);
        EXPECT_EQ(d.position[1][3], CAMERA_DATA_NO_POINT);
        EXPECT_EQ(d.given, CAMERA_GIVEN_PERS);
    }
}

TEST_F(CameraData, KeysAndTheirEffects) {
    struct read_case {
        const char* name;
        const char* text;
        std::function<void(const CameraFileData&)> check;
    };
    const std::vector<read_case> cases = {
        {"CAM past the count takes the last sub-camera", "QUAD CAM 9 PERS 1",
         [](const CameraFileData& d) {
             EXPECT_EQ(d.camera_index, 3u);
             EXPECT_EQ(d.pers[3], 1.0f);
         }},
        {"a text that does not start with its kind reads nothing", "PERS 40 FIXED",
         [](const CameraFileData& d) {
             EXPECT_EQ(d.kind, static_cast<u32>(CAMERA_KIND_NONE));
             EXPECT_EQ(d.pers[0], CAMERA_DATA_NO_PERS);
             EXPECT_EQ(d.given, 0u);
         }},
        {"an unknown word before the kind stops reading", "ID 7 FOO PAN PERS 1",
         [](const CameraFileData& d) {
             EXPECT_EQ(d.camera_id, 7u);
             EXPECT_EQ(d.kind, static_cast<u32>(CAMERA_KIND_NONE));
         }},
        {"NOCHAIN 0", "FIXED NOCHAIN 0",
         [](const CameraFileData& d) {
             EXPECT_EQ(d.chain, 1);
             EXPECT_EQ(d.given, CAMERA_GIVEN_NOCHAIN);
         }},
        {"NOCHAIN 1", "FIXED NOCHAIN 1", [](const CameraFileData& d) { EXPECT_EQ(d.chain, 0); }},
        {"later interpolation keys win", "ALLEY LINEARSPEED 3 CURVE 2",
         [](const CameraFileData& d) {
             EXPECT_EQ(d.interp_mode, CAMERA_INTERP_CURVE);
             EXPECT_EQ(d.interp_speed, 3.0f);
             EXPECT_EQ(d.interp_value, 2.0f);
         }},
        {"the word CAMERA is the key CAM", "PAN CAMERA 1 PERS 5",
         [](const CameraFileData& d) { EXPECT_EQ(d.pers[1], 5.0f); }},
        {"keys out of order are taken in later passes", "PAN PZ 3 CAM 1 PERS 2",
         [](const CameraFileData& d) {
             EXPECT_EQ(d.position[0][2], 3.0f);
             EXPECT_EQ(d.pers[1], 2.0f);
         }},
        {"words that are no key are skipped", "DEFAULT FOO 12 MINH 2 BAR",
         [](const CameraFileData& d) {
             EXPECT_EQ(d.kind, static_cast<u32>(CAMERA_KIND_DEFAULT));
             EXPECT_EQ(d.min_h, 2.0f);
             EXPECT_EQ(d.given, CAMERA_GIVEN_MINH);
         }},
        {"separators",
         "offstreet,minh=1.5;maxh_2\tmint+-3\r\nmaxt\xE3\x81\x82"
         "4",
         [](const CameraFileData& d) {
             EXPECT_EQ(d.kind, static_cast<u32>(CAMERA_KIND_OFFSTREET));
             EXPECT_EQ(d.min_h, 1.5f);
             EXPECT_EQ(d.max_h, 2.0f);
             EXPECT_EQ(d.min_t, -3.0f);
             EXPECT_EQ(d.max_t, 4.0f);
         }},
        {"tuning values", "CHASE INIH 1 INID 2 OFSY 1.5 FOLLOW 0.5 INITDEG 90 RANGEIN 30 IX 4",
         [](const CameraFileData& d) {
             EXPECT_EQ(d.init_h, 1.0f);
             EXPECT_EQ(d.init_d, 2.0f);
             EXPECT_EQ(d.offset[0], 0.0f);
             EXPECT_EQ(d.offset[1], 1.5f);
             EXPECT_EQ(d.follow, 0.5f);
             EXPECT_EQ(d.init_deg, 90.0f);
             EXPECT_EQ(d.range_in, 30u);
             EXPECT_EQ(d.interest[0][0], 4.0f);
             EXPECT_EQ(d.given, CAMERA_GIVEN_INIH | CAMERA_GIVEN_INID | CAMERA_GIVEN_OFSY |
                                    CAMERA_GIVEN_FOLLOW | CAMERA_GIVEN_INITDEG |
                                    CAMERA_GIVEN_RANGEIN);
             EXPECT_EQ(d.interp_mode, CAMERA_INTERP_NONE);
         }},
        {"a second kind changes the count CAM clamps to", "PATH CAM 15 PERS 1 ALLEY CAM 9 PERS 2",
         [](const CameraFileData& d) {
             EXPECT_EQ(d.kind, static_cast<u32>(CAMERA_KIND_ALLEY));
             EXPECT_EQ(d.camera_count, 1u);
             EXPECT_EQ(d.pers[15], 1.0f);
             EXPECT_EQ(d.pers[0], 2.0f);
         }},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(read(c.text));
    }
    // An embedded NUL ends the text although the size goes on.
    const std::string with_nul("RAIL PERS 3\0 PERS 9", 19);
    EXPECT_EQ(read(with_nul).pers[0], 3.0f);
    // The size ends the text although no NUL does.
    CameraFileData cut;
    cut.ReadText("ALLEY PERS 57", 12);
    EXPECT_EQ(cut.kind, static_cast<u32>(CAMERA_KIND_ALLEY));
    EXPECT_EQ(cut.pers[0], 5.0f);
    CameraFileData none;
    none.ReadText(nullptr, 10);
    none.ReadText("PAN", 0);
    EXPECT_EQ(none.kind, static_cast<u32>(CAMERA_KIND_NONE));
}

TEST_F(CameraData, ArbitraryBytesStayInsideTheText) {
    std::string noise;
    std::uint32_t seed = 12345;
    for (int round = 0; round < 200; ++round) {
        noise.clear();
        const int length = static_cast<int>(seed % 97);
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            const char* words[] = {"PAN ", "CAM ", "9 ", "-", ".", "PERS", "\x80", "NAME", "ID"};
            if ((seed >> 20) % 3 == 0) {
                noise += words[(seed >> 8) % 9];
            } else {
                noise.push_back(static_cast<char>(seed >> 24));
            }
        }
        const CameraFileData d = read(noise);
        EXPECT_LT(d.camera_index, CAMERA_DATA_MAX_SUB);
    }
}

TEST_F(CameraData, CreateCameraHandsOverTheSettings) {
    CameraFileData d = read("ID 7 NAME PAN CAM 1 PERS 45 PX 1 PY 2 PZ 3 IX 4");
    const u32 id = d.CreateCamera();
    ASSERT_EQ(services.cameras.size(), 1u);
    const fake_camera& c = *services.cameras[0];
    EXPECT_EQ(id, 101u);
    EXPECT_EQ(c.kind, static_cast<u32>(CAMERA_KIND_PAN));
    EXPECT_EQ(c.name, "CCameraPan");
    EXPECT_TRUE(c.in_registry);
    EXPECT_TRUE(c.started);
    EXPECT_EQ(c.applied, 1);
    // Only sub-camera 1 has a perspective, so only it is handed over.
    ASSERT_EQ(c.pers.size(), 1u);
    EXPECT_EQ(c.pers[0], std::make_pair(1u, 45.0f));
    ASSERT_EQ(c.positions.size(), 1u);
    EXPECT_EQ(c.positions[0].second, (std::array<float, 4>{1, 2, 3, -100}));
    ASSERT_EQ(c.interests.size(), 1u);
    EXPECT_EQ(c.interests[0].second, (std::array<float, 4>{4, -100, -100, -100}));
    EXPECT_EQ(c.sub_camera_count, 1u);
    EXPECT_EQ(c.camera_id, 7u);
    EXPECT_EQ(c.given, CAMERA_GIVEN_PERS);
    EXPECT_EQ(c.interp_mode, CAMERA_INTERP_NONE);
    // Optional values not given are left alone.
    EXPECT_EQ(c.min_h, k_unset);
    EXPECT_EQ(c.follow, k_unset);
    EXPECT_EQ(c.chain, -7);
}

TEST_F(CameraData, CreateCameraClampsHeightsAndFollow) {
    struct clamp_case {
        const char* text;
        float init_h;
        float follow;
    };
    const clamp_case cases[] = {
        {"PAN MINH 2 MAXH 5 INIH 9 FOLLOW 1.5", 5.0f, 1.0f},
        {"PAN MINH 2 MAXH 5 INIH 1 FOLLOW -1", 2.0f, 0.0f},
        {"PAN MINH 2 INIH 9 FOLLOW 0.25", 9.0f, 0.25f},
    };
    for (const clamp_case& k : cases) {
        SCOPED_TRACE(k.text);
        CameraFileData d = read(k.text);
        ASSERT_NE(d.CreateCamera(), 0u);
        const fake_camera& c = *services.cameras.back();
        EXPECT_EQ(c.init_h, k.init_h);
        EXPECT_EQ(d.init_h, k.init_h);  // the file object keeps the clamped value
        EXPECT_EQ(c.follow, k.follow);
        EXPECT_EQ(c.min_h, 2.0f);
    }
}

TEST_F(CameraData, CreateCameraMakesNothingWithoutAKindOrRegistration) {
    CameraFileData none = read("PERS 40 FIXED");
    EXPECT_EQ(none.CreateCamera(), 0u);
    EXPECT_TRUE(services.cameras.empty());

    services.refuse = true;
    CameraFileData refused = read("ALLEY PERS 1");
    EXPECT_EQ(refused.CreateCamera(), 0u);
    ASSERT_EQ(services.cameras.size(), 1u);
    EXPECT_EQ(services.cameras[0]->applied, 0);
    EXPECT_TRUE(services.cameras[0]->pers.empty());

    camera_set_services(nullptr);
    CameraFileData alone = read("ALLEY PERS 1");
    EXPECT_EQ(alone.CreateCamera(), 0u);
    camera_set_services(&services);
}

TEST_F(CameraData, EveryKindMakesItsClass) {
    const char* keywords[] = {"ALLEY", "PAN",      "FIXED", "RAIL",   "PATH",    "CHASE",
                              "BOTH",  "STRAIGHT", "QUAD",  "SQUARE", "DEFAULT", "OFFSTREET"};
    const u32 counts[] = {1, 2, 2, 2, 16, 16, 4, 2, 4, 4, 1, 1};
    for (u32 i = 0; i < 12; ++i) {
        CameraFileData d = read(keywords[i]);
        EXPECT_EQ(d.kind, 24 + i);
        EXPECT_EQ(d.camera_count, counts[i]);
        ASSERT_NE(d.CreateCamera(), 0u);
        EXPECT_EQ(services.cameras.back()->name, camera_kind_class_name(24 + i));
    }
    EXPECT_STREQ(camera_kind_class_name(CAMERA_KIND_OFFSTREET), "CCameraOffStreet");
    EXPECT_EQ(camera_kind_class_name(CAMERA_KIND_NONE), nullptr);
}

// ---- through the file manager ----------------------------------------------------

class CameraDataFile : public file_testing::FileManagerTest {
protected:
    void SetUp() override {
        FileManagerTest::SetUp();
        previous_ = camera_set_services(&services);
    }
    void TearDown() override {
        camera_set_services(previous_);
        FileManagerTest::TearDown();
    }

    fake_services services;

private:
    CCameraServices* previous_ = nullptr;
};

TEST_F(CameraDataFile, LoadsAndCreatesItsCamera) {
    put("data/stage/camera/cam_alley01.txt",
        std::string("ID 3\r\nNAME ALLEY\r\nCAM 0\r\nPERS 50\r\n"));
    CFileCameraData file("data/stage/camera/cam_alley01.txt", k_heap_instance, FILE_MODE_READ, 0);
    file.Wait();
    ASSERT_TRUE(file.Succeeded());
    EXPECT_EQ(file.kind, static_cast<u32>(CAMERA_KIND_ALLEY));
    EXPECT_EQ(file.camera_id, 3u);
    EXPECT_EQ(file.number, 1u);
    EXPECT_NE(file.CreateCamera(), 0u);
    ASSERT_EQ(services.cameras.size(), 1u);
    EXPECT_EQ(services.cameras[0]->pers.size(), 1u);
}

TEST_F(CameraDataFile, AFailedLoadKeepsTheDefaults) {
    CFileCameraData file("data/stage/camera/missing.txt", k_heap_instance, FILE_MODE_READ, 0);
    file.Wait();
    EXPECT_FALSE(file.Succeeded());
    EXPECT_EQ(file.kind, static_cast<u32>(CAMERA_KIND_NONE));
    EXPECT_EQ(file.init_deg, CAMERA_DATA_NO_DEG);
    EXPECT_EQ(file.CreateCamera(), 0u);
    EXPECT_TRUE(services.cameras.empty());
}

}  // namespace
