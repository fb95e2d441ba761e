#include "src/msg/formatted_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "src/file/file_db.h"
#include "src/ui/ui_service.h"

namespace {

class font_fake final : public ui::service {
public:
    font_fake() { previous_ = ui::install_seam(this); }
    ~font_fake() override { ui::install_seam(previous_); }
    font_fake(const font_fake&) = delete;
    font_fake& operator=(const font_fake&) = delete;

    bool font_disabled() override { return disabled; }
    void font_draw_text(const char* text, vmk::u32 mode) override {
        drawn.emplace_back(text, mode);
    }

    bool disabled = false;
    std::vector<std::pair<std::string, vmk::u32>> drawn;

private:
    ui::service* previous_ = nullptr;
};

TEST(FormattedText, DrawsThroughTheFontCutAt1023) {
    font_fake font;
    font_printf("%d apples", 12);
    font_printf_mode1("%s", "menu");
    const std::string long_text(1500, 'x');
    font_printf("%s!", long_text.c_str());
    font.disabled = true;
    font_printf("hidden");
    font_printf_mode1("hidden");
    ASSERT_EQ(font.drawn.size(), 3u);
    EXPECT_EQ(font.drawn[0], (std::pair<std::string, vmk::u32>{"12 apples", 2}));
    EXPECT_EQ(font.drawn[1], (std::pair<std::string, vmk::u32>{"menu", 1}));
    EXPECT_EQ(font.drawn[2].first, std::string(1023, 'x'));
}

TEST(FormattedText, MessageLookupAndTableHelpers) {
    // Without the message table every lookup is the empty text.
    EXPECT_STREQ(msg::get_text(0, 0), "");
    EXPECT_STREQ(msg::get_text(0xFFFFFFFFu, 3), "");
    char suffix[16];
    EXPECT_EQ(db_table::print16(suffix, "|%u", 4000000000u), 11);
    EXPECT_STREQ(suffix, "|4000000000");
    EXPECT_EQ(db_table::print16(suffix, "%s", "a text longer than sixteen"), 15);
    EXPECT_STREQ(suffix, "a text longer t");
    EXPECT_EQ(db_table::row_count(DbTable()), 0u);
}

}  // namespace
