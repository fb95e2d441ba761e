#include "engine/core/services/ini.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "engine/core/allocator.h"
#include "engine/core/format.h"
#include "engine/core/parse.h"
#include "engine/core/services/debug_output.h"
#include "engine/core/services/whole_file.h"
#include "engine/core/system.h"
#include "engine/file/file_request.h"
#include "engine/file/fs_helpers.h"
#include "engine/file/path.h"

namespace vmk {

namespace {

constexpr std::size_t k_align = 16;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// Spaces and tabs off both ends of [text, text + length).
std::string_view trimmed(const char* text, std::size_t length) {
    std::size_t begin = 0;
    while (begin < length && is_blank(text[begin])) {
        ++begin;
    }
    while (length > begin && is_blank(text[length - 1])) {
        --length;
    }
    return std::string_view(text + begin, length - begin);
}

std::string_view trimmed(const char* text) { return trimmed(text, std::strlen(text)); }

// A zero-terminated copy of `text` from `allocator`, or null.
char* copy_of(isl_allocator* allocator, std::string_view text) {
    char* copy = static_cast<char*>(allocator->allocate(text.size() + 1, 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

// avl_compare_string between a counted name and a zero-terminated one.
int compare_name(std::string_view a, const char* b) {
    for (std::size_t i = 0;; ++i) {
        const s8 x = i < a.size() ? static_cast<s8>(a[i]) : s8{0};
        const s8 y = static_cast<s8>(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
        if (x == 0) {
            return 0;
        }
    }
}

// The object of `Tree` whose name equals the counted `name`, or null.
template <typename Tree>
typename Tree::object_type* find_named(avl_hook* root, std::string_view name) {
    avl_hook* n = root;
    while (n != nullptr) {
        typename Tree::object_type* object = Tree::object_of(n);
        const int c = compare_name(name, object->name);
        if (c == 0) {
            return object;
        }
        n = c < 0 ? avl_detail::left_of(n) : avl_detail::right_of(n);
    }
    return nullptr;
}

void free_key(ini_key* key) {
    isl_allocator* allocator = key->allocator;
    if (key->value != nullptr) {
        allocator->free(key->value);
    }
    if (key->name != nullptr) {
        allocator->free(key->name);
    }
    key->~ini_key();
    allocator->free(key);
}

void free_section(ini_section* section) {
    // In-order walk that frees each key once the walk has moved past it: the
    // successor step reads only the current node, nodes below it not yet
    // visited, and the directions recorded on the path.
    ini_key_tree::iterator it = ini_key_tree::first(section->keys);
    while (it) {
        ini_key* key = it.current;
        ini_key_tree::next(it);
        free_key(key);
    }
    section->keys = nullptr;
    isl_allocator* allocator = section->allocator;
    if (section->name != nullptr) {
        allocator->free(section->name);
    }
    section->~ini_section();
    allocator->free(section);
}

// What a getter reads: the value trimmed, with one leading and one trailing
// double quote taken off for numbers.
std::string_view number_text(const char* value) {
    std::string_view v = trimmed(value);
    if (!v.empty() && v.front() == '"') {
        v.remove_prefix(1);
    }
    if (!v.empty() && v.back() == '"') {
        v.remove_suffix(1);
    }
    return v;
}

std::string_view string_text(const char* value) {
    std::string_view v = trimmed(value);
    if (!v.empty() && v.front() == '"') {
        v.remove_prefix(1);
        const std::size_t close = v.rfind('"');
        return close == std::string_view::npos ? v : v.substr(0, close);
    }
    const std::size_t cut = v.find_first_of("\t\n\r");
    return cut == std::string_view::npos ? v : v.substr(0, cut);
}

std::size_t copy_out(std::string_view text, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    // The length of the buffer's text: a zero byte inside the value ends it.
    return std::strlen(buffer);
}

// A scratch array of pointers from the engine's default allocator.
template <typename T>
struct scratch_list {
    T** items = nullptr;
    std::size_t count = 0;

    bool reserve(std::size_t n) {
        if (n == 0) {
            return true;
        }
        items = static_cast<T**>(context().default_allocator->allocate(n * sizeof(T*), k_align));
        return items != nullptr;
    }
    ~scratch_list() {
        if (items != nullptr) {
            context().default_allocator->free(items);
        }
    }
    // Ids are unique within a document or a section, so any sort keeps
    // creation order.
    void sort_by_id() {
        std::sort(items, items + count, [](const T* a, const T* b) { return a->id < b->id; });
    }
};

template <typename Tree>
std::size_t count_of(avl_hook*& root) {
    std::size_t n = 0;
    for (auto it = Tree::first(root); it; Tree::next(it)) {
        ++n;
    }
    return n;
}

char* put_text(char* out, const char* text) {
    if (text == nullptr) {
        return out;
    }
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
}

}  // namespace

// ---- life ------------------------------------------------------------------------

const char* ini_open_error_text(ini_open_error error) {
    switch (error) {
        case ini_open_error::none:
            return "";
        case ini_open_error::bad_path:
            return "the path is too long";
        case ini_open_error::missing:
            return "no such file";
        case ini_open_error::cannot_create:
            return "it cannot be created";
        case ini_open_error::not_regular:
            return "not a regular file";
        case ini_open_error::too_large:
            return "larger than 1 MiB";
        case ini_open_error::unreadable:
            return "it cannot be read";
        case ini_open_error::out_of_memory:
            break;
    }
    return "out of memory";
}

ini_file* ini_file::open(const char* path, u32 flags, isl_allocator* allocator,
                         ini_open_error* error) {
    if (error != nullptr) {
        *error = ini_open_error::none;
    }
    isl_allocator* from = allocator != nullptr ? allocator : context().default_allocator;
    void* memory = from->allocate(sizeof(ini_file), k_align);
    if (memory == nullptr) {
        if (error != nullptr) {
            *error = ini_open_error::out_of_memory;
        }
        return nullptr;
    }
    std::memset(memory, 0, sizeof(ini_file));
    ini_file* doc = new (memory) ini_file();
    doc->allocator_ = from;
    const ini_open_error loaded = doc->load(path, flags, from);
    if (loaded != ini_open_error::none) {
        doc->flags_ &= ~k_ini_changed;  // nothing of a half-built document is written
        doc->destroy();
        doc->~ini_file();
        from->free(memory);
        if (error != nullptr) {
            *error = loaded;
        } else if (loaded == ini_open_error::not_regular || loaded == ini_open_error::too_large ||
                   loaded == ini_open_error::unreadable) {
            debug_print("ini: %s: %s; not read\n", path, ini_open_error_text(loaded));
        }
        return nullptr;
    }
    return doc;
}

result ini_file::close(ini_file* doc) {
    if (doc == nullptr) {
        return k_fail;
    }
    isl_allocator* allocator = doc->allocator_;
    const result saved = doc->destroy();
    doc->~ini_file();
    allocator->free(doc);
    return saved;
}

result ini_file::destroy() {
    const result saved = save();
    ini_section_tree::iterator it = ini_section_tree::first(sections_);
    while (it) {
        ini_section* section = it.current;
        ini_section_tree::next(it);
        free_section(section);
    }
    sections_ = nullptr;
    flags_ &= ~k_ini_changed;
    return saved;
}

ini_open_error ini_file::load(const char* path, u32 flags, isl_allocator* allocator) {
    if (path == nullptr) {
        return ini_open_error::bad_path;
    }
    // A longer path would name another file once cut: it is refused.
    const std::size_t length = std::strlen(path);
    if (length >= k_ini_path_max) {
        return ini_open_error::bad_path;
    }
    std::memcpy(path_, path, length + 1);
    bool created = false;
    if ((flags & k_ini_create) != 0 && !file_exists(path_)) {
        handle h = 0;
        file_create_sync(&h, path_);
        if (h != 0) {
            file_close_sync(h);
            created = true;
        }
    }
    allocator_ = allocator;
    whole_file file;
    switch (whole_file_load_checked(file, path_, allocator_, k_ini_max_file_bytes)) {
        case whole_file_status::loaded:
            break;
        case whole_file_status::missing:
            return (flags & k_ini_create) != 0 && !created ? ini_open_error::cannot_create
                                                           : ini_open_error::missing;
        case whole_file_status::not_regular:
            return ini_open_error::not_regular;
        case whole_file_status::too_large:
            return ini_open_error::too_large;
        case whole_file_status::unreadable:
            return ini_open_error::unreadable;
    }
    const char* text = file.data;
    std::size_t size = file.size;
    if (size >= 4 && static_cast<u8>(text[0]) == 0xEF && static_cast<u8>(text[1]) == 0xBB &&
        static_cast<u8>(text[2]) == 0xBF) {
        text += 3;
        size -= 3;
    }
    // A document missing part of its file must not be saved over it.
    const result parsed = parse(text, size);
    whole_file_release(file);
    if (failed(parsed)) {
        return ini_open_error::out_of_memory;
    }
    // Loading is not a change.
    flags_ &= ~k_ini_changed;
    return ini_open_error::none;
}

// ---- parsing ---------------------------------------------------------------------

result ini_file::parse(const char* text, std::size_t length) {
    if (text == nullptr) {
        return k_ok;
    }
    ini_section* current = nullptr;
    std::size_t pos = 0;
    while (pos < length && text[pos] != '\0') {
        const char* line = text + pos;
        std::size_t end = pos;
        while (end < length && text[end] != '\0' && !is_line_end(text[end])) {
            ++end;
        }
        const std::size_t n = end - pos;
        // Null from a call below that was given a usable name means memory ran out.
        bool stored = true;
        if (n != 0) {
            if (line[0] == '[') {
                if (n >= 2 && line[n - 1] == ']') {
                    current = add_section(line + 1, n - 2);
                    stored = current != nullptr || trimmed(line + 1, n - 2).empty();
                }
            } else if (line[0] != '#' && current != nullptr) {
                const char* equals = static_cast<const char*>(std::memchr(line, '=', n));
                // A line without '=' is a key without a value.
                const std::size_t name_length =
                    equals != nullptr ? static_cast<std::size_t>(equals - line) : n;
                const char* value = equals != nullptr ? equals + 1 : "";
                const std::size_t value_length = equals != nullptr ? n - name_length - 1 : 0;
                // A name of only blanks names no key (a save could not write
                // it back): the line is dropped, as a blank header is.
                if (!trimmed(line, name_length).empty()) {
                    stored = put_key(current, line, name_length, value, value_length) != nullptr;
                }
            }
        }
        if (!stored) {
            return k_fail;
        }
        pos = end;
        while (pos < length && is_line_end(text[pos])) {
            ++pos;
        }
    }
    return k_ok;
}

// ---- sections and keys -----------------------------------------------------------

ini_section* ini_file::add_section(const char* name) {
    return name != nullptr ? add_section(name, std::strlen(name)) : nullptr;
}

ini_section* ini_file::add_section(const char* name, std::size_t length) {
    if (name == nullptr || length == 0) {
        return nullptr;
    }
    const std::string_view clean = trimmed(name, length);
    if (clean.empty()) {
        return nullptr;  // "[ ]" could never be read back
    }
    if (ini_section* found = find_named<ini_section_tree>(sections_, clean)) {
        return found;
    }
    void* memory = allocator_->allocate(sizeof(ini_section), k_align);
    if (memory == nullptr) {
        return nullptr;
    }
    ini_section* section = new (memory) ini_section();
    section->allocator = allocator_;
    section->name = copy_of(allocator_, clean);
    if (section->name == nullptr) {
        section->~ini_section();
        allocator_->free(memory);
        return nullptr;
    }
    section->id = ++section_counter_;
    ini_section_tree::insert(sections_, section);
    return section;
}

ini_section* ini_file::find_section(const char* name) const {
    return name != nullptr ? ini_section_tree::find(sections_, name) : nullptr;
}

ini_key* ini_file::find_key(const ini_section* section, const char* name) {
    return section != nullptr && name != nullptr ? ini_key_tree::find(section->keys, name)
                                                 : nullptr;
}

ini_key* ini_file::put_key(ini_section* section, const char* name, const char* text) {
    if (section == nullptr || name == nullptr || name[0] == '\0' || text == nullptr) {
        return nullptr;
    }
    return put_key(section, name, std::strlen(name), text, std::strlen(text));
}

ini_key* ini_file::put_key(ini_section* section, const char* name, std::size_t name_length,
                           const char* text, std::size_t text_length) {
    if (section == nullptr || name == nullptr || name_length == 0 || text == nullptr) {
        return nullptr;
    }
    isl_allocator* allocator = section->allocator;
    const std::string_view clean = trimmed(name, name_length);
    if (clean.empty()) {
        return nullptr;  // a save writes no key without a name: none is kept
    }
    char* value = nullptr;
    if (text_length != 0) {
        value = copy_of(allocator, std::string_view(text, text_length));
        if (value == nullptr) {
            return nullptr;
        }
    }
    if (ini_key* found = find_named<ini_key_tree>(section->keys, clean)) {
        if (found->value != nullptr) {
            allocator->free(found->value);
        }
        found->value = value;
        return found;
    }
    void* memory = allocator->allocate(sizeof(ini_key), k_align);
    char* key_name = memory != nullptr ? copy_of(allocator, clean) : nullptr;
    if (key_name == nullptr) {
        if (memory != nullptr) {
            allocator->free(memory);
        }
        if (value != nullptr) {
            allocator->free(value);
        }
        return nullptr;
    }
    ini_key* key = new (memory) ini_key();
    key->allocator = allocator;
    key->name = key_name;
    key->value = value;
    key->id = ++section->key_counter;
    ini_key_tree::insert(section->keys, key);
    return key;
}

// ---- getters ---------------------------------------------------------------------

const char* ini_file::find_value(const char* section, const char* key) const {
    const ini_key* k = find_key(find_section(section), key);
    return k != nullptr ? k->value : nullptr;
}

s32 ini_file::get_int(const char* section, const char* key, s32 fallback) const {
    const char* value = find_value(section, key);
    if (value == nullptr) {
        return fallback;
    }
    const std::string_view text = number_text(value);
    return text.empty() ? fallback : str_to_int(text);
}

float ini_file::get_float(const char* section, const char* key, float fallback) const {
    const char* value = find_value(section, key);
    if (value == nullptr) {
        return fallback;
    }
    const std::string_view text = number_text(value);
    return text.empty() ? fallback : str_to_float(text, nullptr);
}

std::size_t ini_file::get_string(const char* section, const char* key, const char* fallback,
                                 char* buffer, std::size_t size) const {
    const char* value = find_value(section, key);
    if (value == nullptr) {
        return copy_out(fallback != nullptr ? std::string_view(fallback) : std::string_view(),
                        buffer, size);
    }
    return copy_out(string_text(value), buffer, size);
}

// ---- setters ---------------------------------------------------------------------

bool ini_file::set_value(const char* section, const char* key, const char* text) {
    ini_section* s = add_section(section);
    if (s == nullptr) {
        return false;
    }
    flags_ |= k_ini_changed;
    return put_key(s, key, text) != nullptr;
}

result ini_file::set_int(const char* section, const char* key, s32 value, bool save_now) {
    bool stored = false;
    if (section != nullptr) {
        char text[16];
        str_nprintf(text, sizeof text, "%d", value);
        stored = set_value(section, key, text);
    }
    const result saved = save_now ? save() : k_ok;
    return stored ? saved : k_fail;
}

result ini_file::set_string(const char* section, const char* key, const char* text, bool save_now) {
    if (text == nullptr || text[0] == '\0') {
        if (add_section(section) == nullptr) {
            return k_fail;
        }
        flags_ |= k_ini_changed;
        return k_ok;
    }
    const std::size_t length = std::strlen(text);
    char* quoted = static_cast<char*>(allocator_->allocate(length + 3, 1));
    bool stored = false;
    if (quoted != nullptr) {
        quoted[0] = '"';
        std::memcpy(quoted + 1, text, length);
        quoted[length + 1] = '"';
        quoted[length + 2] = '\0';
        stored = set_value(section, key, quoted);
        allocator_->free(quoted);
    }
    const result saved = save_now ? save() : k_ok;
    return stored ? saved : k_fail;
}

result ini_file::set_float(const char* section, const char* key, float value, bool save_now) {
    char text[64];
    str_nprintf(text, sizeof text, "%.6f", static_cast<double>(value));
    return set_string(section, key, text, save_now);
}

// ---- saving ----------------------------------------------------------------------

result ini_file::save() {
    if (!changed()) {
        return 1;
    }
    scratch_list<ini_section> sections;
    const std::size_t section_count = count_of<ini_section_tree>(sections_);
    if (!sections.reserve(section_count)) {
        return k_fail;
    }
    std::size_t total = 0;
    std::size_t most_keys = 0;
    for (auto it = ini_section_tree::first(sections_); it; ini_section_tree::next(it)) {
        ini_section* section = it.current;
        sections.items[sections.count++] = section;
        total += std::strlen(section->name) + 6;
        std::size_t keys = 0;
        for (auto k = ini_key_tree::first(section->keys); k; ini_key_tree::next(k)) {
            if (k->name[0] != '\0') {
                // name, '=', CR LF and room for a leading space
                total += std::strlen(k->name) + 4;
                total += k->value != nullptr ? std::strlen(k->value) : 0;
                ++keys;
            }
        }
        most_keys = std::max(most_keys, keys);
    }
    sections.sort_by_id();

    scratch_list<ini_key> keys;
    if (!keys.reserve(most_keys)) {
        return k_fail;
    }
    char* text = static_cast<char*>(allocator_->allocate(total + 128, k_align));
    if (text == nullptr) {
        return k_fail;
    }
    char* out = text;
    for (std::size_t i = 0; i < sections.count; ++i) {
        ini_section* section = sections.items[i];
        *out++ = '[';
        out = put_text(out, section->name);
        out = put_text(out, "]\r\n");
        keys.count = 0;
        for (auto k = ini_key_tree::first(section->keys); k; ini_key_tree::next(k)) {
            if (k->name[0] != '\0') {
                keys.items[keys.count++] = k.current;
            }
        }
        keys.sort_by_id();
        for (std::size_t j = 0; j < keys.count; ++j) {
            // A name that begins with '#' or '[' (read from a line that began
            // with spaces) is written after one space, so it reads back as a
            // key rather than a comment or a broken header.
            const char first = keys.items[j]->name[0];
            if (first == '#' || first == '[') {
                *out++ = ' ';
            }
            out = put_text(out, keys.items[j]->name);
            *out++ = '=';
            out = put_text(out, keys.items[j]->value);
            out = put_text(out, "\r\n");
        }
        out = put_text(out, "\r\n");
    }
    const result written = write_file(text, static_cast<std::size_t>(out - text));
    allocator_->free(text);
    if (failed(written)) {
        return k_fail;
    }
    flags_ &= ~k_ini_changed;
    return k_ok;
}

// Writes the text to a temporary file in the document's folder and moves it
// over the document's file, so the old file stays whole until the new one is.
result ini_file::write_file(const char* text, std::size_t length) {
    char target[k_path_max];
    path_normalize(target, path_);
    const std::size_t target_length = std::strlen(target);
    if (target_length == 0) {
        return k_fail;
    }
    // "<file>.tmp", or, when that is too long, "~<hash>.tmp" in the same folder.
    char temp[k_path_max];
    static constexpr char k_suffix[] = ".tmp";
    if (target_length + sizeof(k_suffix) <= sizeof(temp)) {
        str_nprintf(temp, sizeof temp, "%s%s", target, k_suffix);
    } else {
        const char* slash = std::strrchr(target, '/');
        const std::size_t folder =
            slash != nullptr ? static_cast<std::size_t>(slash - target) + 1 : 0;
        u32 hash = 2166136261u;
        for (std::size_t i = 0; i < target_length; ++i) {
            hash = (hash ^ static_cast<u8>(target[i])) * 16777619u;
        }
        if (folder + 14 > sizeof(temp)) {
            return k_fail;
        }
        std::memcpy(temp, target, folder);
        str_nprintf(temp + folder, sizeof(temp) - folder, "~%08x.tmp", hash);
    }

    handle h = 0;
    file_create_sync(&h, temp);
    if (h == 0) {
        return k_fail;
    }
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < length) {
        const std::size_t left = length - done;
        const u32 piece = left < (1u << 30) ? static_cast<u32>(left) : (1u << 30);
        const s64 wrote = file_write_sync(h, text + done, piece);
        if (wrote <= 0) {
            ok = false;
        } else {
            done += static_cast<std::size_t>(wrote);
        }
    }
    if (file_close_sync(h) != k_ok) {
        ok = false;
    }
    if (ok && !fs_move_file(temp, target, true)) {
        ok = false;
    }
    if (!ok) {
        fs_delete_file(temp);
        return k_fail;
    }
    return k_ok;
}

}  // namespace vmk
