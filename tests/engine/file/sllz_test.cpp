#include "engine/file/sllz.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/platform/debug_capture.h"
#include "tools/fixtures/sllz_writer.h"

namespace {

using fixtures::byte_order;
using fixtures::bytes;
using fixtures::v1_item;
using vmk::u8;

// ---- Data -----------------------------------------------------------------------

bytes text_like(std::size_t n, unsigned seed) {
    static const char* const words[] = {"the ",   "engine ", "loads ",   "stage ", "model ",
                                        "chunk ", "of ",     "archive ", "and ",   "data, ",
                                        "a ",     "stream ", "member ",  "to ",    "texture. "};
    std::mt19937 rng(seed);
    bytes out;
    while (out.size() < n) {
        const char* w = words[rng() % (sizeof words / sizeof words[0])];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(n);
    return out;
}

bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    bytes out(n);
    for (u8& b : out) {
        b = static_cast<u8>(rng());
    }
    return out;
}

bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// ---- Decoding helpers -------------------------------------------------------------
// Input and output live in heap blocks of exactly their size, so that the
// sanitizer catches any access outside them.

struct decoded {
    vmk::result r;
    bytes out;
    std::vector<std::string> lines;  // the debug output the decode wrote
    bool ok() const { return r >= 0; }
};

decoded one_shot(const bytes& block, std::size_t capacity) {
    auto in = std::make_unique<u8[]>(block.size());
    std::copy(block.begin(), block.end(), in.get());
    auto out = std::make_unique<u8[]>(capacity);
    std::fill_n(out.get(), capacity, u8{0xCD});
    testing_support::debug_capture output;
    const vmk::result r = vmk::sllz_decompress(out.get(), capacity, in.get(), block.size());
    return {r, bytes(out.get(), out.get() + capacity), output.texts()};
}

// Feeds `block` in pieces of the given sizes (the last piece takes the rest).
decoded streamed(const bytes& block, std::size_t capacity, const std::vector<std::size_t>& sizes) {
    auto staging = std::make_unique<u8[]>(vmk::k_sllz_staging_size);
    auto out = std::make_unique<u8[]>(capacity);
    std::fill_n(out.get(), capacity, u8{0xCD});
    testing_support::debug_capture output;
    vmk::SllzStream stream;
    stream.Open(nullptr, staging.get(), "stream.bin");
    vmk::result r = vmk::k_sllz_more;
    std::size_t at = 0;
    for (std::size_t i = 0; i <= sizes.size() && r == vmk::k_sllz_more; ++i) {
        const std::size_t n =
            i < sizes.size() ? std::min(sizes[i], block.size() - at) : block.size() - at;
        auto piece = std::make_unique<u8[]>(n);
        std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(at), n, piece.get());
        r = i == 0 ? stream.Begin(out.get(), capacity, piece.get(), n)
                   : stream.Feed(piece.get(), n);
        at += n;
        if (at == block.size() && i >= sizes.size()) {
            break;
        }
    }
    stream.Close();
    return {r, bytes(out.get(), out.get() + capacity), output.texts()};
}

decoded streamed_bytewise(const bytes& block, std::size_t capacity) {
    return streamed(block, capacity, std::vector<std::size_t>(block.size(), 1));
}

// The streamed decode agrees with the one-shot decode: same success, and the
// same output when it succeeds.
void expect_same(const decoded& whole, const decoded& pieces, const std::string& what) {
    ASSERT_EQ(whole.ok(), pieces.r == vmk::k_ok) << what;
    if (whole.ok()) {
        ASSERT_EQ(whole.out, pieces.out) << what;
    }
}

// A refused decode wrote one line naming the check and its input: the stream
// by the name it was opened with, the one-shot decode by the block's address.
void expect_refusal(const decoded& d, const char* check, const std::string& what) {
    ASSERT_EQ(d.lines.size(), 1u) << what;
    const std::string& line = d.lines[0];
    EXPECT_EQ(line.rfind(std::string("sllz: block refused: ") + check + " (byte ", 0), 0u)
        << what << ": " << line;
    EXPECT_TRUE(line.find(", stream.bin)\n") != std::string::npos ||
                line.find(", block 0x") != std::string::npos)
        << what << ": " << line;
}

bytes prefix(const bytes& out, std::size_t n) { return bytes(out.begin(), out.begin() + n); }

bytes tok(unsigned length, unsigned distance) {
    const unsigned d = distance - 1;
    return {static_cast<u8>((d & 15) << 4 | (length - 3)), static_cast<u8>(d >> 4)};
}

bytes v1_block(const bytes& stream, std::uint32_t raw, byte_order order = byte_order::little) {
    return fixtures::sllz_container(1, raw, stream, order);
}

bytes str(const char* s) { return bytes(s, s + std::strlen(s)); }

// ---- Version 1: hand-made streams pin the decoder ----------------------------------

