#include "src/file/file_complete_lists.h"

#include <cstring>

using vmk::u32;

u32 CFileCompleteShisho::GetCategorySize(const char* category) {
    if (table == nullptr) {
        return 0;
    }
    u32 count = 0;
    bool inside = false;
    for (u32 r = 0; r < table->row_count; ++r) {
        const char* const item = GetString(1, r);
        if (item != nullptr && category != nullptr) {
            inside = std::strcmp(item, category) == 0;
            count += inside ? 1 : 0;
        } else if (item == nullptr && inside) {
            ++count;
        }
        const char* const name = GetString(0, r);
        if (name != nullptr && (category == nullptr || std::strcmp(name, category) == 0)) {
            ++count;
        }
    }
    return count;
}
