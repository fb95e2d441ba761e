#include "engine/core/text_convert.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cp932_tables.h"

namespace vmk {
namespace {

using bytes = std::string;
using units = std::u16string;

template <typename D, typename S>
using conversion = std::size_t (*)(D*, std::size_t, const S*);

// Converts the whole text into a buffer of exactly the counted size.
template <typename D, typename S>
std::basic_string<D> full(conversion<D, S> convert, const std::basic_string<S>& text) {
    const std::size_t needed = convert(nullptr, 0, text.c_str());
    std::vector<D> out(needed + 1, D(0x55));
    EXPECT_EQ(convert(out.data(), out.size(), text.c_str()), needed);
    EXPECT_EQ(out[needed], D(0));
    return std::basic_string<D>(out.data(), needed);
}

// The source copied into a heap block of exactly its size, so that a read
// past the terminator is caught by the address sanitizer.
template <typename S>
std::unique_ptr<S[]> exact(const std::basic_string<S>& text) {
    std::unique_ptr<S[]> copy(new S[text.size() + 1]);
    std::memcpy(copy.get(), text.c_str(), (text.size() + 1) * sizeof(S));
    return copy;
}

bytes b(std::initializer_list<int> values) {
    bytes out;
    for (const int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

TEST(TextConvert, ExamplesOfEachConversion) {
    EXPECT_EQ(full(sjis_to_utf16, b({0x82, 0xA0})), u"\u3042");
    EXPECT_EQ(full(utf16_to_sjis, units(u"\u3042")), b({0x82, 0xA0}));
    EXPECT_EQ(full(sjis_to_utf16, b({0xB1})), u"\uFF71");
    EXPECT_EQ(full(utf16_to_sjis, units(u"\uFF71")), b({0xB1}));
    EXPECT_EQ(full(utf16_to_sjis, units(u"a\u00E9b")), "a?b");
    EXPECT_EQ(full(utf8_to_utf16, b({0xE3, 0x81, 0x82})), u"\u3042");
    EXPECT_EQ(full(utf8_to_utf16, b({0xC3, 0x41, 0x42})), u"?B");
    EXPECT_EQ(full(utf8_to_utf16, b({0xF0, 0x9F, 0x98, 0x80})), u"\U0001F600");
    EXPECT_EQ(full(utf16_to_utf8, units(u"\U0001F600")), b({0xF0, 0x9F, 0x98, 0x80}));
    EXPECT_EQ(full(utf16_to_utf8, units(u"A\u00E9\u3042")), "A\xC3\xA9\xE3\x81\x82");
    EXPECT_EQ(full(latin1_to_utf16, b({0xE9, 0x41})), u"\u00E9A");
    EXPECT_EQ(full(latin1_to_utf8, b({0xE9})), b({0xC3, 0xA9}));
    EXPECT_EQ(full(utf16_to_latin1, units(u"\u00E9\u3042z")), b({0xE9, '?', 'z'}));
    EXPECT_EQ(full(utf8_to_latin1, b({0xC3, 0xA9, 0xE3, 0x81, 0x82})), b({0xE9, '?'}));
    EXPECT_EQ(full(sjis_to_utf8, b({'x', 0x82, 0xA0, 0xB1})), "x\xE3\x81\x82\xEF\xBD\xB1");
    EXPECT_EQ(full(utf8_to_sjis, bytes("x\xE3\x81\x82\xEF\xBD\xB1\xC3\xA9")),
              b({'x', 0x82, 0xA0, 0xB1, '?'}));
    EXPECT_EQ(full(copy_text_bounded, bytes("abc")), "abc");
}

TEST(TextConvert, CapacityCutsBeforeTheFirstCharacterThatDoesNotFit) {
    char out[8];
    std::memset(out, 0x55, sizeof out);
    EXPECT_EQ(copy_text_bounded(out, 3, "abc"), 2u);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(copy_text_bounded(nullptr, 3, "abc"), 3u);
    EXPECT_EQ(copy_text_bounded(out, 0, "abc"), 3u);
    EXPECT_EQ(out[0], 'a');  // capacity 0 writes nothing

    // A three-byte UTF-8 character needs three bytes besides the terminator.
    EXPECT_EQ(utf16_to_utf8(out, 4, u"a\u3042"), 1u);
    EXPECT_STREQ(out, "a");
    // A surrogate pair needs two units; a double-byte code two bytes.
    char16_t wide[4];
    EXPECT_EQ(utf8_to_utf16(wide, 2, "\xF0\x9F\x98\x80"), 0u);
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(utf16_to_sjis(out, 2, u"\u3042"), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(utf16_to_sjis(out, 3, u"\u3042"), 2u);
    // A null source is the empty text.
    EXPECT_EQ(sjis_to_utf8(out, sizeof out, nullptr), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(utf16_to_utf8(nullptr, 0, nullptr), 0u);
}

// For every conversion and every capacity: nothing is written past the
// capacity, the result is a terminated prefix of the full result ending on a
// character boundary, and the counting mode matches what is written.
template <typename D, typename S>
void check_every_capacity(conversion<D, S> convert, const std::basic_string<S>& text,
                          std::size_t max_char_units) {
    const std::basic_string<D> whole = full(convert, text);
    const auto source = exact(text);
    for (std::size_t capacity = 1; capacity <= whole.size() + 1; ++capacity) {
        std::unique_ptr<D[]> out(new D[capacity]);  // exact: overruns are caught
        const std::size_t n = convert(out.get(), capacity, source.get());
        ASSERT_LE(n, capacity - 1);
        ASSERT_EQ(out[n], D(0));
        ASSERT_EQ(std::basic_string<D>(out.get(), n), whole.substr(0, n)) << capacity;
        ASSERT_LT(capacity - 1 - n, max_char_units) << "stopped too early at " << capacity;
    }
}

TEST(TextConvert, NoConversionWritesPastItsCapacity) {
    const bytes sjis =
        b({'A', 0x82, 0xA0, 0xB1, 0x81, 0x0A, 0x80, 0x88, 0x9F, 0xF0, 0x87, 0x95, 0x81, 0x7F, 'z'});
    const bytes utf8 = "A\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80\xC3\x41\x80\xF4\x90\x80\x80z";
    const units utf16 = u"A\u00E9\u3042\U0001F600\uFF71\xD800xy\xDC00z";
    const bytes latin = b({'A', 0xE9, 0xFF, 0x80, 'z'});
    check_every_capacity(sjis_to_utf16, sjis, 1);
    check_every_capacity(sjis_to_utf8, sjis, 3);
    check_every_capacity(utf8_to_utf16, utf8, 2);
    check_every_capacity(utf8_to_sjis, utf8, 2);
    check_every_capacity(utf8_to_latin1, utf8, 1);
    check_every_capacity(utf16_to_utf8, utf16, 4);
    check_every_capacity(utf16_to_sjis, utf16, 2);
    check_every_capacity(utf16_to_latin1, utf16, 1);
    check_every_capacity(latin1_to_utf16, latin, 1);
    check_every_capacity(latin1_to_utf8, latin, 2);
    check_every_capacity(copy_text_bounded, latin, 1);
}

TEST(TextConvert, CharactersWithTwoCodesEncodeToTheFixedChoice) {
    const struct {
        char16_t unit;
        u8 lead, trail;
    } cases[] = {
        {0x221A, 0x87, 0x95}, {0x2220, 0x81, 0xDA}, {0x2229, 0x87, 0x9B}, {0x222A, 0x87, 0x9C},
        {0x222B, 0x81, 0xE7}, {0x2235, 0x87, 0x9A}, {0x2252, 0x87, 0x90}, {0x2261, 0x81, 0xDF},
        {0x22A5, 0x81, 0xDB}, {0xFFE2, 0x81, 0xCA},
    };
    for (const auto& c : cases) {
        const char16_t text[2] = {c.unit, 0};
        EXPECT_EQ(full(utf16_to_sjis, units(text)), b({c.lead, c.trail}))
            << std::hex << static_cast<int>(c.unit);
    }
    // Both codes of each decode to the character.
    const bytes twins = b({0x81, 0xE3, 0x87, 0x95, 0x81, 0xCA, 0xEE, 0xF9});
    EXPECT_EQ(full(sjis_to_utf16, twins), u"\u221A\u221A\uFFE2\uFFE2");
}

// The generated tables: every defined code round-trips, the encode table is
// sorted and holds each defined code once, and only the ten characters above
// have two codes.
TEST(TextConvert, TablesAgreeWithEachOther) {
    std::size_t defined = 0;
    std::size_t twins = 0;
    for (int lead = 0x81; lead <= 0xEF; ++lead) {
        if (!cp932::is_lead(static_cast<u8>(lead))) {
            continue;
        }
        for (int trail = 0x40; trail <= 0xFF; ++trail) {
            const char16_t unit = cp932::k_decode[cp932::decode_index(lead, trail)];
            if (unit == 0) {
                const bytes code = b({lead, trail});
                EXPECT_EQ(full(sjis_to_utf16, code), u"?") << std::hex << lead << trail;
                continue;
            }
            ++defined;
            const char16_t text[2] = {unit, 0};
            const bytes back = full(utf16_to_sjis, units(text));
            ASSERT_EQ(back.size(), 2u);
            if (back != b({lead, trail})) {
                ++twins;
                EXPECT_EQ(cp932::k_decode[cp932::decode_index(back[0], back[1])], unit);
            }
        }
    }
    EXPECT_EQ(defined, cp932::k_encode_count);
    EXPECT_EQ(twins, 10u);
    for (std::size_t i = 1; i < cp932::k_encode_count; ++i) {
        ASSERT_LE(cp932::k_encode[i - 1].unit, cp932::k_encode[i].unit) << i;
    }
}

TEST(TextConvert, ShiftJisBadTrailsAndStrayBytes) {
    const struct {
        bytes in;
        units out;
    } cases[] = {
        {b({0x82, 0x0A, 'b'}), u"?\nb"},  // trail below 0x40: the trail stands alone
        {b({0xE0, 0x3F}), u"??"},         // ... and is read as a character of its own
        {b({0x81, 0x7F, 'b'}), u"?b"},    // an undefined code
        {b({0x82}), u""},                 // lead byte before the end
        {b({'a', 0x82}), u"a"},
        {b({0x80, 'a', 0xA0, 'b', 0xF0, 'c', 0xFF, 0xFC}), u"abc"},  // skipped bytes
        {b({0xF0, 0x82, 0xA0}), u"\u3042"},  // the byte after a skipped one starts afresh
        {b({0xDF, 0xA1}), u"\uFF9F\uFF61"},
    };
    for (const auto& c : cases) {
        const auto source = exact(c.in);
        const std::size_t needed = sjis_to_utf16(nullptr, 0, source.get());
        std::vector<char16_t> out(needed + 1);
        EXPECT_EQ(sjis_to_utf16(out.data(), out.size(), source.get()), c.out.size());
        EXPECT_EQ(units(out.data()), c.out);
    }
}

TEST(TextConvert, TruncatedAndBrokenUtf8) {
    const struct {
        bytes in;
        units out;
    } cases[] = {
        {b({0xC3}), u"?"},  // NUL where a continuation is due
        {b({'a', 0xE3, 0x81}), u"a?"},
        {b({0xF0, 0x9F, 0x98}), u"??"},  // a four-byte lead gives two units
        {b({0xF0}), u"??"},
        {b({0x80, 'a'}), u"?a"},  // stray continuation byte
        {b({0xFF, 0xF8, 'a'}), u"??a"},
        {b({0xE3, 0x41, 0x82, 'z'}), u"?z"},   // all three bytes consumed
        {b({0xF4, 0x90, 0x80, 0x80}), u"??"},  // beyond U+10FFFF
        {b({0xF0, 0x8F, 0xBF, 0xBF}), u"??"},  // below U+10000
        {b({0xF4, 0x8F, 0xBF, 0xBF}), u"\U0010FFFF"},
    };
    for (const auto& c : cases) {
        const auto source = exact(c.in);
        const std::size_t needed = utf8_to_utf16(nullptr, 0, source.get());
        std::vector<char16_t> out(needed + 1);
        EXPECT_EQ(utf8_to_utf16(out.data(), out.size(), source.get()), c.out.size());
        EXPECT_EQ(units(out.data()), c.out);
    }
    // A 0 unit from an overlong form ends the text of a conversion through
    // UTF-16, as it ends that UTF-16 text.
    EXPECT_EQ(full(utf8_to_sjis, b({'a', 0xC0, 0x80, 'b'})), "a");
}

TEST(TextConvert, LoneSurrogates) {
    const struct {
        units in;
        bytes out;
    } cases[] = {
        {u"\xD800"
         u"AB",
         "?B"},  // a lone surrogate also takes the unit after it
        {u"\xDC00\xD800"
         u"C",
         "?C"},
        {u"A\xD800", "A"},  // one before the end is dropped
        {u"A\xDC00", "A"},
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        const auto source = exact(c.in);
        const std::size_t needed = utf16_to_utf8(nullptr, 0, source.get());
        std::vector<char> out(needed + 1);
        EXPECT_EQ(utf16_to_utf8(out.data(), out.size(), source.get()), c.out.size());
        EXPECT_EQ(bytes(out.data()), c.out);
    }
    EXPECT_EQ(full(utf16_to_sjis, units(u"\xD800"
                                        u"A")),
              "?A");
    EXPECT_EQ(full(utf16_to_latin1, units(u"\xDFFF")), "?");
}

// A text long enough to take many pieces of the conversion through UTF-16,
// compared with the two steps done over whole buffers.
TEST(TextConvert, ConversionsThroughUtf16MatchTheTwoStepsDoneWhole) {
    bytes sjis;
    for (int i = 0; i < 3000; ++i) {
        sjis += b({0x82, 0xA0 + i % 80});
        sjis += static_cast<char>('a' + i % 26);
        sjis += b({0xB1 + i % 40});
        if (i % 97 == 0) {
            sjis += b({0x80, 0x82, 0x0A});
        }
    }
    const units wide = full(sjis_to_utf16, sjis);
    const bytes utf8 = full(utf16_to_utf8, wide);
    EXPECT_EQ(full(sjis_to_utf8, sjis), utf8);
    EXPECT_EQ(full(utf8_to_sjis, utf8), full(utf16_to_sjis, wide));
    EXPECT_EQ(full(utf8_to_latin1, utf8), full(utf16_to_latin1, wide));

    // Cuts at sizes around the piece size end on whole characters.
    for (std::size_t capacity : {511u, 512u, 513u, 1024u, 1537u, 4000u}) {
        std::vector<char> out(capacity);
        const std::size_t n = sjis_to_utf8(out.data(), capacity, sjis.c_str());
        EXPECT_EQ(bytes(out.data(), n), utf8.substr(0, n));
        EXPECT_GT(n + 4, capacity - 1);
    }
}

TEST(TextConvert, PackedHandles) {
    packed_string handle = 1;
    wide_handle_make(&handle, u"\u3042bc");
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(units(wide_handle_text(handle)), u"\u3042bc");
    EXPECT_EQ(packed_string_length(handle), 3u);
    EXPECT_EQ(handle >> 44, 1u);  // (2 x 3 + 6) rounded up to 16 = 16 bytes
    EXPECT_EQ((handle & ((u64{1} << 44) - 1)) << 4,
              reinterpret_cast<u64>(wide_handle_text(handle)) - 4);
    packed_string_free(&handle);
    EXPECT_EQ(handle, 0u);

    wide_handle_make(&handle, u"0123456");  // 2 x 7 + 6 = 20 -> 32 bytes
    EXPECT_EQ(handle >> 44, 2u);
    packed_string_free(&handle);

    wide_handle_make(&handle, u"");
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(units(wide_handle_text(handle)), u"");

    const struct {
        packed_string* (*make)(packed_string*, const char*);
        bytes in;
        units out;
    } wide_cases[] = {
        {utf8_to_wide_handle, "a\xE3\x81\x82", u"a\u3042"},
        {sjis_to_wide_handle, b({'a', 0x82, 0xA0}), u"a\u3042"},
        {latin1_to_wide_handle, b({0xE9}), u"\u00E9"},
        {utf8_to_wide_handle, b({'a', 0xC0, 0x80, 'b'}), u"a"},
    };
    for (const auto& c : wide_cases) {
        c.make(&handle, c.in.c_str());
        EXPECT_EQ(units(wide_handle_text(handle)), c.out);
        EXPECT_EQ(packed_string_length(handle), c.out.size());
        packed_string_free(&handle);
    }

    const struct {
        packed_string* (*make)(packed_string*, const char*);
        bytes in;
        bytes out;
    } narrow_cases[] = {
        {utf8_to_latin1_handle, "\xC3\xA9\xE3\x81\x82", b({0xE9, '?'})},
        {utf8_to_sjis_handle, "\xE3\x81\x82", b({0x82, 0xA0})},
        {sjis_to_utf8_handle, b({0x82, 0xA0}), "\xE3\x81\x82"},
        {latin1_to_utf8_handle, b({0xE9}), "\xC3\xA9"},
        {sjis_to_utf8_handle, b({0x82}), ""},
    };
    for (const auto& c : narrow_cases) {
        c.make(&handle, c.in.c_str());
        EXPECT_EQ(bytes(packed_string_text(handle)), c.out);
        EXPECT_EQ(packed_string_length(handle), c.out.size());
        // An empty result is the empty handle; others take (length + 20)
        // rounded down to 16 bytes.
        EXPECT_EQ(handle >> 44, c.out.empty() ? 0 : (c.out.size() + 20) / 16);
        packed_string_free(&handle);
    }
    utf16_to_utf8_handle(&handle, u"\u3042");
    EXPECT_EQ(bytes(packed_string_text(handle)), "\xE3\x81\x82");
    packed_string_free(&handle);
    utf16_to_latin1_handle(&handle, u"\u00E9\u3042");
    EXPECT_EQ(bytes(packed_string_text(handle)), b({0xE9, '?'}));
    packed_string_free(&handle);
}

// Text too long for the 20-bit size field is cut at a whole character.
TEST(TextConvert, PackedHandlesCutAtTheLargestBlock) {
    constexpr std::size_t k_max_block = ((std::size_t{1} << 20) - 1) * 16;
    const std::size_t max_wide = (k_max_block - 6) / 2;

    units wide(max_wide + 10, u'a');
    wide[max_wide - 1] = 0xD83D;  // a pair across the limit is not split
    wide[max_wide] = 0xDE00;
    packed_string handle = 0;
    wide_handle_make(&handle, wide.c_str());
    EXPECT_EQ(packed_string_length(handle), max_wide - 1);
    EXPECT_LE((handle >> 44) * 16, k_max_block);
    packed_string_free(&handle);

    const bytes latin(k_max_block / 2 + 10, '\xE9');  // two UTF-8 bytes each
    latin1_to_utf8_handle(&handle, latin.c_str());
    const u32 length = packed_string_length(handle);
    EXPECT_EQ(length % 2, 0u);
    EXPECT_GT(length + 2, k_max_block - 20 + 15);
    EXPECT_EQ((handle >> 44) * 16, (length + 20) & ~std::size_t{15});
    EXPECT_EQ(bytes(packed_string_text(handle) + length - 2), "\xC3\xA9");
    packed_string_free(&handle);
}

// Runs `body` on a thread with a 64 KiB stack: a conversion whose stack use
// grew with its text would overflow it.
template <typename F>
void on_small_stack(F body) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
    pthread_t thread;
    auto entry = [](void* arg) -> void* {
        (*static_cast<F*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, entry, &body), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
}

TEST(TextConvert, TenMegabytesOnASmallStack) {
    constexpr std::size_t k_chars = 10 * 1024 * 1024 / 3;
    bytes sjis(k_chars * 3, '\0');
    for (std::size_t i = 0; i < k_chars; ++i) {
        sjis[3 * i] = '\x82';
        sjis[3 * i + 1] = static_cast<char>(0xA0 + i % 80);
        sjis[3 * i + 2] = static_cast<char>('a' + i % 26);
    }
    bytes utf8(sjis.size() * 2, '\0');
    bytes back(sjis.size() + 1, '\0');
    std::size_t utf8_needed = 0, utf8_length = 0, back_length = 0, latin_length = 0;
    packed_string handle = 0;
    on_small_stack([&] {
        utf8_needed = sjis_to_utf8(nullptr, 0, sjis.c_str());
        utf8_length = sjis_to_utf8(utf8.data(), utf8.size(), sjis.c_str());
        back_length = utf8_to_sjis(back.data(), back.size(), utf8.c_str());
        latin_length = utf8_to_latin1(nullptr, 0, utf8.c_str());
        sjis_to_utf8_handle(&handle, sjis.c_str());
    });
    EXPECT_EQ(utf8_needed, k_chars * 4);
    EXPECT_EQ(utf8_length, k_chars * 4);
    EXPECT_EQ(back_length, sjis.size());
    EXPECT_EQ(back.substr(0, back_length), sjis);
    EXPECT_EQ(latin_length, k_chars * 2);
    EXPECT_EQ(packed_string_length(handle), k_chars * 4);
    EXPECT_EQ(std::memcmp(packed_string_text(handle), utf8.data(), k_chars * 4), 0);
    packed_string_free(&handle);
}

}  // namespace
}  // namespace vmk