TEST(SllzV1Decode, HandMadeStreams) {
    struct case_t {
        const char* name;
        bytes stream;
        bytes expected;
    };
    const std::vector<case_t> cases = {
        // Items 1-7 literals, item 8 a copy: the second flag byte (item 9 a literal)
        // sits before the copy's two bytes.
        {"copy as eighth item", concat({{0x01}, str("ABCDEFG"), {0x00}, tok(4, 7), str("Z")}),
         str("ABCDEFGABCDZ")},
        // Eight literals and a ninth item: the second flag byte follows the seventh.
        {"eight literals then a copy",
         concat({{0x00}, str("abcdefg"), {0x80}, str("h"), tok(3, 8)}), str("abcdefghabc")},
        // The last item is the eighth: the next flag byte is there and unused.
        {"last item is the eighth", concat({{0x00}, str("abcdefg"), {0x00}, str("h")}),
         str("abcdefgh")},
        // Distance 1, length 18: eighteen repeats of the byte before.
        {"distance 1 length 18", concat({{0x40}, str("x"), tok(18, 1)}), bytes(19, 'x')},
        // Overlapping copy with a period of two.
        {"overlap period 2", concat({{0x20}, str("ab"), tok(7, 2)}), str("ababababa")},
        // A far copy, distance 4096.
        {"distance 4096", {}, {}},
    };
    for (const case_t& c : cases) {
        bytes stream = c.stream;
        bytes expected = c.expected;
        if (stream.empty()) {
            // 4096 literals from a fixture, then a copy of 5 from 4096 back.
            std::vector<v1_item> items;
            const bytes lits = random_bytes(4096, 7);
            for (u8 b : lits) {
                items.push_back(v1_item::lit(b));
            }
            items.push_back(v1_item::cp(5, 4096));
            stream = fixtures::sllz_v1_stream(items);
            expected = concat({lits, prefix(lits, 5)});
        }
        const bytes block = v1_block(stream, static_cast<std::uint32_t>(expected.size()));
        const decoded d = one_shot(block, expected.size());
        EXPECT_EQ(d.r, static_cast<vmk::result>(expected.size())) << c.name;
        EXPECT_EQ(d.out, expected) << c.name;
        const decoded s = streamed_bytewise(block, expected.size());
        EXPECT_EQ(s.r, vmk::k_ok) << c.name;
        EXPECT_EQ(s.out, expected) << c.name;
    }
}

// The stream of a 100-byte run as the encoder must write it: three literals, then
// copies (3,3) (6,6) (12,12), four (18,18) and (4,4); the second flag byte before
// the eighth item.
bytes run_of_100_stream() {
    return concat({{0x1F},
                   str("rrr"),
                   tok(3, 3),
                   tok(6, 6),
                   tok(12, 12),
                   tok(18, 18),
                   {0xE0},
                   tok(18, 18),
                   tok(18, 18),
                   tok(18, 18),
                   tok(4, 4)});
}

TEST(SllzV1Decode, RunOf100Bytes) {
    const bytes block = v1_block(run_of_100_stream(), 100);
    const decoded d = one_shot(block, 100);
    EXPECT_EQ(d.r, 100);
    EXPECT_EQ(d.out, bytes(100, 'r'));
}

TEST(SllzV1Decode, CorruptStreamsFail) {
    struct case_t {
        const char* name;
        bytes stream;
        std::uint32_t raw;
        const char* check;  // what the refusal line names
    };
    const char* const outside = "copy reaches outside the output";
    const char* const short_stream = "stream ends before the raw size";
    const std::vector<case_t> cases = {
        {"copy before the output start", concat({{0x80}, tok(3, 1)}), 3, outside},
        {"copy reaching one byte too far back", concat({{0x40}, str("ab"), tok(3, 3)}), 5, outside},
        {"copy past the raw size", concat({{0x40}, str("x"), tok(18, 1)}), 10, outside},
        {"stream ends before the raw size", concat({{0x00}, str("abc")}), 4, short_stream},
        {"stream ends inside a copy", concat({{0x40}, str("x"), {0x0F}}), 19, short_stream},
        {"refill flag byte missing", concat({{0x00}, str("abcdefg")}), 8, short_stream},
        {"empty stream", {}, 1, short_stream},
    };
    for (const case_t& c : cases) {
        const bytes block = v1_block(c.stream, c.raw);
        const decoded whole = one_shot(block, c.raw);
        EXPECT_EQ(whole.r, vmk::k_fail) << c.name;
        expect_refusal(whole, c.check, c.name);
        for (const decoded& d : {streamed_bytewise(block, c.raw), streamed(block, c.raw, {})}) {
            EXPECT_EQ(d.r, vmk::k_fail) << c.name;
            expect_refusal(d, c.check, c.name);
        }
    }
}

// ---- Version 1: the encoder -------------------------------------------------------

bytes lz_encode(const bytes& input, std::size_t capacity, vmk::result* r) {
    auto out = std::make_unique<u8[]>(capacity);
    *r = vmk::sllz_lz_encode(out.get(), capacity, input.data(), input.size());
    return *r > 0 ? bytes(out.get(), out.get() + *r) : bytes{};
}

