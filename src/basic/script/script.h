// The rule-script reader: reads a short text of statements
//
//     name = value; name = value; ...
//
// Statements are separated by ';'; a ';' inside double quotes or inside
// parentheses does not separate. Around names, '=' and values, blanks (space,
// tab, CR, LF) are skipped. A value is an integer (decimal, optional sign, or
// 0x hexadecimal), a real (decimal with a '.' or an exponent, an optional
// trailing 'f'), or otherwise a name: its text (without the enclosing double
// quotes), lower-cased and cut to 30 characters. Statement names are stored
// the same way. A statement without '=' or without a name is skipped; an empty
// value is the empty name. Later statements with an earlier statement's name
// are kept, and lookups answer the first.
//
// The reader never reads past the text's terminator and keeps no pointer into
// it. One list per thread at a time; lists are plain values.
#pragma once

#include <vector>

#include "engine/core/types.h"

namespace script {

inline constexpr vmk::u32 k_name_chars = 30;

enum class value_kind : vmk::u8 { integer, real, name };

struct value {
    value_kind kind = value_kind::name;
    vmk::s32 integer = 0;              // kind integer
    float real = 0.0f;                 // kind real; kind integer: the integer converted
    char text[k_name_chars + 1] = {};  // kind name: the lower-cased text
};

struct statement {
    char name[k_name_chars + 1] = {};
    value v;
};

using statement_list = std::vector<statement>;

}  // namespace script

// The statements of `text` (null: none), in text order.
script::statement_list script_text_parse(const char* text);
// The value of the first statement named `name` (compared lower-cased), or
// null.
const script::value* script_value_find(const script::statement_list& set, const char* name);
