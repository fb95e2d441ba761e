#include "engine/core/services/ini.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/allocator.h"
#include "tests/engine/core/services/text_files_fixture.h"
#include "tools/fixtures/ini_writer.h"

namespace vmk {
namespace {

using fixtures::ini_saved;
using fixtures::ini_text;
using fixtures::line_end;

class IniFiles : public testing::TextFiles {
protected:
    // Opens user/<name> after writing `bytes` there.
    ini_file* open_text(const std::string& name, const std::string& bytes, u32 flags = 0) {
        put("user/" + name, bytes);
        return ini_file::open(at("user/" + name).c_str(), flags, nullptr);
    }

    static std::string get_string(const ini_file* doc, const char* section, const char* key,
                                  const char* fallback = "<default>") {
        char buffer[256];
        const std::size_t n = doc->get_string(section, key, fallback, buffer, sizeof buffer);
        EXPECT_EQ(n, std::strlen(buffer));
        return buffer;
    }
};

// An allocator that fails on demand and counts what is live.
class counting_allocator final : public isl_allocator {
public:
    void* allocate(std::size_t size, std::size_t alignment) override {
        if (fail_after_ >= 0 && allocations_ >= fail_after_) {
            return nullptr;
        }
        ++allocations_;
        ++live_;
        return system_alloc(size, alignment);
    }
    void* reallocate(void*, std::size_t, std::size_t) override { return nullptr; }
    void free(void* pointer) override {
        if (pointer != nullptr) {
            --live_;
            system_free(pointer);
        }
    }
    void fail_after(long n) {
        fail_after_ = n;
        allocations_ = 0;
    }
    long live() const { return live_; }

private:
    long fail_after_ = -1;
    long allocations_ = 0;
    long live_ = 0;
};

// ---- loading ---------------------------------------------------------------------

TEST_F(IniFiles, LineEndsBomHeadersCommentsAndStrayKeysParseAlike) {
    const std::vector<std::string> lines = {
        "x=0",    // before any header: dropped
        "[ A ]",  // trimmed to A
        "x=1",
        "# note=9",  // a comment
        "  #y=2",    // not a comment: a key named #y
        ";z=3",      // ';' means nothing
        "",
        "[B] ",  // not a header: keys stay in A
        "w=4",
        "[]",  // empty name: keys dropped until the next header
        "v=5",
        "[B",  // no closing bracket: ignored, still no section
        "v=6",      "[B]", "u=7",
        "bare",  // a key without a value
        "[A]",   // reopens A
        "t=8",
    };
    for (const line_end end : {line_end::crlf, line_end::lf, line_end::cr}) {
        for (const bool bom : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "line end " << static_cast<int>(end) << " bom " << bom);
            ini_file* doc = open_text("a.ini", ini_text(lines, end, bom, false));
            ASSERT_NE(doc, nullptr);
            EXPECT_EQ(doc->get_int("A", "x", -1), 1);
            EXPECT_EQ(doc->get_int("A", "#y", -1), 2);
            EXPECT_EQ(doc->get_int("A", ";z", -1), 3);
            EXPECT_EQ(doc->get_int("A", "# note", -1), -1);
            EXPECT_EQ(doc->get_int("A", "w", -1), 4);
            EXPECT_EQ(doc->get_int("A", "t", -1), 8);
            EXPECT_EQ(doc->get_int("B", "v", -1), -1);
            EXPECT_EQ(doc->get_int("B", "u", -1), 7);
            EXPECT_NE(ini_file::find_key(doc->find_section("B"), "bare"), nullptr);
            EXPECT_EQ(get_string(doc, "B", "bare"), "<default>");
            EXPECT_EQ(doc->find_section(" A "), nullptr);
            EXPECT_EQ(doc->find_section(""), nullptr);
            EXPECT_FALSE(doc->changed());
            EXPECT_EQ(ini_file::close(doc), 1);  // nothing to write
        }
    }
}

TEST_F(IniFiles, OnlyAUtf8MarkAtTheStartOfFourOrMoreBytesIsSkipped) {
    ini_file* doc = open_text("bom.ini", "\xEF\xBB\xBF[A]\nx=1\n");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->get_int("A", "x", 0), 1);
    ini_file::close(doc);
    // A UTF-16 mark is not recognised: the first line is no header.
    doc = open_text("utf16.ini", std::string("\xFF\xFE[A]\nx=1\n", 9));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->find_section("A"), nullptr);
    ini_file::close(doc);
}

// ---- getters ---------------------------------------------------------------------

