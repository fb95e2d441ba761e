// The message dialog over a scripted dialog backend: no display is needed.
#include "pc/message_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output/debug_output.h"
#include "platform/window/message_dialog.h"

namespace {

namespace pw = platform::window;
using vmk::s32;
using vmk::u32;

// ---- the scripted backend ---------------------------------------------------------

struct step {
    pw::dialog_outcome outcome = pw::dialog_outcome::pressed;
    s32 button = 0;
    const char* field = nullptr;  // the text the user leaves in the input field
};

struct seen_request {
    pw::handle owner = 0;
    std::string caption, text;
    std::vector<s32> ids;
    std::vector<std::string> texts;
    std::size_t default_button = 0;
    s32 escape_button = -1;
    pw::dialog_icon icon = pw::dialog_icon::none;
    bool foreground = false, topmost = false;
    bool has_input = false;
    std::string label, input;
    bool has_label = false;
};

std::deque<step> g_script;
std::vector<seen_request> g_seen;

pw::dialog_outcome scripted(const pw::dialog_request& r, pw::dialog_reply* reply, char* why,
                            std::size_t why_size) {
    seen_request s;
    s.owner = r.owner;
    s.caption = r.caption;
    s.text = r.text;
    for (std::size_t i = 0; i < r.button_count; ++i) {
        s.ids.push_back(r.buttons[i].id);
        s.texts.emplace_back(r.buttons[i].text);
    }
    s.default_button = r.default_button;
    s.escape_button = r.escape_button;
    s.icon = r.icon;
    s.foreground = r.foreground;
    s.topmost = r.topmost;
    s.has_input = r.input != nullptr;
    s.input = r.input != nullptr ? r.input : "";
    s.has_label = r.label != nullptr;
    s.label = r.label != nullptr ? r.label : "";
    g_seen.push_back(s);

    // With an empty script the user keeps closing the dialog.
    const step st = g_script.empty() ? step{pw::dialog_outcome::closed} : g_script.front();
    if (!g_script.empty()) {
        g_script.pop_front();
    }
    if (st.outcome == pw::dialog_outcome::unavailable) {
        std::snprintf(why, why_size, "no display");
    }
    if (st.field != nullptr && reply->input != nullptr) {
        std::snprintf(reply->input, reply->input_size, "%s", st.field);
    }
    reply->button = st.button;
    return st.outcome;
}

void capture(const char* text, void* user) { *static_cast<std::string*>(user) += text; }

class MessageDialog : public ::testing::Test {
protected:
    void SetUp() override {
        g_script.clear();
        g_seen.clear();
        previous_ = pw::set_dialog_backend(&scripted);
        platform::debug_output::set_sink(&capture, &log_);
    }
    void TearDown() override {
        pw::set_dialog_backend(previous_);
        platform::debug_output::set_sink(nullptr, nullptr);
    }
    static void press(s32 id, const char* field = nullptr) {
        g_script.push_back({pw::dialog_outcome::pressed, id, field});
    }
    static void close() { g_script.push_back({pw::dialog_outcome::closed}); }

    static s32 show(u32 style, const char* b1 = nullptr, const char* b2 = nullptr,
                    const char* b3 = nullptr) {
        return pc::ShowMessageDialog(0, "text", "caption", nullptr, b1, b2, b3, 0, nullptr, style);
    }

