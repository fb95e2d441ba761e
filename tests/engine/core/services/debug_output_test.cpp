#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/services/debug_output.h"
#include "engine/core/system.h"
#include "engine/file/fs_helpers.h"
#include "platform/debug_output/debug_output.h"

namespace vmk {
namespace {

// Captures every debug output while it lives.
class DebugOutput : public ::testing::Test {
protected:
    void SetUp() override {
        debug_enable(1);
        debug_thread_flags(0);
        previous_ = platform::debug_output::set_sink(&DebugOutput::capture, this);
    }
    void TearDown() override {
        platform::debug_output::set_sink(previous_, nullptr);
        debug_enable(1);
        debug_thread_flags(0);
    }

    static void capture(const char* text, void* user) {
        auto* self = static_cast<DebugOutput*>(user);
        std::lock_guard<std::mutex> hold(self->mutex_);
        self->seen_.emplace_back(text);
    }

    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> hold(mutex_);
        return seen_;
    }

    platform::debug_output::sink previous_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

TEST_F(DebugOutput, EveryFormOutputsItsText) {
    EXPECT_EQ(debug_print("a%d|%s", 5, "x"), 4);
    EXPECT_EQ(debug_print_utf8("\xE6\x97\xA5 %d", 7), 5);
    EXPECT_EQ(debug_wprint(u"w%d\u65E5", 9), 3);
    // A Shift-JIS "%s" argument is made UTF-8 by the UTF-8-aware form.
    EXPECT_EQ(debug_print_utf8_args("[%s]", "\x93\xFA"), 5);
    EXPECT_EQ(seen(), (std::vector<std::string>{"a5|x", "\xE6\x97\xA5 7", "w9\xE6\x97\xA5",
                                                "[\xE6\x97\xA5]"}));
}

TEST_F(DebugOutput, SwitchOffOutputsNothingAndReturnsZero) {
    debug_enable(0);
    EXPECT_EQ(context().debug_output_switch, 0u);
    EXPECT_EQ(debug_print("text %d", 1), 0);
    EXPECT_EQ(debug_print_utf8("text"), 0);
    EXPECT_EQ(debug_print_utf8_args("text"), 0);
    EXPECT_EQ(debug_wprint(u"text"), 0);
    EXPECT_TRUE(seen().empty());
    debug_enable(1);
    EXPECT_EQ(debug_print("on"), 2);
    EXPECT_EQ(seen(), std::vector<std::string>{"on"});
}

TEST_F(DebugOutput, MutedThreadFormatsButOutputsNothingWhileOthersStillPrint) {
    std::thread muted([] {
        EXPECT_EQ(debug_thread_flags(k_debug_output_muted), 0u);
        EXPECT_EQ(debug_print("muted %d", 1), 7);
        EXPECT_EQ(debug_print_utf8("muted"), 5);
        EXPECT_EQ(debug_wprint(u"muted"), 5);
        EXPECT_EQ(debug_thread_flags(0), k_debug_output_muted);
    });
    muted.join();
    EXPECT_EQ(debug_print("main"), 4);
    EXPECT_EQ(seen(), std::vector<std::string>{"main"});
}

TEST_F(DebugOutput, LongMessagesAreCut) {
    const std::string long_text(2000, 'a');
    EXPECT_EQ(debug_print("%s", long_text.c_str()), 1023);
    // UTF-8 is cut before a character that would not fit whole.
    const std::string utf8 = std::string(1022, 'b') + "\xC3\xA9";
    EXPECT_EQ(debug_print_utf8("%s", utf8.c_str()), 1022);
    const std::u16string wide(3000, u'c');
    EXPECT_EQ(debug_wprint(u"%s", wide.c_str()), 2047);
    const auto out = seen();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], long_text.substr(0, 1023));
    EXPECT_EQ(out[1], std::string(1022, 'b'));
    EXPECT_EQ(out[2], std::string(2047, 'c'));
}