TEST_F(IniFiles, GettersTrimUnquoteAndFallBack) {
    ini_file* doc = open_text("get.ini", ini_text({
                                             "[S]",
                                             "  key =  \"a b\"  ",
                                             "num=\"12\"",
                                             "tabbed=a b\tc",
                                             "blank=   ",
                                             "quotes=\"\"",
                                             "open=\"abc ",
                                             "inner=\"say \"hi\" now\" tail",
                                             "long=abcdef",
                                             "float=\"0.5\"",
                                             "lead=  -7xyz",
                                             "empty=",
                                         }));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(get_string(doc, "S", "key"), "a b");
    EXPECT_EQ(doc->get_int("S", "num", 0), 12);
    EXPECT_EQ(get_string(doc, "S", "num"), "12");
    EXPECT_EQ(get_string(doc, "S", "tabbed"), "a b");
    EXPECT_EQ(doc->get_int("S", "blank", 99), 99);
    EXPECT_EQ(get_string(doc, "S", "blank"), "");
    EXPECT_EQ(doc->get_int("S", "quotes", 99), 99);
    EXPECT_EQ(get_string(doc, "S", "quotes"), "");
    EXPECT_EQ(get_string(doc, "S", "open"), "abc");
    EXPECT_EQ(get_string(doc, "S", "inner"), "say \"hi\" now");
    EXPECT_FLOAT_EQ(doc->get_float("S", "float", 0.0f), 0.5f);
    EXPECT_EQ(doc->get_int("S", "lead", 0), -7);
    EXPECT_EQ(doc->get_int("S", "empty", 5), 5);  // a key without a value
    EXPECT_EQ(get_string(doc, "S", "empty", "d"), "d");

    // Missing names give the default unchanged; names are matched exactly.
    EXPECT_EQ(get_string(doc, "S", "nope", "  d  "), "  d  ");
    EXPECT_EQ(get_string(doc, "s", "key", "x"), "x");
    EXPECT_EQ(doc->get_int(nullptr, "key", 3), 3);
    EXPECT_FLOAT_EQ(doc->get_float("S", nullptr, 2.5f), 2.5f);

    // Buffers: size - 1 bytes and a NUL; size 0 leaves the buffer alone.
    char small[4] = {'z', 'z', 'z', 'z'};
    EXPECT_EQ(doc->get_string("S", "long", "", small, sizeof small), 3u);
    EXPECT_STREQ(small, "abc");
    small[0] = 'q';
    EXPECT_EQ(doc->get_string("S", "long", "", small, 0), 0u);
    EXPECT_EQ(small[0], 'q');
    EXPECT_EQ(doc->get_string("S", "nope", "defaults", small, sizeof small), 3u);
    EXPECT_STREQ(small, "def");
    ini_file::close(doc);
}

// ---- saving ----------------------------------------------------------------------

TEST_F(IniFiles, SaveKeepsCreationOrderDuplicatesQuotesAndCrlf) {
    ini_file* doc = open_text("round.ini", ini_text({"[Zeta]", "x=1", "b=\"q\"", "x=2", "[Alpha]",
                                                     "m=3", "flag", "[Zeta]", "a=4"},
                                                    line_end::lf, true));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->get_int("Zeta", "x", 0), 2);
    EXPECT_EQ(doc->set_float("Alpha", "f", 0.5f, false), k_ok);
    EXPECT_EQ(doc->set_int("Mid", "n", -12, false), k_ok);
    EXPECT_EQ(doc->set_string("Zeta", "s", "two words", false), k_ok);
    EXPECT_EQ(doc->set_int(" Alpha ", " m ", 30, false), k_ok);  // setters trim names
    EXPECT_TRUE(doc->changed());
    EXPECT_EQ(doc->save(), k_ok);
    EXPECT_FALSE(doc->changed());

    const std::string expected = ini_saved({
        {"Zeta", {{"x", "2"}, {"b", "\"q\""}, {"a", "4"}, {"s", "\"two words\""}}},
        {"Alpha", {{"m", "30"}, {"flag", ""}, {"f", "\"0.500000\""}}},
        {"Mid", {{"n", "-12"}}},
    });
    EXPECT_EQ(contents("user/round.ini"), expected);
    ini_file::close(doc);

    // What was written reads back to the same values and saves to the same text.
    doc = ini_file::open(at("user/round.ini").c_str(), 0, nullptr);
    ASSERT_NE(doc, nullptr);
    EXPECT_FLOAT_EQ(doc->get_float("Alpha", "f", 0.0f), 0.5f);
    EXPECT_EQ(get_string(doc, "Zeta", "s"), "two words");
    EXPECT_EQ(doc->get_int("Mid", "n", 0), -12);
    EXPECT_EQ(doc->set_int("Alpha", "m", 30, true), k_ok);  // same value, written at once
    EXPECT_EQ(contents("user/round.ini"), expected);
    ini_file::close(doc);
}