TEST(SllzV1Encode, GreedyRuleGoldenCases) {
    vmk::result r = 0;
    // A run: each copy's distance equals its length (no overlapping copies).
    EXPECT_EQ(lz_encode(bytes(100, 'r'), 100, &r), v1_block(run_of_100_stream(), 100));
    EXPECT_EQ(r, 16 + static_cast<vmk::result>(run_of_100_stream().size()));

    // A 2-byte match stays literals; the z-run starts with three literals.
    const bytes input = concat({str("abcab"), bytes(60, 'z')});
    std::vector<v1_item> items;
    for (char c : std::string("abcabzzz")) {
        items.push_back(v1_item::lit(static_cast<u8>(c)));
    }
    for (unsigned n : {3u, 6u, 12u, 18u, 18u}) {
        items.push_back(v1_item::cp(n, n));
    }
    EXPECT_EQ(lz_encode(input, input.size(), &r), fixtures::sllz_v1(items));

    // Of equally long matches the nearest wins: the second "xyz" copy takes
    // distance 4, not 8.
    const bytes near = concat({str("xyzQxyzRxyz"), bytes(40, '.')});
    items.clear();
    for (char c : std::string("xyzQ")) {
        items.push_back(v1_item::lit(static_cast<u8>(c)));
    }
    items.push_back(v1_item::cp(3, 4));
    items.push_back(v1_item::lit('R'));
    items.push_back(v1_item::cp(3, 4));
    for (int i = 0; i < 3; ++i) {
        items.push_back(v1_item::lit('.'));
    }
    for (unsigned n : {3u, 6u, 12u, 16u}) {  // the last one cut by the input's end
        items.push_back(v1_item::cp(n, n));
    }
    EXPECT_EQ(lz_encode(near, near.size(), &r), fixtures::sllz_v1(items));
}

TEST(SllzV1Encode, EmptyInputGivesSeventeenBytes) {
    vmk::result r = 0;
    const bytes block = lz_encode({}, 17, &r);
    EXPECT_EQ(r, 17);
    EXPECT_EQ(block, concat({fixtures::sllz_header(1, 0, 17), {0x00}}));
    EXPECT_EQ(one_shot(block, 0).r, 0);
    // No room for the header and flag byte: refused, nothing written.
    EXPECT_EQ(lz_encode({}, 16, &r), bytes{});
    EXPECT_EQ(r, vmk::k_fail);
}

TEST(SllzV1Encode, RoundTrips) {
    std::vector<bytes> inputs = {
        text_like(50000, 1),
        bytes(70000, 0),
        concat({text_like(3000, 2), random_bytes(5000, 3), text_like(3000, 2)}),  // far repeat
        concat({bytes(17, 'a'), text_like(300, 4), bytes(17, 'a')}),
    };
    // Period just inside and just past the window.
    for (std::size_t period : {4096u, 4097u}) {
        const bytes unit = random_bytes(period, 5);
        inputs.push_back(concat({unit, unit, unit}));
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const bytes& in = inputs[i];
        vmk::result r = 0;
        const bytes block = lz_encode(in, in.size(), &r);
        if (i == inputs.size() - 1) {
            // A period of 4097 is out of reach: nothing to gain.
            EXPECT_EQ(r, vmk::k_fail);
            continue;
        }
        ASSERT_GT(r, 16) << i;
        EXPECT_EQ(vmk::sllz_read_header(block.data()).container_size, block.size());
        const decoded d = one_shot(block, in.size());
        EXPECT_EQ(d.r, static_cast<vmk::result>(in.size())) << i;
        EXPECT_EQ(d.out, in) << i;
        // The block fits exactly; one byte less is refused without writing past it.
        EXPECT_EQ(lz_encode(in, block.size(), &r), block) << i;
        lz_encode(in, block.size() - 1, &r);
        EXPECT_EQ(r, vmk::k_fail) << i;
    }
}

TEST(SllzV1Encode, RefusesWhatDoesNotShrink) {
    vmk::result r = 0;
    lz_encode(random_bytes(1000, 9), 4000, &r);
    EXPECT_EQ(r, vmk::k_fail);
    // Too short for any gain.
    lz_encode(str("abcdefghij"), 100, &r);
    EXPECT_EQ(r, vmk::k_fail);
}

TEST(SllzEncode, DispatchesOnType) {
    const bytes in = text_like(5000, 11);
    bytes out(in.size());
    EXPECT_EQ(vmk::sllz_encode(out.data(), 17, in.data(), in.size(), 1), vmk::k_fail);
    EXPECT_EQ(vmk::sllz_encode(out.data(), out.size(), in.data(), in.size(), 3), vmk::k_fail);
    for (vmk::u32 type : {1u, 2u}) {
        const vmk::result r = vmk::sllz_encode(out.data(), out.size(), in.data(), in.size(), type);
        ASSERT_GT(r, 16) << type;
        EXPECT_EQ(out[5], type);
        const decoded d = one_shot(bytes(out.begin(), out.begin() + r), in.size());
        EXPECT_TRUE(d.ok()) << type;
        EXPECT_EQ(d.out, in) << type;
    }
}

// ---- Header --------------------------------------------------------------------------

