// The bound-string pointers, their copies, binding and release, and the
// ability category tables.
#include <gtest/gtest.h>

#include <string>

#include "src/string_tbl/ability_categories.h"
#include "src/string_tbl/bound_strings.h"
#include "src/string_tbl/text_copies.h"

namespace {

using namespace string_tbl;

// Restores the built-in texts after a test that binds or releases.
class BoundStrings : public ::testing::Test {
protected:
    void TearDown() override {
        string_tbl::bind([](void*, text_id) -> const char* { return nullptr; }, nullptr);
        g_bound_text.at[k_text_cast_extra] = nullptr;
        g_cast_name_extra = nullptr;
    }
    // Every text of the loaded table is "L<id>".
    static const char* loaded(void* context, text_id id) {
        auto* texts = static_cast<std::string*>(context);
        return id == k_text_empty_0 + 3 ? nullptr : texts[id].c_str();
    }
};

TEST_F(BoundStrings, BuiltInTextsBeforeBinding) {
    EXPECT_STREQ(g_chara_latin_name[2], "BORQUEN");
    EXPECT_STREQ(g_chara_name[4], "メリス");
    EXPECT_STREQ(chara_name(0), "トルヴァ");
    EXPECT_EQ(chara_name(5), nullptr);
    EXPECT_STREQ(g_player_label_2, "２Ｐ");
    EXPECT_EQ(g_name_texts[20], g_chara_full_name[2]);
    EXPECT_EQ(g_cast_names[5], g_cast_names[4]);
    EXPECT_STREQ(g_cast_names[5], builtin_text(k_text_full_name_4));
    EXPECT_EQ(g_cast_names[11], g_cast_names[12]);
    EXPECT_STREQ(g_cast_names[11], builtin_text(k_text_other_name_4));
    EXPECT_EQ(g_cast_name_extra, nullptr);
    EXPECT_STREQ(g_use_messages_a[0], "何を使おうか。");
    EXPECT_STREQ(g_use_messages_c[0], "使える物は持っていない。");
    EXPECT_STREQ(g_category_title, "ＰＲＥＭＩＵＭ ＡＤＶＥＮＴＵＲＥ");
    EXPECT_STREQ(g_roster_texts[7], "メリス");
    EXPECT_STREQ(g_chara_folders[8], "data/chara/accessory/");
    for (vmk::u32 i = k_text_empty_0; i <= k_text_empty_10; ++i) {
        EXPECT_STREQ(text(static_cast<text_id>(i)), "");
    }
    EXPECT_EQ(text(k_text_count), nullptr);
}

TEST_F(BoundStrings, BindingAndReleaseRepointEveryCopy) {
    std::string texts[k_text_count];
    for (vmk::u32 i = 0; i < k_text_count; ++i) {
        texts[i] = "L" + std::to_string(i);
    }
    string_tbl::bind(loaded, texts);
    EXPECT_STREQ(g_chara_name[1], "L1");
    EXPECT_EQ(g_name_texts[20], texts[k_text_full_name_0 + 2].c_str());
    EXPECT_EQ(g_roster_texts[7], texts[k_text_given_name_4].c_str());
    EXPECT_EQ(g_cast_name_extra, texts[k_text_cast_extra].c_str());
    EXPECT_STREQ(text(static_cast<text_id>(k_text_empty_0 + 3)), "");  // missing: built-in kept

    release();
    const char* const* groups[] = {g_chara_name, g_chara_full_name, g_chara_latin_name,
                                   g_name_texts, g_cast_names,      g_roster_texts};
    const vmk::u32 sizes[] = {5, 5, 5, 24, 15, 8};
    for (vmk::u32 g = 0; g < 6; ++g) {
        for (vmk::u32 i = 0; i < sizes[g]; ++i) {
            EXPECT_STREQ(groups[g][i], "string_tbl released!") << g << ":" << i;
        }
    }
    EXPECT_STREQ(g_player_label_1, "string_tbl released!");
    EXPECT_STREQ(g_cast_name_extra, "string_tbl released!");
    // The folder paths are no bound texts.
    EXPECT_STREQ(g_chara_folders[0], "data/chara/adv/");
}

TEST_F(BoundStrings, AbilityCategoriesCompareWholeBuiltInTexts) {
    struct row {
        const char* text;
        vmk::u32 a, b;
    };
    const row rows[] = {
        {"その他の能力", 0, 6}, {"体強化", 5, 4},   {"極強化", 6, 5},       {"心", 1, 6},
        {"心強化", 8, 2},       {"基本能力", 8, 0}, {"ザネロ流強化", 7, 6}, {"体強化x", 8, 6},
        {"体", 3, 6},           {"", 8, 6},
    };
    for (const row& r : rows) {
        EXPECT_EQ(ability_category_a(r.text), r.a) << r.text;
        EXPECT_EQ(ability_category_b(r.text), r.b) << r.text;
    }
    EXPECT_EQ(ability_category_a(nullptr), 8u);
    // The copies stay on the built-in texts whatever the binding does.
    release();
    EXPECT_EQ(ability_category_a("心"), 1u);
    EXPECT_STREQ(k_ability_category_b[4].text, "体強化");
}

}  // namespace
