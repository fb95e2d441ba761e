#include "engine/core/format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/core/looks_like_utf8.h"

namespace {

std::u16string widen(const std::string& s) {
    std::u16string w;
    for (unsigned char c : s) {
        w.push_back(c);
    }
    return w;
}

std::string narrow(const std::u16string& w) {
    std::string s;
    for (char16_t c : w) {
        s.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    }
    return s;
}

template <class... A>
constexpr bool has_narrow_string = (std::is_same_v<A, const char*> || ...);

// Formats through every narrow form (and, unless a narrow string is passed,
// every wide form), checks that they agree with one another, and returns the
// narrow text.
template <class... A>
std::string fmt(const char* format, A... args) {
    char unbounded[1024];
    std::memset(unbounded, 0x7F, sizeof unbounded);
    const int n_unbounded = vmk::str_printf(unbounded, format, args...);
    const std::string text(unbounded);
    EXPECT_EQ(n_unbounded, static_cast<int>(text.size())) << format;

    char bounded[1024];
    const int n_bounded = vmk::str_nprintf(bounded, sizeof bounded, format, args...);
    EXPECT_EQ(std::string(bounded), text) << format;
    EXPECT_EQ(n_bounded, n_unbounded) << format;
    EXPECT_EQ(vmk::str_count(format, args...), n_unbounded) << format;

    if constexpr (!has_narrow_string<A...>) {
        const std::u16string wformat = widen(format);
        char16_t wide[1024];
        const int w_unbounded = vmk::wstr_printf(wide, wformat.c_str(), args...);
        EXPECT_EQ(narrow(wide), text) << format;
        EXPECT_EQ(w_unbounded, n_unbounded) << format;
        const int w_bounded = vmk::wstr_nprintf(wide, 1024, wformat.c_str(), args...);
        EXPECT_EQ(narrow(wide), text) << format;
        EXPECT_EQ(w_bounded, n_unbounded) << format;
        EXPECT_EQ(vmk::wstr_count(wformat.c_str(), args...), n_unbounded) << format;
    }
    return text;
}

template <class... A>
std::string libc(const char* format, A... args) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

struct row {
    std::string got;
    const char* want;
};

void check_rows(const std::vector<row>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].got, rows[i].want) << "row " << i;
    }
}

const double k_inf = std::numeric_limits<double>::infinity();
const double k_nan = std::numeric_limits<double>::quiet_NaN();

// ---- deliberate differences from the C library ------------------------------

struct diff_row {
    std::string ours;
    std::string theirs;
    const char* want_ours;
    const char* want_theirs;
};

TEST(Format, DiffersFromTheCLibraryOnPurpose) {
    const long wide_long = 0x100000005L;
    const char* volatile null_text = nullptr;  // hidden from the compiler's format checks
    const std::vector<diff_row> rows = {
        // "%f" defaults to 3 digits, rounds the stored value half away from zero.
        {fmt("%f", 3.14159), libc("%f", 3.14159), "3.142", "3.141590"},
        {fmt("%.0f", 2.5), libc("%.0f", 2.5), "3", "2"},
        // "%g" counts digits after the point and keeps trailing zeros.
        {fmt("%g", 3.5), libc("%g", 3.5), "3.500000", "3.5"},
        {fmt("%g", 0.0), libc("%g", 0.0), "0.000000e+000", "0"},
        {fmt("%g", 1234567.0), libc("%g", 1234567.0), "1.234567e+006", "1.23457e+06"},
        {fmt("%.2g", 100.5), libc("%.2g", 100.5), "1.01e+002", "1e+02"},
        // Three exponent digits; no width; no renormalising; lowercase inf.
        {fmt("%e", 1500.0), libc("%e", 1500.0), "1.500000e+003", "1.500000e+03"},
        {fmt("%15e", 1.0), libc("%15e", 1.0), "1.000000e+000", "   1.000000e+00"},
        {fmt("%.2e", 9.999), libc("%.2e", 9.999), "10.00e+000", "1.00e+01"},
        {fmt("%E", k_inf), libc("%E", k_inf), "inf", "INF"},
        // "l" reads 32 bits.
        {fmt("%ld", wide_long), libc("%ld", wide_long), "5", "4294967301"},
        // "%p": always 16 digits, no prefix unless "#".
        {fmt("%p", reinterpret_cast<const void*>(0x1234)),
         libc("%p", reinterpret_cast<const void*>(0x1234)), "0000000000001234", "0x1234"},
        // Precision is ignored for integers and strings; width for "c".
        {fmt("%.3d", 5), libc("%.3d", 5), "5", "005"},
        {fmt("%.2s", "abcdef"), libc("%.2s", "abcdef"), "abcdef", "ab"},
        {fmt("%5c", 'A'), libc("%5c", 'A'), "A", "    A"},
        // The last sign flag wins; "0" ends the flags.
        {fmt("%+ d", 5), libc("%+ d", 5), " 5", "+5"},
        {fmt("%0-5d", 42), libc("%0-5d", 42), "%-5d", "42   "},
        // With "0", only a minus sign goes in front of the zeros of a float.
        {fmt("%+08.3f", 3.14159), libc("%+08.3f", 3.14159), "00+3.142", "+003.142"},
        {fmt("%s", null_text), libc("%s", null_text), "(nullptr)", "(null)"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].ours, rows[i].want_ours) << "row " << i;
        EXPECT_EQ(rows[i].theirs, rows[i].want_theirs) << "row " << i;
    }
}