TEST(SllzHeader, CheckHeader) {
    const bytes le = fixtures::sllz_header(1, 5, 20);
    const bytes be = fixtures::sllz_header(1, 5, 20, byte_order::big);
    EXPECT_EQ(vmk::sllz_check_header(le.data()), le.data());
    EXPECT_EQ(vmk::sllz_check_header(be.data(), be.size()), be.data());
    EXPECT_EQ(vmk::sllz_check_header(le.data(), 15), nullptr);

    bytes zlls = be;
    std::memcpy(zlls.data(), "ZLLS", 4);
    EXPECT_EQ(vmk::sllz_check_header(zlls.data()), nullptr);
    bytes mixed = le;
    mixed[4] = 1;  // big-endian flag over a little-endian header size
    EXPECT_EQ(vmk::sllz_check_header(mixed.data()), nullptr);
    bytes size17 = le;
    size17[6] = 17;
    EXPECT_EQ(vmk::sllz_check_header(size17.data()), nullptr);

    const vmk::sllz_header h = vmk::sllz_read_header(be.data());
    EXPECT_EQ(h.version, 1);
    EXPECT_EQ(h.raw_size, 5u);
    EXPECT_EQ(h.container_size, 20u);
}

TEST(SllzDecode, RefusedHeadersLeaveOutputUntouched) {
    const bytes data = text_like(3000, 21);
    const bytes good = fixtures::sllz_v2(data.data(), data.size());
    auto with = [&](std::size_t at, std::initializer_list<u8> patch) {
        bytes b = good;
        std::copy(patch.begin(), patch.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    struct case_t {
        const char* name;
        bytes block;
        std::size_t capacity;
        const char* check;  // what the refusal line names
    };
    const std::vector<case_t> cases = {
        {"bad magic", with(0, {'Z', 'L', 'L', 'S'}), 3000, "no SLLZ magic"},
        {"header size 15", with(6, {15}), 3000, "header size is not 16"},
        {"raw size above the capacity", good, 2999, "raw size larger than the output"},
        {"version 3", with(5, {3}), 3000, "unknown version"},
        {"version 0", with(5, {0}), 3000, "unknown version"},
        {"container size below 16", with(12, {15, 0, 0, 0}), 3000,
         "container size below the header"},
        // (A stream cannot tell: it decodes the chunks there are.)
        {"container size past the block", with(12, {0xFF, 0xFF, 0, 0}), 3000,
         "container larger than the block"},
        {"raw size over 2^31", with(8, {0, 0, 0, 0x80}), 0xFFFFFFFFu, "raw size past 2^31 - 1"},
        {"shorter than a header", bytes(good.begin(), good.begin() + 15), 3000,
         "shorter than the header"},
    };
    for (const case_t& c : cases) {
        if (c.capacity > 1u << 20) {
            // Large capacity: only the refusal matters, the output is never touched.
            u8 out = 0xCD;
            testing_support::debug_capture output;
            EXPECT_EQ(vmk::sllz_decompress(&out, c.capacity, c.block.data(), c.block.size()),
                      vmk::k_fail)
                << c.name;
            EXPECT_EQ(out, 0xCD);
            expect_refusal({vmk::k_fail, {}, output.texts()}, c.check, c.name);
            continue;
        }
        const decoded d = one_shot(c.block, c.capacity);
        EXPECT_EQ(d.r, vmk::k_fail) << c.name;
        EXPECT_EQ(d.out, bytes(c.capacity, 0xCD)) << c.name;
        expect_refusal(d, c.check, c.name);
        if (std::strcmp(c.name, "container size past the block") == 0) {
            continue;
        }
        // The stream cannot see where the given bytes end: it waits for more.
        const decoded s = streamed_bytewise(c.block, c.capacity);
        EXPECT_NE(s.r, vmk::k_ok) << c.name;
        if (s.r == vmk::k_fail) {
            EXPECT_EQ(s.out, bytes(c.capacity, 0xCD)) << c.name;
            expect_refusal(s, c.check, c.name);
        } else {
            EXPECT_TRUE(s.lines.empty()) << c.name;  // waiting is no refusal
        }
    }
    // Raw size equal to the capacity is accepted.
    const decoded d = one_shot(good, 3000);
    EXPECT_EQ(d.r, 0);
    EXPECT_EQ(d.out, data);
}

TEST(SllzDecode, BigEndianHeaderDecodesLikeItsTwin) {
    const bytes data = text_like(20000, 31);
    fixtures::v2_options be_options;
    be_options.order = byte_order::big;
    be_options.chunk_raw = 4096;
    fixtures::v2_options le_options = be_options;
    le_options.order = byte_order::little;
    const std::vector<std::pair<bytes, bytes>> twins = {
        {fixtures::sllz_v1_encode(data.data(), 3000, byte_order::little, 512),
         fixtures::sllz_v1_encode(data.data(), 3000, byte_order::big, 512)},
        {fixtures::sllz_v2(data.data(), data.size(), le_options),
         fixtures::sllz_v2(data.data(), data.size(), be_options)},
    };
    for (const auto& [le, be] : twins) {
        ASSERT_EQ(be[4], 1);
        const std::size_t raw = vmk::sllz_read_header(le.data()).raw_size;
        EXPECT_EQ(vmk::sllz_read_header(be.data()).raw_size, raw);
        const decoded a = one_shot(le, raw);
        const decoded b = one_shot(be, raw);
        ASSERT_TRUE(a.ok());
        EXPECT_EQ(a.r, b.r);
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(a.out, prefix(data, raw));
        EXPECT_EQ(streamed(be, raw, {7, 100}).out, a.out);
        // The three-argument form trusts the header's container size.
        bytes out(raw);
        EXPECT_EQ(vmk::sllz_decompress(out.data(), raw, be.data()), a.r);
        EXPECT_EQ(out, a.out);
    }
}

TEST(SllzDecode, RawSizeZero) {
    for (u8 version : {1, 2}) {
        const bytes block = fixtures::sllz_header(version, 0, 16);
        EXPECT_EQ(one_shot(block, 0).r, 0);
        EXPECT_EQ(streamed(block, 0, {}).r, vmk::k_ok);
    }
}

// ---- zlib wrappers -----------------------------------------------------------------

TEST(SllzZlib, DeflateBlockWritesAWindowBits12Stream) {
    const bytes in = text_like(10000, 41);
    bytes out(in.size());
    std::size_t size = out.size();
    ASSERT_EQ(vmk::csl_deflate_block(out.data(), &size, in.data(), in.size(), 9), Z_OK);
    ASSERT_GT(size, 2u);
    EXPECT_EQ(out[0], 0x48);    // deflate, 4 KiB window
    EXPECT_EQ(out[1] >> 6, 3);  // maximum compression
    EXPECT_EQ((out[0] << 8 | out[1]) % 31, 0);
    // Too small a destination: refused, nothing past it written.
    std::size_t small = 10;
    auto tight = std::make_unique<u8[]>(small);
    EXPECT_EQ(vmk::csl_deflate_block(tight.get(), &small, in.data(), in.size(), 9), Z_BUF_ERROR);
}

TEST(SllzZlib, InflateBlockFollowsTheUncompressContract) {
    const bytes in = text_like(10000, 43);
    const bytes z = fixtures::zlib_stream(in.data(), in.size());
    auto run = [&](const bytes& src, std::size_t room, std::size_t* produced,
                   std::size_t* consumed) {
        auto dst = std::make_unique<u8[]>(room);
        *produced = room;
        *consumed = src.size();
        const int r = vmk::csl_inflate_block(dst.get(), produced, src.data(), consumed);
        if (r == Z_OK) {
            EXPECT_EQ(bytes(dst.get(), dst.get() + *produced), in);
        }
        return r;
    };
    std::size_t produced = 0;
    std::size_t consumed = 0;
    EXPECT_EQ(run(z, in.size(), &produced, &consumed), Z_OK);
    EXPECT_EQ(produced, in.size());
    EXPECT_EQ(consumed, z.size());
    EXPECT_EQ(run(bytes(z.begin(), z.end() - 10), in.size(), &produced, &consumed), Z_DATA_ERROR);
    EXPECT_EQ(run(z, in.size() - 1, &produced, &consumed), Z_BUF_ERROR);
    EXPECT_EQ(produced, in.size() - 1);
    // A 32 KiB-window stream that stops short keeps its window in the scratch area.
    const bytes z15 = fixtures::zlib_stream(in.data(), in.size(), 9, 15, 8);
    EXPECT_EQ(run(z15, in.size(), &produced, &consumed), Z_OK);
    EXPECT_EQ(run(z15, in.size() - 1, &produced, &consumed), Z_BUF_ERROR);
    bytes garbage = z;
    garbage[10] ^= 0xFF;
    garbage[11] ^= 0x5A;
    EXPECT_LT(run(garbage, in.size(), &produced, &consumed), 0);
    // A stream that needs a preset dictionary.
    z_stream s{};
    ASSERT_EQ(deflateInit(&s, 9), Z_OK);
    const Bytef dict[] = "the engine";
    deflateSetDictionary(&s, dict, sizeof dict - 1);
    bytes dz(deflateBound(&s, static_cast<uLong>(in.size())));
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = dz.data();
    s.avail_out = static_cast<uInt>(dz.size());
    ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    dz.resize(s.total_out);
    deflateEnd(&s);
    EXPECT_EQ(run(dz, in.size(), &produced, &consumed), Z_DATA_ERROR);

    bytes out(in.size());
    EXPECT_EQ(vmk::csl_inflate(out.data(), out.size(), z.data(), z.size()),
              static_cast<vmk::result>(in.size()));
    EXPECT_EQ(vmk::csl_inflate(out.data(), out.size() - 1, z.data(), z.size()), vmk::k_fail);
}

// ---- Version 2: the writer ------------------------------------------------------------

struct chunk_view {
    bool stored;
    std::uint32_t size;
    std::uint32_t length;
    std::uint8_t top;
};

std::vector<chunk_view> chunks_of(const bytes& block) {
    std::vector<chunk_view> out;
    for (std::size_t at = 16; at + 5 <= block.size();) {
        const std::uint32_t word = block[at] << 16 | block[at + 1] << 8 | block[at + 2];
        chunk_view c{(word & 0x800000) != 0, word & 0x7FFFFF,
                     static_cast<std::uint32_t>(block[at + 3] << 8 | block[at + 4]) + 1, block[at]};
        out.push_back(c);
        if (c.size < 5) {
            break;
        }
        at += c.size;
    }
    return out;
}

bytes compress(const bytes& in, std::size_t capacity, vmk::result* r) {
    auto out = std::make_unique<u8[]>(capacity);
    *r = vmk::sllz_compress(out.get(), capacity, in.data(), in.size());
    return *r > 0 ? bytes(out.get(), out.get() + *r) : bytes{};
}

TEST(SllzV2Encode, RefusalsAndSmallestCases) {
    vmk::result r = 0;
    compress(bytes(26, 0), 1000, &r);
    EXPECT_EQ(r, vmk::k_fail);
    compress(random_bytes(100000, 51), 200000, &r);
    EXPECT_EQ(r, vmk::k_fail);
    compress(bytes(1000, 0), 20, &r);  // capacity below a header and a chunk header
    EXPECT_EQ(r, vmk::k_fail);

    const bytes block = compress(bytes(1000, 0), 1000, &r);
    ASSERT_GT(r, 0);
    EXPECT_EQ(bytes(block.begin(), block.begin() + 8), bytes({'S', 'L', 'L', 'Z', 0, 2, 16, 0}));
    const vmk::sllz_header h = vmk::sllz_read_header(block.data());
    EXPECT_EQ(h.raw_size, 1000u);
    EXPECT_EQ(h.container_size, block.size());
    const auto chunks = chunks_of(block);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_FALSE(chunks[0].stored);
    EXPECT_EQ(chunks[0].length, 1000u);
    EXPECT_EQ(chunks[0].size + 16, block.size());
    EXPECT_EQ(block[21], 0x48);  // a zlib stream, 4 KiB window
}

TEST(SllzV2Encode, StoresChunksThatDoNotShrink) {
    const bytes in = concat(
        {text_like(65536, 61), random_bytes(65536, 62), bytes(65536, 7), text_like(1000, 63)});
    vmk::result r = 0;
    const bytes block = compress(in, in.size(), &r);
    ASSERT_GT(r, 0);
    const auto chunks = chunks_of(block);
    ASSERT_EQ(chunks.size(), 4u);
    const bool expect_stored[] = {false, true, false, false};
    const std::uint32_t expect_length[] = {65536, 65536, 65536, 1000};
    std::size_t total = 16;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].stored, expect_stored[i]) << i;
        EXPECT_EQ(chunks[i].length, expect_length[i]) << i;
        // Only the stored bit and bits 16-19 are set in the top byte.
        EXPECT_EQ(chunks[i].top & 0x70, 0) << i;
        total += chunks[i].size;
    }
    EXPECT_EQ(chunks[1].size, 65541u);
    EXPECT_EQ(total, block.size());
    EXPECT_EQ(one_shot(block, in.size()).out, in);

    // The container fits exactly; one byte less is refused, nothing written past.
    EXPECT_EQ(compress(in, block.size(), &r), block);
    compress(in, block.size() - 1, &r);
    EXPECT_EQ(r, vmk::k_fail);
}

