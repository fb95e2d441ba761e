#include "src/file/file_mail.h"

#include <cstring>
#include <new>

#include "engine/core/bytes.h"
#include "engine/core/format.h"
#include "engine/file/refusal.h"
#include "src/file/file_services.h"
#include "src/ui/ui_service.h"

using vmk::u32;
using vmk::u64;
using vmk::u8;

namespace {

constexpr u32 k_text_words[] = {0, 1, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr u32 k_lines_word = 2;
constexpr u32 k_line_count_word = 3;
constexpr u32 k_value_word = 6;
constexpr u32 k_data_word = 7;
constexpr u32 k_values_word = 16;

u32 be_word(const u8* bytes, u64 offset) { return vmk::load_be32(bytes + offset); }

// Counts the lines of `text`: every '\n' ends one; a last line without one
// counts too ("" has none).
u32 count_lines(const char* text) {
    u32 lines = 0;
    const char* p = text;
    for (; *p != '\0'; ++p) {
        if (*p == '\n') {
            ++lines;
        }
    }
    if (p != text && p[-1] != '\n') {
        ++lines;
    }
    return lines;
}

// A font style of character size `size` (half size, line spacing and the
// language-dependent size to match; `size_4` for a font of language value 4).
ui::font_style font_size(float size, float size_4) {
    ui::font_style style;
    style.char_size = size;
    style.half_size = size * 0.5f;
    style.line_spacing = size;
    style.language_size = size;
    style.language_size_4 = size_4;
    return style;
}

}  // namespace

vmk::result mail_prepare(const void* data, u32 size, const char* name, u32* text_limit) {
    const u8* const bytes = static_cast<const u8*>(data);
    const auto refuse = [&](const char* check, u64 offset) {
        vmk::report_refusal(k_mail_what, vmk::refusal{check, offset}, size, name, data);
        return vmk::k_fail;
    };
    if (bytes == nullptr || size < k_mail_header_bytes) {
        return refuse("header past the end", 0);
    }
    const u32 records = be_word(bytes, 0);
    const u32 count = be_word(bytes, 4);
    if (count != 0 && (records < k_mail_header_bytes || records > size ||
                       count > (size - records) / k_mail_record_bytes)) {
        return refuse("record array past the end", 0);
    }
    // One past the last NUL: a text that starts below it ends inside the file.
    u32 limit = size;
    while (limit > 0 && bytes[limit - 1] != 0) {
        --limit;
    }
    for (u32 r = 0; r < count; ++r) {
        const u64 base = records + static_cast<u64>(r) * k_mail_record_bytes;
        for (const u32 word : k_text_words) {
            const u32 offset = be_word(bytes, base + word * 4);
            if (offset != 0 && offset >= limit) {
                return refuse("text past the end", base + word * 4);
            }
        }
        for (const u32 word : {k_data_word, k_values_word}) {
            const u32 offset = be_word(bytes, base + word * 4);
            if (offset != 0 && offset >= size) {
                return refuse("data offset past the end", base + word * 4);
            }
        }
        const u32 lines_at = be_word(bytes, base + k_lines_word * 4);
        const u32 lines = be_word(bytes, base + k_line_count_word * 4);
        if (lines_at == 0 || lines == 0) {
            continue;
        }
        if (lines_at > size || lines > (size - lines_at) / 4) {
            return refuse("line array past the end", base + k_lines_word * 4);
        }
        for (u32 i = 0; i < lines; ++i) {
            const u32 offset = be_word(bytes, lines_at + static_cast<u64>(i) * 4);
            if (offset != 0 && offset >= limit) {
                return refuse("line text past the end", lines_at + static_cast<u64>(i) * 4);
            }
        }
    }
    if (text_limit != nullptr) {
        *text_limit = limit;
    }
    return vmk::k_ok;
}

// ---- terms of use ------------------------------------------------------------

CFileKiyaku::~CFileKiyaku() { delete[] wrapped_; }

const char* CFileKiyaku::GetText(u32 column, u32 row) const {
    const char* text = table != nullptr ? GetString(column, row) : nullptr;
    return text != nullptr ? text : "";
}

u32 CFileKiyaku::CountLines() {
    const char* text = GetText(1, 0);
    if (file_text_language() == 3) {
        if (wrapped_ == nullptr) {
            wrapped_ = new (std::nothrow) char[k_kiyaku_wrap_bytes];
        }
        if (wrapped_ != nullptr) {
            // The font's style is reset: both scales 1 and full alpha.
            ui::font_style style = font_size(24.0f, 15.0f);
            style.scale_x = 1.0f;
            style.scale_y = 1.0f;
            style.alpha = 255;
            ui::seam().wrap_text(style, k_kiyaku_wrap_width, text, wrapped_, k_kiyaku_wrap_bytes);
            text = wrapped_;
        }
    }
    line_count = count_lines(text);
    return line_count;
}

// ---- mail --------------------------------------------------------------------

namespace {

// The path with the language suffix in place of its "%s".
const char* mail_path(const char* pattern) {
    thread_local char path[FILE_PATH_BYTES];
    vmk::str_nprintf(path, sizeof path, pattern != nullptr ? pattern : "",
                     file_services()->GetLanguageSuffix());
    return path;
}

}  // namespace

CFileMail::CFileMail(const char* path, int heap, int mode)
    : CFileBase(mail_path(path), heap, mode) {}

CFileMail::~CFileMail() {
    // The parse may still be running on the serving thread.
    CancelAndWait();
}

void CFileMail::OnLoaded(u32 loaded_size, u8 load_status, u32 /*handle*/) {
    table = nullptr;
    if (load_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    if (mail_prepare(data, loaded_size, path, &text_limit_) == vmk::k_ok) {
        table = static_cast<const u8*>(data);
    }
}

bool CFileMail::Word(u32 record, u32 word, u32* value) const {
    if (table == nullptr || word >= k_mail_record_words || record >= be_word(table, 4)) {
        return false;
    }
    *value = be_word(table,
                     be_word(table, 0) + static_cast<u64>(record) * k_mail_record_bytes + word * 4);
    return true;
}

const char* CFileMail::TextAt(u32 offset) const {
    return offset != 0 ? reinterpret_cast<const char*>(table + offset) : nullptr;
}

u32 CFileMail::GetRecordCount() const { return table != nullptr ? be_word(table, 4) : 0; }

u32 CFileMail::GetHeaderValue() const { return table != nullptr ? be_word(table, 8) : 0; }

const char* CFileMail::GetText0(u32 record) const {
    u32 offset = 0;
    if (!Word(record, 0, &offset)) {
        return nullptr;
    }
    const char* text = TextAt(offset);
    return text != nullptr ? text : "";
}

const char* CFileMail::GetText(u32 word, u32 record) const {
    u32 offset = 0;
    if ((word != 1 && word != 4 && word != 5 && word != 8 && word != 9) ||
        !Word(record, word, &offset)) {
        return nullptr;
    }
    return TextAt(offset);
}

const char* CFileMail::GetVariantA(u32 record, u32 variant) const {
    u32 offset = 0;
    return variant < 3 && Word(record, 10 + variant, &offset) ? TextAt(offset) : nullptr;
}

const char* CFileMail::GetVariantB(u32 record, u32 variant) const {
    u32 offset = 0;
    return variant < 3 && Word(record, 13 + variant, &offset) ? TextAt(offset) : nullptr;
}

u32 CFileMail::GetValue(u32 record) const { return GetNumber(k_value_word, record); }

const void* CFileMail::GetData7(u32 record) const { return GetField(k_data_word, record, 0); }

const void* CFileMail::GetValues(u32 record) const { return GetField(k_values_word, record, 0); }

u32 CFileMail::GetNumber(u32 field, u32 record) const {
    u32 value = 0;
    if ((field != k_line_count_word && field != k_value_word) || !Word(record, field, &value)) {
        return 0;
    }
    return value;
}

const char* CFileMail::StoredLine(u32 record, u32 line) const {
    u32 lines_at = 0;
    u32 lines = 0;
    if (!Word(record, k_lines_word, &lines_at) || !Word(record, k_line_count_word, &lines) ||
        lines_at == 0 || line >= lines) {
        return nullptr;
    }
    return TextAt(be_word(table, lines_at + static_cast<u64>(line) * 4));
}

const void* CFileMail::GetField(u32 field, u32 record, u32 line) const {
    if (field == k_lines_word) {
        return StoredLine(record, line);
    }
    u32 offset = 0;
    if (field == k_line_count_word || field == k_value_word || !Word(record, field, &offset) ||
        offset == 0) {
        return nullptr;
    }
    return table + offset;
}

bool CFileMail::Wrap(u32 record) {
    u32 lines = 0;
    if (!Word(record, k_line_count_word, &lines)) {
        return false;
    }
    u32 length = 0;
    joined_[0] = '\0';
    for (u32 i = 0; i < lines; ++i) {
        const char* text = StoredLine(record, i);
        const int n = vmk::str_nprintf(joined_ + length, sizeof joined_ - length,
                                       i == 0 ? "%s" : "\n%s", text != nullptr ? text : "");
        length += static_cast<u32>(n);
        if (length + 1 >= sizeof joined_) {
            break;
        }
    }
    ui::seam().wrap_text(font_size(18.0f, 11.0f), k_mail_wrap_width, joined_, wrapped_,
                         sizeof wrapped_);
    return true;
}

u32 CFileMail::GetLineCount(u32 record) {
    if (file_text_language() != 3) {
        return GetNumber(k_line_count_word, record);
    }
    if (!Wrap(record)) {
        return 0;
    }
    u32 count = 1;
    for (const char* p = wrapped_; *p != '\0'; ++p) {
        count += *p == '\n' ? 1 : 0;
    }
    return count;
}

const char* CFileMail::GetLine(u32 record, u32 line) {
    if (file_text_language() != 3) {
        return StoredLine(record, line);
    }
    if (!Wrap(record)) {
        return nullptr;
    }
    // Skip `line` line ends ("\r\n" is one).
    const char* p = wrapped_;
    for (u32 skipped = 0; skipped < line; ++skipped) {
        while (*p != '\0' && *p != '\n' && *p != '\r') {
            ++p;
        }
        if (*p == '\0') {
            return nullptr;
        }
        p += (p[0] == '\r' && p[1] == '\n') ? 2 : 1;
    }
    std::size_t n = 0;
    while (p[n] != '\0' && p[n] != '\n' && p[n] != '\r') {
        ++n;
    }
    std::memcpy(line_, p, n);
    line_[n] = '\0';
    return line_;
}