// Conversions the C library treats otherwise (or dangerously) and that print
// themselves here.
TEST(Format, UnknownAndCutConversionsPrintThemselves) {
    check_rows({
        {fmt("%z"), "%z"},
        {fmt("%5zu"), "%zu"},
        {fmt("%I64d"), "%I64d"},
        {fmt("%n"), "%n"},
        {fmt("%o"), "%o"},
        {fmt("%y%Z"), "%y%Z"},
        {fmt("%lhd"), "%hd"},
        {fmt("abc%"), "abc%"},
        {fmt("abc%-08.3ll"), "abc%"},
        {fmt("%%"), "%"},
        {fmt("%5%|"), "%|"},
        {fmt(""), ""},
        {fmt("\x82\xA0%\x82\xA2"), "\x82\xA0%\x82\xA2"},
    });
    // An argument taken by "*" stays taken by an unknown conversion.
    EXPECT_EQ(fmt("%*q%d", 9, 7), "%q7");
}

TEST(Format, OrdinaryConversionsMatchTheCLibrary) {
    const char* cases_int[] = {"%d", "%5d", "%-5d|", "%05d", "%+d",  "% d",   "% +d",   "%u",
                               "%x", "%X",  "%#x",   "%#X",  "%08x", "%#08X", "%#-8x|", "%i"};
    for (const char* f : cases_int) {
        for (int v : {0, 5, -5, 42, 255, INT_MAX, INT_MIN}) {
            if ((f[1] == 'u' || std::strchr(f, 'x') || std::strchr(f, 'X')) && v < 0) {
                continue;
            }
            EXPECT_EQ(fmt(f, v), libc(f, v)) << f << " " << v;
        }
    }
    check_rows({
        {fmt("%s|%8s|%-8s|", "ab", "cd", "ef"), "ab|      cd|ef      |"},
        {fmt("%c%c", 'o', 'k'), "ok"},
        {fmt("%lld", 1LL << 40), "1099511627776"},
        {fmt("%lld", LLONG_MIN), "-9223372036854775808"},
        {fmt("%llu", ULLONG_MAX), "18446744073709551615"},
        {fmt("%llx", 0x123456789ABCDEFULL), "123456789abcdef"},
        {fmt("%.6f", 1.0), "1.000000"},
        {fmt("data/db.%s/%s/%s.bin", "en", "a", "b"), "data/db.en/a/b.bin"},
        {fmt("vmk::job_func(%d)", 3), "vmk::job_func(3)"},
    });
}