TEST(DebugOutputFixedForms, WriteWithinTheirSizes) {
    char small[1024];
    EXPECT_EQ(str_printf_fixed(small, "%s", std::string(5000, 'x').c_str()), 1023);
    char large[3072];
    EXPECT_EQ(str_printf_fixed(large, "%s", std::string(5000, 'x').c_str()), 3071);
    EXPECT_EQ(str_printf_utf8_fixed(large, "%s", "\x93\xFA"), 3);
    EXPECT_STREQ(large, "\xE6\x97\xA5");
    char16_t wide[2048];
    EXPECT_EQ(wstr_printf_fixed(wide, u"%d", 42), 2);
    char utf8[1025];
    EXPECT_EQ(utf16_to_utf8_fixed(utf8, u"\u65E5"), 3u);
    char sjis[1024];
    EXPECT_EQ(utf8_to_sjis_fixed(sjis, "\xE6\x97\xA5"), 2u);
    EXPECT_STREQ(sjis, "\x93\xFA");
}

// Formatted writes into plain files below a temporary user folder.
class FileWrites : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vmk_debug_output_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        const char* folders[] = {root_.c_str()};
        ASSERT_TRUE(fs_set_user_folders(folders, 1));
    }
    void TearDown() override {
        fs_set_user_folders(nullptr, 0);
        std::filesystem::remove_all(root_);
    }
    std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string root_;
};

TEST_F(FileWrites, PrintfWritesTheFormattedBytesOnly) {
    const std::string path = root_ + "/out.txt";
    fs_file* file = fs_file_create(path.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file_printf(file, "a%db", 5), 3);
    EXPECT_EQ(file_printf(file, "%s", ""), 0);
    // A text longer than the 4,096-byte buffer is cut to 4,095 bytes.
    EXPECT_EQ(file_printf(file, "%s", std::string(5000, 'z').c_str()), 4095);
    EXPECT_EQ(file_wprintf(file, u"%d\u65E5", 7), 2);
    ASSERT_EQ(fs_file_close(file), k_ok);
    const std::string expected = "a5b" + std::string(4095, 'z') + std::string("7\0\xE5\x65", 4);
    EXPECT_EQ(contents(path), expected);
}

TEST_F(FileWrites, PrintfToNoFileOrAReadOnlyFileFails) {
    EXPECT_EQ(file_printf(nullptr, "x"), -1);
    EXPECT_EQ(file_wprintf(nullptr, u"x"), -1);
    const std::string path = root_ + "/in.txt";
    std::ofstream(path) << "old";
    fs_file* file = fs_file_open(path.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file_printf(file, "new"), -1);
    EXPECT_EQ(file_wprintf(file, u"new"), -1);
    fs_file_close(file);
    EXPECT_EQ(contents(path), "old");
}

TEST_F(FileWrites, FileDateReadsTheSelectedTime) {
    const std::string path = root_ + "/dated.txt";
    std::ofstream(path) << "x";
    // Last access 2020-01-02 03:04:05.678 UTC, last write 2021-03-04 05:06:07.089 UTC.
    struct timespec times[2] = {{1577934245, 678000000}, {1614834367, 89000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    date_time record{};
    ASSERT_EQ(file_date(&record, path.c_str(), 1), k_ok);  // kind 1: the last write
    EXPECT_EQ(record.year, 2021);
    EXPECT_EQ(record.month, 3);
    EXPECT_EQ(record.day, 4);
    EXPECT_EQ(record.day_of_week, 4);  // a Thursday
    EXPECT_EQ(record.hour, 5);
    EXPECT_EQ(record.minute, 6);
    EXPECT_EQ(record.second, 7);
    EXPECT_EQ(record.milliseconds, 89);
    ASSERT_EQ(file_date(&record, path.c_str(), 0), k_ok);  // kind 0: the last access
    EXPECT_EQ(record.year, 2020);
    EXPECT_EQ(record.milliseconds, 678);

    u64 raw = 0;
    ASSERT_EQ(file_date_raw(&raw, path.c_str(), 0x80000001u), k_ok);  // bit 31 is dropped
    EXPECT_EQ(raw, k_file_time_unix_epoch + 16148343670890000ull);

    // A failure is passed back and leaves the record as it was.
    date_time untouched{};
    untouched.year = 1234;
    EXPECT_LT(file_date(&untouched, (root_ + "/missing").c_str(), 1), 0);
    EXPECT_EQ(untouched.year, 1234);
    raw = 99;
    EXPECT_LT(file_date_raw(&raw, (root_ + "/missing").c_str(), 1), 0);
    EXPECT_EQ(raw, 99u);
}

}  // namespace
}  // namespace vmk
