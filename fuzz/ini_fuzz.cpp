// libFuzzer target for INI documents.
//
// The input is a settings file. It is written to disk and opened as the
// settings code opens it; every value the document holds is read through
// every getter; one value is set (its section, key and text taken from the
// input's last bytes) and the document saved and closed. The saved file is
// opened again, the same value set again and saved: both saves must write the
// same bytes, and the second document must hold every value the first held.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include <sanitizer/lsan_interface.h>

#include "engine/core/avl.h"
#include "engine/core/services/ini.h"
#include "engine/core/system.h"
#include "engine/file/file_object.h"
#include "engine/file/fs_helpers.h"
#include "fuzz/fuzz_check.h"

namespace {

using vmk::ini_file;

using fuzz::check;

std::string g_path;  // the document's file, in the fuzzer's own user folder

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Every section and key with its value as get_string reads it.
std::map<std::pair<std::string, std::string>, std::string> values(const ini_file* doc) {
    std::map<std::pair<std::string, std::string>, std::string> out;
    using sections = vmk::ini_section_tree;
    using keys = vmk::ini_key_tree;
    // The walks only read; they take their roots as places they could rebalance.
    vmk::avl_hook* section_root = doc->sections();
    for (sections::iterator s = sections::first(section_root); s; sections::next(s)) {
        const vmk::ini_section* section = s.current;
        vmk::avl_hook* key_root = section->keys;
        for (keys::iterator k = keys::first(key_root); k; keys::next(k)) {
            const vmk::ini_key* key = k.current;
            char text[512];
            const std::size_t n = doc->get_string(section->name, key->name, "", text, sizeof text);
            check(n < sizeof text && text[n] == '\0');
            // The numeric getters parse whatever is there without faulting.
            (void)doc->get_int(section->name, key->name, 0);
            (void)doc->get_float(section->name, key->name, 0.0f);
            out[{section->name, key->name}] = text;
        }
    }
    return out;
}

// The edit of this run: section, key and text from the input's last bytes
// (spaces and the characters that end a line or a name become letters, so
// the edit itself always survives a save).
struct edit {
    std::string section = "Fuzz";
    std::string key = "k";
    std::string text = "v";
};

edit edit_from(const std::uint8_t* data, std::size_t size) {
    edit e;
    auto clean = [](std::uint8_t c) -> char {
        if (c < 0x21 || c == '=' || c == '[' || c == ']' || c == '#' || c == '"' || c == 0x7F) {
            return static_cast<char>('a' + c % 26);
        }
        return static_cast<char>(c);
    };
    if (size >= 3) {
        e.section = std::string(1, clean(data[size - 3])) + "s";
        e.key = std::string(1, clean(data[size - 2])) + "k";
        e.text = std::string(1, clean(data[size - 1])) + "t";
    }
    return e;
}

void run(const std::uint8_t* data, std::size_t size) {
    put(g_path, data, size);
    vmk::ini_open_error error = vmk::ini_open_error::none;
    ini_file* doc = ini_file::open(g_path.c_str(), vmk::k_ini_create, nullptr, &error);
    if (doc == nullptr) {
        // Only a file over the cap, or one that ran out of memory, is refused.
        check(error == vmk::ini_open_error::too_large ||
              error == vmk::ini_open_error::out_of_memory);
        return;
    }
    const auto read = values(doc);
    const edit e = edit_from(data, size);
    check(doc->set_string(e.section.c_str(), e.key.c_str(), e.text.c_str(), false) == vmk::k_ok);
    check(ini_file::close(doc) == vmk::k_ok);
    const std::string first = contents(g_path);

    doc = ini_file::open(g_path.c_str(), 0, nullptr, &error);
    check(doc != nullptr);
    const auto reread = values(doc);
    // Every value read from the input is there again, with the edit on top.
    for (const auto& [name, text] : read) {
        if (name != std::make_pair(e.section, e.key)) {
            const auto it = reread.find(name);
            check(it != reread.end() && it->second == text);
        }
    }
    const auto edited = reread.find({e.section, e.key});
    check(edited != reread.end() && edited->second == e.text);
    check(doc->set_string(e.section.c_str(), e.key.c_str(), e.text.c_str(), false) == vmk::k_ok);
    check(ini_file::close(doc) == vmk::k_ok);
    check(contents(g_path) == first);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A user folder of this process's own, the only place it writes.
    char folder[] = "/tmp/vmk_ini_fuzz_XXXXXX";
    check(::mkdtemp(folder) != nullptr);
    const char* folders[] = {folder};
    check(vmk::fs_set_user_folders(folders, 1));
    g_path = std::string(folder) + "/fuzz.ini";
    // The engine stays up for the whole run; its page records keep tagged
    // addresses, which the leak checker cannot follow.
    __lsan_disable();
    check(vmk::system_init(nullptr) >= 0);
    check(vmk::file_initialize(8, nullptr) == vmk::k_ok);
    __lsan_enable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (std::size_t{1} << 21)) {
        return 0;
    }
    run(data, size);
    return 0;
}
