// Shared text helpers: printf-style text drawn with the global font, the
// message-text lookup on the resident "msg" database table, and small
// accessors of database tables.
//
// Formatted draws format into a 1,024-byte buffer with the engine's bounded
// formatter (a longer result is cut to its first 1,023 bytes) and hand it to
// the font (the 2D seam) in draw mode 2 (font_printf) or 1
// (font_printf_mode1); nothing happens while the font is disabled.
//
// Threads: the formatted draws from the drawing code's thread; the lookups
// from any thread once the table is loaded.
#pragma once

#include <cstddef>

#include "engine/core/types.h"

class DbTable;

inline constexpr std::size_t k_font_printf_bytes = 1024;

void font_printf(const char* format, ...);
void font_printf_mode1(const char* format, ...);

namespace msg {

// Element `element` of row `row` of the "msg" table (14): the empty text when
// the table is not loaded, the row is past the rows or absent, the row has
// no element list or the element is past it. Never null.
const char* get_text(vmk::u32 row, vmk::u32 element);

}  // namespace msg

namespace db_table {

// Formats into a 16-byte buffer (at most 15 characters and a NUL); the
// length stored.
int print16(char (&buffer)[16], const char* format, ...);
// The table's row count; 0 for a null table.
vmk::u32 row_count(const DbTable& table);

}  // namespace db_table
