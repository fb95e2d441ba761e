#include "src/file/file_mail.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/file/file_services.h"
#include "src/ui/ui_service.h"
#include "tests/src/file/column_table_support.h"
#include "tools/fixtures/mail_writer.h"

namespace {

namespace mail = fixtures::mail;
using csvtest::block;
using vmk::u32;

std::string show(const char* s) { return s != nullptr ? std::string(s) : "(null)"; }

// Wraps by breaking at every space; records the style and width it was given.
class fake_font final : public ui::service {
public:
    void wrap_text(const ui::font_style& s, u32 w, const char* text, char* out,
                   u32 out_size) override {
        style = s;
        width = w;
        ++wraps;
        std::string t = text != nullptr ? text : "";
        for (char& c : t) {
            c = c == ' ' ? '\n' : c;
        }
        std::strncpy(out, t.c_str(), out_size - 1);
        out[out_size - 1] = '\0';
    }
    ui::font_style style;
    u32 width = 0;
    int wraps = 0;
};

class Mail : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = ui::install_seam(&font);
        file_set_text_language(0);
    }
    void TearDown() override {
        file_set_text_language(3);
        ui::install_seam(previous_);
    }

    // Hands `bytes` to `m` as its finished load.
    void feed(CFileMail& m, const fixtures::bytes& bytes) {
        image_ = std::make_unique<block>(bytes);
        m.flags.fetch_or(FILE_FOREIGN_BUFFER);
        m.data = image_->get();
        m.size = image_->size;
        m.status.store(FILE_STATUS_OK);
        m.OnLoaded(m.size, FILE_STATUS_OK, 0);
        m.flags.fetch_or(FILE_LOADED);
    }

    static std::vector<mail::record> sample() {
        mail::record first;
        first.texts = {{0, "from"}, {1, "subject"}, {9, "nine"}, {10, "a0"}, {15, "b2"}};
        first.lines = {"hello there", "", "bye"};
        first.value = 77;
        first.data7 = {1, 2, 3};
        first.values = {0x11223344u};
        mail::record empty;
        return {first, empty};
    }

    fake_font font;

private:
    std::unique_ptr<block> image_;
    ui::service* previous_ = nullptr;
};

TEST_F(Mail, RecordsAnswerTheirTextsAndValues) {
    CFileMail m;
    EXPECT_EQ(m.GetText0(0), nullptr) << "before the load";
    EXPECT_EQ(m.GetLineCount(0), 0u);
    feed(m, mail::build(sample(), 0xABCD));
    ASSERT_TRUE(m.IsReady());
    EXPECT_EQ(m.GetRecordCount(), 2u);
    EXPECT_EQ(m.GetHeaderValue(), 0xABCDu);
    EXPECT_EQ(show(m.GetText0(0)), "from");
    EXPECT_EQ(show(m.GetText0(1)), "") << "text 0 of none is empty";
    EXPECT_EQ(show(m.GetText(1, 0)), "subject");
    EXPECT_EQ(show(m.GetText(9, 0)), "nine");
    EXPECT_EQ(m.GetText(4, 0), nullptr) << "offset 0 is none";
    EXPECT_EQ(m.GetText(2, 0), nullptr) << "not a text word";
    EXPECT_EQ(show(m.GetVariantA(0, 0)), "a0");
    EXPECT_EQ(show(m.GetVariantB(0, 2)), "b2");
    EXPECT_EQ(m.GetVariantA(0, 1), nullptr);
    EXPECT_EQ(m.GetVariantA(0, 3), nullptr);
    EXPECT_EQ(m.GetVariantB(0, 3), nullptr);
    EXPECT_EQ(m.GetValue(0), 77u);
    EXPECT_EQ(m.GetNumber(3, 0), 3u);
    EXPECT_EQ(m.GetNumber(5, 0), 0u);
    const auto* data7 = static_cast<const vmk::u8*>(m.GetData7(0));
    ASSERT_NE(data7, nullptr);
    EXPECT_EQ(data7[2], 3);
    EXPECT_EQ(vmk::load_be32(m.GetValues(0)), 0x11223344u);
    EXPECT_EQ(m.GetData7(1), nullptr);
    EXPECT_EQ(m.GetField(6, 0, 0), nullptr);
    EXPECT_EQ(show(static_cast<const char*>(m.GetField(2, 0, 2))), "bye");
    EXPECT_EQ(m.GetText0(2), nullptr) << "past the records";
}