    pw::dialog_function previous_ = nullptr;
    std::string log_;
};

// ---- line ends ---------------------------------------------------------------------

TEST(NormaliseLineEnds, EveryLineEndBecomesCrLf) {
    struct row {
        const char* in;
        const char* out;
    };
    const row rows[] = {
        {"one\ntwo\rthree", "one\r\ntwo\r\nthree"},  // bare LF, bare CR: three lines
        {"a\r\nb", "a\r\nb"},
        {"a\rxyz", "a\r\nxyz"},  // one LF inserted, not one per character
        {"\n\r", "\r\n\r\n"},
        {"\r\r\n", "\r\n\r\n"},
        {"end\r", "end\r\n"},
        {"", ""},
        {nullptr, ""},
    };
    for (const row& r : rows) {
        char out[64];
        const std::size_t n = pc::normalise_line_ends(out, sizeof(out), r.in);
        EXPECT_STREQ(out, r.out) << (r.in != nullptr ? r.in : "(null)");
        EXPECT_EQ(n, std::strlen(r.out));
    }
}

TEST(NormaliseLineEnds, CutsOnlyAtWholeUnits) {
    struct row {
        const char* in;
        std::size_t size;
        const char* out;
    };
    const row rows[] = {
        {"ab\ncd", 4, "ab"},  // CR LF needs two bytes and the terminator one
        {"ab\ncd", 5, "ab\r\n"},
        {"a\xc3\xa9z", 3, "a"},  // a two-byte character is not split
        {"a\xc3\xa9z", 4, "a\xc3\xa9"},
        {"abc", 1, ""},
    };
    for (const row& r : rows) {
        std::vector<char> out(r.size, '#');
        pc::normalise_line_ends(out.data(), out.size(), r.in);
        EXPECT_STREQ(out.data(), r.out);
    }
    EXPECT_EQ(pc::normalise_line_ends(nullptr, 10, "x"), 0u);
}

TEST(NormaliseLineEnds, LongMessageFillsTheBufferAndNoMore) {
    std::string text(40000, 'x');
    text[100] = '\n';
    std::vector<char> out(pc::k_message_buffer_size);
    const std::size_t n = pc::normalise_line_ends(out.data(), out.size(), text.c_str());
    EXPECT_EQ(n, pc::k_message_buffer_size - 1);
    EXPECT_EQ(out.back(), '\0');
    EXPECT_EQ(std::string(out.data() + 99, 4), "x\r\nx");
}

// ---- button sets -------------------------------------------------------------------

TEST(MessageDialogButtons, SetsDefaultsAndCloseAnswers) {
    struct row {
        u32 style;
        std::vector<s32> ids;
        u32 default_index;
        s32 close;
    };
    const row rows[] = {
        {0x0, {1}, 0, 1},         {0x1, {1, 2}, 0, 2},
        {0x101, {1, 2}, 1, 2},    {0x2, {3, 4, 5}, 0, 0},
        {0x202, {3, 4, 5}, 2, 0},  // Ignore is the default
        {0x3, {6, 7, 2}, 0, 2},   {0x4, {6, 7}, 0, 0},
        {0x204, {6, 7}, 0, 0},                       // no third button: the first is the default
        {0x5, {4, 2}, 0, 2},      {0x9, {1}, 0, 1},  // unknown set: OK
        {0x300, {1}, 0, 1},                          // unknown default: the first
        {0x50044, {6, 7}, 0, 0},                     // icon and window bits do not change the set
    };
    for (const row& r : rows) {
        const pc::message_buttons b = pc::message_dialog_buttons(r.style);
        ASSERT_EQ(b.count, r.ids.size()) << std::hex << r.style;
        for (u32 i = 0; i < b.count; ++i) {
            EXPECT_EQ(b.id[i], r.ids[i]) << std::hex << r.style;
        }
        EXPECT_EQ(b.default_index, r.default_index) << std::hex << r.style;
        EXPECT_EQ(pc::message_dialog_close_answer(b), r.close) << std::hex << r.style;
    }
}

// ---- running the dialog --------------------------------------------------------------

TEST_F(MessageDialog, OkAloneClosesWithOk) {
    close();
    EXPECT_EQ(show(0x0), pc::k_id_ok);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].ids, (std::vector<s32>{1}));
    EXPECT_EQ(g_seen[0].texts, (std::vector<std::string>{"OK"}));
    EXPECT_EQ(g_seen[0].escape_button, 0);
    EXPECT_TRUE(log_.empty());
}

TEST_F(MessageDialog, ClosingPrefersCancel) {
    close();
    EXPECT_EQ(show(0x3), pc::k_id_cancel);
    EXPECT_EQ(g_seen[0].escape_button, 2);
    close();
    EXPECT_EQ(show(0x5), pc::k_id_cancel);
}

TEST_F(MessageDialog, YesNoCannotBeClosed) {
    close();
    close();
    press(pc::k_id_no);
    EXPECT_EQ(show(0x4), pc::k_id_no);
    EXPECT_EQ(g_seen.size(), 3u);  // shown again after each close
    EXPECT_EQ(g_seen[0].escape_button, -1);
}

