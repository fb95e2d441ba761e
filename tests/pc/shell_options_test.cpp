// Command-line switches, the storefront language and the environment switches.
#include <gtest/gtest.h>

#include <string>

#include "pc/shell_options.h"

namespace {

TEST(ShellOptions, RenderModeSwitchesMatchAnywhereAndTheLastOfTheListWins) {
    struct row {
        const char* line;
        vmk::s32 mode;
    };
    const row rows[] = {
        {"", 0},
        {"-neo_mode", 1},
        {"-4k_mode", 2},
        {"-8k_mode", 3},
        {"-16k_mode", 4},
        {"-16k_mode -4k_mode", 4},  // tested in list order, not line order
        {"-4k_mode -neo_mode", 2},
        {"x-neo_modey", 1},         // inside a longer word too
        {"-NEO_MODE -4K_MODE", 0},  // but not in another letter case
        {"-8k_mod", 0},
    };
    for (const row& r : rows) {
        EXPECT_EQ(pc::scan_render_mode(r.line), r.mode) << r.line;
    }
}

TEST(ShellOptions, DupliCountsOnlyAsAWholeArgument) {
    struct row {
        const char* line;
        bool allowed;
    };
    const row rows[] = {
        {"-Dupli", true},          {"-4k_mode -Dupli", true},
        {"-Dupli -4k_mode", true}, {"a\t-Dupli\tb", true},
        {"x-Duplicate", false},    {"-Duplicate", false},
        {"x-Dupli", false},        {"-Duplix -Dupli", true},
        {"-dupli", false},         {"", false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(pc::allows_duplicates(r.line), r.allowed) << r.line;
    }
}

TEST(ShellOptions, CommandLineIsTheArgumentsAfterTheProgramName) {
    const char* argv[] = {"vornak5", "-4k_mode", "", "b c", nullptr};
    EXPECT_EQ(pc::join_command_line(4, argv), "-4k_mode  b c");
    EXPECT_EQ(pc::join_command_line(1, argv), "");
    EXPECT_EQ(pc::join_command_line(0, nullptr), "");
}

TEST(ShellOptions, StorefrontLanguagesMapExactly) {
    struct row {
        const char* name;
        vmk::s32 language;
    };
    const row rows[] = {
        {"japanese", 0}, {"tchinese", 1}, {"koreana", 2},  {"english", 3}, {"korean", 3},
        {"koreanax", 3}, {"Japanese", 3}, {"schinese", 3}, {"", 3},        {nullptr, 3},
    };
    for (const row& r : rows) {
        EXPECT_EQ(pc::language_from_storefront(r.name), r.language)
            << (r.name != nullptr ? r.name : "(null)");
    }
}

TEST(ShellOptions, EnvironmentSwitchesAreParsedStrictly) {
    struct row {
        const char* headless;
        const char* max_frames;
        bool ok;
        bool headless_on;
        vmk::u32 frames;
    };
    const row rows[] = {
        {nullptr, nullptr, true, false, 0},
        {"1", nullptr, true, true, 0},
        {"0", nullptr, true, false, 0},
        {"1", "600", true, true, 600},
        {nullptr, "1", true, false, 1},
        {nullptr, "4294967295", true, false, 4294967295u},
        {"yes", nullptr, false, false, 0},
        {"", nullptr, false, false, 0},
        {" 1", nullptr, false, false, 0},
        {"10", nullptr, false, false, 0},
        {nullptr, "0", false, false, 0},
        {nullptr, "", true, false, 0},  // empty: no limit, as tools/run.sh reads it
        {nullptr, "-5", false, false, 0},
        {nullptr, "+5", false, false, 0},
        {nullptr, "12x", false, false, 0},
        {nullptr, " 12", false, false, 0},
        {nullptr, "4294967296", false, false, 0},
        {nullptr, "99999999999999999999999", false, false, 0},
        {nullptr, "0x10", false, false, 0},
    };
    for (const row& r : rows) {
        pc::environment_options o;
        o.max_frames = 77;
        std::string error;
        const bool ok = pc::parse_environment(r.headless, r.max_frames, &o, &error);
        const std::string what = std::string(r.headless ? r.headless : "-") + " / " +
                                 (r.max_frames ? r.max_frames : "-");
        EXPECT_EQ(ok, r.ok) << what;
        if (ok) {
            EXPECT_EQ(o.headless, r.headless_on) << what;
            EXPECT_EQ(o.headless_set, r.headless != nullptr) << what;
            EXPECT_EQ(o.max_frames, r.frames) << what;
            EXPECT_TRUE(error.empty());
        } else {
            EXPECT_FALSE(error.empty()) << what;
            EXPECT_EQ(o.max_frames, 77u) << what;  // untouched
        }
    }
}

TEST(ShellOptions, StatsSwitchTakesExactlySummaryOrFull) {
    struct row {
        const char* value;
        bool ok;
        pc::summary_detail detail;
    };
    const row rows[] = {
        {nullptr, true, pc::summary_detail::readable},
        {"summary", true, pc::summary_detail::readable},
        {"full", true, pc::summary_detail::full},
        {"", false, {}},
        {"FULL", false, {}},
        {"full ", false, {}},
        {"fullx", false, {}},
        {"1", false, {}},
        {"summary\nfull", false, {}},
    };
    for (const row& r : rows) {
        const std::string what = r.value != nullptr ? r.value : "(unset)";
        // Starts from the other value, so that a result that was not written shows.
        pc::summary_detail detail = r.detail == pc::summary_detail::full
                                        ? pc::summary_detail::readable
                                        : pc::summary_detail::full;
        const pc::summary_detail before = detail;
        std::string error;
        EXPECT_EQ(pc::parse_stats_switch(r.value, &detail, &error), r.ok) << what;
        if (r.ok) {
            EXPECT_EQ(detail, r.detail) << what;
            EXPECT_TRUE(error.empty()) << what;
        } else {
            EXPECT_EQ(detail, before) << what;  // untouched
            EXPECT_EQ(error.rfind("VORNAK5_STATS must be summary or full, not \"", 0), 0u) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << what;
        }
    }
}

TEST(ShellOptions, ValuesInMessagesAreCutAndPrintable) {
    std::string error;
    pc::environment_options o;
    EXPECT_FALSE(pc::parse_environment("\x1b[31mred\n", nullptr, &o, &error));
    EXPECT_EQ(error.find('\x1b'), std::string::npos);
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(pc::printable(std::string(100, 'a').c_str()), std::string(32, 'a') + "...");
    EXPECT_EQ(pc::printable("\xff"
                            "ok"),
              "?ok");
}

}  // namespace