TEST_F(IniFiles, UnchangedDocumentsAreNotWrittenAndCloseSavesChanges) {
    ini_file* doc = open_text("same.ini", "[A]\nx=1\n");
    ASSERT_NE(doc, nullptr);
    put("user/same.ini", "changed behind its back");
    EXPECT_EQ(doc->save(), 1);
    EXPECT_EQ(contents("user/same.ini"), "changed behind its back");

    doc->set_int("A", "y", 2, false);
    EXPECT_EQ(contents("user/same.ini"), "changed behind its back");
    EXPECT_EQ(ini_file::close(doc), k_ok);
    EXPECT_EQ(contents("user/same.ini"), ini_saved({{"A", {{"x", "1"}, {"y", "2"}}}}));
    EXPECT_EQ(entries_in("user"), 1u);  // no temporary file left behind
}

TEST_F(IniFiles, EmptyStringsTouchOnlyTheSectionAndNullSectionsStoreNothing) {
    ini_file* doc = open_text("set.ini", "[A]\nx=\"old\"\n");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->set_string("A", "x", "", false), k_ok);
    EXPECT_EQ(doc->set_string("New", "k", nullptr, false), k_ok);
    EXPECT_TRUE(doc->changed());
    EXPECT_EQ(get_string(doc, "A", "x"), "old");
    EXPECT_NE(doc->find_section("New"), nullptr);
    EXPECT_EQ(ini_file::find_key(doc->find_section("New"), "k"), nullptr);

    EXPECT_EQ(doc->set_int(nullptr, "k", 1, false), k_fail);
    EXPECT_EQ(doc->set_int("   ", "k", 1, false), k_fail);
    EXPECT_FALSE(doc->set_value("A", "", "v"));
    EXPECT_FALSE(doc->set_value("A", " \t ", "v"));  // blank once trimmed: no key
    EXPECT_FALSE(doc->set_value("A", "k", nullptr));
    EXPECT_EQ(doc->put_key(doc->find_section("A"), "", "v"), nullptr);
    EXPECT_EQ(doc->put_key(doc->find_section("A"), "  ", "v"), nullptr);
    EXPECT_EQ(ini_file::find_key(doc->find_section("A"), ""), nullptr);
    EXPECT_EQ(doc->add_section(""), nullptr);
    EXPECT_EQ(ini_file::close(doc), k_ok);
    EXPECT_EQ(contents("user/set.ini"), ini_saved({{"A", {{"x", "\"old\""}}}, {"New", {}}}));
}

TEST_F(IniFiles, OpenCreatesOnlyWhenAskedAndRefusesOverlongPaths) {
    EXPECT_EQ(ini_file::open(at("user/missing.ini").c_str(), 0, nullptr), nullptr);
    EXPECT_FALSE(on_disk("user/missing.ini"));

    ini_file* doc = ini_file::open(at("user/made.ini").c_str(), k_ini_create, nullptr);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(on_disk("user/made.ini"));
    EXPECT_EQ(doc->sections(), nullptr);
    EXPECT_EQ(doc->set_int("Version", "VersionNumber", 4, true), k_ok);
    EXPECT_EQ(contents("user/made.ini"), ini_saved({{"Version", {{"VersionNumber", "4"}}}}));
    ini_file::close(doc);

    // A path cut to 259 characters would name another file.
    const std::string folder = "user/" + std::string(200, 'd');
    std::filesystem::create_directories(at(folder));
    const std::string overlong = at(folder + "/" + std::string(80, 'f') + ".ini");
    ASSERT_GE(overlong.size(), k_ini_path_max);
    EXPECT_EQ(ini_file::open(overlong.c_str(), k_ini_create, nullptr), nullptr);
    EXPECT_EQ(ini_file::open(nullptr, k_ini_create, nullptr), nullptr);
}