TEST_F(MessageDialog, EndlessClosingEndsWithTheDefaultAnswer) {
    // The script is empty: every showing is closed.
    EXPECT_EQ(show(0x102), pc::k_id_retry);
    EXPECT_GT(g_seen.size(), 1u);
    EXPECT_NE(log_.find("without an answer"), std::string::npos);
}

TEST_F(MessageDialog, DefaultButtonAndOwnTexts) {
    press(pc::k_id_ignore);
    EXPECT_EQ(
        pc::ShowMessageDialog(77, "m", "c", nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0x202),
        pc::k_id_ignore);
    EXPECT_EQ(g_seen[0].owner, 77u);
    EXPECT_EQ(g_seen[0].default_button, 2u);
    EXPECT_EQ(g_seen[0].texts, (std::vector<std::string>{"中断(A)", "再試行(R)", "無視(I)"}));

    press(pc::k_id_yes);
    show(0x3, "Save", nullptr, "Back");
    EXPECT_EQ(g_seen[1].texts, (std::vector<std::string>{"Save", "いいえ(N)", "Back"}));
    EXPECT_EQ(g_seen[1].ids, (std::vector<s32>{6, 7, 2}));
}

TEST_F(MessageDialog, IconAndWindowFlags) {
    struct row {
        u32 style;
        pw::dialog_icon icon;
        bool foreground, topmost;
    };
    const row rows[] = {
        {0x10, pw::dialog_icon::error, false, false},
        {0x20, pw::dialog_icon::question, false, false},
        {0x30, pw::dialog_icon::warning, false, false},
        {0x40, pw::dialog_icon::information, false, false},
        {0x50, pw::dialog_icon::none, false, false},
        {0x10000, pw::dialog_icon::none, true, false},
        {0x40010, pw::dialog_icon::error, false, true},
    };
    for (const row& r : rows) {
        g_seen.clear();
        press(pc::k_id_ok);
        show(r.style);
        ASSERT_EQ(g_seen.size(), 1u);
        EXPECT_EQ(g_seen[0].icon, r.icon) << std::hex << r.style;
        EXPECT_EQ(g_seen[0].foreground, r.foreground) << std::hex << r.style;
        EXPECT_EQ(g_seen[0].topmost, r.topmost) << std::hex << r.style;
    }
}

TEST_F(MessageDialog, MessageArrivesNormalised) {
    press(pc::k_id_ok);
    pc::ShowMessageDialog(0, "one\ntwo\rthree", nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                          nullptr, 0);
    EXPECT_EQ(g_seen[0].text, "one\r\ntwo\r\nthree");
    EXPECT_EQ(g_seen[0].caption, "");
}

TEST_F(MessageDialog, InputIsShownAndWrittenBackCut) {
    char buffer[5] = {'a', 'b', 'c', '\0', '#'};
    press(pc::k_id_ok, "abcdef");
    EXPECT_EQ(pc::ShowMessageDialog(0, "m", "c", "Name", nullptr, nullptr, nullptr, 5, buffer, 0),
              pc::k_id_ok);
    EXPECT_TRUE(g_seen[0].has_input);
    EXPECT_EQ(g_seen[0].input, "abc");
    EXPECT_EQ(g_seen[0].label, "Name");
    EXPECT_EQ(std::string(buffer, 5), std::string("abcd\0", 5));

    // A character is never split by the cut.
    press(pc::k_id_ok, "abc\xc3\xa9");
    pc::ShowMessageDialog(0, "m", "c", "Name", nullptr, nullptr, nullptr, 5, buffer, 0);
    EXPECT_STREQ(buffer, "abc");
}

