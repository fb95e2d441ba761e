#include "platform/system_info/system_info.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace si = platform::system_info;
namespace fsys = std::filesystem;

namespace {

std::string text_of(si::field f, std::size_t capacity = si::k_text_max + 1) {
    std::string out(capacity, '?');
    if (!si::read_text(f, out.data(), capacity)) {
        EXPECT_EQ(out[0], '\0');
        return "<unreadable>";
    }
    return out.c_str();
}

// The system backend reading a tree of our own.
class SystemInfoFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vmk_sysinfo_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        si::set_backend(nullptr);
        si::set_system_root_for_tests(root_.c_str());
    }
    void TearDown() override {
        si::set_system_root_for_tests(nullptr);
        fsys::remove_all(root_);
    }
    void put(const std::string& path, const std::string& bytes) const {
        const fsys::path p = fsys::path(root_) / path.substr(1);
        fsys::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }

    std::string root_;
};

TEST_F(SystemInfoFiles, ReadsTheFactsFromTheirFiles) {
    put("/proc/cpuinfo",
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 158\n"
        "model name\t: Intel(R) Core(TM) \"i7\" \\ CPU @ 3.20GHz  \nflags\t\t: fpu\n\n"
        "processor\t: 1\nmodel name\t: Second Processor\n");
    put("/etc/os-release",
        "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 \\\"b\\\" (bookworm)\"\n");
    put("/sys/class/dmi/id/board_name", "B450 TOMAHAWK\n");
    put("/sys/class/dmi/id/board_version", "\n");
    put("/sys/class/dmi/id/bios_version", "1.A0\n");
    put("/sys/class/dmi/id/bios_date", std::string("08/14/2019\0junk", 15));

    EXPECT_EQ(text_of(si::field::processor_name), "Intel(R) Core(TM) \"i7\" \\ CPU @ 3.20GHz");
    EXPECT_EQ(text_of(si::field::os_product_name), "Debian GNU/Linux 12 \"b\" (bookworm)");
    EXPECT_EQ(text_of(si::field::board_product), "B450 TOMAHAWK");
    EXPECT_EQ(text_of(si::field::board_version), "");  // present but empty
    EXPECT_EQ(text_of(si::field::bios_version), "1.A0");
    EXPECT_EQ(text_of(si::field::bios_release_date), "08/14/2019");
    // Never read: there is no per-installation product id.
    EXPECT_EQ(text_of(si::field::os_product_id), "<unreadable>");
    // The kernel release and the memory come from the system itself.
    EXPECT_NE(text_of(si::field::os_build_number), "<unreadable>");
    EXPECT_NE(text_of(si::field::os_build_number), "");
    std::uint64_t memory = 0;
    EXPECT_TRUE(si::total_physical_memory(&memory));
    EXPECT_GT(memory, 0u);
}

TEST_F(SystemInfoFiles, MissingOrMalformedFilesAreUnreadable) {
    // Nothing at all.
    EXPECT_EQ(text_of(si::field::processor_name), "<unreadable>");
    EXPECT_EQ(text_of(si::field::os_product_name), "<unreadable>");
    EXPECT_EQ(text_of(si::field::board_product), "<unreadable>");

    // No model name; a key that only starts alike; an unclosed quote.
    put("/proc/cpuinfo", "processor\t: 0\nmodel\t\t: 158\nmodel named thing\n");
    put("/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12\n");
    EXPECT_EQ(text_of(si::field::processor_name), "<unreadable>");
    EXPECT_EQ(text_of(si::field::os_product_name), "<unreadable>");

    // The second os-release place serves when the first is missing; single
    // quotes and bare values are taken as they stand.
    fsys::remove(fsys::path(root_) / "etc/os-release");
    put("/usr/lib/os-release", "PRETTY_NAME='Plain \\ name'\n");
    EXPECT_EQ(text_of(si::field::os_product_name), "Plain \\ name");
    put("/etc/os-release", "PRETTY_NAME=Bare\n");
    EXPECT_EQ(text_of(si::field::os_product_name), "Bare");
}

TEST_F(SystemInfoFiles, LongTextsAreCutAtACharacterBoundary) {
    std::string long_name;
    for (int i = 0; i < 1000; ++i) {
        long_name += "\xC3\xA9";  // two bytes each
    }
    put("/sys/class/dmi/id/board_name", "x" + long_name + "\n");
    const std::string full = text_of(si::field::board_product);
    EXPECT_EQ(full.size(), 511u);  // "x" and 255 whole characters
    EXPECT_EQ(full, "x" + long_name.substr(0, 510));

    // A caller's smaller buffer cuts the same way.
    EXPECT_EQ(text_of(si::field::board_product, 5), "x" + long_name.substr(0, 2));
    EXPECT_EQ(text_of(si::field::board_product, 4), "x" + long_name.substr(0, 2));
    EXPECT_EQ(text_of(si::field::board_product, 1), "");
    char none[1];
    EXPECT_FALSE(si::read_text(si::field::board_product, none, 0));
    EXPECT_FALSE(si::read_text(si::field::count, none, 1));
}

TEST(SystemInfoFake, GivesItsValuesAndUnreadableFields) {
    si::fake_values values;
    values.texts[static_cast<int>(si::field::processor_name)] = "Fake CPU";
    values.memory_known = true;
    values.memory = 17179869184ull;
    si::use_fake(&values);
    EXPECT_EQ(std::string(si::current().name), "fake");
    EXPECT_EQ(text_of(si::field::processor_name), "Fake CPU");
    EXPECT_EQ(text_of(si::field::bios_version), "<unreadable>");
    std::uint64_t memory = 0;
    EXPECT_TRUE(si::total_physical_memory(&memory));
    EXPECT_EQ(memory, 17179869184ull);

    values.memory_known = false;
    EXPECT_FALSE(si::total_physical_memory(&memory));
    EXPECT_EQ(memory, 0u);
    si::use_fake(nullptr);
    EXPECT_EQ(std::string(si::current().name), "linux");
}

}  // namespace
