#include "engine/core/parse.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace {

using namespace vmk;

std::u16string widen(std::string_view s) {
    std::u16string w;
    for (char c : s) w.push_back(static_cast<unsigned char>(c));
    return w;
}

constexpr s32 k_s32_max = std::numeric_limits<s32>::max();
constexpr s32 k_s32_min = std::numeric_limits<s32>::min();
constexpr s64 k_s64_max = std::numeric_limits<s64>::max();
constexpr s64 k_s64_min = std::numeric_limits<s64>::min();
constexpr double k_inf = std::numeric_limits<double>::infinity();

// A heap copy of exactly `s` (plus a terminator when asked): the sanitizer
// flags any read past it.
std::unique_ptr<char[]> exact_copy(std::string_view s, bool terminated) {
    auto buf = std::make_unique<char[]>(s.size() + (terminated ? 1 : 0));
    std::memcpy(buf.get(), s.data(), s.size());
    if (terminated) buf[s.size()] = '\0';
    return buf;
}

// ---------------------------------------------------------------------------
// Quick decimal parsers

TEST(ParseQuick, ThirtyTwoBitTable) {
    struct row {
        const char* text;
        s32 as_int;
        u32 as_uint;
    };
    const row rows[] = {
        {"  -42abc", -42, static_cast<u32>(-42)},
        {"+7", 7, 7},
        {"--7", 0, 0},
        {"+-7", 0, 0},
        {"0x1F", 0, 0},
        {"", 0, 0},
        {"abc", 0, 0},
        {"\n\t \v\f\r12", 12, 12},
        {"12 34", 12, 12},
        {"2147483647", k_s32_max, 2147483647u},
        {"2147483648", k_s32_max, 2147483648u},
        {"-2147483648", k_s32_min, 2147483648u},
        {"-2147483649", k_s32_min, 2147483647u},
        {"99999999999", k_s32_max, 0xFFFFFFFFu},
        {"4294967295", k_s32_max, 4294967295u},
        {"4294967296", k_s32_max, 4294967295u},
        {"-1", -1, 4294967295u},
        {"-4294967296", k_s32_min, 1u},
        {"000000000000000000000042", 42, 42},
    };
    for (const row& r : rows) {
        EXPECT_EQ(str_to_int(r.text), r.as_int) << r.text;
        EXPECT_EQ(str_to_uint(r.text), r.as_uint) << r.text;
        const std::u16string w = widen(r.text);
        EXPECT_EQ(wstr_to_int(w.c_str()), r.as_int) << r.text;
        EXPECT_EQ(wstr_to_uint(w.c_str()), r.as_uint) << r.text;
        EXPECT_EQ(str_to_int(std::string_view(r.text)), r.as_int) << r.text;
        EXPECT_EQ(wstr_to_uint(std::u16string_view(w)), r.as_uint) << r.text;
    }
    EXPECT_EQ(str_to_int(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(wstr_to_uint64(static_cast<const char16_t*>(nullptr)), 0u);
}

TEST(ParseQuick, SixtyFourBitTable) {
    struct row {
        const char* text;
        s64 as_int;
        u64 as_uint;
    };
    const row rows[] = {
        {"9223372036854775807", k_s64_max, 9223372036854775807ull},
        {"9223372036854775808", k_s64_max, 9223372036854775808ull},
        {"-9223372036854775808", k_s64_min, 9223372036854775808ull},
        {"-9223372036854775809", k_s64_min, 9223372036854775807ull},
        {"18446744073709551615", k_s64_max, 18446744073709551615ull},
        {"18446744073709551616", k_s64_max, 18446744073709551615ull},
        {"-18446744073709551616", k_s64_min, 1ull},
        {"-1", -1, 18446744073709551615ull},
        {" 4294967296", 4294967296ll, 4294967296ull},
    };
    for (const row& r : rows) {
        EXPECT_EQ(str_to_int64(r.text), r.as_int) << r.text;
        EXPECT_EQ(str_to_uint64(r.text), r.as_uint) << r.text;
        const std::u16string w = widen(r.text);
        EXPECT_EQ(wstr_to_int64(w.c_str()), r.as_int) << r.text;
        EXPECT_EQ(wstr_to_uint64(w.c_str()), r.as_uint) << r.text;
    }
}

TEST(ParseQuick, WideUnitsAboveAsciiAreNeitherDigitsNorSpace) {
    // Units whose low byte looks like a digit or a space must not pass.
    EXPECT_EQ(wstr_to_int(u"\u0131"), 0);   // low byte '1'
    EXPECT_EQ(wstr_to_int(u"7\u0138"), 7);  // low byte '8'
    EXPECT_EQ(wstr_to_int(u"\u0120"
                          u"5"),
              0);  // low byte ' '
    EXPECT_EQ(wstr_to_int(u"\u3000"
                          u"5"),
              0);                                          // ideographic space
    EXPECT_EQ(wstr_to_int(u"\uFF15"), 0);                  // full-width 5
    EXPECT_EQ(wstr_parse_int(u"\u0141", nullptr, 36), 0);  // low byte 'A'
    EXPECT_EQ(wstr_to_double(u"\u0131.5"), 0.0);
    EXPECT_EQ(str_to_int("\xB1"), 0);
}

TEST(ParseQuick, LengthBoundedFormsStopAtTheLength) {
    const std::string_view digits = "123456";
    EXPECT_EQ(str_to_int(digits.substr(0, 3)), 123);
    EXPECT_EQ(str_to_uint64(digits.substr(0, 0)), 0u);
    EXPECT_EQ(wstr_to_int(std::u16string_view(u"-98765", 3)), -98);
    // No terminator anywhere: the sanitizer flags a read past the cell.
    for (std::string_view cell : {"42", "-", "  ", "4294967296"}) {
        auto buf = exact_copy(cell, false);
        const std::string_view view(buf.get(), cell.size());
        EXPECT_EQ(str_to_uint64(view), str_to_uint64(std::string(cell).c_str())) << cell;
    }
}

// ---------------------------------------------------------------------------
// Parsers with a base

TEST(ParseBased, Table) {
    struct row {
        const char* text;
        int base;
        s32 value;
        int end;  // units consumed
    };
    const row rows[] = {
        {"0x1A", 0, 26, 4},
        {"0X1a", 0, 26, 4},
        {"017", 0, 15, 3},
        {"09", 0, 0, 1},
        {"0", 0, 0, 1},
        {"0x", 0, 0, 0},
        {"0xg", 0, 0, 0},
        {"z", 0, 0, 0},
        {"  -12z", 0, -12, 5},
        {"+5", 10, 5, 2},
        {"0XfF", 16, 255, 4},
        {"fF", 16, 255, 2},
        {"0x", 16, 0, 0},
        {"0x10", 10, 0, 1},
        {"0x10", 8, 0, 1},
        {"Zz", 36, 1295, 2},
        {"1012", 2, 5, 3},
        {"12", 1, 0, 0},
        {"12", 37, 0, 0},
        {"12", -2, 0, 0},
        {"", 10, 0, 0},
        {"-", 10, 0, 0},
        {"99999999999 rest", 10, k_s32_max, 11},
        {"-99999999999", 10, k_s32_min, 12},
        {"2147483648", 10, k_s32_max, 10},
        {"-2147483648", 10, k_s32_min, 11},
        {"-80000000", 16, k_s32_min, 9},
        {"ffffffffff", 16, k_s32_max, 10},
    };
    for (const row& r : rows) {
        const std::u16string w = widen(r.text);
        const char* end = reinterpret_cast<const char*>(1);
        EXPECT_EQ(str_parse_int(r.text, &end, r.base), r.value) << r.text << " base " << r.base;
        EXPECT_EQ(end - r.text, r.end) << r.text << " base " << r.base;
        end = nullptr;
        EXPECT_EQ(str_parse_int(r.text, r.base, &end), r.value) << r.text;
        EXPECT_EQ(end - r.text, r.end) << r.text;
        EXPECT_EQ(str_parse_int(r.text, nullptr, r.base), r.value) << r.text;

        const char16_t* wend = nullptr;
        EXPECT_EQ(wstr_parse_int(w.c_str(), &wend, r.base), r.value) << r.text;
        EXPECT_EQ(wend - w.c_str(), r.end) << r.text;

        std::size_t used = 99;
        EXPECT_EQ(str_parse_int(std::string_view(r.text), &used, r.base), r.value) << r.text;
        EXPECT_EQ(used, static_cast<std::size_t>(r.end)) << r.text;
    }
}

TEST(ParseBased, UnsignedAndSixtyFourBitResults) {
    EXPECT_EQ(str_parse_uint("-1", nullptr, 10), 4294967295u);
    EXPECT_EQ(str_parse_uint("4294967296", nullptr, 10), 4294967295u);
    EXPECT_EQ(str_parse_uint("-4294967296", nullptr, 10), 1u);
    EXPECT_EQ(str_parse_uint("FFFFFFFF", nullptr, 16), 0xFFFFFFFFu);
    EXPECT_EQ(str_parse_uint64("0xFFFFFFFFFFFFFFFF", nullptr, 0), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(str_parse_uint64("0x10000000000000000", nullptr, 0), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(str_parse_int64("-0x8000000000000000", nullptr, 0), k_s64_min);
    EXPECT_EQ(str_parse_int64("777777777777777777777", nullptr, 0), k_s64_max);
    EXPECT_EQ(str_parse_int64("1y2p0ij32e8e7", nullptr, 36), k_s64_max);  // 2^63 - 1
    EXPECT_EQ(str_parse_int64("1y2p0ij32e8e6", 36, nullptr), k_s64_max - 1);
    EXPECT_EQ(str_parse_int64("1y2p0ij32e8e8", nullptr, 36), k_s64_max);  // clamped
    EXPECT_EQ(str_parse_uint64("3w5e11264sgsf", nullptr, 36), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(str_parse_uint64("3w5e11264sgsg", nullptr, 36), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(str_parse_uint64("3w5e11264sgse", nullptr, 36), 0xFFFFFFFFFFFFFFFEull);
    EXPECT_EQ(wstr_parse_uint(u"-1", nullptr, 10), 4294967295u);
    EXPECT_EQ(wstr_parse_uint64(u"zz", 36, nullptr), 1295u);
    EXPECT_EQ(wstr_parse_int64(u"-zz", nullptr, 36), -1295);
}

TEST(ParseBased, NullTextAndEndPositions) {
    const char* end = reinterpret_cast<const char*>(1);
    EXPECT_EQ(str_parse_int(nullptr, &end, 10), 0);
    EXPECT_EQ(end, nullptr);
    // Overflow: with an end the remaining digits are passed over.
    const char* text = "123456789012345678901234567890xyz";
    EXPECT_EQ(str_parse_int64(text, &end, 10), k_s64_max);
    EXPECT_EQ(end, text + 30);
    std::size_t used = 0;
    EXPECT_EQ(str_parse_uint(std::string_view(text).substr(0, 12), &used, 10), 0xFFFFFFFFu);
    EXPECT_EQ(used, 12u);
}

TEST(ParseBased, NeverReadsPastTheTextOrItsLength) {
    for (std::string_view cell : {"0", "0x", "-0x", " +", "0X1", "1z"}) {
        auto terminated = exact_copy(cell, true);
        const char* end = nullptr;
        const s64 v = str_parse_int64(terminated.get(), &end, 0);
        EXPECT_LE(end - terminated.get(), static_cast<std::ptrdiff_t>(cell.size())) << cell;

        auto bare = exact_copy(cell, false);
        std::size_t used = 0;
        EXPECT_EQ(str_parse_int64(std::string_view(bare.get(), cell.size()), &used, 0), v) << cell;
        EXPECT_LE(used, cell.size());
    }
    // A view that ends right after the "0": the "x" beyond it is not looked at.
    EXPECT_EQ(str_parse_int(std::string_view("0x1F", 1), nullptr, 0), 0);
    EXPECT_EQ(str_parse_int(std::string_view("0x1F", 1), nullptr, 16), 0);
}

// ---------------------------------------------------------------------------
// Floating-point parser

bool same_double(double a, double b) {
    return std::bit_cast<u64>(a) == std::bit_cast<u64>(b) || (std::isnan(a) && std::isnan(b));
}

TEST(ParseFloat, Table) {
    struct row {
        const char* text;
        double value;
        int end;
    };
    const row rows[] = {
        {"1.5", 1.5, 3},
        {"0.3", 0.30000000000000004, 3},
        {"  \t-2.25xyz", -2.25, 8},
        {"+4", 4.0, 2},
        {".5", 0.5, 2},
        {"5.", 5.0, 2},
        {"-0", -0.0, 2},
        {"-.0", -0.0, 3},
        {"1.5e+2", 150.0, 6},
        {"1.5e-2", 1.5 * (1.0 / 100.0), 6},
        {"1.5E2", 150.0, 5},
        {"1.5e2x", 150.0, 5},
        {"2e+", 2.0, 3},
        {"2e", 2.0, 2},
        {"2ex", 2.0, 2},
        {"2e-", 2.0, 3},
        {"25e-1", 2.5, 5},
        {"1e22", 1e22, 4},
        {"-inf", -k_inf, 4},
        {"infinity", k_inf, 3},
        {"nan", std::numeric_limits<double>::quiet_NaN(), 3},
        {"INF", 0.0, 0},
        {"in", 0.0, 0},
        {"na", 0.0, 0},
        {"  -x", -0.0, 3},  // spaces and sign are consumed
        {"\n1.5", 0.0, 0},
        {"", 0.0, 0},
        {".", 0.0, 1},
        {"1e-400", 0.0, 6},
        {"1e+400", k_inf, 6},
        {"-1e400", -k_inf, 6},
        {"0e400", 0.0, 5},
        {"-0e400", -0.0, 6},
    };
    for (const row& r : rows) {
        const char* end = nullptr;
        const double v = str_to_double(r.text, &end);
        EXPECT_TRUE(same_double(v, r.value)) << r.text << " gave " << v;
        EXPECT_EQ(end - r.text, r.end) << r.text;
        EXPECT_TRUE(same_double(str_to_double(r.text), r.value)) << r.text;

        const std::u16string w = widen(r.text);
        const char16_t* wend = nullptr;
        EXPECT_TRUE(same_double(wstr_to_double(w.c_str(), &wend), r.value)) << r.text;
        EXPECT_EQ(wend - w.c_str(), r.end) << r.text;

        std::size_t used = 0;
        EXPECT_TRUE(same_double(str_to_double(std::string_view(r.text), &used), r.value)) << r.text;
        EXPECT_EQ(used, static_cast<std::size_t>(r.end)) << r.text;
    }
}

TEST(ParseFloat, NanCarriesTheSign) {
    EXPECT_EQ(std::bit_cast<u64>(str_to_double("nan")), 0x7FF8000000000000ull);
    EXPECT_EQ(std::bit_cast<u64>(str_to_double("-nan")), 0xFFF8000000000000ull);
    EXPECT_EQ(std::bit_cast<u32>(str_to_float("-nan")), 0xFFC00000u);
}

TEST(ParseFloat, FloatFormsRoundTheDouble) {
    EXPECT_EQ(str_to_float("0.3"), 0.3f);
    EXPECT_EQ(str_to_float("1.5e+2"), 150.0f);
    EXPECT_EQ(str_to_float("1e39"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(str_to_float("\n1.5"), 0.0f);
    const char* end = nullptr;
    EXPECT_EQ(str_to_float("-0.125;", &end), -0.125f);
    EXPECT_EQ(*end, ';');
    const char16_t* wend = nullptr;
    EXPECT_EQ(wstr_to_float(u"6.25e-1,", &wend), 0.625f);
    EXPECT_EQ(*wend, u',');
    EXPECT_EQ(wstr_to_float(u"3.5"), 3.5f);
    std::size_t used = 0;
    EXPECT_EQ(wstr_to_float(std::u16string_view(u"12.5e1", 4), &used), 12.5f);
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(str_to_float(std::string_view("7.75"), nullptr), 7.75f);
    EXPECT_EQ(wstr_to_double(std::u16string_view(u"-2e1"), nullptr), -20.0);
}

TEST(ParseFloat, NullText) {
    const char* end = reinterpret_cast<const char*>(1);
    EXPECT_EQ(str_to_double(nullptr, &end), 0.0);
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(str_to_float(static_cast<const char*>(nullptr)), 0.0f);
    EXPECT_EQ(wstr_to_double(static_cast<const char16_t*>(nullptr)), 0.0);
}

TEST(ParseFloat, HugeExponentsAndLongDigitRunsTerminate) {
    struct row {
        std::string text;
        double value;
    };
    const std::string nines(400, '9');
    const std::string zeros(400, '0');
    const row rows[] = {
        {"1e2147483647", k_inf},
        {"1e2147483648", k_inf},
        {"1e99999999999999999999", k_inf},
        {"-1e99999999999999999999", -k_inf},
        {"1e-2147483648", 0.0},
        {"1e-99999999999999999999", 0.0},
        {"-1e-99999999999999999999", -0.0},
        {"1e" + nines, k_inf},
        {"1e-" + nines, 0.0},
        {"0e" + nines, 0.0},
        {"0.0e" + nines, 0.0},
        {nines + "e-" + nines, k_inf},  // the digits alone are past the range
        {nines, k_inf},
        {nines + "e-400", k_inf},
        {"0." + zeros + "1", 0.0},
        {"1e-" + zeros + "5", 1e-5},
    };
    for (const row& r : rows) {
        const char* end = nullptr;
        const double v = str_to_double(r.text.c_str(), &end);
        EXPECT_TRUE(same_double(v, r.value)) << r.text.substr(0, 30) << " gave " << v;
        EXPECT_EQ(end, r.text.c_str() + r.text.size());
    }
    // A long fraction keeps its value instead of running into infinity
    // times zero.
    const std::string thirds = "0." + std::string(400, '3');
    EXPECT_NEAR(str_to_double(thirds.c_str()), 1.0 / 3.0, 1e-12);
    const std::string long_one = "1." + std::string(400, '0') + "e2";
    EXPECT_EQ(str_to_double(long_one.c_str()), 100.0);
}

TEST(ParseFloat, NeverReadsPastTheTextOrItsLength) {
    // Each cell is the whole allocation (terminated, or bare behind a view):
    // an exponent or a word at the very end must not read beyond it.
    for (std::string_view cell : {"2e", "2E-", "2e+", "-", "i", "in", "n", "na", "1.", "1.5e2"}) {
        auto terminated = exact_copy(cell, true);
        const char* end = nullptr;
        const double v = str_to_double(terminated.get(), &end);
        EXPECT_LE(end - terminated.get(), static_cast<std::ptrdiff_t>(cell.size())) << cell;

        auto bare = exact_copy(cell, false);
        std::size_t used = 0;
        EXPECT_TRUE(same_double(str_to_double(std::string_view(bare.get(), cell.size()), &used), v))
            << cell;
        EXPECT_EQ(used, static_cast<std::size_t>(end - terminated.get())) << cell;
    }
    // The exponent digits beyond a view's end are not part of the number.
    std::size_t used = 0;
    EXPECT_EQ(str_to_double(std::string_view("2e5", 2), &used), 2.0);
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(str_to_double(std::string_view("nan", 2), &used), 0.0);
    EXPECT_EQ(used, 0u);
}

}  // namespace
