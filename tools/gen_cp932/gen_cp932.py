#!/usr/bin/env python3
"""Writes engine/core/cp932_tables.cpp: the Shift-JIS (code page 932) tables.

Run from the repository root on a machine with glibc's iconv modules:

    python3 tools/gen_cp932/gen_cp932.py > engine/core/cp932_tables.cpp

The values come from glibc's iconv converter "CP932", asked one double-byte
code at a time through the C library (ctypes). The output is committed; run the
tool again only to regenerate it. It checks what it makes and exits with an
error (writing nothing to standard output) when a check fails:
- the decode table has 9,024 entries, one per code with lead byte 0x81-0x9F or
  0xE0-0xEF and trail byte 0x40-0xFF; an undefined code holds 0;
- the encode table has 7,336 (UTF-16 value, code) pairs, every defined code of
  those lead bytes, sorted by UTF-16 value;
- the ten characters with two codes are found at the codes listed in
  PREFERRED by the engine's binary search (low 0, high 7,336,
  middle = (low + high) / 2); equal pairs are ordered so that it does;
- every value agrees with Python's own "cp932" codec, a second, independent
  table of the same code page; a disagreement is reported on standard error
  and fails the run.

Corrections: OVERRIDES below patches a code whose glibc value is not the code
page's. It is empty: glibc 2.36 matches the code page on every code of these
lead bytes.
"""

import ctypes
import ctypes.util
import errno
import sys

LEADS = list(range(0x81, 0xA0)) + list(range(0xE0, 0xF0))
TRAILS = range(0x40, 0x100)
DECODE_COUNT = 9024
ENCODE_COUNT = 7336

# Characters with two codes in these rows, and the code a lookup yields.
PREFERRED = {
    0x221A: 0x8795, 0x2220: 0x81DA, 0x2229: 0x879B, 0x222A: 0x879C,
    0x222B: 0x81E7, 0x2235: 0x879A, 0x2252: 0x8790, 0x2261: 0x81DF,
    0x22A5: 0x81DB, 0xFFE2: 0x81CA,
}

# code -> UTF-16 value (0 = undefined), applied over glibc's answers.
OVERRIDES = {}