TEST_F(MessageDialog, InputNeedsCapacityAndBuffer) {
    char buffer[8] = "keep";
    press(pc::k_id_ok, "changed");
    pc::ShowMessageDialog(0, "m", "c", "Label", nullptr, nullptr, nullptr, 0, buffer, 0);
    press(pc::k_id_ok, "changed");
    pc::ShowMessageDialog(0, "m", "c", "Label", nullptr, nullptr, nullptr, 8, nullptr, 0);
    for (const seen_request& s : g_seen) {
        EXPECT_FALSE(s.has_input);
        EXPECT_FALSE(s.has_label);
    }
    EXPECT_STREQ(buffer, "keep");

    // A null label with an input: the field alone.
    press(pc::k_id_ok);
    pc::ShowMessageDialog(0, "m", "c", nullptr, nullptr, nullptr, nullptr, 8, buffer, 0);
    EXPECT_TRUE(g_seen.back().has_input);
    EXPECT_TRUE(g_seen.back().has_label);
    EXPECT_EQ(g_seen.back().label, "");
    EXPECT_STREQ(buffer, "keep");
}

TEST_F(MessageDialog, UnterminatedInputIsReadWithinItsCapacity) {
    char buffer[4] = {'w', 'x', 'y', 'z'};
    press(pc::k_id_ok);
    pc::ShowMessageDialog(0, "m", "c", nullptr, nullptr, nullptr, nullptr, 4, buffer, 0);
    EXPECT_EQ(g_seen[0].input, "wxy");
    EXPECT_EQ(std::string(buffer, 4), std::string("wxy\0", 4));

    // A buffer larger than the field: the field takes what fits, the rest of
    // the buffer is never read past its capacity.
    std::vector<char> large(40000, 'q');
    press(pc::k_id_ok);
    pc::ShowMessageDialog(0, "m", "c", nullptr, nullptr, nullptr, nullptr,
                          static_cast<u32>(large.size()), large.data(), 0);
    EXPECT_EQ(g_seen[1].input, std::string(32767, 'q'));
    EXPECT_EQ(std::string(large.data()), std::string(32767, 'q'));
}

TEST_F(MessageDialog, NoDisplayTakesTheDefaultAnswerAndLogs) {
    char buffer[8] = "keep";
    g_script.push_back({pw::dialog_outcome::unavailable, 0, "changed"});
    EXPECT_EQ(pc::ShowMessageDialog(0, "the message", "Title", nullptr, nullptr, nullptr, nullptr,
                                    8, buffer, 0x101),
              pc::k_id_cancel);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_NE(log_.find("no display"), std::string::npos);
    EXPECT_NE(log_.find("キャンセル"), std::string::npos);
    EXPECT_NE(log_.find("Title: the message"), std::string::npos);
}

TEST_F(MessageDialog, ReportPreset) {
    char buffer[16] = "";
    press(pc::k_id_no, "bug 12");
    EXPECT_EQ(pc::ShowReportDialog(5, "crashed", "Report", sizeof(buffer), buffer, 0x3),
              pc::k_id_no);
    EXPECT_EQ(g_seen[0].texts, (std::vector<std::string>{"続ける", "終了", "マンティス登録"}));
    EXPECT_TRUE(g_seen[0].has_input);
    EXPECT_EQ(g_seen[0].label, "");
    EXPECT_STREQ(buffer, "bug 12");

    press(pc::k_id_yes);
    pc::ShowReportDialog(5, "crashed", "Report", 0, nullptr, 0x3);
    EXPECT_FALSE(g_seen[1].has_input);
}

// Dialogs asked for by several threads at once are shown one after another.
std::atomic<int> g_open{0};
std::atomic<int> g_most_open{0};

pw::dialog_outcome slow(const pw::dialog_request& r, pw::dialog_reply* reply, char*, std::size_t) {
    const int open = g_open.fetch_add(1) + 1;
    int most = g_most_open.load();
    while (open > most && !g_most_open.compare_exchange_weak(most, open)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    g_open.fetch_sub(1);
    reply->button = r.buttons[0].id;
    return pw::dialog_outcome::pressed;
}

TEST(MessageDialogThreads, OneDialogAtATime) {
    const pw::dialog_function previous = pw::set_dialog_backend(&slow);
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&answered] {
            for (int i = 0; i < 5; ++i) {
                if (pc::ShowMessageDialog(0, "m", "c", nullptr, nullptr, nullptr, nullptr, 0,
                                          nullptr, pc::k_mb_yes_no) == pc::k_id_yes) {
                    ++answered;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    pw::set_dialog_backend(previous);
    EXPECT_EQ(answered.load(), 20);
    EXPECT_EQ(g_most_open.load(), 1);
}

}  // namespace
