// The mail table, the terms-of-use table and the item-alias table.
//
// CFileItemAlias (data/boot/item_alias.bin) and CFileKiyaku
// (data/boot/kiyaku.bin) are column tables. CFileKiyaku's text is column 1,
// row 0; CountLines counts its lines (an English text is first wrapped by
// the global font to 1024 pixels into a 65,536-byte buffer).
//
// CFileMail reads data/scenario<language suffix>/mail.bin, big-endian:
//   header, 16 bytes: offset of the record array, record count, a value
//     (GetHeaderValue), a word not read;
//   records of 17 words: 0 text 0, 1 text 1, 2 the body's line array, 3 the
//     number of body lines, 4 and 5 texts, 6 a value, 7 data, 8 and 9 texts,
//     10-12 variants 0-2 of text A, 13-15 variants 0-2 of text B, 16 an array
//     of values.
// Offsets count from the start of the file; 0 means none. At load every
// offset is checked: the record array (after the header) and each line
// array must lie inside the file, every text (the line arrays' entries
// included) must end, with its NUL, inside the file, and data 7 and the
// value array must start inside it. A file that fails any check is refused
// with one line naming the check and the file, and nothing is readable. The
// words are read in their stored byte order where they are used (nothing is
// swapped in place, so records or line arrays that share bytes stay sound);
// data 7 and the value array are handed out as stored (big-endian).
//
// Every accessor answers null (or 0; text 0 answers "") unless the load
// succeeded and the record index is below the record count. In English
// (text language 3) the body is joined with "\n" into a 4,096-byte buffer
// (cut to fit) and wrapped by the global font to 392 pixels into a
// 4,096-byte buffer; the line count and lines come from the wrapped text,
// and a returned line stays valid until the next English line or count.
//
// Threads: the parse runs where CFileBase runs OnLoaded; the accessors
// belong to one thread.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_base.h"
#include "src/file/file_csv.h"

inline constexpr vmk::u32 k_mail_header_bytes = 16;
inline constexpr vmk::u32 k_mail_record_words = 17;
inline constexpr vmk::u32 k_mail_record_bytes = k_mail_record_words * 4;
inline constexpr vmk::u32 k_mail_wrap_bytes = 4096;
inline constexpr vmk::u32 k_mail_wrap_width = 392;
inline constexpr vmk::u32 k_kiyaku_wrap_bytes = 65536;
inline constexpr vmk::u32 k_kiyaku_wrap_width = 1024;

// How refusal lines name the mail-table loader.
inline constexpr const char* k_mail_what = "mail: table";

// Checks the mail table in `data` (`size` bytes, any alignment); k_fail with
// the refusal line (naming `name`, or the block) when it does not fit. On
// success `*text_limit` (when given) is one past the file's last NUL: a text
// offset below it ends inside the file.
vmk::result mail_prepare(const void* data, vmk::u32 size, const char* name = nullptr,
                         vmk::u32* text_limit = nullptr);

class CFileItemAlias : public CFileCsv {
public:
    CFileItemAlias(const char* path = "data/boot/item_alias.bin", int heap = 2,
                   int mode = FILE_MODE_READ_HIGH)
        : CFileCsv(path, heap, mode, 0) {}
    void OnTableLoaded() override {}
};

class CFileKiyaku : public CFileCsv {
public:
    CFileKiyaku(const char* path = "data/boot/kiyaku.bin", int heap = 2,
                int mode = FILE_MODE_READ_HIGH)
        : CFileCsv(path, heap, mode, 0) {}
    ~CFileKiyaku() override;
    void OnTableLoaded() override {}

    // The cell, or "" when the table is not loaded or the cell is empty.
    const char* GetText(vmk::u32 column, vmk::u32 row) const;
    // Counts the lines of column 1, row 0, stores them in line_count and
    // returns them: every '\n' ends one, and a last line without one counts.
    vmk::u32 CountLines();

    vmk::u32 line_count = 0;

private:
    char* wrapped_ = nullptr;  // k_kiyaku_wrap_bytes, made at the first English count
};

class CFileMail : public CFileBase {
public:
    // `path` holds one "%s" for the language suffix.
    explicit CFileMail(const char* path = "data/scenario%s/mail.bin", int heap = 2,
                       int mode = FILE_MODE_READ_HIGH);
    ~CFileMail() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;
    bool IsReady() const { return table != nullptr; }

    vmk::u32 GetRecordCount() const;
    vmk::u32 GetHeaderValue() const;
    const char* GetText0(vmk::u32 record) const;
    // Text of word 1, 4, 5, 8 or 9 (null for other words).
    const char* GetText(vmk::u32 word, vmk::u32 record) const;
    const char* GetVariantA(vmk::u32 record, vmk::u32 variant) const;
    const char* GetVariantB(vmk::u32 record, vmk::u32 variant) const;
    vmk::u32 GetValue(vmk::u32 record) const;
    const void* GetData7(vmk::u32 record) const;
    const void* GetValues(vmk::u32 record) const;
    vmk::u32 GetLineCount(vmk::u32 record);
    const char* GetLine(vmk::u32 record, vmk::u32 line);
    // The address word `field` (0-16 but 3 and 6) points at; for 2, line
    // `line`'s text.
    const void* GetField(vmk::u32 field, vmk::u32 record, vmk::u32 line) const;
    // Word 3 or 6 of the record (0 for other words).
    vmk::u32 GetNumber(vmk::u32 field, vmk::u32 record) const;

    // The loaded, checked table (null until then).
    const vmk::u8* table = nullptr;

private:
    // Word `word` of record `record`; false without a table or that record.
    bool Word(vmk::u32 record, vmk::u32 word, vmk::u32* value) const;
    // The text or bytes at a checked offset (null for 0).
    const char* TextAt(vmk::u32 offset) const;
    const char* StoredLine(vmk::u32 record, vmk::u32 line) const;
    // Joins and wraps the record's body; false when there is no record.
    bool Wrap(vmk::u32 record);

    vmk::u32 text_limit_ = 0;
    char joined_[k_mail_wrap_bytes]{};
    char wrapped_[k_mail_wrap_bytes]{};
    char line_[k_mail_wrap_bytes]{};
};
