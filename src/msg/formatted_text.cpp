#include "src/msg/formatted_text.h"

#include <cstdarg>

#include "engine/core/format.h"
#include "src/file/file_db.h"
#include "src/ui/ui_service.h"

using vmk::u32;

namespace {

constexpr u32 k_mode_1 = 1;
constexpr u32 k_mode_2 = 2;

void draw(u32 mode, const char* format, std::va_list args) {
    ui::service& font = ui::seam();
    if (font.font_disabled()) {
        return;
    }
    char text[k_font_printf_bytes];
    vmk::str_vnprintf(text, sizeof text, format, args);
    font.font_draw_text(text, mode);
}

}  // namespace

void font_printf(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    draw(k_mode_2, format, args);
    va_end(args);
}

void font_printf_mode1(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    draw(k_mode_1, format, args);
    va_end(args);
}

namespace msg {

const char* get_text(u32 row, u32 element) { return db::message_text(row, element, ""); }

}  // namespace msg

namespace db_table {

int print16(char (&buffer)[16], const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const int length = vmk::str_vnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return length;
}

u32 row_count(const DbTable& table) { return table.RowCount(); }

}  // namespace db_table