TEST(Format, IntegerFlagsWidthAndSizes) {
    check_rows({
        {fmt("%04d", -5), "-005"},
        {fmt("%+04d", 5), "+005"},
        {fmt("% d", 5), " 5"},
        {fmt("% +d", 5), "+5"},
        {fmt("%+d", INT_MAX), "+2147483647"},
        {fmt("%d", INT_MIN), "-2147483648"},
        {fmt("%-05d|", 42), "42   |"},
        {fmt("%*d", -6, 7), "7     "},
        {fmt("%*d|", 4, 7), "   7|"},
        {fmt("%1*d|", 2, 7), " 7|"},  // "1" then "*": the argument replaces the width
        {fmt("%*1d|", 2, 7), "                    7|"},  // 2*10+1
        {fmt("%05u", 42u), "00042"},
        {fmt("%hhd", 255), "-1"},
        {fmt("%hd", 0x18000), "-32768"},
        {fmt("%hu", 65537), "1"},
        {fmt("%hhx", 0x1FF), "ff"},
        {fmt("%#x", 255), "0xff"},
        {fmt("%#x", 0), "0"},
        {fmt("%#08X", 255), "0X0000FF"},
        {fmt("%#8x|", 255), "    0xff|"},
        {fmt("%08x", 255), "000000ff"},
        {fmt("%x", -1), "ffffffff"},
    });
}

TEST(Format, Pointers) {
    check_rows({
        {fmt("%p", reinterpret_cast<const void*>(0x1234)), "0000000000001234"},
        {fmt("%#p", static_cast<const void*>(nullptr)), "0x0000000000000000"},
        {fmt("%20p|", reinterpret_cast<const void*>(0xABC)), "    0000000000000abc|"},
        {fmt("%020p|", reinterpret_cast<const void*>(0xABC)), "    0000000000000abc|"},
        {fmt("%-#20p|", reinterpret_cast<const void*>(0xABC)), "0x0000000000000abc  |"},
    });
}

TEST(Format, FixedForm) {
    check_rows({
        {fmt("%f", 1.0), "1.000"},
        {fmt("%.2f", 2.675), "2.67"},
        {fmt("%.0f", -2.5), "-3"},
        {fmt("%.0f", 0.4), "0"},
        {fmt("%.1f", 0.96), "1.0"},
        {fmt("%.1f", -0.96), "-1.0"},
        {fmt("%+.1f", 0.04), "+0.0"},
        {fmt("% .1f", 0.04), " 0.0"},
        {fmt("%5.2f", -0.001), "-0.00"},
        {fmt("%f", -0.0), "-0.000"},
        {fmt("%f", 1.05), "1.050"},
        {fmt("%08.3f", -3.14159), "-003.142"},
        {fmt("%+08.3f", 3.14159), "00+3.142"},
        {fmt("%-8.1f|", -1.25), "-1.3    |"},
        {fmt("%.18f", 0.5), "0.500000000000000000"},
        {fmt("%f", 9223372036854774784.0), "9223372036854774784.000"},
        {fmt("%f", -9223372036854774784.0), "-9223372036854774784.000"},
        {fmt("%f", k_inf), "inf"},
        {fmt("%f", -k_inf), "-inf"},
        {fmt("%f", k_nan), "nan"},
        {fmt("%+f", k_inf), "inf"},
        {fmt("%08f", k_inf), "     inf"},
        {fmt("%08f", -k_nan), "    -nan"},
    });
}

TEST(Format, ExponentAndGeneralForms) {
    check_rows({
        {fmt("%e", 0.0), "0.000000e+000"},
        {fmt("%e", -0.0), "-0.000000e+000"},
        {fmt("%.2E", -0.00012), "-1.20E-004"},
        {fmt("%E", k_inf), "inf"},
        {fmt("%e", -k_inf), "-inf"},
        {fmt("%e", k_nan), "nan"},
        {fmt("%+-020.1e|", 2.0), "2.0e+000|"},
        {fmt("%e", 1e300), "1.000000e+300"},
        {fmt("%.0e", 5.0), "5e+000"},
        {fmt("%.3e", 4.9406564584124654e-324), "4.941e-324"},
        {fmt("%g", 0.0001), "0.000100"},
        {fmt("%g", 0.00009), "9.000000e-005"},
        {fmt("%G", 0.00009), "9.000000E-005"},
        {fmt("%.2g", 100.0), "100.00"},
        {fmt("%.2g", 100.5), "1.01e+002"},
        {fmt("%g", -2.5), "-2.500000"},
        {fmt("%010.2g", -2.5), "-000002.50"},
        {fmt("%10g|", 1e7), "1.000000e+007|"},
        {fmt("%g", k_inf), "inf"},
        {fmt("%6g|", k_nan), "   nan|"},
    });
}