// ---- Version 2: corrupt containers ---------------------------------------------------

TEST(SllzV2Decode, CorruptContainersFail) {
    const bytes data = text_like(3000, 71);
    const bytes part = prefix(data, 1000);
    const bytes z = fixtures::zlib_stream(part.data(), part.size());
    const auto zchunk = [&](std::uint32_t size, std::uint32_t length, const bytes& payload) {
        return fixtures::sllz_v2_chunk(false, size, length, payload);
    };
    const bytes good = zchunk(static_cast<std::uint32_t>(z.size() + 5), 1000, z);
    bytes bad_zlib = z;
    for (std::size_t i = 4; i < bad_zlib.size(); i += 3) {
        bad_zlib[i] ^= 0xA5;
    }
    const bytes z999 = fixtures::zlib_stream(part.data(), 999);
    const bytes z1001 = fixtures::zlib_stream(data.data(), 1001);
    struct case_t {
        const char* name;
        bytes block;
        std::uint32_t raw;
        const char* check;                   // what the refusal line names
        const char* stream_check = nullptr;  // the same for a stream, where it differs
    };
    const char* const header_cut = "chunk header runs past the container";
    const char* const short_stream = "stream ends before the raw size";
    const char* const past = "chunk runs past the container";
    const char* const range = "chunk size out of range";
    const char* const zlib = "chunk holds a corrupt zlib stream";
    const bytes truncated_good = bytes(good.begin(), good.end() - 7);
    const std::vector<case_t> cases = {
        {"no chunks", fixtures::sllz_container(2, 1000, {}), 1000, header_cut, short_stream},
        {"chunk header cut", fixtures::sllz_container(2, 1000, prefix(good, 3)), 1000, header_cut,
         short_stream},
        {"chunk cut short", fixtures::sllz_container(2, 1000, truncated_good), 1000, past},
        {"chunk size past the end",
         fixtures::sllz_container(
             2, 1000, concat({zchunk(static_cast<std::uint32_t>(z.size() + 6), 1000, z)})),
         1000, past},
        {"chunk size 0", fixtures::sllz_container(2, 1000, zchunk(0, 1000, z)), 1000, range},
        {"chunk size 4", fixtures::sllz_container(2, 1000, zchunk(4, 1000, z)), 1000, range},
        {"stored chunk size 4",
         fixtures::sllz_container(2, 1000, fixtures::sllz_v2_chunk(true, 4, 1, part)), 1000, range},
        {"chunk size above a full chunk",
         fixtures::sllz_container(2, 1000, zchunk(65542, 1000, bytes(65537, 0))), 1000, range},
        {"chunk length past the raw size", fixtures::sllz_container(2, 999, good), 999,
         "chunk output runs past the raw size"},
        {"bad zlib data",
         fixtures::sllz_container(2, 1000,
                                  zchunk(static_cast<std::uint32_t>(z.size() + 5), 1000, bad_zlib)),
         1000, zlib},
        {"zlib stream one byte short",
         fixtures::sllz_container(2, 1000,
                                  zchunk(static_cast<std::uint32_t>(z999.size() + 5), 1000, z999)),
         1000, zlib},
        {"zlib stream one byte long",
         fixtures::sllz_container(
             2, 1000, zchunk(static_cast<std::uint32_t>(z1001.size() + 5), 1000, z1001)),
         1000, zlib},
        {"zlib stream cut inside the chunk",
         fixtures::sllz_container(
             2, 1000,
             zchunk(static_cast<std::uint32_t>(z.size()), 1000, bytes(z.begin(), z.end() - 5))),
         1000, zlib},
        {"stored data shorter than its length",
         fixtures::sllz_container(2, 1000, fixtures::sllz_v2_chunk(true, 999 + 5, 1000, part)),
         1000, "stored chunk size differs from its output length"},
        {"second chunk missing", fixtures::sllz_container(2, 2000, good), 2000, header_cut,
         short_stream},
    };
    for (const case_t& c : cases) {
        const decoded whole = one_shot(c.block, c.raw);
        EXPECT_EQ(whole.r, vmk::k_fail) << c.name;
        expect_refusal(whole, c.check, c.name);
        const char* const stream_check = c.stream_check != nullptr ? c.stream_check : c.check;
        for (const decoded& d :
             {streamed_bytewise(c.block, c.raw), streamed(c.block, c.raw, {c.block.size() / 2}),
              streamed(c.block, c.raw, {})}) {
            EXPECT_EQ(d.r, vmk::k_fail) << c.name;
            expect_refusal(d, stream_check, c.name);
        }
    }
    // The good chunk, for reference, decodes.
    EXPECT_EQ(one_shot(fixtures::sllz_container(2, 1000, good), 1000).out, part);
}

