#include "engine/core/text_convert.h"

#include <cstring>
#include <limits>
#include <new>

#include "engine/core/allocator.h"
#include "engine/core/assert.h"
#include "engine/core/bytes.h"
#include "engine/core/cp932_tables.h"

namespace vmk {
namespace {

constexpr char16_t k_unknown = u'?';

// Why a conversion step stopped: the source's NUL, or a character that does
// not fit in the room left.
enum class stop : u8 { end, full };

struct progress {
    std::size_t read;     // source units consumed
    std::size_t written;  // destination units produced
    stop why;
};

// Output of one step. A null destination counts without writing and never
// runs out of room. `room` excludes the terminator, which the callers store.
template <typename T>
class sink {
public:
    sink(T* out, std::size_t room) : out_(out), room_(out != nullptr ? room : k_unbounded) {}

    bool fits(std::size_t units) const { return room_ - written_ >= units; }
    void put(char32_t unit) {
        if (out_ != nullptr) {
            out_[written_] = static_cast<T>(unit);
        }
        ++written_;
    }
    std::size_t written() const { return written_; }

private:
    static constexpr std::size_t k_unbounded = std::numeric_limits<std::size_t>::max();
    T* out_;
    std::size_t room_;
    std::size_t written_ = 0;
};

// ---- UTF-8 -> UTF-16 ---------------------------------------------------------

// A lead byte 110xxxxx takes one continuation byte (any byte with the high
// bit set), 1110xxxx two and 11110xxx three; a missing continuation gives '?'
// with all bytes consumed. A NUL where a continuation is due ends the text
// after a '?' ("??" for a four-byte lead, which always yields two units).
progress run_utf8_to_utf16(const char* text, char16_t* out, std::size_t room) {
    const u8* s = reinterpret_cast<const u8*>(text);
    sink<char16_t> dst(out, room);
    std::size_t i = 0;
    for (;;) {
        const u8 b = s[i];
        if (b == 0) {
            return {i, dst.written(), stop::end};
        }
        if (b < 0x80) {
            if (!dst.fits(1)) {
                return {i, dst.written(), stop::full};
            }
            dst.put(b);
            i += 1;
            continue;
        }
        std::size_t extra = 0;
        if ((b & 0xE0) == 0xC0) {
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
        }
        const std::size_t units = extra == 3 ? 2 : 1;
        if (!dst.fits(units)) {
            return {i, dst.written(), stop::full};
        }
        if (extra == 0) {  // stray continuation byte or 0xF8-0xFF
            dst.put(k_unknown);
            i += 1;
            continue;
        }
        // Gather the continuation bytes, never past the NUL.
        char32_t code = b & (0x7Fu >> (extra + 1));
        bool valid = true;
        for (std::size_t k = 1; k <= extra; ++k) {
            const u8 c = s[i + k];
            if (c == 0) {
                for (std::size_t u = 0; u < units; ++u) {
                    dst.put(k_unknown);
                }
                return {i + k, dst.written(), stop::end};
            }
            valid = valid && (c & 0x80) != 0;
            code = code << 6 | (c & 0x3Fu);
        }
        i += 1 + extra;
        if (extra < 3) {
            dst.put(valid ? code : k_unknown);
        } else if (valid && code >= 0x10000 && code <= 0x10FFFF) {
            code -= 0x10000;
            dst.put(0xD800 | (code >> 10));
            dst.put(0xDC00 | (code & 0x3FF));
        } else {  // no code point of UTF-16: two units as counted
            dst.put(k_unknown);
            dst.put(k_unknown);
        }
    }
}

// ---- UTF-16 -> UTF-8 ---------------------------------------------------------

// A surrogate pair is one four-byte character. Any other surrogate gives '?'
// and consumes the unit after it, unless that unit is the terminator: a
// surrogate just before the end is dropped.
progress run_utf16_to_utf8(const char16_t* text, char* out, std::size_t room) {
    sink<char> dst(out, room);
    std::size_t i = 0;
    for (;;) {
        const char32_t u = text[i];
        if (u == 0) {
            return {i, dst.written(), stop::end};
        }
        if (u < 0x80) {
            if (!dst.fits(1)) {
                return {i, dst.written(), stop::full};
            }
            dst.put(u);
            i += 1;
        } else if (u < 0x800) {
            if (!dst.fits(2)) {
                return {i, dst.written(), stop::full};
            }
            dst.put(0xC0 | (u >> 6));
            dst.put(0x80 | (u & 0x3F));
            i += 1;
        } else if (u < 0xD800 || u > 0xDFFF) {
            if (!dst.fits(3)) {
                return {i, dst.written(), stop::full};
            }
            dst.put(0xE0 | (u >> 12));
            dst.put(0x80 | ((u >> 6) & 0x3F));
            dst.put(0x80 | (u & 0x3F));
            i += 1;
        } else {
            const char32_t next = text[i + 1];
            if (next == 0) {
                i += 1;  // dropped
            } else if (u <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
                if (!dst.fits(4)) {
                    return {i, dst.written(), stop::full};
                }
                const char32_t code = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
                dst.put(0xF0 | (code >> 18));
                dst.put(0x80 | ((code >> 12) & 0x3F));
                dst.put(0x80 | ((code >> 6) & 0x3F));
                dst.put(0x80 | (code & 0x3F));
                i += 2;
            } else {
                if (!dst.fits(1)) {
                    return {i, dst.written(), stop::full};
                }
                dst.put(k_unknown);
                i += 2;
            }
        }
    }
}

// ---- Shift-JIS -> UTF-16 -----------------------------------------------------

// Bytes below 0x80 are themselves; 0xA1-0xDF the half-width katakana; a lead
// byte with a trail byte 0x40-0xFF is looked up (an undefined code gives
// '?'); a lead byte before a trail below 0x40 gives '?' and the trail is read
// as a character of its own; a lead byte before the NUL ends the text; the
// bytes 0x80, 0xA0 and 0xF0-0xFF are skipped.
progress run_sjis_to_utf16(const char* text, char16_t* out, std::size_t room) {
    const u8* s = reinterpret_cast<const u8*>(text);
    sink<char16_t> dst(out, room);
    std::size_t i = 0;
    for (;;) {
        const u8 b = s[i];
        if (b == 0) {
            return {i, dst.written(), stop::end};
        }
        char16_t unit;
        std::size_t used = 1;
        if (b < 0x80) {
            unit = b;
        } else if (b >= 0xA1 && b <= 0xDF) {
            unit = static_cast<char16_t>(b + 0xFEC0);
        } else if (cp932::is_lead(b)) {
            const u8 trail = s[i + 1];
            if (trail == 0) {
                return {i + 1, dst.written(), stop::end};
            }
            if (trail < 0x40) {
                unit = k_unknown;
            } else {
                const char16_t value = cp932::k_decode[cp932::decode_index(b, trail)];
                unit = value != 0 ? value : k_unknown;
                used = 2;
            }
        } else {
            i += 1;
            continue;
        }
        if (!dst.fits(1)) {
            return {i, dst.written(), stop::full};
        }
        dst.put(unit);
        i += used;
    }
}

// ---- UTF-16 -> Shift-JIS -----------------------------------------------------

const cp932::encode_entry* find_code(char16_t unit) {
    std::size_t low = 0;
    std::size_t high = cp932::k_encode_count;
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        const char16_t key = cp932::k_encode[middle].unit;
        if (key == unit) {
            return &cp932::k_encode[middle];
        }
        if (unit < key) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return nullptr;
}

progress run_utf16_to_sjis(const char16_t* text, char* out, std::size_t room) {
    sink<char> dst(out, room);
    std::size_t i = 0;
    for (;; ++i) {
        const char16_t u = text[i];
        if (u == 0) {
            return {i, dst.written(), stop::end};
        }
        if (u < 0x80 || (u >= 0xFF61 && u <= 0xFF9F)) {
            if (!dst.fits(1)) {
                return {i, dst.written(), stop::full};
            }
            dst.put(u < 0x80 ? u : u - 0xFEC0);
            continue;
        }
        const cp932::encode_entry* hit = find_code(u);
        const std::size_t size = hit != nullptr ? 2 : 1;
        if (!dst.fits(size)) {
            return {i, dst.written(), stop::full};
        }
        if (hit != nullptr) {
            dst.put(hit->lead);
            dst.put(hit->trail);
        } else {
            dst.put(k_unknown);
        }
    }
}

// ---- 8-bit text --------------------------------------------------------------

progress run_utf16_to_latin1(const char16_t* text, char* out, std::size_t room) {
    sink<char> dst(out, room);
    std::size_t i = 0;
    for (;; ++i) {
        const char16_t u = text[i];
        if (u == 0) {
            return {i, dst.written(), stop::end};
        }
        if (!dst.fits(1)) {
            return {i, dst.written(), stop::full};
        }
        dst.put(u < 256 ? u : k_unknown);
    }
}

template <typename T>
progress run_bytes_to(const char* text, T* out, std::size_t room) {
    const u8* s = reinterpret_cast<const u8*>(text);
    sink<T> dst(out, room);
    std::size_t i = 0;
    for (;; ++i) {
        if (s[i] == 0) {
            return {i, dst.written(), stop::end};
        }
        if (!dst.fits(1)) {
            return {i, dst.written(), stop::full};
        }
        dst.put(s[i]);
    }
}

// ---- Drivers -----------------------------------------------------------------

template <typename S>
const S* or_empty(const S* text) {
    static constexpr S k_empty[1] = {};
    return text != nullptr ? text : k_empty;
}

// One step into the caller's buffer.
template <typename S, typename D>
std::size_t convert(progress (*step)(const S*, D*, std::size_t), D* out, std::size_t capacity,
                    const S* text) {
    text = or_empty(text);
    if (out == nullptr || capacity == 0) {
        return step(text, nullptr, 0).written;
    }
    const progress p = step(text, out, capacity - 1);
    out[p.written] = 0;
    return p.written;
}

// Units of UTF-16 held at once by a conversion through UTF-16. A piece always
// has room for a whole character (at most two units).
constexpr std::size_t k_piece_units = 512;

// Two steps through UTF-16, a piece at a time. Each piece ends on a
// character boundary (a surrogate pair is never split), so the result is the
// one of converting the whole text to UTF-16 first; a 0 unit produced by the
// first step ends the text there, as it would end that intermediate text.
// (Only UTF-16 -> UTF-8 looks at the unit after a surrogate, and its first
// steps here, Shift-JIS and 8-bit text, produce no surrogates.)
template <typename D>
std::size_t convert_through_utf16(progress (*first)(const char*, char16_t*, std::size_t),
                                  progress (*second)(const char16_t*, D*, std::size_t), D* out,
                                  std::size_t capacity, const char* text) {
    text = or_empty(text);
    const bool counting = out == nullptr || capacity == 0;
    const std::size_t room = counting ? 0 : capacity - 1;
    char16_t piece[k_piece_units + 1];
    std::size_t total = 0;
    for (;;) {
        const progress a = first(text, piece, k_piece_units);
        piece[a.written] = 0;
        text += a.read;
        const progress b = second(piece, counting ? nullptr : out + total, room - total);
        total += b.written;
        if (b.why == stop::full || b.read < a.written || a.why == stop::end) {
            break;
        }
        VMK_ASSERT(a.written != 0, "a piece of UTF-16 held no character");
        if (a.written == 0) {
            break;
        }
    }
    if (!counting) {
        out[total] = 0;
    }
    return total;
}

// ---- Packed handles ----------------------------------------------------------

constexpr u64 k_address_bits = 44;
constexpr u64 k_address_mask = (u64{1} << k_address_bits) - 1;
constexpr u64 k_max_block = ((u64{1} << (64 - k_address_bits)) - 1) * 16;
constexpr std::size_t k_max_narrow_length = k_max_block - 20 + 15;
constexpr std::size_t k_max_wide_length = (k_max_block - 6) / 2;
constexpr std::align_val_t k_block_align{16};

u8* block_of(packed_string handle) {
    const u64 field = handle & k_address_mask;
    if (field == 0) {
        return nullptr;
    }
    const s64 extended = static_cast<s64>(field << (64 - k_address_bits)) >> (64 - k_address_bits);
    return reinterpret_cast<u8*>(static_cast<u64>(extended) << 4);
}

// Allocates a wide block for up to `length` units (already within the
// limit); the caller fills the units and then calls wide_finish.
char16_t* wide_begin(packed_string* handle, std::size_t length) {
    const std::size_t size = (2 * length + 6 + 15) & ~std::size_t{15};
    u8* block = static_cast<u8*>(::operator new(size, k_block_align));
    const u64 address = reinterpret_cast<u64>(block) >> 4;
    *handle = static_cast<u64>(size / 16) << k_address_bits | (address & k_address_mask);
    return reinterpret_cast<char16_t*>(block + 4);
}

// Stores the length: the units before the first NUL.
void wide_finish(packed_string* handle) {
    u8* block = block_of(*handle);
    const char16_t* text = reinterpret_cast<const char16_t*>(block + 4);
    u32 length = 0;
    while (text[length] != 0) {
        ++length;
    }
    store_u32(block, length);
}

// Builds a wide handle from a text that `fill` converts (fill(out, capacity)
// with the conversion's rules); `needed` is the count of that conversion.
template <typename Fill>
packed_string* wide_handle_from(packed_string* handle, std::size_t needed, Fill fill) {
    *handle = 0;
    const std::size_t length = needed < k_max_wide_length ? needed : k_max_wide_length;
    if (length == 0) {
        return handle;
    }
    fill(wide_begin(handle, length), length + 1);
    wide_finish(handle);
    return handle;
}

// Builds an 8-bit handle: converts into a temporary of the counted size, then
// makes the packed string from it.
template <typename Fill>
packed_string* narrow_handle_from(packed_string* handle, std::size_t needed, Fill fill) {
    *handle = 0;
    const std::size_t length = needed < k_max_narrow_length ? needed : k_max_narrow_length;
    if (length == 0) {
        return handle;
    }
    char* temporary = static_cast<char*>(system_alloc(length + 1, 16));
    if (temporary == nullptr) {
        return handle;
    }
    fill(temporary, length + 1);
    glyph_key_make(handle, temporary);
    system_free(temporary);
    return handle;
}

}  // namespace

// ---- Buffer conversions --------------------------------------------------------

std::size_t utf8_to_utf16(char16_t* out, std::size_t capacity, const char* text) {
    return convert(run_utf8_to_utf16, out, capacity, text);
}

std::size_t utf16_to_utf8(char* out, std::size_t capacity, const char16_t* text) {
    return convert(run_utf16_to_utf8, out, capacity, text);
}

std::size_t sjis_to_utf16(char16_t* out, std::size_t capacity, const char* text) {
    return convert(run_sjis_to_utf16, out, capacity, text);
}

std::size_t utf16_to_sjis(char* out, std::size_t capacity, const char16_t* text) {
    return convert(run_utf16_to_sjis, out, capacity, text);
}

std::size_t sjis_to_utf8(char* out, std::size_t capacity, const char* text) {
    return convert_through_utf16(run_sjis_to_utf16, run_utf16_to_utf8, out, capacity, text);
}

std::size_t utf8_to_sjis(char* out, std::size_t capacity, const char* text) {
    return convert_through_utf16(run_utf8_to_utf16, run_utf16_to_sjis, out, capacity, text);
}

std::size_t utf8_to_latin1(char* out, std::size_t capacity, const char* text) {
    return convert_through_utf16(run_utf8_to_utf16, run_utf16_to_latin1, out, capacity, text);
}

std::size_t utf16_to_latin1(char* out, std::size_t capacity, const char16_t* text) {
    return convert(run_utf16_to_latin1, out, capacity, text);
}

std::size_t latin1_to_utf16(char16_t* out, std::size_t capacity, const char* text) {
    return convert(run_bytes_to<char16_t>, out, capacity, text);
}

std::size_t latin1_to_utf8(char* out, std::size_t capacity, const char* text) {
    return convert_through_utf16(run_bytes_to<char16_t>, run_utf16_to_utf8, out, capacity, text);
}

std::size_t copy_text_bounded(char* out, std::size_t capacity, const char* text) {
    return convert(run_bytes_to<char>, out, capacity, text);
}

// ---- Packed handles ----------------------------------------------------------

packed_string* wide_handle_make(packed_string* handle, const char16_t* text) {
    text = or_empty(text);
    std::size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    // Cut at the limit, but never between the units of a surrogate pair.
    if (length > k_max_wide_length) {
        length = k_max_wide_length;
        const char16_t last = text[length - 1];
        if (last >= 0xD800 && last <= 0xDBFF) {
            --length;
        }
    }
    return wide_handle_from(handle, length, [&](char16_t* out, std::size_t capacity) {
        std::memcpy(out, text, (capacity - 1) * sizeof(char16_t));
        out[capacity - 1] = 0;
    });
}

packed_string* utf8_to_wide_handle(packed_string* handle, const char* text) {
    return wide_handle_from(handle, utf8_to_utf16(nullptr, 0, text),
                            [&](char16_t* out, std::size_t c) { utf8_to_utf16(out, c, text); });
}

packed_string* sjis_to_wide_handle(packed_string* handle, const char* text) {
    return wide_handle_from(handle, sjis_to_utf16(nullptr, 0, text),
                            [&](char16_t* out, std::size_t c) { sjis_to_utf16(out, c, text); });
}

packed_string* latin1_to_wide_handle(packed_string* handle, const char* text) {
    return wide_handle_from(handle, latin1_to_utf16(nullptr, 0, text),
                            [&](char16_t* out, std::size_t c) { latin1_to_utf16(out, c, text); });
}

packed_string* utf8_to_latin1_handle(packed_string* handle, const char* text) {
    return narrow_handle_from(handle, utf8_to_latin1(nullptr, 0, text),
                              [&](char* out, std::size_t c) { utf8_to_latin1(out, c, text); });
}

packed_string* utf8_to_sjis_handle(packed_string* handle, const char* text) {
    return narrow_handle_from(handle, utf8_to_sjis(nullptr, 0, text),
                              [&](char* out, std::size_t c) { utf8_to_sjis(out, c, text); });
}

packed_string* sjis_to_utf8_handle(packed_string* handle, const char* text) {
    return narrow_handle_from(handle, sjis_to_utf8(nullptr, 0, text),
                              [&](char* out, std::size_t c) { sjis_to_utf8(out, c, text); });
}

packed_string* latin1_to_utf8_handle(packed_string* handle, const char* text) {
    return narrow_handle_from(handle, latin1_to_utf8(nullptr, 0, text),
                              [&](char* out, std::size_t c) { latin1_to_utf8(out, c, text); });
}

packed_string* utf16_to_utf8_handle(packed_string* handle, const char16_t* text) {
    return narrow_handle_from(handle, utf16_to_utf8(nullptr, 0, text),
                              [&](char* out, std::size_t c) { utf16_to_utf8(out, c, text); });
}

packed_string* utf16_to_latin1_handle(packed_string* handle, const char16_t* text) {
    return narrow_handle_from(handle, utf16_to_latin1(nullptr, 0, text),
                              [&](char* out, std::size_t c) { utf16_to_latin1(out, c, text); });
}

const char16_t* wide_handle_text(packed_string handle) {
    const u8* block = block_of(handle);
    return block != nullptr ? reinterpret_cast<const char16_t*>(block + 4) : u"";
}

}  // namespace vmk
