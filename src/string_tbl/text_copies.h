// The units' copies of bound-string pointers: the playable characters' name
// tables and the text pointers of the story, screen and minigame code. Each
// starts with its source's built-in text (fixed at load, so the copies do not
// depend on the order of units) and is in the binder's lists: binding and
// release re-point it with its source. Only pointers are copied, never text.
#pragma once

#include "engine/core/types.h"

namespace string_tbl {

inline constexpr vmk::u32 k_playable_characters = 5;

// By playable-character number (0 main character, 1-3 the other playable
// characters, 4 the idol): the name as shown, the full name, Latin capitals.
extern constinit const char* g_chara_name[k_playable_characters];
extern constinit const char* g_chara_full_name[k_playable_characters];
extern constinit const char* g_chara_latin_name[k_playable_characters];

// Entry n of the name table; null for a number outside 0-4.
const char* chara_name(vmk::u32 n);

// 0-4 full names, 5-8 hiragana readings of 0-3, 9-13 names, 14-18 Latin
// names, 19-23 full names of 0, 2, 1, 4, 3.
extern constinit const char* g_name_texts[24];
extern constinit const char* g_player_label_1;
extern constinit const char* g_player_label_2;
// Three sets of the "use" messages, in the orders their screens ask them.
extern constinit const char* g_use_messages_a[3];  // 1, 2, 0
extern constinit const char* g_use_messages_b[3];  // 1, 2, 0
extern constinit const char* g_use_messages_c[3];  // 0, 1, 2
extern constinit const char* g_cast_names[15];
extern constinit const char* g_cast_name_extra;         // null until bound
extern constinit const char* g_category_title;          // title 1
extern constinit const char* g_category_title_pair[2];  // titles 0 and 2
extern constinit const char* g_surname_texts[4];
extern constinit const char* g_roster_texts[8];
extern constinit const char* g_other_names[5];

// The folders of the character data (not bound texts: paths).
extern constinit const char* g_chara_folders[9];

}  // namespace string_tbl