// ---- Streaming -------------------------------------------------------------------------

struct stream_case {
    const char* name;
    bytes block;
    std::size_t raw;
};

std::vector<stream_case> small_blocks() {
    const bytes data = concat({text_like(3000, 81), random_bytes(600, 82), text_like(1500, 83)});
    fixtures::v2_options small;
    small.chunk_raw = 700;
    fixtures::v2_options small_be = small;
    small_be.order = byte_order::big;
    vmk::result r = 0;
    const bytes engine_v1 = lz_encode(data, data.size(), &r);
    return {
        {"v1 fixture", fixtures::sllz_v1_encode(data.data(), data.size(), byte_order::little, 600),
         data.size()},
        {"v1 engine", engine_v1, data.size()},
        {"v2 mixed chunks", fixtures::sllz_v2(data.data(), data.size(), small), data.size()},
        {"v2 big-endian", fixtures::sllz_v2(data.data(), data.size(), small_be), data.size()},
    };
}

TEST(SllzStream, EveryCutPointMatchesOneShot) {
    for (const stream_case& c : small_blocks()) {
        ASSERT_GT(c.block.size(), 16u) << c.name;
        const decoded whole = one_shot(c.block, c.raw);
        ASSERT_TRUE(whole.ok()) << c.name;
        for (std::size_t cut = 0; cut <= c.block.size(); ++cut) {
            expect_same(whole, streamed(c.block, c.raw, {cut}),
                        std::string(c.name) + " cut " + std::to_string(cut));
        }
        expect_same(whole, streamed_bytewise(c.block, c.raw), c.name);
    }
}

