// libFuzzer target for the classification of character-archive members.
//
// The input is a member path up to its first NUL, then a name list. The path
// goes to the member classification (with a roomy and a cramped part-name
// buffer) and its file stem to the texture-list number; the list, as a block
// of exactly its size, is checked and fixed twice and every record it claims
// is read. A part name must be a non-empty folder name that fits its buffer;
// a list that passes must hold its records, and a second fix must change
// nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/file/path.h"
#include "fuzz/fuzz_check.h"
#include "src/file/gfx/chara_arc.h"

namespace {

constexpr std::size_t k_max_input = 1 << 16;

using fuzz::check;

void classify(const std::string& path, std::size_t part_size) {
    vmk::u32 kind = 0xFFFFFFFFu;
    std::unique_ptr<char[]> part(new char[part_size]);
    const chara_member result = chara_classify_member(path.c_str(), &kind, part.get(), part_size);
    if (result != chara_member::part) {
        return;
    }
    const std::size_t length = std::strlen(part.get());
    check(length > 0 && length < part_size);
    check(std::strchr(part.get(), '/') == nullptr);
    check(human_part_folder_root(kind) != nullptr && kind != 3);
    check(path.find("/" + std::string(part.get()) + "/") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > k_max_input) {
        return 0;
    }
    const auto* text = reinterpret_cast<const char*>(bytes);
    const std::size_t path_length = strnlen(text, size);
    const std::string path(text, path_length);
    classify(path, vmk::k_path_max);
    classify(path, 4);
    char stem[vmk::k_path_max];
    vmk::path_part(stem, sizeof stem, path.c_str(), vmk::k_path_part_stem);
    const vmk::s32 number = texture_list_number(stem);
    check(number >= -1 && number <= 99);

    const std::size_t list_at = path_length < size ? path_length + 1 : size;
    const std::size_t list_size = size - list_at;
    // A block of exactly the list's size, so a read past it is caught.
    std::unique_ptr<std::uint8_t[]> list(new std::uint8_t[list_size == 0 ? 1 : list_size]);
    std::memcpy(list.get(), bytes + list_at, list_size);
    const vmk::s32 count = name_list_fix(list.get(), static_cast<vmk::u32>(list_size));
    if (count < 0) {
        return 0;
    }
    check(k_name_list_header + std::size_t(count) * k_name_list_record <= list_size);
    check(list[5] == 0);
    unsigned sum = 0;
    for (vmk::s32 i = 0; i < count; ++i) {
        sum += name_list_record(list.get(), static_cast<vmk::u32>(i)).sum;
    }
    (void)sum;
    const std::string fixed(reinterpret_cast<const char*>(list.get()), list_size);
    check(name_list_fix(list.get(), static_cast<vmk::u32>(list_size)) == count);
    check(std::memcmp(fixed.data(), list.get(), list_size) == 0);
    return 0;
}
