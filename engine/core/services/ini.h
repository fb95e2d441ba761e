// INI documents: named sections holding named keys with text values, loaded
// whole from a file, queried and changed in memory and written back whole.
//
// File text: lines end in CR LF, LF or CR; a UTF-8 byte-order mark at the
// start is skipped; "[name]" (the ']' last on the line) opens a section, and
// a header naming an existing section reopens it; a line starting with '#' is
// a comment; any other line is "key=value" (a line without '=' is a key with
// no value; a line whose key name is only blanks is dropped). Key lines
// before the first valid header are dropped. A key that appears twice keeps
// its first place and its last value. The text is bytes: no other encoding
// is recognised, and a zero byte ends it. Only a regular file of at most
// 1 MiB is read (k_ini_max_file_bytes): these are settings.
//
// Names are trimmed of spaces and tabs when sections and keys are created or
// looked up through the setters; getters and find_* take names as given.
// Values are kept as stored (quotes included); getters trim them and take off
// the quotes.
//
// Saved text: "[section]\r\n", then "key=value\r\n" per key, then "\r\n",
// sections and keys in the order they were first created, no byte-order mark,
// no comments. A save writes a temporary file beside the document and moves it
// over the old one, so a save that fails leaves the old file as it was, and
// the document stays marked changed.
//
// A document has no lock: one thread uses it at a time.
#pragma once

#include <cstddef>

#include "engine/core/avl.h"
#include "engine/core/types.h"

namespace vmk {

class isl_allocator;

struct ini_key {
    avl_hook hook;
    isl_allocator* allocator = nullptr;
    u32 id = 0;             // creation order within the section, from 1
    char* value = nullptr;  // as stored, or null
    char* name = nullptr;   // trimmed
};

struct ini_section {
    avl_hook hook;
    isl_allocator* allocator = nullptr;
    u32 id = 0;  // creation order within the document, from 1
    u32 key_counter = 0;
    char* name = nullptr;  // trimmed
    avl_hook* keys = nullptr;
};

using ini_section_tree = avl_tree<avl_string_traits<ini_section, 0, &ini_section::name>>;
using ini_key_tree = avl_tree<avl_string_traits<ini_key, 0, &ini_key::name>>;

inline constexpr u32 k_ini_create = 0x1;            // open: create the file when missing
inline constexpr u32 k_ini_changed = 0x80000000u;   // flags: changed since load or save
inline constexpr std::size_t k_ini_path_max = 260;  // 259 characters and a NUL
// INI documents are settings: a larger file is refused unread.
inline constexpr u64 k_ini_max_file_bytes = u64{1} << 20;

// Why open gave no document.
enum class ini_open_error : u32 {
    none,
    bad_path,       // null, or longer than 259 characters
    missing,        // no file (and none was to be created)
    cannot_create,  // missing, and it could not be created
    not_regular,    // a folder, FIFO, socket or device: never waited on
    too_large,      // more than k_ini_max_file_bytes
    unreadable,     // it could not be opened or read
    out_of_memory,  // the document or part of its text could not be allocated
};
// A short reason ("not a regular file", "larger than 1 MiB", ...).
const char* ini_open_error_text(ini_open_error error);

class ini_file {
public:
    // Allocates a document from `allocator` (the engine's default allocator
    // when null) and loads `path`. Null when the path is longer than 259
    // characters, memory runs out (also part-way through the text), or the
    // file cannot be loaded (with k_ini_create a missing file is first
    // created empty); `error` (when not null) then says why. Only a regular
    // file of at most k_ini_max_file_bytes is read. When `error` is null, a
    // file that is there but refused is reported with one debug line naming
    // the file and the check; a caller that takes `error` reports it itself.
    static ini_file* open(const char* path, u32 flags, isl_allocator* allocator,
                          ini_open_error* error = nullptr);
    // Saves pending changes, frees everything and the document itself.
    // Returns the save's result (k_fail when pending changes could not be
    // written); a null document gives k_fail.
    static result close(ini_file* doc);

    // Saves pending changes, then frees every section and key.
    result destroy();

    // 1 when nothing changed (nothing written), 0 after writing, k_fail when
    // the text cannot be built or the file cannot be written (the document
    // then stays marked changed and the old file is left as it was).
    result save();

    // Values; the default when the section, the key or its value is missing
    // (for numbers also when the value is empty once trimmed and unquoted).
    s32 get_int(const char* section, const char* key, s32 fallback) const;
    float get_float(const char* section, const char* key, float fallback) const;
    // Copies at most size - 1 bytes and a NUL (nothing when size is 0);
    // returns the length of the text in `buffer`.
    std::size_t get_string(const char* section, const char* key, const char* fallback, char* buffer,
                           std::size_t size) const;

    // Finds or creates the section and the key and stores a copy of `text`;
    // false when the section is null or cannot be created or the key cannot
    // be stored. Marks the document changed.
    bool set_value(const char* section, const char* key, const char* text);
    // "%d". With save_now, saves afterwards. k_ok, the save's result with
    // save_now, or k_fail when nothing was stored.
    result set_int(const char* section, const char* key, s32 value, bool save_now);
    // Stores "\"text\"". An empty or null text only finds or creates the
    // section and marks the document changed; the key is left as it was.
    result set_string(const char* section, const char* key, const char* text, bool save_now);
    // "%f" with six decimals, stored as with set_string (in double quotes).
    result set_float(const char* section, const char* key, float value, bool save_now);

    // The section (trimmed name), created when missing; null for a null name
    // or one that is empty once trimmed, or when memory runs out.
    ini_section* add_section(const char* name);
    // Exact-name lookups.
    ini_section* find_section(const char* name) const;
    static ini_key* find_key(const ini_section* section, const char* name);
    // Stores a copy of `text` (empty: no value) under the trimmed name, keeping
    // an existing key's place. Null for a null name or one that is empty once
    // trimmed (a save could not write it), a null text, or when memory runs
    // out (an existing value is then kept).
    ini_key* put_key(ini_section* section, const char* name, const char* text);

    // Runs the line parser over `length` bytes of text in memory (a zero
    // byte ends it early). The text is not changed. k_fail when memory ran
    // out part-way (what was stored before stays).
    result parse(const char* text, std::size_t length);

    u32 flags() const { return flags_; }
    bool changed() const { return (flags_ & k_ini_changed) != 0; }
    const char* path() const { return path_; }
    isl_allocator* allocator() const { return allocator_; }
    avl_hook* sections() const { return sections_; }

    ini_file(const ini_file&) = delete;
    ini_file& operator=(const ini_file&) = delete;

private:
    ini_file() = default;
    ~ini_file() = default;

    ini_open_error load(const char* path, u32 flags, isl_allocator* allocator);
    ini_section* add_section(const char* name, std::size_t length);
    ini_key* put_key(ini_section* section, const char* name, std::size_t name_length,
                     const char* text, std::size_t text_length);
    const char* find_value(const char* section, const char* key) const;
    result write_file(const char* text, std::size_t length);

    avl_hook* sections_ = nullptr;
    isl_allocator* allocator_ = nullptr;
    u32 flags_ = 0;
    u32 section_counter_ = 0;
    char path_[k_ini_path_max] = {};
};

}  // namespace vmk
