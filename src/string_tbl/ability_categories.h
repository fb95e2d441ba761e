// The two category name tables of the ability table ("data/boot/ability.bin"):
// its load step turns the category texts of columns 1 and 3 into numbers with
// them. A row is a text pointer and its index; the pointers are copies, taken
// once, of bound-string pointers while these held their built-in texts, and
// binding does not change them: lookups always compare with the built-in
// (UTF-8) texts.
#pragma once

#include "engine/core/types.h"

namespace string_tbl {

struct category_row {
    const char* text;
    vmk::u32 index;
};

inline constexpr vmk::u32 k_ability_categories_a = 8;  // column 1
inline constexpr vmk::u32 k_ability_categories_b = 6;  // column 3

extern const category_row k_ability_category_a[k_ability_categories_a];
extern const category_row k_ability_category_b[k_ability_categories_b];

// The index of the first row whose text equals `text` byte for byte over the
// whole text, or `count` when none does (also for a null text or table).
vmk::u32 category_from_text(const char* text, const category_row* rows, vmk::u32 count);

inline vmk::u32 ability_category_a(const char* text) {
    return category_from_text(text, k_ability_category_a, k_ability_categories_a);
}
inline vmk::u32 ability_category_b(const char* text) {
    return category_from_text(text, k_ability_category_b, k_ability_categories_b);
}

}  // namespace string_tbl