TEST(Format, StringsAndCharacters) {
    check_rows({
        {fmt("%05s", "ab"), "000ab"},
        {fmt("%-05s|", "ab"), "ab   |"},
        {fmt("%5c|", 'A'), "A|"},
        {fmt("[%s]", ""), "[]"},
        {fmt("%10s|", static_cast<const char*>(nullptr)), " (nullptr)|"},
        {fmt("%s", "\x82\xA0\x82\xA2"), "\x82\xA0\x82\xA2"},  // bytes copied unchanged
    });
    // "c" keeps the low 8 bits (narrow) or 16 bits (wide) of its argument.
    char buf[8];
    EXPECT_EQ(vmk::str_nprintf(buf, sizeof buf, "%c%llc", 0x1E3, 0x1000000000000141LL), 2);
    EXPECT_STREQ(buf,
                 "\xE3"
                 "A");
    char16_t wbuf[16];
    EXPECT_EQ(vmk::wstr_nprintf(wbuf, 8, u"%c%llc", 0x123E3, 0x1000000000003042LL), 2);
    EXPECT_EQ(std::u16string(wbuf), u"\x23E3\x3042");
    // Wide strings.
    EXPECT_EQ(vmk::wstr_nprintf(wbuf, 8, u"%-4s|", u"\x3042"), 5);
    EXPECT_EQ(std::u16string(wbuf), u"\x3042   |");
    EXPECT_EQ(vmk::wstr_printf(wbuf, u"%s", static_cast<const char16_t*>(nullptr)), 9);
    EXPECT_EQ(std::u16string(wbuf), u"(nullptr)");

    // Strings of every length and alignment around the 16-byte steps.
    alignas(16) char text[80];
    for (int start = 0; start < 16; ++start) {
        for (int len = 0; len < 40; ++len) {
            std::memset(text, 'q', sizeof text);
            std::memset(text + start, 'a', static_cast<std::size_t>(len));
            text[start + len] = 0;
            const std::string got = fmt("%s%%", static_cast<const char*>(text + start));
            ASSERT_EQ(got, std::string(static_cast<std::size_t>(len), 'a') + "%")
                << start << " " << len;
        }
    }
}

TEST(Format, LiteralRunsOfEveryAlignment) {
    alignas(16) char format[96];
    for (int start = 0; start < 16; ++start) {
        for (int len = 0; len < 48; ++len) {
            std::memset(format, 'z', sizeof format);
            for (int i = 0; i < len; ++i) {
                format[start + i] = static_cast<char>('a' + i % 26);
            }
            std::memcpy(format + start + len, "%d.", 4);
            std::string want(format + start, static_cast<std::size_t>(len));
            ASSERT_EQ(fmt(format + start, 7), want + "7.") << start << " " << len;
        }
    }
}

// Values the fixed form cannot hold in its 64-bit parts and oversized
// precisions stay within the working storage and keep their meaning.
TEST(Format, LargeMagnitudesAndPrecisions) {
    check_rows({
        {fmt("%f", 1e20), "1.000e+020"},
        {fmt("%.1f", -DBL_MAX), "-1.8e+308"},
        {fmt("%8.0f|", 9223372036854775808.0), "  9e+018|"},
        {fmt("%.20f", 0.5), "0.50000000000000000000"},
        {fmt("%.19g", 1e19), "1.0000000000000000000e+019"},
    });
    const std::string wide_fixed = fmt("%.1000f", 1.0);
    EXPECT_LT(wide_fixed.size(), 256u);
    EXPECT_EQ(wide_fixed.substr(0, 4), "1.00");
    const std::string wide_exp = fmt("%.1000e", -1.0);
    EXPECT_LT(wide_exp.size(), 128u);
    EXPECT_EQ(wide_exp.substr(wide_exp.size() - 5), "e+000");
    const std::string wide_general = fmt("%.99999999999999g", 2.0);
    EXPECT_LT(wide_general.size(), 256u);
    // A signalling NaN is a NaN too.
    const double snan = std::numeric_limits<double>::signaling_NaN();
    EXPECT_EQ(fmt("%f", snan), "nan");
    EXPECT_EQ(fmt("%e", snan), "nan");
}

// ---- bounded output ---------------------------------------------------------

