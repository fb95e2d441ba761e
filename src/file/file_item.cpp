#include "src/file/file_item.h"

#include <cstring>

#include "engine/core/format.h"
#include "src/file/format_amount.h"
#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"

using vmk::u16;
using vmk::u32;

namespace {

constexpr char k_icon_folder[] = "data/pause/item/";
constexpr char k_picture_folder[] = "data/pause/picture/restaurant/";

// "<folder><name>.dds" into `out`, with `fallback` for a missing or empty
// name; the whole path.
const char* write_path(char* out, const char* folder, const char* name, const char* fallback) {
    if (out == nullptr) {
        return nullptr;
    }
    const bool has_name = name != nullptr && name[0] != '\0';
    vmk::str_nprintf(out, k_item_path_bytes, "%s%s%s", folder, has_name ? name : fallback,
                     has_name ? ".dds" : "");
    return out;
}

// The part after `folder` in a path write_path made (the folder always fits).
const char* after_folder(const char* path, std::size_t folder_length) {
    return path != nullptr ? path + folder_length : nullptr;
}

}  // namespace

bool item_template_takes_one_text(const char* text) {
    if (text == nullptr) {
        return false;
    }
    u32 conversions = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '%') {
            continue;
        }
        if (p[1] == '%') {
            ++p;
            continue;
        }
        if (p[1] != 's' || ++conversions > 1) {
            return false;
        }
        ++p;
    }
    return conversions == 1;
}

CFileItem::CFileItem(const char* path, int heap, int mode) : CFileItemBase(path, heap, mode) {}

CFileItem::~CFileItem() {
    // The load hook may still be running on the serving thread.
    CancelAndWait();
    mem_free(row_index);
    row_index = nullptr;
}

void CFileItem::BuildIndex() {
    if (table == nullptr || row_index != nullptr) {
        return;
    }
    {
        mem_heap_scope heap_two(2);
        row_index = static_cast<u16*>(
            mem_alloc(sizeof(u16) * k_item_index_rows, "src\\file\\file_item", 123));
    }
    if (row_index == nullptr) {
        return;
    }
    u16 count = 0;
    for (u32 row = 0; row < k_item_index_rows; ++row) {
        if (GetString(k_item_index_column, row) != nullptr) {
            row_index[row] = count++;
        } else {
            row_index[row] = k_item_no_index;
        }
    }
}

u32 CFileItem::SpecialKind(u32 special) {
    static constexpr u32 k_kinds[k_item_special_rows] = {2, 3, 1, 11, 12, 18, 19};
    return special < k_item_special_rows ? k_kinds[special] : 0;
}

const char* CFileItem::FormatText(u32 column, u32 row) {
    const char* cell = GetString(column, row);
    if (column != k_item_text_column || row < k_item_first_special_row ||
        row >= k_item_first_special_row + k_item_special_rows) {
        return cell;
    }
    // A template from data goes to the formatter only in the one shape it
    // can fill safely.
    if (!item_template_takes_one_text(cell)) {
        return cell;
    }
    const u32 special = row - k_item_first_special_row;
    const u32 kind = SpecialKind(special);
    char amount[64];
    FormatAmount(amount, sizeof amount, seq::seam().chara_stat(kind), kind);
    vmk::str_nprintf(special_[special], k_item_special_bytes, cell, amount);
    return special_[special];
}

const char* CFileItem::GetIconFullPath(char* out, u32 row) const {
    return write_path(out, k_icon_folder, GetString(k_item_icon_column, row), "default.dds");
}

const char* CFileItem::GetIconPath(char* out, u32 row) const {
    return after_folder(GetIconFullPath(out, row), sizeof k_icon_folder - 1);
}

u32 CFileItem::HasIcon(u32 row) const {
    const char* name = GetString(k_item_icon_column, row);
    return name != nullptr && name[0] != '\0' ? 1 : 0;
}

const char* CFileItem::GetPictureFullPath(char* out, u32 row) const {
    return write_path(out, k_picture_folder, GetString(k_item_picture_column, row),
                      "2d_qv_eat_dummy.dds");
}

const char* CFileItem::GetPicturePath(char* out, u32 row) const {
    return after_folder(GetPictureFullPath(out, row), sizeof k_picture_folder - 1);
}

u16 CFileItem::GetIndex(u32 row) const {
    if (row_index == nullptr || row >= k_item_index_rows) {
        return k_item_no_index;
    }
    return row_index[row];
}