class Iconv:
    def __init__(self, to_code, from_code):
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.open = libc.iconv_open
        self.open.restype = ctypes.c_void_p
        self.open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        self.call = libc.iconv
        self.call.restype = ctypes.c_size_t
        self.call.argtypes = [ctypes.c_void_p,
                              ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                              ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
        self.cd = self.open(to_code.encode(), from_code.encode())
        if self.cd in (None, ctypes.c_void_p(-1).value):
            sys.exit(f"gen_cp932: iconv cannot convert {from_code} to {to_code}")

    def convert(self, data):
        """Returns the converted bytes, or None when iconv rejects the input."""
        self.call(self.cd, None, None, None, None)  # reset the shift state
        src = ctypes.create_string_buffer(data, len(data))
        dst = ctypes.create_string_buffer(16)
        src_ptr = ctypes.c_char_p(ctypes.addressof(src))
        dst_ptr = ctypes.c_char_p(ctypes.addressof(dst))
        src_left = ctypes.c_size_t(len(data))
        dst_left = ctypes.c_size_t(16)
        done = self.call(self.cd, ctypes.byref(src_ptr), ctypes.byref(src_left),
                         ctypes.byref(dst_ptr), ctypes.byref(dst_left))
        if done == ctypes.c_size_t(-1).value:
            err = ctypes.get_errno()
            if err in (errno.EILSEQ, errno.EINVAL):
                return None
            sys.exit(f"gen_cp932: iconv failed with errno {err}")
        if done != 0 or src_left.value != 0:
            return None  # irreversible or partial: not a plain mapping
        return dst.raw[:16 - dst_left.value]


def python_codec(code):
    try:
        text = bytes([code >> 8, code & 0xFF]).decode("cp932")
    except UnicodeDecodeError:
        return 0
    return ord(text) if len(text) == 1 and ord(text) < 0x10000 else -1


def main():
    glibc = Iconv("UTF-16LE", "CP932")
    decode = []
    problems = []
    for lead in LEADS:
        for trail in TRAILS:
            code = lead << 8 | trail
            out = glibc.convert(bytes([lead, trail]))
            value = 0
            if out is not None:
                if len(out) != 2:
                    problems.append(f"{code:04X}: glibc gives {out.hex()} (not one unit)")
                else:
                    value = int.from_bytes(out, "little")
            value = OVERRIDES.get(code, value)
            if 0xD800 <= value <= 0xDFFF:
                problems.append(f"{code:04X}: surrogate U+{value:04X}")
            other = python_codec(code)
            if other != value:
                problems.append(f"{code:04X}: glibc U+{value:04X}, python codec U+{other:04X}")
            decode.append(value)

    if len(decode) != DECODE_COUNT:
        problems.append(f"decode table has {len(decode)} entries, expected {DECODE_COUNT}")

    pairs = sorted((value, lead << 8 | trail)
                   for value, (lead, trail) in zip(decode, ((l, t) for l in LEADS for t in TRAILS))
                   if value != 0)
    if len(pairs) != ENCODE_COUNT:
        problems.append(f"encode table has {len(pairs)} pairs, expected {ENCODE_COUNT}")

    seen = {}
    for value, code in pairs:
        seen.setdefault(value, []).append(code)
    twins = {value: codes for value, codes in seen.items() if len(codes) > 1}
    if sorted(twins) != sorted(PREFERRED):
        problems.append("characters with two codes: "
                        + ", ".join(f"U+{v:04X}" for v in sorted(twins)))

    # Place each preferred code where the engine's binary search lands.
    for value, wanted in PREFERRED.items():
        hit = search(pairs, value)
        if hit is None:
            problems.append(f"U+{value:04X} not found")
            continue
        if pairs[hit][1] != wanted:
            other = next((i for i in range(len(pairs))
                          if pairs[i] == (value, wanted)), None)
            if other is None:
                problems.append(f"U+{value:04X}: code {wanted:04X} not in the table")
                continue
            pairs[hit], pairs[other] = pairs[other], pairs[hit]
        hit = search(pairs, value)
        if pairs[hit][1] != wanted:
            problems.append(f"U+{value:04X}: search finds {pairs[hit][1]:04X}")

    if problems:
        for line in problems:
            print("gen_cp932: " + line, file=sys.stderr)
        sys.exit(1)
    write(decode, pairs)


def search(pairs, value):
    low, high = 0, len(pairs)
    while low < high:
        middle = (low + high) // 2
        key = pairs[middle][0]
        if key == value:
            return middle
        if value < key:
            high = middle
        else:
            low = middle + 1
    return None


def write(decode, pairs):
    out = []
    out.append("// GENERATED FILE - do not edit.")
    out.append("// Made by tools/gen_cp932/gen_cp932.py from glibc's iconv converter \"CP932\";")
    out.append("// re-run from the repository root with")
    out.append("//     python3 tools/gen_cp932/gen_cp932.py > engine/core/cp932_tables.cpp")
    out.append("// clang-format off")
    out.append("#include \"engine/core/cp932_tables.h\"")
    out.append("")
    out.append("namespace vmk::cp932 {")
    out.append("")
    out.append(f"const char16_t k_decode[k_decode_count] = {{")
    for row in range(0, len(decode), 192):
        lead = LEADS[row // 192]
        out.append(f"    // lead 0x{lead:02X}")
        chunk = decode[row:row + 192]
        for i in range(0, len(chunk), 12):
            out.append("    " + " ".join(f"0x{v:04X}," for v in chunk[i:i + 12]))
    out.append("};")
    out.append("")
    out.append(f"const encode_entry k_encode[k_encode_count] = {{")
    for i in range(0, len(pairs), 4):
        out.append("    " + " ".join(f"{{0x{v:04X}, 0x{c >> 8:02X}, 0x{c & 0xFF:02X}}},"
                                     for v, c in pairs[i:i + 4]))
    out.append("};")
    out.append("")
    out.append("}  // namespace vmk::cp932")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
