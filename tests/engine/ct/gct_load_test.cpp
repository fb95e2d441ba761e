// GCTD files registered by name through the file layer: loose files and
// members of a mounted archive, shared by file name, refused when corrupt.
#include <gtest/gtest.h>

#include "engine/core/bytes.h"
#include "engine/ct/ct.h"
#include "engine/ct/ct_gct.h"
#include "engine/ct/ct_gct_node.h"
#include "engine/file/archive_mount.h"
#include "tests/engine/file/file_layer_fixture.h"
#include "tools/fixtures/gctd_writer.h"
#include "tools/fixtures/parc_writer.h"

namespace vmk {
namespace {

class GctLoad : public testing::FileLayer {
protected:
    void SetUp() override {
        FileLayer::SetUp();
        ct_system& sys = ct_system_static();
        saved_current_ = ct_system_current;
        saved_allocator_ = sys.allocator;
        saved_root_ = sys.registry_root;
        sys.allocator = nullptr;
        ASSERT_EQ(ct_initialize(nullptr), 0u);
    }
    void TearDown() override {
        EXPECT_EQ(ct_gct_registry_root, nullptr) << "a test left GCT nodes registered";
        ct_system& sys = ct_system_static();
        sys.allocator = saved_allocator_;
        sys.registry_root = saved_root_;
        ct_system_current = saved_current_;
        if (archive_ != 0) archive_destroy(archive_);
        FileLayer::TearDown();
    }

    static std::string image(const char* name, std::uint32_t count = 12, bool big = false) {
        fixtures::gctd_plan plan = fixtures::gctd_sample(count, 2);
        plan.name = name;
        plan.big_endian = big;
        const std::vector<std::uint8_t> bytes = fixtures::gctd_file(plan);
        return std::string(bytes.begin(), bytes.end());
    }

    handle archive_ = 0;

private:
    ct_system* saved_current_ = nullptr;
    isl_allocator* saved_allocator_ = nullptr;
    void* saved_root_ = nullptr;
};

TEST_F(GctLoad, MembersOfAMountedArchiveAndLooseFilesRegisterByFileName) {
    const std::string inside = image("yard.gctd", 20, true);
    put("data/stage.par", [&] {
        const fixtures::bytes parc = fixtures::parc_write(
            {{"col/yard.gctd", fixtures::bytes(inside.begin(), inside.end())}});
        return std::string(parc.begin(), parc.end());
    }());
    ASSERT_NE(archive_mount(&archive_, at("data/stage.par").c_str(), 0, nullptr, nullptr), 0u);
    put("loose/attic.gctd", image("attic.gctd"));

    u32 yard = 0, again = 0, attic = 0;
    ct_load_gct(&yard, at("data/stage/col/yard.gctd").c_str());
    ASSERT_NE(yard, 0u);
    ct_node* node = ct_node_from_id(yard);
    EXPECT_EQ(node->element_count(), 20);
    // The same file name anywhere finds the registered node without a load.
    ct_load_gct(&again, "elsewhere\\col:yard.gctd");
    EXPECT_EQ(again, yard);
    EXPECT_EQ(node->ref_count(), 2);
    ct_load_gct(&attic, at("loose/attic.gctd").c_str());
    ASSERT_NE(attic, 0u);
    EXPECT_NE(attic, yard);
    EXPECT_TRUE(node->overlap_bounds_sphere(ct_sphere{{0, 0, 0, 1e6f}}, ~0u));

    EXPECT_EQ(ct_release_node_id(yard), 1u);
    EXPECT_EQ(ct_release_node_id(yard), 0u);
    EXPECT_EQ(ct_release_node_id(attic), 0u);
}

TEST_F(GctLoad, MissingShortAndCorruptFilesGiveNoNode) {
    std::string corrupt = image("broken.gctd");
    u8* header = reinterpret_cast<u8*>(corrupt.data());
    store_le32(header + gct::k_tree_depth, 1);
    put("broken.gctd", corrupt);
    put("short.gctd", "GCTD");
    put("other.gctd", std::string(300, 'x'));
    for (const char* name : {"missing.gctd", "broken.gctd", "short.gctd", "other.gctd"}) {
        u32 id = 7;
        ct_load_gct(&id, at(name).c_str());
        EXPECT_EQ(id, 0u) << name;
    }
    EXPECT_EQ(contents("broken.gctd"), corrupt) << "the file itself is never written";
}

}  // namespace
}  // namespace vmk