TEST(SllzStream, RandomPieceSizesMatchOneShot) {
    const bytes data = concat(
        {text_like(150000, 91), random_bytes(70000, 92), bytes(9000, 3), text_like(40000, 93)});
    vmk::result r = 0;
    std::vector<stream_case> cases = small_blocks();
    cases.push_back({"v2 engine", compress(data, data.size(), &r), data.size()});
    cases.push_back({"v1 engine large", lz_encode(data, data.size(), &r), data.size()});
    std::mt19937 rng(95);
    for (const stream_case& c : cases) {
        ASSERT_GT(c.block.size(), 16u) << c.name;
        const decoded whole = one_shot(c.block, c.raw);
        ASSERT_TRUE(whole.ok()) << c.name;
        for (int trial = 0; trial < 12; ++trial) {
            const std::size_t max_piece = trial % 3 == 0 ? 70000 : trial % 3 == 1 ? 3000 : 40;
            std::vector<std::size_t> sizes;
            for (std::size_t total = 0; total < c.block.size();) {
                sizes.push_back(1 + rng() % max_piece);
                total += sizes.back();
            }
            expect_same(whole, streamed(c.block, c.raw, sizes),
                        std::string(c.name) + " trial " + std::to_string(trial));
        }
    }
}

// Reads the way archive member access does: pieces end at 64 KiB boundaries of
// the outer file, the first one short, and the last padded to 2048 bytes with
// whatever follows the member.
TEST(SllzStream, SixtyFourKiBPiecesAcrossChunkHeaders) {
    // The first chunk is stored and full (65541 bytes).
    const bytes data = concat({random_bytes(65536, 101), text_like(200000, 102)});
    vmk::result r = 0;
    const bytes block = compress(data, data.size(), &r);
    ASSERT_GT(r, 0);
    ASSERT_TRUE(chunks_of(block)[0].stored);
    bytes padded = concat({block, random_bytes(2048 - block.size() % 2048, 103)});
    const decoded whole = one_shot(block, data.size());
    ASSERT_EQ(whole.out, data);
    // First pieces of 1 to 40 bytes cut the container header or the first chunk
    // header; with 20 the stored chunk spans three pieces.
    for (std::size_t first = 1; first <= 40; ++first) {
        std::vector<std::size_t> sizes = {first};
        for (std::size_t at = first; at < padded.size(); at += 65536) {
            sizes.push_back(65536);
        }
        const decoded s = streamed(padded, data.size(), sizes);
        ASSERT_EQ(s.r, vmk::k_ok) << first;
        ASSERT_EQ(s.out, data) << first;
    }
    // Every chunk header cut in two by a 64 KiB boundary.
    std::size_t at = 16;
    for (const chunk_view& c : chunks_of(block)) {
        for (std::size_t k = 1; k < 5; ++k) {
            const std::size_t first = (at + k) % 65536 == 0 ? 65536 : (at + k) % 65536;
            std::vector<std::size_t> sizes = {first};
            for (std::size_t pos = first; pos < padded.size(); pos += 65536) {
                sizes.push_back(65536);
            }
            ASSERT_EQ(streamed(padded, data.size(), sizes).out, data) << at << "+" << k;
        }
        at += c.size;
    }
}

