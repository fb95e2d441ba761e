// The bound-string pointers: text pointers that hold a built-in text (Japanese)
// from load until the string table binds them to the texts of the loaded
// language, and "string_tbl released!" once it is released.
//
// Every source text has an id (text_id) and one pointer in g_bound_text. The
// binder also keeps the units' copies of those pointers (the name tables and
// text copies of src/string_tbl/text_copies.h) and re-points them with their
// source. Tables that take a copy once and are not in the binder's lists (the
// ability categories, the playable-character numbers) keep the built-in text
// for good.
//
// All pointers are constant-initialised. Binding and release run on the main
// thread.
#pragma once

#include "engine/core/types.h"

namespace string_tbl {

enum text_id : vmk::u32 {
    // The playable characters (0-4) by name: the name as the game shows it
    // (family name, the idol's given name), the full name, the Latin capitals.
    k_text_name_0,
    k_text_name_4 = k_text_name_0 + 4,
    k_text_full_name_0,
    k_text_full_name_4 = k_text_full_name_0 + 4,
    k_text_latin_name_0,
    k_text_latin_name_4 = k_text_latin_name_0 + 4,
    // Surnames of characters 0-3, the given name of character 4, the names of
    // characters 0-3 in hiragana, five further character names.
    k_text_surname_0,
    k_text_surname_3 = k_text_surname_0 + 3,
    k_text_given_name_4,
    k_text_reading_0,
    k_text_reading_3 = k_text_reading_0 + 3,
    k_text_other_name_0,
    k_text_other_name_4 = k_text_other_name_0 + 4,
    // The further cast name, which only a bound table supplies.
    k_text_cast_extra,
    k_text_player_label_0,
    k_text_player_label_1,
    k_text_use_message_0,
    k_text_use_message_2 = k_text_use_message_0 + 2,
    k_text_category_title_0,
    k_text_category_title_2 = k_text_category_title_0 + 2,
    // Ability categories: eight of the first column, the four of the second
    // that the first lacks (its "体強化" and "極強化" are the first column's).
    k_text_ability_a_0,
    k_text_ability_a_7 = k_text_ability_a_0 + 7,
    k_text_ability_b_0,
    k_text_ability_b_3 = k_text_ability_b_0 + 3,
    // Display names of places (shops, guides, ...).
    k_text_place_0,
    k_text_place_17 = k_text_place_0 + 17,
    // Eleven texts that start empty.
    k_text_empty_0,
    k_text_empty_10 = k_text_empty_0 + 10,
    k_text_count
};

inline constexpr char k_released_text[] = "string_tbl released!";

// The built-in text of every id (null for k_text_cast_extra only).
inline constexpr const char* k_builtin_texts[k_text_count] = {
    // names
    "トルヴァ", "デルモア", "ボルケン", "ヴァスコ", "メリス",
    // full names
    "トルヴァ　リク", "デルモア　ゴウ", "ボルケン　ダイ", "ヴァスコ　ケン", "アマネ　メリス",
    // Latin names
    "TORVA", "DELLMOR", "BORQUEN", "VASKORT", "MELISU",
    // surnames 0-3, given name 4
    "トルヴァ", "デルモア", "ボルケン", "ヴァスコ", "メリス",
    // readings 0-3
    "とるゔぁ", "でるもあ", "ぼるけん", "ゔぁすこ",
    // other names
    "ネロ", "サイカ", "ドーマ", "リゼ", "オルカ",
    // the further cast name
    nullptr,
    // player labels
    "１Ｐ", "２Ｐ",
    // use messages
    "使える物は持っていない。", "何を使おうか。", "本当に使っていいですか？",
    // category titles
    "ＳＰＥＣＩＡＬ　ＧＡＭＥＳ", "ＰＲＥＭＩＵＭ ＡＤＶＥＮＴＵＲＥ", "ＮＥＴＷＯＲＫ",
    // ability categories, first column
    "その他の能力", "心", "技", "体", "極", "体強化", "極強化", "ザネロ流強化",
    // ability categories, second column (its own four)
    "基本能力", "基本攻撃技", "心強化", "技強化",
    // places
    "ワークスヴェロ", "ロブリンナイトナビ", "鶴屋", "フェサン野ガイド", "おこじょや", "メ～ナビ",
    "だ～がや", "名古屋名物　番屋", "ＭＥＢ", "龍宮城", "屋台", "第三公園", "マイルストーン",
    "ニューオルビナビル", "まぐたこ", "これなんぼ家", "インフォメン", "ペリド町ヒルズ",
    // empty
    "", "", "", "", "", "", "", "", "", "", ""};

// The built-in text of `id` (null for k_text_cast_extra and ids past the end).
constexpr const char* builtin_text(text_id id) {
    return id < k_text_count ? k_builtin_texts[id] : nullptr;
}

// The bound-string pointers, by id.
struct text_pointers {
    const char* at[k_text_count];
};
extern constinit text_pointers g_bound_text;

// The bound-string pointer of `id`; null past the end.
inline const char* text(text_id id) { return id < k_text_count ? g_bound_text.at[id] : nullptr; }

// The text of `id` in the loaded table; null when the table has none.
using text_lookup = const char* (*)(void* context, text_id id);

// Points every bound-string pointer, and every copy in the binder's lists, at
// the loaded table's text; a text the table lacks keeps the built-in one.
void bind(text_lookup lookup, void* context);
// Points every bound-string pointer and copy at "string_tbl released!".
void release();

}  // namespace string_tbl