TEST_F(Mail, BodyLinesAsStoredOrWrappedInEnglish) {
    CFileMail m;
    feed(m, mail::build(sample()));
    EXPECT_EQ(m.GetLineCount(0), 3u);
    EXPECT_EQ(show(m.GetLine(0, 0)), "hello there");
    EXPECT_EQ(show(m.GetLine(0, 1)), "");
    EXPECT_EQ(m.GetLine(0, 3), nullptr);
    EXPECT_EQ(m.GetLineCount(1), 0u) << "no lines in Japanese";
    EXPECT_EQ(font.wraps, 0);

    file_set_text_language(3);
    EXPECT_EQ(m.GetLineCount(0), 4u) << "hello / there / (empty) / bye";
    EXPECT_EQ(font.width, k_mail_wrap_width);
    EXPECT_EQ(font.style.char_size, 18.0f);
    EXPECT_EQ(font.style.language_size_4, 11.0f);
    EXPECT_EQ(show(m.GetLine(0, 1)), "there");
    EXPECT_EQ(show(m.GetLine(0, 3)), "bye");
    EXPECT_EQ(m.GetLine(0, 4), nullptr);
    EXPECT_EQ(m.GetLineCount(1), 1u) << "an empty wrapped text is one line";
    EXPECT_EQ(m.GetLineCount(2), 0u);
}

TEST_F(Mail, LongBodiesAreJoinedWithinTheBuffer) {
    mail::record big;
    big.lines.assign(3, std::string(3000, 'x'));
    CFileMail m;
    feed(m, mail::build({big}));
    file_set_text_language(3);
    EXPECT_EQ(m.GetLineCount(0), 2u) << "the third line does not fit";
    EXPECT_EQ(std::strlen(m.GetLine(0, 1)), k_mail_wrap_bytes - 3000 - 2);
}

TEST_F(Mail, CorruptTablesAreRefused) {
    const fixtures::bytes good = mail::build(sample());
    const std::size_t lines_at = mail::read(good, mail::word_at(0, 2));
    struct corruption {
        const char* name;
        std::size_t position;
        u32 value;
    } cases[] = {
        {"record array past the end", 0, static_cast<u32>(good.size())},
        {"record array inside the header", 0, 8},
        {"count past the end", 4, 1000},
        {"huge count", 4, 0xFFFFFFFFu},
        {"text offset past the end", mail::word_at(0, 1), static_cast<u32>(good.size())},
        {"variant offset huge", mail::word_at(1, 12), 0xFFFFFFF0u},
        {"line array past the end", mail::word_at(0, 2), static_cast<u32>(good.size() - 4)},
        {"line count past the end", mail::word_at(0, 3), 0x40000000u},
        {"line text past the end", lines_at + 4, static_cast<u32>(good.size() + 10)},
        {"data past the end", mail::word_at(0, 7), static_cast<u32>(good.size())},
        {"values past the end", mail::word_at(1, 16), 0x7FFFFFFFu},
    };
    for (const corruption& c : cases) {
        fixtures::bytes bad = good;
        mail::patch(bad, c.position, c.value);
        CFileMail m;
        feed(m, bad);
        EXPECT_FALSE(m.IsReady()) << c.name;
        EXPECT_EQ(m.GetText0(0), nullptr) << c.name;
        EXPECT_EQ(m.GetLine(0, 0), nullptr) << c.name;
        EXPECT_EQ(m.GetRecordCount(), 0u) << c.name;
    }
    // A text that runs to the end of the file without its NUL.
    mail::record last;
    last.texts = {{0, "end"}};
    fixtures::bytes cut = mail::build({last});
    cut.pop_back();
    CFileMail m;
    feed(m, cut);
    EXPECT_FALSE(m.IsReady());
    for (const std::size_t size : {std::size_t{0}, std::size_t{15}}) {
        CFileMail short_file;
        feed(short_file, fixtures::bytes(good.begin(), good.begin() + size));
        EXPECT_FALSE(short_file.IsReady()) << size;
    }
}

TEST(Kiyaku, CountsLinesOfItsText) {
    struct {
        const char* text;
        u32 lines;
    } cases[] = {{"", 0}, {"one", 1}, {"one\n", 1}, {"a\nb", 2}, {"a\n\nb\n", 3}};
    for (const auto& c : cases) {
        block image(fixtures::column_table::build(
            {fixtures::column_table::dense({"x"}), fixtures::column_table::dense({c.text})}, 1));
        CFileKiyaku k;
        EXPECT_EQ(show(k.GetText(1, 0)), "") << "before the load";
        csvtest::feed(k, image);
        EXPECT_EQ(k.CountLines(), c.lines) << c.text;
        EXPECT_EQ(k.line_count, c.lines);
    }
}

TEST_F(Mail, KiyakuWrapsInEnglish) {
    block image(fixtures::column_table::build(
        {fixtures::column_table::dense({"x"}), fixtures::column_table::dense({"one two three"})},
        1));
    CFileKiyaku k;
    csvtest::feed(k, image);
    EXPECT_EQ(k.CountLines(), 1u);
    file_set_text_language(3);
    EXPECT_EQ(k.CountLines(), 3u);
    EXPECT_EQ(font.width, k_kiyaku_wrap_width);
    EXPECT_EQ(font.style.char_size, 24.0f);
    EXPECT_EQ(font.style.alpha, 255);
    EXPECT_EQ(show(k.GetText(3, 0)), "");
}

}  // namespace
