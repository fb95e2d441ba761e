#include "src/basic/script/script.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using script::value_kind;

TEST(ScriptReader, ReadsStatementsOfEveryValueKind) {
    const script::statement_list list = script_text_parse(
        " near_dist = 4 ;Far_Vol=0.25f; category = SE_Battle; pitch=-0x10; big = 1.5e2;"
        " label = \"A;B\" ; pos = (1; 2); ; noequals; = 5; empty = ");
    struct expect {
        const char* name;
        value_kind kind;
        vmk::s32 integer;
        float real;
        const char* text;
    };
    const expect cases[] = {
        {"near_dist", value_kind::integer, 4, 4.0f, ""},
        {"FAR_VOL", value_kind::real, 0, 0.25f, ""},
        {"category", value_kind::name, 0, 0.0f, "se_battle"},
        {"pitch", value_kind::integer, -16, -16.0f, ""},
        {"big", value_kind::real, 0, 150.0f, ""},
        {"label", value_kind::name, 0, 0.0f, "a;b"},
        {"pos", value_kind::name, 0, 0.0f, "(1; 2)"},
        {"empty", value_kind::name, 0, 0.0f, ""},
    };
    EXPECT_EQ(list.size(), std::size(cases));
    for (const expect& e : cases) {
        SCOPED_TRACE(e.name);
        const script::value* v = script_value_find(list, e.name);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->kind, e.kind);
        if (e.kind == value_kind::integer) {
            EXPECT_EQ(v->integer, e.integer);
        }
        if (e.kind != value_kind::name) {
            EXPECT_FLOAT_EQ(v->real, e.real);
        }
        EXPECT_STREQ(v->text, e.text);
    }
    EXPECT_EQ(script_value_find(list, "noequals"), nullptr);
    EXPECT_EQ(script_value_find(list, "near"), nullptr);
    EXPECT_EQ(script_value_find(list, nullptr), nullptr);
}

TEST(ScriptReader, EdgesOfTheText) {
    EXPECT_TRUE(script_text_parse(nullptr).empty());
    EXPECT_TRUE(script_text_parse("").empty());

    // Names and name values are cut to 30 characters.
    const std::string long_name(40, 'N');
    const script::statement_list cut = script_text_parse((long_name + " = " + long_name).c_str());
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(std::string(cut[0].name), std::string(30, 'n'));
    EXPECT_EQ(std::string(cut[0].v.text), std::string(30, 'n'));

    // An unclosed quote or parenthesis runs to the end of the text.
    const script::statement_list open = script_text_parse("a = \"x; b = 2");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_STREQ(open[0].v.text, "\"x; b = 2");
    EXPECT_EQ(script_text_parse("a = (1; b = 2").size(), 1u);

    // The first of two equal names wins; an integer that is not one is a name.
    const script::statement_list twice = script_text_parse("x = 1; X = 2; y = 12ab; z = 1.2.3");
    EXPECT_EQ(script_value_find(twice, "x")->integer, 1);
    EXPECT_EQ(script_value_find(twice, "y")->kind, value_kind::name);
    EXPECT_EQ(script_value_find(twice, "z")->kind, value_kind::name);
}

}  // namespace