TEST(SllzStream, ResultsStickAfterTheEnd) {
    const bytes data = text_like(5000, 111);
    vmk::result r = 0;
    const bytes block = compress(data, data.size(), &r);
    ASSERT_GT(r, 0);
    bytes out(data.size());
    bytes staging(vmk::k_sllz_staging_size);
    vmk::SllzStream s;
    s.Open(nullptr, staging.data());
    EXPECT_EQ(s.Begin(out.data(), out.size(), block.data(), block.size()), vmk::k_ok);
    EXPECT_EQ(s.produced(), data.size());
    EXPECT_EQ(s.Feed(block.data(), block.size()), vmk::k_ok);
    EXPECT_EQ(out, data);
    // A failed stream stays failed, and says so once.
    bytes bad = block;
    bad[0] = 'X';
    testing_support::debug_capture output;
    EXPECT_EQ(s.Begin(out.data(), out.size(), bad.data(), 3), vmk::k_fail);
    EXPECT_EQ(s.Feed(block.data() + 3, block.size() - 3), vmk::k_fail);
    EXPECT_EQ(output.texts().size(), 1u);
    EXPECT_EQ(s.Begin(nullptr, 10, block.data(), block.size()), vmk::k_fail);
    // Feeding before Begin fails.
    vmk::SllzStream fresh;
    fresh.Open(nullptr, staging.data());
    EXPECT_EQ(fresh.Feed(block.data(), block.size()), vmk::k_fail);
    fresh.Close();
    s.Close();
}

TEST(SllzStream, SharedStagingIsTakenAndReturned) {
    const bytes data = text_like(80000, 121);
    fixtures::v2_options options;
    options.chunk_raw = 10000;
    const bytes block = fixtures::sllz_v2(data.data(), data.size(), options);
    bytes shared_block(vmk::k_sllz_staging_size);
    std::atomic<u8*> slot{shared_block.data()};
    bytes own(vmk::k_sllz_staging_size);

    vmk::SllzStream a;
    vmk::SllzStream b;
    a.Open(&slot, own.data());
    EXPECT_TRUE(a.uses_shared_staging());
    EXPECT_EQ(slot.load(), nullptr);
    b.Open(&slot, own.data());
    EXPECT_FALSE(b.uses_shared_staging());

    for (vmk::SllzStream* s : {&a, &b}) {
        bytes out(data.size());
        vmk::result r = s->Begin(out.data(), out.size(), block.data(), 333);
        for (std::size_t at = 333; r == vmk::k_sllz_more && at < block.size(); at += 333) {
            r = s->Feed(block.data() + at, std::min<std::size_t>(333, block.size() - at));
        }
        EXPECT_EQ(r, vmk::k_ok);
        EXPECT_EQ(out, data);
    }
    b.Close();
    EXPECT_EQ(slot.load(), nullptr);
    a.Close();
    EXPECT_EQ(slot.load(), shared_block.data());
}

}  // namespace