TEST(Format, BoundedOutputIsCutAndTerminated) {
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(vmk::str_nprintf(buf, 6, "%s", "abcdefgh"), 5);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(buf[6], '#');
    EXPECT_EQ(vmk::str_nprintf(buf, 1, "%s", "abcdefgh"), 0);
    EXPECT_STREQ(buf, "");
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(vmk::str_nprintf(buf, 0, "%s", "abcdefgh"), 0);
    EXPECT_EQ(buf[0], '#');

    char16_t wbuf[8];
    std::fill(std::begin(wbuf), std::end(wbuf), u'#');
    EXPECT_EQ(vmk::wstr_nprintf_bytes(wbuf, 1, u"%d", 12345), 0);
    EXPECT_EQ(wbuf[0], u'#');
    EXPECT_EQ(vmk::wstr_nprintf_bytes(wbuf, 8, u"%d", 12345), 3);
    EXPECT_EQ(std::u16string(wbuf), u"123");
    EXPECT_EQ(wbuf[4], u'#');
    EXPECT_EQ(vmk::wstr_nprintf_bytes(wbuf, 9, u"%d", 12345), 3);  // odd sizes round down
    EXPECT_EQ(vmk::wstr_nprintf(wbuf, 0, u"%d", 1), 0);
    EXPECT_EQ(wbuf[0], u'1');
}

// Every size from 0 to past the full length: the bounded forms store exactly
// the prefix that fits, return its length, terminate it and touch nothing
// beyond the size given.
TEST(Format, EverySizeGivesThePrefixAndNeverOverruns) {
    const char* f0 = "lit %05d|%-6s|%#010x|%+08.2f|%e|%g|%p|%c|%zz";
    const std::string full =
        fmt(f0, -42, "ab", 255, 3.14159, 1500.0, 0.5, reinterpret_cast<const void*>(0x10), 'k');
    ASSERT_EQ(full,
              "lit -0042|ab    |0x000000ff|000+3.14|1.500000e+003|0.500000|"
              "0000000000000010|k|%zz");
    const std::u16string wformat = widen(f0);
    const std::u16string wab = u"ab";
    constexpr std::size_t k_guard = 8;
    for (std::size_t size = 0; size <= full.size() + 2; ++size) {
        std::vector<char> buf(size + k_guard, '#');
        const int n = vmk::str_nprintf(buf.data(), size, f0, -42, "ab", 255, 3.14159, 1500.0, 0.5,
                                       reinterpret_cast<const void*>(0x10), 'k');
        const std::size_t want = size == 0 ? 0 : std::min(full.size(), size - 1);
        ASSERT_EQ(n, static_cast<int>(want)) << size;
        if (size > 0) {
            ASSERT_EQ(std::string(buf.data()), full.substr(0, want)) << size;
        }
        for (std::size_t i = size; i < buf.size(); ++i) {
            ASSERT_EQ(buf[i], '#') << size;
        }

        std::vector<char16_t> wbuf(size + k_guard, u'#');
        const int wn =
            vmk::wstr_nprintf(wbuf.data(), size, wformat.c_str(), -42, wab.c_str(), 255, 3.14159,
                              1500.0, 0.5, reinterpret_cast<const void*>(0x10), 'k');
        ASSERT_EQ(wn, static_cast<int>(want)) << size;
        if (size > 0) {
            ASSERT_EQ(narrow(wbuf.data()), full.substr(0, want)) << size;
        }
        for (std::size_t i = size; i < wbuf.size(); ++i) {
            ASSERT_EQ(wbuf[i], u'#') << size;
        }

        std::fill(wbuf.begin(), wbuf.end(), u'#');
        const int bn =
            vmk::wstr_nprintf_bytes(wbuf.data(), size, wformat.c_str(), -42, wab.c_str(), 255,
                                    3.14159, 1500.0, 0.5, reinterpret_cast<const void*>(0x10), 'k');
        const std::size_t bwant = size < 2 ? 0 : std::min(full.size(), size / 2 - 1);
        ASSERT_EQ(bn, static_cast<int>(bwant)) << size;
        if (size >= 2) {
            ASSERT_EQ(narrow(wbuf.data()), full.substr(0, bwant)) << size;
        }
        for (std::size_t i = size / 2; i < wbuf.size(); ++i) {
            ASSERT_EQ(wbuf[i], u'#') << size;
        }
    }
}

