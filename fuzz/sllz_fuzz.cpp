// libFuzzer target for the SLLZ container.
//
// The first byte picks what the rest is: a block to decode (one-shot, and
// streamed in pieces whose sizes come from the input; both must agree), or data
// to encode as version 1 or 2 and decode back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/file/sllz.h"
#include "fuzz/fuzz_check.h"
#include "platform/debug_output/debug_output.h"

namespace {

constexpr std::size_t k_output_max = std::size_t{1} << 22;

using fuzz::check;

// Piece sizes from a small generator seeded by the input, so that the fuzzer
// steers the cuts as well as the bytes.
struct piece_sizes {
    std::uint32_t state;
    std::size_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        switch (state & 3) {
            case 0:
                return 1 + (state >> 8) % 8;
            case 1:
                return 1 + (state >> 8) % 300;
            case 2:
                return 1 + (state >> 8) % 70000;
            default:
                return 65536;
        }
    }
};

void decode(const std::uint8_t* data, std::size_t size, std::uint8_t seed) {
    std::size_t capacity = 64;
    if (size >= 16 && vmk::sllz_check_header(data, size) != nullptr) {
        capacity = std::min<std::size_t>(vmk::sllz_read_header(data).raw_size, k_output_max);
    }
    auto whole = std::make_unique<std::uint8_t[]>(capacity);
    const vmk::result r = vmk::sllz_decompress(whole.get(), capacity, data, size);

    auto streamed = std::make_unique<std::uint8_t[]>(capacity);
    auto staging = std::make_unique<std::uint8_t[]>(vmk::k_sllz_staging_size);
    vmk::SllzStream stream;
    stream.Open(nullptr, staging.get());
    piece_sizes sizes{0x9E3779B9u ^ (std::uint32_t{seed} * 0x01000193u) ^
                      static_cast<std::uint32_t>(size)};
    vmk::result s = vmk::k_sllz_more;
    bool first = true;
    for (std::size_t at = 0; (first || at < size) && s == vmk::k_sllz_more;) {
        const std::size_t n = std::min(sizes.next(), size - at);
        auto piece = std::make_unique<std::uint8_t[]>(n);
        if (n != 0) {
            std::memcpy(piece.get(), data + at, n);
        }
        s = first ? stream.Begin(streamed.get(), capacity, piece.get(), n)
                  : stream.Feed(piece.get(), n);
        first = false;
        at += n;
    }
    stream.Close();

    // A header that claims more bytes than there are fails the one-shot decode
    // at once; the stream cannot tell and decodes what the chunks give.
    if (size >= 16 && vmk::sllz_check_header(data, size) != nullptr &&
        vmk::sllz_read_header(data).container_size > size) {
        check(r < 0);
        return;
    }
    check((r >= 0) == (s == vmk::k_ok));
    if (r >= 0) {
        const std::size_t raw = vmk::sllz_read_header(data).raw_size;
        check(std::memcmp(whole.get(), streamed.get(), raw) == 0);
        check(stream.produced() == raw);
    }
}

void round_trip(const std::uint8_t* data, std::size_t size, vmk::u32 type) {
    const std::size_t capacity = size + 64;
    auto block = std::make_unique<std::uint8_t[]>(capacity);
    const vmk::result n = vmk::sllz_encode(block.get(), capacity, data, size, type);
    if (n < 0) {
        return;
    }
    check(static_cast<std::size_t>(n) <= capacity);
    auto out = std::make_unique<std::uint8_t[]>(size);
    const vmk::result r =
        vmk::sllz_decompress(out.get(), size, block.get(), static_cast<std::size_t>(n));
    check(r >= 0);
    check(size == 0 || std::memcmp(out.get(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Refused inputs are the common case here: their debug lines would only
    // slow the run down.
    platform::debug_output::set_sink([](const char*, void*) {}, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    ++data;
    --size;
    switch (mode & 7) {
        case 6:
            round_trip(data, size, 1);
            break;
        case 7:
            round_trip(data, size, 2);
            break;
        default:
            decode(data, size, mode);
            break;
    }
    return 0;
}