TEST_F(IniFiles, OnlyRegularFilesUpToTheCapAreReadAndEachRefusalSaysWhy) {
    const std::string valid = "[A]\r\nx=1\r\n#";
    std::string at_cap = valid;
    at_cap.resize(k_ini_max_file_bytes, 'c');
    std::string over_cap = at_cap + "c";
    put("user/at_cap.ini", at_cap);
    put("user/over_cap.ini", over_cap);
    ASSERT_EQ(::mkfifo(at("user/fifo.ini").c_str(), 0600), 0);
    std::filesystem::create_directories(at("user/folder.ini"));
    struct row {
        const char* name;
        u32 flags;
        ini_open_error error;
        const char* line;  // the debug line of an open without `error`; null: none
    };
    const row rows[] = {
        {"user/at_cap.ini", 0, ini_open_error::none, nullptr},
        {"user/over_cap.ini", k_ini_create, ini_open_error::too_large, "larger than 1 MiB"},
        {"user/fifo.ini", k_ini_create, ini_open_error::not_regular, "not a regular file"},
        {"user/folder.ini", 0, ini_open_error::not_regular, "not a regular file"},
        {"user/missing.ini", 0, ini_open_error::missing, nullptr},
        // Outside the user folders nothing is created.
        {"missing.ini", k_ini_create, ini_open_error::cannot_create, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = at(r.name);
        ini_open_error error = ini_open_error::out_of_memory;
        ini_file* doc = ini_file::open(path.c_str(), r.flags, nullptr, &error);
        EXPECT_EQ(error, r.error);
        EXPECT_EQ(doc != nullptr, r.error == ini_open_error::none);
        if (doc != nullptr) {
            EXPECT_EQ(doc->get_int("A", "x", 0), 1);
            ini_file::close(doc);
            continue;
        }
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ini_file::open(path.c_str(), r.flags, nullptr), nullptr);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, r.line != nullptr ? "ini: " + path + ": " + r.line + "; not read\n" : "");
    }
    // Nothing refused was touched.
    EXPECT_EQ(std::filesystem::file_size(at("user/over_cap.ini")), over_cap.size());
    EXPECT_TRUE(std::filesystem::is_fifo(at("user/fifo.ini")));
    EXPECT_FALSE(on_disk("user/missing.ini"));
    EXPECT_FALSE(on_disk("missing.ini"));
}

TEST_F(IniFiles, ASaveThatCannotWriteFailsKeepsTheChangeAndTheOldFile) {
    // Outside the user folders nothing may be written.
    put("outside.ini", "[A]\r\nx=1\r\n");
    ini_file* doc = ini_file::open(at("outside.ini").c_str(), 0, nullptr);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->set_int("A", "x", 2, true), k_fail);
    EXPECT_TRUE(doc->changed());
    EXPECT_EQ(doc->save(), k_fail);
    EXPECT_EQ(ini_file::close(doc), k_fail);
    EXPECT_EQ(contents("outside.ini"), "[A]\r\nx=1\r\n");
    EXPECT_FALSE(on_disk("outside.ini.tmp"));

    // The temporary file is written but cannot replace the target: it goes.
    doc = open_text("blocked.ini", "[A]\nx=1\n");
    ASSERT_NE(doc, nullptr);
    std::filesystem::remove(at("user/blocked.ini"));
    std::filesystem::create_directories(at("user/blocked.ini/inner"));
    doc->set_int("A", "x", 3, false);
    EXPECT_EQ(doc->save(), k_fail);
    EXPECT_TRUE(doc->changed());
    EXPECT_FALSE(on_disk("user/blocked.ini.tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(at("user/blocked.ini/inner")));

    // Once the way is clear the same document saves.
    std::filesystem::remove_all(at("user/blocked.ini"));
    EXPECT_EQ(doc->save(), k_ok);
    EXPECT_EQ(contents("user/blocked.ini"), ini_saved({{"A", {{"x", "3"}}}}));
    ini_file::close(doc);
}

TEST_F(IniFiles, AllocationFailuresLeaveNothingBehind) {
    put("user/mem.ini", ini_text({"[A]", "x=1", "y=2", "[B]", "z=3"}));
    for (long limit = 0; limit < 40; ++limit) {
        counting_allocator allocator;
        allocator.fail_after(limit);
        ini_file* doc = ini_file::open(at("user/mem.ini").c_str(), 0, &allocator);
        if (doc != nullptr) {
            EXPECT_EQ(doc->get_int("A", "y", 0), 2);
            doc->set_string("C", "s", "text", false);
            doc->set_int("A", "x", 5, false);
            const result saved = doc->save();
            EXPECT_TRUE(saved == k_ok || (saved == 1 && !doc->changed()) ||
                        (saved == k_fail && doc->changed()));
            // An opened document holds the whole file.
            EXPECT_EQ(doc->get_int("B", "z", 0), 3);
            ini_file::close(doc);
        }
        EXPECT_EQ(allocator.live(), 0) << "limit " << limit;
        EXPECT_EQ(contents("user/mem.ini").substr(0, 5), "[A]\r\n") << "limit " << limit;
    }
}

TEST_F(IniFiles, KeyLinesWithBlankNamesAreDroppedAsASaveWouldDropThem) {
    // Every key a document holds is written back by a save: a key line whose
    // name is only blanks names no key at all.
    ini_file* doc = open_text("blank.ini", "[A]\n \n\t=v\n =w\nk=1\n");
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->find_section("A"), nullptr);
    EXPECT_EQ(ini_file::find_key(doc->find_section("A"), ""), nullptr);
    EXPECT_EQ(doc->get_int("A", "k", 0), 1);
    doc->set_int("A", "k", 2, false);
    EXPECT_EQ(ini_file::close(doc), k_ok);
    EXPECT_EQ(contents("user/blank.ini"), ini_saved({{"A", {{"k", "2"}}}}));
}