TEST(Format, HugeWidthsAreCutAndCountsSaturate) {
    char buf[16];
    EXPECT_EQ(vmk::str_nprintf(buf, sizeof buf, "%2000000000d", 1), 15);
    EXPECT_EQ(std::string(buf), std::string(15, ' '));
    EXPECT_EQ(vmk::str_count("%c%d", 'x', 42), 3);
    EXPECT_EQ(vmk::str_count("%2000000000d", 1), 2000000000);
    EXPECT_EQ(vmk::str_count("%2000000000d%2000000000d", 1, 2), INT_MAX);
    EXPECT_EQ(vmk::wstr_count(u"%*s", INT_MIN, u"x"), INT_MAX);
}

// ---- UTF-8 forms ------------------------------------------------------------

TEST(Format, Utf8FormsConvertShiftJis) {
    char buf[64];
    // Shift-JIS format and argument: あ = 82 A0, い = 82 A2.
    EXPECT_EQ(vmk::str_nprintf_utf8(buf, sizeof buf, "\x82\xA0%s!", "\x82\xA2"), 7);
    EXPECT_STREQ(buf, "\xE3\x81\x82\xE3\x81\x84!");
    EXPECT_EQ(vmk::str_count_utf8("\x82\xA0%s!", "\x82\xA2"), 7);
    // UTF-8 text is used as it is.
    EXPECT_EQ(vmk::str_nprintf_utf8(buf, sizeof buf, "%s=%d", "\xE3\x81\x82", 5), 5);
    EXPECT_STREQ(buf, "\xE3\x81\x82=5");
    EXPECT_EQ(vmk::str_nprintf_utf8(buf, sizeof buf, "%s", static_cast<const char*>(nullptr)), 9);
    EXPECT_STREQ(buf, "(nullptr)");
    // Cut like the other bounded forms.
    EXPECT_EQ(vmk::str_nprintf_utf8(buf, 5, "%s", "\x82\xA0\x82\xA2"), 4);
    EXPECT_STREQ(buf, "\xE3\x81\x82\xE3");

    // A converted argument longer than the scratch is cut, never overrun.
    std::string long_sjis;
    for (int i = 0; i < 2000; ++i) {
        long_sjis += "\x82\xA0";
    }
    std::vector<char> big(8192);
    const int n = vmk::str_nprintf_utf8(big.data(), big.size(), "[%s]", long_sjis.c_str());
    EXPECT_EQ(n, 2 + 1023 * 3);
    EXPECT_EQ(vmk::str_count_utf8("[%s]", long_sjis.c_str()), n);

    char scratch[vmk::k_format_utf8_scratch];
    const char* utf8 = "plain";
    EXPECT_EQ(vmk::str_ensure_utf8(scratch, utf8), utf8);
    EXPECT_STREQ(vmk::str_ensure_utf8(scratch, "\x82\xA0"), "\xE3\x81\x82");
}

TEST(LooksLikeUtf8, DecidesByTheFirstDecisiveByte) {
    struct {
        const char* text;
        bool want;
    } rows[] = {
        {"", true},
        {"plain ascii", true},
        {"\x82\xA0", false},
        {"ab\x9F", false},
        {"\xE6\x97\xA5", true},
        {"\xE6\x41", false},
        {"\xE6\x80", false},     // cut by the terminator
        {"\xA1\xB5\xC1", true},  // half-width katakana bytes only
        {"\xC2\xC3", false},
        {"\xC3\xA9", true},
        {"\xC3\xA9\x85", false},
        {"\xC3\xA9\xC3\xA9\xE6\x97\xA5", true},
        {"\xF0", true},
        {"\xFD\x80", true},
        {"\xFE\xFF\x81", false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(str::looks_like_utf8(r.text), r.want) << r.text;
    }
    // Long chains of two-byte characters are handled without deep recursion.
    std::string chain;
    for (int i = 0; i < 200000; ++i) {
        chain += "\xC3\xA9";
    }
    EXPECT_TRUE(str::looks_like_utf8(chain.c_str()));
    chain += "\x85";
    EXPECT_FALSE(str::looks_like_utf8(chain.c_str()));
}

}  // namespace
