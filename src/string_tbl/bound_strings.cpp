#include "src/string_tbl/bound_strings.h"

#include "src/string_tbl/text_copies.h"

namespace string_tbl {

namespace {

constexpr const auto& k_builtin = k_builtin_texts;

static_assert(k_builtin[k_text_count - 1] != nullptr, "one built-in text per id");
static_assert(k_text_place_17 - k_text_place_0 + 1 == 18);
static_assert(k_text_empty_10 - k_text_empty_0 + 1 == 11);

constexpr const char* b(vmk::u32 id) { return k_builtin[id]; }
constexpr const char* full(vmk::u32 n) { return b(k_text_full_name_0 + n); }
constexpr const char* other(vmk::u32 n) { return b(k_text_other_name_0 + n); }
constexpr const char* use(vmk::u32 n) { return b(k_text_use_message_0 + n); }

constexpr text_pointers all_builtin() {
    text_pointers t{};
    for (vmk::u32 i = 0; i < k_text_count; ++i) {
        t.at[i] = k_builtin[i];
    }
    return t;
}

}  // namespace

constinit text_pointers g_bound_text = all_builtin();

// ---- copies ---------------------------------------------------------------------

constinit const char* g_chara_name[k_playable_characters] = {b(0), b(1), b(2), b(3), b(4)};
constinit const char* g_chara_full_name[k_playable_characters] = {full(0), full(1), full(2),
                                                                  full(3), full(4)};
constinit const char* g_chara_latin_name[k_playable_characters] = {
    b(k_text_latin_name_0), b(k_text_latin_name_0 + 1), b(k_text_latin_name_0 + 2),
    b(k_text_latin_name_0 + 3), b(k_text_latin_name_0 + 4)};

constinit const char* g_name_texts[24] = {full(0),
                                          full(1),
                                          full(2),
                                          full(3),
                                          full(4),
                                          b(k_text_reading_0),
                                          b(k_text_reading_0 + 1),
                                          b(k_text_reading_0 + 2),
                                          b(k_text_reading_0 + 3),
                                          b(0),
                                          b(1),
                                          b(2),
                                          b(3),
                                          b(4),
                                          b(k_text_latin_name_0),
                                          b(k_text_latin_name_0 + 1),
                                          b(k_text_latin_name_0 + 2),
                                          b(k_text_latin_name_0 + 3),
                                          b(k_text_latin_name_0 + 4),
                                          full(0),
                                          full(2),
                                          full(1),
                                          full(4),
                                          full(3)};
constinit const char* g_player_label_1 = b(k_text_player_label_0);
constinit const char* g_player_label_2 = b(k_text_player_label_1);
constinit const char* g_use_messages_a[3] = {use(1), use(2), use(0)};
constinit const char* g_use_messages_b[3] = {use(1), use(2), use(0)};
constinit const char* g_use_messages_c[3] = {use(0), use(1), use(2)};
constinit const char* g_cast_names[15] = {full(0),  full(2),  full(3),  full(1),  full(4),
                                          full(4),  full(0),  other(0), other(1), other(2),
                                          other(3), other(4), other(4), full(4),  full(1)};
constinit const char* g_cast_name_extra = b(k_text_cast_extra);
constinit const char* g_category_title = b(k_text_category_title_0 + 1);
constinit const char* g_category_title_pair[2] = {b(k_text_category_title_0),
                                                  b(k_text_category_title_0 + 2)};
constinit const char* g_surname_texts[4] = {b(k_text_surname_0), b(k_text_surname_0 + 1),
                                            b(k_text_surname_0 + 2), b(k_text_surname_0 + 3)};
constinit const char* g_roster_texts[8] = {b(k_text_surname_0),      b(k_text_surname_0 + 1),
                                           b(k_text_surname_0 + 2),  b(k_text_surname_0 + 3),
                                           b(k_text_given_name_4),   b(k_text_player_label_0),
                                           b(k_text_player_label_1), b(k_text_given_name_4)};
constinit const char* g_other_names[5] = {other(0), other(1), other(2), other(3), other(4)};

namespace {
// The character data's own path table, which the folder copies start from.
constexpr const char* k_chara_data_folders[9] = {
    "data/chara/adv/",  "data/chara/auth/", "data/chara/wdr/",
    "data/chara/old/",  "data/chara/tops/", "data/chara/face/",
    "data/chara/btms/", "data/chara/hair/", "data/chara/accessory/"};
}  // namespace

constinit const char* g_chara_folders[9] = {
    k_chara_data_folders[0], k_chara_data_folders[1], k_chara_data_folders[2],
    k_chara_data_folders[3], k_chara_data_folders[4], k_chara_data_folders[5],
    k_chara_data_folders[6], k_chara_data_folders[7], k_chara_data_folders[8]};

const char* chara_name(vmk::u32 n) { return n < k_playable_characters ? g_chara_name[n] : nullptr; }

// ---- the binder's lists -------------------------------------------------------------

namespace {

struct copy_entry {
    const char** target;
    vmk::u32 source;
};

constexpr copy_entry k_copies[] = {
    {&g_chara_name[0], 0},
    {&g_chara_name[1], 1},
    {&g_chara_name[2], 2},
    {&g_chara_name[3], 3},
    {&g_chara_name[4], 4},
    {&g_chara_full_name[0], k_text_full_name_0},
    {&g_chara_full_name[1], k_text_full_name_0 + 1},
    {&g_chara_full_name[2], k_text_full_name_0 + 2},
    {&g_chara_full_name[3], k_text_full_name_0 + 3},
    {&g_chara_full_name[4], k_text_full_name_0 + 4},
    {&g_chara_latin_name[0], k_text_latin_name_0},
    {&g_chara_latin_name[1], k_text_latin_name_0 + 1},
    {&g_chara_latin_name[2], k_text_latin_name_0 + 2},
    {&g_chara_latin_name[3], k_text_latin_name_0 + 3},
    {&g_chara_latin_name[4], k_text_latin_name_0 + 4},
    {&g_name_texts[0], k_text_full_name_0},
    {&g_name_texts[1], k_text_full_name_0 + 1},
    {&g_name_texts[2], k_text_full_name_0 + 2},
    {&g_name_texts[3], k_text_full_name_0 + 3},
    {&g_name_texts[4], k_text_full_name_0 + 4},
    {&g_name_texts[5], k_text_reading_0},
    {&g_name_texts[6], k_text_reading_0 + 1},
    {&g_name_texts[7], k_text_reading_0 + 2},
    {&g_name_texts[8], k_text_reading_0 + 3},
    {&g_name_texts[9], 0},
    {&g_name_texts[10], 1},
    {&g_name_texts[11], 2},
    {&g_name_texts[12], 3},
    {&g_name_texts[13], 4},
    {&g_name_texts[14], k_text_latin_name_0},
    {&g_name_texts[15], k_text_latin_name_0 + 1},
    {&g_name_texts[16], k_text_latin_name_0 + 2},
    {&g_name_texts[17], k_text_latin_name_0 + 3},
    {&g_name_texts[18], k_text_latin_name_0 + 4},
    {&g_name_texts[19], k_text_full_name_0},
    {&g_name_texts[20], k_text_full_name_0 + 2},
    {&g_name_texts[21], k_text_full_name_0 + 1},
    {&g_name_texts[22], k_text_full_name_0 + 4},
    {&g_name_texts[23], k_text_full_name_0 + 3},
    {&g_player_label_1, k_text_player_label_0},
    {&g_player_label_2, k_text_player_label_1},
    {&g_use_messages_a[0], k_text_use_message_0 + 1},
    {&g_use_messages_a[1], k_text_use_message_0 + 2},
    {&g_use_messages_a[2], k_text_use_message_0},
    {&g_use_messages_b[0], k_text_use_message_0 + 1},
    {&g_use_messages_b[1], k_text_use_message_0 + 2},
    {&g_use_messages_b[2], k_text_use_message_0},
    {&g_use_messages_c[0], k_text_use_message_0},
    {&g_use_messages_c[1], k_text_use_message_0 + 1},
    {&g_use_messages_c[2], k_text_use_message_0 + 2},
    {&g_cast_names[0], k_text_full_name_0},
    {&g_cast_names[1], k_text_full_name_0 + 2},
    {&g_cast_names[2], k_text_full_name_0 + 3},
    {&g_cast_names[3], k_text_full_name_0 + 1},
    {&g_cast_names[4], k_text_full_name_0 + 4},
    {&g_cast_names[5], k_text_full_name_0 + 4},
    {&g_cast_names[6], k_text_full_name_0},
    {&g_cast_names[7], k_text_other_name_0},
    {&g_cast_names[8], k_text_other_name_0 + 1},
    {&g_cast_names[9], k_text_other_name_0 + 2},
    {&g_cast_names[10], k_text_other_name_0 + 3},
    {&g_cast_names[11], k_text_other_name_0 + 4},
    {&g_cast_names[12], k_text_other_name_0 + 4},
    {&g_cast_names[13], k_text_full_name_0 + 4},
    {&g_cast_names[14], k_text_full_name_0 + 1},
    {&g_cast_name_extra, k_text_cast_extra},
    {&g_category_title, k_text_category_title_0 + 1},
    {&g_category_title_pair[0], k_text_category_title_0},
    {&g_category_title_pair[1], k_text_category_title_0 + 2},
    {&g_surname_texts[0], k_text_surname_0},
    {&g_surname_texts[1], k_text_surname_0 + 1},
    {&g_surname_texts[2], k_text_surname_0 + 2},
    {&g_surname_texts[3], k_text_surname_0 + 3},
    {&g_roster_texts[0], k_text_surname_0},
    {&g_roster_texts[1], k_text_surname_0 + 1},
    {&g_roster_texts[2], k_text_surname_0 + 2},
    {&g_roster_texts[3], k_text_surname_0 + 3},
    {&g_roster_texts[4], k_text_given_name_4},
    {&g_roster_texts[5], k_text_player_label_0},
    {&g_roster_texts[6], k_text_player_label_1},
    {&g_roster_texts[7], k_text_given_name_4},
    {&g_other_names[0], k_text_other_name_0},
    {&g_other_names[1], k_text_other_name_0 + 1},
    {&g_other_names[2], k_text_other_name_0 + 2},
    {&g_other_names[3], k_text_other_name_0 + 3},
    {&g_other_names[4], k_text_other_name_0 + 4},
};

void repoint_copies() {
    for (const copy_entry& c : k_copies) {
        *c.target = g_bound_text.at[c.source];
    }
}

}  // namespace

void bind(text_lookup lookup, void* context) {
    for (vmk::u32 i = 0; i < k_text_count; ++i) {
        const char* loaded = lookup != nullptr ? lookup(context, static_cast<text_id>(i)) : nullptr;
        g_bound_text.at[i] = loaded != nullptr ? loaded : k_builtin[i];
    }
    repoint_copies();
}

void release() {
    for (const char*& p : g_bound_text.at) {
        p = k_released_text;
    }
    repoint_copies();
}

}  // namespace string_tbl
