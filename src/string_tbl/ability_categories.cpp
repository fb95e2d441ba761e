#include "src/string_tbl/ability_categories.h"

#include <cstring>

#include "src/string_tbl/bound_strings.h"

namespace string_tbl {

namespace {
// Same built-in pointers as the bound ones at load; never re-pointed.
constexpr const char* builtin(vmk::u32 id) { return builtin_text(static_cast<text_id>(id)); }
}  // namespace

constinit const category_row k_ability_category_a[k_ability_categories_a] = {
    {builtin(k_text_ability_a_0), 0},     {builtin(k_text_ability_a_0 + 1), 1},
    {builtin(k_text_ability_a_0 + 2), 2}, {builtin(k_text_ability_a_0 + 3), 3},
    {builtin(k_text_ability_a_0 + 4), 4}, {builtin(k_text_ability_a_0 + 5), 5},
    {builtin(k_text_ability_a_0 + 6), 6}, {builtin(k_text_ability_a_0 + 7), 7}};

constinit const category_row k_ability_category_b[k_ability_categories_b] = {
    {builtin(k_text_ability_b_0), 0},     {builtin(k_text_ability_b_0 + 1), 1},
    {builtin(k_text_ability_b_0 + 2), 2}, {builtin(k_text_ability_b_0 + 3), 3},
    {builtin(k_text_ability_a_0 + 5), 4}, {builtin(k_text_ability_a_0 + 6), 5}};

vmk::u32 category_from_text(const char* text, const category_row* rows, vmk::u32 count) {
    if (text == nullptr || rows == nullptr) {
        return count;
    }
    for (vmk::u32 i = 0; i < count; ++i) {
        if (rows[i].text != nullptr && std::strcmp(rows[i].text, text) == 0) {
            return i;
        }
    }
    return count;
}

}  // namespace string_tbl
