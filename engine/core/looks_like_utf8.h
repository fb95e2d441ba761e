// Heuristic test telling UTF-8 text from Shift-JIS text.
#pragma once

namespace str {

// True when the NUL-terminated `text` is taken for UTF-8 rather than
// Shift-JIS. The first decisive byte settles it: the end of the text or a
// byte F0-FD says yes; 80-9F says no; E0-EF says yes only when the next two
// bytes are 80-BF; C2-DF must be followed by 80-BF (else no) and the text after
// the pair is judged the same way; every other byte is skipped. A null text
// is not UTF-8.
bool looks_like_utf8(const char* text);

}  // namespace str