TEST_F(IniFiles, KeysThatLookLikeCommentsOrHeadersSurviveASave) {
    ini_file* doc = open_text("odd.ini", ini_text({"[A]", "  #y=2", " [x=3", "z=4"}));
    ASSERT_NE(doc, nullptr);
    doc->set_int("A", "z", 5, false);
    ASSERT_EQ(ini_file::close(doc), k_ok);
    EXPECT_EQ(contents("user/odd.ini"), "[A]\r\n #y=2\r\n [x=3\r\nz=5\r\n\r\n");
    doc = ini_file::open(at("user/odd.ini").c_str(), 0, nullptr);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->get_int("A", "#y", 0), 2);
    EXPECT_EQ(doc->get_int("A", "[x", 0), 3);
    ini_file::close(doc);
}

// ---- outside input ---------------------------------------------------------------

TEST_F(IniFiles, CorruptTextNeverReadsPastTheData) {
    // Exact-size heap copies, so any read past the end is caught under ASan.
    const std::vector<std::string> cases = {
        "",
        "[",
        "]",
        "=",
        "[]",
        "[=]",
        "[[A]]\n=x\n",
        "\r\r\n\n",
        "[A]\nx",
        "[A]\n=",
        std::string("[A]\nx=1\0y=2\n", 12),
        std::string("[A\0]\nx=1\n", 9),
        "#",
        "[A]\n#",
        "[A]\n" + std::string(1 << 20, 'k') + "=" + std::string(1 << 20, 'v'),
        "[" + std::string(100000, 's') + "]\nk=v",
    };
    for (const std::string& text : cases) {
        std::vector<char> exact(text.begin(), text.end());
        ini_file* doc = ini_file::open(at("user/parse.ini").c_str(), k_ini_create, nullptr);
        ASSERT_NE(doc, nullptr);
        doc->parse(exact.data(), exact.size());
        ini_file::close(doc);
    }
    ini_file* doc = ini_file::open(at("user/parse.ini").c_str(), 0, nullptr);
    ASSERT_NE(doc, nullptr);
    doc->parse(std::string("[A]\nx=1\0y=2\n", 12).c_str(), 12);
    EXPECT_EQ(doc->get_int("A", "x", 0), 1);
    EXPECT_EQ(doc->get_int("A", "y", 0), 0);  // a zero byte ends the text
    doc->parse(nullptr, 10);
    ini_file::close(doc);
}

TEST_F(IniFiles, RandomTextSavesToTextThatSavesTheSame) {
    // Whatever a file holds, what a save writes loads back to a document that
    // saves to the same bytes.
    static const char alphabet[] = {'[', ']', '=', '#',  '\r',   '\n',   ' ',    '\t',
                                    '"', 'a', 'b', '\0', '\xEF', '\xBB', '\xBF', ';'};
    u32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 300; ++round) {
        std::string text(next() % 200, ' ');
        for (char& c : text) {
            c = alphabet[next() % sizeof alphabet];
        }
        put("user/random.ini", text);
        ini_file* doc = ini_file::open(at("user/random.ini").c_str(), 0, nullptr);
        ASSERT_NE(doc, nullptr);
        ASSERT_TRUE(doc->set_value("end", "k", "v"));
        ASSERT_EQ(ini_file::close(doc), k_ok);
        const std::string first = contents("user/random.ini");

        doc = ini_file::open(at("user/random.ini").c_str(), 0, nullptr);
        ASSERT_NE(doc, nullptr);
        ASSERT_TRUE(doc->set_value("end", "k", "v"));
        ASSERT_EQ(ini_file::close(doc), k_ok);
        ASSERT_EQ(contents("user/random.ini"), first) << "round " << round;
    }
}

}  // namespace
}  // namespace vmk
